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

// Blocks [first, stop) of a distance model's call, `threads` threads on each window, into
// one EdgeBuffers appended to `windows`, window after window: together the edges of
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
    // One buffer for every window, told its most edges (n - 1 per row), so that it maps
    // its room ahead once and the hand-over takes it whole instead of gathering a buffer per
    // window (module/page_gather.hpp).
    std::uint64_t most = 0;
    for (std::int64_t block = first; block < stop; ++block)
        most += static_cast<std::uint64_t>(skip_part_rows(n, block)) * static_cast<std::uint64_t>(n - 1);
    EdgeBuffers& out = windows.emplace_back();
    out.expect_at_most(most > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(most));
    std::size_t swept_edges = 0;
    std::int64_t swept_rows = 0;
    const auto poll_all = [&poll, &swept_rows](std::int64_t done) { poll(swept_rows + done); };
    const auto run = [&](std::size_t parts, const auto& work) {
        if (std::exception_ptr refused = pool.run(parts, work, poll_all)) std::rethrow_exception(refused);
    };
    // Two windows in turn: the put back of the one before goes in the same run as the
    // sweep of the next, after its chunks, so that the put back (bound by memory, short
    // pieces) fills the threads' wait for the run's last chunks instead of a run of its own
    // between two sweeps. Their cols are then held twice for two windows.
    GroupedWindow<Model, Kit> sweeps[2];
    std::vector<WorkerShare> shares[2] = {std::vector<WorkerShare>(SKIP_GROUPED_BLOCKS),
                                          std::vector<WorkerShare>(SKIP_GROUPED_BLOCKS)};
    GroupedWindow<Model, Kit>* laid = nullptr;  // the window laid out, its put back not yet run
    std::size_t pieces = 0;                      // its put back's
    const auto put_back = [&](std::size_t piece) noexcept { laid->put_back(piece, pieces); };
    const auto finish_laid = [&] {
        if (laid != nullptr) laid->finish(out);
        laid = nullptr;
        pieces = 0;
    };
    std::int64_t window = 1;
    std::size_t turn = 0;
    for (std::int64_t begin = first; begin < stop; begin += window, turn ^= 1) {
        if (begin > first) window = skip_next_window_blocks(swept_edges, begin - first, window_edges);
        const std::int64_t end = std::min(stop, begin + window);
        std::int64_t rows = 0;
        for (std::int64_t block = begin; block < end; ++block) {
            WorkerShare& share = shares[turn][static_cast<std::size_t>(block - begin)];
            share = skip_block_share(n, seed1, seed2, block);
            rows += share.end - share.first;
        }
        GroupedWindow<Model, Kit>& sweep = sweeps[turn];
        if (!sweep.plan(targets, shares[turn].data(), static_cast<std::size_t>(end - begin),
                        threads * SKIP_WINDOW_CHUNKS_PER_THREAD))
            throw std::bad_alloc();
        const std::size_t chunks = sweep.chunks();
        run(chunks + pieces, [&](std::size_t part, const PartWatch& watch) noexcept {
            if (part >= chunks) return put_back(part - chunks);
            sweep.sweep(model, targets, part, watch.sweep_watch());
            if (sweep.out_of_memory()) watch.stop_all();
        });
        if (sweep.out_of_memory()) throw std::bad_alloc();
        finish_laid();
        swept_rows += rows;  // before the put back, which counts no rows: the count never goes back
        const std::size_t edges = sweep.edges();
        if (!sweep.lay_out(out)) throw std::bad_alloc();  // after the window before: its put back is done
        laid = &sweep;
        pieces = std::max<std::size_t>(
            1, std::min(static_cast<std::size_t>(sweep.rows()), threads * SKIP_WINDOW_PIECES_PER_THREAD));
        swept_edges += edges;
    }
    if (laid != nullptr) run(pieces, [&](std::size_t piece, const PartWatch&) noexcept { put_back(piece); });
    finish_laid();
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
