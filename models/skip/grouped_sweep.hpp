// One row of a distance model's skip sweep (README.md, "The skip stream"): the row bins
// its own rate on each candidate of its group (row_groups.hpp), decides its near leaves
// densely and its far targets in runs of merged bins, from its own segment of the block's
// stream (so any order of the rows gives the same edges). Its outputs, in order:
//   1. dense: a decision per near target, in candidate order;
//   2. jumps: the far runs' geometric jumps, giving the visits;
//   3. acceptances: a decision per visit, of clamp(p) / T[k0];
//   4. ties: each deferred decision of 1 and 3 resolved, in the order it was made.
//
// Runs on a worker thread: noexcept, allocating only through the edge buffer and its
// scratch arrays (a failure of either stops the block as out of memory).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "models/skip/candidate_lists.hpp"
#include "models/skip/rate_bins.hpp"
#include "models/skip/row_groups.hpp"
#include "models/skip/scratch_array.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// The class-order positions [begin, end) of a class.
struct SkipRange {
    std::int32_t target_class, begin, end;
};

// A far entry: its bin and its targets.
struct SkipFarEntry {
    std::int32_t bin;
    SkipRange range;
};

struct SkipVisit {
    std::int32_t target_class, k;
    double rate;
};

struct SkipTie {
    std::uint32_t col;
    double remainder;
};

template <class Model>
class GroupedRowSweep {
public:
    // The row's kept cols, appended to `cols` unsorted; `rng` is the row's segment.
    // False when the memory ran out (the buffer says so).
    template <class Cursor>
    bool row(const Model& model, const SkipTargets& targets, std::int32_t row, Pcg32& rng, Cursor& cols) noexcept {
        if (!collect(model, targets, row)) return out_of_memory(cols);
        const auto probability = model.skip_probability_for_row(row);
        const std::int32_t self_class = targets.lists.self_class[static_cast<std::size_t>(row)];
        const std::int32_t self_k = targets.place[static_cast<std::size_t>(row)];
        ties_.clear();
        const auto decide = [&](std::uint32_t col, double x) {
            const FirstDecision d = decide_first(x, next_u32(rng));
            cols.put(col, d.verdict == Decision::keep);
            return d.verdict != Decision::tie || ties_.push({col, d.remainder});
        };
        // 1. Dense.
        for (std::size_t e = 0; e < near_.size(); ++e) {
            const SkipRange range = near_[e];
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(range.target_class)];
            if (!cols.room(range.end - range.begin)) return false;
            for (std::int32_t k = range.begin; k < range.end; ++k) {
                if (range.target_class == self_class && k == self_k) continue;
                const auto col = static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(k)]);
                if (!decide(col, clamped_probability(probability(target_class, k)))) return out_of_memory(cols);
            }
        }
        // 2. Jumps, run by run.
        if (!jump_runs(targets, rng, self_class, self_k)) return out_of_memory(cols);
        // 3. Acceptances.
        if (!cols.room(static_cast<std::int64_t>(visits_.size()))) return false;
        for (std::size_t v = 0; v < visits_.size(); ++v) {
            const SkipVisit visit = visits_[v];
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(visit.target_class)];
            const auto col = static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(visit.k)]);
            if (!decide(col, clamped_probability(probability(target_class, visit.k)) / visit.rate))
                return out_of_memory(cols);
        }
        // 4. Ties.
        for (std::size_t t = 0; t < ties_.size(); ++t)
            if (resolve_tie(ties_[t].remainder, [&rng] { return next_u32(rng); }) && !cols.push(ties_[t].col))
                return false;
        return true;
    }

