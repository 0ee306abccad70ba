// Per-call tables that the fast sweep reads instead of recomputing per candidate: positions
// as three arrays, distance bounds per decay rule, draw thresholds per type pair. Models
// make them once per call, before the workers start, and the workers share them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "models/inputs.hpp"
#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "random/pcg32.hpp"

namespace korvex {

struct PositionArrays {
    std::vector<double> x, y, z;

    PositionColumns columns() const { return {x.data(), y.data(), z.data()}; }
};

inline PositionArrays position_arrays(const Positions& xyz, std::int32_t n) {
    PositionArrays arrays;
    const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
    arrays.x.resize(count);
    arrays.y.resize(count);
    arrays.z.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        arrays.x[i] = xyz[i][0];
        arrays.y[i] = xyz[i][1];
        arrays.z[i] = xyz[i][2];
    }
    return arrays;
}

// Which of the 256 node types the first n nodes use.
inline std::array<bool, 256> used_types(const NodeTypes& mtypes, std::int32_t n) {
    std::array<bool, 256> used{};
    for (std::int32_t i = 0; i < n; ++i) used[mtypes[i]] = true;
    return used;
}

// One more than the largest type among the first n nodes: every type of the call is below it.
inline std::uint32_t types_below(const NodeTypes& mtypes, std::int32_t n) {
    std::uint32_t below = 0;
    for (std::int32_t i = 0; i < n; ++i) below = std::max<std::uint32_t>(below, mtypes[i] + 1u);
    return below;
}

// BOUND_RULE_STRIDE entries per rule, rule r at r * BOUND_RULE_STRIDE.
inline std::vector<DistanceBound> distance_bounds(const std::vector<DecayRule>& rules) {
    std::vector<DistanceBound> bounds(rules.size() * BOUND_RULE_STRIDE);
    BucketLogs logs;
    fill_bucket_logs(logs);
    for (std::size_t r = 0; r < rules.size(); ++r)
        fill_distance_bounds(rules[r].first, rules[r].second, logs, bounds.data() + r * BOUND_RULE_STRIDE);
    return bounds;
}

// For each source type s < 256 that the first n nodes use, the draw thresholds of
// pathways[s][t] at 256 * s + t; entries no pair reads stay 0.
inline std::vector<std::uint32_t> type_pair_thresholds(const ProbabilityTable& pathways, const NodeTypes& mtypes,
                                                       std::int32_t n) {
    std::vector<std::uint32_t> thresholds(256 * std::min<std::size_t>(pathways.size(), 256));
    const std::array<bool, 256> used = used_types(mtypes, n);
    for (std::size_t s = 0; s < 256 && s < pathways.size(); ++s) {
        if (!used[s]) continue;
        for (std::size_t t = 0; t < 256 && t < pathways[s].size(); ++t)
            thresholds[256 * s + t] = draw_threshold(pathways[s][t]);
    }
    return thresholds;
}

}  // namespace korvex
