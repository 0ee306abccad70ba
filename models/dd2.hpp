// DD2: a * exp(-b * d) with one (a, b) for every pair, d the distance between the two
// nodes' positions. The distance and the decay defined here are those of every distance
// model (DD3, DD2_block_pre, DD2_block).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "models/inputs.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

// Source minus target, x and y squares summed first; each operation rounded on its
// own (the build disables contraction into fused multiply-adds).
inline double node_distance(const Position& source, const Position& target) {
    const double dx = source[0] - target[0];
    const double dy = source[1] - target[1];
    const double dz = source[2] - target[2];
    const double squared = (dx * dx + dy * dy) + dz * dz;
    return std::sqrt(squared);
}

// a * exp(-b * d), evaluated as exp(d * (-b)) * a.
inline double decayed(double a, double b, double d) {
    const double exponent = d * (-b);
    return std::exp(exponent) * a;
}

// The skip method's bound of a pair of boxes (the rule at their nearest points for b >= 0,
// their farthest corners for b < 0) and exact probability of a target, for a row of any
// distance model whose rule `rule_of(class)` (a DecayRule) is one per target class for
// the row's type.
template <class RuleOf>
struct DecayBound {
    RuleOf rule_of;

    double operator()(const TargetClass& targets, const SourceBox& from, const TargetBox& box) const {
        const auto [a, b] = rule_of(targets);
        return decayed(a, b, box_pair_distance(from, box, b));
    }
    // The one rule it is, so that a rate's bin can be had without exp (DecayBinShortcut).
    DecayRule decay_rule(const TargetClass& targets) const { return rule_of(targets); }
};

template <class RuleOf>
auto decay_skip_bound(RuleOf rule_of) {
    return DecayBound<RuleOf>{rule_of};
}

template <class RuleOf>
auto decay_skip_probability(const Position& from, RuleOf rule_of) {
    return [&from, rule_of](const TargetClass& targets, std::int32_t k) {
        const auto [a, b] = rule_of(targets);
        return decayed(a, b, node_distance(from, targets.points[k].at));
    };
}

struct DD2 {
    static constexpr const char* name = "DD2";
    static constexpr std::array parameters = {"a", "b", "xyz"};
    using Arguments = std::tuple<double, double, const Positions&>;

    double a, b;
    const Positions& xyz;

    void check(std::int32_t n) const { require_positions(xyz, n); }

    auto probability_for_row(std::int32_t source) const {
        const Position& from = xyz[source];
        return [&from, this](std::int32_t target) { return decayed(a, b, node_distance(from, xyz[target])); };
    }

    using Tables = DistanceTables;
    std::optional<Tables> prepare(std::int32_t n) const { return distance_tables(xyz, n, {{a, b}}); }
    DistanceRow<ConstantKey> fast_row(const Tables& tables, std::int32_t source) const {
        return distance_row(tables, source, 0, ConstantKey{});
    }

    // Skip method: one tree of all nodes; a pair of boxes is bounded by the rule at their
    // nearest points (b >= 0) or farthest corners (b < 0).
    static constexpr bool skip_bound_is_exact = false;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return whole_targets(n, &xyz, nullptr, pieces, run, checkpoint);
    }
    const Positions& skip_positions() const { return xyz; }
    std::uint8_t skip_row_type(std::int32_t) const { return 0; }
    auto skip_rule() const {
        return [rule = DecayRule{a, b}](const TargetClass&) { return rule; };
    }
    auto skip_bound_for_type(std::uint8_t) const { return decay_skip_bound(skip_rule()); }
    auto skip_probability_for_row(std::int32_t source) const {
        return decay_skip_probability(xyz[source], skip_rule());
    }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& DD2_worker = model_worker<DD2>;

}  // namespace korvex
