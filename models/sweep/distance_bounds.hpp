// Deciding a distance-model candidate, p = a * exp(-b * d) against u = m * 2^-24, in
// single precision from the draw and the squared distance alone, without exp, sqrt or a
// table lookup per candidate; only candidates close to the decision take the exact path.
//
// Ticks. Logarithms are counted in ticks of beta = ln 2 * 2^-23. For m = 2^e (1 + f),
// 0 <= f < 1, the float of m has the bits (127 + e) 2^23 + f 2^23, so
//     draw_ticks(m) = bits(float(m)) = 2^23 (log2 m + 127 - phi(f)),  an integer,
// phi(f) = log2(1 + f) - f in [0, 0.0861]: the exponent and mantissa of one float give
// log2 m to within 0.043 once half the range of phi is added back (sigma below).
//
// The test. With r = b * d the exact test p > u is, up to rounding, r / beta < H(m) with
//     H(m) = (ln a - ln u) / beta = ln a / beta + 24 * 2^23 - 2^23 log2 m  ticks.
// Each easy rule (a, b) keeps an integer and a float,
//     level = ln a / beta + (151 - sigma) 2^23 (rounded),   decay_squared = (b / beta)^2,
// so that headroom = float(level - draw_ticks(m)) is H(m) within DRAW_LOG_ERROR ticks
// (plus roundings), and a
// call keeps one margin eta (ticks, for the largest b among its easy rules). With s the
// squared distance in single precision, q = decay_squared * s and h = max(headroom, eta):
//     q < (h - eta)^2                ==>  edge (accepted);
//     q > (h + eta)^2 and m != 0     ==>  no edge (rejected);
//     anything else, NaN included     ==>  the exact arithmetic decides.
// A rule outside the easy range, 2^-100 <= a <= 2^100 and 2^-40 <= b <= 2^38, gets
// level = -2^29 (so headroom < 0 < eta) and decay_squared = 0: nothing is ever accepted or
// rejected. A rule with a <= 0 or a NaN never gives an edge (p = exp(t) * a is <= 0 or NaN)
// and gets level = -2^29 and decay_squared = +inf: everything at a distance is rejected.
//
// What is assumed. IEEE arithmetic rounding to nearest, one rounding per operation in both
// precisions (no contraction, no wider intermediates); sqrt correctly rounded; exp within
// a relative 2^-50 of the true value where its result is normal and within 2^-1070 where
// it is subnormal. Rounding to nearest is monotone, so comparing a rounded q with a float
// threshold implies the same comparison of the exact product.
//
// Distances. The sweep compares float positions (tables.hpp: every coordinate minus the
// call's centre, rounded to float; all within `spread` X of it). Let D be the distance the
// exact path computes (sqrt of the double squared distance) and S the float squared
// distance. Each float coordinate is off by at most X 2^-24 (+ 2^-150), each difference
// adds a relative 2^-24, the sum of the three squares at most three roundings of 2^-24
// (as float_squared_distance() takes it, or with fused multiply-adds as the AVX-512
// kernel does), and D is within a relative 2^-50 of the true distance, so
//     |sqrt(S) - D| <= A + R * D,   A = X * 2^-22 + 2^-72,  R = 2^-22.
// (Coordinates beyond 2^60 or not finite become NaN there, so S is never infinite.)
//
// The exact path. It computes t = D * (-b), e = exp(t), p = e * a. For an easy rule and
// r = b * D <= 1000 this gives |ln p - (ln a - r)| < 2^-38 wherever p is normal, and
// p <= a * exp(-r) * (1 + 2^-38) + 2^-960 in general; for r > 1000, p < 2^-960. So
//   r <= ln a - ln u - 2^-37 with u >= 2^-151 (p normal)  ==>  p > u;
//   r >= ln a - ln u + 2^-37 with u >= 2^-24               ==>  p <= u.
// A tick, beta = 8.3e-8, is more than that slack of 2^-37.
//
// Why the decisions are right. Write w = b / beta (so r = beta * w * D) and E for
// DRAW_LOG_ERROR plus the rounding of level (1/2) and of the headroom to float (64, as
// |level - draw_ticks| < 2^31 for a within 2^+-100), within LEVEL_ROUNDING; so
// |headroom - H(m)| <= E.
// decay_squared is w^2 within a relative 2^-23; the roots and squares of the thresholds
// add a relative 2^-24 each. Both sides of the test are below 2^32 ticks, so all the
// relative errors together move a threshold by at most 2^12 ticks (in units of w * D).
//   - Accepted: the threshold is positive, so h = headroom > eta, and
//     w * D < (headroom - eta) + 2^12 + w A (1 + 2^-20) + 1 <= H(m) - 1 tick once
//     eta >= E + 2^12 + w A (1 + 2^-20) + 2 (distance_margin() below); that is
//     r <= ln a - ln u - 2^-37 and p > u. For m = 0 the draw's ticks are 0 and the same
//     steps give r <= ln a + (151 - sigma) ln 2 - 2^-37, so p > 2^-152 > 0 = u.
//   - Rejected (m >= 1): w * D > (h + eta) - 2^12 - w A >= H(m) - E + eta - 2^12 - w A
//     >= H(m) + 1 tick: r >= ln a - ln u + 2^-37 and p <= u. Draws m = 0 are never
//     rejected: any positive p exceeds u = 0.
// A NaN s (a NaN or excluded coordinate) or q (0 * inf) fails both comparisons. A margin
// beyond 2^30 ticks becomes +inf, which decides nothing (h - eta is then NaN).
// tests/native/test_fast_sweep.cpp checks the draws' logarithms, the headroom, and the
// thresholds against the exact test at the extreme distances above, for every m.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

