// The row groups of the distance models' skip stream and their candidates (README.md, "The
// skip stream"), made once per call on the calling thread (they may throw std::bad_alloc,
// and what the caller's checkpoint throws: targets.hpp).
//
// A model whose bound is not exact supplies, besides skip_targets(n, pieces, run):
//   skip_positions()            the positions of all nodes (the rows' tree is made of them);
//   skip_row_type(row)          the row's type tau (0 where rules do not depend on it);
//   skip_bound_for_type(tau)    a function of (class, source box, target box) bounding the
//                               probability of every pair of a source of the box of type
//                               tau and a target of the target box.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "models/skip/candidate_lists.hpp"
#include "models/skip/scratch_array.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/tables.hpp"

namespace korvex {

// A bound that is one decay rule per class (DecayBound), whose rates' bins the walk can
// have from the exponent without exp (DecayBinShortcut, rate_bins.hpp).
template <class Bound>
concept DecayRuleBound = requires(const Bound& bound, const TargetClass& target_class) {
    { bound.decay_rule(target_class) } -> std::convertible_to<DecayRule>;
};

// The candidates of a source box for one bound, in walk order: for each class in order, a
// depth-first walk of its tree (a node's first child before its second), then its unplaced
// leaf. A node of rate 0 is passed over; a leaf, or a node of rate in bin k with
// T[k] * count <= SKIP_RUN_VISITS, is a candidate, given to `found` (false: stop, out of
// memory); any other node is replaced by its children. Returns false if `found` did.
// For a decay rule a node's bin is the shortcut's where it gives one (it is then the bin of
// a positive rate), the rate's formula's elsewhere: the same bins.
template <class Model, class Bound, class Found>
bool walk_candidates(const SkipTargets& targets, const RateBins& bins, const Bound& bound, const SourceBox& from,
                     Found&& found) {
    std::int32_t stack[SKIP_WALK_DEPTH];
    DecayBinShortcut shortcut;
    for (std::size_t c = 0; c < targets.classes.size(); ++c) {
        const TargetClass& target_class = targets.classes[c];
        if (target_class.tree.empty()) continue;
        const TargetTreeNode* tree = target_class.tree.data();
        [[maybe_unused]] DecayRule rule{NAN, NAN};
        if constexpr (DecayRuleBound<Bound>) rule = bound.decay_rule(target_class);
        std::int32_t depth = 0;
        if (target_class.unplaced_root >= 0) stack[depth++] = target_class.unplaced_root;
        if (target_class.unplaced_root != 0) stack[depth++] = 0;
        while (depth > 0) {
            const std::int32_t index = stack[--depth];
            const TargetTreeNode& node = tree[index];
            int bin = -1;
            if constexpr (DecayRuleBound<Bound>)
                bin = shortcut.bin(rule.first, rule.second, box_pair_distance(from, node.box, rule.second));
            if (bin < 0) {
                const double rate = skip_rate<Model>(bound(target_class, from, node.box));
                if (!(rate > 0.0)) continue;
                bin = bins.bin_of(rate);
            }
            const double bin_rate = bins.rate[static_cast<std::size_t>(bin)];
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

// The candidates of a run of groups, made by one thread: the lists in group order, list l
// of the run being candidates[ends[l - 1], ends[l]).
struct CandidateChunk {
    ScratchArray<SkipCandidate> candidates;
    ScratchArray<std::int64_t> ends;
    bool out_of_memory = false;
};

// The lists of the groups that hold rows in [first_row, end_row) (a shard's), for those
// rows' types: a list per group and type. `run_chunks(count, make)` calls make(chunk) for
// chunk = 0 .. count - 1, on any threads (make is noexcept and writes only its chunk and
// its groups' rows of list_of_row); `chunks_for(groups)` says how many chunks to make. The
// steps on the calling thread call checkpoint() between them, as the targets' build does.
template <class Model, class ChunksFor, class RunChunks, class Checkpoint = NoCheckpoint>
void make_candidate_lists(const Model& model, SkipTargets& targets, std::int32_t n, std::int32_t first_row,
                          std::int32_t end_row, ChunksFor&& chunks_for, RunChunks&& run_chunks,
                          Checkpoint&& checkpoint = {}) {
    CandidateLists& lists = targets.lists;
    lists.bins = RateBins::made();
    lists.list_of_row.assign(static_cast<std::size_t>(n), -1);
    // Every node is in one class: each entry written once, by the class's tasks.
    lists.self_class.clear();
    lists.self_class.resize(static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < targets.classes.size(); ++c) {
        const std::vector<std::int32_t>& nodes = targets.classes[c].nodes;
        checkpoint();
        in_tasks(nodes.size(), chunks_for(nodes.size()), run_chunks, [&](std::size_t k) {
            lists.self_class[static_cast<std::size_t>(nodes[k])] = static_cast<std::int32_t>(c);
        });
    }
    const Positions& xyz = model.skip_positions();
    {
        // Each class's positions as floats in its order (models/sweep/tables.hpp's), in
        // slices of the classes' nodes one after the other, each slice on any thread; the
        // spread is the largest of the slices' (every node is in one class).
        constexpr std::size_t slice_nodes = 8192;  // a slice is worth a task
        const auto slices_of = [&chunks_for](std::size_t count) {
            return std::max<std::size_t>(1, std::min(chunks_for(count), count / slice_nodes + 1));
        };
        const auto node_count = static_cast<std::size_t>(n);
        std::vector<ModerateBox> boxes(slices_of(node_count));
        run_chunks(boxes.size(), [&](std::size_t slice) noexcept {
            boxes[slice] = moderate_box(xyz, node_count * slice / boxes.size(), node_count * (slice + 1) / boxes.size());
        });
        ModerateBox box;
        for (const ModerateBox& slice : boxes) box.take(slice);
        const std::array<double, 3> centre = box.centre();
        lists.float_points.resize(targets.classes.size());
        std::vector<std::size_t> class_start(targets.classes.size() + 1, 0);
        for (std::size_t c = 0; c < targets.classes.size(); ++c) {
            const std::size_t count = targets.classes[c].nodes.size();
            CandidateLists::FloatPoints& points = lists.float_points[c];
            points.x.resize(count);
            points.y.resize(count);
            points.z.resize(count);
            points.visit.resize(count);
            class_start[c + 1] = class_start[c] + count;
        }
        checkpoint();
        const std::size_t nodes = class_start.back();
        const std::size_t slices = slices_of(nodes);
        std::vector<double> spreads(slices, 0.0);
        run_chunks(slices, [&](std::size_t slice) noexcept {
            const std::size_t from = nodes * slice / slices, to = nodes * (slice + 1) / slices;
            std::size_t c = static_cast<std::size_t>(std::upper_bound(class_start.begin(), class_start.end(), from) -
                                                     class_start.begin()) - 1;
            double spread = 0.0;
            for (std::size_t at = from; at < to; ++at) {
                while (at >= class_start[c + 1]) ++c;
                const std::size_t k = at - class_start[c];
                CandidateLists::FloatPoints& points = lists.float_points[c];
                const std::int32_t node = targets.classes[c].nodes[k];
                const std::array<float, 3> moved = float_position(xyz[node], centre, spread);
                points.x[k] = moved[0];
                points.y[k] = moved[1];
                points.z[k] = moved[2];
                points.visit[k] = {moved[0], moved[1], moved[2], node};
            }
            spreads[slice] = spread;
        });
        lists.float_spread = 0.0;
        for (const double spread : spreads) lists.float_spread = std::max(lists.float_spread, spread);
    }
    lists.threshold_start.fill(-1);
    lists.thresholds.clear();
    if constexpr (requires { model.skip_bound_for_type(std::uint8_t{0}).decay_rule(targets.classes[0]); }) {
        for (std::int32_t row = first_row; row < end_row; ++row) {
            const std::uint8_t type = model.skip_row_type(row);
            if (lists.threshold_start[type] >= 0) continue;
            lists.threshold_start[type] = static_cast<std::int32_t>(lists.thresholds.size());
            const auto bound = model.skip_bound_for_type(type);
            for (const TargetClass& target_class : targets.classes) {
                const auto [a, b] = bound.decay_rule(target_class);
                const DecayConstants constants = decay_constants(a, b);
                lists.thresholds.push_back({constants.level, constants.decay_squared,
                                            distance_margin(lists.float_spread, easy_decay_rule(a, b) ? b : 0.0)});
            }
        }
    }
    // The rows' tree: the target tree itself where one class holds every node.
    TargetClass own_tree;
    const bool shared = targets.classes.size() == 1 && targets.classes[0].nodes.size() == static_cast<std::size_t>(n);
    if (!shared) {
        own_tree.nodes.resize(static_cast<std::size_t>(n));
        std::iota(own_tree.nodes.begin(), own_tree.nodes.end(), 0);
        arrange_class(own_tree, &xyz, chunks_for(static_cast<std::size_t>(n)), run_chunks, checkpoint);
    }
    const TargetClass& row_tree = shared ? targets.classes[0] : own_tree;
    const auto in_rows = [first_row, end_row](std::int32_t row) { return row >= first_row && row < end_row; };
    std::vector<const TargetTreeNode*> groups;
    for_each_row_group(row_tree, [&](const TargetTreeNode& group) {
        checkpoint();
        for (std::int32_t g = group.begin; g < group.end; ++g)
            if (in_rows(row_tree.nodes[static_cast<std::size_t>(g)])) return groups.push_back(&group);
    });
    const std::size_t chunk_count = groups.empty() ? 0 : std::max<std::size_t>(1, std::min(groups.size(), chunks_for(groups.size())));
    std::vector<CandidateChunk> chunks(chunk_count);
    const auto chunk_groups = [&groups, chunk_count](std::size_t chunk) {
        return std::pair{groups.size() * chunk / chunk_count, groups.size() * (chunk + 1) / chunk_count};
    };
    // Each chunk writes the rows of its groups their list's number within the chunk.
    run_chunks(chunk_count, [&](std::size_t chunk) noexcept {
        CandidateChunk& made = chunks[chunk];
        const auto [begin, end] = chunk_groups(chunk);
        for (std::size_t i = begin; i < end; ++i) {
            const TargetTreeNode& group = *groups[i];
            const SourceBox box{group.box.low, group.box.high};
            std::array<bool, 256> seen{};
            for (std::int32_t g = group.begin; g < group.end; ++g) {
                const std::int32_t row = row_tree.nodes[static_cast<std::size_t>(g)];
                if (!in_rows(row)) continue;
                const std::uint8_t type = model.skip_row_type(row);
                if (seen[type]) continue;
                seen[type] = true;
                const auto list = static_cast<std::int32_t>(made.ends.size());
                if (!walk_candidates<Model>(targets, lists.bins, model.skip_bound_for_type(type), box,
                                            [&made](const SkipCandidate& candidate) { return made.candidates.push(candidate); }) ||
                    !made.ends.push(static_cast<std::int64_t>(made.candidates.size()))) {
                    made.out_of_memory = true;
                    return;
                }
                for (std::int32_t h = g; h < group.end; ++h) {
                    const std::int32_t other = row_tree.nodes[static_cast<std::size_t>(h)];
                    if (in_rows(other) && model.skip_row_type(other) == type)
                        lists.list_of_row[static_cast<std::size_t>(other)] = list;
                }
            }
        }
    });
    // The chunks' lists one after the other: where each chunk's go, then each chunk copies
    // its own there and numbers its rows' lists from its first.
    std::vector<std::int64_t> candidate_base(chunk_count + 1, 0), list_base(chunk_count + 1, 0);
    for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
        const CandidateChunk& made = chunks[chunk];
        if (made.out_of_memory) throw std::bad_alloc();
        candidate_base[chunk + 1] = candidate_base[chunk] + static_cast<std::int64_t>(made.candidates.size());
        list_base[chunk + 1] = list_base[chunk] + static_cast<std::int64_t>(made.ends.size());
    }
    checkpoint();
    lists.candidates.resize(static_cast<std::size_t>(candidate_base[chunk_count]));
    lists.list_start.assign(static_cast<std::size_t>(list_base[chunk_count]) + 1, 0);
    run_chunks(chunk_count, [&](std::size_t chunk) noexcept {
        const CandidateChunk& made = chunks[chunk];
        const std::int64_t base = candidate_base[chunk];
        const std::int64_t first_list = list_base[chunk];
        std::copy(made.candidates.data(), made.candidates.data() + made.candidates.size(),
                  lists.candidates.data() + base);
        for (std::size_t l = 0; l < made.ends.size(); ++l)
            lists.list_start[static_cast<std::size_t>(first_list) + l + 1] = base + made.ends[l];
        const auto [begin, end] = chunk_groups(chunk);
        for (std::size_t i = begin; i < end; ++i)
            for (std::int32_t g = groups[i]->begin; g < groups[i]->end; ++g) {
                const std::int32_t row = row_tree.nodes[static_cast<std::size_t>(g)];
                if (in_rows(row)) lists.list_of_row[static_cast<std::size_t>(row)] += static_cast<std::int32_t>(first_list);
            }
    });
}

// On the calling thread alone.
template <class Model>
void make_candidate_lists(const Model& model, SkipTargets& targets, std::int32_t n, std::int32_t first_row,
                          std::int32_t end_row) {
    make_candidate_lists(
        model, targets, n, first_row, end_row, [](std::size_t) { return std::size_t{1}; },
        [](std::size_t count, const auto& make) {
            for (std::size_t chunk = 0; chunk < count; ++chunk) make(chunk);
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
