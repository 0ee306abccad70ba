// The rate bins of the distance models' skip stream (README.md, "The skip stream"): rates
// rounded up to an eighth of a power of two, so that a row's far targets go into a few runs
// of one rate each; and the decisions "keep iff U < x" against a uniform U of unlimited
// precision drawn 32 bits at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

// The last bin: 2^-1000, below which a bin is not worth a table entry.
inline constexpr int RATE_BIN_LAST = 8000;

// 2^(-j/8) for j = 0 .. 7, each the least double not below it.
inline constexpr double RATE_BIN_EIGHTHS[8] = {0x1p+0,
                                               0x1.d5818dcfba488p-1,
                                               0x1.ae89f995ad3aep-1,
                                               0x1.8ace5422aa0dcp-1,
                                               0x1.6a09e667f3bcdp-1,
                                               0x1.4bfdad5362a28p-1,
                                               0x1.306fe0a31b716p-1,
                                               0x1.172b83c7d517bp-1};

// T[k] = E[k mod 8] * 2^-(k div 8): exact, strictly decreasing, T[0] = 1.
inline double rate_of_bin(int k) noexcept { return std::ldexp(RATE_BIN_EIGHTHS[k % 8], -(k / 8)); }

// The bins' rates and jump scales, made once per call.
struct RateBins {
    std::vector<double> rate;                // T[k]
    std::vector<double> inverse_log_miss;    // W[k] = 1 / log1p(-T[k])

    RateBins() = default;
    // May throw std::bad_alloc.
    static RateBins made() {
        RateBins bins;
        bins.rate.resize(RATE_BIN_LAST + 1);
        bins.inverse_log_miss.resize(RATE_BIN_LAST + 1);
        for (int k = 0; k <= RATE_BIN_LAST; ++k) {
            bins.rate[static_cast<std::size_t>(k)] = rate_of_bin(k);
            bins.inverse_log_miss[static_cast<std::size_t>(k)] = 1.0 / std::log1p(-rate_of_bin(k));
        }
        return bins;
    }
    bool empty() const noexcept { return rate.empty(); }

    // The largest k <= RATE_BIN_LAST with T[k] >= r, for r in (0, 1].
    int bin_of(double r) const noexcept {
        if (r >= 1.0) return 0;
        // r in [2^-(q+1), 2^-q) from its biased exponent; a subnormal r gives q = 1022.
        const auto biased = static_cast<int>(std::bit_cast<std::uint64_t>(r) >> 52u);
        const int q = 1022 - biased;
        if (q >= RATE_BIN_LAST / 8) return RATE_BIN_LAST;
        const double* eighth = rate.data() + 8 * q;  // eighth[0] = 2^-q > r
        int j = 0;
        for (int c = 1; c <= 8; ++c) j += eighth[c] >= r ? 1 : 0;  // T decreasing: a count
        return 8 * q + j;
    }
};

// The bin of a decay rule's rate straight from its exponent, without exp: for a rule
// a exp(-b d) with 0 < a < inf and 0 < b < inf, the rate clamp(a exp(-b d) (1 + 2^-32)) is
// in bin floor(u), u = (b d - (log a + 2^-32)) * 8 / ln 2, wherever u lies in (10^-6, 7990)
// and 10^-6 or more from an integer: the roundings of u and of the rate's own formula are
// below 10^-11 of a bin there. Elsewhere -1: the rate's formula decides.
struct DecayBinShortcut {
    static constexpr double eighths_per_log = 8.0 / 0x1.62e42fefa39efp-1;
    static constexpr double clearance = 1e-6;
    double a = NAN, log_a_and_margin = NAN;

    // log a + 2^-32 for a rule the shortcut takes, NaN for any other (so that u is NaN).
    double log_term(double rule_a, double rule_b) noexcept {
        if (!(rule_a > 0.0 && rule_a < INFINITY && rule_b > 0.0 && rule_b < INFINITY)) return NAN;
        if (rule_a != a) {
            a = rule_a;
            log_a_and_margin = std::log(rule_a) + 0x1p-32;
        }
        return log_a_and_margin;
    }
    // floor(u) where the shortcut gives the bin, else -1 (a NaN u included). Within
    // (clearance, 7990) a conversion toward zero is the floor, and no library call.
    static int bin_of_exponent(double u) noexcept {
        const bool inside = u > clearance && u < 7990.0;
        const double below = static_cast<double>(static_cast<int>(inside ? u : 0.0));
        const bool clear = !(u - below < clearance) && !(below + 1.0 - u < clearance);
        return inside && clear ? static_cast<int>(below) : -1;
    }
    int bin(double rule_a, double rule_b, double d) noexcept {
        const double log_a = log_term(rule_a, rule_b);
        return bin_of_exponent((rule_b * d - log_a) * eighths_per_log);
    }
};

