// korvex_scale's generation driver, which every model function of korvex_scale._native
// runs: the checks, the per-call tables, the parts of the call run by a few threads with
// the interpreter lock released (module/part_scheduler.hpp), signals and progress seen on
// the calling thread meanwhile, and the hand-over to two NumPy arrays
// (module/array_handover.hpp).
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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"
#include "models/sweep/worker.hpp"
#include "module/array_handover.hpp"
#include "module/part_scheduler.hpp"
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
inline std::uint64_t exact_part_rows(std::int32_t n, std::int64_t workers, std::int64_t k) {
    return k < n ? static_cast<std::uint64_t>((n - 1 - k) / workers + 1) : 0;
}

// The one place where the driver runs a part's sweep.
template <class Model>
void sweep_exact_part(std::int32_t k, std::int32_t n, std::int32_t workers, const ModelCall<Model>& call,
                      const WorkerSeed& seed, WorkerEdges& out, const PartWatch& watch) noexcept {
    model_worker(k, n, workers, call, out.row, out.col, seed.seed, seed.sequence);
    watch.rows_done(exact_part_rows(n, workers, k));
    if (out.row.out_of_memory || out.col.out_of_memory) watch.stop_all();
}

// The rows of skip part (block) b.
inline std::uint64_t skip_part_rows(std::int32_t n, std::int64_t block) {
    const std::int64_t first = block * SKIP_BLOCK_ROWS;
    return first < n ? static_cast<std::uint64_t>(std::min<std::int64_t>(SKIP_BLOCK_ROWS, n - first)) : 0;
}

// The skip sweep's view of a part's watch: polled before each row, counting each row.
struct SkipWatch {
    const PartWatch& part;
    bool stopped() const noexcept { return part.stopped(); }
    void row_swept() const noexcept { part.rows_done(1); }
};

template <class Model>
void sweep_skip_part(const Model& model, const SkipTargets& targets, std::int32_t n, std::int64_t block,
                     std::uint64_t seed1, std::uint64_t seed2, WorkerEdges& out, const PartWatch& watch) noexcept {
    skip_part(model, targets, n, block, seed1, seed2, out.row, out.col, SkipWatch{watch});
    if (out.row.out_of_memory || out.col.out_of_memory) watch.stop_all();
}

// What the calling thread does every POLL_INTERVAL: take the lock, let Python handle
// pending signals (raising KeyboardInterrupt for Ctrl-C), report progress.
struct CallPoll {
    const py::object& progress;  // None or progress(done, total)
    std::uint64_t total_rows;

    void operator()(std::uint64_t done) const {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!progress.is_none()) progress(done, total_rows);
    }
};

// Runs the parts' sweeps (work(index, watch) for part first + index) on `threads` threads
// with the lock released, then hands their edges over in part order.
template <class Work>
py::tuple run_parts(std::vector<WorkerEdges>& edges, std::int64_t threads, const Work& work,
                    std::uint64_t total_rows, const py::object& progress) {
    const CallPoll poll{progress, total_rows};
    {
        py::gil_scoped_release released;
        const std::exception_ptr refused = run_part_queue(edges.size(), static_cast<std::size_t>(threads), work, poll);
        if (refused) std::rethrow_exception(refused);
    }
    for (const WorkerEdges& part : edges)
        if (part.row.out_of_memory || part.col.out_of_memory) throw std::bad_alloc();
    if (!progress.is_none()) progress(total_rows, total_rows);
    return edge_arrays(edges, static_cast<std::size_t>(threads), [](std::uint64_t) {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    });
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

    const auto parts = static_cast<std::size_t>(stop - first);
    std::vector<WorkerEdges> edges(parts);  // empty until a part starts: no memory yet
    std::uint64_t total_rows = 0;
    if (chosen == ScaleMethod::skip) {
        for (std::int64_t b = first; b < stop; ++b) total_rows += skip_part_rows(n, b);
        const SkipTargets targets = n < 2 ? SkipTargets{} : model.skip_targets(n);
        const auto work = [&edges, &model, &targets, n, first, seed1, seed2](std::size_t index,
                                                                           const PartWatch& watch) noexcept {
            sweep_skip_part(model, targets, n, first + static_cast<std::int64_t>(index), seed1, seed2, edges[index],
                            watch);
        };
        return run_parts(edges, threads, work, total_rows, progress);
    }

    const Kernel kernel = chosen_kernel();
    const ModelCall<Model> call = prepare_call(model, n, kernel);
    for (std::int64_t k = first; k < stop; ++k) total_rows += exact_part_rows(n, workers, k);
    const auto stride = static_cast<std::int32_t>(workers);
    const auto work = [&edges, &call, n, stride, first, seed1, seed2](std::size_t index,
                                                                      const PartWatch& watch) noexcept {
        const auto k = static_cast<std::int32_t>(first + static_cast<std::int64_t>(index));
        sweep_exact_part(k, n, stride, call, explicit_worker_seed(seed1, seed2, k), edges[index], watch);
    };
    return run_parts(edges, threads, work, total_rows, progress);
}

}  // namespace korvex
