// The generation driver that every model function runs: per-worker buffers and seeds,
// threads - 1 started threads plus the calling thread, joins, merge and result dict.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pybind11/pybind11.h>

#include "models/inputs.hpp"
#include "random/worker_seeds.hpp"

namespace korvex {

namespace py = pybind11;

// Appends the edges of workers 1 .. threads-1 to those of worker 0, in worker order.
inline void merge_edge_buffers(std::int32_t threads, std::deque<EdgeBuffer>& rows, std::deque<EdgeBuffer>& cols) {
    for (std::int32_t k = 1; k < threads; ++k) {
        rows[0].insert(rows[0].end(), rows[k].begin(), rows[k].end());
        rows[k].clear();
        cols[0].insert(cols[0].end(), cols[k].begin(), cols[k].end());
        cols[k].clear();
    }
}

inline py::list node_list(const EdgeBuffer& nodes) {
    py::list list(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        PyObject* value = PyLong_FromUnsignedLong(nodes[i]);
        if (value == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

// Runs `run_worker(k, stride, row buffer, col buffer, worker seed)` for k = 0 .. threads-1:
// workers 0 .. threads-2 on new threads, the last one on the calling thread. Every
// started thread is joined before anything is released or raised, so a failure in any
// worker or a refused thread start reaches the caller as an exception and nothing else.
// Per-worker storage is made as each worker starts (deques keep earlier buffers in
// place), so an absurd thread count fails at the first refused thread instead of first
// committing memory for billions of workers.
template <class RunWorker>
py::dict generate_edges(std::int32_t n, std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2,
                        RunWorker run_worker) {
    if (threads < 1) throw std::length_error("cannot create std::vector larger than max_size()");
    // The sweep's row index steps past the last row by up to `threads`.
    if (static_cast<std::int64_t>(n) - 1 + threads > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("n - 1 + threads must not exceed 2147483647");

    std::vector<std::thread> handles;
    std::deque<EdgeBuffer> rows;
    std::deque<EdgeBuffer> cols;
    std::deque<std::exception_ptr> failures;

    // Each worker gets its storage by reference, taken before it starts: the deques may
    // grow while earlier workers run, which moves no element but must not be indexed.
    auto run = [&run_worker, threads](std::int32_t k, EdgeBuffer& row, EdgeBuffer& col, WorkerSeed seed,
                                      std::exception_ptr& failure) noexcept {
        try {
            run_worker(k, threads, row, col, seed);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto prepare = [&] {
        rows.emplace_back();
        cols.emplace_back();
        failures.emplace_back();
    };

    std::exception_ptr start_failure;
    try {
        for (std::int32_t k = 0; k < threads - 1; ++k) {
            prepare();
            handles.emplace_back(run, k, std::ref(rows.back()), std::ref(cols.back()), worker_seed(seed1, seed2, k),
                                 std::ref(failures.back()));
        }
        prepare();
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (!start_failure) run(threads - 1, rows.back(), cols.back(), worker_seed(seed1, seed2, threads - 1), failures.back());
    for (std::thread& handle : handles) handle.join();

    if (start_failure) std::rethrow_exception(start_failure);
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);

    merge_edge_buffers(threads, rows, cols);
    py::dict result;
    result["row"] = node_list(rows[0]);
    result["col"] = node_list(cols[0]);
    return result;
}

}  // namespace korvex
