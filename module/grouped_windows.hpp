// The distance models' skip sweep on several threads (module/scale_driver.hpp): the call's
// blocks in windows of consecutive blocks, each window swept by all threads together
// (models/skip/skip_part.hpp, GroupedWindow), its chunks of rows and then its pieces of
// the put back pulled from the part queue. Free of Python, so that it is tested natively.
//
// A thread sweeping a run of blocks of its own sweeps only its run's rows of each group:
// the fewer blocks a run holds, the fewer rows share a group's candidates one after the
// other (at n = 2 10^5 a run of 13 blocks, one of 15 threads, cost 7 % more per edge than
// one of all 196), and the slowest run ends the call. Threads that share every window
// instead sweep the rows of one group together, and the chunks even out threads that run
// slower than the others. The windows' edges, in window order, are the runs' edges.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "models/skip/skip_part.hpp"
#include "module/part_scheduler.hpp"

namespace korvex {

// Chunks of rows, and pieces of the put back, per thread in a window: enough that a
// thread slower than the others leaves its share to them.
inline constexpr std::size_t SKIP_WINDOW_CHUNKS_PER_THREAD = 8;
inline constexpr std::size_t SKIP_WINDOW_PIECES_PER_THREAD = 4;

// Blocks [first, stop) of a distance model's call, `threads` threads on each window, one
// EdgeBuffers per window appended to `windows`, in block order: together the edges of
// skip_grouped_run over the same blocks. The windows are sized as skip_grouped_run sizes
// them, by the edges of the windows before (the first one is one block). poll(rows done)
// runs on the calling thread as in run_part_queue, and what it throws goes on once the
// threads are joined; throws std::bad_alloc when the memory runs out, and what
// run_part_queue refuses when no thread could start.
// The windows' runs on the threads of `pool` (module/part_scheduler.hpp), which the call may
// have used before (the targets' trees and the candidate lists), so that no run starts
// threads of its own; `threads` = pool.threads().
template <class Model, class Kit, class Poll>
void sweep_grouped_windows(const Model& model, const SkipTargets& targets, std::int32_t n, std::uint64_t seed1,
                           std::uint64_t seed2, std::int64_t first, std::int64_t stop, PartPool& pool,
                           std::vector<EdgeBuffers>& windows, Poll&& poll,
                           double window_edges = SKIP_GROUPED_WINDOW_EDGES) {
    static_assert(!Model::skip_bound_is_exact);
    if (n < 2) return;
    const std::size_t threads = pool.threads();
    std::vector<WorkerShare> shares(SKIP_GROUPED_BLOCKS);
    windows.reserve(windows.size() + static_cast<std::size_t>(stop - first));
    std::size_t swept_edges = 0;
    std::int64_t swept_rows = 0;
    const auto poll_all = [&poll, &swept_rows](std::int64_t done) { poll(swept_rows + done); };
    const auto run = [&](std::size_t parts, const auto& work) {
        if (std::exception_ptr refused = pool.run(parts, work, poll_all)) std::rethrow_exception(refused);
    };
    std::int64_t window = 1;
    for (std::int64_t begin = first; begin < stop; begin += window) {
        if (begin > first) window = skip_next_window_blocks(swept_edges, begin - first, window_edges);
        const std::int64_t end = std::min(stop, begin + window);
        std::int64_t rows = 0;
        for (std::int64_t block = begin; block < end; ++block) {
            shares[static_cast<std::size_t>(block - begin)] = skip_block_share(n, seed1, seed2, block);
            rows += shares[static_cast<std::size_t>(block - begin)].end - shares[static_cast<std::size_t>(block - begin)].first;
        }
        GroupedWindow<Model, Kit> sweep;
        if (!sweep.plan(targets, shares.data(), static_cast<std::size_t>(end - begin), threads * SKIP_WINDOW_CHUNKS_PER_THREAD))
            throw std::bad_alloc();
        run(sweep.chunks(), [&](std::size_t chunk, const PartWatch& watch) noexcept {
            sweep.sweep(model, targets, chunk, watch.sweep_watch());
            if (sweep.out_of_memory()) watch.stop_all();
        });
        if (sweep.out_of_memory()) throw std::bad_alloc();
        swept_rows += rows;  // before the put back's queue, which counts no rows: the count never goes back
        EdgeBuffers& out = windows.emplace_back();
        out.expect_at_most(sweep.edges());  // room for exactly these, mapped at once
        if (!sweep.lay_out(out)) throw std::bad_alloc();
        const std::size_t pieces = std::max<std::size_t>(
            1, std::min(static_cast<std::size_t>(sweep.rows()), threads * SKIP_WINDOW_PIECES_PER_THREAD));
        run(pieces, [&](std::size_t piece, const PartWatch&) noexcept { sweep.put_back(piece, pieces); });
        sweep.finish(out);
        swept_edges += out.row.size;
    }
}

// The same on a pool of `threads` threads of its own, started once for all the windows.
template <class Model, class Kit, class Poll>
void sweep_grouped_windows(const Model& model, const SkipTargets& targets, std::int32_t n, std::uint64_t seed1,
                           std::uint64_t seed2, std::int64_t first, std::int64_t stop, std::size_t threads,
                           std::vector<EdgeBuffers>& windows, Poll&& poll,
                           double window_edges = SKIP_GROUPED_WINDOW_EDGES) {
    PartPool pool(threads);
    sweep_grouped_windows<Model, Kit>(model, targets, n, seed1, seed2, first, stop, pool, windows, poll, window_edges);
}

}  // namespace korvex
