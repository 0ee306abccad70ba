// Deciding a distance-model candidate, p = a * exp(-b * d) against u = m * 2^-24,
// without evaluating exp or sqrt in almost every case.
//
// The draws are grouped into buckets by the float representation of m: bucket 0 is
// m = 0; bucket k >= 1 holds the m whose float has the same exponent and top five
// mantissa bits, so a bucket spans a relative width of at most 1/32 of u. For each rule
// (a, b) and bucket holding u in [u_lo, u_hi], two thresholds on the squared distance s
// (computed bit for bit as the exact path computes it) are prepared:
//
//   s < accept_below  ==>  the exact p is > u_hi >= u: an edge;
//   s > reject_above  ==>  the exact p is <= u_lo <= u: no edge;
//   otherwise (and for a NaN s)  the exact arithmetic decides.
//
// Why the thresholds are safe. Let the rule be in the easy range
// 2^-500 <= a <= 2^500, 2^-500 <= b <= 2^500 (anything else is decided exactly, except
// that a rule with a <= 0 or NaN a never gives an edge: p = exp(t) * a is then <= 0 or
// NaN whatever t is). The exact path computes d = sqrt(s) (correctly rounded),
// t = d * (-b), e = exp(t), p = e * a. With r = b * sqrt(s) the real value of -t:
//   - d and t each add one rounding, so |t + r| <= r * 2^-52;
//   - exp is assumed good to a few ulp; we allow a relative error of 2^-50, plus an
//     absolute error of 2^-1070 once the result is subnormal; e * a adds one rounding.
// For r <= 1000 this gives |ln p - (ln a - r)| <= 1000 * 2^-52 + 2^-49 < 2^-38 wherever p is
// normal, and p <= a * exp(-r) * (1 + 2^-38) + 2^-570 in general.
// The thresholds are built with a margin eta = 2^-20 in the exponent, 2^18 times wider:
//   accept:  r <= ln a - ln u_hi - eta, so r <= 624 (bucket 0 uses u_hi = 2^-400 as the
//            level p must clear to be > 0), p is normal and p >= u_hi * exp(eta - 2^-38) > u_hi;
//   reject:  r >= ln a - ln u_lo + eta with u_lo >= 2^-24 (bucket 0 never rejects). If
//            r <= 1000, p <= u_lo * exp(-eta) * (1 + 2^-38) + 2^-570 < u_lo. If r > 1000,
//            t < -999, exp(t) is 0 or a subnormal and p < 2^-570 < u_lo.
// The thresholds themselves come from log (a few ulp), a subtraction, a division and
// a square in double precision: together an error below 2^-36 in r, also inside eta.
// Finally s^2-thresholds are rounded to float in the safe direction (accept_below down,
// reject_above up), which only moves candidates to the exact path. A NaN s fails both
// comparisons; s = +inf exceeds every finite reject_above (p is then 0).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

struct DistanceBound {
    float accept_below;
    float reject_above;
};

inline constexpr std::uint32_t BOUND_BUCKETS = 769;      // m = 0, then 24 exponents x 32
inline constexpr std::uint32_t BOUND_RULE_STRIDE = 1024;  // entries per rule, a power of two
inline constexpr int BOUND_RULE_SHIFT = 10;

// Bucket of a draw: 0 for m = 0, else the float's exponent and top five mantissa bits,
// counted from m = 1 (bits 127 << 5 | 0) as bucket 1.
inline std::uint32_t bound_bucket(std::uint32_t m) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(m));  // exact: m < 2^24
    const std::int32_t bucket = static_cast<std::int32_t>(bits >> 18) - ((127 << 5) - 1);
    return bucket > 0 ? static_cast<std::uint32_t>(bucket) : 0;
}

// The smallest and largest m of bucket k; lowest > highest for buckets no m reaches.
struct DrawRange {
    std::uint32_t lowest;
    std::uint32_t highest;
};

inline DrawRange bucket_draws(std::uint32_t k) {
    if (k == 0) return {0, 0};
    const std::int32_t q = static_cast<std::int32_t>(k) + ((127 << 5) - 1);
    const int scale = (q >> 5) - 127 - 5;
    const double low = std::ldexp(32 + (q & 31), scale);       // floats in [low, high)
    const double high = std::ldexp(33 + (q & 31), scale);
    const double most = 16777215.0;
    return {static_cast<std::uint32_t>(std::ceil(low)), static_cast<std::uint32_t>(std::fmin(std::ceil(high) - 1, most))};
}

// ln(u_lo) and ln(u_hi) for every bucket, shared by all rules of a call.
struct BucketLogs {
    double low[BOUND_BUCKETS];
    double high[BOUND_BUCKETS];
};

inline void fill_bucket_logs(BucketLogs& logs) {
    for (std::uint32_t k = 0; k < BOUND_BUCKETS; ++k) {
        const DrawRange range = bucket_draws(k);
        logs.low[k] = std::log(range.lowest * 0x1p-24);  // -inf for bucket 0, never used
        logs.high[k] = k == 0 ? -400 * std::log(2.0) : std::log(range.highest * 0x1p-24);
    }
}

inline float float_at_most(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) > value) rounded = std::nextafter(rounded, -std::numeric_limits<float>::infinity());
    return rounded;
}

inline float float_at_least(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

inline bool easy_decay_rule(double a, double b) {
    return a >= 0x1p-500 && a <= 0x1p500 && b >= 0x1p-500 && b <= 0x1p500;
}

// Fills the BOUND_BUCKETS entries of one rule p = a * exp(-b * d) (see above).
inline void fill_distance_bounds(double a, double b, const BucketLogs& logs, DistanceBound* bounds) {
    constexpr float never = -1.0f;  // s >= 0 is never below it and always above it
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (!(a > 0)) {
        for (std::uint32_t k = 0; k < BOUND_BUCKETS; ++k) bounds[k] = {never, never};
        return;
    }
    if (!easy_decay_rule(a, b)) {
        for (std::uint32_t k = 0; k < BOUND_BUCKETS; ++k) bounds[k] = {never, inf};
        return;
    }
    constexpr double eta = 0x1p-20;
    const double log_a = std::log(a);
    for (std::uint32_t k = 0; k < BOUND_BUCKETS; ++k) {
        const DrawRange range = bucket_draws(k);
        if (range.lowest > range.highest) {
            bounds[k] = {never, inf};
            continue;
        }
        const double accept_reach = (log_a - logs.high[k] - eta) / b;
        bounds[k].accept_below = accept_reach > 0 ? float_at_most(accept_reach * accept_reach) : never;
        if (k == 0) {
            bounds[k].reject_above = inf;
        } else {
            const double reject_reach = (log_a - logs.low[k] + eta) / b;
            bounds[k].reject_above = reject_reach < 0 ? never : float_at_least(reject_reach * reject_reach);
        }
    }
}

}  // namespace korvex
