// Every fast kernel this build and CPU have (the portable scalar one everywhere, the
// vector ones where present) against the plain pair sweep, edge for edge, for all six
// models' decision rules, with several workers. Built for every target, so that an
// emulated or foreign target checks its own arithmetic, math library and kernels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "models/sweep/worker.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

std::vector<KernelName> fast_kernels() {
    std::vector<KernelName> kernels;
    for (const KernelName& row : KERNELS)
        if (row.kernel != Kernel::plain && cpu_has(row.kernel)) kernels.push_back(row);
    return kernels;
}

template <class Model>
EdgeBuffers sweep(const ModelCall<Model>& call, const WorkerShare& share) {
    EdgeBuffers edges;
    model_worker(call, share, edges, SweepWatch{});
    return edges;
}

bool same_edges(const EdgeBuffers& a, const EdgeBuffers& b) {
    if (a.row.size != b.row.size || a.col.size != b.col.size) return false;
    for (std::size_t i = 0; i < a.row.size; ++i)
        if (a.row.data[i] != b.row.data[i] || a.col.data[i] != b.col.data[i]) return false;
    return true;
}

// Kept and possible edges over all cases of one model, so that a model whose cases keep
// nothing, or everything, shows in the output.
struct Tally {
    std::size_t kept = 0;
    std::size_t candidates = 0;
};

template <class Model>
void kernels_match_plain(const char* what, const Model& model, std::int32_t n, Tally& tally) {
    model.check(n);
    const ModelCall<Model> plain = prepare_call(model, n, Kernel::plain);
    const std::vector<KernelName> kernels = fast_kernels();
    std::vector<ModelCall<Model>> fast;
    for (const KernelName& kernel : kernels) {
        fast.push_back(prepare_call(model, n, kernel.kernel));
        if (!fast.back().tables) {
            std::printf("%s: %s falls back to the plain sweep\n", what, kernel.name);
            CHECK(false);
        }
    }
    // Interleaved shares of one and of three workers, and blocks of consecutive rows.
    std::vector<WorkerShare> shares;
    for (std::int32_t workers : {1, 3})
        for (std::int32_t k = 0; k < workers; ++k) shares.push_back(interleaved_share(k, workers, n, {static_cast<std::uint64_t>(1000 + k), 77}));
    for (std::int32_t first : {0, n / 3, n - 1}) shares.push_back(block_share(first, std::min(n, first + n / 3 + 1), n, 5, 9));
    for (const WorkerShare& share : shares) {
        const EdgeBuffers expected = sweep(plain, share);
        if (share.stride == 1 && share.end - share.first == n) {
            tally.kept += expected.row.size;
            tally.candidates += static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1);
        }
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            const EdgeBuffers got = sweep(fast[k], share);
            if (!same_edges(expected, got)) {
                std::printf("%s, %s kernel, rows %d, %d + %d, ... below %d: %zu edges, the plain sweep %zu\n", what,
                            kernels[k].name, share.first, share.first, share.stride, share.end, got.row.size,
                            expected.row.size);
                CHECK(false);
            }
        }
    }
}

void report(const char* model, const Tally& tally) {
    std::printf("%s: %zu of %zu candidates kept\n", model, tally.kept, tally.candidates);
    CHECK(tally.kept > 0 && tally.kept < tally.candidates);
}

// Positions in a cube of side 12 from a fixed stream, with a repeated node (distance 0).
Positions cube_positions(std::int32_t n) {
    Pcg32 rng = pcg32_seeded(5, 9);
    Positions xyz(n);
    for (Position& p : xyz) p = {12 * uniform_draw(rng), 12 * uniform_draw(rng), 12 * uniform_draw(rng)};
    xyz[3] = xyz[1];
    return xyz;
}

NodeTypes cycling_types(std::int32_t n, std::uint8_t count) {
    NodeTypes types(n);
    for (std::int32_t i = 0; i < n; ++i) types[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % count);
    return types;
}

// Probabilities and rules at and around every edge of the decisions: 0, 1 and beyond,
// NaN, the smallest draw steps, rules outside the bounds' easy range.
const double PROBABILITIES[] = {0.0, 0.3, 1.0, NAN, -0.5, 2.0, 1e-300, 0x1p-24, 1 - 0x1p-25, 0.999};
const DecayRule RULES[] = {{0.9, 0.4},  {1.0, 0.0},     {2.5, 0.7},       {0.0, 1.0},      {-1.0, 0.2},
                           {NAN, 0.3},  {0.8, NAN},     {1e-200, 0.1},    {0.7, -0.05},    {0.6, INFINITY},
                           {1.0, 1e-9}, {INFINITY, 1.0}};

