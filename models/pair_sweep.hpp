// The candidate loop shared by every model, in its plain form: the definition that the
// fast kernels (models/sweep/) reproduce draw for draw and edge for edge.
#pragma once

#include <cstdint>

#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Visits rows start, start + stride, ... below n; for each row the columns
// 0 .. row-1 and row+1 .. n-1 in increasing order. Every candidate takes exactly one
// draw, whatever its probability, so a worker's i-th draw always belongs to its i-th
// candidate. A model supplies only `probability_for_row(row)`, which returns a
// callable giving the probability of (row, col) for each col; hoisting the per-row part
// lets models look up source-dependent values once per row.
template <class ProbabilityForRow>
void pair_sweep(std::int32_t start, std::int32_t n, std::int32_t stride, EdgeBuffer& row_buffer,
                EdgeBuffer& col_buffer, std::uint64_t seed, std::uint64_t sequence,
                ProbabilityForRow&& probability_for_row) noexcept {
    Pcg32 rng = pcg32_seeded(seed, sequence);
    // A single node has no candidates; returning here also keeps the per-row lookup
    // from reading inputs that may then be empty.
    if (n < 2) return;
    for (std::int32_t row = start; row < n; row += stride) {
        auto&& probability = probability_for_row(row);
        auto visit = [&](std::int32_t col) {
            const double u = uniform_draw(rng);
            if (!(probability(col) > u)) return true;
            return append(row_buffer, static_cast<std::uint32_t>(row)) &&
                   append(col_buffer, static_cast<std::uint32_t>(col));
        };
        // Out of memory: stop; the buffer says so and the caller reports it.
        for (std::int32_t col = 0; col < row; ++col)
            if (!visit(col)) return;
        for (std::int32_t col = row + 1; col < n; ++col)
            if (!visit(col)) return;
    }
}

}  // namespace korvex
