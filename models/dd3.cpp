// DD3: the exponential rule is chosen by the sign of depth(source) - depth(target).
#include "models/distance.hpp"
#include "models/pair_sweep.hpp"
#include "models/workers.hpp"

namespace korvex {

void DD3_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a1, double b1, double a2,
                double b2, EdgeBuffer& row, EdgeBuffer& col, const Positions& xyz, const Depths& depths,
                std::uint64_t seed, std::uint64_t sequence) {
    const double both_b = b1 + b2;
    const double both_a = a1 * a2;
    pair_sweep(start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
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
    });
}

}  // namespace korvex