// The columns a row's shortcut bins are computed from (grouped_sweep.hpp's copied
// candidates): per candidate its box, its rule's b and log a + 2^-32 (NaN where the
// shortcut does not apply, so that u is NaN), and the row's point.
struct ShortcutBinInputs {
    const double* low[3];
    const double* high[3];
    const double* decay;
    const double* log_a;
    double point[3];
};

// The candidates those columns, the bins, the leaf bytes and the split's outputs are padded
// by: the lanes of bin_lanes.hpp read and write whole vectors (eight bins a split step).
inline constexpr std::size_t SKIP_BIN_PADDING = 8;

// A row's near and far entries among its candidates.
struct SkipSplitCounts {
    std::size_t near_count, far_count;
};

// Per candidate the shortcut's bin, -2 where the rate's formula decides, in
// box_pair_distance's operations (the rule's b is positive wherever the shortcut applies:
// the nearest points). The reference of the vector kernels' BinLanes (bin_lanes.hpp).
struct SkipBinsPortable {
    static void shortcut_bins(const ShortcutBinInputs& in, std::int32_t* bin, std::size_t count) noexcept {
        const double px = in.point[0], py = in.point[1], pz = in.point[2];
        for (std::size_t i = 0; i < count; ++i) {
            const double gx = std::max(in.low[0][i] - px, std::max(px - in.high[0][i], 0.0));
            const double gy = std::max(in.low[1][i] - py, std::max(py - in.high[1][i], 0.0));
            const double gz = std::max(in.low[2][i] - pz, std::max(pz - in.high[2][i], 0.0));
            const double d = std::sqrt((gx * gx + gy * gy) + gz * gz);
            const int k = DecayBinShortcut::bin_of_exponent((in.decay[i] * d - in.log_a[i]) *
                                                            DecayBinShortcut::eighths_per_log);
            bin[i] = k >= 0 ? k : -2;
        }
    }

    // The rate's formula, formula(i), where the shortcut gave candidate i no bin (-2, the
    // bin then rewritten), and the split of the candidates taken (bin >= 0) into near leaves
    // (leaf[i] != 0, bin <= near_limit) and far entries: their indices in candidate order,
    // the far ones' bins beside them. Each written and counted without a branch.
    template <class Formula>
    static SkipSplitCounts split(std::int32_t* bin, const std::uint8_t* leaf, std::size_t count, int near_limit,
                                 std::int32_t* near_at, std::int32_t* far_at, std::int32_t* far_bins,
                                 Formula&& formula) noexcept {
        std::size_t near_count = 0, far_count = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (bin[i] == -2) [[unlikely]]
                bin[i] = formula(i);
            const int k = bin[i];
            const bool taken = k >= 0;
            const bool is_near = taken && leaf[i] != 0 && k <= near_limit;
            near_at[near_count] = static_cast<std::int32_t>(i);
            near_count += is_near ? 1 : 0;
            far_at[far_count] = static_cast<std::int32_t>(i);
            far_bins[far_count] = k;
            far_count += taken && !is_near ? 1 : 0;
        }
        return {near_count, far_count};
    }
};

// A decision "keep iff U < x" for x >= 0, U = 0.m1 m2 m3 ... in base 2^32: m1 decides unless
// m1 < x 2^32 < m1 + 1 (a tie, probability 2^-32), which leaves the remainder x 2^32 - m1 in
// (0, 1) for the next output. x 2^32 and the remainder are exact.
enum class Decision { drop, keep, tie };

struct FirstDecision {
    Decision verdict;
    double remainder;  // for a tie
};

inline FirstDecision decide_first(double x, std::uint32_t m) noexcept {
    const double scaled = x * 0x1p32;
    const auto low = static_cast<double>(m);
    if (scaled >= low + 1.0) return {Decision::keep, 0.0};
    if (scaled <= low) return {Decision::drop, 0.0};
    return {Decision::tie, scaled - low};
}

// A tied decision resolved by the next outputs; `next()` gives them.
template <class Next>
bool resolve_tie(double remainder, Next&& next) noexcept {
    for (;;) {
        const FirstDecision d = decide_first(remainder, next());
        if (d.verdict != Decision::tie) return d.verdict == Decision::keep;
        remainder = d.remainder;
    }
}

}  // namespace korvex
