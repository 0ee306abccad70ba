// pcg32: the PCG XSH-RR 64/32 generator and the uniform draw taken from it.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvex {

inline constexpr std::uint64_t PCG32_MULTIPLIER = 6364136223846793005ULL;

// A stream is its 64-bit LCG state plus an odd increment that selects the stream.
struct Pcg32 {
    std::uint64_t state;
    std::uint64_t increment;
};

// Standard pcg32 seeding: start at 0, step, add the seed, step again.
inline Pcg32 pcg32_seeded(std::uint64_t seed, std::uint64_t sequence) {
    Pcg32 rng{0, (sequence << 1u) | 1u};
    rng.state = rng.state * PCG32_MULTIPLIER + rng.increment;
    rng.state += seed;
    rng.state = rng.state * PCG32_MULTIPLIER + rng.increment;
    return rng;
}

// XSH-RR: the output belonging to a state, taken before the state advances.
inline std::uint32_t pcg32_output(std::uint64_t old) {
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

inline std::uint32_t next_u32(Pcg32& rng) {
    const std::uint64_t old = rng.state;
    rng.state = old * PCG32_MULTIPLIER + rng.increment;
    return pcg32_output(old);
}

// The top 24 bits of one output as a double in [0, 1 - 2^-24]; exact, so the
// single-precision and double-precision formulations agree.
inline double uniform_draw(Pcg32& rng) {
    return static_cast<double>(next_u32(rng) >> 8u) * 0x1p-24;
}

// The 24 bits m of the draw u = m * 2^-24 that the state `old` gives.
inline std::uint32_t draw_bits(std::uint64_t old) { return pcg32_output(old) >> 8u; }

// The integer form of the decision p > u: for every m in [0, 2^24),
// p > m * 2^-24  exactly when  m < draw_threshold(p).
// p * 2^24 is exact (a power-of-two scaling that cannot overflow below 1), and m < x
// for an integer m means m < ceil(x). p <= 0 and NaN give 0 (no draw passes), p >= 1
// gives 2^24 (every draw passes).
inline std::uint32_t draw_threshold(double p) {
    if (!(p > 0.0)) return 0;
    if (p >= 1.0) return std::uint32_t{1} << 24;
    return static_cast<std::uint32_t>(std::ceil(p * 0x1p24));
}

// Jump-ahead: k steps of the state update, s -> s * multiplier + increment, are again
// an affine map modulo 2^64. Composing the one-step map with itself by repeated
// squaring gives the map for any k in O(log k) products.
struct Pcg32Jump {
    std::uint64_t multiplier;
    std::uint64_t increment;
};

inline std::uint64_t jumped(std::uint64_t state, const Pcg32Jump& jump) {
    return state * jump.multiplier + jump.increment;
}

// (outer after inner)(s) = outer.m * (inner.m * s + inner.c) + outer.c
inline Pcg32Jump composed(const Pcg32Jump& outer, const Pcg32Jump& inner) {
    return {outer.multiplier * inner.multiplier, outer.multiplier * inner.increment + outer.increment};
}

inline Pcg32Jump pcg32_jump(std::uint64_t increment, std::uint64_t steps) {
    Pcg32Jump result{1, 0};
    Pcg32Jump power{PCG32_MULTIPLIER, increment};
    for (; steps != 0; steps >>= 1u) {
        if (steps & 1u) result = composed(power, result);
        power = composed(power, power);
    }
    return result;
}

}  // namespace korvex
