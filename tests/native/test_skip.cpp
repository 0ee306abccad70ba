// The skip method's machinery where Python cannot reach it: runs that take no draw, the
// trees of targets, the models' bounds against every pair they bound, and the block sweep's
// own promises (edges sorted, no diagonal, all or none at the extremes, a stop between rows).
// tests/test_skip.py compares whole streams with the pure-Python reference.
#include <algorithm>
#include <functional>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "models/skip/row_groups.hpp"
#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"
#include "module/grouped_windows.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

struct NoWatch {
    bool stopped() const noexcept { return false; }
    void rows_swept(std::int64_t) const noexcept {}
};

// Stops after `rows` rows: the sweep asks once before each row (it counts rows to the
// progress only every so many).
struct StopAfter {
    mutable std::int64_t left;
    bool stopped() const noexcept { return left-- <= 0; }
    void rows_swept(std::int64_t) const noexcept {}
};

template <class Model, class Watch = NoWatch, class Kit = SkipKitPortable>
EdgeBuffers skip_all(const Model& model, std::int32_t n, std::uint64_t seed1, std::uint64_t seed2,
                     const Watch& watch = {}) {
    model.check(n);
    const SkipTargets targets = skip_targets_of(model, n);
    EdgeBuffers edges;
    for (std::int64_t block = 0; block < skip_block_count(n); ++block)
        skip_part<Model, Watch, Kit>(model, targets, skip_block_share(n, seed1, seed2, block), edges, watch);
    return edges;
}

// Every draw advances the state, so equal state and increment show that no draw was taken.
bool same_stream(const Pcg32& a, const Pcg32& b) { return a.state == b.state && a.increment == b.increment; }

// The run rule's edge cases, for every source of jump logarithms: one at a time, the
// portable batches and every kernel's (geometric_run is the one place of the rule).
template <class Jumps>
void runs_without_draws(const char* what) {
    for (double rate : {0.0, -1.0, double{NAN}, 1.0, 2.0, double{INFINITY}}) {
        Pcg32 rng = pcg32_seeded(3, 4);
        const Pcg32 before = rng;
        std::int64_t visits = 0, expected_next = 0;
        bool ordered = true;
        LogMiss miss;
        Jumps jumps{rng};
        geometric_run(jumps, rate, 50, miss, [&](std::int64_t position) {
            ordered = ordered && position == expected_next++;
            ++visits;
            return true;
        });
        CHECK(same_stream(rng, before));
        CHECK(ordered);
        CHECK(visits == (rate >= 1.0 ? 50 : 0));
    }
    // A tiny rate over a long run: a jump of +inf or beyond the run ends it after one draw.
    Pcg32 rng = pcg32_seeded(3, 4), single_rng = rng;
    std::int64_t visits = 0;
    LogMiss miss;
    Jumps jumps{rng};
    JumpLogs single{single_rng};
    geometric_run(jumps, 4.9e-324, std::int64_t{1} << 40, miss, [&](std::int64_t) { return ++visits, true; });
    CHECK(visits == 0);
    const double first = single.next();
    // A source that carries holds the rest of that draw: l - 2^40 * log1p(-4.9e-324), l itself.
    if constexpr (Jumps::carries) {
        if (jumps.next() != first) {
            std::printf("%s: the least rate's run carried other than its draw\n", what);
            CHECK(false);
        }
    }
    if (jumps.next() != single.next()) {
        std::printf("%s: the least rate's run took other than one draw\n", what);
        CHECK(false);
    }
    // Mean visits of rate 0.01 over 10^6 positions: 10^4, sd about 100.
    visits = 0;
    std::int64_t last = -1;
    bool increasing = true;
    geometric_run(jumps, 0.01, 1000000, miss, [&](std::int64_t position) {
        increasing = increasing && position > last && position < 1000000;
        last = position;
        return ++visits, true;
    });
    CHECK(increasing);
    CHECK(std::llabs(visits - 10000) < 700);
    // Room refused (out of memory) ends a run at once, before any visit, at every rate.
    for (double rate : {0.5, 1.0}) {
        visits = 0;
        const bool ok = geometric_run(jumps, rate, 1000, miss, [](std::int64_t) { return false; },
                                      [&](std::int64_t) { return ++visits, true; });
        CHECK(!ok && visits == 0);
    }
}

// Listed jump logarithms in place of draws, so that the carry's corner cases come up for
// sure: l = 0 (v = 1), a rate whose w is -inf (then j is +inf, or NaN for l = 0, whose
// rest is above 0 and carried as +0), runs of rate 0 and 1 between, a carry that ends
// the run it starts. tests/test_skip.py gives the reference the same logarithms and runs.
struct CarryLogs {
    static constexpr int batch = 8;
    static void fill(Pcg32&, double* logs) noexcept {
        constexpr double listed[batch] = {0.0, -2.0, -1.0, -0.25, -3.0, -50.0, 0.0, -0.125};
        std::copy(listed, listed + batch, logs);
    }
};
struct ZeroLogs {
    static constexpr int batch = 2;
    static void fill(Pcg32&, double* logs) noexcept {
        logs[0] = 0.0;
        logs[1] = -1.0;
    }
};

struct ListedRun {
    double rate;
    std::int64_t length;
    std::vector<std::int64_t> visits;
};

template <class Fill>
void listed_runs(const char* what, const std::vector<ListedRun>& runs) {
    Pcg32 rng = pcg32_seeded(1, 2);
    JumpLogsAhead<Fill> jumps{rng};
    LogMiss miss;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::int64_t> visits;
        geometric_run(jumps, runs[i].rate, runs[i].length, miss, [&](std::int64_t position) {
            visits.push_back(position);
            return true;
        });
        if (visits != runs[i].visits) {
            std::printf("%s: run %zu visited other positions than the carry's rule gives\n", what, i);
            CHECK(false);
        }
    }
}

void runs_carry_their_ending_jumps() {
    const double least = 0x1p-1074;
    listed_runs<CarryLogs>("listed logs", {{0.5, 4, {0, 3}},
                                           {least, 10, {}},
                                           {1.0, 3, {0, 1, 2}},
                                           {0.0, 3, {}},
                                           {0.5, 1, {}},
                                           {0.25, 3, {1, 2}},
                                           {least, 10, {}},
                                           {0.5, 8, {4}},
                                           {0.5, 100, {69, 70, 71, 72, 75, 77, 78, 83}},
                                           {least, 2147483647, {}},
                                           {0.5, 2, {}},
                                           {0.5, 3, {}}});
    listed_runs<ZeroLogs>("a zero log at the least rate", {{least, 10, {}}, {least, 10, {}}, {0.5, 3, {0, 2}}});
}

void every_source_keeps_the_run_rule() {
    runs_without_draws<JumpLogs>("one at a time");
    runs_without_draws<JumpLogsAhead<JumpLogsPortable>>("portable batches");
    for_each_kernel([]<class K>(const KernelName& row) {
        runs_without_draws<JumpLogsAhead<typename SkipKitOf<K>::type::JumpFill>>(row.name);
    });
}

// The jumps' own logarithm: the values tests/skip_reference.py gives (so both sides compute
// the same series), within 2 units in the last place of the C library's log everywhere,
// and the same values whether drawn one at a time or ahead in batches.
void jump_logs_follow_the_series() {
    const struct {
        std::uint64_t k;
        double log_v;
    } known[] = {{1ULL, -0x1.25e4f7b2737fap+5},
                 {2ULL, -0x1.205966f2b4f12p+5},
                 {3ULL, -0x1.1d1b02751cfe1p+5},
                 {4503599627370496ULL, -0x1.62e42fefa39efp-1},
                 {4503599627370497ULL, -0x1.62e42fefa39edp-1},
                 {9007199254740991ULL, -0x1.0000000000000p-53},
                 {9007199254740992ULL, 0x0.0p+0},
                 {6369051672525773ULL, -0x1.62e42fefa39eep-2},
                 {6369051672525772ULL, -0x1.62e42fefa39f1p-2},
                 {12345678912345ULL, -0x1.a5eb154a1ed25p+2},
                 {9007199254728647ULL, -0x1.81c800000122ap-40}};
    for (const auto& [k, log_v] : known) CHECK(jump_log(k) == log_v);
    Pcg32 rng = pcg32_seeded(5, 6);
    double worst = 0.0;
    for (int i = 0; i < 1000000; ++i) {
        // Uniform in [1, 2^53], and near 2^53 (v near 1, the short jumps) at every scale.
        const std::uint64_t k = i % 2 == 0 ? draw_53_bits(rng) + 1
                                           : (std::uint64_t{1} << 53u) - (next_u32(rng) >> (i % 32));
        const double libm = std::log(static_cast<double>(k) * 0x1p-53);
        if (libm == 0.0) {
            CHECK(jump_log(k) == 0.0);
            continue;
        }
        const double ulp = std::nextafter(std::fabs(libm), INFINITY) - std::fabs(libm);
        worst = std::max(worst, std::fabs(jump_log(k) - libm) / ulp);
    }
    CHECK(worst <= 2.0);
    Pcg32 one = pcg32_seeded(7, 8), ahead = one;
    JumpLogs single{one};
    JumpLogsAhead<JumpLogsPortable> batched{ahead};
    bool same = true;
    for (int i = 0; i < 1000; ++i) same = same && single.next() == batched.next();
    CHECK(same);
}

// Every kernel's fill of jump logarithms against the draws one at a time: the same values
// in the same order, and the stream left where the single draws leave it.
void every_kernel_fills_the_same_logs() {
    for_each_kernel([]<class K>(const KernelName& row) {
        using Fill = typename SkipKitOf<K>::type::JumpFill;
        for (std::uint64_t stream = 0; stream < 5; ++stream) {
            Pcg32 one = pcg32_seeded(stream * 977 + 3, stream == 4 ? ~std::uint64_t{0} : stream),
                  ahead = one;
            JumpLogs single{one};
            JumpLogsAhead<Fill> batched{ahead};
            std::int64_t differences = 0;
            for (int i = 0; i < 200 * Fill::batch; ++i) differences += single.next() != batched.next() ? 1 : 0;
            if (differences != 0 || !same_stream(one, ahead)) {
                std::printf("%s: %lld jump logs differ from single draws (stream %llu)\n", row.name,
                            static_cast<long long>(differences), static_cast<unsigned long long>(stream));
                CHECK(false);
            }
            // Fills of fewer than a batch (the grouped sweep's first fill of a row), one
            // after another: the values in order, the stream two steps a value on.
            Pcg32 single_draws = pcg32_seeded(stream + 40, stream), filled = single_draws;
            JumpLogs draws{single_draws};
            alignas(64) double logs[Fill::batch];
            for (const int steps : {1, 3, Fill::batch / Fill::step, 2, 1}) {
                const int count = steps * Fill::step;
                Fill::fill(filled, logs, count);
                for (int i = 0; i < count; ++i) differences += draws.next() != logs[i] ? 1 : 0;
            }
            if (differences != 0 || !same_stream(single_draws, filled)) {
                std::printf("%s: short fills: %lld jump logs differ from single draws (stream %llu)\n", row.name,
                            static_cast<long long>(differences), static_cast<unsigned long long>(stream));
                CHECK(false);
            }
        }
    });
}

// A block's first fill sized to its expected jumps (first_fill) changes no run: the same
// visits as whole batches, for sizes around the fill's step and its batch (and none that
// applies: negative, NaN, past a batch), over runs that end in the first window and cross
// its end.
void sized_first_fills_keep_the_runs() {
    for_each_kernel([]<class K>(const KernelName& row) {
        using Fill = typename SkipKitOf<K>::type::JumpFill;
        const auto visits_of = [](double expected, bool sized) {
            Pcg32 rng = pcg32_seeded(21, 22);
            JumpLogsAhead<Fill> jumps{rng};
            if (sized) jumps.first_fill(expected);
            LogMiss miss;
            std::vector<std::int64_t> visits;
            for (std::int64_t run = 0; run < 600; ++run) {
                const double rate = run % 3 == 0 ? 0.5 : run % 3 == 1 ? 0.05 : 1e-3;
                geometric_run(jumps, rate, 40 + run, miss, [&](std::int64_t position) {
                    visits.push_back(run * 1000 + position);
                    return true;
                });
            }
            return visits;
        };
        const std::vector<std::int64_t> whole = visits_of(0.0, false);
        for (const double expected : {-1e300, -3.0, 0.0, 1.0, 15.0, 15.5, 16.0, 17.0, 100.0, 239.0, 240.0, 255.0,
                                      256.0, 1e12, std::numeric_limits<double>::quiet_NaN()})
            if (visits_of(expected, true) != whole) {
                std::printf("%s: a first fill for %g jumps changed the runs\n", row.name, expected);
                CHECK(false);
            }
    });
}

