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
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "models/skip/candidate_lists.hpp"
#include "models/skip/rate_bins.hpp"
#include "models/skip/row_groups.hpp"
#include "models/skip/scratch_array.hpp"
#include "models/skip/skip_kit.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// The class-order positions [begin, end) of a class.
struct SkipRange {
    std::int32_t target_class, begin, end;
};

// A visit of a far run: its target and the run's first bin k0 (its rate T[k0]).
struct SkipVisit {
    std::int32_t target_class, k, bin;
};

struct SkipTie {
    std::uint32_t col;
    double remainder;
};

// `Kit` is the kernel's (skip_kit.hpp). Its fill computes the jump logarithms ahead, and
// the row's stream is then put where the jumps one at a time would leave it, two outputs a
// jump. Its dense lanes, where it has them, decide the DD2 family's dense targets and
// acceptances several at a time; the loops they replace stay the reference, for every
// other kernel and model.
template <class Model, class Kit = SkipKitPortable>
class GroupedRowSweep {
    using Fill = typename Kit::JumpFill;
    using Lanes = typename Kit::Dense;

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
        const auto decide_drawn = [&](std::uint32_t col, double x, std::uint32_t m) {
            const FirstDecision d = decide_first(x, m);
            cols.put(col, d.verdict == Decision::keep);
            return d.verdict != Decision::tie || ties_.push({col, d.remainder});
        };
        const auto decide = [&](std::uint32_t col, double x) { return decide_drawn(col, x, next_u32(rng)); };
        // 1. Dense. A model of one decay rule per class (the DD2 family) decides a target
        // from the float squared distance against thresholds from the draw's top 24 bits
        // (distance_bounds.hpp: kept when p > (top + 1) 2^-24, so U < p; dropped when
        // p <= top 2^-24, top > 0, so U >= p), the formula only within their margin.
        const auto bound = model.skip_bound_for_type(model.skip_row_type(row));
        constexpr bool by_thresholds = requires { bound.decay_rule(targets.classes[0]); };
        const SkipThresholds* thresholds = nullptr;
        float row_x = 0.0f, row_y = 0.0f, row_z = 0.0f;
        if constexpr (by_thresholds) {
            const std::int32_t start = targets.lists.threshold_start[model.skip_row_type(row)];
            if (start >= 0) {
                thresholds = targets.lists.thresholds.data() + start;
                const CandidateLists::FloatPoints& own = targets.lists.float_points[static_cast<std::size_t>(self_class)];
                row_x = own.x[static_cast<std::size_t>(self_k)];
                row_y = own.y[static_cast<std::size_t>(self_k)];
                row_z = own.z[static_cast<std::size_t>(self_k)];
            }
        }
        // A kernel's lanes take these decisions, and the acceptances, several at a time.
        bool on_lanes = false;
        if constexpr (by_thresholds && !std::is_void_v<Lanes>) {
            on_lanes = thresholds != nullptr;
            if (on_lanes && !dense_on_lanes(targets, probability, thresholds, typename Lanes::Point{row_x, row_y, row_z},
                                            self_class, self_k, rng, cols))
                return false;
        }
        for (std::size_t e = 0; e < (on_lanes ? 0 : near_.size()); ++e) {
            const SkipRange range = near_[e];
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(range.target_class)];
            if (!cols.room(range.end - range.begin)) return false;
            if (by_thresholds && thresholds != nullptr) {
                const SkipThresholds rule = thresholds[range.target_class];
                const CandidateLists::FloatPoints& points =
                    targets.lists.float_points[static_cast<std::size_t>(range.target_class)];
                for (std::int32_t k = range.begin; k < range.end; ++k) {
                    if (range.target_class == self_class && k == self_k) continue;
                    const auto col = static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(k)]);
                    const std::uint32_t m = next_u32(rng);
                    const float dx = row_x - points.x[static_cast<std::size_t>(k)];
                    const float dy = row_y - points.y[static_cast<std::size_t>(k)];
                    const float dz = row_z - points.z[static_cast<std::size_t>(k)];
                    const float q = rule.decay_squared * ((dx * dx + dy * dy) + dz * dz);
                    const std::uint32_t top = m >> 8u;
                    const float keep_below =
                        distance_thresholds(rule.level, draw_ticks(top + 1u), rule.margin).accept_below;
                    const float drop_above = distance_thresholds(rule.level, draw_ticks(top), rule.margin).reject_above;
                    const bool kept = q < keep_below;
                    if (!kept && !(top != 0u && q > drop_above)) [[unlikely]] {
                        if (!decide_drawn(col, clamped_probability(probability(target_class, k)), m))
                            return out_of_memory(cols);
                        continue;
                    }
                    cols.put(col, kept);
                }
            } else {
                for (std::int32_t k = range.begin; k < range.end; ++k) {
                    if (range.target_class == self_class && k == self_k) continue;
                    const auto col = static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(k)]);
                    if (!decide(col, clamped_probability(probability(target_class, k)))) return out_of_memory(cols);
                }
            }
        }
        // 2. Jumps, run by run.
        if (!jump_runs(targets, rng, self_class, self_k)) return out_of_memory(cols);
        // 3. Acceptances.
        if constexpr (by_thresholds && !std::is_void_v<Lanes>) {
            if (on_lanes && !acceptances_on_lanes(targets, probability, thresholds,
                                                  typename Lanes::Point{row_x, row_y, row_z}, rng, cols))
                return false;
        }
        if (!cols.room(static_cast<std::int64_t>(visits_.size()))) return false;
        for (std::size_t v = 0; v < (on_lanes ? 0 : visits_.size()); ++v) {
            const SkipVisit visit = visits_[v];
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(visit.target_class)];
            const auto col = static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(visit.k)]);
            const double rate = targets.lists.bins.rate[static_cast<std::size_t>(visit.bin)];
            if (!decide(col, clamped_probability(probability(target_class, visit.k)) / rate))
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
    // A row's near and far candidates (their indices in candidate order), the far ones' bins.
    ScratchArray<std::int32_t> near_index_, far_index_, far_bin_;
    // The far entries grouped by bin: per bin (RATE_BIN_LAST + 1 of them) its positions and
    // its far entries (both zero between rows), and a byte set where the row has an entry.
    // Then the far entries in bin order (candidate order within a bin), each with its first
    // position, the bins' positions one after the other; and the row's bins taken, in
    // increasing order.
    ScratchArray<std::int64_t> bin_positions_;
    ScratchArray<std::int32_t> bin_head_;
    ScratchArray<std::uint8_t> bin_seen_;
    ScratchArray<std::int32_t> far_order_;
    ScratchArray<std::int64_t> far_start_;
    struct TakenBin {
        std::int32_t bin, head;  // head: the bin's first entry in far_order_
        std::int64_t positions;
    };
    ScratchArray<TakenBin> taken_;
    ScratchArray<SkipVisit> visits_;
    ScratchArray<SkipTie> ties_;
    ScratchArray<std::uint32_t> lane_draws_;  // the draws of a step on the lanes
    struct NoLanes {};
    [[no_unique_address]] std::conditional_t<std::is_void_v<Lanes>, NoLanes, Lanes> lanes_;
    DecayBinShortcut shortcut_;

    template <class Cursor>
    static bool out_of_memory(Cursor& cols) noexcept {
        cols.commit();
        cols.buffer.out_of_memory = true;
        return false;
    }

    // Step 1 on the lanes: the draws of all near targets made first, each at its target's
    // place in the near ranges one after the other (the row's own place, which takes no
    // output, opened after them), then every range decided a vector at a time.
    template <class Point, class Probability, class Cursor>
    bool dense_on_lanes(const SkipTargets& targets, const Probability& probability, const SkipThresholds* thresholds,
                        Point point, std::int32_t self_class, std::int32_t self_k, Pcg32& rng, Cursor& cols) noexcept {
        std::int64_t places = 0, self_place = -1;
        for (std::size_t e = 0; e < near_.size(); ++e) {
            const SkipRange range = near_[e];
            if (range.target_class == self_class && self_k >= range.begin && self_k < range.end)
                self_place = places + (self_k - range.begin);
            places += range.end - range.begin;
        }
        const std::int64_t outputs = places - (self_place >= 0 ? 1 : 0);
        if (!lane_draws_.resize(static_cast<std::size_t>(places) + Lanes::DRAW_LANES + Lanes::WIDTH))
            return out_of_memory(cols);
        std::uint32_t* const draws = lane_draws_.data();
        const Pcg32 first_output = rng;
        lanes_.draws(rng, draws, static_cast<std::int32_t>(outputs));
        if (self_place >= 0)
            std::memmove(draws + self_place + 1, draws + self_place,
                         static_cast<std::size_t>(outputs - self_place) * sizeof *draws);
        if (!cols.room(places + Lanes::WIDTH)) return false;
        const auto range_at = [&](std::size_t e) noexcept {
            const SkipRange range = near_[e];
            const auto c = static_cast<std::size_t>(range.target_class);
            const CandidateLists::FloatPoints& points = targets.lists.float_points[c];
            const SkipThresholds rule = thresholds[range.target_class];
            const std::vector<std::int32_t>& nodes = targets.classes[c].nodes;
            return typename Lanes::Range{points.x.data(),
                                         points.y.data(),
                                         points.z.data(),
                                         nodes.data(),
                                         static_cast<std::int32_t>(nodes.size()),
                                         range.begin,
                                         range.end,
                                         range.target_class == self_class ? self_k : -1,
                                         {rule.level, rule.decay_squared, rule.margin}};
        };
        const auto exact = [&](std::size_t e, std::int32_t k, std::int64_t place) noexcept {
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(near_[e].target_class)];
            const std::uint32_t m = output_at(first_output, place - (self_place >= 0 && place > self_place ? 1 : 0));
            const FirstDecision d = decide_first(clamped_probability(probability(target_class, k)), m);
            if (d.verdict == Decision::tie &&
                !ties_.push({static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(k)]), d.remainder}))
                return -1;
            return d.verdict == Decision::keep ? 1 : 0;
        };
        std::uint32_t* const next = Lanes::dense(point, near_.size(), range_at, draws, cols.next, exact);
        if (next == nullptr) return out_of_memory(cols);
        cols.next = next;
        return true;
    }

    // Step 3 on the lanes: the visits' draws made first, then the visits decided a vector
    // at a time.
    template <class Point, class Probability, class Cursor>
    bool acceptances_on_lanes(const SkipTargets& targets, const Probability& probability,
                              const SkipThresholds* thresholds, Point point, Pcg32& rng, Cursor& cols) noexcept {
        const auto count = static_cast<std::int32_t>(visits_.size());
        if (count == 0) return true;
        if (!lane_draws_.resize(static_cast<std::size_t>(count) + Lanes::DRAW_LANES + Lanes::WIDTH))
            return out_of_memory(cols);
        if (!cols.room(std::int64_t{count} + Lanes::WIDTH)) return false;
        std::uint32_t* const draws = lane_draws_.data();
        const Pcg32 first_output = rng;
        lanes_.draws(rng, draws, count);
        const SkipVisit* const visits = visits_.data();
        const auto visit_at = [&](std::int32_t v) noexcept {
            const SkipVisit visit = visits[v];
            const auto c = static_cast<std::size_t>(visit.target_class);
            const auto k = static_cast<std::size_t>(visit.k);
            const CandidateLists::FloatPoints::Visit target = targets.lists.float_points[c].visit[k];
            const SkipThresholds rule = thresholds[visit.target_class];
            return typename Lanes::Visit{target.x, target.y, target.z, static_cast<std::uint32_t>(target.node),
                                         {rule.level, rule.decay_squared, rule.margin}, visit.bin};
        };
        const auto exact = [&](std::int32_t v) noexcept {
            const SkipVisit visit = visits[v];
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(visit.target_class)];
            const double rate = targets.lists.bins.rate[static_cast<std::size_t>(visit.bin)];
            const FirstDecision d = decide_first(clamped_probability(probability(target_class, visit.k)) / rate,
                                                 output_at(first_output, v));
            if (d.verdict == Decision::tie &&
                !ties_.push({static_cast<std::uint32_t>(target_class.nodes[static_cast<std::size_t>(visit.k)]),
                             d.remainder}))
                return -1;
            return d.verdict == Decision::keep ? 1 : 0;
        };
        std::uint32_t* const next = Lanes::acceptances(point, count, visit_at, draws, cols.next, exact);
        if (next == nullptr) return out_of_memory(cols);
        cols.next = next;
        return true;
    }

    // Output `index` of the stream from `from` on (whole: the lanes keep its high bits).
    static std::uint32_t output_at(const Pcg32& from, std::int64_t index) noexcept {
        return pcg32_output(jumped(from.state, pcg32_jump(from.increment, static_cast<std::uint64_t>(index))));
    }

    // The candidates of the rows of one list (or of a row of its own), copied once in
    // structure-of-arrays order, so that each of those rows bins them from a few
    // sequential arrays instead of its class's tree nodes: per candidate its box, its
    // decay rule's b and log a + 2^-32 (NaN where the shortcut does not apply: a rule it
    // does not take, a box that is not finite, a model of no single decay rule), its range
    // and whether it is a leaf.
    struct CopiedCandidates {
        std::int32_t list = -1;  // the list copied; -1: none (a row of its own is never kept)
        const SkipCandidate* found = nullptr;
        std::size_t count = 0;
        ScratchArray<double> low[3], high[3], decay, log_a;
        ScratchArray<SkipRange> range;
        ScratchArray<std::int32_t> positions;  // its range's length
        ScratchArray<std::uint8_t> leaf;
        ScratchArray<std::int32_t> bin;  // the row's, -2 where the rate's formula decides
        // (The box, rule, leaf and bin columns padded by SKIP_BIN_PADDING zeros for the lanes.)
    } copied_;

    template <class Bound>
    bool copy_candidates(const SkipTargets& targets, const Bound& bound, std::int32_t list, const SkipCandidate* found,
                         std::size_t count) noexcept {
        CopiedCandidates& c = copied_;
        if (list >= 0 && c.list == list) return true;
        c.list = -1;
        const std::size_t padded = count + SKIP_BIN_PADDING;
        for (int axis = 0; axis < 3; ++axis)
            if (!c.low[axis].resize(padded) || !c.high[axis].resize(padded)) return false;
        if (!c.decay.resize(padded) || !c.log_a.resize(padded) || !c.range.resize(count) || !c.positions.resize(count) ||
            !c.leaf.resize(padded) ||
            !c.bin.resize(padded))
            return false;
        for (std::size_t i = count; i < padded; ++i) {
            for (int axis = 0; axis < 3; ++axis) c.low[axis][i] = c.high[axis][i] = 0.0;
            c.decay[i] = c.log_a[i] = 0.0;
            c.leaf[i] = 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const TargetClass& target_class = targets.classes[static_cast<std::size_t>(found[i].target_class)];
            const TargetTreeNode& node = target_class.tree[static_cast<std::size_t>(found[i].node)];
            double decay = NAN, log_a = NAN;
            if constexpr (requires { bound.decay_rule(target_class); }) {
                if (node.box.finite) {
                    const auto [a, b] = bound.decay_rule(target_class);
                    log_a = shortcut_.log_term(a, b);
                    decay = b;
                }
            }
            for (int axis = 0; axis < 3; ++axis) {
                c.low[axis][i] = node.box.finite ? node.box.low[static_cast<std::size_t>(axis)] : 0.0;
                c.high[axis][i] = node.box.finite ? node.box.high[static_cast<std::size_t>(axis)] : 0.0;
            }
            c.decay[i] = decay;
            c.log_a[i] = log_a;
            c.range[i] = {found[i].target_class, node.begin, node.end};
            c.positions[i] = node.end - node.begin;
            c.leaf[i] = node.second == 0 ? 1 : 0;
        }
        c.found = found;
        c.count = count;
        c.list = list;
        return true;
    }

    // The row's near entries and its far entries sorted by bin (candidate order within a bin).
    bool collect(const Model& model, const SkipTargets& targets, std::int32_t row) noexcept {
        const CandidateLists& lists = targets.lists;
        const RateBins& bins = lists.bins;
        const std::uint8_t type = model.skip_row_type(row);
        const auto bound = model.skip_bound_for_type(type);
        const SourceBox from = point_box(model.skip_positions()[row]);
        const std::int32_t list = lists.list_of_row[static_cast<std::size_t>(row)];
        if (list >= 0) {
            const std::int64_t first = lists.list_start[static_cast<std::size_t>(list)];
            const auto count = static_cast<std::size_t>(lists.list_start[static_cast<std::size_t>(list) + 1] - first);
            if (!copy_candidates(targets, bound, list, lists.candidates.data() + first, count)) return false;
        } else {  // a row with a non-finite coordinate: its own group, its point the box
            own_.clear();
            if (!walk_candidates<Model>(targets, bins, bound, from,
                                        [this](const SkipCandidate& candidate) { return own_.push(candidate); }) ||
                !copy_candidates(targets, bound, -1, own_.data(), own_.size()))
                return false;
        }
        CopiedCandidates& c = copied_;
        const std::size_t count = c.count;
        // Pass 1: the shortcut's bin of every candidate, on the kernel's lanes.
        Kit::Bins::shortcut_bins({{c.low[0].data(), c.low[1].data(), c.low[2].data()},
                                               {c.high[0].data(), c.high[1].data(), c.high[2].data()},
                                               c.decay.data(),
                                               c.log_a.data(),
                                               {from.low[0], from.low[1], from.low[2]}},
                                              c.bin.data(), count);
        // Pass 2: the formula where the shortcut gave no bin, and the split into near
        // leaves and far entries (their indices; the far ones' bins).
        const std::size_t room = count + SKIP_BIN_PADDING;
        if (!near_index_.resize(room) || !far_index_.resize(room) || !far_bin_.resize(room)) return false;
        const auto [near_count, far_count] = Kit::Bins::split(
            c.bin.data(), c.leaf.data(), count, SKIP_NEAR_BIN, near_index_.data(), far_index_.data(), far_bin_.data(),
            [&](std::size_t i) noexcept {
                const TargetClass& target_class = targets.classes[static_cast<std::size_t>(c.found[i].target_class)];
                const TargetTreeNode& node = target_class.tree[static_cast<std::size_t>(c.found[i].node)];
                const double rate = skip_rate<Model>(bound(target_class, from, node.box));
                return rate > 0.0 ? bins.bin_of(rate) : -1;
            });
        const std::int32_t* const near_at = near_index_.data();
        // Near leaves that follow each other in their class as in the list (the tree's
        // neighbours) make one range: the same targets in the same order, in fewer and
        // fuller vectors.
        near_.clear();
        if (!near_.resize(near_count)) return false;
        SkipRange* const ranges = near_.data();
        std::size_t merged = 0;
        for (std::size_t e = 0; e < near_count; ++e) {
            const SkipRange range = c.range[static_cast<std::size_t>(near_at[e])];
            SkipRange& last = ranges[merged - (merged > 0 ? 1 : 0)];
            if (merged > 0 && last.target_class == range.target_class && last.end == range.begin)
                last.end = range.end;
            else
                ranges[merged++] = range;
        }
        near_.resize(merged);
        return group_far_by_bin(far_count);
    }

    // The row's `count` far entries (far_index_, far_bin_) grouped by bin, candidate order
    // kept within a bin: counted and their positions summed per bin, the bins taken found
    // eight at a time from their bytes (a row's far bins span ~10^3 bins, its far entries a
    // few hundred) and given their places one after the other, then each entry written at
    // its bin's next place with its first position (far_order_, far_start_). A run's
    // entries are then one slice, where a jump's entry is found by a search of fixed length
    // instead of a walk whose end the branches mispredict.
    bool group_far_by_bin(std::size_t count) noexcept {
        constexpr std::size_t bin_count = RATE_BIN_LAST + 1;
        if (bin_positions_.size() == 0) {  // once: every bin's positions, entries and byte zero (bytes padded to 8)
            if (!bin_positions_.resize(bin_count) || !bin_seen_.resize(bin_count + 8) || !bin_head_.resize(bin_count))
                return false;
            std::fill(bin_positions_.data(), bin_positions_.data() + bin_count, std::int64_t{0});
            std::fill(bin_seen_.data(), bin_seen_.data() + bin_count + 8, std::uint8_t{0});
            std::fill(bin_head_.data(), bin_head_.data() + bin_count, std::int32_t{0});
        }
        taken_.clear();
        if (count == 0) return true;
        if (!far_order_.resize(count) || !far_start_.resize(count) || !taken_.reserve(count)) return false;
        std::int64_t* const positions = bin_positions_.data();
        std::int32_t* const heads = bin_head_.data();
        std::uint8_t* const seen = bin_seen_.data();
        const std::int32_t* const far_at = far_index_.data();
        const std::int32_t* const far_bins = far_bin_.data();
        const std::int32_t* const sizes = copied_.positions.data();
        int low = RATE_BIN_LAST, high = 0;
        for (std::size_t e = 0; e < count; ++e) {
            const int bin = far_bins[e];
            const auto k = static_cast<std::size_t>(bin);
            ++heads[k];
            positions[k] += sizes[far_at[e]];
            seen[k] = 1;
            low = bin < low ? bin : low;
            high = bin > high ? bin : high;
        }
        std::int32_t place = 0;
        for (int w = low & ~7; w <= high; w += 8) {  // eight bins' bytes at a time
            std::uint64_t bytes;
            std::memcpy(&bytes, seen + w, 8);
            if (bytes == 0) continue;
            std::memset(seen + w, 0, 8);
            for (; bytes != 0; bytes &= bytes - 1) {  // each byte taken is 1: its lowest bit
                const int k = w + std::countr_zero(bytes) / 8;
                taken_.push({k, place, positions[k]});
                positions[k] = 0;
                place += heads[k];
                heads[k] = place - heads[k];  // the bin's first place
            }
        }
        std::int32_t* const order = far_order_.data();
        std::int64_t* const starts = far_start_.data();
        for (std::size_t e = 0; e < count; ++e) order[heads[static_cast<std::size_t>(far_bins[e])]++] = far_at[e];
        for (std::size_t t = 0; t < taken_.size(); ++t) heads[static_cast<std::size_t>(taken_[t].bin)] = 0;
        std::int64_t position = 0;
        for (std::size_t at = 0; at < count; ++at) {
            starts[at] = position;
            position += sizes[order[at]];
        }
        return true;
    }

    // The far runs: from the lowest bin k0 on, all of k0's entries at rate T[k0], and the
    // next bins (all of a bin's entries or none) while T[k0] * (positions taken in beyond
    // k0's own) <= SKIP_MERGE_VISITS. Each run's visits go to visits_, the row's own
    // position dropped.
    bool jump_runs(const SkipTargets& targets, Pcg32& rng, std::int32_t self_class, std::int32_t self_k) noexcept {
        const RateBins& bins = targets.lists.bins;
        visits_.clear();
        Pcg32 ahead = rng;
        // The first fill holds about the row's expected jumps (a visit at each bin's own
        // rate, which merged bins only raise, and one ending jump a bin), so that a row of
        // few edges computes fewer logarithms than a batch; later fills hold a batch. Any
        // counts give the same values.
        double expected = 0.0;
        for (std::size_t i = 0; i < taken_.size(); ++i)
            expected += bins.rate[static_cast<std::size_t>(taken_[i].bin)] * static_cast<double>(taken_[i].positions) + 1.0;
        int next_count = Fill::batch;
        if (expected * 1.25 + 8.0 < static_cast<double>(Fill::batch)) {
            const int wanted = static_cast<int>(expected * 1.25) + 8;
            next_count = (wanted + Fill::step - 1) / Fill::step * Fill::step;
        }
        int filled = 0, used = 0;
        std::uint64_t jumps = 0;
        const auto next_log = [&]() noexcept {
            if (used == filled) {
                Fill::fill(ahead, logs_, next_count);
                filled = next_count;
                next_count = Fill::batch;
                used = 0;
            }
            ++jumps;
            return logs_[used++];
        };
        const bool done = jump_runs_from(bins, next_log, self_class, self_k);
        rng.state = jumped(rng.state, pcg32_jump(rng.increment, 2 * jumps));
        return done;
    }

    alignas(64) double logs_[Fill::batch];

    template <class NextLog>
    bool jump_runs_from(const RateBins& bins, NextLog& next_log, std::int32_t self_class, std::int32_t self_k) noexcept {
        const std::size_t bins_taken = taken_.size();
        const TakenBin* const taken_bins = taken_.data();
        const std::int32_t* const order = far_order_.data();
        const std::int64_t* const starts = far_start_.data();
        const SkipRange* const ranges = copied_.range.data();
        const auto entries = static_cast<std::int32_t>(far_order_.size());
        std::int64_t run_start = 0;  // the first position of the run, counted over all bins taken
        std::size_t i = 0;           // the next bin taken
        while (i < bins_taken) {
            const std::size_t first = i;
            const int k0 = taken_bins[i].bin;
            const double rate = bins.rate[static_cast<std::size_t>(k0)];
            std::int64_t length = taken_bins[i].positions;
            ++i;
            std::int64_t taken = 0;
            while (i < bins_taken) {
                const std::int64_t count = taken_bins[i].positions;
                if (!(rate * static_cast<double>(taken + count) <= SKIP_MERGE_VISITS)) break;
                taken += count;
                ++i;
            }
            length += taken;
            // The run's entries are one slice of far_order_, its bins' one after the other:
            // a jump's entry is the slice's last whose first position is not beyond the
            // jump's (never an entry of no positions: the next one starts where it does),
            // found by halving the slice, a number of steps fixed by the slice's length, so
            // that the branches see the same steps for every jump of the run.
            const std::int64_t* const slice = starts + taken_bins[first].head;
            const auto slice_entries =
                static_cast<std::size_t>((i < bins_taken ? taken_bins[i].head : entries) - taken_bins[first].head);
            std::int64_t position = 0;
            const double scale = bins.inverse_log_miss[static_cast<std::size_t>(k0)];
            for (;;) {
                const double jump = next_log() * scale;
                if (!(jump < static_cast<double>(length - position))) break;
                position += static_cast<std::int64_t>(jump);
                const std::int64_t at_position = run_start + position;
                const std::int64_t* entry = slice;
                for (std::size_t left = slice_entries; left > 1;) {
                    const std::size_t half = left / 2;
                    entry = entry[half] <= at_position ? entry + half : entry;
                    left -= half;
                }
                const auto at = static_cast<std::size_t>(entry - starts);
                const SkipRange& range = ranges[order[at]];
                const auto k = static_cast<std::int32_t>(range.begin + (at_position - *entry));
                if (!(range.target_class == self_class && k == self_k) &&
                    !visits_.push({range.target_class, k, k0}))
                    return false;
                if (++position >= length) break;
            }
            run_start += length;
        }
        return true;
    }
};

}  // namespace korvex
