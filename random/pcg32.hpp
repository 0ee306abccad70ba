// pcg32: the PCG XSH-RR 64/32 generator and the uniform draw taken from it.
#pragma once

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

inline std::uint32_t next_u32(Pcg32& rng) {
    const std::uint64_t old = rng.state;
    rng.state = old * PCG32_MULTIPLIER + rng.increment;
    const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
    const auto rot = static_cast<std::uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

// The top 24 bits of one output as a double in [0, 1 - 2^-24]; exact, so the
// single-precision and double-precision formulations agree.
inline double uniform_draw(Pcg32& rng) {
    return static_cast<double>(next_u32(rng) >> 8u) * 0x1p-24;
}

}  // namespace korvex