bool same_edges(const EdgeBuffers& a, const EdgeBuffers& b) {
    if (a.row.size != b.row.size || a.col.size != b.col.size) return false;
    return std::equal(a.row.data, a.row.data + a.row.size, b.row.data) &&
           std::equal(a.col.data, a.col.data + a.col.size, b.col.data);
}

// Every kernel's ER, SBM and DD2 block sweeps (their jump logarithms from its fill, the
// distance models' dense decisions and acceptances on its lanes) against the portable ones.
Positions awkward_positions(std::int32_t n);

template <class Model>
void kernel_sweeps_match(const char* what, const Model& model, std::int32_t n) {
    const EdgeBuffers portable = skip_all(model, n, 21, 22);
    for_each_kernel([&]<class K>(const KernelName& row) {
        const EdgeBuffers edges =
            skip_all<Model, NoWatch, typename SkipKitOf<K>::type>(model, n, 21, 22);
        if (!same_edges(edges, portable)) {
            std::printf("%s: kernel %s's sweep differs from the portable one\n", what, row.name);
            CHECK(false);
        }
    });
}

// Every kernel's shortcut bins (bin_lanes.hpp on the vector kernels) against the portable
// pass, bin for bit: candidates whose u lands on, next to and a clearance from an integer,
// at the ends of the shortcut's range (10^-6, 7990), rules it does not take (NaN columns),
// rows with a NaN, infinite or negative-zero coordinate, boxes holding the row's point, and
// counts that leave every remainder of a vector. The lanes must be hooked in where they exist.
void every_kernel_bins_as_the_portable_pass() {
#if defined(KORVEX_X86_KERNELS)
    CHECK((!std::is_same_v<SkipKitOf<avx2::VectorKernel>::type::Bins, SkipBinsPortable>));
#endif
    struct Case {
        double point[3];
        std::size_t count;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{{0.5, 0.25, 0.75}, 4001}, {{-0.0, 0.0, -0.0}, 1000}, {{nan, 0.5, 0.5}, 37},
                          {{0.5, inf, 0.5}, 38},     {{0.5, 0.5, -inf}, 39},   {{0.1, 0.2, 0.3}, 0},
                          {{0.1, 0.2, 0.3}, 1},      {{0.1, 0.2, 0.3}, 2},     {{0.1, 0.2, 0.3}, 3},
                          {{0.1, 0.2, 0.3}, 5},      {{0.1, 0.2, 0.3}, 7}};
    const double offsets[] = {0.0, 1e-6, -1e-6, 1.0000001e-6, -1.0000001e-6, 0.9999999e-6, 1e-7, -1e-7, 0.5, 1e-3};
    Pcg32 rng = pcg32_seeded(71, 72);
    std::int64_t compared = 0, wrong = 0, formula = 0, exact_edges = 0;
    for (const Case& c : cases) {
        const std::size_t padded = c.count + SKIP_BIN_PADDING;
        std::vector<double> low[3], high[3], decay(padded, 0.0), log_a(padded, 0.0);
        for (int axis = 0; axis < 3; ++axis) low[axis].assign(padded, 0.0), high[axis].assign(padded, 0.0);
        for (std::size_t i = 0; i < c.count; ++i) {
            const int shape = static_cast<int>(next_u32(rng) % 8);
            for (int axis = 0; axis < 3; ++axis) {
                const double a = uniform_53(rng), b = uniform_53(rng);
                low[axis][i] = shape == 0 ? -0.0 : std::min(a, b);  // shape 0: boxes of zeros and signed zeros
                high[axis][i] = shape == 0 ? 0.0 : std::max(a, b);
                if (shape == 1) low[axis][i] = -1.0, high[axis][i] = 2.0;  // the point inside: d = 0
            }
            const double b = shape == 2 ? 1e-300 : std::exp2(uniform_53(rng) * 20.0 - 4.0);
            decay[i] = b;
            // u = (b d - log a) 8 / ln 2 aimed at an integer plus an offset (d from the box
            // as the pass computes it, for a finite point; the rounding lands either side).
            double gaps = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double g = std::max(low[axis][i] - c.point[axis], std::max(c.point[axis] - high[axis][i], 0.0));
                gaps += g * g;
            }
            // (A row with a non-finite coordinate: log a from some finite d, so that only the
            // row's gap makes d and u NaN or infinite.)
            const double d = std::isfinite(gaps) ? std::sqrt(gaps) : uniform_53(rng);
            const double targets[] = {1.0, 24.0, 1000.0, 7989.0, 7990.0, 0.0, -3.0, 1e4};
            const double aimed = targets[next_u32(rng) % 8] + (shape == 3 ? uniform_53(rng) * 200.0 : 0.0) +
                                 offsets[next_u32(rng) % 10];
            log_a[i] = b * d - aimed / DecayBinShortcut::eighths_per_log;
            if (shape == 4) log_a[i] = next_u32(rng) % 2 == 0 ? nan : log_a[i], decay[i] = nan;  // rule not taken
            if (shape == 5) log_a[i] = -inf;
            if (shape == 6) {  // the point inside, u the double nearest an integer -+ a clearance (or 7990), or beside it
                for (int axis = 0; axis < 3; ++axis) low[axis][i] = -1.0, high[axis][i] = 2.0;
                const double k = static_cast<double>(1 + next_u32(rng) % 4);
                const double edges[] = {k + DecayBinShortcut::clearance, k + 1.0 - DecayBinShortcut::clearance,
                                        DecayBinShortcut::clearance, 7990.0};
                double u = edges[next_u32(rng) % 4];
                const int step = static_cast<int>(next_u32(rng) % 3) - 1;  // one ulp below, on, above
                if (step != 0) u = std::nextafter(u, step * inf);
                // log a with (b 0 - log a) 8 / ln 2 = u where one exists nearby.
                double candidate = -(u / DecayBinShortcut::eighths_per_log);
                for (int tries = 0; tries < 8 && (0.0 - candidate) * DecayBinShortcut::eighths_per_log != u; ++tries)
                    candidate = std::nextafter(candidate, (0.0 - candidate) * DecayBinShortcut::eighths_per_log < u
                                                              ? -inf
                                                              : inf);
                log_a[i] = candidate;
                exact_edges += (0.0 - candidate) * DecayBinShortcut::eighths_per_log == u && step == 0 ? 1 : 0;
            }
        }
        const ShortcutBinInputs in{{low[0].data(), low[1].data(), low[2].data()},
                                   {high[0].data(), high[1].data(), high[2].data()},
                                   decay.data(),
                                   log_a.data(),
                                   {c.point[0], c.point[1], c.point[2]}};
        std::vector<std::int32_t> portable(padded, -7);
        SkipBinsPortable::shortcut_bins(in, portable.data(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) formula += portable[i] == -2 ? 1 : 0;
        for_each_kernel([&]<class K>(const KernelName& row) {
            std::vector<std::int32_t> bins(padded, -7);
            SkipKitOf<K>::type::Bins::shortcut_bins(in, bins.data(), c.count);
            for (std::size_t i = 0; i < c.count; ++i) {
                ++compared;
                if (bins[i] != portable[i] && ++wrong <= 5)
                    std::printf("%s: candidate %zu of %zu binned %d, the portable pass %d\n", row.name, i, c.count,
                                bins[i], portable[i]);
            }
        });
    }
    CHECK(wrong == 0);
    CHECK(formula > 100 && formula < compared / 4);  // both outcomes reached
    CHECK(exact_edges > 20);
}

// Every kernel's near/far split against the portable one: the same near indices, far
// indices and far bins in order, the formula asked for the same candidates (its bins
// rewritten); bins of the formula (-2), of rate 0 (-1), at and beside the near limit, leaves
// and tree nodes, counts that leave every remainder of a step.
void every_kernel_splits_as_the_portable_pass() {
    Pcg32 rng = pcg32_seeded(73, 74);
    const std::int32_t choices[] = {-2, -1, 0, 1, 23, 24, 25, 26, 100, 7999, 8000};
    std::int64_t wrong = 0, near_total = 0, far_total = 0;
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                    std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{300}, std::size_t{1001}}) {
        const std::size_t padded = count + SKIP_BIN_PADDING;
        std::vector<std::int32_t> bins(padded, 0);
        std::vector<std::uint8_t> leaves(padded, 0);
        for (std::size_t i = 0; i < count; ++i) {
            bins[i] = choices[next_u32(rng) % 11];
            leaves[i] = static_cast<std::uint8_t>(next_u32(rng) % 3 != 0 ? 1 : 0);
        }
        struct Split {
            std::vector<std::int32_t> bins, near_at, far_at, far_bins, asked;
            SkipSplitCounts counts;
        };
        const auto split_by = [&]<class Bins>() {
            Split out{bins, std::vector<std::int32_t>(padded), std::vector<std::int32_t>(padded),
                      std::vector<std::int32_t>(padded), {}, {}};
            out.counts = Bins::split(out.bins.data(), leaves.data(), count, SKIP_NEAR_BIN, out.near_at.data(),
                                     out.far_at.data(), out.far_bins.data(), [&](std::size_t i) noexcept {
                                         out.asked.push_back(static_cast<std::int32_t>(i));
                                         return static_cast<int>(i % 40) - 1;  // rate 0, near and far bins
                                     });
            out.near_at.resize(out.counts.near_count);
            out.far_at.resize(out.counts.far_count);
            out.far_bins.resize(out.counts.far_count);
            out.bins.resize(count);
            return out;
        };
        const Split portable = split_by.template operator()<SkipBinsPortable>();
        near_total += static_cast<std::int64_t>(portable.counts.near_count);
        far_total += static_cast<std::int64_t>(portable.counts.far_count);
        for_each_kernel([&]<class K>(const KernelName& row) {
            const Split lanes = split_by.template operator()<typename SkipKitOf<K>::type::Bins>();
            if (lanes.near_at != portable.near_at || lanes.far_at != portable.far_at ||
                lanes.far_bins != portable.far_bins || lanes.asked != portable.asked || lanes.bins != portable.bins) {
                if (++wrong <= 3) std::printf("%s: the split of %zu candidates differs from the portable one\n", row.name, count);
            }
        });
    }
    CHECK(wrong == 0);
    CHECK(near_total > 100 && far_total > 100);
}

void every_kernel_sweeps_the_same_edges() {
    const std::int32_t n = 3 * SKIP_BLOCK_ROWS + 17;
    for (double p : {1e-3, 0.02, 0.5, 1.0}) kernel_sweeps_match("ER", ER{p}, n);
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 7) % 5);
    ProbabilityTable mixed(5, ProbabilityRow(5, 0.004));
    mixed[1][3] = 1.0;
    mixed[2][2] = NAN;
    mixed[4][0] = 0.3;
    mixed[0][4] = 0.0;
    kernel_sweeps_match("SBM", SBM{mixed, mtypes}, n);
    // Types without a pattern: the classes' nodes read from their lists.
    Pcg32 rng = pcg32_seeded(31, 32);
    for (std::uint8_t& type : mtypes) type = static_cast<std::uint8_t>(next_u32(rng) % 5);
    kernel_sweeps_match("SBM, irregular types", SBM{mixed, mtypes}, n);
    // Rows of a few hundred jumps (more than a batch of logarithms) and of none.
    const Positions xyz = awkward_positions(n);
    for (double b : {1.0, 3.0, 8.0}) kernel_sweeps_match("DD2", DD2{0.9, b, xyz}, n);
}

