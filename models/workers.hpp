// One worker per model. Each seeds its own stream and runs the pair sweep over rows
// start, start + stride, ... below n, appending kept edges to its two buffers. The
// last parameter picks the implementation of the sweep (models/kernel.hpp); every one
// gives the same edges.
#pragma once

#include <cstdint>

#include "models/inputs.hpp"
#include "models/kernel.hpp"

namespace korvex {

void ER_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double p, EdgeBuffer& row,
               EdgeBuffer& col, std::uint64_t seed, std::uint64_t sequence, Kernel kernel = best_kernel());

void SBM_worker(std::int32_t start, std::int32_t n, std::int32_t stride, EdgeBuffer& row, EdgeBuffer& col,
                const ProbabilityTable& pathways, const NodeTypes& mtypes, std::uint64_t seed,
                std::uint64_t sequence, Kernel kernel = best_kernel());

void DD2_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a, double b, EdgeBuffer& row,
                EdgeBuffer& col, const Positions& xyz, std::uint64_t seed, std::uint64_t sequence,
                Kernel kernel = best_kernel());

void DD3_worker(std::int32_t start, std::int32_t n, std::int32_t stride, double a1, double b1, double a2,
                double b2, EdgeBuffer& row, EdgeBuffer& col, const Positions& xyz, const Depths& depths,
                std::uint64_t seed, std::uint64_t sequence, Kernel kernel = best_kernel());

void DD2_block_pre_worker(std::int32_t start, std::int32_t n, std::int32_t stride,
                          const SourceRuleTable& pathways, EdgeBuffer& row, EdgeBuffer& col,
                          const Positions& xyz, const NodeTypes& mtypes, std::uint64_t seed,
                          std::uint64_t sequence, Kernel kernel = best_kernel());

void DD2_block_worker(std::int32_t start, std::int32_t n, std::int32_t stride, const PairRuleTable& pathways,
                      EdgeBuffer& row, EdgeBuffer& col, const Positions& xyz, const NodeTypes& mtypes,
                      std::uint64_t seed, std::uint64_t sequence, Kernel kernel = best_kernel());

}  // namespace korvex
