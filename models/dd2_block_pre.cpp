// DD2_block_pre: a * exp(-b * d) with (a, b) chosen by the source node's type.
#include "models/distance.hpp"
#include "models/pair_sweep.hpp"
#include "models/workers.hpp"

namespace korvex {

void DD2_block_pre_worker(std::int32_t start, std::int32_t n, std::int32_t stride,
                          const SourceRuleTable& pathways, EdgeBuffer& row, EdgeBuffer& col,
                          const Positions& xyz, const NodeTypes& mtypes, std::uint64_t seed,
                          std::uint64_t sequence) {
    pair_sweep(start, n, stride, row, col, seed, sequence, [&](std::int32_t source) {
        const Position& from = xyz[source];
        const auto [a, b] = pathways[mtypes[source]];
        return [&from, &xyz, a, b](std::int32_t target) { return decayed(a, b, node_distance(from, xyz[target])); };
    });
}

}  // namespace korvex
