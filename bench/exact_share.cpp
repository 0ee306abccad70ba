// How many candidates of a distance model's fast sweep take the exact path, per kernel.
// Built and run by `bench/kernels.py --exact-share`, which writes the workload (the same
// one it times) to a file:
//
//     int32 n; n x 3 float64 positions; n float64 depths; n uint8 types;
//     float64 a, b, a1, b1, a2, b2; int32 k, k x 2 float64 (DD2_block_pre rules);
//     int32 k, k x k x 2 float64 (DD2_block rules)
//
// and prints one line per model and kernel: candidates, exact tests, edges. The sweep is
// one worker's (seed1 = 1, seed2 = 2, one thread, as the benchmark calls it) through the
// very kernels the module runs, with an exact test that counts its calls.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"

using namespace korvex;

namespace {

template <class T>
T read(std::ifstream& in) {
    T value;
    if (!in.read(reinterpret_cast<char*>(&value), sizeof value)) throw std::runtime_error("workload file too short");
    return value;
}

struct Workload {
    std::int32_t n;
    Positions xyz;
    Depths depths;
    NodeTypes types;
    double a, b, a1, b1, a2, b2;
    SourceRuleTable rules_pre;
    PairRuleTable rules;
};

Workload read_workload(const char* path) {
    std::ifstream in(path, std::ios::binary);
    Workload w;
    w.n = read<std::int32_t>(in);
    w.xyz.resize(w.n);
    for (Position& p : w.xyz)
        for (double& v : p) v = read<double>(in);
    w.depths.resize(w.n);
    for (double& v : w.depths) v = read<double>(in);
    w.types.resize(w.n);
    for (std::uint8_t& t : w.types) t = read<std::uint8_t>(in);
    w.a = read<double>(in), w.b = read<double>(in), w.a1 = read<double>(in), w.b1 = read<double>(in),
    w.a2 = read<double>(in), w.b2 = read<double>(in);
    w.rules_pre.resize(read<std::int32_t>(in));
    for (DecayRule& r : w.rules_pre) r.first = read<double>(in), r.second = read<double>(in);
    const auto k = read<std::int32_t>(in);
    w.rules.assign(k, std::vector<DecayRule>(k));
    for (auto& row : w.rules)
        for (DecayRule& r : row) r.first = read<double>(in), r.second = read<double>(in);
    return w;
}

template <class Kernel, class Model>
void count(const char* model_name, const char* kernel_name, const Model& model, std::int32_t n) {
    const std::optional<typename Model::Tables> tables = model.prepare(n);
    if (!tables) {
        std::printf("%s %s plain\n", model_name, kernel_name);
        return;
    }
    std::uint64_t exact_tests = 0;
    EdgeBuffers edges;
    fast_pair_sweep<Kernel>(interleaved_share(0, 1, n, {1, 2}), edges, SweepWatch{}, [&](std::int32_t source) {
        auto probability = model.probability_for_row(source);
        auto exact = [&exact_tests, probability](std::int32_t col, double u) {
            ++exact_tests;
            return probability(col) > u;
        };
        return DistanceDecision<decltype(model.fast_row(*tables, source).key), decltype(exact)>{
            model.fast_row(*tables, source), exact};
    });
    const double candidates = double(n) * (n - 1);
    std::printf("%s %s candidates %.0f exact %llu share %.4f%% edges %zu\n", model_name, kernel_name, candidates,
                static_cast<unsigned long long>(exact_tests), 100.0 * exact_tests / candidates, edges.row.size);
}

template <class Kernel>
void count_all(const char* kernel_name, const Workload& w) {
    count<Kernel>("DD2", kernel_name, DD2{w.a, w.b, w.xyz}, w.n);
    count<Kernel>("DD3", kernel_name, DD3{w.a1, w.b1, w.a2, w.b2, w.xyz, w.depths}, w.n);
    count<Kernel>("DD2_block_pre", kernel_name, DD2_block_pre{w.rules_pre, w.types, w.xyz}, w.n);
    count<Kernel>("DD2_block", kernel_name, DD2_block{w.rules, w.types, w.xyz}, w.n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exact_share WORKLOAD_FILE\n");
        return 2;
    }
    const Workload w = read_workload(argv[1]);
    count_all<ScalarKernel>("scalar", w);
#if defined(KORVEX_X86_KERNELS)
    if (cpu_has_avx2()) count_all<avx2::VectorKernel>("avx2", w);
    if (cpu_has_avx512()) count_all<avx512::VectorKernel>("avx512", w);
#endif
    return 0;
}