// Random positions from a fixed seed, equal on every call with the same n, with the special cases
// in nodes 1 to 9. Needs n of at least 10. Other tests rely on these indices: 5, 6 and 7 are the
// only nodes without a finite position.
Positions awkward_positions(std::int32_t n) {
    Pcg32 rng = pcg32_seeded(11, 12);
    Positions xyz(n);
    for (Position& p : xyz) p = {10 * uniform_53(rng), 10 * uniform_53(rng), uniform_53(rng)};
    xyz[1] = xyz[2] = xyz[3];  // one position three times
    xyz[5] = {NAN, 1.0, 1.0};
    xyz[6] = {INFINITY, 0.0, 0.0};
    xyz[7] = {-INFINITY, 2.0, INFINITY};
    xyz[8] = {1e300, 0.0, 0.0};  // finite, but its distances overflow
    xyz[9] = {-0.0, 0.0, 0.0};
    return xyz;
}

// Checks the targets with and without positions, as one whole and split by type. Together the
// classes must hold each node exactly once, or the sweep would miss pairs or try them twice. Trees
// are stored flat: a node's first child follows it directly, and `second` is the index of its
// other child. The two children divide the parent's range without gap or overlap.
void trees_hold_every_node_once() {
    const std::int32_t n = 500;
    const Positions xyz = awkward_positions(n);
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 7) % 5);
    for (const SkipTargets& targets : {whole_targets(n, &xyz), targets_by_type(mtypes, n, &xyz),
                                       whole_targets(n, nullptr), targets_by_type(mtypes, n, nullptr)}) {
        std::vector<int> seen(n, 0);
        for (const TargetClass& target_class : targets.classes) {
            if (target_class.identity) {  // the nodes 0 .. n - 1, unlisted
                CHECK(target_class.nodes.empty() && target_class.tree.size() == 1);
                CHECK(target_class.tree[0].begin == 0 && target_class.tree[0].end == n);
                for (int& count : seen) ++count;
                continue;
            }
            for (std::int32_t node : target_class.nodes) ++seen[node];
            for (std::size_t index = 0; index < target_class.tree.size(); ++index) {
                const TargetTreeNode& tree_node = target_class.tree[index];
                CHECK(tree_node.begin < tree_node.end);
                // Index 0 is the root, which is nobody's child, so 0 is free to mark a leaf.
                const bool leaf = tree_node.second == 0;
                if (leaf) CHECK(std::is_sorted(target_class.nodes.begin() + tree_node.begin,
                                               target_class.nodes.begin() + tree_node.end));
                else {
                    CHECK(target_class.tree[index + 1].begin == tree_node.begin);
                    CHECK(target_class.tree[tree_node.second].end == tree_node.end);
                    CHECK(target_class.tree[index + 1].end == target_class.tree[tree_node.second].begin);
                }
                for (std::int32_t k = tree_node.begin; k < tree_node.end; ++k) {
                    const Position& p = xyz[target_class.nodes[k]];
                    if (!targets.spatial) continue;
                    // This covers the root too, so finite and non-finite positions cannot share a
                    // listed class. A box with a NaN coordinate could not bound any distance.
                    CHECK(tree_node.box.finite == finite_position(p));
                    if (tree_node.box.finite)
                        for (int axis = 0; axis < 3; ++axis)
                            CHECK(tree_node.box.low[axis] <= p[axis] && p[axis] <= tree_node.box.high[axis]);
                }
                // Only ranges above the leaf size are split. Nothing here limits the size of a
                // leaf.
                if (targets.spatial) CHECK(leaf || tree_node.end - tree_node.begin > SKIP_LEAF_NODES);
            }
            if (!targets.spatial) CHECK(target_class.tree.size() == 1);
        }
        CHECK(std::all_of(seen.begin(), seen.end(), [](int count) { return count == 1; }));
    }
    // (i * 7) % 5 runs through all five types, and without positions each type is one class.
    CHECK(targets_by_type(mtypes, n, nullptr).classes.size() == 5);
}

// Classes without positions keep first_node and node_stride exactly where their nodes are
// evenly spaced: every m-th node, a range, a lone node; not an irregular set.
// The trees made in tasks (build_tree, in any number of pieces, the tasks run in any
// order) are the tree of a plain depth-first build: the same node order and tree nodes.
struct PlainTree {
    std::vector<std::int32_t> nodes;
    std::vector<TargetTreeNode> tree;

    static TargetBox box_of(const std::int32_t* first, const std::int32_t* last, const Positions& xyz) {
        TargetBox box{xyz[*first], xyz[*first], true};
        for (const std::int32_t* node = first + 1; node != last; ++node)
            for (int axis = 0; axis < 3; ++axis) {
                const double v = xyz[*node][axis];
                if (v < box.low[axis]) box.low[axis] = v;
                if (v > box.high[axis]) box.high[axis] = v;
            }
        return box;
    }

    void build(std::int32_t begin, std::int32_t end, const Positions& xyz) {
        const TargetBox box = box_of(nodes.data() + begin, nodes.data() + end, xyz);
        const auto index = tree.size();
        tree.push_back({begin, end, 0, box});
        if (end - begin <= SKIP_LEAF_NODES) {
            std::sort(nodes.begin() + begin, nodes.begin() + end);
            return;
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis]) axis = a;
        const std::int32_t middle = begin + (end - begin) / 2;
        std::nth_element(nodes.begin() + begin, nodes.begin() + middle, nodes.begin() + end,
                         [&xyz, axis](std::int32_t i, std::int32_t j) {
                             return xyz[i][axis] < xyz[j][axis] || (xyz[i][axis] == xyz[j][axis] && i < j);
                         });
        build(begin, middle, xyz);
        tree[index].second = static_cast<std::int32_t>(tree.size());
        build(middle, end, xyz);
    }
};

std::int64_t plain_tree_node_count(std::int64_t count) {
    return count <= SKIP_LEAF_NODES ? 1 : 1 + plain_tree_node_count(count / 2) + plain_tree_node_count(count - count / 2);
}

bool same_tree_nodes(const TargetTreeNode& x, const TargetTreeNode& y) {
    return x.begin == y.begin && x.end == y.end && x.second == y.second && x.box.finite == y.box.finite &&
           std::memcmp(&x.box.low, &y.box.low, sizeof x.box.low) == 0 &&
           std::memcmp(&x.box.high, &y.box.high, sizeof x.box.high) == 0;
}

void trees_in_tasks_match_one_build() {
    for (std::int64_t m = 1; m < 5000; ++m) CHECK(tree_node_count(m) == plain_tree_node_count(m));
    for (std::int64_t m : {65535, 65536, 65537, 999999, 1000000, 1234567}) CHECK(tree_node_count(m) == plain_tree_node_count(m));
    // Tasks run last first: no task may depend on one after it.
    const auto backwards = [](std::size_t count, const auto& task) {
        for (std::size_t i = count; i-- > 0;) task(i);
    };
    for (const std::int32_t n : {1, 16, 17, 33, 500, 5000}) {
        Positions xyz = awkward_positions(std::max(n, 10));
        xyz.resize(static_cast<std::size_t>(n));
        if (n == 5000)  // ties on every axis: many equal coordinates
            for (std::int32_t i = 0; i < n; ++i) xyz[i] = {double(i % 7), double(i % 3), 1.0};
        PlainTree plain;
        for (std::int32_t i = 0; i < n; ++i)
            if (finite_position(xyz[i])) plain.nodes.push_back(i);
        const auto placed = static_cast<std::int32_t>(plain.nodes.size());
        plain.build(0, placed, xyz);
        for (const std::size_t pieces : {1, 2, 3, 8, 64, 1000}) {
            const SkipTargets targets = whole_targets(n, &xyz, nullptr, pieces, backwards);
            const TargetClass& all = targets.classes[0];
            const bool same_order = std::equal(plain.nodes.begin(), plain.nodes.end(), all.nodes.begin());
            bool same_tree = all.tree.size() == plain.tree.size() + (placed < n ? 1 : 0);
            for (std::size_t i = 0; same_tree && i < plain.tree.size(); ++i)
                same_tree = same_tree_nodes(all.tree[i], plain.tree[i]);
            // Classes by type, each tree against the same class built in one task.
            NodeTypes mtypes(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 7) % 5);
            const SkipTargets by_type = targets_by_type(mtypes, n, &xyz, pieces, backwards);
            const SkipTargets by_type_once = targets_by_type(mtypes, n, &xyz);
            bool same_classes = by_type.classes.size() == by_type_once.classes.size();
            for (std::size_t c = 0; same_classes && c < by_type.classes.size(); ++c) {
                const TargetClass &x = by_type.classes[c], &y = by_type_once.classes[c];
                same_classes = x.nodes == y.nodes && x.tree.size() == y.tree.size();
                for (std::size_t i = 0; same_classes && i < x.tree.size(); ++i)
                    same_classes = same_tree_nodes(x.tree[i], y.tree[i]);
            }
            if (!same_order || !same_tree || !same_classes) {
                std::printf("n = %d, %zu pieces: tree not the one build's\n", n, pieces);
                CHECK(false);
            }
        }
    }
}

void even_spacing_only_where_it_holds() {
    const std::int32_t n = 60;
    NodeTypes every_third(n), ranges(n), irregular(n);
    for (std::int32_t i = 0; i < n; ++i) {
        every_third[i] = static_cast<std::uint8_t>(i % 3);
        ranges[i] = static_cast<std::uint8_t>(i < 7 ? 0 : i < 59 ? 1 : 2);
        irregular[i] = static_cast<std::uint8_t>((i * i) % 7 == 1 ? 1 : 0);
    }
    std::int32_t spaced = 0, unspaced = 0;
    for (const NodeTypes* mtypes : {&every_third, &ranges, &irregular})
        for (const TargetClass& target_class : targets_by_type(*mtypes, n, nullptr).classes) {
            const std::vector<std::int32_t>& nodes = target_class.nodes;
            bool even = true;
            for (std::size_t k = 2; k < nodes.size(); ++k) even = even && nodes[k] - nodes[k - 1] == nodes[1] - nodes[0];
            CHECK((target_class.node_stride != 0) == even);
            if (target_class.node_stride == 0) {
                ++unspaced;
                continue;
            }
            ++spaced;
            for (std::size_t k = 0; k < nodes.size(); ++k)
                CHECK(nodes[k] == target_class.first_node + static_cast<std::int32_t>(k) * target_class.node_stride);
        }
    CHECK(spaced == 6 && unspaced == 2);
    const SkipTargets whole = whole_targets(n, nullptr);
    CHECK(whole.classes[0].first_node == 0 && whole.classes[0].node_stride == 1);
}

// Any two NaNs count as equal. Everything else is compared by its bytes, so 0.0 and -0.0 differ,
// which == would not show.
bool same_double(double x, double y) { return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0; }

// Every tree node's rate against the probability of every pair (row, member): a rate
// below a probability would sample that pair too rarely. And the probability read from
// the class's copies is the model's own, bit for bit.
template <class Model>
void bounds_hold(const char* what, const Model& model, std::int32_t n) {
    model.check(n);
    const SkipTargets targets = model.skip_targets(n);
    std::size_t pairs = 0, violations = 0, differences = 0;
    for (std::int32_t row = 0; row < n; row += 7) {
        auto bound = model.skip_bound_for_type(model.skip_row_type(row));
        const SourceBox from = point_box(model.skip_positions()[row]);
        auto probability = model.probability_for_row(row);
        auto copied = model.skip_probability_for_row(row);
        for (const TargetClass& target_class : targets.classes)
            for (std::size_t k = 0; k < target_class.nodes.size(); ++k)
                if (!same_double(copied(target_class, static_cast<std::int32_t>(k)),
                                 probability(target_class.nodes[k])))
                    ++differences;
        for (const TargetClass& target_class : targets.classes) {
            if (target_class.nodes.size() == 1 && target_class.nodes[0] == row) continue;
            for (const TargetTreeNode& tree_node : target_class.tree) {
                const double rate = skip_rate<Model>(bound(target_class, from, tree_node.box));
                for (std::int32_t k = tree_node.begin; k < tree_node.end; ++k) {
                    const std::int32_t col = target_class.nodes[k];
                    if (col == row) continue;
                    ++pairs;
                    if (clamped_probability(probability(col)) > rate) {
                        if (++violations <= 3)
                            std::printf("%s: row %d col %d: p %.17g above rate %.17g\n", what, row, col,
                                        probability(col), rate);
                    }
                }
            }
        }
    }
    CHECK(pairs > 0);
    CHECK(violations == 0);
    CHECK(differences == 0);
}

