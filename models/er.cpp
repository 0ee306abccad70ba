// ER: the same probability p for every ordered pair.
#include "models/pair_sweep.hpp"
#include "models/sweep_dispatch.hpp"
#include "models/workers.hpp"

namespace korvex {

void ER_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double p, EdgeBuffer& row,
               EdgeBuffer& col, std::uint64_t seed, std::uint64_t sequence, Kernel kernel) {
    // The plain kernel is handed p itself as a double, not a threshold derived from it.
    if (kernel == Kernel::plain) {
        pair_sweep(start, n, stride, row, col, seed, sequence,
                   [p](std::int32_t) { return [p](std::int32_t) { return p; }; });
        return;
    }
    // One threshold serves every row: each ThresholdRow holds just a pointer to this local, which
    // must stay alive until the sweep below returns.
    const std::uint32_t threshold = draw_threshold(p);
    run_fast_sweep(kernel, start, n, stride, row, col, seed, sequence,
                   [&threshold](std::int32_t) { return ThresholdRow<ConstantKey>{&threshold, {}}; });
}

}  // namespace korvex
