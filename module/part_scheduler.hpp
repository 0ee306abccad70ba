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
#include <deque>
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
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Threads still running plus one for the starting thread, so that threads that finish
    // before the last one has started cannot report the run done.
    std::atomic<std::size_t> running{1};
    std::binary_semaphore done{0};
    std::unique_ptr<RowCount[]> counts;
    std::size_t threads = 0;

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

// A pool thread's wake-up between runs, which the thread waits for and the calling thread
// gives. Where threads are POSIX threads, a mutex and a condition of the C library, so that
// the waiting thread calls nothing of the C++ runtime (a std::binary_semaphore's wait can
// throw std::system_error: exception state on a started thread, run_workers); elsewhere a
// std::binary_semaphore.
class PoolWakeup {
public:
    PoolWakeup() = default;
    PoolWakeup(const PoolWakeup&) = delete;
    PoolWakeup& operator=(const PoolWakeup&) = delete;
#if defined(KORVEX_SIZED_THREAD_STACKS)
    ~PoolWakeup() {
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
    }
    void release() noexcept {
        pthread_mutex_lock(&mutex_);
        given_ = true;
        pthread_cond_signal(&condition_);
        pthread_mutex_unlock(&mutex_);
    }
    void acquire() noexcept {
        pthread_mutex_lock(&mutex_);
        while (!given_) pthread_cond_wait(&condition_, &mutex_);
        given_ = false;
        pthread_mutex_unlock(&mutex_);
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
    bool given_ = false;
#else
    void release() noexcept { semaphore_.release(); }
    void acquire() noexcept { semaphore_.acquire(); }

private:
    std::binary_semaphore semaphore_{0};
#endif
};

// Threads kept for several runs of one call (the skip method's preparation and then its
// windows), so that they start once per call instead of once per run: each run's parts
// are pulled as described at run_part_queue, and between runs the threads wait for their
// own wake-up (PoolWakeup). A run starts what more threads it can use, up to `threads`; a thread that
// cannot start leaves its parts to those that did (and no later run tries again). The
// threads are told to end and joined when the pool is destroyed, also while an exception
// unwinds: whatever a run throws, its threads have finished its parts and wait by then.
class PartPool {
public:
    explicit PartPool(std::size_t threads) noexcept : limit_(std::max<std::size_t>(1, threads)) {}
    PartPool(const PartPool&) = delete;
    PartPool& operator=(const PartPool&) = delete;
    ~PartPool() {
        job_ = nullptr;  // read by each thread after its wake-up: end
        for (PoolThread& thread : threads_) thread.wake.release();
        for (PoolThread& thread : threads_) thread.thread.join();
    }

    std::size_t threads() const noexcept { return limit_; }
    std::size_t started() const noexcept { return threads_.size(); }

    // Runs work(part, watch) for part = 0 .. parts - 1 on the pool's threads (at most
    // min(threads, parts) of them take parts), with run_part_queue's rules for `work`,
    // `poll` and the result: null, or the refusal when not one thread could be started.
    template <class Work, class Poll>
    [[nodiscard]] std::exception_ptr run(std::size_t parts, const Work& work, Poll&& poll) {
        static_assert(noexcept(work(std::size_t{}, std::declval<const PartWatch&>())),
                      "parts report failures in their own output, never by throwing");
        if (parts == 0) return nullptr;
        const std::size_t wanted = std::min(limit_, parts);
        // The row counts first, for every thread the run could use, so that an absurd
        // thread count fails here (std::bad_alloc) before any more thread is started.
        try {
            queue_.counts.reset(new RowCount[wanted]);
        } catch (const std::bad_alloc&) {
            return std::current_exception();
        }
        std::exception_ptr refusal = start_threads(wanted);
        if (threads_.empty()) return refusal;
        const std::size_t used = std::min(wanted, threads_.size());
        queue_.parts = parts;
        queue_.threads = used;
        queue_.next.store(0, std::memory_order_relaxed);
        queue_.stop.store(false, std::memory_order_relaxed);
        queue_.running.store(used + 1, std::memory_order_relaxed);
        const Job job{&queue_, &work, &pull<Work>};
        job_ = &job;
        for (std::size_t t = 0; t < used; ++t) threads_[t].wake.release();  // publishes job_ and the queue
        queue_.leave();  // the starting thread's own share of `running`
        std::exception_ptr failure;
        try {
            while (!queue_.done.try_acquire_for(POLL_INTERVAL)) poll(queue_.rows_done());
        } catch (...) {
            failure = std::current_exception();
            queue_.stop.store(true, std::memory_order_relaxed);
            queue_.done.acquire();
        }
        job_ = nullptr;
        if (failure) std::rethrow_exception(failure);
        return nullptr;
    }

private:
    // A run as the threads see it: the queue, and the work behind a plain function.
    struct Job {
        PartQueue* queue;
        const void* work;
        void (*pull)(const void* work, PartQueue& queue, std::size_t thread) noexcept;
    };
    template <class Work>
    static void pull(const void* work, PartQueue& queue, std::size_t thread) noexcept {
        pull_parts(queue, thread, *static_cast<const Work*>(work));
    }

    struct PoolThread {
        PartPool* pool;
        std::size_t index;
        PoolWakeup wake;
        StartedThread thread;
    };
    static void body(void* argument) noexcept {
        PoolThread& me = *static_cast<PoolThread*>(argument);
        for (;;) {
            me.wake.acquire();
            const Job* job = me.pool->job_;
            if (job == nullptr) return;
            job->pull(job->work, *job->queue, me.index);
        }
    }

    // Starts threads up to `wanted` unless a start was refused before; the refusal of the
    // first thread, for the caller to return when none runs.
    std::exception_ptr start_threads(std::size_t wanted) {
        std::exception_ptr refusal;
        while (!refused_ && threads_.size() < wanted) {
            const std::size_t before = threads_.size();
            int error = 0;
            try {
                PoolThread& added = threads_.emplace_back();
                added.pool = this;
                added.index = before;
                error = added.thread.start(&PartPool::body, &added);
            } catch (...) {  // std::bad_alloc: the deque's room, or where std::thread starts them
                error = -1;
                if (before == 0) refusal = std::current_exception();
            }
            if (error == 0) continue;
            if (threads_.size() > before) threads_.pop_back();  // not started: nothing to join
            if (before == 0 && !refusal) refusal = thread_start_refusal(error);
            refused_ = true;
        }
        return refusal;
    }

    std::size_t limit_;
    bool refused_ = false;
    PartQueue queue_;
    const Job* job_ = nullptr;  // written before the wake-ups, read after them
    std::deque<PoolThread> threads_;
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
// null. (A pool of one run: PartPool.)
template <class Work, class Poll>
[[nodiscard]] std::exception_ptr run_part_queue(std::size_t parts, std::size_t threads, const Work& work,
                                                Poll&& poll) {
    PartPool pool(threads);
    return pool.run(parts, work, poll);
}

}  // namespace korvex
