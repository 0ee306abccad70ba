// The fast form of the pair sweep (models/pair_sweep.hpp is its definition): the same
// candidates in the same order, one draw each from the same stream, the same edges in
// the same order. Only the way there differs:
//
//  - Draws come from L interleaved lanes of the stream. Lane j starts j steps after the
//    row's first state and every lane jumps L steps at a time (random/pcg32.hpp), so
//    lane j yields draws j, j + L, j + 2L, ... and together the lanes yield exactly the
//    stream's sequence, without the serial multiply-add chain of one state.
//    Draws are produced a chunk at a time into a small buffer; at the end of a row
//    the stream state is jumped by the row's n - 1 draws and the lanes restart there.
//  - A chunk of candidates is split at the row's own index into two runs of
//    consecutive cols, which the instruction-set policy `Isa` decides a vector at a
//    time from the model's row data (models/decision_rules.hpp).
//
// Isa provides LANES, fill_draws(lanes, out, count) (writes count rounded up to a
// multiple of LANES) and decide(row_data, row, first_col, end_col, draws, rows, cols).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "models/decision_rules.hpp"
#include "models/inputs.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Invariants of the vector kernels, checked only in the sanitizer builds (CMake defines
// KORVEX_CHECKED there): a miscompiled step then stops the process with a message instead
// of writing past what was reserved.
#if defined(KORVEX_CHECKED)
#define KORVEX_INVARIANT(condition) \
    ((condition) ? static_cast<void>(0) : ::korvex::invariant_failed(#condition, __FILE__, __LINE__))
#else
#define KORVEX_INVARIANT(condition) static_cast<void>(0)
#endif

// A value the optimiser must not reason about, so that checking it cannot be folded away
// on what the compiler believes of its range (only in checked builds, GCC and Clang).
template <class T>
inline T unseen(T value) {
#if defined(KORVEX_CHECKED)
    asm volatile("" : "+r"(value));
#endif
    return value;
}

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}

// Draws per chunk: a multiple of every policy's lane count; 8 KiB stays in L1.
inline constexpr std::int32_t DRAW_CHUNK = 2048;

// L lane states plus the jumps that start them and advance them.
template <int L>
struct DrawLanes {
    alignas(64) std::uint64_t state[L];
    alignas(64) std::uint64_t start_multiplier[L];  // jump by j
    alignas(64) std::uint64_t start_increment[L];
    Pcg32Jump step;                                  // jump by L
};

template <int L>
inline void prepare_lanes(DrawLanes<L>& lanes, std::uint64_t increment) {
    for (int j = 0; j < L; ++j) {
        const Pcg32Jump jump = pcg32_jump(increment, static_cast<std::uint64_t>(j));
        lanes.start_multiplier[j] = jump.multiplier;
        lanes.start_increment[j] = jump.increment;
    }
    lanes.step = pcg32_jump(increment, L);
}

template <int L>
inline void start_lanes(DrawLanes<L>& lanes, std::uint64_t state) {
    for (int j = 0; j < L; ++j) lanes.state[j] = state * lanes.start_multiplier[j] + lanes.start_increment[j];
}

template <class Isa, class RowDataFor>
void fast_pair_sweep(std::int32_t start, std::int32_t n, std::int32_t stride, EdgeBuffer& row_buffer,
                     EdgeBuffer& col_buffer, std::uint64_t seed, std::uint64_t sequence, RowDataFor&& row_data_for) {
    Pcg32 rng = pcg32_seeded(seed, sequence);
    if (start >= n || n < 2) return;
    const std::int32_t per_row = n - 1;
    const Pcg32Jump next_row = pcg32_jump(rng.increment, static_cast<std::uint64_t>(per_row));
    DrawLanes<Isa::LANES> lanes;
    prepare_lanes(lanes, rng.increment);
    alignas(64) std::uint32_t draws[DRAW_CHUNK];
    for (std::int32_t row = start; row < n; row += stride) {
        const auto row_data = row_data_for(row);
        start_lanes(lanes, rng.state);
        for (std::int32_t first = 0; first < per_row; first += DRAW_CHUNK) {
            const std::int32_t count = std::min(DRAW_CHUNK, per_row - first);
            Isa::fill_draws(lanes, draws, count);
            // Candidate i is col i below the row and col i + 1 above it.
            const std::int32_t below_end = std::min(first + count, row);
            if (first < below_end) Isa::decide(row_data, row, first, below_end, draws, row_buffer, col_buffer);
            const std::int32_t above_first = std::max(first, row);
            if (above_first < first + count)
                Isa::decide(row_data, row, above_first + 1, first + count + 1, draws + (above_first - first),
                            row_buffer, col_buffer);
        }
        rng.state = jumped(rng.state, next_row);
    }
}

// Portable policy: eight lanes in plain arrays, one candidate at a time, appends
// written unconditionally and kept by advancing the end by the decision.
struct ScalarIsa {
    static constexpr int LANES = 8;

    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) {
        const Pcg32Jump step = lanes.step;
        std::uint64_t state[LANES];  // in registers, not written back every step
        for (int j = 0; j < LANES; ++j) state[j] = lanes.state[j];
        for (std::int32_t i = 0; i < count; i += LANES) {
#pragma GCC unroll 8
            for (int j = 0; j < LANES; ++j) {
                out[i + j] = draw_bits(state[j]);
                state[j] = jumped(state[j], step);
            }
        }
        for (int j = 0; j < LANES; ++j) lanes.state[j] = state[j];
    }

    template <class Key>
    static void decide(const ThresholdRow<Key>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        const auto count = static_cast<std::size_t>(end - first);
        std::uint32_t* row_out = reserve_ahead(rows, count);
        std::uint32_t* col_out = reserve_ahead(cols, count);
        std::size_t kept = 0;
        for (std::int32_t col = first; col < end; ++col) {
            row_out[kept] = static_cast<std::uint32_t>(row);
            col_out[kept] = static_cast<std::uint32_t>(col);
            kept += draws[col - first] < data.thresholds[key_of(data.key, col)];
        }
        rows.size += kept;
        cols.size += kept;
    }

    template <class Key, class Exact>
    static void decide(const DistanceRow<Key, Exact>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        const auto count = static_cast<std::size_t>(end - first);
        std::uint32_t* row_out = reserve_ahead(rows, count);
        std::uint32_t* col_out = reserve_ahead(cols, count);
        std::size_t kept = 0;
        for (std::int32_t col = first; col < end; ++col) {
            const std::uint32_t m = draws[col - first];
            const double s = squared_distance(data.x, data.y, data.z, data.targets, col);
            const DistanceBound bound =
                data.bounds[(key_of(data.key, col) << BOUND_RULE_SHIFT) + bound_bucket(m)];
            bool edge = s < bound.accept_below;
            if (!edge && !(s > bound.reject_above)) edge = data.exact(col, m * 0x1p-24);
            row_out[kept] = static_cast<std::uint32_t>(row);
            col_out[kept] = static_cast<std::uint32_t>(col);
            kept += edge;
        }
        rows.size += kept;
        cols.size += kept;
    }
};

}  // namespace korvex
