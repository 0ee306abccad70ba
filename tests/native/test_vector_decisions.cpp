// The vector kernels' decisions against the scalar kernel's: runs of rows with every way
// of keying a table (a constant, types in one register, in two, too many for registers,
// depth signs), and the threshold arithmetic itself draw by draw against
// distance_thresholds(), for every draw.
//
// The kept count of a vector step comes from a mask register. A compiler that widens
// such a mask implicitly can read bits beyond it once the mask is spilled to memory
// (instrumented builds spill it before every store), and then counts columns that were
// never kept: the buffers would hold the right edges followed by zeros, and overrun
// what was reserved. Running these rows in every build catches that.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "models/dd2.hpp"
#include "models/sweep/tables.hpp"
#include "models/sweep/worker.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

std::vector<std::uint32_t> draw_bits_of_stream(std::uint64_t seed, std::size_t count) {
    Pcg32 rng = pcg32_seeded(seed, 11);
    std::vector<std::uint32_t> draws(count);
    for (std::uint32_t& m : draws) m = next_u32(rng) >> 8;
    return draws;
}

bool same_edges(const EdgeBuffers& a, const EdgeBuffers& b) {
    if (a.row.size != b.row.size || a.col.size != b.col.size) return false;
    for (std::size_t i = 0; i < a.row.size; ++i)
        if (a.row.data[i] != b.row.data[i] || a.col.data[i] != b.col.data[i]) return false;
    return true;
}

template <class Kernel, class RowData>
void decide_like_scalar(const char* kernel, const char* what, const RowData& data, std::int32_t row,
                        std::int32_t first, std::int32_t end, const std::uint32_t* draws) {
    EdgeBuffers vector_edges, scalar_edges;
    Kernel::decide(data, DrawRun{row, first, end, draws}, vector_edges);
    ScalarKernel::decide(data, DrawRun{row, first, end, draws}, scalar_edges);
    if (!same_edges(vector_edges, scalar_edges)) {
        std::printf("%s %s decide, cols %d..%d: kept %zu, the scalar kernel %zu\n", kernel, what, first, end,
                    vector_edges.row.size, scalar_edges.row.size);
        CHECK(false);
    }
}

// Dense type numbers of n nodes over `count` types, and a table row of `stride` entries.
std::vector<std::uint8_t> node_types(std::int32_t n, std::uint32_t count) {
    std::vector<std::uint8_t> types(n + 64);
    for (std::int32_t i = 0; i < n; ++i) types[i] = static_cast<std::uint8_t>((i * 7) % count);
    return types;
}

// 3 types fit one register of either kernel, 12 one of AVX-512 and two of AVX2, 20 two of
// AVX-512 and none of AVX2, 40 none.
constexpr std::uint32_t TYPE_COUNTS[] = {3, 12, 20, 40};

template <class Kernel>
void threshold_rows_decide_like_scalar(const char* kernel) {
    const std::int32_t n = 1000;
    const std::vector<std::uint32_t> draws = draw_bits_of_stream(3, n);
    for (double p : {0.0, 0.03, 0.3, 0.5, 0.97, 1.0}) {
        const std::uint32_t threshold = draw_threshold(p);
        decide_like_scalar<Kernel>(kernel, "constant", ThresholdRow<ConstantKey>{&threshold, {}}, 5, 0, n,
                                   draws.data());
        for (std::uint32_t type_count : TYPE_COUNTS) {
            const std::vector<std::uint8_t> types = node_types(n, type_count);
            std::vector<std::uint32_t> by_type(std::max(type_count, REGISTER_TABLE_ENTRIES));
            for (std::uint32_t t = 0; t < type_count; ++t) by_type[t] = draw_threshold(p == 1.0 ? p : p * (t % 3) / 2);
            decide_like_scalar<Kernel>(kernel, "by type",
                                       ThresholdRow<TargetTypeKey>{by_type.data(), {types.data(), type_count}}, 5, 3,
                                       n - 7, draws.data());
        }
    }
}

// Counts the exact tests a kernel asks for, so that a row is known to reach them.
struct CountedExact {
    const Positions* xyz;
    std::int32_t source;
    const std::vector<DecayRule>* rule_of_col;
    long* calls;
    bool operator()(std::int32_t col, double u) const {
        ++*calls;
        const DecayRule rule = (*rule_of_col)[col];
        return decayed(rule.first, rule.second, node_distance((*xyz)[source], (*xyz)[col])) > u;
    }
};

