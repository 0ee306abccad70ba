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

    auto probability_for_row(std::int32_t source) const {
        const Position& from = xyz[source];
        const double from_depth = depths[source];
        const double both_a = a1 * a2;
        const double both_b = b1 + b2;
        return [&from, from_depth, both_a, both_b, a1 = a1, b1 = b1, a2 = a2, b2 = b2, &xyz = xyz,
                &depths = depths](std::int32_t target) {
            const double depth_difference = from_depth - depths[target];
            const double d = node_distance(from, xyz[target]);
            if (depth_difference < 0) return decayed(a1, b1, d);
            if (depth_difference > 0) return decayed(a2, b2, d);
            // Equal depths, or a NaN difference: half the product of the one-sided rules.
            return (both_a * std::exp(d * (-both_b))) * 0.5;
        };
    }

    // Rules by the class of DepthSignKey: below, above, equal (or NaN). The equal rule
    // ((a1 a2) e) / 2 is e * (a1 a2 / 2) up to one exact halving; an amplitude whose half
    // is too small for the thresholds but still positive is left to the exact test (+inf
    // is not easy). Depths become ranks; with more distinct depths than ranks can tell
    // apart, the call takes the plain sweep.
    struct Tables {
        DistanceTables distance;
        std::vector<float> depth_ranks;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        std::optional<std::vector<float>> ranks = depth_ranks(depths, n);
        if (!ranks) return std::nullopt;
        const double both_a = a1 * a2;
        const double half_both_a = both_a > 0 && !(both_a * 0.5 >= 0x1p-500) ? INFINITY : both_a * 0.5;
        const DecayRule below{a1, b1}, above{a2, b2}, equal{half_both_a, b1 + b2};
        std::vector<DecayRule> rules(REGISTER_TABLE_ENTRIES, equal);  // by DepthSignKey class
        rules[1] = rules[2] = above;
        rules[5] = rules[6] = below;
        return Tables{distance_tables(xyz, n, rules), std::move(*ranks)};
    }
    DistanceRow<DepthSignKey> fast_row(const Tables& tables, std::int32_t source) const {
        const std::vector<float>& ranks = tables.depth_ranks;
        return distance_row(tables.distance, source, 0, DepthSignKey{ranks.data(), ranks[source]});
    }

    // Skip method: one tree of all nodes; a box is bounded by the largest of the three
    // rules, each at the side of the box its own decay rate needs.
    static constexpr bool skip_bound_is_exact = false;
    SkipTargets skip_targets(std::int32_t n) const { return whole_targets(n, &xyz); }
    auto skip_bound_for_row(std::int32_t source) const {
        return [&from = xyz[source], a1 = a1, b1 = b1, a2 = a2, b2 = b2](const TargetClass&, const TargetBox& box) {
            const double both_a = a1 * a2;
            const double both_b = b1 + b2;
            const double below = clamped_probability(decayed(a1, b1, box_distance(from, box, b1)));
            const double above = clamped_probability(decayed(a2, b2, box_distance(from, box, b2)));
            const double equal =
                clamped_probability((both_a * std::exp(box_distance(from, box, both_b) * (-both_b))) * 0.5);
            return std::max(below, std::max(above, equal));
        };
    }
};

inline constexpr auto& DD3_worker = model_worker<DD3>;

}  // namespace korvex
