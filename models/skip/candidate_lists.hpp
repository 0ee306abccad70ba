// What the distance models' skip stream makes once per call beside the targets: the rows'
// groups and each group's candidates (tree nodes of the targets), so that a row bins only
// its group's candidates instead of walking the trees (row_groups.hpp makes them,
// grouped_sweep.hpp reads them). Empty for the models whose bound is exact.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "models/skip/rate_bins.hpp"

namespace korvex {

// A row group is a subtree of the tree of all rows with at most this many nodes (the
// largest whose parent has more); its candidates are made from its box.
inline constexpr std::int32_t SKIP_GROUP_NODES = 64;

// A leaf whose rate bin for the row is at most this (rates >= 1/8) is decided densely.
inline constexpr int SKIP_NEAR_BIN = 24;

// A far run takes in lower bins while they add at most this many expected visits.
inline constexpr double SKIP_MERGE_VISITS = 1.0;

// Outputs of its block's stream each row owns: 2^38 outputs of a row at most, with room.
inline constexpr int SKIP_ROW_SEGMENT_BITS = 40;

// An allocator whose resize leaves items of trivial types unwritten, so that a large
// table's pages are first touched by the threads that fill it (row_groups.hpp), not
// cleared by the calling thread alone beforehand.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() noexcept = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <class U, class... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        if constexpr (sizeof...(Arguments) == 0)
            ::new (static_cast<void*>(at)) U;
        else
            ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

// Tree node `node` of target class `target_class`.
struct SkipCandidate {
    std::int32_t target_class, node;
};

// The float thresholds' constants of a class's decay rule for rows of one type
// (models/sweep/distance_bounds.hpp).
struct SkipThresholds {
    std::int32_t level;
    float decay_squared, margin;
};

struct CandidateLists {
    RateBins bins;
    std::vector<std::int32_t> list_of_row;    // a row's list; -1: a row of its own (not placed)
    std::vector<std::int64_t> list_start;     // list l is candidates[list_start[l], list_start[l + 1])
    std::vector<SkipCandidate, UnclearedAllocator<SkipCandidate>> candidates;  // written by the lists' chunks
    std::vector<std::int32_t, UnclearedAllocator<std::int32_t>> self_class;  // the class holding each node
    // Each class's positions as floats in its order (models/sweep/tables.hpp's: minus the
    // call's centre, NaN where a coordinate is not finite or beyond 2^60) and their spread,
    // for near targets decided against float thresholds (models/sweep/distance_bounds.hpp).
    struct FloatPoints {
        std::vector<float, UnclearedAllocator<float>> x, y, z;  // written by the slices that make them
        // The same positions beside the node ids, one record a target: a far visit reads its
        // target at random in the class, and so reads one cache line instead of four.
        struct Visit {
            alignas(16) float x;
            float y, z;
            std::int32_t node;
        };
        std::vector<Visit, UnclearedAllocator<Visit>> visit;
    };
    std::vector<FloatPoints> float_points;
    double float_spread = 0.0;
    // For models of one decay rule per class, made on the calling thread for the types of
    // the rows swept: type t's constants are thresholds[threshold_start[t] + class], where
    // threshold_start[t] >= 0.
    std::array<std::int32_t, 256> threshold_start{};
    std::vector<SkipThresholds> thresholds;
};

}  // namespace korvex
