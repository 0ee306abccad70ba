// One worker of any model: its share of the candidates swept by the call's kernel. This
// is the only place where a model meets the kernels; a model supplies
//
//   probability_for_row(row)  the plain definition: per row, a function of col giving
//                             the probability of (row, col);
//   prepare(n)                per-call tables of the fast sweep, made once on the calling
//                             thread before any worker starts and shared read-only (or
//                             nothing, where the fast sweep does not apply);
//   fast_row(tables, row)     what the fast sweep reads for one row: a ThresholdRow, or a
//                             DistanceRow to which the exact test p(row, col) > u is added
//                             here from probability_for_row.
//
// Including this header gives a model everything it needs of the sweep.
//
// A worker runs on a started thread or on the calling thread and must not touch the C++
// exception machinery (see edge_buffer.hpp): everything below is noexcept, allocates only
// through the edge buffers, and reports running out of memory in them.
#pragma once

#include <cstdint>
#include <optional>

#include "models/pair_sweep.hpp"
#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "platform/edge_buffer.hpp"
#include "models/sweep/fast_sweep.hpp"
#include "models/sweep/kernel_choice.hpp"
#include "models/sweep/scalar_kernel.hpp"
#include "models/sweep/share.hpp"
#include "models/sweep/tables.hpp"

namespace korvex {

// A model's inputs for one call together with what every worker of the call shares.
template <class Model>
struct ModelCall {
    const Model& model;
    Kernel kernel;
    std::optional<typename Model::Tables> tables;  // none: the plain sweep
};

// On the calling thread, before the workers start; may throw (std::bad_alloc).
template <class Model>
ModelCall<Model> prepare_call(const Model& model, std::int32_t n, Kernel kernel) {
    // With fewer than two nodes nothing is swept, and the inputs may be empty.
    if (kernel == Kernel::plain || n < 2) return {model, kernel, std::nullopt};
    return {model, kernel, model.prepare(n)};
}

// `probability_of_row()` gives the model's probability_for_row(row), asked for only
// where the exact test needs it.
template <class Key, class ProbabilityOfRow>
ThresholdRow<Key> with_exact_test(const ThresholdRow<Key>& row, ProbabilityOfRow&&) {
    return row;
}

template <class Key, class ProbabilityOfRow>
auto with_exact_test(const DistanceRow<Key>& row, ProbabilityOfRow&& probability_of_row) {
    auto exact = [probability = probability_of_row()](std::int32_t col, double u) { return probability(col) > u; };
    return DistanceDecision<Key, decltype(exact)>{row, exact};
}

template <class Kernel, class Model>
void fast_model_sweep(const ModelCall<Model>& call, const WorkerShare& share, EdgeBuffers& out,
                      const SweepWatch& watch) noexcept {
    fast_pair_sweep<Kernel>(share, out, watch, [&call](std::int32_t source) {
        return with_exact_test(call.model.fast_row(*call.tables, source),
                               [&call, source] { return call.model.probability_for_row(source); });
    });
}

// Sweeps the share with the call's kernel into `out`. Each model names its instance
// `<Model>_worker` (ER_worker, ..., DD2_block_worker): those names are the documented
// native worker interface of the korvex module, which korvex's driver (module/driver.hpp)
// runs with the empty watch.
template <class Model>
void model_worker(const ModelCall<Model>& call, const WorkerShare& share, EdgeBuffers& out,
                  const SweepWatch& watch) noexcept {
    if (!call.tables) {
        pair_sweep(share, out, watch, [&call](std::int32_t source) { return call.model.probability_for_row(source); });
        return;
    }
    switch (call.kernel) {
#if defined(KORVEX_X86_KERNELS)
        case Kernel::avx512:
            fast_model_sweep<avx512::VectorKernel>(call, share, out, watch);
            return;
        case Kernel::avx2:
            fast_model_sweep<avx2::VectorKernel>(call, share, out, watch);
            return;
#endif
        default:
            fast_model_sweep<ScalarKernel>(call, share, out, watch);
    }
}

}  // namespace korvex
