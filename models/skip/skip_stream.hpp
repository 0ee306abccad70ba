// The random stream of the skip method and its two uses: geometric jumps over a run of
// targets that share one rate, and acceptances. Everything here is part of the skip
// stream's definition (README.md, "The skip stream"); tests/skip_reference.py restates it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "models/sweep/share.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Rows are grouped into blocks of this many consecutive rows; a block is one part of a
// call (for `shard`) and draws from its own stream, so the edges of a block do not
// depend on which thread or machine samples it.
inline constexpr std::int32_t SKIP_BLOCK_ROWS = 1024;

// The stream of block k: pcg32 seeded with seed1 + k * 0x9E3779B97F4A7C15 (modulo 2^64)
// and the sequence seed2. The blocks of one call share the increment and start at
// different, well-spread points of its cycle.
inline constexpr std::uint64_t SKIP_BLOCK_SEED_STEP = 0x9E3779B97F4A7C15ULL;

inline std::int64_t skip_block_count(std::int32_t n) noexcept {
    return n <= 0 ? 0 : (std::int64_t{n} + SKIP_BLOCK_ROWS - 1) / SKIP_BLOCK_ROWS;
}

// Block k of a call as a worker's share: its rows [k * SKIP_BLOCK_ROWS, ...) below n, one
// at a time, and its stream. A block past the last one has no rows.
inline WorkerShare skip_block_share(std::int32_t n, std::uint64_t seed1, std::uint64_t seed2,
                                    std::int64_t block) noexcept {
    const std::int64_t rows = n > 0 ? n : 0;
    const std::int64_t first = std::min(block * SKIP_BLOCK_ROWS, rows);
    const std::int64_t end = std::min(first + SKIP_BLOCK_ROWS, rows);
    return block_share(static_cast<std::int32_t>(first), static_cast<std::int32_t>(end), n,
                       seed1 + static_cast<std::uint64_t>(block) * SKIP_BLOCK_SEED_STEP, seed2);
}

// 53 random bits from two outputs, the first giving the high 27: m = (x >> 5) * 2^26 +
// (y >> 6), an integer in [0, 2^53).
inline std::uint64_t draw_53_bits(Pcg32& rng) noexcept {
    const std::uint64_t high = next_u32(rng) >> 5u;
    const std::uint64_t low = next_u32(rng) >> 6u;
    return (high << 26u) | low;
}

// u = m * 2^-53 in [0, 1 - 2^-53]: the acceptance draw.
inline double uniform_53(Pcg32& rng) noexcept { return static_cast<double>(draw_53_bits(rng)) * 0x1p-53; }

// v = 1 - m * 2^-53 in [2^-53, 1] (exact): the jump draw, never 0, so its logarithm is finite.
inline double jump_uniform(Pcg32& rng) noexcept {
    return static_cast<double>((std::uint64_t{1} << 53u) - draw_53_bits(rng)) * 0x1p-53;
}

// A probability as the method uses it: clamped to [0, 1], NaN (and anything not
// comparable) -> 0. Doubles throughout; nothing is rounded to the exact stream's 2^-24.
inline double clamped_probability(double p) noexcept {
    if (!(p > 0.0)) return 0.0;
    return p < 1.0 ? p : 1.0;
}

// Independent Bernoulli(rate) trials at the positions 0 .. length - 1 of a run, told by
// the positions that succeed, in increasing order: `visit(position)` for each, which
// returns false to stop (out of memory). Returns false if a visit did.
//   rate <= 0: no position, no draw.
//   rate >= 1: every position, no draw.
//   otherwise: from position 0 on, a jump draw v gives the jump
//       j = log(v) / log1p(-rate)            (double; +0, -0 or more, possibly +inf)
//   and the run ends if j >= the number of positions left; else floor(j) positions are
//   passed over, the next one is visited, and the next jump starts after it.
//
// log1p(-rate) of the last rate is kept in `miss`: runs of one rate in a row (ER's rows,
// SBM's classes) compute it once.
struct LogMiss {
    double rate = -1.0;
    double value = 0.0;

    double of(double r) noexcept {
        if (r != rate) {
            rate = r;
            value = std::log1p(-r);  // < 0 for every r in (0, 1)
        }
        return value;
    }
};

template <class Visit>
bool geometric_run(Pcg32& rng, double rate, std::int64_t length, LogMiss& miss, Visit&& visit) noexcept {
    if (!(rate > 0.0) || length <= 0) return true;
    if (rate >= 1.0) {
        for (std::int64_t position = 0; position < length; ++position)
            if (!visit(position)) return false;
        return true;
    }
    const double log_miss = miss.of(rate);
    std::int64_t position = 0;
    for (;;) {
        const double jump = std::log(jump_uniform(rng)) / log_miss;
        if (!(jump < static_cast<double>(length - position))) return true;
        position += static_cast<std::int64_t>(jump);
        if (!visit(position)) return false;
        if (++position >= length) return true;
    }
}

}  // namespace korvex
