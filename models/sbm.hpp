// SBM: the probability is read from pathways[type of source][type of target].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "models/inputs.hpp"
#include "models/skip/targets.hpp"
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

    // Thresholds of every pair of used types, a row of types.table_stride per source type,
    // keyed by the target's dense type number.
    struct Tables {
        DenseTypes types;
        std::vector<std::uint32_t> thresholds;
    };
    std::optional<Tables> prepare(std::int32_t n) const {
        DenseTypes types = dense_types(mtypes, n);
        std::vector<std::uint32_t> thresholds = type_pair_thresholds(pathways, types);
        return Tables{std::move(types), std::move(thresholds)};
    }
    ThresholdRow<TargetTypeKey> fast_row(const Tables& tables, std::int32_t source) const {
        const DenseTypes& types = tables.types;
        return {tables.thresholds.data() + std::size_t{types.of_node[source]} * types.table_stride,
                {types.of_node.data(), types.count}};
    }

    // Skip method: a class per target type, bounded by its entry itself.
    static constexpr bool skip_bound_is_exact = true;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return targets_by_type(mtypes, n, nullptr, pieces, run, checkpoint);
    }
    auto skip_bound_for_row(std::int32_t source) const {
        const std::vector<double>& from_source = pathways[mtypes[source]];
        return [&from_source](const TargetClass& targets, const TargetBox&) { return from_source[targets.type]; };
    }
    // Rows of one type share every class's bound (skip_part.hpp, skip_has_row_kinds).
    std::int32_t skip_row_kind(std::int32_t source) const { return mtypes[source]; }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& SBM_worker = model_worker<SBM>;

}  // namespace korvex
