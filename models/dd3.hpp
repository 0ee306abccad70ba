// DD3: the exponential rule is chosen by the sign of depth(source) - depth(target).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "models/dd2.hpp"
#include "models/inputs.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct DD3 {
    static constexpr const char* name = "DD3";
    static constexpr std::array parameters = {"a1", "b1", "a2", "b2", "xyz", "depths"};
    using Arguments = std::tuple<double, double, double, double, const Positions&, const Depths&>;

    double a1, b1, a2, b2;
    const Positions& xyz;
    const Depths& depths;

    void check(std::int32_t n) const {
        require_positions(xyz, n);
        require_depths(depths, n);
    }

    // Equal depths, or a NaN difference: half the product of the one-sided rules.
    double equal_depths_probability(double d) const { return ((a1 * a2) * std::exp(d * (-(b1 + b2)))) * 0.5; }

    // The probability of a pair from both ends' positions and depths.
    double pair_probability(const Position& from, double from_depth, const Position& to, double to_depth) const {
        const double depth_difference = from_depth - to_depth;
        const double d = node_distance(from, to);
        if (depth_difference < 0) return decayed(a1, b1, d);
        if (depth_difference > 0) return decayed(a2, b2, d);
        return equal_depths_probability(d);
    }

    auto probability_for_row(std::int32_t source) const {
        return [this, &from = xyz[source], from_depth = depths[source]](std::int32_t target) {
            return pair_probability(from, from_depth, xyz[target], depths[target]);
        };
    }

    // Rules by the sign of the depth difference: below, above, equal (or NaN). The equal
    // rule ((a1 a2) e) / 2 is e * (a1 a2 / 2) up to one exact halving; a positive product
    // whose half is below SMALLEST_HALF_AMPLITUDE (far below the thresholds' easy range,
    // and near where halving rounds) is left to the exact test (+inf is not easy). Depths
    // become ranks; with more distinct depths than ranks can tell apart, the call takes
    // the plain sweep.
    static constexpr double SMALLEST_HALF_AMPLITUDE = 0x1p-500;
    struct Tables {
        DistanceTables distance;
        std::vector<float> depth_ranks;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        std::optional<std::vector<float>> ranks = depth_ranks(depths, n);
        if (!ranks) return std::nullopt;
        const double both_a = a1 * a2;
        const double half_both_a = both_a > 0 && !(both_a * 0.5 >= SMALLEST_HALF_AMPLITUDE) ? INFINITY : both_a * 0.5;
        const std::vector<DecayRule> rules =
            rules_by_depth_sign(DecayRule{a1, b1}, DecayRule{a2, b2}, DecayRule{half_both_a, b1 + b2});
        return Tables{distance_tables(xyz, n, rules), std::move(*ranks)};
    }
    DistanceRow<DepthSignKey> fast_row(const Tables& tables, std::int32_t source) const {
        const std::vector<float>& ranks = tables.depth_ranks;
        return distance_row(tables.distance, source, 0, DepthSignKey{ranks.data(), ranks[source]});
    }

    // Skip method: one tree of all nodes; a box is bounded by the largest of the three
    // rules, each at the side of the box its own decay rate needs.
    static constexpr bool skip_bound_is_exact = false;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return whole_targets(n, &xyz, &depths, pieces, run, checkpoint);
    }
    const Positions& skip_positions() const { return xyz; }
    std::uint8_t skip_row_type(std::int32_t) const { return 0; }
    auto skip_bound_for_type(std::uint8_t) const {
        return [this](const TargetClass&, const SourceBox& from, const TargetBox& box) {
            const double below = clamped_probability(decayed(a1, b1, box_pair_distance(from, box, b1)));
            const double above = clamped_probability(decayed(a2, b2, box_pair_distance(from, box, b2)));
            const double equal = clamped_probability(equal_depths_probability(box_pair_distance(from, box, b1 + b2)));
            return std::max(below, std::max(above, equal));
        };
    }
    auto skip_probability_for_row(std::int32_t source) const {
        return [this, &from = xyz[source], from_depth = depths[source]](const TargetClass& targets, std::int32_t k) {
            const TargetPoint& target = targets.points[k];
            return pair_probability(from, from_depth, target.at, target.value);
        };
    }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& DD3_worker = model_worker<DD3>;

}  // namespace korvex
