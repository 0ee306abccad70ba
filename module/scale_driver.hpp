// korvex_scale's generation driver, which every model function of korvex_scale._native
// runs: the checks, the per-call tables, the parts of the call run by a few threads with
// the interpreter lock released (module/part_scheduler.hpp), signals and progress seen on
// the calling thread meanwhile, and the hand-over to two NumPy arrays
// (module/array_handover.hpp; for many small runs of the skip method, made by the threads
// that swept them, module/run_gather.hpp).
//
// The exact method: part k of `workers` is korvex's worker k of that many threads, rows
// k, k + workers, ... with worker k's seed, so the parts' edges in part order are
// korvex's result for those arguments.
//
// The skip method (models/skip/): part b is the block of rows [b * SKIP_BLOCK_ROWS, ...)
// with its own stream, so the edges depend on neither `threads` nor how the parts are
// spread; `workers` does not apply to it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "models/skip/row_groups.hpp"
#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"
#include "models/sweep/worker.hpp"
#include "module/array_handover.hpp"
#include "module/grouped_windows.hpp"
#include "module/part_scheduler.hpp"
#include "module/run_gather.hpp"
#include "module/run_workers.hpp"
#include "random/worker_seeds.hpp"

namespace korvex {

namespace py = pybind11;

enum class ScaleMethod { exact, skip };

inline ScaleMethod scale_method(const std::string& method) {
    if (method == "exact") return ScaleMethod::exact;
    if (method == "skip") return ScaleMethod::skip;
    throw std::invalid_argument("method must be 'exact' or 'skip', not '" + method + "'");
}

inline void require_workers(std::int32_t n, std::int64_t workers) {
    if (workers < 1) throw std::invalid_argument("workers must be at least 1, not " + std::to_string(workers));
    // The sweep's row index steps past the last row by up to `workers`.
    if (std::int64_t{n} - 1 + workers > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("n - 1 + workers must not exceed 2147483647");
}

// For the skip method `workers` is not read.
inline std::int64_t scale_part_count(const std::string& method, std::int32_t n, std::int64_t workers) {
    if (scale_method(method) == ScaleMethod::skip) return skip_block_count(n);
    require_workers(n, workers);
    return workers;
}

inline void require_threads(std::int64_t threads) {
    if (threads < 1) throw std::invalid_argument("threads must be at least 1, not " + std::to_string(threads));
}

inline void require_part_range(std::int64_t first, std::int64_t stop, std::int64_t parts) {
    if (first < 0 || first > stop || stop > parts)
        throw std::invalid_argument("first and stop must satisfy 0 <= first <= stop <= " + std::to_string(parts) +
                                    " (the number of parts), not first = " + std::to_string(first) +
                                    ", stop = " + std::to_string(stop));
}

// The rows of exact part k of `workers`: k, k + workers, ... below n.
inline std::int64_t exact_part_rows(std::int32_t n, std::int64_t workers, std::int64_t k) {
    return k < n ? (n - 1 - k) / workers + 1 : 0;
}

// The most edges a part of `rows` rows can keep, n - 1 per row (a bound for its buffers,
// EdgeBuffers::expect_at_most), saturated where a size_t cannot hold it.
inline std::size_t most_part_edges(std::int64_t rows, std::int32_t n) noexcept {
    if (rows <= 0 || n < 2) return 0;
    const auto most = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(n - 1);
    return most > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(most);
}

// The one place where the driver runs a part's sweep: korvex's worker k of `workers`,
// watched by the run (stop flag between rows, rows counted as they finish).
template <class Model>
void sweep_exact_part(std::int32_t k, std::int32_t n, std::int32_t workers, const ModelCall<Model>& call,
                      const WorkerSeed& seed, EdgeBuffers& out, const PartWatch& watch) noexcept {
    out.expect_at_most(most_part_edges(exact_part_rows(n, workers, k), n));
    model_worker(call, interleaved_share(k, workers, n, seed), out, watch.sweep_watch());
    if (out.out_of_memory()) watch.stop_all();
}

// The skip method's blocks run in runs of consecutive blocks, each run by one thread into
// one pair of buffers: a run's edges are its blocks' in block order, so the call's edges
// are the same for every run length. Long runs write each entry once into pages faulted
// once, which the hand-over then moves instead of copying (module/page_gather.hpp); short
// ones spread the work over the threads, which then copy them into the arrays
// (module/run_gather.hpp). One thread takes the call's blocks as one run;
// more take at least SKIP_RUNS_PER_THREAD runs each
// (runs of one block where there are fewer blocks). The distance models on several
// threads sweep windows of blocks together instead (module/grouped_windows.hpp), so that
// the rows of a group share its candidates (skip_grouped_run) whatever the thread count.
inline constexpr std::int64_t SKIP_RUNS_PER_THREAD = 4;

// The distance models' candidate lists are made in this many runs of groups per thread,
// and the targets' trees in about this many subtrees per thread; in at least
// SKIP_LEAST_CHUNKS of each. Neither changes the lists or the trees.
inline constexpr std::size_t SKIP_LIST_CHUNKS_PER_THREAD = 8;
inline constexpr std::size_t SKIP_LEAST_CHUNKS = 64;

inline std::int64_t skip_run_blocks(std::int64_t blocks, std::int64_t threads, std::int64_t runs_per_thread) {
    if (threads <= 1) return std::max<std::int64_t>(blocks, 1);
    return std::max<std::int64_t>(1, blocks / threads / runs_per_thread);
}

// The skip method's sweep of blocks [begin, end), watched by the run as the exact one is,
// into buffers given room for the blocks' expected edges first.
// The sweep runs on `kernel`'s lanes where it lends them (SkipKitOf), chosen once here for
// the whole run.
template <class Model>
void sweep_skip_blocks(const Model& model, const SkipTargets& targets, std::int32_t n, std::int64_t begin,
                       std::int64_t end, std::uint64_t seed1, std::uint64_t seed2, Kernel kernel, EdgeBuffers& out,
                       const PartWatch& watch) noexcept {
    double expected = 0.0;
    std::int64_t rows = 0;
    for (std::int64_t block = begin; block < end; ++block) {
        expected += skip_expected_edges(model, targets, skip_block_share(n, seed1, seed2, block));
        rows += skip_part_rows(n, block);
    }
    out.expect_at_most(most_part_edges(rows, n));
    reserve_expected_edges(out, expected);
    with_kernel(kernel, [&]<class K>() noexcept {
        using Kit = typename SkipKitOf<K>::type;
        if constexpr (Model::skip_bound_is_exact) {
            for (std::int64_t block = begin; block < end && !watch.stopped(); ++block) {
                skip_part<Model, SweepWatch, Kit>(model, targets, skip_block_share(n, seed1, seed2, block), out,
                                                  watch.sweep_watch());
                if (out.out_of_memory()) return watch.stop_all();
            }
        } else {
            // The blocks swept together, in the order of the rows' groups (the same edges).
            skip_grouped_run<Model, SweepWatch, Kit>(model, targets, n, seed1, seed2, begin, end, out, watch.sweep_watch());
            if (out.out_of_memory()) watch.stop_all();
        }
    });
}

// The two arrays of the parts' edges, signals seen while threads copy.
inline py::tuple scale_arrays(std::vector<EdgeBuffers>& edges, std::size_t threads) {
    return edge_arrays(edges, threads, [](std::int64_t) {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    });
}

#if defined(KORVEX_PAGE_MOVES)
// Whether the skip method's runs go into the arrays' blocks on their own threads
// (module/run_gather.hpp), which `gather` is then made for: on several threads, for
// models whose expected edges are known, when every run is expected to stay on the heap
// and the result to take blocks of pages (module/array_handover.hpp).
template <class Model>
bool skip_runs_gather(const Model& model, const SkipTargets& targets, std::int32_t n, std::int64_t first,
                      std::int64_t stop, std::int64_t run_blocks, std::uint64_t seed1, std::uint64_t seed2,
                      std::size_t runs, std::size_t threads, RunGather& gather) {
    if (!Model::skip_bound_is_exact || threads <= 1 || runs <= 1) return false;
    double expected = 0.0, largest_run = 0.0;
    for (std::int64_t begin = first; begin < stop; begin += run_blocks) {
        double run = 0.0;
        for (std::int64_t block = begin; block < std::min(stop, begin + run_blocks); ++block)
            run += skip_expected_edges(model, targets, skip_block_share(n, seed1, seed2, block));
        expected += run;
        largest_run = std::max(largest_run, run);
    }
    // Twice the expected edges is well beyond a run's room (reserve_expected_edges).
    if (expected < static_cast<double>(PAGE_GATHER_ENTRIES) ||
        2.0 * largest_run >= static_cast<double>(MAPPED_BUFFER_ENTRIES))
        return false;
    return plan_run_gather(gather, expected, runs);
}

// The arrays over a completed gather's blocks.
inline py::tuple gathered_arrays(RunGather& gather) {
    trim_run_gather(gather);
    py::array_t<std::int32_t> rows = array_over(std::move(gather.rows), gather.total);
    py::array_t<std::int32_t> cols = array_over(std::move(gather.cols), gather.total);
    return py::make_tuple(std::move(rows), std::move(cols));
}
#endif

// What the calling thread does every POLL_INTERVAL: take the lock, let Python handle
// pending signals (raising KeyboardInterrupt for Ctrl-C), report progress (None or
// progress(done, total)). A closure, not a struct with a field of pybind11's hidden types.
inline auto call_poll(const py::object& progress, std::int64_t total_rows) {
    return [&progress, total_rows](std::int64_t done) {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!progress.is_none()) progress(done, total_rows);
    };
}

// The checkpoint of the skip method's preparation on the calling thread (the targets' build
// and the serial steps of the candidate lists, models/skip/targets.hpp): the call's poll
// with no row done yet, at most every POLL_INTERVAL, so that Ctrl-C and the progress
// callable are seen there as in the sweep; what the poll throws unwinds the build.
template <class Poll>
auto preparation_checkpoint(const Poll& poll) {
    return [&poll, next = std::chrono::steady_clock::now() + POLL_INTERVAL]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return;
        poll(0);
        next = std::chrono::steady_clock::now() + POLL_INTERVAL;
    };
}