// beta: one tick of the logarithms, ln 2 * 2^-23.
inline constexpr double LOG_TICK = 0.69314718055994530942 * 0x1p-23;

// Half the range of phi(f) = log2(1 + f) - f over [0, 1): phi is 0 at both ends and
// largest at 1 + f = 1 / ln 2, where it is log2(1 / ln 2) - 1 / ln 2 + 1.
inline constexpr double DRAW_LOG_CENTRE = 0.043035666027967;

// |H(m) - (level - draw_ticks(m))| for every m >= 1, in ticks, with room for the last
// digits of the constant (checked for every m by tests/native/test_fast_sweep.cpp).
inline constexpr double DRAW_LOG_ERROR = DRAW_LOG_CENTRE * 0x1p23 + 1.0;

// The rounding of level and headroom, and the float rounding of the thresholds (above).
inline constexpr double LEVEL_ROUNDING = 512.0;
inline constexpr double THRESHOLD_ROUNDING = 4096.0;

// R and A of the distance bound, A per unit of the spread X.
inline constexpr double DISTANCE_RELATIVE_ERROR = 0x1p-22;
inline constexpr double DISTANCE_SPREAD_ERROR = 0x1p-22;
inline constexpr double DISTANCE_ABSOLUTE_ERROR = 0x1p-72;

// The draw's logarithm in ticks, up to an offset that `level` carries (see above).
inline std::int32_t draw_ticks(std::uint32_t m) {
    return std::bit_cast<std::int32_t>(static_cast<float>(m));  // exact: m < 2^24
}

struct DecayConstants {
    std::int32_t level;
    float decay_squared;
};

// The level of rules that decide nothing by their level: headroom = level - draw_ticks
// stays below -2^29 (draw_ticks < 2^31 - 2^29), under any margin.
inline constexpr std::int32_t NO_LEVEL = -(1 << 29);

inline bool easy_decay_rule(double a, double b) {
    return a >= 0x1p-100 && a <= 0x1p100 && b >= 0x1p-40 && b <= 0x1p38;
}

inline DecayConstants decay_constants(double a, double b) {
    if (!(a > 0)) return {NO_LEVEL, std::numeric_limits<float>::infinity()};
    if (!easy_decay_rule(a, b)) return {NO_LEVEL, 0.0f};
    const double w = b / LOG_TICK;
    const double level = std::log(a) / LOG_TICK + (151 - DRAW_LOG_CENTRE) * 0x1p23;
    return {static_cast<std::int32_t>(std::lround(level)), static_cast<float>(w * w)};
}

// The margin eta in ticks for the call's positions (spread X) and the largest decay rate
// among its easy rules (0 when there is none), rounded up to a float.
inline float distance_margin(double spread, double largest_decay) {
    const double w_a = largest_decay / LOG_TICK * (spread * DISTANCE_SPREAD_ERROR + DISTANCE_ABSOLUTE_ERROR);
    const double margin = DRAW_LOG_ERROR + LEVEL_ROUNDING + THRESHOLD_ROUNDING + w_a * (1 + 0x1p-20) + 2;
    // Beyond 2^30 ticks the relative errors above would need more room than they have,
    // and nothing useful is decided anyway.
    if (!(margin <= 0x1p30)) return std::numeric_limits<float>::infinity();
    float rounded = static_cast<float>(margin);
    if (static_cast<double>(rounded) < margin)
        rounded = std::nextafter(rounded, std::numeric_limits<float>::infinity());
    return rounded;
}

// The two thresholds on q = decay_squared * s for a draw with draw_ticks(m) = ticks.
// Every kernel computes them in exactly these operations (the vector kernels take the
// maximum on the floats' bits, which orders them alike here as the margin is positive).
struct DistanceThresholds {
    float accept_below;
    float reject_above;
};

inline DistanceThresholds distance_thresholds(std::int32_t level, std::int32_t ticks, float margin) {
    const auto headroom = static_cast<float>(level - ticks);
    const float held = headroom > margin ? headroom : margin;
    const float accept_root = held - margin;
    const float reject_root = held + margin;
    return {accept_root * accept_root, reject_root * reject_root};
}

}  // namespace korvex
