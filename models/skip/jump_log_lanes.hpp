// The skip stream's jump logarithms computed ahead on a vector kernel's lanes: the values
// of JumpLogsAhead's portable fill (skip_stream.hpp), bit for bit and in the same order.
// Included inside each vector kernel's namespace and target region (x86_kernels.hpp,
// arm_kernels.hpp), right before vector_kernel.hpp, whose VectorKernel names it as its
// SkipKit's fill; hence no include guard, and no header included but the series'. Written
// once in GCC and Clang vector types, which each region compiles for its instructions;
// nothing defined outside a region (std::bit_cast, say) may take or give those types, or
// GCC warns that the ABI of its vector return changes (-Wpsabi).
//
// A batch is 256 logarithms, 16 draws side by side: lane i draws draws i, i + 16, ...,
// from a pcg32 state 2i steps ahead of the stream's (jumped ahead by the two-step map),
// advanced by 32 steps per round. The stream is left 512 steps on, where 256 draws one at
// a time leave it.
#include "models/skip/jump_log_series.hpp"

struct JumpLogLanes {
#if defined(__aarch64__) || defined(_M_ARM64)
    static constexpr int width = 2;  // NEON's 128 bits
#else
    static constexpr int width = 4;  // 256 bits
#endif
    using Bits = std::uint64_t __attribute__((vector_size(8 * width)));
    using Values = double __attribute__((vector_size(8 * width)));
    static constexpr int lanes = 16, vectors = lanes / width, batch = 256;

    // pcg32's output of each lane's state, in the low 32 bits.
    KORVEX_ALWAYS_INLINE static Bits output(Bits state) noexcept {
        const Bits low32 = Bits{} + 0xffffffffULL;
        const Bits shifted = (((state >> 18u) ^ state) >> 27u) & low32;
        const Bits rotation = state >> 59u;
        return ((shifted >> rotation) | (shifted << ((32u - rotation) & 31u))) & low32;
    }

    // Integers in [0, 2^53] as doubles (exact), in two halves of fewer than 52 bits each.
    KORVEX_ALWAYS_INLINE static Values exact_double(Bits k) noexcept {
        const Bits magic = Bits{} + 0x4330000000000000ULL;  // 2^52's bits
        const Values high = __builtin_bit_cast(Values, (k >> 32u) | magic) - 0x1p52;
        const Values low = __builtin_bit_cast(Values, (k & 0xffffffffULL) | magic) - 0x1p52;
        return high * 0x1p32 + low;
    }

    // The next `count` logarithms (a multiple of `step`, at most `batch`), the stream left
    // 2 * count steps on.
    static constexpr int step = lanes;
    static void fill(Pcg32& rng, double* logs, int count = batch) noexcept {
        constexpr std::uint64_t one = 0x3ff0000000000000ULL, half_bits = 0x3fe6a09e667f3bcdULL;
        constexpr std::uint64_t significand = (std::uint64_t{1} << 52u) - 1u;
        const std::uint64_t two_steps = PCG32_MULTIPLIER_SQUARED;
        const std::uint64_t two_steps_add = rng.increment * (PCG32_MULTIPLIER + 1u);
        Bits state[vectors];
        std::uint64_t at = rng.state;
        for (int i = 0; i < lanes; ++i) {
            state[i / width][i % width] = at;
            at = at * two_steps + two_steps_add;
        }
        // A round's 2 * lanes steps: the two-step map composed with itself (A, C) -> (A A, A C + C).
        std::uint64_t round = two_steps, round_add = two_steps_add;
        for (int steps = 2; steps < 2 * lanes; steps *= 2) {
            round_add = round * round_add + round_add;
            round = round * round;
        }
        const std::uint64_t increment = rng.increment;
        // Two passes, as the portable fill: the draws and their reduction to (f, e) first,
        // then the series. One loop doing both held too long a chain per iteration (the
        // multiplies, the division, the series) for the scheduler to overlap iterations.
        alignas(64) double exponents[batch];
        for (int r = 0; r < count / lanes; ++r) {
            for (int v = 0; v < vectors; ++v) {
                const Bits first = state[v];
                const Bits second = first * PCG32_MULTIPLIER + increment;
                state[v] = first * round + round_add;
                const Bits m = ((output(first) >> 5u) << 26u) | (output(second) >> 6u);
                const Bits k = (Bits{} + (std::uint64_t{1} << 53u)) - m;
                // reduce_jump on every lane.
                const Bits shifted = __builtin_bit_cast(Bits, exact_double(k)) + (one - half_bits);
                const Values f = __builtin_bit_cast(Values, (shifted & significand) + half_bits);
                const Values exponent =
                    __builtin_bit_cast(Values, (shifted >> 52u) | 0x4330000000000000ULL) - (0x1p52 + 1076.0);
                std::memcpy(logs + r * lanes + v * width, &f, sizeof f);
                std::memcpy(exponents + r * lanes + v * width, &exponent, sizeof exponent);
            }
        }
        for (int i = 0; i < count; i += width) {
            Values f, exponent;
            std::memcpy(&f, logs + i, sizeof f);
            std::memcpy(&exponent, exponents + i, sizeof exponent);
            const Values log_v = jump_log_series(f, exponent);
            std::memcpy(logs + i, &log_v, sizeof log_v);
        }
        rng.state = state[0][0];
    }
};
