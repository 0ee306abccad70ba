// The generation driver that every model function runs: per-worker buffers and seeds,
// threads - 1 started threads plus the calling thread, joins, merge and result dict.
#pragma once

#include <cstdint>
#include <exception>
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
inline void merge_edge_buffers(std::int32_t threads, std::vector<EdgeBuffer>& rows, std::vector<EdgeBuffer>& cols) {
    for (std::int32_t k = 1; k < threads; ++k) {
        rows[0].insert(rows[0].end(), rows[k].begin(), rows[k].end());
        rows[k].clear();
        cols[0].insert(cols[0].end(), cols[k].begin(), cols[k].end());
        cols[k].clear();
    }
}

// A thread's first exception makes the C++ runtime allocate that thread's exception
// state, thread-local storage of a library loaded after start-up. If memory is exhausted
// at that moment the C runtime ends the process instead of throwing, so every thread
// that may throw touches that state first, while memory is still available.
// (The runtime declares the query pure; a volatile keeps the call.)
inline void prepare_thread_for_exceptions() noexcept {
    volatile int in_flight = std::uncaught_exceptions();
    static_cast<void>(in_flight);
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
template <class RunWorker>
py::dict generate_edges(std::int32_t n, std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2,
                        RunWorker run_worker) {
    prepare_thread_for_exceptions();
    if (threads < 1) throw std::length_error("cannot create std::vector larger than max_size()");
    // The sweep's row index steps past the last row by up to `threads`.
    if (static_cast<std::int64_t>(n) - 1 + threads > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("n - 1 + threads must not exceed 2147483647");

    std::vector<std::thread> handles(static_cast<std::size_t>(threads - 1));
    std::vector<EdgeBuffer> rows(static_cast<std::size_t>(threads));
    std::vector<EdgeBuffer> cols(static_cast<std::size_t>(threads));
    const std::vector<WorkerSeed> seeds = make_worker_seeds(seed1, seed2, threads);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));

    auto run = [&](std::int32_t k) noexcept {
        prepare_thread_for_exceptions();
        try {
            run_worker(k, threads, rows[k], cols[k], seeds[k]);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };

    std::exception_ptr start_failure;
    std::int32_t started = 0;
    try {
        for (; started < threads - 1; ++started) handles[started] = std::thread(run, started);
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (!start_failure) run(threads - 1);
    for (std::int32_t k = 0; k < started; ++k) handles[k].join();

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
