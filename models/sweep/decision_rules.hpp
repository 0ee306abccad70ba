// What a model hands to the fast sweep for one source row: not code but data that a
// kernel evaluates a vector of candidates at a time.
//
//  - ThresholdRow: the candidate is an edge iff its draw bits m < threshold, the
//    threshold read from a small table by a key of the target (ER, SBM).
//  - DistanceRow: the probability falls with distance; the decision is taken from the
//    squared distance and the draw through precomputed bounds (distance_bounds.hpp)
//    and, near a bound only, from the model's exact probability, which the sweep adds
//    to the row as a DistanceDecision (DD2, DD3, DD2_block_pre, DD2_block).
//
// Keys say which entry of the row's table applies to a target col.
#pragma once

#include <cstdint>

#include "models/sweep/distance_bounds.hpp"

namespace korvex {

// Every target uses entry 0.
struct ConstantKey {};

// The target's node type selects the entry; every node type of the call is below
// `types_below`.
struct TargetTypeKey {
    const std::uint8_t* types;
    std::uint32_t types_below;
};

// The sign of depth(source) - depth(target): entry 0 below, 1 above, 2 equal or NaN.
struct DepthSignKey {
    const double* depths;
    double source_depth;
};

inline std::uint32_t key_of(const ConstantKey&, std::int32_t) { return 0; }
inline std::uint32_t key_of(const TargetTypeKey& key, std::int32_t col) { return key.types[col]; }
inline std::uint32_t key_of(const DepthSignKey& key, std::int32_t col) {
    const double difference = key.source_depth - key.depths[col];
    if (difference < 0) return 0;
    if (difference > 0) return 1;
    return 2;
}

template <class Key>
struct ThresholdRow {
    const std::uint32_t* thresholds;  // by key
    Key key;
};

// Positions as three arrays (x, y, z), so that consecutive targets load as vectors.
struct PositionColumns {
    const double* x;
    const double* y;
    const double* z;
};

template <class Key>
struct DistanceRow {
    double x, y, z;               // the source's position
    PositionColumns targets;
    const DistanceBound* bounds;  // BOUND_RULE_STRIDE entries per key
    Key key;
};

// A distance row with the model's own test, exact(col, u) = (p(row, col) > u), for the
// candidates that the bounds leave open.
template <class Key, class Exact>
struct DistanceDecision {
    DistanceRow<Key> row;
    Exact exact;
};

// Exactly the squared distance of the plain definition: source minus target, the x and y
// squares summed first.
inline double squared_distance(double x, double y, double z, const PositionColumns& targets, std::int32_t col) {
    const double dx = x - targets.x[col];
    const double dy = y - targets.y[col];
    const double dz = z - targets.z[col];
    return (dx * dx + dy * dy) + dz * dz;
}

}  // namespace korvex
