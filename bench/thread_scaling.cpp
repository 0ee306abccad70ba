// How well this machine's cores scale on their own, without korvex: the same fixed amount
// of work split over 1, 2, 4, 8, ... threads, for three loops of 64-bit multiply-adds
// (the arithmetic of the draws):
//
//   latency     one dependent chain per thread: waits on the multiplier, leaves its
//               execution units mostly idle
//   throughput  eight independent chains per thread: keeps the multiplier busy, as the
//               sweep's kernels do
//   avx512      eight independent chains of 512-bit vectors (only where the CPU has it)
//
// A virtual CPU that shares its core's units with another guest's (or a host's hyper-
// thread) scales on the first loop and not on the others. Compare the second and third
// with the sweep's own speedups in `bench/kernels.py`.
//
//     g++ -O2 -pthread bench/thread_scaling.cpp -o /tmp/thread_scaling && /tmp/thread_scaling
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HAVE_AVX512_LOOP 1
#endif

namespace {

constexpr std::uint64_t MULTIPLIER = 6364136223846793005ULL;
constexpr std::uint64_t INCREMENT = 1442695040888963407ULL;
constexpr long STEPS = 400'000'000L;  // in all, over every thread

std::uint64_t latency_loop(long steps, std::uint64_t x) {
    for (long k = 0; k < steps; ++k) x = x * MULTIPLIER + INCREMENT;
    return x;
}

std::uint64_t throughput_loop(long steps, std::uint64_t seed) {
    std::uint64_t x[8];
    for (int j = 0; j < 8; ++j) x[j] = seed + j;
    for (long k = 0; k < steps; ++k)
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) x[j] = x[j] * MULTIPLIER + INCREMENT;
    std::uint64_t folded = 0;
    for (int j = 0; j < 8; ++j) folded ^= x[j];
    return folded;
}

#if defined(HAVE_AVX512_LOOP)
__attribute__((target("avx512f,avx512dq"))) std::uint64_t avx512_loop(long steps, std::uint64_t seed) {
    const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(MULTIPLIER));
    const __m512i increment = _mm512_set1_epi64(static_cast<long long>(INCREMENT));
    __m512i x[8];
    for (int j = 0; j < 8; ++j) x[j] = _mm512_set1_epi64(static_cast<long long>(seed + j));
    // Eight lanes per vector: an eighth of the steps gives the same number of products.
    for (long k = 0; k < steps / 8; ++k)
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) x[j] = _mm512_add_epi64(_mm512_mullo_epi64(x[j], multiplier), increment);
    alignas(64) std::uint64_t lanes[8];
    std::uint64_t folded = 0;
    for (int j = 0; j < 8; ++j) {
        _mm512_store_si512(lanes, x[j]);
        for (std::uint64_t lane : lanes) folded = folded * 31 + lane;
    }
    return folded;
}
#endif

template <class Loop>
void measure(const char* name, Loop loop, const std::vector<int>& thread_counts) {
    double one_thread = 0;
    for (int threads : thread_counts) {
        std::vector<std::uint64_t> results(threads * 8);  // a cache line apart
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> handles;
        for (int i = 0; i < threads; ++i)
            handles.emplace_back([&, i] { results[i * 8] = loop(STEPS / threads, i + 1); });
        for (std::thread& handle : handles) handle.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (threads == 1) one_thread = seconds;
        std::uint64_t folded = 0;
        for (int i = 0; i < threads; ++i) folded ^= results[i * 8];
        std::printf("%-10s T=%-3d %8.1f ms  speedup %5.2f  (%016llx)\n", name, threads, seconds * 1e3,
                    one_thread / seconds, static_cast<unsigned long long>(folded));
    }
}

}  // namespace

int main() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> thread_counts;
    for (int t = 1; t < cores; t *= 2) thread_counts.push_back(t);
    thread_counts.push_back(cores);
    std::printf("%d cores\n", cores);
    measure("latency", latency_loop, thread_counts);
    measure("throughput", throughput_loop, thread_counts);
#if defined(HAVE_AVX512_LOOP)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        measure("avx512", avx512_loop, thread_counts);
#endif
}