// Ordinary rules mixed with zero, negative, NaN, infinite, tiny and steep ones. The order matters:
// every_bound_holds takes the first seven for its source table and picks others by index modulo
// the size.
const DecayRule RULES[] = {{0.9, 0.4},  {1.0, 0.0},      {2.5, 0.7},  {0.0, 1.0},   {-1.0, 0.2},
                           {NAN, 0.3},  {0.8, NAN},      {1e-200, 0.1}, {0.7, -0.05}, {0.6, INFINITY},
                           {1.0, 1e-9}, {INFINITY, 1.0}, {3.0, -0.3}, {0.5, 40.0}};

// The two block models over seven types, every rule of RULES among their pathways,
// each handed to `check(name, model)`.
template <class Check>
void for_both_block_models(const Positions& xyz, std::int32_t n, Check&& check) {
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 3) % 7);
    const SourceRuleTable source_rules(std::begin(RULES), std::begin(RULES) + 7);
    check("DD2_block_pre", DD2_block_pre{source_rules, mtypes, xyz});
    PairRuleTable pair_rules(7, std::vector<DecayRule>(7));
    for (std::size_t s = 0; s < 7; ++s)
        for (std::size_t t = 0; t < 7; ++t) pair_rules[s][t] = RULES[(3 * s + t) % std::size(RULES)];
    check("DD2_block", DD2_block{pair_rules, mtypes, xyz});
}

// The DD2 family's rows on every kernel's lanes against the portable ones, beside DD2's
// above: a > 1 (rows keep their own leaf whole), b < 0 and b = 0 (no float rule: every
// lane to the formula), and both block models, whose rules differ by class and type.
void every_kernel_sweeps_the_distance_models_alike() {
    const std::int32_t n = 2 * SKIP_BLOCK_ROWS + 333;
    const Positions xyz = awkward_positions(n);
    for (const DecayRule& rule : {DecayRule{3.0, 2.0}, DecayRule{0.2, -0.1}, DecayRule{0.01, 0.0}})
        kernel_sweeps_match("DD2, more rules", DD2{rule.first, rule.second, xyz}, n);
    for_both_block_models(xyz, n, [&](const char* name, const auto& model) { kernel_sweeps_match(name, model, n); });
}

// Every kernel's dense lanes (dense_lanes.hpp) against what they stand for. Their draws
// are the high 24 bits of next_u32's outputs, one at a time, and leave the stream where
// those do. Every dense lane and
// every visit is decided as decide_first decides it from the double formula (U < clamp(p),
// and U < clamp(p) / T[k0] for a visit), the formula is asked for in increasing order and
// for no lane the thresholds could decide wrongly, and the kept ids come in target order.
// Draws at random, a few units beside p 2^32 (inside the margin) and at its floor (a tie);
// the row's own place in every lane of a range, ranges that end at the class's end, NaN
// positions, rules the thresholds cannot take, bins up to the last and levels raised
// beyond 2^31.
template <class Lanes>
void dense_lanes_decide_as_the_formula(const char* kernel) {
    const std::int32_t size = 61;  // not a multiple of any width
    Pcg32 rng = pcg32_seeded(41, 42);
    Positions xyz(size);
    for (Position& p : xyz) p = {3 * uniform_53(rng), 3 * uniform_53(rng), 3 * uniform_53(rng)};
    xyz[7] = xyz[8];
    xyz[20] = {NAN, 1.0, 1.0};
    const FloatPositions floats = float_positions(xyz, size);
    std::vector<std::int32_t> nodes(size);
    for (std::int32_t k = 0; k < size; ++k) nodes[static_cast<std::size_t>(k)] = 1000 + 7 * k;
    const RateBins bins = RateBins::made();
    std::int64_t lanes = 0, asked = 0, ties = 0, wrong = 0;
    // Draws for targets of probabilities x: at random, beside x 2^32, and at its floor.
    const auto draw_for = [&](double x) {
        const std::uint32_t random = next_u32(rng);
        const double at = std::floor(std::min(x, 1.0) * 0x1p32);
        switch (random % 4) {
            case 0:
                return random;
            case 1:
                return static_cast<std::uint32_t>(std::clamp(at + static_cast<double>(random % 4001) - 2000.0, 0.0,
                                                             4294967295.0));
            case 2:
                return static_cast<std::uint32_t>(std::min(at, 4294967295.0));
            default:
                return random >> (random % 32);  // small draws, top = 0 among them
        }
    };
    struct Expected {
        std::vector<std::uint32_t> kept;
        std::vector<std::int32_t> ties;
    };
    // The decisions made with `decide` (asked for target or visit i with output m) against
    // `expected`; asked and tied are what the lanes' callback saw.
    const auto compare = [&](const char* what, const std::uint32_t* begin, const std::uint32_t* end,
                             const Expected& expected, const std::vector<std::int32_t>& asked_for,
                             const std::vector<std::int32_t>& tied) {
        const bool same = end != nullptr && std::equal(begin, end, expected.kept.begin(), expected.kept.end()) &&
                          tied == expected.ties && std::is_sorted(asked_for.begin(), asked_for.end()) &&
                          std::adjacent_find(asked_for.begin(), asked_for.end()) == asked_for.end();
        if (!same && ++wrong <= 3)
            std::printf("%s: %s: %td kept of %zu expected, %zu ties of %zu, asked %zu times\n", kernel, what,
                        end == nullptr ? 0 : end - begin, expected.kept.size(), tied.size(), expected.ties.size(),
                        asked_for.size());
    };
    for (const DecayRule& rule : {DecayRule{1.0, 1.3}, DecayRule{0.3, 0.5}, DecayRule{2.5, 4.0}, DecayRule{1e-3, 0.1},
                                 DecayRule{0x1p30, 9.0}, DecayRule{1.0, -0.5}, DecayRule{-1.0, 1.0}}) {
        const double a = rule.first, b = rule.second;
        const DecayConstants constants = decay_constants(a, b);
        const typename Lanes::Rule lane_rule{constants.level, constants.decay_squared,
                                             distance_margin(floats.spread, easy_decay_rule(a, b) ? b : 0.0)};
        for (const std::int32_t row : {0, 8, 20, 33, 60}) {
            const typename Lanes::Point point{floats.x[static_cast<std::size_t>(row)],
                                              floats.y[static_cast<std::size_t>(row)],
                                              floats.z[static_cast<std::size_t>(row)]};
            const auto p_of = [&](std::int32_t k) {
                return clamped_probability(decayed(a, b, node_distance(xyz[static_cast<std::size_t>(row)],
                                                                        xyz[static_cast<std::size_t>(k)])));
            };
            // Dense ranges: each end against the class's, the row's place anywhere in the
            // first, a second range after it (the class's last targets) without it.
            for (const auto& [begin, end] : {std::pair{0, 16}, std::pair{3, 19}, std::pair{40, 61}, std::pair{45, 61},
                                            std::pair{52, 61}, std::pair{60, 61}, std::pair{16, 32}, std::pair{9, 10}}) {
                for (std::int32_t self = begin - 1; self <= end; ++self) {
                    const typename Lanes::Range ranges[2] = {
                        {floats.x.data(), floats.y.data(), floats.z.data(), nodes.data(), size, begin, end, self,
                         lane_rule},
                        {floats.x.data(), floats.y.data(), floats.z.data(), nodes.data(), size, 45, size, -1, lane_rule}};
                    std::vector<std::uint32_t> outputs, draws;
                    std::vector<std::int32_t> target_at;  // of each place
                    Expected expected;
                    for (const typename Lanes::Range& range : ranges)
                        for (std::int32_t k = range.begin; k < range.end; ++k) {
                            const std::uint32_t m = draw_for(p_of(k));
                            outputs.push_back(m);
                            draws.push_back(m >> 8);
                            target_at.push_back(k);
                            if (k == range.self) continue;
                            const FirstDecision d = decide_first(p_of(k), m);
                            if (d.verdict == Decision::keep)
                                expected.kept.push_back(static_cast<std::uint32_t>(nodes[k]));
                            if (d.verdict == Decision::tie)
                                expected.ties.push_back(static_cast<std::int32_t>(outputs.size() - 1));
                        }
                    const std::size_t places = outputs.size();
                    draws.resize(places + 64);
                    std::vector<std::uint32_t> out(places + Lanes::WIDTH);
                    std::vector<std::int32_t> asked_for, tied;
                    const std::uint32_t* last = Lanes::dense(
                        point, 2, [&](std::size_t e) { return ranges[e]; }, draws.data(), out.data(),
                        [&](std::size_t e, std::int32_t k, std::int64_t place) {
                            const auto at = static_cast<std::int32_t>(place);
                            asked_for.push_back(at);
                            // The row itself, or another target than the place's: a failure.
                            if (k == ranges[e].self || k != target_at[static_cast<std::size_t>(at)])
                                asked_for.push_back(at);
                            const FirstDecision d = decide_first(p_of(k), outputs[static_cast<std::size_t>(at)]);
                            if (d.verdict == Decision::tie) tied.push_back(at);
                            return d.verdict == Decision::keep ? 1 : 0;
                        });
                    compare("dense", out.data(), last, expected, asked_for, tied);
                    lanes += static_cast<std::int64_t>(places);
                    asked += static_cast<std::int64_t>(asked_for.size());
                    ties += static_cast<std::int64_t>(tied.size());
                }
            }
            // Visits of bins from the nearest far one to the last, in any order.
            struct Visit {
                std::int32_t k, bin;
            };
            std::vector<Visit> visits;
            for (const std::int32_t bin : {25, 26, 40, 100, 511, 512, 513, 600, 1000, 2047, 2048, 4000, 7999, 8000})
                for (std::int32_t k = 0; k < size; k += 3) visits.push_back({(k * 17 + bin) % size, bin});
            for (const std::int32_t count : {1, 5, 16, static_cast<std::int32_t>(visits.size())}) {
                std::vector<std::uint32_t> outputs(static_cast<std::size_t>(count)),
                    draws(static_cast<std::size_t>(count) + 64);
                Expected expected;
                for (std::int32_t v = 0; v < count; ++v) {
                    const Visit visit = visits[static_cast<std::size_t>(v)];
                    const double x = p_of(visit.k) / bins.rate[static_cast<std::size_t>(visit.bin)];
                    const std::uint32_t m = draw_for(x);
                    outputs[static_cast<std::size_t>(v)] = m;
                    draws[static_cast<std::size_t>(v)] = m >> 8;
                    const FirstDecision d = decide_first(x, m);
                    if (d.verdict == Decision::keep) expected.kept.push_back(static_cast<std::uint32_t>(nodes[visit.k]));
                    if (d.verdict == Decision::tie) expected.ties.push_back(v);
                }
                std::vector<std::uint32_t> out(static_cast<std::size_t>(count) + Lanes::WIDTH);
                std::vector<std::int32_t> asked_for, tied;
                const auto visit_at = [&](std::int32_t v) {
                    const Visit visit = visits[static_cast<std::size_t>(v)];
                    const auto k = static_cast<std::size_t>(visit.k);
                    return typename Lanes::Visit{floats.x[k], floats.y[k], floats.z[k],
                                                 static_cast<std::uint32_t>(nodes[k]), lane_rule, visit.bin};
                };
                const std::uint32_t* last = Lanes::acceptances(
                    point, count, visit_at, draws.data(), out.data(), [&](std::int32_t v) {
                        asked_for.push_back(v);
                        const Visit visit = visits[static_cast<std::size_t>(v)];
                        const FirstDecision d = decide_first(p_of(visit.k) / bins.rate[static_cast<std::size_t>(visit.bin)],
                                                             outputs[static_cast<std::size_t>(v)]);
                        if (d.verdict == Decision::tie) tied.push_back(v);
                        return d.verdict == Decision::keep ? 1 : 0;
                    });
                compare("visits", out.data(), last, expected, asked_for, tied);
                lanes += count;
                asked += static_cast<std::int64_t>(asked_for.size());
                ties += static_cast<std::int64_t>(tied.size());
            }
        }
    }
    // The thresholds decide a good part of the lanes (half the draws are near their decision
    // and two rules take none), the formula the rest, ties among them.
    if (wrong != 0 || !(asked > 0 && asked < lanes * 3 / 4 && ties > 0)) {
        std::printf("%s: %lld wrong, %lld of %lld lanes to the formula, %lld ties\n", kernel,
                    static_cast<long long>(wrong), static_cast<long long>(asked), static_cast<long long>(lanes),
                    static_cast<long long>(ties));
        CHECK(false);
    }
    // The draws: next_u32's high bits, for counts around and across the lanes' groups, one
    // stream after another (the lanes' jumps made again for a new increment).
    Lanes draw_lanes;
    for (std::int32_t count = 0; count <= 300; count += count < 70 ? 1 : 37) {
        Pcg32 one = pcg32_seeded(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(count % 3)),
              lanes_stream = one;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(count) + Lanes::DRAW_LANES);
        draw_lanes.draws(lanes_stream, out.data(), count);
        bool same = true;
        for (std::int32_t i = 0; i < count; ++i) same = same && out[static_cast<std::size_t>(i)] == next_u32(one) >> 8;
        if (!same || !same_stream(one, lanes_stream)) {
            std::printf("%s: %d draws differ from next_u32's\n", kernel, count);
            CHECK(false);
        }
    }
}

