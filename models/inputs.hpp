// Native forms of the model inputs and of a worker's edge buffers.
//
// The inputs are types of their own, each deriving from the standard container it is,
// so that the Python conversion of exactly these types can be defined
// (module/input_casters.hpp) without touching any other std::vector or std::pair.
// Everything else about them is the container's: indexing, size(), data(), iteration,
// and structured bindings of a position or a rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "models/edge_buffer.hpp"

namespace korvex {

// Edge buffers (models/edge_buffer.hpp) hold one entry per kept edge: the source node
// in the row buffer, the target in the col buffer.

// (x, y, z); an aggregate like std::array, so Position{x, y, z} and Position{} work.
struct Position : std::array<double, 3> {};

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

// auto [x, y, z] = position, as for the std::array it is (std::get finds the base).
template <>
struct std::tuple_size<korvex::Position> : std::integral_constant<std::size_t, 3> {};
template <std::size_t I>
struct std::tuple_element<I, korvex::Position> {
    using type = double;
};
