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

#include "models/huge_pages.hpp"
#include "models/inputs.hpp"
#include "random/worker_seeds.hpp"

namespace korvex {

namespace py = pybind11;

// Python ints for node indices, made once per call for the nodes that occur in an edge
// and shared by every list entry that names them. Each made entry owns one reference of
// its own, dropped when the call ends.
using NodeObjects = std::vector<py::object>;

// A thread's first exception makes the C++ runtime allocate that thread's exception
// state, thread-local storage of a library loaded after start-up. If memory is exhausted
// at that moment the C runtime ends the process instead of throwing, so every thread
// that may throw touches that state first, while memory is still available.
// (The runtime declares the query pure; a volatile keeps the call.)
inline void prepare_thread_for_exceptions() noexcept {
    volatile int in_flight = std::uncaught_exceptions();
    static_cast<void>(in_flight);
}

// Joins the buffers of workers 0 .. threads-1 into one new list of Python ints: the
// edges of worker 0 first, then those of worker 1, and so on, exactly as appending the
// buffers element by element onto buffer 0 would order them, but without that second
// native copy; each buffer is released as soon as it has been copied into the list.
//
// Three passes keep the copy a plain gather: count how often each node occurs (a run of
// equal nodes, as in a row buffer, counts at once), make the missing ints (the only step
// that can fail; the list then still holds nothing), add each node's count to its
// reference count in one step, and store the pointers.
inline py::list merge_edge_buffers(std::deque<EdgeBuffer>& buffers, NodeObjects& nodes) {
    std::size_t total = 0;
    for (const EdgeBuffer& buffer : buffers) total += buffer.size;
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    PyObject* raw_list = PyList_New(static_cast<Py_ssize_t>(total));
    if (raw_list == nullptr) throw py::error_already_set();
    auto list = py::reinterpret_steal<py::list>(raw_list);
    if (total == 0) return list;

    // A node occurs at most n - 1 times as a source and n - 1 times as a target.
    std::vector<std::uint32_t> uses(nodes.size());
    for (const EdgeBuffer& buffer : buffers) {
        const std::uint32_t* values = buffer.data;
        for (std::size_t i = 0, end; i < buffer.size; i = end) {
            end = i + 1;
            while (end < buffer.size && values[end] == values[i]) ++end;
            uses[values[i]] += static_cast<std::uint32_t>(end - i);
        }
    }
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        if (uses[node] == 0 || nodes[node]) continue;
        PyObject* object = PyLong_FromSize_t(node);
        if (object == nullptr) throw py::error_already_set();
        nodes[node] = py::reinterpret_steal<py::object>(object);
    }
    // The table of raw pointers keeps the gather to one load per entry. It is the last
    // allocation: from the reference counts on, nothing can fail.
    std::vector<PyObject*> objects(nodes.size());
    for (std::size_t node = 0; node < nodes.size(); ++node) objects[node] = nodes[node].ptr();
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        // A no-op for the interpreter's immortal small ints.
        if (uses[node] != 0) Py_SET_REFCNT(objects[node], Py_REFCNT(objects[node]) + static_cast<Py_ssize_t>(uses[node]));
    }

    PyObject** items = PySequence_Fast_ITEMS(raw_list);
    advise_huge_pages(items, total * sizeof(PyObject*));
    for (EdgeBuffer& buffer : buffers) {
        const std::uint32_t* values = buffer.data;
        for (std::size_t i = 0; i < buffer.size; ++i) items[i] = objects[values[i]];
        items += buffer.size;
        release(buffer);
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
    prepare_thread_for_exceptions();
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
        prepare_thread_for_exceptions();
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

    NodeObjects nodes(static_cast<std::size_t>(n > 0 ? n : 0));
    py::dict result;
    result["row"] = merge_edge_buffers(rows, nodes);
    result["col"] = merge_edge_buffers(cols, nodes);
    return result;
}

}  // namespace korvex