void every_kernels_lanes_decide_as_the_formula() {
    bool any = false;
    for_each_kernel([&]<class K>(const KernelName& row) {
        using Dense = typename SkipKitOf<K>::type::Dense;
        if constexpr (!std::is_void_v<Dense>) {
            dense_lanes_decide_as_the_formula<Dense>(row.name);
            any = true;
        }
    });
#if defined(KORVEX_X86_KERNELS) || defined(KORVEX_NEON_KERNEL)
    CHECK(any);  // a vector kernel ran
#endif
}

void every_bound_holds() {
    const std::int32_t n = 300;
    const Positions xyz = awkward_positions(n);
    for (const DecayRule& rule : RULES) bounds_hold("DD2", DD2{rule.first, rule.second, xyz}, n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 4);
    depths[4] = NAN;
    for (std::size_t r = 0; r < std::size(RULES); ++r) {
        const DecayRule one = RULES[r], other = RULES[(r + 5) % std::size(RULES)];
        bounds_hold("DD3", DD3{one.first, one.second, other.first, other.second, xyz, depths}, n);
    }
    for_both_block_models(xyz, n, [n](const char* what, const auto& model) { bounds_hold(what, model, n); });
}

// The rate bins: T strictly decreasing from 1, each an exact power-of-two scaling of its
// eighth, and the bin of a rate the largest k with T[k] >= r (against a binary search of
// the table) for rates at and next to every tenth bin's edge, random rates and the extremes.
void rate_bins_hold() {
    const RateBins bins = RateBins::made();
    CHECK(bins.rate[0] == 1.0);
    std::int64_t wrong = 0;
    for (int k = 1; k <= RATE_BIN_LAST; ++k) {
        wrong += bins.rate[k] < bins.rate[k - 1] ? 0 : 1;
        wrong += bins.rate[k] == std::ldexp(RATE_BIN_EIGHTHS[k % 8], -(k / 8)) ? 0 : 1;
        wrong += bins.inverse_log_miss[k] == 1.0 / std::log1p(-bins.rate[k]) ? 0 : 1;
    }
    // 2^(-j/8) < E[j] only by rounding up: E[j]^8 (in long double) within a few ulps above 2^-j.
    for (int j = 1; j < 8; ++j) {
        const double below = std::nextafter(RATE_BIN_EIGHTHS[j], 0.0);
        CHECK(std::pow(static_cast<long double>(below), 8.0L) < std::ldexp(1.0L, -j) ||
              sizeof(long double) == sizeof(double));
        CHECK(std::pow(static_cast<long double>(RATE_BIN_EIGHTHS[j]), 8.0L) >= std::ldexp(1.0L, -j) ||
              sizeof(long double) == sizeof(double));
    }
    const auto searched = [&bins](double r) {  // the largest k with T[k] >= r
        int low = 0, high = RATE_BIN_LAST;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            if (bins.rate[middle] >= r) low = middle; else high = middle - 1;
        }
        return low;
    };
    std::vector<double> rates = {1.0, std::nextafter(1.0, 0.0), 0.5, 0x1p-1000, 0x1p-1001, 5e-324, 1e-310,
                                 std::nextafter(0x1p-1000, 1.0), std::nextafter(0x1p-1000, 0.0)};
    for (int k = 0; k <= RATE_BIN_LAST; k += 10)
        for (double r : {bins.rate[k], std::nextafter(bins.rate[k], 0.0), std::nextafter(bins.rate[k], 2.0)})
            if (r > 0.0 && r <= 1.0) rates.push_back(r);
    Pcg32 rng = pcg32_seeded(5, 6);
    for (int i = 0; i < 20000; ++i) rates.push_back(std::exp2(-uniform_53(rng) * 1010.0));
    for (const double r : rates) {
        const int k = bins.bin_of(r);
        if (k != searched(r)) {
            if (++wrong <= 3) std::printf("bin of %a: %d, the table says %d\n", r, k, searched(r));
        }
    }
    CHECK(wrong == 0);
    // The shortcut from the exponent gives the formula's bin wherever it gives one: random
    // rules and distances, and distances put at bin edges (u within 10^-5 of an integer).
    std::int64_t taken = 0, near_edges = 0;
    DecayBinShortcut shortcut;
    for (int trial = 0; trial < 300000; ++trial) {
        const double a = std::exp((uniform_53(rng) - 0.5) * 60.0);
        const double b = std::exp((uniform_53(rng) - 0.5) * 30.0);
        double d = uniform_53(rng) * 5000.0 / b;
        if (trial % 2 == 0) {  // at a bin edge: b d = log a + (k + small) ln 2 / 8
            const double k = std::floor(uniform_53(rng) * 7990.0);
            d = (std::log(a) + (k + (uniform_53(rng) - 0.5) * 2e-5) * std::log(2.0) / 8.0) / b;
            if (!(d >= 0.0)) continue;
            ++near_edges;
        }
        const int bin = shortcut.bin(a, b, d);
        if (bin < 0) continue;
        ++taken;
        const double rate = clamped_probability(decayed(a, b, d) * SKIP_BOUND_MARGIN);
        if (!(rate > 0.0) || bin != bins.bin_of(rate)) {
            if (++wrong <= 3) std::printf("shortcut bin %d for a %a b %a d %a, the formula's %d\n", bin, a, b, d,
                                          rate > 0.0 ? bins.bin_of(rate) : -1);
        }
    }
    CHECK(taken > 100000 && near_edges > 50000 && wrong == 0);
    for (const DecayRule& rule : {DecayRule{0.0, 1.0}, DecayRule{-1.0, 1.0}, DecayRule{INFINITY, 1.0},
                                 DecayRule{NAN, 1.0}, DecayRule{0.5, 0.0}, DecayRule{0.5, -1.0},
                                 DecayRule{0.5, INFINITY}, DecayRule{0.5, NAN}})
        CHECK(shortcut.bin(rule.first, rule.second, 3.0) == -1);
    CHECK(shortcut.bin(0.5, 1.0, INFINITY) == -1 && shortcut.bin(0.5, 1.0, NAN) == -1 && shortcut.bin(2.0, 1.0, 0.0) == -1);
}

// A decision "keep iff U < x" with U = 0.m1 m2 ... (base 2^32): ties forced by outputs
// equal to x's own digits for a while, then decided by one that is below, equal to or
// above x's next digit; against the digit-by-digit comparison. And P(keep) over a
// decision's first output is exactly x where x is a multiple of 2^-32: no tie ever.
void decisions_compare_every_digit() {
    Pcg32 rng = pcg32_seeded(21, 22);
    std::int64_t ties = 0, wrong = 0;
    for (int trial = 0; trial < 100000; ++trial) {
        const double x = trial % 5 == 0 ? std::ldexp(uniform_53(rng), -static_cast<int>(next_u32(rng) % 1100))
                                        : uniform_53(rng);
        std::vector<std::uint32_t> digits;  // x's digits, up to the last that is not 0
        for (double rest = x; rest > 0.0;) {
            const double scaled = rest * 0x1p32;
            const double digit = std::floor(scaled);
            digits.push_back(static_cast<std::uint32_t>(digit));
            rest = scaled - digit;
        }
        // Outputs equal to x's first `equal` digits, then one below or above x's next digit;
        // or (turn 2) equal to every digit of x.
        const std::uint32_t turn = next_u32(rng) % 3;
        const std::size_t equal = turn == 2 || digits.empty() ? digits.size() : next_u32(rng) % digits.size();
        std::vector<std::uint32_t> outputs(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(equal));
        if (equal < digits.size()) {
            const std::uint32_t d = digits[equal];
            const bool below = d == UINT32_MAX || (turn == 0 && d > 0);
            outputs.push_back(below ? d - 1 : d + 1);
        }
        if (outputs.empty()) outputs.push_back(next_u32(rng));  // x = 0: one output, a drop
        // U < x iff the first output that differs from x's digit is below it; equal to all
        // of x's digits (the rest of U >= 0 = the rest of x), U >= x.
        bool expected = false;
        for (std::size_t i = 0; i < outputs.size() && i < digits.size(); ++i)
            if (outputs[i] != digits[i]) {
                expected = outputs[i] < digits[i];
                break;
            }
        std::size_t used = 0;
        bool overrun = false;  // asked for an output past the deciding one
        const auto next = [&]() {
            overrun = overrun || used == outputs.size();
            return used < outputs.size() ? outputs[used++] : 0u;
        };
        const FirstDecision first = decide_first(x, next());
        bool kept = first.verdict == Decision::keep;
        if (first.verdict == Decision::tie) {
            ++ties;
            kept = resolve_tie(first.remainder, next);
        }
        // The decision reads every output up to the deciding one, and no more.
        if (kept != expected || overrun || used != outputs.size()) {
            if (++wrong <= 3) std::printf("decision of %a against %zu outputs: %d, expected %d\n", x, outputs.size(), kept, expected);
        }
    }
    CHECK(ties > 10000 && wrong == 0);
    for (std::uint32_t m : {0u, 1u, 12345u, UINT32_MAX - 1, UINT32_MAX}) {
        const double x = 12345.0 * 0x1p-32;
        CHECK(decide_first(x, m).verdict == (m < 12345u ? Decision::keep : Decision::drop));
        CHECK(decide_first(1.0, m).verdict == Decision::keep && decide_first(0.0, m).verdict == Decision::drop);
    }
}

// Row segments: the sweep steps from one row's segment to the next by the map of
// stride * 2^40 outputs; those steps agree with each row's own jump from the block's
// start, and the one-step map composed with itself is the generator's step.
void row_segments_are_jumps() {
    const Pcg32 block = pcg32_seeded(31, 32);
    for (const std::uint64_t stride : {std::uint64_t{1}, std::uint64_t{3}}) {
        const Pcg32Jump step = pcg32_jump(block.increment, stride << SKIP_ROW_SEGMENT_BITS);
        std::uint64_t state = block.state;
        for (std::uint64_t i = 0; i < SKIP_BLOCK_ROWS; ++i) {
            const Pcg32Jump own = pcg32_jump(block.increment, (i * stride) << SKIP_ROW_SEGMENT_BITS);
            CHECK(jumped(block.state, own) == state);
            state = jumped(state, step);
        }
    }
    Pcg32 stepped = block;
    for (int i = 0; i < 1000; ++i) static_cast<void>(next_u32(stepped));
    CHECK(jumped(block.state, pcg32_jump(block.increment, 1000)) == stepped.state);
}

