// The row groups of the distance models' skip stream and their candidates (README.md, "The
// skip stream"), made once per call on the calling thread (they may throw std::bad_alloc).
//
// A model whose bound is not exact supplies, besides skip_targets(n):
//   skip_positions()            the positions of all nodes (the rows' tree is made of them);
//   skip_row_type(row)          the row's type tau (0 where rules do not depend on it);
//   skip_bound_for_type(tau)    a function of (class, source box, target box) bounding the
//                               probability of every pair of a source of the box of type
//                               tau and a target of the target box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "models/skip/candidate_lists.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/targets.hpp"

namespace korvex {

// The candidates of a source box for one bound, in walk order: for each class in order, a
// depth-first walk of its tree (a node's first child before its second), then its unplaced
// leaf. A node of rate 0 is passed over; a leaf, or a node of rate in bin k with
// T[k] * count <= SKIP_RUN_VISITS, is a candidate, given to `found` (false: stop, out of
// memory); any other node is replaced by its children. Returns false if `found` did.
template <class Model, class Bound, class Found>
bool walk_candidates(const SkipTargets& targets, const RateBins& bins, const Bound& bound, const SourceBox& from,
                     Found&& found) {
    std::int32_t stack[SKIP_WALK_DEPTH];
    for (std::size_t c = 0; c < targets.classes.size(); ++c) {
        const TargetClass& target_class = targets.classes[c];
        if (target_class.tree.empty()) continue;
        const TargetTreeNode* tree = target_class.tree.data();
        std::int32_t depth = 0;
        if (target_class.unplaced_root >= 0) stack[depth++] = target_class.unplaced_root;
        if (target_class.unplaced_root != 0) stack[depth++] = 0;
        while (depth > 0) {
            const std::int32_t index = stack[--depth];
            const TargetTreeNode& node = tree[index];
            const double rate = skip_rate<Model>(bound(target_class, from, node.box));
            if (!(rate > 0.0)) continue;
            const double bin_rate = bins.rate[static_cast<std::size_t>(bins.bin_of(rate))];
            if (node.second == 0 || bin_rate * static_cast<double>(node.end - node.begin) <= SKIP_RUN_VISITS) {
                if (!found(SkipCandidate{static_cast<std::int32_t>(c), index})) return false;
                continue;
            }
            stack[depth++] = node.second;
            stack[depth++] = index + 1;
        }
    }
    return true;
}

// The groups of a tree's placed part: each node with at most SKIP_GROUP_NODES nodes whose
// parent has more (or a leaf, or the root), in the tree's order, as `group(node)`.
template <class Group>
void for_each_row_group(const TargetClass& row_tree, Group&& group) {
    if (row_tree.tree.empty() || row_tree.unplaced_root == 0) return;
    std::int32_t stack[SKIP_WALK_DEPTH];
    std::int32_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const std::int32_t index = stack[--depth];
        const TargetTreeNode& node = row_tree.tree[static_cast<std::size_t>(index)];
        if (node.end - node.begin <= SKIP_GROUP_NODES || node.second == 0) {
            group(node);
            continue;
        }
        stack[depth++] = node.second;
        stack[depth++] = index + 1;
    }
}

// The lists of the groups that hold rows in [first_row, end_row) (a shard's), for those
// rows' types: a list per group and type.
template <class Model>
void make_candidate_lists(const Model& model, SkipTargets& targets, std::int32_t n, std::int32_t first_row,
                          std::int32_t end_row) {
    CandidateLists& lists = targets.lists;
    lists.bins = RateBins::made();
    lists.list_of_row.assign(static_cast<std::size_t>(n), -1);
    lists.self_class.assign(static_cast<std::size_t>(n), 0);
    for (std::size_t c = 0; c < targets.classes.size(); ++c)
        for (const std::int32_t node : targets.classes[c].nodes)
            lists.self_class[static_cast<std::size_t>(node)] = static_cast<std::int32_t>(c);
    lists.list_start.assign(1, 0);
    const Positions& xyz = model.skip_positions();
    // The rows' tree: the target tree itself where one class holds every node.
    TargetClass own_tree;
    const bool shared = targets.classes.size() == 1 && targets.classes[0].nodes.size() == static_cast<std::size_t>(n);
    if (!shared) {
        own_tree.nodes.resize(static_cast<std::size_t>(n));
        std::iota(own_tree.nodes.begin(), own_tree.nodes.end(), 0);
        arrange_class(own_tree, &xyz);
    }
    const TargetClass& row_tree = shared ? targets.classes[0] : own_tree;
    for_each_row_group(row_tree, [&](const TargetTreeNode& group) {
        const SourceBox box{group.box.low, group.box.high};
        std::array<bool, 256> seen{};
        for (std::int32_t g = group.begin; g < group.end; ++g) {
            const std::int32_t row = row_tree.nodes[static_cast<std::size_t>(g)];
            if (row < first_row || row >= end_row) continue;
            const std::uint8_t type = model.skip_row_type(row);
            if (seen[type]) continue;
            seen[type] = true;
            const auto list = static_cast<std::int32_t>(lists.list_start.size() - 1);
            walk_candidates<Model>(targets, lists.bins, model.skip_bound_for_type(type), box,
                                   [&lists](const SkipCandidate& candidate) {
                                       lists.candidates.push_back(candidate);
                                       return true;
                                   });
            lists.list_start.push_back(static_cast<std::int64_t>(lists.candidates.size()));
            for (std::int32_t h = g; h < group.end; ++h) {
                const std::int32_t other = row_tree.nodes[static_cast<std::size_t>(h)];
                if (other >= first_row && other < end_row && model.skip_row_type(other) == type)
                    lists.list_of_row[static_cast<std::size_t>(other)] = list;
            }
        }
    });
}

// The targets of a call whose rows [first_row, end_row) are swept, with the candidate
// lists where the model's bound is not exact. May throw std::bad_alloc.
template <class Model>
SkipTargets skip_targets_of(const Model& model, std::int32_t n, std::int32_t first_row, std::int32_t end_row) {
    if (n < 2) return SkipTargets{};
    SkipTargets targets = model.skip_targets(n);
    if constexpr (!Model::skip_bound_is_exact) make_candidate_lists(model, targets, n, first_row, end_row);
    return targets;
}

template <class Model>
SkipTargets skip_targets_of(const Model& model, std::int32_t n) {
    return skip_targets_of(model, n, 0, n);
}

}  // namespace korvex
