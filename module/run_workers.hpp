// The thread-running parts of the generation driver, free of Python so that they can be
// tested natively: worker k of `threads` runs on a new thread for k < threads - 1 and on
// the calling thread for the last one, each with its own pair of edge buffers and its
// worker seed; afterwards the hand-over may split its copying into parts run the same way
// (run_parts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/edge_buffer.hpp"
#include "random/worker_seeds.hpp"

namespace korvex {

// A thread's first exception makes the C++ runtime allocate that thread's exception
// state, thread-local storage of a library loaded after start-up, and if memory is
// exhausted at that moment the C library ends the process instead of throwing. The
// calling thread, which throws whatever goes wrong in a call, touches that state on
// entry, while memory is still available. (The runtime declares the query pure; a
// volatile keeps the call.) Started threads never get there: see run_workers.
inline void prepare_thread_for_exceptions() noexcept {
    volatile int in_flight = std::uncaught_exceptions();
    static_cast<void>(in_flight);
}

// Runs work(k, worker seed k, edges of worker k) for k = 0 .. threads - 1: workers
// 0 .. threads - 2 on new threads started in index order, the last one on the calling
// thread; returns the edges of all workers in worker order.
//
// `work` must be noexcept and must not touch the exception machinery or any other
// lazily allocated thread-local state: a started thread has none set up, and setting it
// up can end the process when memory is short. A worker therefore reports running out of
// memory in its buffers (EdgeBuffer::out_of_memory), and only the calling thread turns
// that into an exception, after every started thread has been joined. tests/
// test_worker_path.py checks the compiled worker path for such calls.
//
// Storage is made worker by worker as each one starts (a deque keeps earlier elements in
// place), so an absurd thread count fails at the first refused thread (std::system_error)
// instead of first committing memory for every requested worker. Whatever fails, every
// started thread is joined before anything is released or thrown.
template <class Work>
std::deque<EdgeBuffers> run_workers(std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2,
                                    const Work& work) {
    static_assert(noexcept(work(std::int32_t{}, WorkerSeed{}, std::declval<EdgeBuffers&>())),
                  "workers report failures in their edge buffers, never by throwing");
    std::deque<EdgeBuffers> edges;
    std::vector<std::thread> handles;
    std::exception_ptr start_failure;
    try {
        for (std::int32_t k = 0; k < threads - 1; ++k) {
            EdgeBuffers& out = edges.emplace_back();
            const WorkerSeed seed = worker_seed(seed1, seed2, k);
            handles.emplace_back([&work, k, seed, &out]() noexcept { work(k, seed, out); });
        }
        edges.emplace_back();
    } catch (...) {
        start_failure = std::current_exception();
    }
    if (!start_failure) work(threads - 1, worker_seed(seed1, seed2, threads - 1), edges.back());
    for (std::thread& handle : handles) handle.join();

    if (start_failure) std::rethrow_exception(start_failure);
    for (const EdgeBuffers& worker : edges)
        if (worker.out_of_memory()) throw std::bad_alloc();
    return edges;
}

// Runs part(j) for j = 0 .. parts - 1: parts 0 .. parts - 2 on new threads started in
// index order, the last one on the calling thread, and returns once all are done. Unlike
// the workers, a part needs nothing of a thread but its time, so a thread that cannot be
// started (or no memory for the handles) fails nothing: the calling thread runs that part
// and every later one itself. `part` obeys the rules of run_workers' `work`.
template <class Part>
void run_parts(std::size_t parts, const Part& part) noexcept {
    static_assert(noexcept(part(std::size_t{})), "parts never throw");
    std::vector<std::thread> handles;
    std::size_t started = 0;
    try {
        handles.reserve(parts - 1);
        for (; started + 1 < parts; ++started) handles.emplace_back([&part, started]() noexcept { part(started); });
    } catch (...) {
        // std::system_error (the start was refused) or std::bad_alloc: run the rest here
    }
    for (std::size_t j = started; j < parts; ++j) part(j);
    for (std::thread& handle : handles) handle.join();
}

}  // namespace korvex
