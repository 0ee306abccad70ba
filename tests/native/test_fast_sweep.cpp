// Native checks of the pieces of the fast sweep that Python cannot see one by one:
// jump-ahead, the interleaved lanes of every kernel the CPU runs, the integer form of
// the draw comparison, and the distance thresholds with what their margin rests on (the
// draws' logarithms, the float distances, the depth ranks), over every draw.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "models/dd2.hpp"
#include "models/sweep/tables.hpp"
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


// The draw's ticks against its logarithm, for every m: the error that DRAW_LOG_ERROR
// bounds (tight, so a wrong centre fails), and the headroom of a rule, rounding included,
// within DRAW_LOG_ERROR + LEVEL_ROUNDING of H(m) for amplitudes across the easy range.
static void draw_ticks_follow_the_logarithm_for_every_draw() {
    const double amplitudes[] = {0x1p-100, 1e-20, 0.3, 1.0, 7.0, 1e25, 0x1p100};
    std::int32_t levels[std::size(amplitudes)];
    for (std::size_t k = 0; k < std::size(amplitudes); ++k) levels[k] = decay_constants(amplitudes[k], 1.0).level;
    double worst_estimate = 0, worst_headroom = 0;
    for (std::uint32_t m = 1; m < (1u << 24); ++m) {
        const double log_ticks = 0x1p23 * std::log2(static_cast<double>(m));
        const double bits = std::bit_cast<std::uint32_t>(static_cast<float>(m));
        worst_estimate = std::max(worst_estimate, std::fabs(log_ticks - (bits - (127 - DRAW_LOG_CENTRE) * 0x1p23)));
        for (std::size_t k = 0; k < std::size(amplitudes); ++k) {
            const auto headroom = static_cast<float>(levels[k] - draw_ticks(m));  // as distance_thresholds()
            const double exact_headroom = std::log(amplitudes[k]) / LOG_TICK + 24 * 0x1p23 - log_ticks;
            worst_headroom = std::max(worst_headroom, std::fabs(headroom - exact_headroom));
        }
    }
    std::printf("draw logarithms: worst error %.1f ticks (bound %.1f), headroom %.1f (bound %.1f)\n", worst_estimate,
                DRAW_LOG_ERROR, worst_headroom, DRAW_LOG_ERROR + LEVEL_ROUNDING);
    CHECK(worst_estimate <= DRAW_LOG_ERROR && worst_estimate > DRAW_LOG_ERROR - 2);
    CHECK(worst_headroom <= DRAW_LOG_ERROR + LEVEL_ROUNDING);
}

// The largest float s with decay_squared * s (rounded) below `threshold`, and the smallest
// with it above: the extreme squared distances a kernel accepts or rejects.
static float largest_accepted(float decay_squared, float threshold) {
    float s = threshold / decay_squared;
    while (s > 0 && !(decay_squared * s < threshold)) s = std::nextafter(s, 0.0f);
    while (decay_squared * std::nextafter(s, INFINITY) < threshold) s = std::nextafter(s, INFINITY);
    return s;
}
static float smallest_rejected(float decay_squared, float threshold) {
    float s = threshold / decay_squared;
    while (!(decay_squared * s > threshold)) s = std::nextafter(s, INFINITY);
    while (s > 0 && decay_squared * std::nextafter(s, 0.0f) > threshold) s = std::nextafter(s, 0.0f);
    return s;
}

