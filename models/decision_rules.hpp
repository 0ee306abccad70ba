// What a model hands to the fast sweep for one source row: not code but data the sweep
// can evaluate a vector of candidates at a time.
//
//  - ThresholdRow: the candidate is an edge iff its draw bits m < threshold, the
//    threshold read from a small table by a key of the target (ER, SBM).
//  - DistanceRow: the probability falls with distance; the decision is taken from the
//    squared distance and the draw through precomputed bounds (models/distance_bounds.hpp)
//    and, near the boundary only, from the model's exact probability (DD2, DD3,
//    DD2_block_pre, DD2_block).
//
// Keys say which entry of the row's table applies to a target col.
#pragma once

#include <cstdint>

#include "models/distance_bounds.hpp"

namespace korvex {

// Every target uses entry 0.
struct ConstantKey {};

// The target's node type selects the entry; every type of the call is below `count`.
struct TargetTypeKey {
    const std::uint8_t* types;
    std::uint32_t count;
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

template <class Key, class ExactDecision>
struct DistanceRow {
    double x, y, z;                 // the source's position
    PositionColumns targets;
    const DistanceBound* bounds;    // BOUND_BUCKETS entries per key
    Key key;
    ExactDecision exact;            // exact(col, u): the model's own test p(row, col) > u
};

// Exactly the squared distance of models/distance.hpp: source minus target, the x and y
// squares summed first.
inline double squared_distance(double x, double y, double z, const PositionColumns& targets, std::int32_t col) {
    const double dx = x - targets.x[col];
    const double dy = y - targets.y[col];
    const double dz = z - targets.z[col];
    return (dx * dx + dy * dy) + dz * dz;
}

}  // namespace korvex
