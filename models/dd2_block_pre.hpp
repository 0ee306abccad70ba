// DD2_block_pre: a * exp(-b * d) with (a, b) chosen by the source node's type.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "models/dd2.hpp"
#include "models/inputs.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct DD2_block_pre {
    static constexpr const char* name = "DD2_block_pre";
    static constexpr std::array parameters = {"pathways", "mtypes", "xyz"};
    using Arguments = std::tuple<const SourceRuleTable&, const NodeTypes&, const Positions&>;

    const SourceRuleTable& pathways;
    const NodeTypes& mtypes;
    const Positions& xyz;

    void check(std::int32_t n) const {
        require_source_types(pathways, mtypes, n);
        require_positions(xyz, n);
    }

    auto probability_for_row(std::int32_t source) const {
        const Position& from = xyz[source];
        const DecayRule rule = pathways[mtypes[source]];
        return [&from, a = rule.first, b = rule.second, this](std::int32_t target) {
            return decayed(a, b, node_distance(from, xyz[target]));
        };
    }

    // One rule per source type; types are 8-bit, so no row beyond 255 is ever read.
    using Tables = DistanceTables;
    std::optional<Tables> prepare(std::int32_t n) const {
        const std::vector<DecayRule> rules(pathways.begin(),
                                           pathways.begin() + std::min<std::size_t>(pathways.size(), 256));
        return distance_tables(xyz, n, rules);
    }
    DistanceRow<ConstantKey> fast_row(const Tables& tables, std::int32_t source) const {
        return distance_row(tables, source, mtypes[source], ConstantKey{});
    }

    // Skip method: one tree of all nodes, bounded by the source's rule as in DD2.
    static constexpr bool skip_bound_is_exact = false;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return whole_targets(n, &xyz, nullptr, pieces, run, checkpoint);
    }
    const Positions& skip_positions() const { return xyz; }
    std::uint8_t skip_row_type(std::int32_t source) const { return mtypes[source]; }
    auto skip_rule_of_type(std::uint8_t type) const {
        return [rule = pathways[type]](const TargetClass&) { return rule; };
    }
    auto skip_bound_for_type(std::uint8_t type) const { return decay_skip_bound(skip_rule_of_type(type)); }
    auto skip_rule(std::int32_t source) const { return skip_rule_of_type(mtypes[source]); }
    auto skip_probability_for_row(std::int32_t source) const {
        return decay_skip_probability(xyz[source], skip_rule(source));
    }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& DD2_block_pre_worker = model_worker<DD2_block_pre>;

}  // namespace korvex
