// ER: the same probability p for every ordered pair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "models/skip/targets.hpp"
#include "models/sweep/worker.hpp"

namespace korvex {

struct ER {
    // The Python parameters between n and threads, with their native types.
    static constexpr const char* name = "ER";
    static constexpr std::array parameters = {"p"};
    using Arguments = std::tuple<double>;

    double p;

    void check(std::int32_t) const {}

    auto probability_for_row(std::int32_t) const {
        return [p = p](std::int32_t) { return p; };
    }

    struct Tables {
        std::uint32_t threshold;
    };
    std::optional<Tables> prepare(std::int32_t) const { return Tables{draw_threshold(p)}; }
    ThresholdRow<ConstantKey> fast_row(const Tables& tables, std::int32_t) const { return {&tables.threshold, {}}; }

    // Skip method: one class of all nodes, bounded by p itself.
    static constexpr bool skip_bound_is_exact = true;
    template <class Run = SerialTasks, class Checkpoint = NoCheckpoint>
    SkipTargets skip_targets(std::int32_t n, std::size_t pieces = 1, Run&& run = {}, Checkpoint&& checkpoint = {}) const {
        return whole_targets(n, nullptr, nullptr, pieces, run, checkpoint);
    }
    auto skip_bound_for_row(std::int32_t) const {
        return [p = p](const TargetClass&, const TargetBox&) { return p; };
    }
    // Every row sees its one class at the same rate: one kind of row (skip_part.hpp,
    // skip_has_row_kinds), whose rows are then one run from row to row.
    std::int32_t skip_row_kind(std::int32_t) const { return 0; }
};

// The documented native worker of this model in the korvex module (see model_worker).
inline constexpr auto& ER_worker = model_worker<ER>;

}  // namespace korvex
