// Per-call tables that the fast sweep reads instead of recomputing per candidate:
// positions as three arrays, and distance bounds per decay rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "models/decision_rules.hpp"
#include "models/distance_bounds.hpp"
#include "models/inputs.hpp"
#include "random/pcg32.hpp"

namespace korvex {

struct PositionArrays {
    std::vector<double> x, y, z;
};

// One more than the largest type among the first n nodes.
inline std::uint32_t type_count(const NodeTypes& mtypes, std::int32_t n) {
    std::uint32_t count = 0;
    for (std::int32_t i = 0; i < n; ++i) count = std::max<std::uint32_t>(count, mtypes[i] + 1u);
    return count;
}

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

inline PositionColumns columns_of(const PositionArrays& arrays) {
    return {arrays.x.data(), arrays.y.data(), arrays.z.data()};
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
    bool used[256] = {};
    for (std::int32_t i = 0; i < n; ++i) used[mtypes[i]] = true;
    for (std::size_t s = 0; s < 256 && s < pathways.size(); ++s) {
        if (!used[s]) continue;
        for (std::size_t t = 0; t < 256 && t < pathways[s].size(); ++t)
            thresholds[256 * s + t] = draw_threshold(pathways[s][t]);
    }
    return thresholds;
}

}  // namespace korvex
