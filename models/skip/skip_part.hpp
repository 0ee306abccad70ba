// The skip method's sweep of one block of rows: for each row, the targets of every class
// (targets.hpp) visited through a model's bound instead of a draw per pair. Expected work
// O(rows + kept edges + visited pairs); README.md ("The skip stream") defines the stream.
//
// A model supplies, besides its probability_for_row:
//   skip_targets(n)           the classes and trees of targets, made once per call;
//   skip_bound_for_row(row)   per row, a function of (class, box) giving a bound of the
//                             probability of (row, t) for every target t of the box;
//   skip_bound_is_exact       true when that bound is the probability of every pair of
//                             the class itself (ER, SBM): visited pairs are then kept
//                             without an acceptance draw;
//   skip_probability_for_row(row)  otherwise: per row, a function of (class, k) giving
//                             exactly probability_for_row(row)(class.nodes[k]), read from
//                             the class's copies of the inputs.
//
// Runs on a worker thread: noexcept, allocating only through the edge buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "models/skip/distance_sweep.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// The model's exact probability for a row's visits; none where the bound is exact.
template <class Model>
auto skip_probability_of(const Model& model, std::int32_t row) noexcept {
    if constexpr (Model::skip_bound_is_exact) {
        static_cast<void>(model);
        static_cast<void>(row);
        return nullptr;
    } else {
        return model.skip_probability_for_row(row);
    }
}

// Appends to a col buffer through a pointer, checking its room only against that pointer
// (the buffer grows exactly as append would grow it); commit() writes the size back.
struct ColumnCursor {
    EdgeBuffer& buffer;
    std::uint32_t* next = nullptr;
    std::uint32_t* end = nullptr;

    explicit ColumnCursor(EdgeBuffer& into) noexcept
        : buffer(into), next(into.data + into.size), end(into.data + into.capacity) {}

    std::size_t size() const noexcept { return static_cast<std::size_t>(next - buffer.data); }
    void commit() noexcept { buffer.size = size(); }

    bool push(std::uint32_t col) noexcept {
        if (next == end) {
            commit();
            std::uint32_t* room = reserve_ahead(buffer, 1);
            if (room == nullptr) return false;  // the buffer keeps what it holds
            next = room;
            end = buffer.data + buffer.capacity;
        }
        *next++ = col;
        return true;
    }
};

// One block (skip_block_share) into `out`. The watch is polled between rows:
// watch.stopped() ends the block early (its caller discards the buffers),
// watch.row_swept() counts a finished row.
template <class Model, class Watch>
void skip_part(const Model& model, const SkipTargets& targets, const WorkerShare& share, EdgeBuffers& out,
               const Watch& watch) noexcept {
    if (share.n < 2) return;
    Pcg32 rng = pcg32_seeded(share.seed, share.sequence);
    EdgeBuffer& row_buffer = out.row;
    EdgeBuffer& col_buffer = out.col;
    const bool sort_cols = targets.spatial || targets.classes.size() > 1;
    LogMiss miss;
    std::conditional_t<Model::skip_bound_is_exact, JumpLogsAhead, JumpLogs> jumps{rng};
    ColumnCursor cols{col_buffer};
    // The distance models' rows (distance_sweep.hpp); nothing for the others.
    std::conditional_t<Model::skip_bound_is_exact, NoDistanceSweep, DistanceRowSweep<Model>> distance_sweep{rng};
    for (std::int32_t row = share.first; row < share.end; row += share.stride) {
        if (watch.stopped()) return;
        const std::size_t row_start = cols.size();
        auto&& bound = model.skip_bound_for_row(row);
        auto&& probability = skip_probability_of(model, row);
        auto keep = [&cols](std::int32_t col) { return cols.push(static_cast<std::uint32_t>(col)); };
        if constexpr (!Model::skip_bound_is_exact) {
            if (!distance_sweep.row(targets, row, bound, probability, cols)) return cols.commit();
        } else for (const TargetClass& target_class : targets.classes) {
            const std::int32_t* nodes = target_class.nodes.data();
            // A class of the row alone has no pair (and a model may have no entry for it).
            if (target_class.nodes.size() == 1 && nodes[0] == row) continue;
            const TargetTreeNode* tree = target_class.tree.data();
            std::int32_t stack[SKIP_WALK_DEPTH];
            std::int32_t depth = 0;
            if (target_class.unplaced_root >= 0) stack[depth++] = target_class.unplaced_root;
            if (target_class.unplaced_root != 0) stack[depth++] = 0;
            while (depth > 0) {
                const std::int32_t index = stack[--depth];
                const TargetTreeNode& node = tree[index];
                const double rate = skip_rate<Model>(bound(target_class, node.box));
                if (!(rate > 0.0)) continue;
                const std::int32_t count = node.end - node.begin;
                if (node.second != 0 && rate * count > SKIP_RUN_VISITS) {
                    stack[depth++] = node.second;
                    stack[depth++] = index + 1;
                    continue;
                }
                const std::int32_t* run = nodes + node.begin;
                const TargetPoint* run_points = target_class.points.data() + node.begin;
                const bool identity = target_class.identity;
                const bool spatial = targets.spatial;
                const bool ok = geometric_run(jumps, rate, count, miss, [&](std::int64_t position) {
                    // Without the indirection where there is none: a load that misses the
                    // cache on nearly every visit of a large class; with positions, from the
                    // record the probability then reads.
                    const std::int32_t col = identity ? node.begin + static_cast<std::int32_t>(position)
                                             : spatial ? run_points[position].node
                                                       : run[position];
                    if (col == row) return true;  // the row itself: dropped, no draw
                    if constexpr (!Model::skip_bound_is_exact) {
                        const double u = uniform_53(rng);
                        const double p = probability(target_class, node.begin + static_cast<std::int32_t>(position));
                        if (!(u < clamped_probability(p) / rate)) return true;
                    }
                    return keep(col);
                });
                if (!ok) return cols.commit();  // out of memory: the buffer says so
            }
        }
        cols.commit();
        if (sort_cols) std::sort(col_buffer.data + row_start, col_buffer.data + col_buffer.size);
        // The row's entries at once, as many as it kept.
        if (const std::size_t kept = col_buffer.size - row_start; kept > 0) {
            std::uint32_t* rows = reserve_ahead(row_buffer, kept);
            if (rows == nullptr) return;
            std::fill(rows, rows + kept, static_cast<std::uint32_t>(row));
            row_buffer.size += kept;
        }
        watch.row_swept();
    }
}

}  // namespace korvex
