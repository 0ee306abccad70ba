// DD3: the exponential rule is chosen by the sign of depth(source) - depth(target).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "models/dd2.hpp"
#include "models/inputs.hpp"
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

    // Rules by DepthSignKey: below, above, equal. The equal rule ((a1 a2) e) / 2 is
    // e * (a1 a2 / 2) up to one exact halving; an amplitude whose half is too small
    // for the bounds but still positive is left to the exact test (+inf is not easy).
    using Tables = DistanceTables;
    std::optional<Tables> prepare(std::int32_t n) const {
        const double both_a = a1 * a2;
        const double half_both_a = both_a > 0 && !(both_a * 0.5 >= 0x1p-500) ? INFINITY : both_a * 0.5;
        return Tables{position_arrays(xyz, n), distance_bounds({{a1, b1}, {a2, b2}, {half_both_a, b1 + b2}})};
    }
    DistanceRow<DepthSignKey> fast_row(const Tables& tables, std::int32_t source) const {
        return distance_row(xyz[source], tables, tables.bounds.data(), DepthSignKey{depths.data(), depths[source]});
    }
};

inline constexpr auto& DD3_worker = model_worker<DD3>;

}  // namespace korvex