// The candidates of a row's group hold every target of p > 0 for the row once, and none
// twice; rows with a non-finite coordinate have no list (they are their own group).
template <class Model>
void groups_cover_their_rows(const char* what, const Model& model, std::int32_t n) {
    model.check(n);
    const SkipTargets targets = skip_targets_of(model, n);
    const CandidateLists& lists = targets.lists;
    std::int64_t wrong = 0, checked = 0;
    for (std::int32_t row = 0; row < n; row += 5) {
        const std::int32_t list = lists.list_of_row[row];
        const bool placed = finite_position(model.skip_positions()[row]);
        if (placed != (list >= 0)) ++wrong;
        if (list < 0) continue;
        std::vector<std::vector<int>> covered(targets.classes.size());
        for (std::size_t c = 0; c < targets.classes.size(); ++c) covered[c].assign(targets.classes[c].nodes.size(), 0);
        for (std::int64_t i = lists.list_start[list]; i < lists.list_start[list + 1]; ++i) {
            const SkipCandidate candidate = lists.candidates[static_cast<std::size_t>(i)];
            const TargetClass& target_class = targets.classes[candidate.target_class];
            const TargetTreeNode& node = target_class.tree[candidate.node];
            for (std::int32_t k = node.begin; k < node.end; ++k) ++covered[candidate.target_class][k];
        }
        ++checked;
        for (std::size_t c = 0; c < targets.classes.size(); ++c) {
            const TargetClass& target_class = targets.classes[c];
            for (std::size_t k = 0; k < target_class.nodes.size(); ++k) {
                const double p = clamped_probability(model.probability_for_row(row)(target_class.nodes[k]));
                if (covered[c][k] > 1 || (p > 0.0 && covered[c][k] == 0 && target_class.nodes[k] != row)) {
                    if (++wrong <= 3) std::printf("%s: row %d, target %d covered %d times, p %g\n", what, row,
                                                  target_class.nodes[k], covered[c][k], p);
                }
            }
        }
    }
    CHECK(checked > 0);
    CHECK(wrong == 0);
}

void every_group_covers_its_rows() {
    const std::int32_t n = 700;
    const Positions xyz = awkward_positions(n);
    for (const DecayRule& rule : RULES) groups_cover_their_rows("DD2", DD2{rule.first, rule.second, xyz}, n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 4);
    groups_cover_their_rows("DD3", DD3{0.9, 0.4, 2.5, 0.7, xyz, depths}, n);
    for_both_block_models(xyz, n, [n](const char* what, const auto& model) { groups_cover_their_rows(what, model, n); });
}

// A model's bound without its decay rule, so that the walk bins every tree node by the
// rate's formula (exp), never by the shortcut (DecayBinShortcut).
template <class Model>
struct FormulaBinsOnly {
    const Model& model;
    static constexpr bool skip_bound_is_exact = Model::skip_bound_is_exact;
    const Positions& skip_positions() const { return model.skip_positions(); }
    std::uint8_t skip_row_type(std::int32_t row) const { return model.skip_row_type(row); }
    auto skip_bound_for_type(std::uint8_t type) const {
        return [bound = model.skip_bound_for_type(type)](const TargetClass& target_class, const SourceBox& from,
                                                         const TargetBox& box) { return bound(target_class, from, box); };
    }
};

// The candidate lists walked with the shortcut's bins are those of the rate's formula,
// candidate for candidate, for every rule of RULES (a of 0, < 0, tiny, infinite; b < 0, 0,
// NaN, infinite, tiny, large) and rules whose exponents put many boxes near a bin's edge.
template <class Model>
void lists_match_formula_bins(const char* what, const Model& model, std::int32_t n) {
    model.check(n);
    SkipTargets shortcut = model.skip_targets(n), formula = model.skip_targets(n);
    make_candidate_lists(model, shortcut, n, 0, n);
    make_candidate_lists(FormulaBinsOnly<Model>{model}, formula, n, 0, n);
    const CandidateLists &x = shortcut.lists, &y = formula.lists;
    bool same = x.list_of_row == y.list_of_row && x.list_start == y.list_start &&
                x.candidates.size() == y.candidates.size();
    for (std::size_t i = 0; same && i < x.candidates.size(); ++i)
        same = x.candidates[i].target_class == y.candidates[i].target_class && x.candidates[i].node == y.candidates[i].node;
    if (!same) {
        std::printf("%s: candidate lists walked with the shortcut differ from the formula's\n", what);
        CHECK(false);
    }
}

void walks_bin_as_the_formula() {
    const std::int32_t n = 1500;
    const Positions xyz = awkward_positions(n);
    for (const DecayRule& rule : RULES) lists_match_formula_bins("DD2", DD2{rule.first, rule.second, xyz}, n);
    // a = 2^(k/8) and b = ln 2 / 8 per unit: u = d - k, an integer wherever a box's distance is.
    Positions grid(n);
    for (std::int32_t i = 0; i < n; ++i) grid[i] = {double(i % 13), double((i / 13) % 11), double(i / 143)};
    for (const double a : {1.0, std::exp2(0.125), std::exp2(-3.0), 0.75})
        for (const double b : {0x1.62e42fefa39efp-1 / 8, 0.3, 5.0}) lists_match_formula_bins("DD2 grid", DD2{a, b, grid}, n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 4);
    lists_match_formula_bins("DD3", DD3{0.9, 0.4, 2.5, 0.7, xyz, depths}, n);
    for_both_block_models(xyz, n, [n](const char* what, const auto& model) { lists_match_formula_bins(what, model, n); });
}

// The order is strict: a repeated edge fails just as an unsorted one does. An empty list passes.
bool rows_sorted_without_diagonal(const EdgeBuffers& edges, std::int32_t n) {
    for (std::size_t i = 0; i < edges.row.size; ++i) {
        const std::uint32_t row = edges.row.data[i], col = edges.col.data[i];
        if (row == col || row >= static_cast<std::uint32_t>(n) || col >= static_cast<std::uint32_t>(n)) return false;
        if (i > 0) {
            const std::uint32_t last_row = edges.row.data[i - 1], last_col = edges.col.data[i - 1];
            if (row < last_row || (row == last_row && col <= last_col)) return false;
        }
    }
    return true;
}

// Sweeps twice with the same seeds and expects identical edges, sorted and without a diagonal one.
// A negative all_or_none means that the number of edges is left to chance and not checked.
// Failures print the model's name first, since CHECK(false) alone would not tell the calls apart.
template <class Model>
void sweep_promises(const char* what, const Model& model, std::int32_t n, std::int64_t all_or_none) {
    const EdgeBuffers edges = skip_all(model, n, 7, 8);
    const EdgeBuffers again = skip_all(model, n, 7, 8);
    bool same = edges.row.size == again.row.size;
    for (std::size_t i = 0; same && i < edges.row.size; ++i)
        same = edges.row.data[i] == again.row.data[i] && edges.col.data[i] == again.col.data[i];
    if (!rows_sorted_without_diagonal(edges, n)) {
        std::printf("%s: edges not sorted by (row, col) or a diagonal one\n", what);
        CHECK(false);
    }
    CHECK(same);
    if (all_or_none >= 0 && static_cast<std::int64_t>(edges.row.size) != all_or_none) {
        std::printf("%s: %zu edges, expected %lld\n", what, edges.row.size, static_cast<long long>(all_or_none));
        CHECK(false);
    }
}

void block_sweeps() {
    const std::int32_t n = SKIP_BLOCK_ROWS + 300;  // two blocks
    // Every ordered pair without the diagonal; widened first so that the product is computed in 64
    // bits.
    const std::int64_t all = std::int64_t{n} * (n - 1);
    for (double p : {1.0, 2.0, double{INFINITY}}) sweep_promises("ER p >= 1", ER{p}, n, all);
    for (double p : {0.0, -1.0, double{NAN}}) sweep_promises("ER p <= 0", ER{p}, n, 0);
    sweep_promises("ER p = 0.01", ER{0.01}, n, -1);
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 7) % 5);
    const ProbabilityTable ones(5, ProbabilityRow(5, 1.0));
    sweep_promises("SBM all ones", SBM{ones, mtypes}, n, all);
    // One table mixes classes that are drawn from (0.02), taken whole (1.0) and left out (NaN), so
    // a row's edges from differently treated classes must still come out in column order.
    ProbabilityTable mixed(5, ProbabilityRow(5, 0.02));
    mixed[1][3] = 1.0;
    mixed[2][2] = NAN;
    sweep_promises("SBM mixed", SBM{mixed, mtypes}, n, -1);
    const Positions xyz = awkward_positions(n);
    Positions together(n, Position{1.0, 2.0, 3.0});
    sweep_promises("DD2 a > 1, b = 0", DD2{1.5, 0.0, together}, n, all);
    sweep_promises("DD2 every node at one position", DD2{0.3, 2.0, together}, n, -1);
    sweep_promises("DD2 b > 0", DD2{0.9, 1.0, xyz}, n, -1);
    sweep_promises("DD2 b < 0", DD2{0.001, -0.2, xyz}, n, -1);
    sweep_promises("DD2 a = 0", DD2{0.0, 1.0, xyz}, n, 0);
    // For b > 0 the nodes with a NaN or infinite coordinate have no edges.
    const EdgeBuffers decaying = skip_all(DD2{1.0, 0.05, xyz}, n, 1, 2);
    // Both ends are checked, so nodes 5 to 7 appear neither as a row nor as a column. Node 8,
    // finite but very far away, is not excluded.
    for (std::size_t i = 0; i < decaying.row.size; ++i)
        for (std::uint32_t end : {decaying.row.data[i], decaying.col.data[i]}) CHECK(end < 5 || end > 7);
    // n = 1 and 2.
    sweep_promises("ER n = 1", ER{1.0}, 1, 0);
    // The two edges are (0, 1) and (1, 0).
    sweep_promises("ER n = 2", ER{1.0}, 2, 2);
    sweep_promises("DD2 n = 2", DD2{1.0, 0.0, Positions(2)}, 2, 2);
}

// A distance model's blocks swept together in the order of their groups (the module's
// way, skip_grouped_run) give the edges of skip_part block by block, in the same order,
// whatever the runs: all blocks at once, or a run of one block and a run of the rest
// into the same buffers; and whatever the windows within a run: one block each, or
// windows of two and one after the first; and on several threads, window by window. Four
// blocks, rows of no list (NaN and infinite coordinates) and several rules and types among
// them.

template <class Model>
void runs_match_blocks(const char* what, const Model& model, std::int32_t n) {
    const EdgeBuffers by_block = skip_all(model, n, 5, 6);
    const SkipTargets targets = skip_targets_of(model, n);
    const std::int64_t blocks = skip_block_count(n);
    EdgeBuffers together, split, single_blocks, small_windows;
    skip_grouped_run(model, targets, n, 5, 6, 0, blocks, together, NoWatch{});
    skip_grouped_run(model, targets, n, 5, 6, 0, 1, split, NoWatch{});
    skip_grouped_run(model, targets, n, 5, 6, 1, blocks, split, NoWatch{});
    skip_grouped_run(model, targets, n, 5, 6, 0, blocks, single_blocks, NoWatch{}, 1.0);
    const double per_block = static_cast<double>(by_block.row.size) / static_cast<double>(blocks);
    skip_grouped_run(model, targets, n, 5, 6, 0, blocks, small_windows, NoWatch{}, 2.5 * per_block);
    if (!same_edges(by_block, together) || !same_edges(by_block, split) || !same_edges(by_block, single_blocks) ||
        !same_edges(by_block, small_windows) || by_block.row.size == 0) {
        std::printf("%s: %zu edges block by block, %zu in one run, %zu in two, %zu and %zu in small windows\n", what,
                    by_block.row.size, together.row.size, split.row.size, single_blocks.row.size,
                    small_windows.row.size);
        CHECK(false);
    }
    EdgeBuffers stopped;
    skip_grouped_run(model, targets, n, 5, 6, 0, blocks, stopped, StopAfter{3});
    CHECK(stopped.row.size < by_block.row.size);
    // Windows swept by several threads together (module/grouped_windows.hpp), their chunks
    // more than a window's rows for 40 threads: the windows one after the other, whole or
    // as the shards [0, 1) and [1, blocks).
    const auto no_poll = [](std::int64_t) {};
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{40}})
        for (const double window_edges : {SKIP_GROUPED_WINDOW_EDGES, 2.5 * per_block})
            for (const bool sharded : {false, true}) {
                std::vector<EdgeBuffers> windows;
                if (sharded) {
                    sweep_grouped_windows<Model, SkipKitPortable>(model, targets, n, 5, 6, 0, 1, threads, windows, no_poll,
                                                                   window_edges);
                    sweep_grouped_windows<Model, SkipKitPortable>(model, targets, n, 5, 6, 1, blocks, threads, windows,
                                                                   no_poll, window_edges);
                } else {
                    sweep_grouped_windows<Model, SkipKitPortable>(model, targets, n, 5, 6, 0, blocks, threads, windows,
                                                                   no_poll, window_edges);
                }
                EdgeBuffers joined;
                for (const EdgeBuffers& window : windows)
                    for (std::size_t i = 0; i < window.row.size; ++i) {
                        CHECK(append(joined.row, window.row.data[i]) && append(joined.col, window.col.data[i]));
                    }
                if (!same_edges(by_block, joined)) {
                    std::printf("%s: %zu edges block by block, %zu in %zu windows on %zu threads%s\n", what,
                                by_block.row.size, joined.row.size, windows.size(), threads, sharded ? ", two shards" : "");
                    CHECK(false);
                }
            }
}