// Everything that can fail for a reason of the call's own (its inputs, the chosen kernel,
// memory for the shared tables) fails here, on the calling thread, before any part runs.
template <class Model>
py::tuple scale_edges(const Model& model, std::int32_t n, const std::string& method, std::int64_t workers,
                      std::int64_t threads, std::uint64_t seed1, std::uint64_t seed2, std::int64_t first,
                      std::int64_t stop, const py::object& progress) {
    prepare_thread_for_exceptions();
    const ScaleMethod chosen = scale_method(method);
    const std::int64_t part_total = scale_part_count(method, n, workers);
    require_threads(threads);
    require_part_range(first, stop, part_total);
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be None or a callable taking (done, total)");
    model.check(n);

    // What the parts of the chosen method share: the skip method's targets, or the exact
    // method's kernel and tables.
    std::optional<SkipTargets> targets;
    std::optional<ModelCall<Model>> call;
    std::int64_t total_rows = 0;
    const Kernel kernel = chosen_kernel();
    const auto pool = static_cast<std::size_t>(threads);
    // The skip method's threads, started once for its preparation and its sweep.
    std::optional<PartPool> skip_pool;
    if (chosen == ScaleMethod::skip) {
        skip_pool.emplace(pool);
        for (std::int64_t b = first; b < stop; ++b) total_rows += skip_part_rows(n, b);
        // The targets (their trees) and, for the distance models, the candidate lists of
        // the groups the selected blocks' rows are in, made by the call's threads, polled
        // for Ctrl-C between tasks and, on the calling thread, between its own steps (the
        // checkpoint); with the lock released (the inputs are the call's own), a
        // std::bad_alloc raised as MemoryError after it is taken back.
        const auto first_row = static_cast<std::int32_t>(std::min<std::int64_t>(n, first * SKIP_BLOCK_ROWS));
        const auto end_row = static_cast<std::int32_t>(std::min<std::int64_t>(n, stop * SKIP_BLOCK_ROWS));
        const auto poll = call_poll(progress, total_rows);
        auto checkpoint = preparation_checkpoint(poll);
        // At least SKIP_LEAST_CHUNKS, so that a stop (Ctrl-C) is seen between chunks on one
        // thread too, not only once the whole build is done.
        const auto chunks_for = [pool](std::size_t) {
            return std::max(SKIP_LEAST_CHUNKS, pool * SKIP_LIST_CHUNKS_PER_THREAD);
        };
        const auto run_chunks = [&poll, &skip_pool](std::size_t count, const auto& make) {
            const auto work = [&make](std::size_t chunk, const PartWatch& watch) noexcept {
                if (!watch.stopped()) make(chunk);
            };
            if (std::exception_ptr refused = skip_pool->run(count, work, poll)) std::rethrow_exception(refused);
        };
        py::gil_scoped_release released;
        targets.emplace(n < 2 ? SkipTargets{} : model.skip_targets(n, chunks_for(0), run_chunks, checkpoint));
        if constexpr (!Model::skip_bound_is_exact) {
            if (n >= 2) make_candidate_lists(model, *targets, n, first_row, end_row, chunks_for, run_chunks, checkpoint);
        }
    } else {
        call.emplace(prepare_call(model, n, kernel));
        for (std::int64_t k = first; k < stop; ++k) total_rows += exact_part_rows(n, workers, k);
    }

    // The distance models' skip method on several threads: every window swept by all of
    // them together (module/grouped_windows.hpp), into one buffer.
    if constexpr (!Model::skip_bound_is_exact) {
        if (chosen == ScaleMethod::skip && pool > 1) {
            std::vector<EdgeBuffers> windows;
            const auto poll = call_poll(progress, total_rows);
            {
                py::gil_scoped_release released;
                with_kernel(kernel, [&]<class K>() {
                    sweep_grouped_windows<Model, typename SkipKitOf<K>::type>(model, *targets, n, seed1, seed2, first,
                                                                               stop, *skip_pool, windows, poll);
                });
            }
            skip_pool.reset();  // its threads end before the hand-over starts its own
            if (!progress.is_none()) progress(total_rows, total_rows);
            return scale_arrays(windows, pool);
        }
    }

    // The skip method's units of work are runs of blocks, the exact method's its parts.
    const std::int64_t run_blocks =
        skip_run_blocks(stop - first, threads, SKIP_RUNS_PER_THREAD);
    const auto parts = static_cast<std::size_t>(chosen == ScaleMethod::skip ? (stop - first + run_blocks - 1) / run_blocks
                                                                            : stop - first);
    std::vector<EdgeBuffers> edges(parts);  // empty until a part starts: no memory yet
    const auto sweep_run = [&edges, &model, &targets, n, first, stop, run_blocks, seed1, seed2, kernel](
                               std::size_t index, const PartWatch& watch) noexcept {
        const std::int64_t begin = first + static_cast<std::int64_t>(index) * run_blocks;
        sweep_skip_blocks(model, *targets, n, begin, std::min(stop, begin + run_blocks), seed1, seed2, kernel,
                          edges[index], watch);
    };
    const auto stride = static_cast<std::int32_t>(workers);
    const auto exact_work = [&edges, &call, n, stride, first, seed1, seed2](std::size_t index,
                                                                          const PartWatch& watch) noexcept {
        const auto k = static_cast<std::int32_t>(first + static_cast<std::int64_t>(index));
        sweep_exact_part(k, n, stride, *call, explicit_worker_seed(seed1, seed2, k), edges[index], watch);
    };
    const auto poll = call_poll(progress, total_rows);
#if defined(KORVEX_PAGE_MOVES)
    // Many small runs: their threads copy them into the arrays' blocks too
    // (module/run_gather.hpp).
    RunGather gather;
    const bool gathered = chosen == ScaleMethod::skip &&
                          skip_runs_gather(model, *targets, n, first, stop, run_blocks, seed1, seed2, parts, pool, gather);
    const auto gathered_work = [&gather, &edges, &sweep_run](std::size_t index, const PartWatch& watch) noexcept {
        gathered_part(gather, edges, sweep_run, index, watch);
    };
#endif
    {
        py::gil_scoped_release released;
        std::exception_ptr refused;
#if defined(KORVEX_PAGE_MOVES)
        if (gathered)
            refused = skip_pool->run(gather.parts(), gathered_work, poll);
        else
#endif
            refused = chosen == ScaleMethod::skip ? skip_pool->run(parts, sweep_run, poll)
                                                  : run_part_queue(parts, pool, exact_work, poll);
        if (refused) std::rethrow_exception(refused);
    }
    skip_pool.reset();
    for (const EdgeBuffers& part : edges)
        if (part.out_of_memory()) throw std::bad_alloc();
    if (!progress.is_none()) progress(total_rows, total_rows);
#if defined(KORVEX_PAGE_MOVES)
    if (gathered && gather.complete()) return gathered_arrays(gather);
#endif
    return scale_arrays(edges, pool);
}

}  // namespace korvex
