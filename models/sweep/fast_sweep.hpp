// The fast form of the pair sweep (models/pair_sweep.hpp is its definition): the same
// candidates in the same order, one draw each from the same stream, the same edges in
// the same order. Only the way there differs:
//
//  - Draws come from L interleaved lanes of the stream. The lane in slot j starts
//    stream_offset(j) steps after the row's first state (a permutation of 0 ... L - 1
//    that puts the draws where the kernel's vector shuffles want them) and every lane
//    jumps L steps at a time (random/pcg32.hpp), so together the lanes yield exactly the
//    stream's sequence, without the serial multiply-add chain of one state.
//    Draws are produced a chunk at a time into a small buffer; at the end of a row
//    the stream state is jumped by the row's n - 1 draws and the lanes restart there.
//  - A chunk of candidates is split at the row's own index into two runs of
//    consecutive cols, which the kernel decides a vector at a time from the model's row
//    data (decision_rules.hpp).
//
// A kernel provides LANES, stream_offset(slot), fill_draws(lanes, out, count) (writes
// count rounded up to a multiple of LANES) and decide(row_data, run, out), which decides
// a DrawRun and appends its kept edges to `out` or, out of memory, stops with the buffer
// marked. It may also provide decide_chunk(row_data, lanes, draws, count, below, above,
// out) for some rows: the same as filling the chunk's draws and deciding both runs, but
// drawing while it decides.
#pragma once

#include <algorithm>
#include <cstdint>

#include "models/sweep/decision_rules.hpp"
#include "models/sweep/share.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Draws per chunk: a multiple of every kernel's lane count; 8 KiB stays in L1.
inline constexpr std::int32_t DRAW_CHUNK = 2048;

// A run of consecutive candidates of one row and their draws: cols first .. end - 1 of
// `row`, col c decided by draws[c - first]. What a kernel decides at a time.
struct DrawRun {
    std::int32_t row;
    std::int32_t first;
    std::int32_t end;
    const std::uint32_t* draws;

    // The same run from col `from` on.
    DrawRun from(std::int32_t col) const { return {row, col, end, draws + (col - first)}; }
};

// L lane states plus the jumps that start them and advance them.
template <int L>
struct DrawLanes {
    alignas(64) std::uint64_t state[L];
    alignas(64) std::uint64_t start_multiplier[L];  // jump by j
    alignas(64) std::uint64_t start_increment[L];
    Pcg32Jump step;                                  // jump by L
};

template <class Kernel>
inline void prepare_lanes(DrawLanes<Kernel::LANES>& lanes, std::uint64_t increment) {
    for (int j = 0; j < Kernel::LANES; ++j) {
        const Pcg32Jump jump = pcg32_jump(increment, static_cast<std::uint64_t>(Kernel::stream_offset(j)));
        lanes.start_multiplier[j] = jump.multiplier;
        lanes.start_increment[j] = jump.increment;
    }
    lanes.step = pcg32_jump(increment, Kernel::LANES);
}

template <int L>
inline void start_lanes(DrawLanes<L>& lanes, std::uint64_t state) {
    for (int j = 0; j < L; ++j) lanes.state[j] = state * lanes.start_multiplier[j] + lanes.start_increment[j];
}

template <class Kernel, class RowDataFor>
void fast_pair_sweep(const WorkerShare& share, EdgeBuffers& out, const SweepWatch& watch,
                     RowDataFor&& row_data_for) noexcept {
    Pcg32 rng = pcg32_seeded(share.seed, share.sequence);
    const std::int32_t n = share.n, end_row = share.end, stride = share.stride;
    if (share.first >= end_row || n < 2) return;
    // Chunk positions in 64 bits: n - 1 may lie within a chunk of 2^31.
    const std::int64_t per_row = std::int64_t{n} - 1;
    const Pcg32Jump next_row = pcg32_jump(rng.increment, static_cast<std::uint64_t>(per_row));
    DrawLanes<Kernel::LANES> lanes;
    prepare_lanes<Kernel>(lanes, rng.increment);
    alignas(64) std::uint32_t draws[DRAW_CHUNK];
    for (std::int32_t row = share.first; row < end_row; row += stride) {
        if (watch.stopped()) return;
        const auto row_data = row_data_for(row);
        start_lanes(lanes, rng.state);
        for (std::int64_t first = 0; first < per_row; first += DRAW_CHUNK) {
            const std::int64_t end = std::min<std::int64_t>(first + DRAW_CHUNK, per_row);
            // Candidate i is col i below the row and col i + 1 above it.
            const std::int64_t below_end = std::min<std::int64_t>(end, row);
            const std::int64_t above_first = std::max<std::int64_t>(first, row);
            const auto count = static_cast<std::int32_t>(end - first);
            const DrawRun below{row, static_cast<std::int32_t>(first),
                                static_cast<std::int32_t>(std::max(first, below_end)), draws};
            const DrawRun above{row, static_cast<std::int32_t>(above_first + 1), static_cast<std::int32_t>(end + 1),
                                draws + (above_first < end ? above_first - first : 0)};
            if constexpr (requires { Kernel::decide_chunk(row_data, lanes, draws, count, below, above, out); }) {
                Kernel::decide_chunk(row_data, lanes, draws, count, below, above, out);
            } else {
                Kernel::fill_draws(lanes, draws, count);
                if (below.first < below.end) Kernel::decide(row_data, below, out);
                if (above.first < above.end) Kernel::decide(row_data, above, out);
            }
            if (out.out_of_memory()) return;
        }
        rng.state = jumped(rng.state, next_row);
        watch.row_swept();
    }
}

}  // namespace korvex
