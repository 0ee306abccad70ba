// The skip method's hand-over for calls of many small runs (module/scale_driver.hpp): the
// threads that sweep the runs also copy them into the arrays' blocks of pages, in the same
// run of the part queue. Free of Python, so that it is tested natively.
//
// A call on several threads cuts its blocks into runs of a few thousand edges, whose
// buffers stay on the heap: the hand-over copies every entry either way
// (module/page_gather.hpp moves only pages of buffers of their own). Done here, the call
// starts its threads once instead of twice (a start takes tens of microseconds on the
// calling thread, one after the other), and the blocks, made before the sweep for the
// expected edges and some spread, have their huge pages faulted in first, each by one
// thread: threads that fault the same fresh huge page at once each clear one of their own,
// and all but one are thrown away. The queue's parts are, in order:
//   1. the prefaults, one huge page of one block each;
//   2. the runs' sweeps; the last of 1 and 2 to finish lays out where each run goes;
//   3. the copies, one run each, which wait for that layout (so that no prefault writes
//      into what a copy has written). Parts are taken in increasing order, so every
//      prefault and sweep has been taken by a running thread before any copy waits.
// When the edges outgrow the blocks, no copy is made and the hand-over copies as usual.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "module/part_scheduler.hpp"
#include "platform/edge_buffer.hpp"
#include "platform/page_moves.hpp"

#if defined(KORVEX_PAGE_MOVES)

namespace korvex {

struct RunGather {
    std::unique_ptr<PageBlock> rows, cols;
    std::size_t capacity = 0;        // entries each block holds
    std::size_t prefaulted = 0;      // huge pages of each block faulted in ahead
    std::size_t runs = 0;
    std::vector<std::size_t> starts;  // where each run's edges go, laid out once all are swept
    std::size_t total = 0;
    std::atomic<std::size_t> finished{0};  // prefaults and sweeps done
    std::atomic<bool> laid_out{false};
    std::atomic<std::size_t> copied{0};

    std::size_t parts() const noexcept { return 2 * prefaulted + 2 * runs; }
    std::size_t first_sweep() const noexcept { return 2 * prefaulted; }
    std::size_t first_copy() const noexcept { return 2 * prefaulted + runs; }
    bool complete() const noexcept { return copied.load(std::memory_order_acquire) == runs; }
};

// Blocks for `runs` runs that are expected to keep `expected` edges in all; on the calling
// thread. False (nothing made) when the blocks cannot be had: the hand-over then makes its
// own. May throw std::bad_alloc.
inline bool plan_run_gather(RunGather& gather, double expected, std::size_t runs) {
    if (!(expected > 0.0) || runs == 0) return false;
    // Room for a spread far beyond a count's (its standard deviation is at most the root of
    // its mean, a sum of independent pairs' draws).
    const double room = expected + 8.0 * std::sqrt(expected) + 1024.0;
    if (room > static_cast<double>(MOST_BUFFER_ENTRIES)) return false;
    gather.capacity = static_cast<std::size_t>(room);
    gather.starts.assign(runs + 1, 0);
    gather.rows.reset(PageBlock::make(gather.capacity * sizeof(std::uint32_t)));
    gather.cols.reset(PageBlock::make(gather.capacity * sizeof(std::uint32_t)));
    if (!gather.rows || !gather.cols) {
        gather.rows.reset();
        gather.cols.reset();
        return false;
    }
    gather.runs = runs;
    // The huge pages that the expected edges reach (a last one left unused is given back
    // by trim_run_gather).
    gather.prefaulted = static_cast<std::size_t>(std::ceil(expected * sizeof(std::uint32_t) / HUGE_PAGE_BYTES));
    return true;
}

// Part `index` below first_sweep(): huge page index / 2 of the rows' or the cols' block.
inline void prefault_part(const RunGather& gather, std::size_t index) noexcept {
    const PageBlock& block = index % 2 == 0 ? *gather.rows : *gather.cols;
    block.populate(index / 2 * HUGE_PAGE_BYTES, HUGE_PAGE_BYTES);
}

// After a prefault or a sweep, on its thread: the last of them lays out the runs.
inline void part_finished(RunGather& gather, const std::vector<EdgeBuffers>& edges) noexcept {
    if (gather.finished.fetch_add(1, std::memory_order_acq_rel) + 1 != gather.first_copy()) return;
    std::size_t at = 0;
    for (std::size_t run = 0; run < gather.runs; ++run) {
        gather.starts[run] = at;
        at += edges[run].row.size;
    }
    gather.starts[gather.runs] = at;
    gather.total = at;
    gather.laid_out.store(true, std::memory_order_release);
}

// Copies run `run` into the blocks and releases its buffers, once every run is laid out;
// does nothing when the run has stopped or the edges do not fit. The wait ends: a copy is
// taken only once every prefault and sweep has been taken, and each, stopped or not, ends
// with part_finished.
inline void copy_run(RunGather& gather, std::vector<EdgeBuffers>& edges, std::size_t run,
                     const PartWatch& watch) noexcept {
    // Yielding, not std::atomic's wait, whose pool of waiters may be a function-local
    // static (a started thread must not initialise one); the wait is a sweep's length.
    while (!gather.laid_out.load(std::memory_order_acquire)) std::this_thread::yield();
    if (watch.stopped() || gather.total > gather.capacity) return;
    EdgeBuffers& part = edges[run];
    const std::size_t bytes = part.row.size * sizeof(std::uint32_t);
    if (bytes > 0) {
        std::memcpy(gather.rows->base() + gather.starts[run] * sizeof(std::uint32_t), part.row.data, bytes);
        std::memcpy(gather.cols->base() + gather.starts[run] * sizeof(std::uint32_t), part.col.data, bytes);
    }
    release(part.row);
    release(part.col);
    gather.copied.fetch_add(1, std::memory_order_acq_rel);
}

// Part `index` of the queue of gather.parts() parts; sweep(run, watch) sweeps run `run`
// into edges[run].
template <class Sweep>
void gathered_part(RunGather& gather, std::vector<EdgeBuffers>& edges, const Sweep& sweep, std::size_t index,
                   const PartWatch& watch) noexcept {
    static_assert(noexcept(sweep(std::size_t{}, watch)), "a sweep reports failures in its buffers");
    if (index < gather.first_copy()) {
        if (index < gather.first_sweep())
            prefault_part(gather, index);
        else
            sweep(index - gather.first_sweep(), watch);
        return part_finished(gather, edges);
    }
    copy_run(gather, edges, index - gather.first_copy(), watch);
}

// Once every copy is done: the blocks cut to the edges' huge pages.
inline void trim_run_gather(RunGather& gather) noexcept {
    gather.rows->keep_first(gather.total * sizeof(std::uint32_t));
    gather.cols->keep_first(gather.total * sizeof(std::uint32_t));
}

}  // namespace korvex

#endif
