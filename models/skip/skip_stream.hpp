// The random stream of the skip method and its two uses: geometric jumps over a run of
// targets that share one rate, and acceptances. Everything here is part of the skip
// stream's definition (README.md, "The skip stream"); tests/skip_reference.py restates it.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "models/sweep/share.hpp"
#include "platform/compiler.hpp"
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

// The rows of skip part (block) b.
inline std::int64_t skip_part_rows(std::int32_t n, std::int64_t block) noexcept {
    const WorkerShare share = skip_block_share(n, 0, 0, block);
    return share.end - share.first;
}

// 53 random bits from two outputs, the first giving the high 27: m = (x >> 5) * 2^26 +
// (y >> 6), an integer in [0, 2^53).
// Both states come straight from the current one (two steps at once are the affine map
// s -> s * multiplier^2 + increment * (multiplier + 1)), so the chain from one draw to the
// next is one multiply-add, not two; the outputs are pcg32's own, in its order.
inline constexpr std::uint64_t PCG32_MULTIPLIER_SQUARED = PCG32_MULTIPLIER * PCG32_MULTIPLIER;

inline std::uint64_t draw_53_bits(Pcg32& rng) noexcept {
    const std::uint64_t first = rng.state;
    const std::uint64_t second = first * PCG32_MULTIPLIER + rng.increment;
    rng.state = first * PCG32_MULTIPLIER_SQUARED + rng.increment * (PCG32_MULTIPLIER + 1u);
    const std::uint64_t high = pcg32_output(first) >> 5u;
    const std::uint64_t low = pcg32_output(second) >> 6u;
    return (high << 26u) | low;
}

// u = m * 2^-53 in [0, 1 - 2^-53]: the acceptance draw.
inline double uniform_53(Pcg32& rng) noexcept { return static_cast<double>(draw_53_bits(rng)) * 0x1p-53; }

// v = 1 - m * 2^-53 in [2^-53, 1] (exact): the jump draw, never 0, so its logarithm is finite.
inline double jump_uniform(Pcg32& rng) noexcept {
    return static_cast<double>((std::uint64_t{1} << 53u) - draw_53_bits(rng)) * 0x1p-53;
}

// The logarithm of a jump draw v = K * 2^-53 (K = 2^53 - m in [1, 2^53]), the stream's
// own rather than the C library's: its last bit is then the same on every system, and it
// is a few inline operations instead of a call (the call was most of ER's time per edge).
// Within a few units in the last place of log(v):
//   x = K as a double (exact); f = x * 2^-e with the integer e for which f lies in
//   [h, 2h), h = SKIP_SQRT_HALF (0x1.6a09e667f3bcdp-1, sqrt(1/2) rounded), exact;
//   s = (f - 1) / (f + 1), z = s * s, t = s + s,
//   q = (low + z4 high) + z8 c8, low = (c0 + c1 z) + z2 (c2 + c3 z),
//   high = (c4 + c5 z) + z2 (c6 + c7 z), z2 = z z, z4 = z2 z2, z8 = z4 z4 (Estrin's order:
//   a short chain for a lone draw), ci = 1 / (2i + 3), each a rounded quotient,
//   log v = (e - 53) * ln2 + (t + (t * z) * q),  ln2 = SKIP_LN2 (0x1.62e42fefa39efp-1),
// since log f = 2 atanh(s) = t + t z (1/3 + z/5 + ...), |z| < 0.0295 (the rest is below 2^-55).
inline constexpr double SKIP_SQRT_HALF = 0x1.6a09e667f3bcdp-1;
inline constexpr double SKIP_LN2 = 0x1.62e42fefa39efp-1;
inline constexpr int SKIP_LOG_TERMS = 9;
inline constexpr double SKIP_LOG_COEFFICIENTS[SKIP_LOG_TERMS] = {
    1.0 / 3, 1.0 / 5, 1.0 / 7, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19};

// The two halves of jump_log: the reduction to (f, e) and the rest.
struct ReducedJump {
    double f, exponent;
};

