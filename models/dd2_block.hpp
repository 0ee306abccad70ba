// DD2_block: a * exp(-b * d) with (a, b) chosen by the types of both ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "models/dd2.hpp"
#include "models/inputs.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct DD2_block {
    static constexpr const char* name = "DD2_block";
    static constexpr std::array parameters = {"pathways", "mtypes", "xyz"};
    using Arguments = std::tuple<const PairRuleTable&, const NodeTypes&, const Positions&>;

    // Bounds are kept for at most this many type pairs (8 KiB each); a call whose nodes
    // use more takes the plain sweep.
    static constexpr std::size_t MOST_BOUNDED_TYPE_PAIRS = 512;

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

    // The rules of the used source types, `types_below` target types each, in one slot
    // per used source type.
    struct Tables {
        DistanceTables distance;
        std::array<std::uint32_t, 256> slot;
        std::uint32_t types_below;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        const std::array<bool, 256> used = used_types(mtypes, n);
        Tables tables{{}, {}, korvex::types_below(mtypes, n)};
        std::uint32_t sources = 0;
        for (std::size_t s = 0; s < 256; ++s)
            if (used[s]) tables.slot[s] = sources++;
        if (std::size_t{sources} * tables.types_below > MOST_BOUNDED_TYPE_PAIRS) return std::nullopt;
        std::vector<DecayRule> rules(std::size_t{sources} * tables.types_below, DecayRule{0.0, 0.0});
        for (std::size_t s = 0; s < 256; ++s) {
            if (!used[s]) continue;
            for (std::size_t t = 0; t < tables.types_below && t < pathways[s].size(); ++t)
                rules[tables.slot[s] * tables.types_below + t] = pathways[s][t];
        }
        tables.distance = {position_arrays(xyz, n), distance_bounds(rules)};
        return tables;
    }
    DistanceRow<TargetTypeKey> fast_row(const Tables& tables, std::int32_t source) const {
        const std::size_t first_rule = std::size_t{tables.slot[mtypes[source]]} * tables.types_below;
        return distance_row(xyz[source], tables.distance, tables.distance.bounds.data() + first_rule * BOUND_RULE_STRIDE,
                            TargetTypeKey{mtypes.data(), tables.types_below});
    }
};

inline constexpr auto& DD2_block_worker = model_worker<DD2_block>;

}  // namespace korvex
