// Per-call tables that the fast sweep reads instead of recomputing per candidate:
// positions in single precision, node types renumbered densely, depth ranks, the
// constants of the decay rules and the draw thresholds per type pair. Models make them
// once per call, before the workers start, and the workers share them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "models/inputs.hpp"
#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Positions as float columns, each coordinate minus the call's centre. Only nodes whose
// three coordinates are finite and at most 2^60 in size take part: the centre is the
// middle of their bounding box, `spread` the largest |coordinate - centre| among them,
// and every other node gets NaN coordinates, so each of its candidates is decided exactly
// (distance_bounds.hpp).
struct FloatPositions {
    std::vector<float> x, y, z;
    double spread = 0;

    FloatColumns columns() const { return {x.data(), y.data(), z.data()}; }
};

inline bool moderate_position(const Position& p) {
    for (double v : p)
        if (!(std::fabs(v) <= 0x1p60)) return false;
    return true;
}

// The bounding box of moderate positions (FloatPositions), taken in any slices in order
// of the nodes: the least and largest value met first on each axis, as one pass takes them.
struct ModerateBox {
    std::array<double, 3> low{}, high{};
    bool any = false;

    void take(const ModerateBox& later) {
        if (!later.any) return;
        for (int k = 0; k < 3; ++k) {
            low[k] = any ? std::min(low[k], later.low[k]) : later.low[k];
            high[k] = any ? std::max(high[k], later.high[k]) : later.high[k];
        }
        any = true;
    }
    std::array<double, 3> centre() const {
        std::array<double, 3> middle{};
        for (int k = 0; k < 3; ++k) middle[k] = 0.5 * low[k] + 0.5 * high[k];
        return middle;
    }
};

// The box of the moderate positions among nodes [from, to).
inline ModerateBox moderate_box(const Positions& xyz, std::size_t from, std::size_t to) {
    ModerateBox box;
    for (std::size_t i = from; i < to; ++i) {
        if (!moderate_position(xyz[i])) continue;
        for (int k = 0; k < 3; ++k) {
            box.low[k] = box.any ? std::min(box.low[k], xyz[i][k]) : xyz[i][k];
            box.high[k] = box.any ? std::max(box.high[k], xyz[i][k]) : xyz[i][k];
        }
        box.any = true;
    }
    return box;
}

// The centre of the first n nodes' moderate positions.
inline std::array<double, 3> float_centre(const Positions& xyz, std::int32_t n) {
    return moderate_box(xyz, 0, static_cast<std::size_t>(n > 0 ? n : 0)).centre();
}

// A position as floats minus `centre`, NaN where it is not moderate; `spread` raised to
// its largest |coordinate - centre| where it is.
inline std::array<float, 3> float_position(const Position& at, const std::array<double, 3>& centre, double& spread) {
    const bool moderate = moderate_position(at);
    std::array<float, 3> moved_float;
    for (int k = 0; k < 3; ++k) {
        const double moved = at[k] - centre[k];
        if (moderate) spread = std::max(spread, std::fabs(moved));
        moved_float[k] = moderate ? static_cast<float>(moved) : std::numeric_limits<float>::quiet_NaN();
    }
    return moved_float;
}

inline FloatPositions float_positions(const Positions& xyz, std::int32_t n) {
    const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
    const std::array<double, 3> centre = float_centre(xyz, n);
    FloatPositions positions;
    std::vector<float>* columns[3] = {&positions.x, &positions.y, &positions.z};
    for (std::vector<float>* column : columns) column->resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::array<float, 3> at = float_position(xyz[i], centre, positions.spread);
        for (int k = 0; k < 3; ++k) (*columns[k])[i] = at[k];
    }
    return positions;
}

// The node types of the first n nodes renumbered 0, 1, ... in increasing order of type,
// so that the types of a call fit a register table when they are few, whatever their values.
struct DenseTypes {
    std::vector<std::uint8_t> of_node;
    std::array<std::uint8_t, 256> dense{};     // by type; meaningful for used types
    std::array<std::uint8_t, 256> type_of{};   // by dense number
    std::uint32_t count = 0;                   // types in use; dense numbers are below it
    std::uint32_t table_stride = 0;            // entries per row of a table keyed by them
};

