// What one worker sweeps (its share of a call's rows and its stream) and how a caller may
// watch it, as every sweep takes them: the plain pair sweep (models/pair_sweep.hpp), the
// fast one (fast_sweep.hpp) and the model workers (worker.hpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "random/worker_seeds.hpp"

namespace korvex {

// Rows first, first + stride, ... below end, each with the candidates cols 0 .. n - 1 but
// its own, every candidate taking one draw of the stream (seed, sequence) in that order.
//
// The share has an end row of its own (end <= n) besides n, so that one bundle describes
// both ways of splitting a call's rows: worker k of T takes rows k, k + T, ... below n
// (interleaved_share: korvex, and the exact method of the other module), and a part of
// consecutive rows [first, end) takes stride 1 (block_share: the skip method's blocks).
// A caller keeps end - 1 + stride within int32 (the row index steps past end once).
struct WorkerShare {
    std::int32_t first;
    std::int32_t stride;
    std::int32_t end;
    std::int32_t n;
    std::uint64_t seed;
    std::uint64_t sequence;
};

inline WorkerShare interleaved_share(std::int32_t k, std::int32_t workers, std::int32_t n,
                                     const WorkerSeed& seed) noexcept {
    return {k, workers, n, n, seed.seed, seed.sequence};
}

inline WorkerShare block_share(std::int32_t first, std::int32_t end, std::int32_t n, std::uint64_t seed,
                               std::uint64_t sequence) noexcept {
    return {first, 1, end, n, seed, sequence};
}

// How a caller that runs many shares on fewer threads watches them while they run: a
// stop flag, polled before every row (a stopped sweep returns at once, and its caller
// discards its buffers), and the running thread's count of rows swept, which a waiting
// thread reads while it grows. Both are touched between rows only, never inside a row.
// korvex passes the empty watch, so that its workers touch no atomic variable at all.
struct SweepWatch {
    const std::atomic<bool>* stop = nullptr;
    std::atomic<std::int64_t>* rows_done = nullptr;

    bool stopped() const noexcept { return stop != nullptr && stop->load(std::memory_order_relaxed); }

    void row_swept() const noexcept { rows_swept(1); }
    void rows_swept(std::int64_t count) const noexcept {
        if (rows_done != nullptr) rows_done->fetch_add(count, std::memory_order_relaxed);
    }
};

}  // namespace korvex
