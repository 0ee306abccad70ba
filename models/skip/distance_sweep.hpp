// One row of a distance model's skip sweep (the models whose bound is not the probability
// itself), drawing exactly what README.md's "The skip stream" (step 5) draws, in its order,
// but in three passes over chunks of fixed size instead of one pass of dependent steps:
//   1. the walk of a class's tree lists its runs: a rate depends only on the row and the
//      box, so a split computes both children's rates at once (two independent chains);
//   2. the runs' jumps give the visited positions, and each visit that is not the row
//      itself (told by the row's place in its class, without reading the target) its
//      acceptance draw, in the stream's order;
//   3. the visits are decided together: their loads, distances and exps do not wait on one
//      another or on a branch, and kept cols are written without one.
// Since no draw depends on a decision of step 3, the edges are those of the one-pass sweep.
//
// A box is often split (rate * count > 1) where its rate is far above 1 / count; where the
// bound names its decay rules (a, b), DecayRuleTests tells such boxes from the distance
// alone (no exp, no square root), and the walk splits them without their rate, as it
// would with it.
//
// Runs on a worker thread: noexcept, allocating only through the edge buffer.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "models/skip/skip_rate.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "platform/compiler.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// A run of the walk: the class-order positions [begin, begin + count) at one rate.
struct DistanceRun {
    std::int32_t begin, count;
    double rate;        // or -r-bar: unknown yet, in (0, r-bar)
    std::int32_t node;  // its tree node
};

// A visited target (its class-order position) with its acceptance draw and its run's rate.
struct DistanceVisit {
    std::int32_t k;
    double u, rate;
};

// Whether a jump j = log_v * (1 / log1p(-rate)) surely ends a run with `left` positions
// left (!(j < left)), decided without log1p: -log1p(-r) <= r / (1 - r), so
// |1 / log1p(-r)| >= (1 - r) / r, and the factor 1 + 2^-20 covers the few roundings of
// both sides. log_v == 0 (v = 1) is never decided here.
inline bool jump_surely_ends(double log_v, double rate, std::int64_t left) noexcept {
    return -log_v * (1.0 - rate) > rate * static_cast<double>(left) * (1.0 + 0x1p-20);
}

// The block's draws computed ahead in batches, each both ways: as an acceptance draw u and
// as a jump draw's logarithm log v (from the same 53 bits, README's step 2), for a stream
// whose jumps and acceptances interleave in an order known only as it is drawn. A draw
// taken one way leaves the other unused; the batch's arithmetic does not wait on the
// sweep's branches (and may run on vector lanes). The unused rest at a block's end is
// never looked at, so the edges are those of drawing one at a time.
struct DrawsAhead {
    static constexpr int batch = 64;
    Pcg32& rng;
    int taken = batch;
    std::uint64_t bits[batch];
    double logs[batch];

    explicit DrawsAhead(Pcg32& source) noexcept : rng(source) {}

    double next_jump_log() noexcept { return logs[take()]; }
    double next_uniform() noexcept { return static_cast<double>(bits[take()]) * 0x1p-53; }

private:
    int take() noexcept {
        if (taken == batch) {
            double exponents[batch];
            for (int i = 0; i < batch; ++i) bits[i] = draw_53_bits(rng);
            for (int i = 0; i < batch; ++i) {
                const ReducedJump reduced = reduce_jump((std::uint64_t{1} << 53u) - bits[i]);
                logs[i] = reduced.f;
                exponents[i] = reduced.exponent;
            }
            for (int i = 0; i < batch; ++i) logs[i] = finish_jump_log(logs[i], exponents[i]);
            taken = 0;
        }
        return taken++;
    }
};

// Bounds that name the rules (a, b) they are at least a * exp(-b * d) of, d the distance
// to the nearest point of the box (for b > 0).
template <class Bound>
concept NamesDecayRules = requires(const Bound& bound, const TargetClass& targets) {
    bound.decay_rules(targets);
    bound.from;
};

// What the distance alone tells of a node's rate r under one rule (a, b), for
// 2^-20 < a < 2^20 and 0 < b < inf (otherwise nothing), from s, the squared distance to
// the nearest point of the box (d = sqrt(s) exactly as the bound takes it). Each claim
// leaves 2^-30 or more of the exponent b d to the roundings of the exact path (each a
// relative 2^-52 or so of an exponent below 800 here, and the margin's 2^-32):
//   surely_splits: with j = floor(log2 count), s < T^2 for T = (log a + j log 2 - 2^-30) / b
//     > 0 gives a exp(-b d) > 2^-j (1 + 2^-32), so r * count > 1 (or r = 1, count >= 2);
//   upper_rate: with q = floor(8 (b d - log a) / log 2 - 2^-17), 1 <= q < 8000, r < 2^(-q/8) (table
//     entries rounded up); and b d < 700 gives r > 0, so the node draws at least one jump.
struct DecayRuleTests {
    static constexpr double log2 = 0x1.62e42fefa39efp-1;
    double a = NAN, b = NAN, log_a = NAN, inverse_b = NAN;
    bool usable = false;