// The margin argument end to end, for every draw m and rules across the easy range: at
// the farthest squared distance accepted, the distance the exact path may compute is at
// most (sqrt(s) + A) / (1 - R), and there the exact probability must still exceed u; at
// the nearest rejected, at least (sqrt(s) - A) / (1 + R), and there it must not. The exact
// probability falls with the distance, so every other decision follows.
static void thresholds_agree_with_the_exact_test_for_every_draw() {
    struct Case {
        double a, b, spread;
    };
    const Case cases[] = {{1.0, 0.0086, 866.0},   {0.55, 2.0, 10.0},       {0.9, 1e-3, 1e6},
                          {0x1p-100, 0x1p-40, 0.0}, {0x1p100, 0x1p38, 1e-9}, {1e-3, 50.0, 0.5}};
    for (const Case& c : cases) {
        const DecayConstants rule = decay_constants(c.a, c.b);
        const float margin = distance_margin(c.spread, c.b);
        const double A = c.spread * DISTANCE_SPREAD_ERROR + DISTANCE_ABSOLUTE_ERROR, R = DISTANCE_RELATIVE_ERROR;
        long wrong = 0, accepting = 0, rejecting = 0;
        for (std::uint32_t m = 0; m < (1u << 24); ++m) {
            const double u = m * 0x1p-24;
            const DistanceThresholds t = distance_thresholds(rule.level, draw_ticks(m), margin);
            if (t.accept_below > 0) {
                ++accepting;
                const float s = largest_accepted(rule.decay_squared, t.accept_below);
                const double d = std::nextafter((std::sqrt(double{s}) + A) / (1 - R), INFINITY);
                wrong += !(decayed(c.a, c.b, d) > u);
            }
            if (m > 0) {
                ++rejecting;
                const float s = smallest_rejected(rule.decay_squared, t.reject_above);
                const double d = std::max(std::nextafter((std::sqrt(double{s}) - A) / (1 + R), 0.0), 0.0);
                wrong += decayed(c.a, c.b, d) > u;
            }
        }
        if (wrong) std::printf("rule (%a, %a), spread %g: %ld decisions wrong\n", c.a, c.b, c.spread, wrong);
        CHECK(wrong == 0);
        // Not vacuous: about a share a of the draws can be accepted, and every m > 0 rejected.
        if (c.a >= 1e-3) CHECK(accepting > 0.9 * std::min(c.a, 1.0) * (1 << 24) && rejecting == (1 << 24) - 1);
    }
}

// Squared distances from the float positions against the exact path's distance D, in the
// order float_squared_distance() takes and with fused multiply-adds (the AVX-512 kernel):
// |sqrt(s) - D| <= A + R D, on positions that make the float rounding count: spread out,
// far from the origin and close together, near 2^60, tiny, coincident.
static void float_distances_stay_within_their_bound() {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Cloud {
        double offset, spread;
    };
    const Cloud clouds[] = {{0, 1000}, {1e6, 1e-3}, {-3e7, 2.0}, {0x1p59, 0x1p58}, {0, 1e-30}, {5.0, 0.0}};
    std::vector<Positions> sets;
    for (const Cloud& cloud : clouds) {
        Positions xyz(400);
        for (Position& p : xyz)
            for (double& v : p) v = cloud.offset + cloud.spread * (unit(random) - 0.5);
        xyz[1] = xyz[0];
        xyz[3] = {std::nextafter(xyz[2][0], INFINITY), xyz[2][1], xyz[2][2]};
        sets.push_back(xyz);
    }
    // The worst case of the rounding: coordinates halfway between floats just above 2^20
    // (the largest rounding relative to the spread), neighbours rounding in opposite
    // directions (ties go to even), mirrored so that the centre is 0.
    Positions worst;
    for (int sign : {-1, 1})
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                for (int k = 0; k < 6; ++k) {
                    auto at = [sign](int step) { return sign * (0x1p20 + 0.0625 + 0.125 * step); };
                    worst.push_back({at(i), at(j), at(k)});
                }
    sets.push_back(worst);
    for (const Positions& xyz : sets) {
        const auto n = static_cast<std::int32_t>(xyz.size());
        const FloatPositions positions = float_positions(xyz, n);
        const FloatColumns columns = positions.columns();
        const double A = positions.spread * DISTANCE_SPREAD_ERROR + DISTANCE_ABSOLUTE_ERROR;
        long outside = 0;
        double closest = 0;  // the largest share of the bound used
        for (std::int32_t i = 0; i < n; ++i) {
            for (std::int32_t j = 0; j < n; ++j) {
                const double d = node_distance(xyz[i], xyz[j]);
                const float dx = columns.x[i] - columns.x[j], dy = columns.y[i] - columns.y[j],
                            dz = columns.z[i] - columns.z[j];
                const float plain = float_squared_distance(columns.x[i], columns.y[i], columns.z[i], columns, j);
                const float fused = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
                for (float s : {plain, fused}) {
                    const double share = std::fabs(std::sqrt(double{s}) - d) / (A + DISTANCE_RELATIVE_ERROR * d);
                    outside += !(share <= 1);
                    closest = std::max(closest, share);
                }
            }
        }
        if (outside) std::printf("positions around %g: %ld float distances outside the bound\n", xyz[0][0], outside);
        CHECK(outside == 0);
        if (&xyz == &sets.back()) {
            std::printf("float distances: the worst case uses %.2f of the bound\n", closest);
            CHECK(closest > 0.8);  // the bound is not loose where it matters
        }
    }
    // Coordinates beyond 2^60 or not finite leave the float positions as NaN.
    const Positions odd = {{0, 0, 0}, {0x1p61, 0, 0}, {NAN, 1, 1}, {INFINITY, 0, 0}, {1, 2, 3}};
    const FloatPositions positions = float_positions(odd, 5);
    CHECK(positions.spread == 1.5 && std::isnan(positions.x[1]) && std::isnan(positions.y[2]));
    CHECK(std::isnan(positions.z[3]) && positions.x[4] == 0.5f);
}