inline DenseTypes dense_types(const NodeTypes& mtypes, std::int32_t n) {
    DenseTypes types;
    std::array<bool, 256> used{};
    for (std::int32_t i = 0; i < n; ++i) used[mtypes[i]] = true;
    for (std::size_t t = 0; t < 256; ++t) {
        if (!used[t]) continue;
        types.dense[t] = static_cast<std::uint8_t>(types.count);
        types.type_of[types.count++] = static_cast<std::uint8_t>(t);
    }
    types.table_stride = std::max(types.count, REGISTER_TABLE_ENTRIES);
    types.of_node.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::int32_t i = 0; i < n; ++i) types.of_node[i] = types.dense[mtypes[i]];
    return types;
}

// The rank of each of the first n depths among their distinct values, as a float: ranks
// compare, and tie, exactly as the depths do (+0 and -0 tie, as their difference is 0),
// and a NaN depth gets a NaN rank. None when there are more distinct depths than floats
// hold integers exactly (2^24).
inline std::optional<std::vector<float>> depth_ranks(const Depths& depths, std::int32_t n) {
    std::vector<double> values;
    for (std::int32_t i = 0; i < n; ++i)
        if (!std::isnan(depths[i])) values.push_back(depths[i]);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.size() > (std::size_t{1} << 24)) return std::nullopt;
    std::vector<float> ranks(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::int32_t i = 0; i < n; ++i) {
        const double depth = depths[i];
        ranks[i] = std::isnan(depth) ? std::numeric_limits<float>::quiet_NaN()
                                     : static_cast<float>(std::lower_bound(values.begin(), values.end(), depth) -
                                                          values.begin());
    }
    return ranks;
}

// The positions and the constants of a list of decay rules, in the list's order, with
// the margin that both call for.
struct DistanceTables {
    FloatPositions positions;
    std::vector<std::int32_t> level;
    std::vector<float> decay_squared;
    float margin;
};

inline DistanceTables distance_tables(const Positions& xyz, std::int32_t n, const std::vector<DecayRule>& rules) {
    DistanceTables tables{float_positions(xyz, n), {}, {}, 0};
    double largest_decay = 0;
    for (const DecayRule& rule : rules) {
        const DecayConstants constants = decay_constants(rule.first, rule.second);
        tables.level.push_back(constants.level);
        tables.decay_squared.push_back(constants.decay_squared);
        if (easy_decay_rule(rule.first, rule.second)) largest_decay = std::max(largest_decay, rule.second);
    }
    tables.margin = distance_margin(tables.positions.spread, largest_decay);
    return tables;
}

// The fast-sweep row of `source` whose rules start at rule `first_rule`.
template <class Key>
DistanceRow<Key> distance_row(const DistanceTables& tables, std::int32_t source, std::size_t first_rule, Key key) {
    const FloatPositions& positions = tables.positions;
    return {positions.x[source], positions.y[source], positions.z[source], positions.columns(),
            {tables.level.data() + first_rule, tables.decay_squared.data() + first_rule}, tables.margin, key};
}

// entry(pathways[s][t]) for every pair of used types, at types.table_stride * dense(s) +
// dense(t); pairs whose row has no entry for t, and entries no pair reads, stay `unused`.
template <class Entry, class Table, class EntryOf>
std::vector<Entry> type_pair_table(const Table& pathways, const DenseTypes& types, Entry unused, EntryOf&& entry) {
    std::vector<Entry> table(std::size_t{types.count} * types.table_stride, unused);
    for (std::size_t s = 0; s < types.count; ++s) {
        const auto& from = pathways[types.type_of[s]];
        for (std::size_t t = 0; t < types.count; ++t)
            if (types.type_of[t] < from.size()) table[s * types.table_stride + t] = entry(from[types.type_of[t]]);
    }
    return table;
}

// The draw thresholds of pathways[s][t], laid out by type_pair_table.
inline std::vector<std::uint32_t> type_pair_thresholds(const ProbabilityTable& pathways, const DenseTypes& types) {
    return type_pair_table(pathways, types, std::uint32_t{0}, [](double p) { return draw_threshold(p); });
}

}  // namespace korvex