    void prepare(const DecayRule& rule) noexcept {
        const auto [rule_a, rule_b] = rule;
        if (rule_a == a && rule_b == b) return;
        a = rule_a;
        b = rule_b;
        usable = rule_a > 0x1p-20 && rule_a < 0x1p20 && rule_b > 0.0 && rule_b < INFINITY;
        if (!usable) return;
        log_a = std::log(rule_a);
        inverse_b = 1.0 / rule_b;
    }

    bool surely_splits(double squared, std::int32_t count) const noexcept {
        if (!usable) return false;
        const int j = std::bit_width(static_cast<std::uint32_t>(count)) - 1;
        const double reach = (log_a + j * log2 - 0x1p-30) * inverse_b;
        return reach > 0.0 && squared < reach * reach;
    }

    // A rate r-bar in (0, 1) with 0 < r < r-bar, or 0 where none is known.
    double upper_rate(double squared) const noexcept {
        static constexpr double eighths[8] = {1.0,
                                              0x1.d5818dcfba488p-1,
                                              0x1.ae89f995ad3aep-1,
                                              0x1.8ace5422aa0dcp-1,
                                              0x1.6a09e667f3bcep-1,
                                              0x1.4bfdad5362a28p-1,
                                              0x1.306fe0a31b716p-1,
                                              0x1.172b83c7d517bp-1};
        if (!usable) return 0.0;
        const double d = std::sqrt(squared);
        const double exponent = d * b;
        if (!(exponent < 700.0)) return 0.0;
        const double eighth_steps = (exponent - log_a) * (8.0 / log2) - 0x1p-17;
        if (!(eighth_steps >= 1.0 && eighth_steps < 8000.0)) return 0.0;
        // q / 8 < 1000: 2^-(q/8) is a normal double, made from its bits, and the product by
        // it exact.
        const auto q = static_cast<std::uint64_t>(eighth_steps);
        return eighths[q & 7u] * std::bit_cast<double>((1023u - (q >> 3u)) << 52u);
    }
};

// What a sweep holds in place of the state of a path its model does not take.
struct NoSweepState {
    explicit NoSweepState(Pcg32&) noexcept {}
};

// geometric_run's jump logarithms from the block's draws, one a window, the first perhaps
// drawn already (to tell whether it surely ends the run before the run's log1p is had).
// Nothing carried (skip_stream.hpp, JumpLogs): a carry would need every run's log1p.
struct JumpLogsAfterFirst {
    static constexpr bool carries = false;
    DrawsAhead& draws;
    double one;
    bool first_drawn;

    const double* window(int& count) noexcept {
        if (!first_drawn) one = draws.next_jump_log();
        first_drawn = false;
        count = 1;
        return &one;
    }
    void take(int) noexcept {}
};

template <class Model>
class DistanceRowSweep {
public:
    static constexpr int runs_ahead = 64;
    static constexpr int visits_ahead = 128;

    explicit DistanceRowSweep(Pcg32& source) noexcept : draws_(source) {}

    // The row's kept cols of every class, appended to `cols` in class and tree order.
    // False when the memory ran out (the buffer says so).
    template <class Bound, class Probability, class Cursor>
    bool row(const SkipTargets& targets, std::int32_t row, Bound& bound, Probability& probability,
             Cursor& cols) noexcept {
        const std::int32_t place = targets.place[static_cast<std::size_t>(row)];
        for (const TargetClass& target_class : targets.classes) {
            const std::int32_t* nodes = target_class.nodes.data();
            const auto size = static_cast<std::int32_t>(target_class.nodes.size());
            // A class of the row alone has no pair (and a model may have no entry for it).
            if (size == 1 && nodes[0] == row) continue;
            const std::int32_t self = place < size && nodes[place] == row ? place : -1;
            if (!walk(target_class, self, bound, probability, cols)) return false;
        }
        return true;
    }

private:
    DrawsAhead draws_;
    LogMiss miss_;
    DistanceRun runs_[runs_ahead];
    DistanceVisit visits_[visits_ahead];
    int run_count_ = 0, visit_count_ = 0;

    DecayRuleTests rule_tests_;

    template <class Bound>
    double exact_rate(Bound& bound, const TargetClass& target_class, const TargetTreeNode& node) const noexcept {
        return skip_rate<Model>(bound(target_class, node.box));
    }

