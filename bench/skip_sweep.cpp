// The skip method's block sweep alone (skip_part over every block of one call, one
// thread, no module), for ER n = 10^5, p = 10^-4 and SBM n = 10^5 with 8 types at random
// and pathways uniform in [0, 2e-4] (bench/skip.py's shapes, from another generator), and
// DD2 n = 2 10^5 uniform in the unit cube, a = 1, b = (8 pi n / degree)^(1/3) for degree 50
// and 250 (bench/dd_leaf_stream.md's shapes; the candidate lists made before the timing): for
// perf record or valgrind --tool=cachegrind --branch-sim=yes, whose counts do not depend
// on the machine's load. Built and run from the work tree:
//
//     g++ -std=c++20 -O2 -g -ffp-contract=off -I. -o /tmp/skip_sweep bench/skip_sweep.cpp
//     taskset -c 7 /tmp/skip_sweep [ER|SBM|both] [repeats] [density] [types]
//     taskset -c 7 /tmp/skip_sweep DD2 [repeats] [n] [window edges]
//
// Prints per model the best of `repeats` calls (default 25) in ns per kept edge, the edges
// and a digest of them (the same for every build that keeps the stream). `density` (default
// 1) scales p and the pathways: 10 gives rows of about 100 edges; `types` (default 8, at most
// 256) is SBM's number of types (about the same edges a row for every count). The sweep
// runs on the module's kernel: KORVEX_KERNEL's (KORVEX_KERNEL=scalar for the portable
// pieces), else the best this CPU has.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <cmath>

#include "models/dd2.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "models/skip/row_groups.hpp"
#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"

using namespace korvex;

namespace {

struct NoWatch {
    bool stopped() const noexcept { return false; }
    void rows_swept(std::int64_t) const noexcept {}
};

template <class Kit, class Model>
void sweep_on(const char* name, const Model& model, std::int32_t n, int repeats, double density,
           double window_edges = SKIP_GROUPED_WINDOW_EDGES) {
    const SkipTargets targets = skip_targets_of(model, n);
    double best = 1e300;
    std::size_t edges = 0;
    std::uint64_t digest = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        EdgeBuffers out;
        reserve_expected_edges(out, 1.3e6 * density);
        const auto start = std::chrono::steady_clock::now();
        if constexpr (Model::skip_bound_is_exact) {
            for (std::int64_t block = 0; block < skip_block_count(n); ++block)
                skip_part<Model, NoWatch, Kit>(model, targets, skip_block_share(n, 12345, 678, block), out, NoWatch{});
        } else {  // as the module sweeps them (the same edges as block by block)
            skip_grouped_run<Model, NoWatch, Kit>(model, targets, n, 12345, 678, 0, skip_block_count(n), out,
                                                          NoWatch{}, window_edges);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        edges = out.col.size;
        digest = 0;
        for (std::size_t i = 0; i < edges; ++i) digest = digest * 1000003u + out.row.data[i] * 7u + out.col.data[i];
    }
    std::printf("%-7s %7.2f ns/edge %9zu edges digest %016llx\n", name, best / static_cast<double>(edges) * 1e9, edges,
                static_cast<unsigned long long>(digest));
}

template <class Model>
void sweep(const char* name, const Model& model, std::int32_t n, int repeats, double density,
           double window_edges = SKIP_GROUPED_WINDOW_EDGES) {
    with_kernel(chosen_kernel(), [&]<class K>() {
        sweep_on<typename SkipKitOf<K>::type>(name, model, n, repeats, density, window_edges);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const char* which = argc > 1 ? argv[1] : "both";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
    std::mt19937_64 generator(4);
    if (std::strcmp(which, "DD2") == 0) {
        const std::int32_t n = argc > 3 ? std::atoi(argv[3]) : 200000;  // smaller for callgrind
        const double window_edges = argc > 4 ? std::atof(argv[4]) : SKIP_GROUPED_WINDOW_EDGES;
        Positions xyz;
        xyz.resize(static_cast<std::size_t>(n));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (Position& at : xyz)
            for (double& x : at) x = unit(generator);
        for (const double degree : {50.0, 250.0}) {
            const double b = std::cbrt(8.0 * 3.14159265358979323846 * n / degree);
            char name[32];
            std::snprintf(name, sizeof name, "DD2/%g", degree);
            sweep(name, DD2{1.0, b, xyz}, n, repeats, degree / 10.0, window_edges);
        }
        return 0;
    }
    const double density = argc > 3 ? std::atof(argv[3]) : 1.0;
    const int type_count = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 256) : 8;
    const std::int32_t n = 100000;
    NodeTypes types(static_cast<std::size_t>(n));
    for (std::uint8_t& type : types) type = static_cast<std::uint8_t>(generator() % static_cast<unsigned>(type_count));
    ProbabilityTable pathways(static_cast<std::size_t>(type_count), ProbabilityRow(static_cast<std::size_t>(type_count)));
    std::uniform_real_distribution<double> pathway(0.0, 2e-4 * density);
    for (ProbabilityRow& row : pathways)
        for (double& p : row) p = pathway(generator);
    if (std::strcmp(which, "SBM") != 0) sweep("ER", ER{1e-4 * density}, n, repeats, density);
    if (std::strcmp(which, "ER") != 0) sweep("SBM", SBM{pathways, types}, n, repeats, density);
}
