// The targets of the skip method, grouped so that a model can bound the probability of a
// whole group at once. Targets fall into classes (all nodes, or the nodes of one type);
// with positions, each class's nodes form a tree of boxes. Made once per call, by the
// calling thread and the tasks it gives the call's threads (build_tree; it may throw
// std::bad_alloc on the calling thread), and read by every block. Between its own steps
// (a slice of a pass over the nodes, a level of a tree's splits) the calling thread calls
// the caller's checkpoint(), where korvex_scale's driver sees Ctrl-C and reports progress;
// what the checkpoint throws ends the build, whose storage is then freed as it unwinds.
//
// The tree of a class, part of the skip stream's definition:
//   - the class's nodes with three finite coordinates go into a k-d tree: a range of more
//     than SKIP_LEAF_NODES nodes is split on the axis where its box is widest (the first
//     such axis on a tie), the lower half (count / 2 nodes, ordered by (coordinate, node
//     index)) forming the first child, the rest the second; a smaller range is a leaf
//     whose nodes are in increasing index order. A tree node's range is its children's,
//     one after the other; its box is the least and largest coordinate of its nodes on
//     each axis;
//   - the class's other nodes (a NaN or infinite coordinate) form one more leaf, visited
//     after the tree, whose box is not finite: every distance to it is taken as +inf;
//   - without positions the class is one leaf of its nodes in increasing index order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "models/inputs.hpp"
#include "models/skip/candidate_lists.hpp"
#include "models/skip/skip_stream.hpp"