    // A node's rate; or +inf for a node that surely splits (the walk then splits it), or
    // -r-bar for one that surely is a run of a rate in (0, r-bar) (its first jump may
    // then end it before the rate is needed).
    template <class Bound>
    double rate_of(Bound& bound, const TargetClass& target_class, const TargetTreeNode& node) noexcept {
        if constexpr (NamesDecayRules<Bound>) {
            const auto rules = bound.decay_rules(target_class);
            static_assert(rules.size() == 1, "the tests speak of one rule");
            const std::int32_t count = node.end - node.begin;
            if (node.box.finite) {
                rule_tests_.prepare(rules[0]);
                const double squared = box_nearest_squared(bound.from, node.box);
                const bool leaf = node.second == 0;
                if (!leaf && count >= 2 && rule_tests_.surely_splits(squared, count)) return INFINITY;
                const double upper = rule_tests_.upper_rate(squared);
                if (upper > 0.0 && (leaf || upper * count <= 1.0)) return -upper;
            }
        }
        return exact_rate(bound, target_class, node);
    }

    template <class Bound, class Probability, class Cursor>
    bool walk(const TargetClass& target_class, std::int32_t self, Bound& bound, Probability& probability,
              Cursor& cols) noexcept {
        const TargetTreeNode* tree = target_class.tree.data();
        std::int32_t stack[SKIP_WALK_DEPTH];
        double stack_rate[SKIP_WALK_DEPTH];
        std::int32_t depth = 0;
        auto push = [&](std::int32_t index, double rate) {
            stack[depth] = index;
            stack_rate[depth++] = rate;
        };
        if (target_class.unplaced_root >= 0)
            push(target_class.unplaced_root, rate_of(bound, target_class, tree[target_class.unplaced_root]));
        if (target_class.unplaced_root != 0) push(0, rate_of(bound, target_class, tree[0]));
        while (depth > 0) {
            --depth;
            const std::int32_t index = stack[depth];
            const double rate = stack_rate[depth];
            const TargetTreeNode& node = tree[index];
            const std::int32_t count = node.end - node.begin;
            if (rate < 0.0) {  // surely a run, its rate bounded
                runs_[run_count_++] = {node.begin, count, rate, index};
                if (run_count_ == runs_ahead && !jump_runs(target_class, self, bound, probability, cols)) return false;
                continue;
            }
            if (!(rate > 0.0)) continue;
            if (node.second != 0 && rate * count > SKIP_RUN_VISITS) {
                const double first = rate_of(bound, target_class, tree[index + 1]);
                const double second = rate_of(bound, target_class, tree[node.second]);
                push(node.second, second);
                push(index + 1, first);
                continue;
            }
            runs_[run_count_++] = {node.begin, count, rate, index};
            if (run_count_ == runs_ahead && !jump_runs(target_class, self, bound, probability, cols)) return false;
        }
        return jump_runs(target_class, self, bound, probability, cols) && decide(target_class, probability, cols);
    }

    // Pass 2 over the listed runs, in order.
    template <class Bound, class Probability, class Cursor>
    bool jump_runs(const TargetClass& target_class, std::int32_t self, Bound& bound, Probability& probability,
                   Cursor& cols) noexcept {
        const TargetPoint* points = target_class.points.data();
        for (int r = 0; r < run_count_; ++r) {
            DistanceRun run = runs_[r];
            // The first jump first where the rate is below 1: drawn now, as geometric_run
            // would draw it, it may end the run surely, and the run's log1p (or, for a rate
            // only bounded by -rate, its exp) is then not needed.
            JumpLogsAfterFirst jumps{draws_, 0.0, false};
            if (run.rate < 1.0) {
                jumps.one = draws_.next_jump_log();
                jumps.first_drawn = true;
                const double below = run.rate < 0.0 ? -run.rate : run.rate;
                if (jumps.one < 0.0 && jump_surely_ends(jumps.one, below, run.count)) continue;
                if (run.rate < 0.0)
                    run.rate = exact_rate(bound, target_class, target_class.tree[static_cast<std::size_t>(run.node)]);
            }
            const bool ok = geometric_run(jumps, run.rate, run.count, miss_, [&](std::int64_t position) {
                const std::int32_t k = run.begin + static_cast<std::int32_t>(position);
                if (k == self) return true;  // the row itself: dropped, no draw
                KORVEX_PREFETCH(points + k);  // read when the visits are decided
                visits_[visit_count_++] = {k, draws_.next_uniform(), run.rate};
                return visit_count_ < visits_ahead || decide(target_class, probability, cols);
            });
            if (!ok) return false;
        }
        run_count_ = 0;
        return true;
    }

    // Pass 3: keeps each listed visit with probability clamp(p) / rate.
    template <class Probability, class Cursor>
    bool decide(const TargetClass& target_class, Probability& probability, Cursor& cols) noexcept {
        const int count = visit_count_;
        visit_count_ = 0;
        if (count == 0) return true;
        if (!cols.room(count)) return false;  // the buffer keeps what it holds
        const TargetPoint* points = target_class.points.data();
        for (int i = 0; i < count; ++i) {
            const DistanceVisit& v = visits_[i];
            const double p = probability(target_class, v.k);
            cols.put(static_cast<std::uint32_t>(points[v.k].node), v.u < clamped_probability(p) / v.rate);
        }
        return true;
    }
};

}  // namespace korvex
