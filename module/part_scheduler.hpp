// The thread-running part of korvex_scale's driver, free of Python so that it can be
// tested natively: any number of parts run by a few started threads (with small stacks,
// platform/thread_start.hpp), which pull part indices in increasing order from one
// counter, while the calling thread only waits and,
// every POLL_INTERVAL, polls (for signals and progress, in the driver). A stop flag that
// the parts read between rows ends the run early; each thread counts the rows it has
// done in a cache line of its own, and the waiting thread sums them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <semaphore>
#include <vector>

#include "models/sweep/share.hpp"
#include "platform/thread_start.hpp"

namespace korvex {

inline constexpr std::chrono::milliseconds POLL_INTERVAL{50};

// One thread's count of finished rows, alone in its cache line.
struct alignas(64) RowCount {
    std::atomic<std::int64_t> rows{0};
};

// What a running part reads and writes besides its own output: the run's stop flag, to
// read between rows (and to raise when it fails, so that the others stop too), and its
// thread's row count, to add to as rows finish. A sweep gets both as its SweepWatch.
struct PartWatch {
    std::atomic<bool>* stop;
    std::atomic<std::int64_t>* rows;

    bool stopped() const noexcept { return stop->load(std::memory_order_relaxed); }
    void stop_all() const noexcept { stop->store(true, std::memory_order_relaxed); }
    void rows_done(std::int64_t count) const noexcept { rows->fetch_add(count, std::memory_order_relaxed); }
    SweepWatch sweep_watch() const noexcept { return {stop, rows}; }
};

// The state the threads of one run share.
struct PartQueue {
    std::size_t parts;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Threads still running plus one for the starting thread, so that threads that finish
    // before the last one has started cannot report the run done.
    std::atomic<std::size_t> running{1};
    std::binary_semaphore done{0};
    std::unique_ptr<RowCount[]> counts;
    std::size_t threads;

    std::int64_t rows_done() const noexcept {
        std::int64_t sum = 0;
        for (std::size_t t = 0; t < threads; ++t) sum += counts[t].rows.load(std::memory_order_relaxed);
        return sum;
    }
    void leave() noexcept {
        if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) done.release();
    }
};

// The body of started thread `thread`: parts until none is left or the run stops.
template <class Work>
void pull_parts(PartQueue& queue, std::size_t thread, const Work& work) noexcept {
    const PartWatch watch{&queue.stop, &queue.counts[thread].rows};
    while (!watch.stopped()) {
        const std::size_t part = queue.next.fetch_add(1, std::memory_order_relaxed);
        if (part >= queue.parts) break;
        work(part, watch);
    }
    queue.leave();
}

// The run's threads, each started with what it needs to find its share of the run.
template <class Work>
struct QueueThreads {
    PartQueue& queue;
    const Work& work;
    std::unique_ptr<StartedThread[]> threads;

    struct Start {
        QueueThreads* run;
        std::size_t thread;
    };
    std::unique_ptr<Start[]> starts;

    static void body(void* argument) noexcept {
        const Start& me = *static_cast<const Start*>(argument);
        pull_parts(me.run->queue, me.thread, me.run->work);
    }
};

// Runs work(part, watch) for part = 0 .. parts - 1 on min(threads, parts) started threads
// and returns once every one of them has been joined.
//
// `work` follows the rules of run_workers' (module/run_workers.hpp): noexcept, no C++
// exception machinery, nothing lazily allocated per thread; it reports its own failures
// (out of memory in its buffers) and may set nothing but what it owns. It should return
// soon once watch.stopped().
//
// poll(rows done, an int64_t) runs on the calling thread every POLL_INTERVAL while the threads work;
// when it throws, the run stops, every thread is joined and the exception goes on. A
// thread that cannot be started leaves its parts to those that started; if none did,
// nothing has run and the refusal (std::system_error, or std::bad_alloc for the threads'
// state) is returned for the caller to throw or to work around. Otherwise the result is
// null.
template <class Work, class Poll>
[[nodiscard]] std::exception_ptr run_part_queue(std::size_t parts, std::size_t threads, const Work& work,
                                                Poll&& poll) {
    static_assert(noexcept(work(std::size_t{}, std::declval<const PartWatch&>())),
                  "parts report failures in their own output, never by throwing");
    if (parts == 0) return nullptr;
    PartQueue queue;
    queue.parts = parts;
    queue.threads = std::max<std::size_t>(1, std::min(threads, parts));
    QueueThreads<Work> run{queue, work, {}, {}};
    try {
        queue.counts.reset(new RowCount[queue.threads]);
        run.threads.reset(new StartedThread[queue.threads]);
        run.starts.reset(new typename QueueThreads<Work>::Start[queue.threads]);
    } catch (const std::bad_alloc&) {
        return std::current_exception();
    }
    for (std::size_t t = 0; t < queue.threads; ++t) run.starts[t] = {&run, t};
    std::exception_ptr refusal, failure;
    for (std::size_t t = 0; t < queue.threads; ++t) {
        queue.running.fetch_add(1, std::memory_order_relaxed);
        int error = 0;
        try {
            error = run.threads[t].start(&QueueThreads<Work>::body, &run.starts[t]);
        } catch (...) {  // std::bad_alloc, where std::thread starts them
            error = -1;
            if (t == 0) refusal = std::current_exception();
        }
        if (error != 0) {
            queue.running.fetch_sub(1, std::memory_order_relaxed);
            if (t == 0 && !refusal) refusal = thread_start_refusal(error);
            break;
        }
    }
    queue.leave();  // the starting thread's own share of `running`
    if (refusal) return refusal;
    try {
        while (!queue.done.try_acquire_for(POLL_INTERVAL)) poll(queue.rows_done());
    } catch (...) {
        failure = std::current_exception();
        queue.stop.store(true, std::memory_order_relaxed);
        queue.done.acquire();
    }
    for (std::size_t t = 0; t < queue.threads; ++t) run.threads[t].join();
    if (failure) std::rethrow_exception(failure);
    return nullptr;
}

}  // namespace korvex
