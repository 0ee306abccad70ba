// Native forms of the model inputs and of a worker's edge buffers.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "models/edge_buffer.hpp"

namespace korvex {

// Edge buffers (models/edge_buffer.hpp) hold one entry per kept edge: the source node
// in the row buffer, the target in the col buffer.

using Position = std::array<double, 3>;
using Positions = std::vector<Position>;
using Depths = std::vector<double>;
using NodeTypes = std::vector<std::uint8_t>;

// (amplitude, decay rate) of an exponential distance rule.
using DecayRule = std::pair<double, double>;

using ProbabilityTable = std::vector<std::vector<double>>;  // [source type][target type]
using SourceRuleTable = std::vector<DecayRule>;             // [source type]
using PairRuleTable = std::vector<std::vector<DecayRule>>;  // [source type][target type]

}  // namespace korvex
