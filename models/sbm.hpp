// SBM: the probability is read from pathways[type of source][type of target].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "models/inputs.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct SBM {
    static constexpr const char* name = "SBM";
    static constexpr std::array parameters = {"pathways", "mtypes"};
    using Arguments = std::tuple<const ProbabilityTable&, const NodeTypes&>;

    const ProbabilityTable& pathways;
    const NodeTypes& mtypes;

    void check(std::int32_t n) const { require_type_pairs(pathways, mtypes, n); }

    auto probability_for_row(std::int32_t source) const {
        const std::vector<double>& from_source = pathways[mtypes[source]];
        return [&from_source, this](std::int32_t target) { return from_source[mtypes[target]]; };
    }

    struct Tables {
        std::vector<std::uint32_t> thresholds;  // 256 per source type
        std::uint32_t types_below;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        return Tables{type_pair_thresholds(pathways, mtypes, n), korvex::types_below(mtypes, n)};
    }
    ThresholdRow<TargetTypeKey> fast_row(const Tables& tables, std::int32_t source) const {
        return {tables.thresholds.data() + 256 * std::size_t{mtypes[source]}, {mtypes.data(), tables.types_below}};
    }
};

inline constexpr auto& SBM_worker = model_worker<SBM>;

}  // namespace korvex