void er_rules() {
    Tally tally;
    for (double p : PROBABILITIES) kernels_match_plain("ER", ER{p}, 200, tally);
    // Rows of more than one chunk of draws, the diagonal in the first or the second.
    kernels_match_plain("ER over two chunks", ER{0.3}, DRAW_CHUNK + 300, tally);
    report("ER", tally);
}

void sbm_rules() {
    Tally tally;
    for (std::uint8_t types : {1, 3, 12}) {
        ProbabilityTable pathways(types, ProbabilityRow(types));
        for (std::size_t s = 0; s < types; ++s)
            for (std::size_t t = 0; t < types; ++t) pathways[s][t] = PROBABILITIES[(3 * s + t) % std::size(PROBABILITIES)];
        const NodeTypes mtypes = cycling_types(240, types);
        kernels_match_plain("SBM", SBM{pathways, mtypes}, 240, tally);
    }
    report("SBM", tally);
}

void dd2_rules() {
    Tally tally;
    const std::int32_t n = 160;
    Positions xyz = cube_positions(n);
    for (const DecayRule& rule : RULES) kernels_match_plain("DD2", DD2{rule.first, rule.second, xyz}, n, tally);
    // Far apart and undefined positions: infinite and NaN distances.
    xyz[5] = {1e300, 0.0, 0.0};
    xyz[6] = {NAN, 1.0, 1.0};
    kernels_match_plain("DD2 with infinite and NaN distances", DD2{0.9, 0.4, xyz}, n, tally);
    // Rows longer than a chunk: the draws of the next chunk go on from the lanes' states.
    const std::int32_t wide = DRAW_CHUNK + 60;
    kernels_match_plain("DD2 over two chunks", DD2{0.9, 0.4, cube_positions(wide)}, wide, tally);
    report("DD2", tally);
}

void dd3_rules() {
    Tally tally;
    const std::int32_t n = 160;
    const Positions xyz = cube_positions(n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 9) - 4.0;  // many equal depths
    depths[10] = NAN;
    depths[11] = -0.0;
    const DD3 models[] = {{0.9, 0.4, 0.5, 0.2, xyz, depths},
                          {1.0, 0.0, 2.0, 1.0, xyz, depths},
                          {0x1p-600, 0.1, 0x1p-600, 0.1, xyz, depths},  // a half product too small for the bounds
                          {-1.0, 0.3, NAN, 0.3, xyz, depths},
                          {0.7, -0.1, 0.6, INFINITY, xyz, depths}};
    for (const DD3& model : models) kernels_match_plain("DD3", model, n, tally);
    const std::int32_t wide = DRAW_CHUNK + 60;
    const Positions wide_xyz = cube_positions(wide);
    Depths wide_depths(wide);
    for (std::int32_t i = 0; i < wide; ++i) wide_depths[i] = static_cast<double>(i % 9);
    kernels_match_plain("DD3 over two chunks", DD3{0.9, 0.4, 0.5, 0.2, wide_xyz, wide_depths}, wide, tally);
    report("DD3", tally);
}

void dd2_block_pre_rules() {
    Tally tally;
    const std::int32_t n = 160;
    const Positions xyz = cube_positions(n);
    const SourceRuleTable pathways(std::begin(RULES), std::end(RULES));
    for (std::uint8_t types : {1, 5, 12}) {
        const NodeTypes mtypes = cycling_types(n, types);
        kernels_match_plain("DD2_block_pre", DD2_block_pre{pathways, mtypes, xyz}, n, tally);
    }
    report("DD2_block_pre", tally);
}

void dd2_block_rules() {
    Tally tally;
    const std::int32_t n = 160;
    const Positions xyz = cube_positions(n);
    for (std::uint8_t types : {1, 4, 9}) {
        PairRuleTable pathways(types, std::vector<DecayRule>(types));
        for (std::size_t s = 0; s < types; ++s)
            for (std::size_t t = 0; t < types; ++t) pathways[s][t] = RULES[(5 * s + t) % std::size(RULES)];
        const NodeTypes mtypes = cycling_types(n, types);
        kernels_match_plain("DD2_block", DD2_block{pathways, mtypes, xyz}, n, tally);
    }
    report("DD2_block", tally);
}