void runs_of_blocks_match_block_by_block() {
    const std::int32_t n = 3 * SKIP_BLOCK_ROWS + 200;
    Positions xyz = awkward_positions(n);
    runs_match_blocks("DD2", DD2{0.9, 6.0, xyz}, n);
    runs_match_blocks("DD2 b < 0", DD2{0.001, -0.2, xyz}, n);
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 3) % 7);
    PairRuleTable pair_rules(7, std::vector<DecayRule>(7));
    for (std::size_t s = 0; s < 7; ++s)
        for (std::size_t t = 0; t < 7; ++t) pair_rules[s][t] = RULES[(3 * s + t) % std::size(RULES)];
    runs_match_blocks("DD2_block", DD2_block{pair_rules, mtypes, xyz}, n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 4);
    runs_match_blocks("DD3", DD3{0.9, 5.0, 0.5, 7.0, xyz, depths}, n);
}

// The builds' checkpoints (where korvex_scale sees Ctrl-C and reports progress while the
// targets and lists are made): a build that calls them makes the same targets and lists as
// one that does not, calls them all along (not only at its start or end), and ends with
// what one of them throws, wherever that is.
struct CountedCheckpoint {
    std::int64_t calls = 0, throw_at = -1;  // -1: never
    void operator()() {
        if (calls++ == throw_at) throw Interrupted{};
    }
    struct Interrupted {};
};

bool same_box(const TargetBox& a, const TargetBox& b) {
    return a.finite == b.finite && std::memcmp(&a.low, &b.low, sizeof a.low) == 0 &&
           std::memcmp(&a.high, &b.high, sizeof a.high) == 0;
}

bool same_targets(const SkipTargets& a, const SkipTargets& b) {
    if (a.classes.size() != b.classes.size() || a.place != b.place) return false;
    for (std::size_t c = 0; c < a.classes.size(); ++c) {
        const TargetClass &x = a.classes[c], &y = b.classes[c];
        if (x.nodes != y.nodes || x.tree.size() != y.tree.size() || x.unplaced_root != y.unplaced_root ||
            x.points.size() != y.points.size() || x.first_node != y.first_node || x.node_stride != y.node_stride)
            return false;
        for (std::size_t t = 0; t < x.tree.size(); ++t)
            if (x.tree[t].begin != y.tree[t].begin || x.tree[t].end != y.tree[t].end ||
                x.tree[t].second != y.tree[t].second || !same_box(x.tree[t].box, y.tree[t].box))
                return false;
        for (std::size_t k = 0; k < x.points.size(); ++k)  // field by field: the record has padding
            if (std::memcmp(&x.points[k].at, &y.points[k].at, sizeof x.points[k].at) != 0 ||
                std::memcmp(&x.points[k].value, &y.points[k].value, sizeof x.points[k].value) != 0 ||
                x.points[k].node != y.points[k].node)
                return false;
    }
    const CandidateLists &l = a.lists, &m = b.lists;
    if (l.list_of_row != m.list_of_row || l.list_start != m.list_start || l.self_class != m.self_class ||
        l.candidates.size() != m.candidates.size())
        return false;
    for (std::size_t i = 0; i < l.candidates.size(); ++i)
        if (l.candidates[i].target_class != m.candidates[i].target_class ||
            l.candidates[i].node != m.candidates[i].node)
            return false;
    return true;
}

// The targets and, for a distance model, its lists, made with `checkpoint`.
template <class Model>
SkipTargets checkpointed_targets(const Model& model, std::int32_t n, CountedCheckpoint& checkpoint) {
    SkipTargets targets = model.skip_targets(n, 8, SerialTasks{}, checkpoint);  // the trees in tasks, level by level
    if constexpr (!Model::skip_bound_is_exact)
        make_candidate_lists(
            model, targets, n, 0, n, [](std::size_t) { return std::size_t{4}; },
            [](std::size_t count, const auto& make) {
                for (std::size_t chunk = 0; chunk < count; ++chunk) make(chunk);
            },
            checkpoint);
    return targets;
}

template <class Model>
void checkpoints_along(const char* what, const Model& model, std::int32_t n) {
    model.check(n);
    SkipTargets unwatched = model.skip_targets(n);
    if constexpr (!Model::skip_bound_is_exact) {
        make_candidate_lists(
            model, unwatched, n, 0, n, [](std::size_t) { return std::size_t{4}; },
            [](std::size_t count, const auto& make) {
                for (std::size_t chunk = 0; chunk < count; ++chunk) make(chunk);
            });
    }
    CountedCheckpoint counted;
    const SkipTargets watched = checkpointed_targets(model, n, counted);
    if (!same_targets(watched, unwatched)) {
        std::printf("%s: the checkpoints changed the targets or lists\n", what);
        CHECK(false);
    }
    // Each placed tree node's box is its nodes' least and largest coordinates, also where
    // it is made of slices.
    std::int64_t wrong_boxes = 0;
    if constexpr (!Model::skip_bound_is_exact) {  // the models with positions
        const Positions& xyz = model.skip_positions();
        for (const TargetClass& target_class : watched.classes)
            for (const TargetTreeNode& node : target_class.tree) {
                if (!node.box.finite) continue;
                const Position& first = xyz[target_class.nodes[node.begin]];
                TargetBox direct{first, first, true};
                for (std::int32_t k = node.begin; k < node.end; ++k)
                    for (int axis = 0; axis < 3; ++axis) {
                        const double v = xyz[target_class.nodes[k]][axis];
                        direct.low[axis] = std::min(direct.low[axis], v);
                        direct.high[axis] = std::max(direct.high[axis], v);
                    }
                // By value: which of a -0 and a 0 a box keeps depends on its nodes' order then.
                if (direct.low != node.box.low || direct.high != node.box.high) ++wrong_boxes;
            }
    }
    if (wrong_boxes != 0) {
        std::printf("%s: %lld boxes are not their nodes' bounds\n", what, static_cast<long long>(wrong_boxes));
        CHECK(false);
    }
    // A pass over the n nodes takes a checkpoint per slice of them at least.
    if (counted.calls < n / SKIP_CHECKPOINT_NODES) {
        std::printf("%s: %lld checkpoints for %d nodes\n", what, static_cast<long long>(counted.calls), n);
        CHECK(false);
    }
    for (const std::int64_t at : {std::int64_t{0}, counted.calls / 3, counted.calls / 2, counted.calls - 1}) {
        CountedCheckpoint stopping{0, at};
        bool ended = false;
        try {
            checkpointed_targets(model, n, stopping);
        } catch (const CountedCheckpoint::Interrupted&) {
            ended = true;
        }
        if (!ended || stopping.calls != at + 1) {
            std::printf("%s: a checkpoint throwing at call %lld did not end the build there\n", what,
                        static_cast<long long>(at));
            CHECK(false);
        }
    }
}

void builds_take_checkpoints() {
    const std::int32_t n = 6 * SKIP_CHECKPOINT_NODES + 123;
    Positions xyz = awkward_positions(n);
    // Spread over a box, each axis in its own order, far apart enough for short lists.
    for (std::int64_t i = 10; i < n; ++i)
        xyz[static_cast<std::size_t>(i)] = {100.0 * static_cast<double>(i * 7919 % 1000),
                                            100.0 * static_cast<double>(i * 104729 % 997),
                                            0.1 * static_cast<double>(i)};
    NodeTypes mtypes(n);
    for (std::int32_t i = 0; i < n; ++i) mtypes[i] = static_cast<std::uint8_t>((i * 7) % 3);
    checkpoints_along("DD2", DD2{0.9, 1.0, xyz}, n);
    Depths depths(n);
    for (std::int32_t i = 0; i < n; ++i) depths[i] = static_cast<double>(i % 4);
    checkpoints_along("DD3", DD3{0.9, 0.4, 2.5, 0.7, xyz, depths}, n);
    const SourceRuleTable source_rules{{0.9, 1.0}, {0.5, 0.2}, {1.0, 3.0}};
    checkpoints_along("DD2_block_pre", DD2_block_pre{source_rules, mtypes, xyz}, n);
    PairRuleTable pair_rules(3, std::vector<DecayRule>(source_rules.begin(), source_rules.end()));
    pair_rules[1][2] = {0.0, 1.0};
    checkpoints_along("DD2_block", DD2_block{pair_rules, mtypes, xyz}, n);
    checkpoints_along("SBM", SBM{ProbabilityTable(3, ProbabilityRow(3, 0.01)), mtypes}, n);
}

// At p = 1 each row yields n - 1 = 99 edges, so a stop after two rows leaves exactly 198: the
// second row is finished and a third not begun. With 0 the watch is stopped from the start, and no
// edge may appear.
void stops_between_rows() {
    const std::int32_t n = 100;
    const EdgeBuffers two_rows = skip_all(ER{1.0}, n, 1, 2, StopAfter{2});
    CHECK(two_rows.row.size == 2u * (n - 1));
    const EdgeBuffers none = skip_all(ER{1.0}, n, 1, 2, StopAfter{0});
    CHECK(none.row.size == 0);
}

// A row's cols placed by their ranks (and by std::sort past SKIP_RANKED_COLS) come out as
// std::sort puts them, over rows shaped like the sweep's: empty and single rows, one class
// (already increasing), interleaved classes, decreasing, the largest col (2^31 - 2, next
// to the padding's 2^31 - 1), a row's own index among its cols, and every count around the
// group (16, 32) and sort (48) thresholds. The ranks on vector lanes equal the portable ones.
// The merge of a row's increasing runs (a row of a kind past 48 cols) sorts the row alone,
// starting after another row's col, whatever its runs.
void row_sorts_match_std_sort() {
    constexpr std::uint32_t largest = (std::uint32_t{1} << 31) - 2;
    Pcg32 rng = pcg32_seeded(11, 12);
    const auto random_cols = [&rng](std::size_t count, std::uint32_t below) {
        std::vector<std::uint32_t> cols;
        while (cols.size() < count) {
            const std::uint32_t col = next_u32(rng) % below;
            if (std::find(cols.begin(), cols.end(), col) == cols.end()) cols.push_back(col);
        }
        return cols;
    };
    const auto classes_of = [](std::vector<std::uint32_t> cols, std::uint32_t classes) {
        // Class c holds the cols = c modulo `classes`, each class increasing, one after another.
        std::sort(cols.begin(), cols.end(), [classes](std::uint32_t a, std::uint32_t b) {
            return a % classes != b % classes ? a % classes < b % classes : a < b;
        });
        return cols;
    };
    std::vector<std::vector<std::uint32_t>> rows = {{}, {7}, {largest}, {largest, 0}, {3, 2, 1, 0}};
    for (std::size_t count = 2; count <= 2 * SKIP_RANKED_COLS + 3; ++count) {
        std::vector<std::uint32_t> up = random_cols(count, 100000);
        std::sort(up.begin(), up.end());
        rows.push_back(up);                                       // one class
        rows.push_back({up.rbegin(), up.rend()});                 // decreasing
        rows.push_back(classes_of(random_cols(count, 100000), 8));  // eight classes, SBM's shape
        rows.push_back(classes_of(random_cols(count, largest + 1), 3));
        std::vector<std::uint32_t> top = random_cols(count, largest);
        top[count / 2] = largest;                                 // the largest col, anywhere
        rows.push_back(top);
        std::vector<std::uint32_t> own = classes_of(random_cols(count, 200), 2);
        own.push_back(500);  // a row's own index, written over by the sweep, sorted all the same
        rows.push_back(own);
    }
    for (const std::vector<std::uint32_t>& row : rows) {
        std::vector<std::uint32_t> sorted = row, expected = row;
        sort_row_cols(sorted.data(), sorted.size());
        std::sort(expected.begin(), expected.end());
        CHECK(sorted == expected);
        // Merged from its classes, in room past the row: where they end as recorded (its
        // increasing runs, a class without a col first, between and last), and as found
        // with room for every run and for too few (four: a row of more is sorted instead).
        if (!row.empty()) {
            std::vector<std::uint32_t> merged = row;
            merged.resize(2 * row.size(), 0xdeadbeefu);
            std::vector<const std::uint32_t*> ends = {merged.data()};
            for (std::size_t i = 1; i <= row.size(); ++i)
                if (i == row.size() || row[i] < row[i - 1]) ends.push_back(merged.data() + i);
            ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(ends.size() / 2), ends[ends.size() / 2]);
            ends.push_back(ends.back());
            std::vector<std::size_t> sizes(std::max<std::size_t>(ends.size(), KindRuns::most_runs));
            merge_row_classes(merged.data(), row.size(), ends.data(), static_cast<std::int32_t>(ends.size()), sizes.data());
            CHECK(std::equal(expected.begin(), expected.end(), merged.begin()));
            for (const std::int32_t classes : {KindRuns::most_runs, 4}) {
                std::copy(row.begin(), row.end(), merged.begin());
                merge_row_classes(merged.data(), row.size(), nullptr, classes, sizes.data());
                CHECK(std::equal(expected.begin(), expected.end(), merged.begin()));
            }
        }
        if (row.empty() || row.size() > SKIP_RANKED_COLS) continue;
        std::int32_t padded[SKIP_RANKED_COLS], portable[SKIP_RANK_GROUP], ranks[SKIP_RANK_GROUP];
        std::fill(std::begin(padded), std::end(padded), std::numeric_limits<std::int32_t>::max());
        std::copy(row.begin(), row.end(), padded);
        for (std::size_t group = 0; group * SKIP_RANK_GROUP < row.size(); ++group) {
            count_ranks_portable(padded, row.size(), padded + group * SKIP_RANK_GROUP, portable);
            count_ranks(padded, row.size(), padded + group * SKIP_RANK_GROUP, ranks);
            CHECK(std::equal(ranks, ranks + SKIP_RANK_GROUP, portable));
        }
    }
}

