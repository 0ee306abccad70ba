// ER: the same probability p for every ordered pair.
#include "models/pair_sweep.hpp"
#include "models/workers.hpp"

namespace korvex {

void ER_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double p, EdgeBuffer& row,
               EdgeBuffer& col, std::uint64_t seed, std::uint64_t sequence) {
    pair_sweep(start, n, stride, row, col, seed, sequence,
               [p](std::int32_t) { return [p](std::int32_t) { return p; }; });
}

}  // namespace korvex
