// What a model hands to the fast sweep for one source row: not code but data that a
// kernel evaluates a vector of candidates at a time.
//
//  - ThresholdRow: the candidate is an edge iff its draw bits m < threshold, the
//    threshold read from a small table by a key of the target (ER, SBM).
//  - DistanceRow: the probability falls with distance; the decision is taken from the
//    squared distance in single precision and the draw through the thresholds of
//    distance_bounds.hpp and, near a threshold only, from the model's exact probability,
//    which the sweep adds to the row as a DistanceDecision (DD2, DD3, DD2_block_pre,
//    DD2_block).
//
// Keys say which entry of the row's table applies to a target col.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace korvex {

// Entries a kernel may load from a keyed table into registers at once: tables read
// with a key that has them (TargetTypeKey, DepthSignKey) hold at least this many
// entries, the unused ones with any value.
inline constexpr std::uint32_t REGISTER_TABLE_ENTRIES = 32;

// Every target uses entry 0.
struct ConstantKey {};

// The target's node type, renumbered densely over the types of the call
// (tables.hpp), selects the entry; every such number is below `types_below`.
struct TargetTypeKey {
    const std::uint8_t* types;
    std::uint32_t types_below;
};

// The sign of depth(source) - depth(target), told by the depths' ranks (tables.hpp):
// floats that order and tie exactly like the depths and are NaN for a NaN depth. The
// difference of two ranks is exact, so the top three bits of its float, the sign and the
// two highest exponent bits, give its class: 0 equal, 1 and 2 above (source deeper),
// 5 and 6 below, 3 (or 7) NaN; 4 never occurs.
struct DepthSignKey {
    const float* ranks;
    float source_rank;
};

inline constexpr std::uint32_t DEPTH_SIGN_CLASSES = 8;

inline std::uint32_t depth_sign_class(float source_rank, float target_rank) {
    return std::bit_cast<std::uint32_t>(source_rank - target_rank) >> 29;
}

// A table keyed by DepthSignKey, made of three rules: `below` where depth(source) <
// depth(target), `above` where it is greater, `equal` where the depths are equal or one
// is NaN. It has REGISTER_TABLE_ENTRIES entries, as every keyed table.
template <class Rule>
std::vector<Rule> rules_by_depth_sign(const Rule& below, const Rule& above, const Rule& equal) {
    std::vector<Rule> rules(REGISTER_TABLE_ENTRIES, equal);
    rules[1] = rules[2] = above;
    rules[5] = rules[6] = below;
    return rules;
}

inline std::uint32_t key_of(const ConstantKey&, std::int32_t) { return 0; }
inline std::uint32_t key_of(const TargetTypeKey& key, std::int32_t col) { return key.types[col]; }
inline std::uint32_t key_of(const DepthSignKey& key, std::int32_t col) {
    return depth_sign_class(key.source_rank, key.ranks[col]);
}

template <class Key>
struct ThresholdRow {
    const std::uint32_t* thresholds;  // by key
    Key key;
};

// Positions in single precision as three arrays (x, y, z), so that consecutive targets
// load as vectors (tables.hpp says how they relate to the positions).
struct FloatColumns {
    const float* x;
    const float* y;
    const float* z;
};

// The constants of the decay rules, by key (distance_bounds.hpp).
struct RuleColumns {
    const std::int32_t* level;
    const float* decay_squared;
};

template <class Key>
struct DistanceRow {
    float x, y, z;  // the source's position, as in `targets`
    FloatColumns targets;
    RuleColumns rules;
    float margin;
    Key key;
};

// A distance row with the model's own test, exact(col, u) = (p(row, col) > u), for the
// candidates that the thresholds leave open.
template <class Key, class Exact>
struct DistanceDecision {
    DistanceRow<Key> row;
    Exact exact;
};

// The squared distance in single precision, in the order every kernel computes it.
inline float float_squared_distance(float x, float y, float z, const FloatColumns& targets, std::int32_t col) {
    const float dx = x - targets.x[col];
    const float dy = y - targets.y[col];
    const float dz = z - targets.z[col];
    return (dx * dx + dy * dy) + dz * dz;
}

}  // namespace korvex
