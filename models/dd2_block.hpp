// DD2_block: a * exp(-b * d) with (a, b) chosen by the types of both ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "models/dd2.hpp"
#include "models/inputs.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct DD2_block {
    static constexpr const char* name = "DD2_block";
    static constexpr std::array parameters = {"pathways", "mtypes", "xyz"};
    using Arguments = std::tuple<const PairRuleTable&, const NodeTypes&, const Positions&>;

    const PairRuleTable& pathways;
    const NodeTypes& mtypes;
    const Positions& xyz;

    void check(std::int32_t n) const {
        require_type_pairs(pathways, mtypes, n);
        require_positions(xyz, n);
    }

    auto probability_for_row(std::int32_t source) const {
        const Position& from = xyz[source];
        const std::vector<DecayRule>& from_source = pathways[mtypes[source]];
        return [&from, &from_source, this](std::int32_t target) {
            const auto [a, b] = from_source[mtypes[target]];
            return decayed(a, b, node_distance(from, xyz[target]));
        };
    }

    // The rules of every pair of used types, a row of types.table_stride per source type,
    // keyed by the target's dense type number.
    struct Tables {
        DistanceTables distance;
        DenseTypes types;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        DenseTypes types = dense_types(mtypes, n);
        const std::vector<DecayRule> rules =
            type_pair_table(pathways, types, DecayRule{0.0, 0.0}, [](const DecayRule& rule) { return rule; });
        return Tables{distance_tables(xyz, n, rules), std::move(types)};
    }
    DistanceRow<TargetTypeKey> fast_row(const Tables& tables, std::int32_t source) const {
        const DenseTypes& types = tables.types;
        return distance_row(tables.distance, source, std::size_t{types.of_node[source]} * types.table_stride,
                            TargetTypeKey{types.of_node.data(), types.count});
    }

    // Skip method: a tree per target type, bounded by that pair of types' rule as in DD2.
    static constexpr bool skip_bound_is_exact = false;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return targets_by_type(mtypes, n, &xyz, pieces, run, checkpoint);
    }
    const Positions& skip_positions() const { return xyz; }
    std::uint8_t skip_row_type(std::int32_t source) const { return mtypes[source]; }
    auto skip_rule_of_type(std::uint8_t type) const {
        return [&from_source = pathways[type]](const TargetClass& targets) { return from_source[targets.type]; };
    }
    auto skip_bound_for_type(std::uint8_t type) const { return decay_skip_bound(skip_rule_of_type(type)); }
    auto skip_rule(std::int32_t source) const { return skip_rule_of_type(mtypes[source]); }
    auto skip_probability_for_row(std::int32_t source) const {
        return decay_skip_probability(xyz[source], skip_rule(source));
    }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& DD2_block_worker = model_worker<DD2_block>;

}  // namespace korvex