// f and e without a branch: adding 2^52 * (2 - 2h) to the bits of x carries into the
// exponent exactly when x's significand is at least 2h (then f is half of it).
inline ReducedJump reduce_jump(std::uint64_t k) noexcept {
    constexpr std::uint64_t one = 0x3ff0000000000000ULL, half_bits = 0x3fe6a09e667f3bcdULL;
    constexpr std::uint64_t significand = (std::uint64_t{1} << 52u) - 1u;
    const auto x = static_cast<double>(static_cast<std::int64_t>(k));  // k <= 2^53: exact
    const std::uint64_t shifted = std::bit_cast<std::uint64_t>(x) + (one - half_bits);
    const auto e = static_cast<std::int64_t>(shifted >> 52u) - 1023;
    const double f = std::bit_cast<double>((shifted & significand) + half_bits);
    return {f, static_cast<double>(e - 53)};
}

#include "models/skip/jump_log_series.hpp"

inline double finish_jump_log(double f, double exponent) noexcept { return jump_log_series(f, exponent); }

inline double jump_log(std::uint64_t k) noexcept {
    const ReducedJump reduced = reduce_jump(k);
    return finish_jump_log(reduced.f, reduced.exponent);
}

// log(v) of the next jump draw.
inline double next_jump_log(Pcg32& rng) noexcept {
    return jump_log((std::uint64_t{1} << 53u) - draw_53_bits(rng));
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
//   otherwise, with lambda = log1p(-rate) and w = 1 / lambda: from position 0 on, a jump
//   takes the logarithm l of a jump draw v (or the one its source carries), gives
//       j = l * w     (double; +0 or more, possibly +inf or NaN)
//   and the run ends unless j < the number of positions left; else floor(j) positions are
//   passed over, the next one is visited, and the next jump starts after it.
//   A source that carries (ER's and SBM's, JumpLogsAhead) keeps the rest of a run's ending
//   jump, l - left * lambda (left the positions left, as a double), or +0 unless that is
//   below 0, as the logarithm of its next jump: a geometric jump's rest past the run is
//   again one (the exponential forgets), and the run's end costs no draw of its own.
//
// lambda and w are remembered per rate in `miss`, a small table keyed by the rate's
// bits, two rates to a set (looked up without a branch on which of the two): runs of a
// few rates over and over (ER's rows, SBM's classes, whose rates change with the row's
// type) compute each once. A pure function of the rate, so the edges do not depend on what
// the table holds.
struct MissLog {
    double log;      // log1p(-rate) (the C library's): < 0 for every rate in (0, 1)
    double inverse;  // 1 / log: -inf for the least rates
};

struct LogMiss {
    static constexpr unsigned sets = 256;
    double rates[2 * sets];
    MissLog logs[2 * sets];

    LogMiss() noexcept {
        for (double& rate : rates) rate = -1.0;  // no rate of a run: those are in (0, 1)
    }

    KORVEX_ALWAYS_INLINE MissLog of(double r) noexcept {
        const unsigned set = 2u * static_cast<unsigned>((std::bit_cast<std::uint64_t>(r) * 0x9E3779B97F4A7C15ULL) >> 56u);
        const bool first = rates[set] == r, second = rates[set + 1] == r;
        const MissLog found = logs[set + (first ? 0u : 1u)];  // an index, not a branch
        if (first || second) return found;
        // The set's first rate moves to its second place, the new one takes the first.
        rates[set + 1] = rates[set];
        logs[set + 1] = logs[set];
        rates[set] = r;
        const double log = std::log1p(-r);
        logs[set] = {log, 1.0 / log};
        return logs[set];
    }
};

// The rest of a run's ending jump of logarithm `log_v` past the `left` positions the run
// had left: <= 0 (rounding could leave it above, where it is +0).
inline double carried_jump_log(double log_v, std::int64_t left, double log_miss) noexcept {
    const double rest = log_v - static_cast<double>(left) * log_miss;
    return rest < 0.0 ? rest : 0.0;
}

// A run reads its jump logarithms from a source in windows: window(count) gives the next
// `count` (at least one) of them, take(used) says how many the run used; the rest are the
// next window's. The run makes room for a window's visits once, not per visit. A source
// whose `carries` is true also takes carry(used, log): the run used `used` of the window,
// the last of them ending it, and the source's next logarithm is `log`, then the rest.
//
// One draw at a time: for a stream whose jump draws interleave with other draws (the
// distance models' acceptances), so a window holds one logarithm, drawn when asked for.
// Nothing carried: every run of the distance models draws its own jumps (many of them
// end at their first, which then needs neither the run's log1p nor its exp).
struct JumpLogs {
    static constexpr bool carries = false;
    Pcg32& rng;
    double one = 0.0;

    const double* window(int& count) noexcept {
        one = next_jump_log(rng);
        count = 1;
        return &one;
    }
    void take(int) noexcept {}
    double next() noexcept { return next_jump_log(rng); }
};

// The same values for a stream that draws nothing else (ER's, SBM's): computed ahead in
// batches by `Fill` (fill(rng, logs) writes the next Fill::batch), whose draws do not wait
// on one another; the unused rest at a block's end is never looked at. It carries: a run's
// ending jump leaves its rest in the slot it was read from, the next one taken. One source
// per block, so a carry never crosses into another block.
//
// The slot after the batch holds -inf, whose jump (at any rate) is +inf and so ends every
// run: a run tells the window's end by it, at its ending jump, instead of by a count
// checked at every jump (marks_window_end).
//
// The first fill may be made smaller (first_fill): a block of ER's or SBM's sparse rows
// uses a few dozen logarithms, a batch is 256 (the values are the same in any batches).
template <class Fill>
struct JumpLogsAhead {
    static constexpr bool carries = true;
    static constexpr bool marks_window_end = true;
    static constexpr int batch = Fill::batch;
    static constexpr bool sized_fills = requires(Pcg32& rng, double* logs) {
        Fill::step;
        Fill::fill(rng, logs, batch);
    };
    Pcg32& rng;
    int filled = batch;  // logs[filled] is the end mark
    int taken = batch;
    int next_fill = batch;
    alignas(64) double logs[batch + 1];  // filled before the first one is taken

    explicit JumpLogsAhead(Pcg32& source) noexcept : rng(source) {
        logs[batch] = -std::numeric_limits<double>::infinity();
    }

    // The next fill (the first: nothing is taken yet) holds about `expected` logarithms,
    // rounded up to the fill's step, at most a batch.
    void first_fill(double expected) noexcept {
        if constexpr (sized_fills) {
            if (!(expected < static_cast<double>(batch))) return;  // NaN too
            const int steps = static_cast<int>((expected > 0.0 ? expected : 0.0) / Fill::step) + 1;
            next_fill = std::min(batch, steps * Fill::step);
        } else {
            static_cast<void>(expected);
        }
    }
    // window() is on every run's path and is inlined into each run loop; the refill, once
    // a batch, stays out of line, or the compiler's size measure leaves window() itself out
    // of line in some of the loops (a call per run, about a tenth of SBM's time).
    KORVEX_NEVER_INLINE void refill() noexcept {
        if constexpr (sized_fills) {
            Fill::fill(rng, logs, next_fill);
            filled = next_fill;
            logs[filled] = -std::numeric_limits<double>::infinity();  // a full fill leaves logs[batch] as it was
            next_fill = batch;
        } else {
            Fill::fill(rng, logs);
        }
        taken = 0;
    }
    KORVEX_ALWAYS_INLINE const double* window(int& count) noexcept {
        if (taken == filled) refill();
        count = filled - taken;
        return logs + taken;
    }
    void take(int used) noexcept { taken += used; }
    void carry(int used, double log) noexcept {
        taken += used - 1;
        logs[taken] = log;
    }
    double next() noexcept {
        if (taken == filled) refill();
        return logs[taken++];
    }
};

// The portable fill: two passes, the draws and their bits, then the arithmetic, whose
// iterations overlap (and which the compiler may run on vector lanes).
struct JumpLogsPortable {
    static constexpr int batch = 64, step = 1;

    // The next `count` logarithms (at most `batch`).
    static void fill(Pcg32& rng, double* logs, int count = batch) noexcept {
        double exponents[batch];
        for (int i = 0; i < count; ++i) {
            const ReducedJump reduced = reduce_jump((std::uint64_t{1} << 53u) - draw_53_bits(rng));
            logs[i] = reduced.f;
            exponents[i] = reduced.exponent;
        }
        for (int i = 0; i < count; ++i) logs[i] = finish_jump_log(logs[i], exponents[i]);
    }
};

// The most visits one room(count) asks for on a run of rate >= 1 (no draws, every
// position): a long run makes room in steps of this many.
inline constexpr std::int64_t SKIP_ROOM_STEP = 4096;

// Whether a source marks its window's end (JumpLogsAhead); others (a source without the
// member included) are counted through their window.
template <class Jumps>
inline constexpr bool window_end_marked = requires { requires Jumps::marks_window_end; };

// Jumps are bounded to this before their floor is taken (skip_stream's run rule).
inline constexpr double SKIP_JUMP_BOUND = 0x1p62;

// The run rule above, for one run. (skip_row_one_run, skip_part.hpp, applies the same rule
// to an SBM row's classes one after the other, the carry between them; the known answers
// and the reference tests hold both to it.) room(count) is called before up to `count`
// visits and returns false when their room cannot be had (out of memory), which ends the
// run; visit(position) as above.
// lambda and w of a run's rate: from the table (LogMiss), or given where the caller had
// them already (a MissLog of the same table, SBM's runs of a row kind in skip_part.hpp).
KORVEX_ALWAYS_INLINE inline MissLog miss_log_of(LogMiss& miss, double rate) noexcept { return miss.of(rate); }
KORVEX_ALWAYS_INLINE inline MissLog miss_log_of(const MissLog& known, double) noexcept { return known; }

template <class Jumps, class Miss, class Room, class Visit>
KORVEX_ALWAYS_INLINE inline bool geometric_run(Jumps& jumps, double rate, std::int64_t length, Miss& miss, Room&& room,
                   Visit&& visit) noexcept {
    if (!(rate > 0.0) || length <= 0) return true;
    if (rate >= 1.0) {
        for (std::int64_t position = 0; position < length;) {
            const std::int64_t step_end = position + std::min(SKIP_ROOM_STEP, length - position);
            if (!room(step_end - position)) return false;
            for (; position < step_end; ++position)
                if (!visit(position)) return false;
        }
        return true;
    }
    const MissLog per_miss = miss_log_of(miss, rate);
    std::int64_t position = 0;
    for (;;) {
        int count = 0;
        const double* logs = jumps.window(count);
        if (!room(std::min<std::int64_t>(count, length - position))) return false;
        // Read through a pointer: the count of the used ones is had from it where needed.
        const double* next = logs;
        for (; window_end_marked<Jumps> || next < logs + count;) {
            const double jump = *next++ * per_miss.inverse;
            // j < left (an integer) exactly when floor(j) < left; j above 2^62, +inf and NaN
            // are bounded first (to 2^62: no run is that long), so the floor is defined.
            const auto skip = static_cast<std::int64_t>(jump < SKIP_JUMP_BOUND ? jump : SKIP_JUMP_BOUND);
            const auto used = static_cast<int>(next - logs);
            if (skip >= length - position) {
                if constexpr (window_end_marked<Jumps>)
                    if (used > count) break;  // the window's end mark: on in the next window
                // The logarithm read again, not held through the loop: a register less there.
                if constexpr (Jumps::carries)
                    jumps.carry(used, carried_jump_log(next[-1], length - position, per_miss.log));
                else
                    jumps.take(used);
                return true;
            }
            position += skip;
            if (!visit(position)) return jumps.take(used), false;
            ++position;
            // A run that visited its last position has ended. A source that carries leaves
            // that to the next jump, which ends it too (left is 0) and carries its logarithm
            // unchanged: l - 0 * lambda is l for every l < 0, and l = +0 stays +0.
            if constexpr (!Jumps::carries)
                if (position >= length) return jumps.take(used), true;
        }
        jumps.take(count);
    }
}

// Without a room to make: every visit sees to its own.
template <class Jumps, class Visit>
bool geometric_run(Jumps& jumps, double rate, std::int64_t length, LogMiss& miss, Visit&& visit) noexcept {
    return geometric_run(jumps, rate, length, miss, [](std::int64_t) { return true; }, visit);
}

}  // namespace korvex
