// The candidate loop shared by every model, in its plain form: the definition that the
// fast kernels (models/sweep/) reproduce draw for draw and edge for edge.
#pragma once

#include <cstdint>

#include "models/sweep/share.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Visits the share's rows (share.hpp); for each row the columns 0 .. row-1 and
// row+1 .. n-1 in increasing order. Every candidate takes exactly one draw, whatever its
// probability, so a worker's i-th draw always belongs to its i-th candidate. A model
// supplies only `probability_for_row(row)`, which returns a callable giving the
// probability of (row, col) for each col; hoisting the per-row part lets models look up
// source-dependent values once per row.
template <class ProbabilityForRow>
void pair_sweep(const WorkerShare& share, EdgeBuffers& out, const SweepWatch& watch,
                ProbabilityForRow&& probability_for_row) noexcept {
    Pcg32 rng = pcg32_seeded(share.seed, share.sequence);
    const std::int32_t n = share.n, end = share.end, stride = share.stride;
    // A single node has no candidates; returning here also keeps the per-row lookup
    // from reading inputs that may then be empty.
    if (n < 2) return;
    for (std::int32_t row = share.first; row < end; row += stride) {
        if (watch.stopped()) return;
        auto&& probability = probability_for_row(row);
        auto visit = [&](std::int32_t col) {
            const double u = uniform_draw(rng);
            if (!(probability(col) > u)) return true;
            return append(out.row, static_cast<std::uint32_t>(row)) && append(out.col, static_cast<std::uint32_t>(col));
        };
        // Out of memory: stop; the buffer says so and the caller reports it.
        for (std::int32_t col = 0; col < row; ++col)
            if (!visit(col)) return;
        for (std::int32_t col = row + 1; col < n; ++col)
            if (!visit(col)) return;
        watch.row_swept();
    }
}

}  // namespace korvex