namespace korvex {

inline constexpr std::int32_t SKIP_LEAF_NODES = 16;

// A pass over a class's nodes on the calling thread calls the checkpoint before each slice
// of this many, so that at most a millisecond or so of work goes between two calls.
inline constexpr std::int32_t SKIP_CHECKPOINT_NODES = 1 << 15;

// The checkpoint of a build that nothing watches.
struct NoCheckpoint {
    void operator()() const noexcept {}
};

// step(i) for i = 0 .. count - 1 in order, checkpoint() before each slice.
template <class Checkpoint, class Step>
void in_slices(std::size_t count, Checkpoint& checkpoint, Step&& step) {
    constexpr auto slice = static_cast<std::size_t>(SKIP_CHECKPOINT_NODES);
    for (std::size_t begin = 0; begin < count; begin += slice) {
        checkpoint();
        const std::size_t end = std::min(count, begin + slice);
        for (std::size_t i = begin; i < end; ++i) step(i);
    }
}

// Tree nodes a depth-first walk of a class holds at once: one pending second child per
// level (halving 2^31 - 1 nodes down to leaves of SKIP_LEAF_NODES takes at most 27 levels)
// and the unplaced leaf, with room to spare.
inline constexpr std::int32_t SKIP_WALK_DEPTH = 72;

struct TargetBox {
    Position low{}, high{};
    bool finite = false;  // false: its nodes have a non-finite coordinate (or there is no box)
};

// Target nodes[k] of a class with positions: its index, position and (DD3's depth) one
// more input value, 0 where there is none.
struct TargetPoint {
    Position at;
    double value;
    std::int32_t node;
};

// A range [begin, end) of the class's node order. The first child, if any, is the next
// tree node; second is the index of the other child (0 for a leaf).
struct TargetTreeNode {
    std::int32_t begin, end;
    std::int32_t second;
    TargetBox box;
};

struct TargetClass {
    std::uint8_t type = 0;               // the node type of its members, for classes by type
    std::vector<std::int32_t> nodes;     // the order the tree's ranges index
    std::vector<TargetTreeNode> tree;    // roots: tree node 0 and, if present, the unplaced leaf
    std::int32_t unplaced_root = -1;     // index of the leaf of non-finite positions, or -1
    bool identity = false;               // the nodes 0 .. n - 1 in order, not listed in nodes
    // Without positions, nodes[k] = first_node + k * node_stride where the class's nodes are
    // evenly spaced (the identity's 0 and 1; a type given to every m-th node, or to a range
    // of nodes), so that a visit computes its target instead of loading it; stride 0 else.
    std::int32_t first_node = 0, node_stride = 0;
    // What a visit reads of target nodes[k], copied into the class's order and into one
    // record, so that a visit's reads share a cache line, not the inputs at random places:
    std::vector<TargetPoint, UnclearedAllocator<TargetPoint>> points;  // for models with positions (copy_in_order)
};

struct SkipTargets {
    std::vector<TargetClass> classes;
    bool spatial = false;
    // With positions: place[i] is node i's position in its class's order, so that a row
    // finds itself in a run without reading the targets.
    std::vector<std::int32_t> place;
    // The distance models' row groups and candidates (row_groups.hpp).
    CandidateLists lists;
};

// A pass over `count` nodes in slices of this many, each slice a task of `run` where the
// pass writes nothing another slice writes: at most `pieces` of them.
inline constexpr std::size_t SKIP_SLICE_NODES = 8192;

template <class Run, class Step>
void in_tasks(std::size_t count, std::size_t pieces, Run&& run, Step&& step) {
    const std::size_t slices = std::max<std::size_t>(1, std::min(pieces, count / SKIP_SLICE_NODES + 1));
    run(slices, [&](std::size_t slice) noexcept {
        for (std::size_t i = count * slice / slices; i < count * (slice + 1) / slices; ++i) step(i);
    });
}

template <class Run, class Checkpoint>
void note_places(SkipTargets& targets, std::int32_t n, std::size_t pieces, Run&& run, Checkpoint& checkpoint) {
    targets.place.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (const TargetClass& target_class : targets.classes) {
        checkpoint();
        in_tasks(target_class.nodes.size(), pieces, run, [&](std::size_t k) {
            targets.place[static_cast<std::size_t>(target_class.nodes[k])] = static_cast<std::int32_t>(k);
        });
    }
}

inline bool finite_position(const Position& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// A placed node as the tree's build moves it: its position beside its index, so that a
// split reads its nodes' coordinates one after the other instead of gathering them from
// the inputs at random places (the same comparisons, so the same order as splitting the
// indices themselves).
struct TreePoint {
    Position at;
    std::int32_t node;
};

inline TargetBox box_of(const TreePoint* first, const TreePoint* last) {
    TargetBox box{first->at, first->at, true};
    for (const TreePoint* point = first + 1; point != last; ++point)
        for (int axis = 0; axis < 3; ++axis) {
            const double v = point->at[axis];
            if (v < box.low[axis]) box.low[axis] = v;
            if (v > box.high[axis]) box.high[axis] = v;
        }
    return box;
}

// The tree nodes of a range of count >= 1 placed nodes, fixed by the count alone (so that
// subtrees built apart know where theirs go): f(count) = 1 for a leaf, else 1 + f(count / 2)
// + f(count - count / 2); computed as (f(m), f(m + 1)), halving m.
inline std::pair<std::int64_t, std::int64_t> tree_node_counts(std::int64_t m) {
    if (m < SKIP_LEAF_NODES) return {1, 1};
    if (m == SKIP_LEAF_NODES) return {1, 3};  // m + 1 splits into two leaves
    const auto [low, high] = tree_node_counts(m / 2);  // f(m / 2), f(m / 2 + 1)
    if (m % 2 == 0) return {1 + 2 * low, 1 + low + high};
    return {1 + low + high, 1 + 2 * high};
}

inline std::int64_t tree_node_count(std::int64_t count) { return tree_node_counts(count).first; }

// A range of the class's node order and the index of its tree node.
struct TreeRange {
    std::int32_t begin, end, index;
};

// Writes the tree node of `range` and, for a range that is not a leaf, orders its nodes
// by the split (the lower half first) and gives its children's ranges; sorts a leaf's
// nodes. Touches only the range's nodes and its tree node. Returns whether it split.
inline bool split_tree_range(TargetTreeNode* tree, TreePoint* points, const TreeRange& range, TreeRange& first,
                             TreeRange& second) noexcept {
    const std::int32_t begin = range.begin, end = range.end;
    const TargetBox box = box_of(points + begin, points + end);
    tree[range.index] = {begin, end, 0, box};
    if (end - begin <= SKIP_LEAF_NODES) {
        std::sort(points + begin, points + end, [](const TreePoint& p, const TreePoint& q) { return p.node < q.node; });
        return false;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis]) axis = a;
    const std::int32_t middle = begin + (end - begin) / 2;
    std::nth_element(points + begin, points + middle, points + end, [axis](const TreePoint& p, const TreePoint& q) {
        const double xp = p.at[axis], xq = q.at[axis];
        return xp < xq || (xp == xq && p.node < q.node);
    });
    first = {begin, middle, range.index + 1};
    second = {middle, end, static_cast<std::int32_t>(range.index + 1 + tree_node_count(middle - begin))};
    tree[range.index].second = second.index;
    return true;
}

inline void build_subtree(TargetTreeNode* tree, TreePoint* points, const TreeRange& range) noexcept {
    TreeRange first{}, second{};
    if (!split_tree_range(tree, points, range, first, second)) return;
    build_subtree(tree, points, first);
    build_subtree(tree, points, second);
}

// The tree of the class's first `placed` nodes (its tree empty), in `pieces` or so tasks:
// the top ranges split level by level, each level's ranges at once, then the subtrees of
// the last level, each whole, through run(count, task) (task(i) for every i < count, on
// any threads), checkpoint() on the calling thread before each level and the subtrees.
// Every range is split as one depth-first build splits it (the same nodes in the same
// order before its split), so the tree is the same for any pieces. The nodes are moved
// with their positions (TreePoint), copied in and out in tasks too.
template <class Run, class Checkpoint>
void build_tree(TargetClass& target_class, std::int32_t placed, const Positions& xyz, std::size_t pieces, Run&& run,
                Checkpoint& checkpoint) {
    target_class.tree.resize(static_cast<std::size_t>(tree_node_count(placed)));
    TargetTreeNode* tree = target_class.tree.data();
    std::int32_t* nodes = target_class.nodes.data();
    std::vector<TreePoint, UnclearedAllocator<TreePoint>> moved(static_cast<std::size_t>(placed));
    TreePoint* points = moved.data();
    checkpoint();
    in_tasks(moved.size(), pieces, run, [&](std::size_t k) { points[k] = {xyz[nodes[k]], nodes[k]}; });
    std::vector<TreeRange> level{{0, placed, 0}}, children;
    std::vector<std::uint8_t> split;
    while (!level.empty() && level.size() < pieces) {
        children.resize(2 * level.size());
        split.assign(level.size(), 0);
        checkpoint();
        run(level.size(), [&](std::size_t i) noexcept {
            split[i] = split_tree_range(tree, points, level[i], children[2 * i], children[2 * i + 1]) ? 1 : 0;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < level.size(); ++i)
            if (split[i] != 0) {
                children[kept++] = children[2 * i];
                children[kept++] = children[2 * i + 1];
            }
        children.resize(kept);
        level.swap(children);
    }
    checkpoint();
    if (!level.empty()) run(level.size(), [&](std::size_t i) noexcept { build_subtree(tree, points, level[i]); });
    checkpoint();
    in_tasks(moved.size(), pieces, run, [&](std::size_t k) { nodes[k] = points[k].node; });
}

// The calling thread's way of running tasks: one after another.
struct SerialTasks {
    template <class Task>
    void operator()(std::size_t count, const Task& task) const {
        for (std::size_t i = 0; i < count; ++i) task(i);
    }
};

template <class Run, class Checkpoint>
void copy_in_order(TargetClass& target_class, const Positions* xyz, const std::vector<double>* values,
                   std::size_t pieces, Run&& run, Checkpoint& checkpoint) {
    if (xyz == nullptr) return;
    target_class.points.resize(target_class.nodes.size());
    checkpoint();
    in_tasks(target_class.nodes.size(), pieces, run, [&](std::size_t k) {
        const std::int32_t node = target_class.nodes[k];
        target_class.points[k] = {(*xyz)[node], values != nullptr ? (*values)[node] : 0.0, node};
    });
}

// Orders a class's nodes (given in increasing index order) and builds its tree (in
// `pieces` tasks through `run`, build_tree).
template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
void arrange_class(TargetClass& target_class, const Positions* xyz, std::size_t pieces = 1, Run&& run = {},
                   Checkpoint&& checkpoint = {}) {
    std::vector<std::int32_t>& nodes = target_class.nodes;
    const auto count = static_cast<std::int32_t>(nodes.size());
    if (count == 0) return;
    if (xyz == nullptr) {
        target_class.tree.push_back({0, count, 0, TargetBox{}});
        return;
    }
    // Finite positions first (stable: the unplaced ones keep increasing index order).
    const auto split = std::stable_partition(nodes.begin(), nodes.end(),
                                             [xyz](std::int32_t i) { return finite_position((*xyz)[i]); });
    const auto placed = static_cast<std::int32_t>(split - nodes.begin());
    if (placed > 0) build_tree(target_class, placed, *xyz, pieces, run, checkpoint);
    if (placed < count) {
        target_class.unplaced_root = static_cast<std::int32_t>(target_class.tree.size());
        target_class.tree.push_back({placed, count, 0, TargetBox{}});
    }
}

// Sets first_node and node_stride where a class's listed nodes (at least one, in
// increasing order) are evenly spaced.
inline void find_even_spacing(TargetClass& target_class) {
    const std::vector<std::int32_t>& nodes = target_class.nodes;
    if (nodes.empty()) return;
    const std::int32_t stride = nodes.size() > 1 ? nodes[1] - nodes[0] : 1;
    for (std::size_t k = 1; k < nodes.size(); ++k)
        if (nodes[k] - nodes[k - 1] != stride) return;
    target_class.first_node = nodes[0];
    target_class.node_stride = stride;
}

// One class of all n nodes; its tree made in `pieces` tasks through `run` (build_tree).
template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
SkipTargets whole_targets(std::int32_t n, const Positions* xyz, const std::vector<double>* values = nullptr,
                          std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) {
    SkipTargets targets;
    targets.spatial = xyz != nullptr;
    TargetClass& all = targets.classes.emplace_back();
    if (xyz == nullptr) {  // one group of all nodes in order: no list needed (n may be 2^31 - 1)
        all.identity = true;
        all.node_stride = 1;
        if (n > 0) all.tree.push_back({0, n, 0, TargetBox{}});
        return targets;
    }
    all.nodes.resize(static_cast<std::size_t>(std::max(n, 0)));
    in_slices(all.nodes.size(), checkpoint, [&all](std::size_t i) { all.nodes[i] = static_cast<std::int32_t>(i); });
    arrange_class(all, xyz, pieces, run, checkpoint);
    copy_in_order(all, xyz, values, pieces, run, checkpoint);
    note_places(targets, n, pieces, run, checkpoint);
    return targets;
}

// One class per node type present, in increasing type order; their trees made one after
// another, each in `pieces` tasks through `run` (build_tree).
template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
SkipTargets targets_by_type(const NodeTypes& mtypes, std::int32_t n, const Positions* xyz, std::size_t pieces = 1,
                            Run&& run = {}, Checkpoint&& checkpoint = {}) {
    SkipTargets targets;
    targets.spatial = xyz != nullptr;
    std::array<std::int32_t, 256> class_of_type;
    class_of_type.fill(-1);
    const auto counts = type_counts(mtypes, n);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        if (counts[t] == 0) continue;
        class_of_type[t] = static_cast<std::int32_t>(targets.classes.size());
        TargetClass& of_type = targets.classes.emplace_back();
        of_type.type = static_cast<std::uint8_t>(t);
        of_type.nodes.reserve(static_cast<std::size_t>(counts[t]));
    }
    in_slices(static_cast<std::size_t>(std::max(n, 0)), checkpoint, [&](std::size_t i) {
        const auto node = static_cast<std::int32_t>(i);
        targets.classes[static_cast<std::size_t>(class_of_type[mtypes[node]])].nodes.push_back(node);
    });
    for (TargetClass& target_class : targets.classes) {
        arrange_class(target_class, xyz, pieces, run, checkpoint);
        copy_in_order(target_class, xyz, nullptr, pieces, run, checkpoint);
        if (xyz == nullptr) find_even_spacing(target_class);
    }
    if (xyz != nullptr) note_places(targets, n, pieces, run, checkpoint);
    return targets;
}

// A box of sources: a row group's, or one row's point (low = high = the point).
struct SourceBox {
    Position low{}, high{};
};

inline SourceBox point_box(const Position& at) { return {at, at}; }

// The distance that bounds every d(source, target) of a source box and a target box from
// the side a decay rule needs: for b >= 0 (and NaN) the nearest points, for b < 0 the
// farthest corners; +inf for a target box that is not finite. Each gap is a rounded
// difference of two coordinates that bounds every rounded difference of a source's and a
// target's coordinates from the needed side (rounding is monotone), summed in the order of
// node_distance. For a point this is the point-to-box distance.
inline double box_pair_distance(const SourceBox& from, const TargetBox& box, double b) {
    if (!box.finite) return INFINITY;
    std::array<double, 3> gap;
    for (int axis = 0; axis < 3; ++axis) {
        const double from_low = from.low[axis], from_high = from.high[axis];
        const double low = box.low[axis], high = box.high[axis];
        if (!(b < 0)) {
            // std::max keeps its first argument unless it is less: a NaN stays NaN.
            gap[axis] = std::max(low - from_high, std::max(from_low - high, 0.0));
        } else {
            const double to_high = std::fabs(high - from_low), to_low = std::fabs(from_high - low);
            gap[axis] = to_high > to_low ? to_high : to_low;
        }
    }
    return std::sqrt((gap[0] * gap[0] + gap[1] * gap[1]) + gap[2] * gap[2]);
}

}  // namespace korvex