// The watch of a share: the sweep counts the rows it has swept and, once the stop flag is
// set (here while it takes the row data of row 41, or before it starts), sweeps no further
// row; its edges are then exactly those of the rows before.
template <class WatchedSweep>
void watch_stops_between_rows(const char* kernel, const WatchedSweep& watched_sweep) {
    const std::int32_t n = 300, stop_row = 41;
    const WorkerShare share = interleaved_share(1, 4, n, {3, 4});
    const EdgeBuffers whole = sweep(prepare_call(ER{0.3}, n, Kernel::plain), share);
    std::size_t before_stop = 0;
    while (before_stop < whole.row.size && whole.row.data[before_stop] <= stop_row) ++before_stop;
    CHECK(before_stop > 0 && before_stop < whole.row.size);
    for (bool stopped_at_once : {false, true}) {
        std::atomic<bool> stop{stopped_at_once};
        std::atomic<std::int64_t> rows_done{0};
        EdgeBuffers got;
        watched_sweep(share, got, SweepWatch{&stop, &rows_done}, [&stop](std::int32_t row) {
            if (row == stop_row) stop.store(true);
        });
        const std::size_t edges = stopped_at_once ? 0 : before_stop;
        const std::int64_t rows = stopped_at_once ? 0 : (stop_row - share.first) / share.stride + 1;
        bool same = got.row.size == edges && got.col.size == edges && rows_done.load() == rows;
        for (std::size_t i = 0; same && i < edges; ++i)
            same = got.row.data[i] == whole.row.data[i] && got.col.data[i] == whole.col.data[i];
        if (!same)
            std::printf("%s, watched%s: %zu edges after %lld rows, expected %zu after %lld\n", kernel,
                        stopped_at_once ? ", stopped at once" : "", got.row.size,
                        static_cast<long long>(rows_done.load()), edges, static_cast<long long>(rows));
        CHECK(same);
    }
}

template <class Kernel>
void fast_sweep_watched(const char* kernel) {
    const ER model{0.3};
    const ER::Tables tables = *model.prepare(300);
    watch_stops_between_rows(kernel, [&](const WorkerShare& share, EdgeBuffers& out, const SweepWatch& watch,
                                         const auto& on_row) {
        fast_pair_sweep<Kernel>(share, out, watch, [&](std::int32_t row) {
            on_row(row);
            return model.fast_row(tables, row);
        });
    });
}

void plain_sweep_watched() {
    const ER model{0.3};
    watch_stops_between_rows("plain", [&](const WorkerShare& share, EdgeBuffers& out, const SweepWatch& watch,
                                          const auto& on_row) {
        pair_sweep(share, out, watch, [&](std::int32_t row) {
            on_row(row);
            return model.probability_for_row(row);
        });
    });
}

void sweeps_are_watched() {
    for_each_kernel([]<class Kernel>(const KernelName& row) {
        if constexpr (std::is_same_v<Kernel, PlainSweep>)
            plain_sweep_watched();
        else
            fast_sweep_watched<Kernel>(row.name);
    });
}

// The build's arithmetic is one rounding per operation: with these coordinates every
// fused multiply-add order gives another squared distance than the unfused one, whose
// value (0x1.9ed60b58fa828p+1) comes from separately rounded products and sums. Volatile,
// so that nothing is folded at compile time, where no contraction happens.
void distances_are_not_fused() {
    volatile double a = 0x1.9eac5b3098045p-1, b = 0x1.dab657ee3f55cp-1, c = 0x1.504222a99f188p+0;
    const double unfused = 0x1.9ed60b58fa828p+1;
    CHECK(std::fma(c, c, std::fma(a, a, b * b)) != unfused);  // the coordinates do tell fusion apart
    CHECK(node_distance({a, b, c}, {0.0, 0.0, 0.0}) == std::sqrt(unfused));
}

}  // namespace

int main() {
    std::printf("fast kernels of this build and CPU:");
    for (const KernelName& kernel : fast_kernels()) std::printf(" %s", kernel.name);
    std::printf("\n");
    distances_are_not_fused();
    sweeps_are_watched();
    er_rules();
    sbm_rules();
    dd2_rules();
    dd3_rules();
    dd2_block_pre_rules();
    dd2_block_rules();
    if (failures == 0) std::printf("all model sweep checks passed\n");
    return failures == 0 ? 0 : 1;
}