// Every kernel's merge of a long row's class runs (its SkipKit's: the vector kernels' lanes,
// row_merge_lanes.hpp, else the portable merge) sorts the row as std::sort does, in exactly
// the room it asks for past the row: the buffer ends there, so a read or write past it is
// AddressSanitizer's report, and in a second buffer the entries after that room and the
// other row's cols before the row are seen unchanged. The rows: classes of lengths around
// the vectors' 8 (a class without a col, of one col, 7, 8, 9, 15, 16, 17), an odd number
// of classes (3, 5, 7: a run left over at a level), one class, 512 classes of a col or two,
// SBM's shape (8 classes of random nodes) at 100 and 1,000 cols, classes in disjoint ranges
// either way round, a last class of one col at the row's end, the largest col (2^31 - 2);
// each from its recorded class ends (empty classes included) and from none (the runs found
// in the row), at the buffer's start and after another row's cols; and pairs long enough
// to be merged as two halves, of both runs or of one run alone.
void every_kernel_merges_rows_as_std_sort() {
    constexpr std::uint32_t largest = (std::uint32_t{1} << 31) - 2;
    Pcg32 rng = pcg32_seeded(21, 22);
    // A row of classes of the given lengths: class c holds random distinct cols below
    // `below`, increasing, the classes one after another (each class's cols drawn apart).
    const auto row_of = [&rng](const std::vector<std::size_t>& lengths, std::uint32_t below) {
        std::vector<std::uint32_t> all;
        std::vector<std::vector<std::uint32_t>> classes;
        for (const std::size_t length : lengths) {
            std::vector<std::uint32_t> cols;
            while (cols.size() < length) {
                const std::uint32_t col = next_u32(rng) % below;
                if (std::find(all.begin(), all.end(), col) == all.end()) {
                    cols.push_back(col);
                    all.push_back(col);
                }
            }
            std::sort(cols.begin(), cols.end());
            classes.push_back(cols);
        }
        return classes;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> classes;
    };
    std::vector<Case> cases = {
        {"around the width", row_of({0, 1, 7, 8, 9, 15, 16, 17, 0}, 100000)},
        {"two", row_of({30, 19}, 1000)},
        {"three", row_of({20, 1, 40}, 100000)},
        {"five", row_of({13, 11, 9, 24, 8}, 100000)},
        {"seven", row_of({9, 9, 9, 9, 9, 9, 9}, 100000)},
        {"one class", row_of({64}, 100000)},
        {"SBM's 100", row_of({12, 14, 11, 13, 12, 10, 15, 13}, 100000)},
        {"SBM's 1000", row_of({120, 131, 118, 127, 125, 122, 133, 124}, 100000)},
        {"a col at the end", row_of({40, 25, 1}, 100000)},
        {"largest cols", row_of({30, 31}, largest + 1)},
    };
    {
        std::vector<std::size_t> lengths(512);
        for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = 1 + i % 2;
        cases.push_back({"512 classes", row_of(lengths, 100000)});
    }
    {
        std::vector<std::uint32_t> low(40), high(40);
        for (std::uint32_t i = 0; i < 40; ++i) {
            low[i] = i * 3;
            high[i] = 1000 + i * 5;
        }
        cases.push_back({"below, then above", {low, high}});
        cases.push_back({"above, then below", {high, low}});
        std::vector<std::uint32_t> top = {largest - 2, largest - 1, largest};
        cases.push_back({"the largest last", {low, top, high}});
        // Pairs long enough to be merged as two halves (row_merge_lanes.hpp): halves of
        // both runs, and of one run alone (the other run all in the first half), either way.
        std::vector<std::uint32_t> long_low(300), long_high(300), short_low(64);
        for (std::uint32_t i = 0; i < 300; ++i) {
            long_low[i] = i * 2;
            long_high[i] = 5000 + i * 3;
        }
        std::copy(long_low.begin(), long_low.begin() + 64, short_low.begin());
        cases.push_back({"long, below then above", {long_low, long_high}});
        cases.push_back({"long, above then below", {long_high, long_low}});
        cases.push_back({"short below, long above", {short_low, long_high}});
        cases.push_back({"long above, short below", {long_high, short_low}});
    }
    cases.push_back({"long halves", row_of({300, 257}, 100000)});
    for_each_kernel([&]<class K>(const KernelName& kernel) {
        using Merge = typename SkipKitOf<K>::type::RowMerge;
        for (const Case& c : cases) {
            std::vector<std::uint32_t> row;
            for (const std::vector<std::uint32_t>& cols : c.classes) row.insert(row.end(), cols.begin(), cols.end());
            std::vector<std::uint32_t> expected = row;
            std::sort(expected.begin(), expected.end());
            const auto classes = static_cast<std::int32_t>(c.classes.size());
            const std::size_t room = Merge::room(row.size(), classes);
            for (const bool recorded : {true, false}) {
                for (const std::size_t before : {std::size_t{0}, std::size_t{5}}) {
                    for (const std::size_t guard : {std::size_t{0}, std::size_t{24}}) {
                        std::vector<std::uint32_t> buffer(before + row.size() + room + guard, 0xdeadbeefu);
                        for (std::size_t i = 0; i < before; ++i) buffer[i] = 7 * static_cast<std::uint32_t>(i);
                        std::copy(row.begin(), row.end(), buffer.begin() + static_cast<std::ptrdiff_t>(before));
                        std::uint32_t* at = buffer.data() + before;
                        std::vector<const std::uint32_t*> ends;
                        std::size_t end = 0;
                        for (const std::vector<std::uint32_t>& cols : c.classes) ends.push_back(at + (end += cols.size()));
                        std::vector<std::size_t> scratch(static_cast<std::size_t>(classes));
                        merge_row_classes<Merge>(at, row.size(), recorded ? ends.data() : nullptr, classes, scratch.data());
                        bool same = std::equal(expected.begin(), expected.end(), at);
                        for (std::size_t i = 0; i < before; ++i) same = same && buffer[i] == 7 * i;
                        for (std::size_t i = before + row.size() + room; i < buffer.size(); ++i)
                            same = same && buffer[i] == 0xdeadbeefu;
                        if (!same) {
                            std::printf("%s: the merge of \"%s\" (%s ends, %zu before, %zu guard) is not std::sort's\n",
                                        kernel.name, c.name, recorded ? "recorded" : "found", before, guard);
                            CHECK(false);
                        }
                    }
                }
            }
        }
    });
}

// Every kernel's sort of a distance row's cols in no order (sort_unsorted_row: groups of 16
// ranked, then joined by its SkipKit's merge) as std::sort, in exactly the room
// sorted_row_room asks for past the row (the buffer ends there for AddressSanitizer; with a
// guard after it and another row's cols before, both seen unchanged). Counts at the ranks'
// limit (48, 49), whole and partial last groups (64, 65, 63, 207), one col in the last group
// (209), the merged rows' limit (1,024 and 1,025: std::sort), and cols at random, in
// decreasing order and up to the largest col.
void every_kernel_sorts_unsorted_rows_as_std_sort() {
    constexpr std::uint32_t largest = (std::uint32_t{1} << 31) - 2;
    Pcg32 rng = pcg32_seeded(31, 32);
    for_each_kernel([&]<class K>(const KernelName& kernel) {
        using Merge = typename SkipKitOf<K>::type::RowMerge;
        for (const std::size_t count : {0u, 1u, 2u, 47u, 48u, 49u, 63u, 64u, 65u, 207u, 209u, 500u, 1023u, 1024u, 1025u, 2000u}) {
            for (const int shape : {0, 1, 2}) {  // at random, decreasing, near the largest col
                std::vector<std::uint32_t> row;
                while (row.size() < count) {
                    const std::uint32_t col = shape == 2 ? largest - next_u32(rng) % 100000 : next_u32(rng) % 1000000;
                    if (std::find(row.begin(), row.end(), col) == row.end()) row.push_back(col);
                }
                if (shape == 1) std::sort(row.begin(), row.end(), std::greater<>());
                std::vector<std::uint32_t> expected = row;
                std::sort(expected.begin(), expected.end());
                const std::size_t room = sorted_row_room<Merge>(count);
                for (const std::size_t guard : {std::size_t{0}, std::size_t{24}}) {
                    constexpr std::size_t before = 5;
                    std::vector<std::uint32_t> buffer(before + count + room + guard, 0xdeadbeefu);
                    for (std::size_t i = 0; i < before; ++i) buffer[i] = 7 * static_cast<std::uint32_t>(i);
                    std::copy(row.begin(), row.end(), buffer.data() + before);
                    sort_unsorted_row<Merge>(buffer.data() + before, count);
                    bool same = std::equal(expected.begin(), expected.end(), buffer.data() + before);
                    for (std::size_t i = 0; i < before; ++i) same = same && buffer[i] == 7 * i;
                    for (std::size_t i = before + count + room; i < buffer.size(); ++i) same = same && buffer[i] == 0xdeadbeefu;
                    if (!same) {
                        std::printf("%s: the sort of %zu cols (shape %d, guard %zu) is not std::sort's\n", kernel.name,
                                    count, shape, guard);
                        CHECK(false);
                    }
                }
            }
        }
    });
}

}  // namespace

int main() {
    every_source_keeps_the_run_rule();
    runs_carry_their_ending_jumps();
    jump_logs_follow_the_series();
    every_kernel_fills_the_same_logs();
    sized_first_fills_keep_the_runs();
    every_kernel_bins_as_the_portable_pass();
    every_kernel_splits_as_the_portable_pass();
    every_kernel_sweeps_the_same_edges();
    trees_hold_every_node_once();
    trees_in_tasks_match_one_build();
    even_spacing_only_where_it_holds();
    every_kernel_sweeps_the_distance_models_alike();
    every_kernels_lanes_decide_as_the_formula();
    every_bound_holds();
    rate_bins_hold();
    decisions_compare_every_digit();
    row_segments_are_jumps();
    every_group_covers_its_rows();
    walks_bin_as_the_formula();
    block_sweeps();
    runs_of_blocks_match_block_by_block();
    builds_take_checkpoints();
    stops_between_rows();
    row_sorts_match_std_sort();
    every_kernel_merges_rows_as_std_sort();
    every_kernel_sorts_unsorted_rows_as_std_sort();
    if (failures == 0) std::printf("all skip checks passed\n");
    return failures == 0 ? 0 : 1;
}