template <class Kernel>
void distance_rows_decide_like_scalar(const char* kernel) {
    const std::int32_t n = 600, source = 7;
    const std::vector<std::uint32_t> draws = draw_bits_of_stream(4, n);
    // Two sets of positions: one whose margin is the usual one, one with a node far away,
    // whose large spread widens the margin so that many lanes take the exact test.
    for (double far_shift : {0.0, 3e6}) {
        Positions xyz(n);
        for (std::int32_t i = 0; i < n; ++i)
            xyz[i] = {static_cast<double>(i % 17), static_cast<double>(i % 5) * 0.5, static_cast<double>(i) * 0.01};
        xyz[n - 1][0] += far_shift;
        long exact_tests = 0;
        const auto decide_row = [&](const char* what, const std::vector<DecayRule>& rules, auto key,
                                    const std::vector<DecayRule>& rule_of_col) {
            const DistanceTables tables = distance_tables(xyz, n, rules);
            const DistanceDecision<decltype(key), CountedExact> data{distance_row(tables, source, 0, key),
                                                                     {&xyz, source, &rule_of_col, &exact_tests}};
            decide_like_scalar<Kernel>(kernel, what, data, source, 8, n, draws.data());
            decide_like_scalar<Kernel>(kernel, what, data, source, 0, source, draws.data());
        };
        for (const DecayRule& rule : {DecayRule{1.0, 0.2}, DecayRule{0.9, 2.0}, DecayRule{1.0, 0.0},
                                      DecayRule{0.0, 1.0}, DecayRule{0.5, 0.05}})
            decide_row("distance", {rule}, ConstantKey{}, std::vector<DecayRule>(n, rule));
        for (std::uint32_t type_count : TYPE_COUNTS) {
            const std::vector<std::uint8_t> types = node_types(n, type_count);
            std::vector<DecayRule> by_type(std::max(type_count, REGISTER_TABLE_ENTRIES), DecayRule{0.0, 0.0});
            for (std::uint32_t t = 0; t < type_count; ++t) by_type[t] = {0.3 + 0.1 * (t % 7), 0.02 + 0.1 * (t % 5)};
            std::vector<DecayRule> rule_of_col(n);
            for (std::int32_t i = 0; i < n; ++i) rule_of_col[i] = by_type[types[i]];
            decide_row("distance by type", by_type, TargetTypeKey{types.data(), type_count}, rule_of_col);
        }
        Depths depths(n);
        for (std::int32_t i = 0; i < n; ++i) depths[i] = (i % 5) * 0.5 - 1;
        depths[11] = NAN;
        const std::vector<float> ranks = *depth_ranks(depths, n);
        const DecayRule below{0.8, 0.3}, above{0.6, 0.1}, equal{0.24, 0.4};
        std::vector<DecayRule> by_class(REGISTER_TABLE_ENTRIES, equal);
        by_class[1] = by_class[2] = above;
        by_class[5] = by_class[6] = below;
        std::vector<DecayRule> rule_of_col(n);
        for (std::int32_t i = 0; i < n; ++i)
            rule_of_col[i] = depths[source] < depths[i] ? below : depths[source] > depths[i] ? above : equal;
        decide_row("distance by depth", by_class, DepthSignKey{ranks.data(), ranks[source]}, rule_of_col);
        if (far_shift > 0) CHECK(exact_tests > 1000);  // the far node's rows reach the exact test often
    }
}

// verdicts() of the kernel against the scalar comparisons with distance_thresholds(), for
// every draw, levels of amplitudes across the easy range and q on both sides of each
// threshold and on it.
template <class Kernel>
void verdicts_match_the_thresholds_for_every_draw(const char* kernel) {
    constexpr int W = Kernel::WIDTH;
    const float margin = distance_margin(1000.0, 0.5);
    long wrong = 0;
    for (double a : {0x1p-100, 0.7, 1.0, 0x1p100}) {
        const std::int32_t level = decay_constants(a, 0.5).level;
        for (std::uint32_t m0 = 0; m0 < (1u << 24); m0 += W) {
            alignas(64) std::uint32_t m[W];
            alignas(64) std::int32_t levels[W];
            alignas(64) float q[W];
            DistanceThresholds t[W];
            for (int j = 0; j < W; ++j) {
                m[j] = m0 + j;
                levels[j] = level;
                t[j] = distance_thresholds(level, draw_ticks(m[j]), margin);
            }
            // q just below, on and just above each threshold, in every lane
            for (int variant = 0; variant < 6; ++variant) {
                for (int j = 0; j < W; ++j) {
                    const float on = variant < 3 ? t[j].accept_below : t[j].reject_above;
                    q[j] = variant % 3 == 1 ? on : std::nextafter(on, variant % 3 == 0 ? 0.0f : INFINITY);
                }
                unsigned accepted, rejected;
                Kernel::verdicts_of(q, levels, m, margin, accepted, rejected);
                for (int j = 0; j < W; ++j) {
                    wrong += ((accepted >> j) & 1) != (q[j] < t[j].accept_below);
                    wrong += ((rejected >> j) & 1) != (m[j] != 0 && q[j] > t[j].reject_above);
                }
            }
        }
    }
    if (wrong) std::printf("%s verdicts: %ld differ from distance_thresholds()\n", kernel, wrong);
    CHECK(wrong == 0);
}

}  // namespace

int main() {
    int kernels = 0;
#if defined(KORVEX_X86_KERNELS)
    if (cpu_has_avx2()) {
        threshold_rows_decide_like_scalar<avx2::VectorKernel>("avx2");
        distance_rows_decide_like_scalar<avx2::VectorKernel>("avx2");
        verdicts_match_the_thresholds_for_every_draw<avx2::VectorKernel>("avx2");
        ++kernels;
    }
    if (cpu_has_avx512()) {
        threshold_rows_decide_like_scalar<avx512::VectorKernel>("avx512");
        distance_rows_decide_like_scalar<avx512::VectorKernel>("avx512");
        verdicts_match_the_thresholds_for_every_draw<avx512::VectorKernel>("avx512");
        ++kernels;
    }
#endif
    std::printf("vector decisions checked for %d vector kernel(s)\n", kernels);
    if (failures == 0) std::printf("all vector decision checks passed\n");
    return failures == 0 ? 0 : 1;
}
