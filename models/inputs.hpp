// Native forms of the model inputs, and the checks that a call's inputs cover everything
// its model reads, so that no worker ever reads outside an input. Each check costs
// O(n + table size) and runs before any worker starts; with n <= 1 nothing is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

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

// Input checks. Each throws std::invalid_argument (ValueError) naming the input.

// At least one entry per node.
inline void require_entries(const char* name, std::size_t size, std::int32_t n, const char* what) {
    if (n >= 2 && size < static_cast<std::size_t>(n))
        throw std::invalid_argument(std::string(name) + " has " + std::to_string(size) + " " + what + " but n = " +
                                    std::to_string(n) + " needs one per node");
}

// How many of the first n nodes have each type.
inline std::array<std::int64_t, 256> type_counts(const NodeTypes& mtypes, std::int32_t n) {
    std::array<std::int64_t, 256> counts{};
    for (std::int32_t i = 0; i < n; ++i) ++counts[mtypes[i]];
    return counts;
}

inline void require_source_rows(std::size_t table_rows, const std::array<std::int64_t, 256>& counts) {
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0 && s >= table_rows)
            throw std::invalid_argument("pathways has " + std::to_string(table_rows) + " rows but node type " +
                                        std::to_string(s) + " needs a row at index " + std::to_string(s));
}

// For every candidate (i, j), i != j, row mtypes[i] must exist and hold entry mtypes[j].
// A type met only once is never paired with itself.
template <class Row>
void require_type_pairs(const std::vector<Row>& pathways, const NodeTypes& mtypes, std::int32_t n) {
    if (n < 2) return;
    require_entries("mtypes", mtypes.size(), n, "entries");
    const auto counts = type_counts(mtypes, n);
    require_source_rows(pathways.size(), counts);
    for (std::size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] == 0) continue;
        for (std::size_t t = counts.size(); t-- > 0;) {
            const bool paired = counts[t] > 0 && (t != s || counts[s] > 1);
            if (!paired) continue;
            if (t >= pathways[s].size())
                throw std::invalid_argument("pathways[" + std::to_string(s) + "] has " +
                                            std::to_string(pathways[s].size()) + " entries but target type " +
                                            std::to_string(t) + " needs an entry at index " + std::to_string(t));
            break;  // the largest target type fits, so every smaller one does
        }
    }
}

inline void require_source_types(const SourceRuleTable& pathways, const NodeTypes& mtypes, std::int32_t n) {
    if (n < 2) return;
    require_entries("mtypes", mtypes.size(), n, "entries");
    require_source_rows(pathways.size(), type_counts(mtypes, n));
}

inline void require_positions(const Positions& xyz, std::int32_t n) {
    require_entries("xyz", xyz.size(), n, "positions");
}

inline void require_depths(const Depths& depths, std::int32_t n) {
    require_entries("depths", depths.size(), n, "depths");
}

}  // namespace korvex

// auto [x, y, z] = position, as for the std::array it is.
template <>
struct std::tuple_size<korvex::Position> : std::tuple_size<std::array<double, 3>> {};
template <std::size_t I>
struct std::tuple_element<I, korvex::Position> : std::tuple_element<I, std::array<double, 3>> {};
