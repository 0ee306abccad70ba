// The vector kernels' decisions, step by step against the scalar kernel's, on rows of
// draws where every step keeps a different number of candidates (none, some, all).
//
// The kept count of a vector step comes from a mask register. A compiler that widens
// such a mask implicitly can read bits beyond it once the mask is spilled to memory
// (instrumented builds spill it before every store), and then counts columns that were
// never kept: the buffers would hold the right edges followed by zeros, and overrun
// what was reserved. Running these rows in every build catches that.
#include <cstdint>
#include <cstdio>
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

struct Edges {
    EdgeBuffer rows, cols;
};

bool same_edges(const Edges& a, const Edges& b) {
    if (a.rows.size != b.rows.size || a.cols.size != b.cols.size) return false;
    for (std::size_t i = 0; i < a.rows.size; ++i)
        if (a.rows.data[i] != b.rows.data[i] || a.cols.data[i] != b.cols.data[i]) return false;
    return true;
}

template <class Kernel, class RowData>
void decide_like_scalar(const char* kernel, const char* what, const RowData& data, std::int32_t row,
                        std::int32_t first, std::int32_t end, const std::uint32_t* draws) {
    Edges vector_edges, scalar_edges;
    Kernel::decide(data, row, first, end, draws, vector_edges.rows, vector_edges.cols);
    ScalarKernel::decide(data, row, first, end, draws, scalar_edges.rows, scalar_edges.cols);
    if (!same_edges(vector_edges, scalar_edges)) {
        std::printf("%s %s decide, cols %d..%d: kept %zu, the scalar kernel %zu\n", kernel, what, first, end,
                    vector_edges.rows.size, scalar_edges.rows.size);
        CHECK(false);
    }
}

template <class Kernel>
void threshold_rows_decide_like_scalar(const char* kernel) {
    const std::int32_t n = 1000;
    const std::vector<std::uint32_t> draws = draw_bits_of_stream(3, n);
    for (double p : {0.0, 0.03, 0.3, 0.5, 0.97, 1.0}) {
        const std::uint32_t threshold = draw_threshold(p);
        decide_like_scalar<Kernel>(kernel, "constant", ThresholdRow<ConstantKey>{&threshold, {}}, 5, 0, n,
                                   draws.data());
        // Few types fit one register of thresholds; more are gathered.
        for (std::uint32_t type_count : {3u, 20u}) {
            std::vector<std::uint8_t> types(n + 64);
            for (std::int32_t i = 0; i < n; ++i) types[i] = static_cast<std::uint8_t>((i * 7) % type_count);
            std::vector<std::uint32_t> by_type(256);
            for (std::uint32_t t = 0; t < type_count; ++t) by_type[t] = draw_threshold(p == 1.0 ? p : p * (t % 3) / 2);
            decide_like_scalar<Kernel>(kernel, "by type",
                                       ThresholdRow<TargetTypeKey>{by_type.data(), {types.data(), type_count}}, 5, 3,
                                       n - 7, draws.data());
        }
    }
}

template <class Kernel>
void distance_rows_decide_like_scalar(const char* kernel) {
    const std::int32_t n = 600;
    const std::vector<std::uint32_t> draws = draw_bits_of_stream(4, n);
    Positions xyz(n);
    for (std::int32_t i = 0; i < n; ++i)
        xyz[i] = {static_cast<double>(i % 17), static_cast<double>(i % 5) * 0.5, static_cast<double>(i) * 0.01};
    for (const DecayRule& rule : {DecayRule{1.0, 0.2}, DecayRule{0.9, 2.0}, DecayRule{1.0, 0.0}, DecayRule{0.0, 1.0}}) {
        const DistanceTables tables = distance_tables(xyz, n, {rule});
        const Position from = xyz[7];
        auto exact = [&](std::int32_t col, double u) {
            return decayed(rule.first, rule.second, node_distance(from, xyz[col])) > u;
        };
        const DistanceDecision<ConstantKey, decltype(exact)> data{distance_row(tables, 7, 0, ConstantKey{}), exact};
        decide_like_scalar<Kernel>(kernel, "distance", data, 7, 8, n, draws.data());
    }
}

}  // namespace

int main() {
    int kernels = 0;
#if defined(KORVEX_X86_KERNELS)
    if (cpu_has_avx2()) {
        threshold_rows_decide_like_scalar<avx2::VectorKernel>("avx2");
        distance_rows_decide_like_scalar<avx2::VectorKernel>("avx2");
        ++kernels;
    }
    if (cpu_has_avx512()) {
        threshold_rows_decide_like_scalar<avx512::VectorKernel>("avx512");
        distance_rows_decide_like_scalar<avx512::VectorKernel>("avx512");
        ++kernels;
    }
#endif
    std::printf("vector decisions checked for %d vector kernel(s)\n", kernels);
    if (failures == 0) std::printf("all vector decision checks passed\n");
    return failures == 0 ? 0 : 1;
}
