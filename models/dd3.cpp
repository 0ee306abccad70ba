// DD3: the exponential rule is chosen by the sign of depth(source) - depth(target).
#include "models/distance.hpp"
#include "models/model_tables.hpp"
#include "models/pair_sweep.hpp"
#include "models/sweep_dispatch.hpp"
#include "models/workers.hpp"

namespace korvex {

void DD3_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a1, double b1, double a2,
                double b2, EdgeBuffer& row, EdgeBuffer& col, const Positions& xyz, const Depths& depths,
                std::uint64_t seed, std::uint64_t sequence, Kernel kernel) {
    // No candidate pairs (n < 2) or no rows: nothing is drawn, and nothing may be read,
    // since the inputs need not hold anything then.
    if (n < 2 || start >= n) return;
    const double both_b = b1 + b2;
    const double both_a = a1 * a2;
    auto probability_for_row = [&](std::int32_t source) {
        const Position& from = xyz[source];
        const double from_depth = depths[source];
        return [&, from_depth](std::int32_t target) {
            const double depth_difference = from_depth - depths[target];
            const double d = node_distance(from, xyz[target]);
            if (depth_difference < 0) return decayed(a1, b1, d);
            if (depth_difference > 0) return decayed(a2, b2, d);
            // Equal depths, or a NaN difference: half the product of the one-sided rules.
            return (both_a * std::exp(d * (-both_b))) * 0.5;
        };
    };
    if (kernel == Kernel::plain || start >= n) {
        pair_sweep(start, n, stride, row, col, seed, sequence, probability_for_row);
        return;
    }
    // Rules by DepthSignKey: below, above, equal. The equal rule ((a1 a2) e) / 2 is
    // e * (a1 a2 / 2) up to one exact halving; an amplitude whose half is too small
    // for the bounds but still positive is left to the exact path (+inf is not easy).
    const double half_both_a = both_a > 0 && !(both_a * 0.5 >= 0x1p-500) ? INFINITY : both_a * 0.5;
    const PositionArrays positions = position_arrays(xyz, n);
    const std::vector<DistanceBound> bounds = distance_bounds({{a1, b1}, {a2, b2}, {half_both_a, both_b}});
    run_fast_sweep(kernel, start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        auto exact = [probability = probability_for_row(source)](std::int32_t target, double u) {
            return probability(target) > u;
        };
        const Position& from = xyz[source];
        return DistanceRow<DepthSignKey, decltype(exact)>{
            from[0], from[1], from[2], columns_of(positions), bounds.data(), {depths.data(), depths[source]}, exact};
    });
}

}  // namespace korvex