// Ranks and the sign classes of their differences give exactly the rule that the sign of
// depth(source) - depth(target) gives, for every pair of a set of awkward depths.
static void depth_sign_classes_follow_the_depths() {
    const double denormal = std::numeric_limits<double>::denorm_min();
    Depths depths = {-INFINITY, -1e300, -1.0, -denormal, -0.0, 0.0, denormal, 1.0,
                                  std::nextafter(1.0, 2.0), 1e300, INFINITY, NAN, 1.0, 3.5};
    std::mt19937_64 random(3);
    for (int i = 0; i < 30; ++i) depths.push_back(std::ldexp(double(random() % 2000) - 1000, int(random() % 40) - 20));
    const auto n = static_cast<std::int32_t>(depths.size());
    const std::vector<float> ranks = *depth_ranks(depths, n);
    constexpr std::uint32_t RULE_OF_CLASS[DEPTH_SIGN_CLASSES] = {2, 1, 1, 2, 9, 0, 0, 2};
    int wrong = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            const double difference = depths[i] - depths[j];
            const std::uint32_t expected = difference < 0 ? 0 : difference > 0 ? 1 : 2;
            wrong += RULE_OF_CLASS[key_of(DepthSignKey{ranks.data(), ranks[i]}, j)] != expected;
        }
    }
    if (wrong) std::printf("depth sign classes: %d pairs wrong\n", wrong);
    CHECK(wrong == 0);
    // The models' tables by depth sign give the same rule of every class that occurs.
    const std::vector<std::uint32_t> by_sign = rules_by_depth_sign(0u, 1u, 2u);
    CHECK(by_sign.size() >= DEPTH_SIGN_CLASSES);
    for (std::uint32_t c = 0; c < DEPTH_SIGN_CLASSES; ++c) CHECK(c == 4 || by_sign[c] == RULE_OF_CLASS[c]);
}

int main() {
    jump_ahead_equals_single_steps();
    std::printf("lanes checked for");
    for_each_kernel([]<class Kernel>(const KernelName& row) {
        if constexpr (!std::is_same_v<Kernel, PlainSweep>) {
            lanes_follow_the_stream<Kernel>(row.name);
            std::printf(" %s", row.name);
        }
    });
    std::printf("\n");
    thresholds_decide_like_the_double_comparison();
    draw_ticks_follow_the_logarithm_for_every_draw();
    thresholds_agree_with_the_exact_test_for_every_draw();
    float_distances_stay_within_their_bound();
    depth_sign_classes_follow_the_depths();
    if (failures == 0) std::printf("all native fast-sweep checks passed\n");
    return failures == 0 ? 0 : 1;
}
