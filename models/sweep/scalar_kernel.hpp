// The portable kernel of the fast sweep: eight lanes in plain arrays, one candidate at a
// time, appends written unconditionally and kept by advancing the end by the decision.
// Distance decisions use the same single-precision thresholds as the vector kernels.
// The vector kernels also use it for the ends of runs shorter than a vector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/compiler.hpp"
#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "platform/edge_buffer.hpp"
#include "models/sweep/fast_sweep.hpp"
#include "random/pcg32.hpp"

namespace korvex {

struct ScalarKernel {
    static constexpr int LANES = 8;
    static constexpr int stream_offset(int slot) { return slot; }

    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) noexcept {
        const Pcg32Jump step = lanes.step;
        std::uint64_t state[LANES];  // in registers, not written back every step
        for (int j = 0; j < LANES; ++j) state[j] = lanes.state[j];
        for (std::int32_t i = 0; i < count; i += LANES) {
            KORVEX_UNROLL(8)
            for (int j = 0; j < LANES; ++j) {
                out[i + j] = draw_bits(state[j]);
                state[j] = jumped(state[j], step);
            }
        }
        for (int j = 0; j < LANES; ++j) lanes.state[j] = state[j];
    }

    // The run's fields in locals: the appends may alias what a reference points to.
    template <class Key>
    static void decide(const ThresholdRow<Key>& data, const DrawRun run, EdgeBuffers& out) noexcept {
        const std::int32_t row = run.row, first = run.first, end = run.end;
        const std::uint32_t* draws = run.draws;
        const auto count = static_cast<std::size_t>(end - first);
        std::uint32_t* row_out = reserve_ahead(out.row, count);
        std::uint32_t* col_out = reserve_ahead(out.col, count);
        if (row_out == nullptr || col_out == nullptr) return;
        std::size_t kept = 0;
        for (std::int32_t col = first; col < end; ++col) {
            row_out[kept] = static_cast<std::uint32_t>(row);
            col_out[kept] = static_cast<std::uint32_t>(col);
            kept += draws[col - first] < data.thresholds[key_of(data.key, col)];
        }
        out.row.size += kept;
        out.col.size += kept;
    }

    template <class Key, class Exact>
    static void decide(const DistanceDecision<Key, Exact>& data, const DrawRun run, EdgeBuffers& out) noexcept {
        const std::int32_t row = run.row, first = run.first, end = run.end;
        const std::uint32_t* draws = run.draws;
        const auto count = static_cast<std::size_t>(end - first);
        std::uint32_t* row_out = reserve_ahead(out.row, count);
        std::uint32_t* col_out = reserve_ahead(out.col, count);
        if (row_out == nullptr || col_out == nullptr) return;
        const DistanceRow<Key>& source = data.row;
        std::size_t kept = 0;
        for (std::int32_t col = first; col < end; ++col) {
            const std::uint32_t m = draws[col - first];
            const float s = float_squared_distance(source.x, source.y, source.z, source.targets, col);
            const std::uint32_t rule = key_of(source.key, col);
            const float q = source.rules.decay_squared[rule] * s;
            const DistanceThresholds bound =
                distance_thresholds(source.rules.level[rule], draw_ticks(m), source.margin);
            bool edge = q < bound.accept_below;
            if (!edge && !(m != 0 && q > bound.reject_above)) edge = data.exact(col, m * 0x1p-24);
            row_out[kept] = static_cast<std::uint32_t>(row);
            col_out[kept] = static_cast<std::uint32_t>(col);
            kept += edge;
        }
        out.row.size += kept;
        out.col.size += kept;
    }
};

}  // namespace korvex
