// The generation driver that every model function runs: the model's input checks, the
// per-call tables, threads - 1 started threads plus the calling thread, and the hand-over
// of their edges to Python.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "models/sweep/kernel_choice.hpp"
#include "models/sweep/worker.hpp"
#include "module/handover.hpp"
#include "module/run_workers.hpp"

namespace korvex {

namespace py = pybind11;

inline void require_thread_count(std::int32_t n, std::int32_t threads) {
    if (threads < 1) throw std::length_error("cannot create std::vector larger than max_size()");
    // The sweep's row index steps past the last row by up to `threads`.
    if (static_cast<std::int64_t>(n) - 1 + threads > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("n - 1 + threads must not exceed 2147483647");
}

// Everything that can fail for a reason of the call's own (its inputs, the chosen kernel,
// memory for the shared tables) fails here, on the calling thread, before any worker
// starts.
template <class Model>
py::dict generate_edges(const Model& model, std::int32_t n, std::int32_t threads, std::uint64_t seed1,
                        std::uint64_t seed2) {
    prepare_thread_for_exceptions();
    model.check(n);
    const Kernel kernel = chosen_kernel();
    require_thread_count(n, threads);
    const ModelCall<Model> call = prepare_call(model, n, kernel);
    std::deque<EdgeBuffers> edges =
        run_workers(threads, seed1, seed2, [&call, n, threads](std::int32_t k, const WorkerSeed& seed,
                                                               EdgeBuffers& out) noexcept {
            model_worker(call, interleaved_share(k, threads, n, seed), out, SweepWatch{});
        });
    return edge_lists(edges, n, threads);
}

}  // namespace korvex
