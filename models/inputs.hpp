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

// Each input is a type of its own that derives from the standard container it is, so
// that the Python conversion of exactly these types can be defined (module/
// numpy_input.hpp, module/sequence_input.hpp) without changing that of any other
// std::vector or std::pair. Everything else is the container's: indexing, size(), data(),
// iteration, and structured bindings of a position or a rule.

struct Position : std::array<double, 3> {};  // an aggregate: Position{x, y, z}, Position{}

struct Positions : std::vector<Position> {
    using std::vector<Position>::vector;
};

struct Depths : std::vector<double> {
    using std::vector<double>::vector;
};

struct NodeTypes : std::vector<std::uint8_t> {
    using std::vector<std::uint8_t>::vector;
};

// (amplitude, decay rate) of an exponential distance rule.
struct DecayRule : std::pair<double, double> {
    using std::pair<double, double>::pair;
};

struct ProbabilityRow : std::vector<double> {  // [target type]
    using std::vector<double>::vector;
};

struct ProbabilityTable : std::vector<ProbabilityRow> {  // [source type][target type]
    using std::vector<ProbabilityRow>::vector;
};

struct SourceRuleTable : std::vector<DecayRule> {  // [source type]
    using std::vector<DecayRule>::vector;
};

struct PairRuleTable : std::vector<std::vector<DecayRule>> {  // [source type][target type]
    using std::vector<std::vector<DecayRule>>::vector;
};

}  // namespace korvex

// auto [x, y, z] = position, as for the std::array it is.
template <>
struct std::tuple_size<korvex::Position> : std::tuple_size<std::array<double, 3>> {};
template <std::size_t I>
struct std::tuple_element<I, korvex::Position> : std::tuple_element<I, std::array<double, 3>> {};
