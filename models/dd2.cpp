// DD2: a * exp(-b * d) with one (a, b) for every pair.
#include "models/distance.hpp"
#include "models/model_tables.hpp"
#include "models/pair_sweep.hpp"
#include "models/sweep_dispatch.hpp"
#include "models/workers.hpp"

namespace korvex {

void DD2_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a, double b, EdgeBuffer& row,
                EdgeBuffer& col, const Positions& xyz, std::uint64_t seed, std::uint64_t sequence, Kernel kernel) {
    // No candidate pairs (n < 2) or no rows: nothing is drawn, and nothing may be read,
    // since the inputs need not hold anything then.
    if (n < 2 || start >= n) return;
    auto probability_for_row = [&](std::int32_t source) {
        const Position& from = xyz[source];
        return [&from, &xyz, a, b](std::int32_t target) { return decayed(a, b, node_distance(from, xyz[target])); };
    };
    if (kernel == Kernel::plain || start >= n) {
        pair_sweep(start, n, stride, row, col, seed, sequence, probability_for_row);
        return;
    }
    const PositionArrays positions = position_arrays(xyz, n);
    const std::vector<DistanceBound> bounds = distance_bounds({{a, b}});
    run_fast_sweep(kernel, start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        auto exact = [probability = probability_for_row(source)](std::int32_t target, double u) {
            return probability(target) > u;
        };
        const Position& from = xyz[source];
        return DistanceRow<ConstantKey, decltype(exact)>{from[0], from[1], from[2], columns_of(positions),
                                                         bounds.data(), {}, exact};
    });
}

}  // namespace korvex
