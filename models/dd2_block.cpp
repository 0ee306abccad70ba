// DD2_block: a * exp(-b * d) with (a, b) chosen by the types of both ends.
#include <algorithm>

#include "models/distance.hpp"
#include "models/model_tables.hpp"
#include "models/pair_sweep.hpp"
#include "models/sweep_dispatch.hpp"
#include "models/workers.hpp"

namespace korvex {

// Bounds are kept for at most this many type pairs (8 KiB each); a call whose nodes
// use more takes the plain sweep.
inline constexpr std::size_t MOST_BOUNDED_TYPE_PAIRS = 512;

void DD2_block_worker(std::int32_t start, std::int32_t n, std::int32_t stride, const PairRuleTable& pathways,
                      EdgeBuffer& row, EdgeBuffer& col, const Positions& xyz, const NodeTypes& mtypes,
                      std::uint64_t seed, std::uint64_t sequence, Kernel kernel) {
    // No candidate pairs (n < 2) or no rows: nothing is drawn, and nothing may be read,
    // since the inputs need not hold anything then.
    if (n < 2 || start >= n) return;
    auto probability_for_row = [&](std::int32_t source) {
        const Position& from = xyz[source];
        const std::vector<DecayRule>& from_source = pathways[mtypes[source]];
        return [&](std::int32_t target) {
            const auto [a, b] = from_source[mtypes[target]];
            return decayed(a, b, node_distance(from, xyz[target]));
        };
    };
    // Rules of the used source types, `width` target types each, one slot per source type.
    bool used[256] = {};
    for (std::int32_t i = 0; i < n; ++i) used[mtypes[i]] = true;
    std::size_t width = 0, sources = 0;
    std::uint32_t slot[256] = {};
    for (std::size_t t = 0; t < 256; ++t)
        if (used[t]) {
            width = t + 1;
            slot[t] = static_cast<std::uint32_t>(sources++);
        }
    if (kernel == Kernel::plain || start >= n || sources * width > MOST_BOUNDED_TYPE_PAIRS) {
        pair_sweep(start, n, stride, row, col, seed, sequence, probability_for_row);
        return;
    }
    std::vector<DecayRule> rules(sources * width, DecayRule{0.0, 0.0});
    for (std::size_t s = 0; s < 256; ++s) {
        if (!used[s]) continue;
        for (std::size_t t = 0; t < width && t < pathways[s].size(); ++t) rules[slot[s] * width + t] = pathways[s][t];
    }
    const PositionArrays positions = position_arrays(xyz, n);
    const std::vector<DistanceBound> bounds = distance_bounds(rules);
    run_fast_sweep(kernel, start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        auto exact = [probability = probability_for_row(source)](std::int32_t target, double u) {
            return probability(target) > u;
        };
        const Position& from = xyz[source];
        return DistanceRow<TargetTypeKey, decltype(exact)>{
            from[0], from[1], from[2], columns_of(positions),
            bounds.data() + slot[mtypes[source]] * width * BOUND_RULE_STRIDE, {mtypes.data(), static_cast<std::uint32_t>(width)}, exact};
    });
}

}  // namespace korvex
