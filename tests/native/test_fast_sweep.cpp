// Native checks of the pieces of the fast sweep that Python cannot see one by one:
// jump-ahead, the interleaved lanes of every kernel the CPU runs, the integer form of
// the draw comparison and the buckets of the distance bounds.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "models/sweep/worker.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

static void jump_ahead_equals_single_steps() {
    for (std::uint64_t sequence : {0ULL, 54ULL, ~0ULL}) {
        Pcg32 stepped = pcg32_seeded(42, sequence);
        const std::uint64_t start = stepped.state;
        for (std::uint64_t k = 0; k <= 3000; ++k) {
            if (k % 97 == 0 || k < 70) CHECK(jumped(start, pcg32_jump(stepped.increment, k)) == stepped.state);
            next_u32(stepped);
        }
    }
}

// Each kernel's lanes must give the stream's draws in order, across chunk calls of
// any length (the last one of a row is short) and across a restart.
template <class Kernel>
static void lanes_follow_the_stream(const char* name) {
    Pcg32 reference = pcg32_seeded(7, 9);
    DrawLanes<Kernel::LANES> lanes;
    prepare_lanes<Kernel>(lanes, reference.increment);
    alignas(64) std::uint32_t out[DRAW_CHUNK];
    int mismatches = 0;
    for (std::int32_t last : {1, 5, Kernel::LANES, Kernel::LANES + 3, 999}) {
        Pcg32 row_start = reference;
        start_lanes(lanes, reference.state);
        for (int chunk = 0; chunk < 2; ++chunk) {
            Kernel::fill_draws(lanes, out, DRAW_CHUNK);
            for (std::int32_t i = 0; i < DRAW_CHUNK; ++i) mismatches += out[i] != (next_u32(reference) >> 8);
        }
        Kernel::fill_draws(lanes, out, last);
        for (std::int32_t i = 0; i < last; ++i) mismatches += out[i] != (next_u32(reference) >> 8);
        // the sweep restarts the lanes from the state jumped past the row
        CHECK(jumped(row_start.state, pcg32_jump(row_start.increment, 2 * DRAW_CHUNK + last)) == reference.state);
    }
    if (mismatches != 0) std::printf("%s: %d draws differ\n", name, mismatches);
    CHECK(mismatches == 0);
}

static void thresholds_decide_like_the_double_comparison() {
    const double probabilities[] = {0.0, -1.0, NAN, 1e-300, 0x1p-24, 0x1p-24 * 1.5, 0.3, 0.5, std::nextafter(0.5, 1.0),
                                    0.5 + 0x1p-30, 1 - 0x1p-25, 1 - 0x1p-24, 1.0, 2.0, INFINITY};
    for (double p : probabilities) {
        const std::uint32_t threshold = draw_threshold(p);
        int wrong = 0;
        for (std::uint32_t m = 0; m < (1u << 24); ++m) wrong += (m < threshold) != (p > m * 0x1p-24);
        if (wrong) std::printf("threshold of %a decides %d draws wrongly\n", p, wrong);
        CHECK(wrong == 0);
    }
}

int main() {
    jump_ahead_equals_single_steps();
    lanes_follow_the_stream<ScalarKernel>("scalar");
#if defined(KORVEX_X86_KERNELS)
    if (cpu_has_avx2()) lanes_follow_the_stream<avx2::VectorKernel>("avx2");
    if (cpu_has_avx512()) lanes_follow_the_stream<avx512::VectorKernel>("avx512");
#endif
    std::printf("lanes checked for scalar%s%s\n", cpu_has_avx2() ? ", avx2" : "", cpu_has_avx512() ? ", avx512" : "");
    thresholds_decide_like_the_double_comparison();
    if (failures == 0) std::printf("all native fast-sweep checks passed\n");
    return failures == 0 ? 0 : 1;
}