private:
    ScratchArray<SkipCandidate> own_;  // the candidates of a row that is its own group
    ScratchArray<SkipRange> near_;
    ScratchArray<SkipFarEntry> far_, sorted_;
    static constexpr int SORT_DIGIT_BITS = 7;
    static constexpr int SORT_DIGITS = 1 << SORT_DIGIT_BITS;
    ScratchArray<SkipVisit> visits_;
    ScratchArray<SkipTie> ties_;
    DecayBinShortcut shortcut_;

    template <class Cursor>
    static bool out_of_memory(Cursor& cols) noexcept {
        cols.commit();
        cols.buffer.out_of_memory = true;
        return false;
    }

    // The row's near entries and its far entries sorted by bin (candidate order within a bin).
    bool collect(const Model& model, const SkipTargets& targets, std::int32_t row) noexcept {
        const CandidateLists& lists = targets.lists;
        const RateBins& bins = lists.bins;
        const std::uint8_t type = model.skip_row_type(row);
        const auto bound = model.skip_bound_for_type(type);
        const SourceBox from = point_box(model.skip_positions()[row]);
        const std::int32_t list = lists.list_of_row[static_cast<std::size_t>(row)];
        const SkipCandidate* found = nullptr;
        std::size_t count = 0;
        if (list >= 0) {
            found = lists.candidates.data() + lists.list_start[static_cast<std::size_t>(list)];
            count = static_cast<std::size_t>(lists.list_start[static_cast<std::size_t>(list) + 1] -
                                             lists.list_start[static_cast<std::size_t>(list)]);
        } else {  // a row with a non-finite coordinate: its own group, its point the box
            own_.clear();
            if (!walk_candidates<Model>(targets, bins, bound, from,
                                        [this](const SkipCandidate& candidate) { return own_.push(candidate); }))
                return false;
            found = own_.data();
            count = own_.size();
        }
        near_.clear();
        far_.clear();
        if (!near_.reserve(count) || !far_.reserve(count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(found[i].target_class)];
            const TargetTreeNode& node = target_class.tree[static_cast<std::size_t>(found[i].node)];
            int bin = -1;
            if constexpr (requires { bound.decay_rule(target_class); }) {
                if (node.box.finite) {
                    const auto [a, b] = bound.decay_rule(target_class);
                    bin = shortcut_.bin(a, b, box_pair_distance(from, node.box, b));
                }
            }
            if (bin < 0) {
                const double rate = skip_rate<Model>(bound(target_class, from, node.box));
                if (!(rate > 0.0)) continue;
                bin = bins.bin_of(rate);
            }
            const SkipRange range{found[i].target_class, node.begin, node.end};
            if (node.second == 0 && bin <= SKIP_NEAR_BIN)
                near_.push(range);
            else
                far_.push({bin, range});
        }
        return sort_far_by_bin();
    }

    // far_ sorted by bin, candidate order kept within a bin (they come in that order): a
    // radix sort of two digits, each pass stable.
    bool sort_far_by_bin() noexcept {
        static_assert(RATE_BIN_LAST < (1 << (2 * SORT_DIGIT_BITS)));
        const std::size_t count = far_.size();
        if (count < 2) return true;
        if (!sorted_.reserve(count)) return false;
        SkipFarEntry* from = far_.data();
        SkipFarEntry* to = sorted_.data();
        for (int pass = 0; pass < 2; ++pass) {
            const int shift = pass * SORT_DIGIT_BITS;
            std::size_t starts[SORT_DIGITS + 1] = {};
            for (std::size_t i = 0; i < count; ++i) ++starts[((from[i].bin >> shift) & (SORT_DIGITS - 1)) + 1];
            for (int d = 0; d < SORT_DIGITS; ++d) starts[d + 1] += starts[d];
            for (std::size_t i = 0; i < count; ++i) to[starts[(from[i].bin >> shift) & (SORT_DIGITS - 1)]++] = from[i];
            std::swap(from, to);
        }
        return true;  // two passes: the sorted entries are back in far_
    }

    // The far runs: from the lowest bin k0 on, all of k0's entries at rate T[k0], and the
    // next bins (all of a bin's entries or none) while T[k0] * (positions taken in beyond
    // k0's own) <= SKIP_MERGE_VISITS. Each run's visits go to visits_, the row's own
    // position dropped.
    bool jump_runs(const SkipTargets& targets, Pcg32& rng, std::int32_t self_class, std::int32_t self_k) noexcept {
        const RateBins& bins = targets.lists.bins;
        visits_.clear();
        const std::size_t entries = far_.size();
        std::size_t i = 0;
        while (i < entries) {
            const std::size_t first = i;
            const int k0 = far_[i].bin;
            const double rate = bins.rate[static_cast<std::size_t>(k0)];
            std::int64_t length = 0;
            for (; i < entries && far_[i].bin == k0; ++i) length += far_[i].range.end - far_[i].range.begin;
            std::int64_t taken = 0;
            while (i < entries) {
                std::size_t j = i;
                std::int64_t count = 0;
                for (; j < entries && far_[j].bin == far_[i].bin; ++j) count += far_[j].range.end - far_[j].range.begin;
                if (!(rate * static_cast<double>(taken + count) <= SKIP_MERGE_VISITS)) break;
                taken += count;
                i = j;
            }
            length += taken;
            // The run's positions are its entries' ranges one after the other.
            const double scale = bins.inverse_log_miss[static_cast<std::size_t>(k0)];
            std::size_t entry = first;
            std::int64_t entry_start = 0;  // the run position of the entry's first target
            std::int64_t position = 0;
            for (;;) {
                const double jump = next_jump_log(rng) * scale;
                if (!(jump < static_cast<double>(length - position))) break;
                position += static_cast<std::int64_t>(jump);
                for (;;) {
                    const SkipRange& range = far_[entry].range;
                    const std::int64_t size = range.end - range.begin;
                    if (position < entry_start + size) break;
                    entry_start += size;
                    ++entry;
                }
                const SkipRange& range = far_[entry].range;
                const auto k = static_cast<std::int32_t>(range.begin + (position - entry_start));
                if (!(range.target_class == self_class && k == self_k) &&
                    !visits_.push({range.target_class, k, rate}))
                    return false;
                if (++position >= length) break;
            }
        }
        return true;
    }
};

}  // namespace korvex
