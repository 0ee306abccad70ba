// SBM: the probability is read from pathways[type of source][type of target].
#include "models/model_tables.hpp"
#include "models/pair_sweep.hpp"
#include "models/sweep_dispatch.hpp"
#include "models/workers.hpp"

namespace korvex {

void SBM_worker(std::int32_t start, std::int32_t n, std::int32_t stride, EdgeBuffer& row, EdgeBuffer& col,
                const ProbabilityTable& pathways, const NodeTypes& mtypes, std::uint64_t seed,
                std::uint64_t sequence, Kernel kernel) {
    // No candidate pairs (n < 2) or no rows: nothing is drawn, and nothing may be read,
    // since the inputs need not hold anything then.
    if (n < 2 || start >= n) return;
    if (kernel == Kernel::plain || start >= n) {
        pair_sweep(start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
            const std::vector<double>& from_source = pathways[mtypes[source]];
            return [&from_source, &mtypes](std::int32_t target) { return from_source[mtypes[target]]; };
        });
        return;
    }
    const std::vector<std::uint32_t> thresholds = type_pair_thresholds(pathways, mtypes, n);
    const std::uint32_t types = type_count(mtypes, n);
    run_fast_sweep(kernel, start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        return ThresholdRow<TargetTypeKey>{thresholds.data() + 256 * mtypes[source], {mtypes.data(), types}};
    });
}

}  // namespace korvex
