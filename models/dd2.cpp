// DD2: a * exp(-b * d) with one (a, b) for every pair.
#include "models/distance.hpp"
#include "models/pair_sweep.hpp"
#include "models/workers.hpp"

namespace korvex {

void DD2_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a, double b, EdgeBuffer& row,
                EdgeBuffer& col, const Positions& xyz, std::uint64_t seed, std::uint64_t sequence) {
    pair_sweep(start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        const Position& from = xyz[source];
        return [&from, &xyz, a, b](std::int32_t target) { return decayed(a, b, node_distance(from, xyz[target])); };
    });
}

}  // namespace korvex
