// A prototype of the distance models' skip stream (README.md, "The skip stream") for DD2 (one
// thread, a bench program): the same edges as tests/skip_reference.py (bench/dd_leaf_compare.py),
// and a measurement of what they cost. Figures: bench/dd_leaf_stream.md, "Measured".
//   - the tree is the library's (models/skip/targets.hpp), row groups subtrees of it;
//   - every group's candidates (tree nodes) are found once from box-pair bounds; a row bins them
//     by its own point-to-box rate, four at a time on AVX2 lanes (the exact formula only near a
//     bin's edge), splits near leaves from far entries and counting-sorts those by bin into runs;
//   - each row draws from its own segment of its block's stream, so rows are swept in the tree's
//     order (caches) and their edges put in (row, col) order afterwards;
//   - a row: its dense targets eight at a time on AVX2 lanes (float squared distances against
//     thresholds from the draw, models/sweep/distance_bounds.hpp, the double formula only
//     within their margin), its runs' jumps from logarithms computed ahead from its outputs,
//     its visits' acceptances on lanes too (the level shifted by the run's bin), its ties, its
//     kept cols sorted by radix.
//   - row_rates 0 is the variant that takes the group's rates for all its rows (lists of ranges
//     and runs made once per group).
// PROTOTYPE_ROW_RATES=1 also counts, in expectation, what rows re-binning only some candidates
// would visit; PROTOTYPE_CHECK=rows checks the kept edges of that many rows per bin of b d
// against the sum of p over all their pairs (brute force).
// Build: g++ -O2 -mavx2 -ffp-contract=off -std=c++20 -I. bench/dd_leaf_prototype.cpp -o /tmp/dd_leaf_prototype
// Run:   dd_leaf_prototype check FILE [group near_bin space row_rates]      edges of the input in FILE (n a b seed1 seed2,
//                                                           then n lines x y z; hex floats, nan, inf)
//        dd_leaf_prototype bench FILE repeats [group near_bin space row_rates]  FILE: n a b seed1 seed2 in text, then
//                                                           3n float64 in binary; one line per repeat
//        space 1 (default): rows swept in the tree's order, 0: in index order (the same edges);
//        then row_rates 1 (default, the definition) or 0 (the group's rates for its rows)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "random/pcg32.hpp"

using namespace korvex;

namespace {

struct Params {
    bool row_rates = true;  // each row's own rates on its group's candidates (false: the group's)
    int group = 64;
    int near_bin = 24;
    double run_visits = 1.0, merge_visits = 1.0;
};
constexpr double MARGIN = 1.0 + 0x1p-32;
constexpr int K_MAX = 8000;
constexpr double EIGHTHS[8] = {0x1p+0, 0x1.d5818dcfba488p-1, 0x1.ae89f995ad3aep-1, 0x1.8ace5422aa0dcp-1,
                               0x1.6a09e667f3bcdp-1, 0x1.4bfdad5362a28p-1, 0x1.306fe0a31b716p-1, 0x1.172b83c7d517bp-1};

// T[k] = E[k mod 8] 2^-(k div 8), exact; T[K_MAX + 1 ..] pad the search below.
struct BinTable {
    double rate[K_MAX + 16];
    BinTable() {
        for (int k = 0; k < K_MAX + 16; ++k) rate[k] = std::ldexp(EIGHTHS[k % 8], -(k / 8));
    }
};
const BinTable BINS;

inline double bin_rate(int k) { return BINS.rate[k]; }

// The largest k <= K_MAX with T[k] >= r, for r in (0, 1]: with r in [2^(e-1), 2^e), q = -e,
// the largest j in 0 .. 8 with T[8q + j] >= r (T[8q] = 2^-q > r).
inline int bin_of(double r) {
    if (r >= 1.0) return 0;
    const auto bits = std::bit_cast<std::uint64_t>(r);
    const int biased = static_cast<int>(bits >> 52u);
    if (biased == 0) return K_MAX;  // subnormal: below 2^-1022
    const int q = 1022 - biased;    // r = 1.f 2^(biased - 1023) in [2^-(q+1), 2^-q)
    if (q >= K_MAX / 8) return K_MAX;
    const double* t = BINS.rate + 8 * q;
    int j = 0;
    for (int c = 1; c <= 8; ++c) j += t[c] >= r;  // T decreasing: the count of c with T >= r
    return std::min(K_MAX, 8 * q + j);
}

std::uint64_t ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct Range {
    std::int32_t begin, end;
};
struct Run {
    std::int32_t k0, first_range, ranges, length;
};
// All groups' lists in three arrays; a group's near ranges and runs are slices of them.
struct Lists {
    std::vector<Range> ranges;
    std::vector<Run> runs;
    struct Group {
        std::int32_t near_first, near_count, run_first, run_count;
    };
    std::vector<Group> groups;
    std::size_t bytes() const {
        return ranges.size() * sizeof(Range) + runs.size() * sizeof(Run) + groups.size() * sizeof(Group);
    }
};

void push_joined(std::vector<Range>& ranges, std::size_t first, Range r) {
    if (ranges.size() > first && ranges.back().end == r.begin)
        ranges.back().end = r.end;
    else
        ranges.push_back(r);
}

struct Model {
    double a, b;
    // The bound of a group box against a target box (finite or not), as the definition takes it.
    double rate(const double gl[3], const double gh[3], const TargetBox& box) const {
        double d;
        if (!box.finite) {
            d = INFINITY;
        } else {
            double g[3];
            for (int k = 0; k < 3; ++k) {
                if (b < 0) {
                    const double hi = std::fabs(box.high[k] - gl[k]), lo = std::fabs(gh[k] - box.low[k]);
                    g[k] = hi > lo ? hi : lo;
                } else {
                    g[k] = std::max(box.low[k] - gh[k], std::max(gl[k] - box.high[k], 0.0));
                }
            }
            d = std::sqrt((g[0] * g[0] + g[1] * g[1]) + g[2] * g[2]);
        }
        return clamped_probability(std::exp(d * -b) * a * MARGIN);
    }
};

struct FarEntry {
    std::int32_t k;
    Range range;
};

// The far runs of entries sorted by bin (stable), appended to `lists` for `group`.
void add_runs(const std::vector<FarEntry>& far, const Params& params, Lists& lists, Lists::Group& group) {
    std::size_t i = 0;
    while (i < far.size()) {
        const int k0 = far[i].k;
        const double rate = bin_rate(k0);
        Run run{k0, static_cast<std::int32_t>(lists.ranges.size()), 0, 0};
        const std::size_t first = lists.ranges.size();
        for (; i < far.size() && far[i].k == k0; ++i) push_joined(lists.ranges, first, far[i].range);
        double taken = 0;
        while (i < far.size()) {
            std::size_t j = i;
            double count = 0;
            for (; j < far.size() && far[j].k == far[i].k; ++j) count += far[j].range.end - far[j].range.begin;
            if (!(rate * (taken + count) <= params.merge_visits)) break;
            for (; i < j; ++i) push_joined(lists.ranges, first, far[i].range);
            taken += count;
        }
        run.ranges = static_cast<std::int32_t>(lists.ranges.size() - first);
        for (std::size_t r = first; r < lists.ranges.size(); ++r) run.length += lists.ranges[r].end - lists.ranges[r].begin;
        lists.runs.push_back(run);
        ++group.run_count;
    }
}

// One group's candidates (tree nodes, in walk order), appended to `out`.
void add_candidates(const TargetClass& c, const Model& model, const Params& params, const double gl[3], const double gh[3],
                    std::vector<std::int32_t>& out) {
    std::int32_t stack[SKIP_WALK_DEPTH];
    int depth = 0;
    if (c.unplaced_root >= 0) stack[depth++] = c.unplaced_root;
    if (c.unplaced_root != 0) stack[depth++] = 0;
    while (depth > 0) {
        const std::int32_t index = stack[--depth];
        const TargetTreeNode& node = c.tree[static_cast<std::size_t>(index)];
        const double r = model.rate(gl, gh, node.box);
        if (!(r > 0.0)) continue;
        const int k = bin_of(r);
        if (node.second == 0 || bin_rate(k) * (node.end - node.begin) <= params.run_visits) {
            out.push_back(index);
        } else {
            stack[depth++] = node.second;
            stack[depth++] = index + 1;
        }
    }
}

// One group's list (by the group's rates), appended to `lists`.
void make_list(const TargetClass& c, const Model& model, const Params& params, const double gl[3], const double gh[3],
               Lists& lists, std::vector<FarEntry>& far) {
    Lists::Group group{static_cast<std::int32_t>(lists.ranges.size()), 0, static_cast<std::int32_t>(lists.runs.size()), 0};
    far.clear();
    std::int32_t stack[SKIP_WALK_DEPTH];
    int depth = 0;
    if (c.unplaced_root >= 0) stack[depth++] = c.unplaced_root;
    if (c.unplaced_root != 0) stack[depth++] = 0;
    const std::size_t near_first = lists.ranges.size();
    while (depth > 0) {
        const std::int32_t index = stack[--depth];
        const TargetTreeNode& node = c.tree[static_cast<std::size_t>(index)];
        const double r = model.rate(gl, gh, node.box);
        if (!(r > 0.0)) continue;
        const int k = bin_of(r);
        const Range span{node.begin, node.end};
        if (node.second == 0) {
            if (k <= params.near_bin)
                push_joined(lists.ranges, near_first, span);
            else
                far.push_back({k, span});
        } else if (bin_rate(k) * (node.end - node.begin) <= params.run_visits) {
            far.push_back({k, span});
        } else {
            stack[depth++] = node.second;
            stack[depth++] = index + 1;
        }
    }
    group.near_count = static_cast<std::int32_t>(lists.ranges.size() - near_first);
    std::stable_sort(far.begin(), far.end(), [](const FarEntry& l, const FarEntry& r) { return l.k < r.k; });
    add_runs(far, params, lists, group);
    lists.groups.push_back(group);
}
// The block's 32-bit outputs in stream order, made 32 lanes at a time, read from a window.
struct Outputs {
    static constexpr int lanes = 32, batch = 512;
    alignas(32) std::uint64_t state[lanes];
    std::uint64_t increment = 0;
    bool stepped = false;
    Pcg32Jump step{1, 0};
    std::vector<std::uint32_t> buffer;
    std::size_t at = 0, end = 0;

    explicit Outputs(Pcg32 rng) : buffer(1 << 16) { reset(rng); }
    // Start over from `rng` (a row's segment of its block's stream).
    void reset(Pcg32 rng) {
        if (!stepped || rng.increment != increment) step = pcg32_jump(rng.increment, lanes), stepped = true;
        increment = rng.increment;
        for (int i = 0; i < lanes; ++i) state[i] = rng.state, next_u32(rng);
        at = end = 0;
    }
    void make_batch(std::uint32_t* out) {
#if defined(__AVX2__)
        const __m256i mul = _mm256_set1_epi64x(static_cast<long long>(step.multiplier));
        const __m256i mul_high = _mm256_srli_epi64(mul, 32);
        const __m256i add = _mm256_set1_epi64x(static_cast<long long>(step.increment));
        __m256i s[8];
        for (int v = 0; v < 8; ++v) s[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state + 4 * v));
        for (int r = 0; r < batch / lanes; ++r) {
            for (int v = 0; v < 8; v += 2) {
                const __m256 fa = _mm256_castsi256_ps(s[v]), fb = _mm256_castsi256_ps(s[v + 1]);
                const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88));
                const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD));
                const __m256i sh = _mm256_or_si256(_mm256_slli_epi32(high, 5), _mm256_srli_epi32(low, 27));
                const __m256i xs = _mm256_xor_si256(sh, _mm256_srli_epi32(high, 13));
                const __m256i rot = _mm256_srli_epi32(high, 27);
                const __m256i o = _mm256_or_si256(_mm256_srlv_epi32(xs, rot),
                                                  _mm256_sllv_epi32(xs, _mm256_sub_epi32(_mm256_set1_epi32(32), rot)));
                // lanes of the shuffle: v's 4 states then v+1's, in 128-bit halves: reorder
                const __m256i ordered = _mm256_permutevar8x32_epi32(o, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * lanes + v * 4), ordered);
            }
            for (int v = 0; v < 8; ++v) {
                const __m256i lo = _mm256_mul_epu32(s[v], mul);
                const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s[v], 32), mul),
                                                       _mm256_mul_epu32(s[v], mul_high));
                s[v] = _mm256_add_epi64(_mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32)), add);
            }
        }
        for (int v = 0; v < 8; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(state + 4 * v), s[v]);
#else
        for (int r = 0; r < batch / lanes; ++r)
            for (int i = 0; i < lanes; ++i) {
                out[r * lanes + i] = pcg32_output(state[i]);
                state[i] = jumped(state[i], step);
            }
#endif
    }
    // At least `count` outputs from `at` on.
    const std::uint32_t* window(std::size_t count) {
        if (end - at < count) {
            std::memmove(buffer.data(), buffer.data() + at, (end - at) * sizeof(std::uint32_t));
            end -= at, at = 0;
            if (buffer.size() < count + batch + 8) buffer.resize(2 * (count + batch + 8));
            while (end < count) {
                if (buffer.size() < end + batch + 8) buffer.resize(2 * (end + batch + 8));
                make_batch(buffer.data() + end);
                end += batch;
            }
        }
        return buffer.data() + at;
    }
    std::uint32_t next() {
        window(1);
        return buffer[at++];
    }
};

// A row's kept cols: a vector whose growth leaves the new slots unwritten (std::vector's
// resize writes each new slot: once a pair, as the dense ranges and the visits grow it).
class Cols {
public:
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::int32_t* data() { return data_.get(); }
    std::int32_t* begin() { return data_.get(); }
    std::int32_t* end() { return data_.get() + size_; }
    std::int32_t& operator[](std::size_t i) { return data_[i]; }
    void clear() { size_ = 0; }
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        auto grown = std::make_unique_for_overwrite<std::int32_t[]>(n);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(std::int32_t));
        data_ = std::move(grown), capacity_ = n;
    }
    void resize(std::size_t n) {
        if (n > capacity_) reserve(std::max(n, 2 * capacity_));
        size_ = n;
    }
    void push_back(std::int32_t col) {
        if (size_ == capacity_) reserve(2 * capacity_ + 64);
        data_[size_++] = col;
    }

private:
    std::unique_ptr<std::int32_t[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};

struct Tie {
    std::int32_t col;
    double remainder;
};

// The decision of U < x from the first output; 1 keep, 0 drop, -1 a tie (remainder set).
KORVEX_ALWAYS_INLINE inline int first_decision(double x, std::uint32_t m, double& remainder) {
    const double scaled = x * 0x1p32;
    const double md = static_cast<double>(m);
    if (scaled >= md + 1.0) return 1;
    if (scaled <= md) return 0;
    remainder = scaled - md;
    return -1;
}

struct Counts {
    double candidates = 0, exact_bins = 0, dense = 0, dense_exact = 0, far_exact = 0, jumps = 0, runs = 0, visits = 0, kept = 0, ties = 0, near_ranges = 0;
    std::uint64_t t_dense = 0, t_jumps = 0, t_accept = 0, t_sort = 0, t_rest = 0;
};

#if defined(__AVX2__)
struct CompressTable {
    alignas(32) std::int32_t order[256][8];
    CompressTable() {
        for (int mask = 0; mask < 256; ++mask) {
            int next = 0;
            for (int lane = 0; lane < 8; ++lane)
                if (mask & (1 << lane)) order[mask][next++] = lane;
            for (int lane = 0; next < 8; ++lane) order[mask][next++] = lane;
        }
    }
};
const CompressTable COMPRESS;
#endif

struct Sampler {
    const TargetClass& c;
    Model model;
    Params params;
    Lists lists;
    std::vector<std::int32_t> group_of;  // per tree position of a placed node
    struct alignas(32) Point {
        double x, y, z, pad;
    };
    std::vector<Point> at;               // per tree position: one cache line's half
    std::vector<float> fx, fy, fz;       // centred, NaN where not finite; padded by 8
    std::vector<std::int32_t> id;        // padded by 8
    std::vector<double> per_miss;        // per bin
    std::vector<std::int64_t> run_room;  // per bin: positions a run takes in beyond its first bin
    std::int32_t level;
    float decay_squared, margin;
    Counts counts;
    Cols kept;
    std::vector<Tie> ties;
    struct Visit {
        std::int32_t position, k0;
    };
    std::vector<Visit> visits;
    std::vector<double> logs, quotients;
    std::vector<FarEntry> far_scratch;
    Lists own;  // a row's own list (row rates, or an unplaced row)
    std::vector<std::int32_t> candidates;            // all groups' candidates
    std::vector<std::int64_t> candidate_first;       // per group, and one past the last
    std::vector<std::uint64_t> tally;       // per bin: the row's far entries << 40 | their positions, then a slot
    std::vector<std::uint8_t> bin_seen;     // a byte per bin: the row has a far entry in it
    std::vector<std::int32_t> bin_start, far_rank;  // per bin: its first far entry; per far entry: its rank in its bin
    struct TakenBin {
        std::int32_t k, first, positions;
    };
    std::vector<TakenBin> bin_list;  // the row's far bins in increasing order
    std::vector<std::int32_t> near_index, far_index, far_bin;  // a row's near and far candidates, the far ones' bins
    std::vector<double> box_low[3], box_high[3];  // per tree node, NaN for a box that is not finite
    std::vector<std::int32_t> node_begin, node_end;  // per tree node
    std::vector<std::uint8_t> node_leaf;
    // The fast path of a row's bin: u = (b d - ln(a M)) 8 / ln 2, bin floor(u) where u is
    // clear of an integer by 1e-6 (the exact rate's bin then is the same: the errors of u and
    // of the formula are below 1e-11), the exact formula elsewhere.
    bool fast_bins = false;
    double log_a_margin = 0;

    Sampler(const TargetClass& target_class, Model m, Params p) : c(target_class), model(m), params(p) {
        const std::size_t n = c.nodes.size();
        at.resize(n);
        fx.assign(n + 8, 0.f), fy.assign(n + 8, 0.f), fz.assign(n + 8, 0.f), id.assign(n + 8, 0);
        double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t k = 0; k < n; ++k) {
            const Position& q = c.points[k].at;
            at[k] = {q[0], q[1], q[2], 0.0}, id[k] = c.points[k].node;
            if (finite_position(q))
                for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
        }
        double centre[3], spread = 0;
        for (int a = 0; a < 3; ++a) {
            centre[a] = lo[a] <= hi[a] ? (lo[a] + hi[a]) / 2 : 0.0;
            if (lo[a] <= hi[a]) spread = std::max({spread, hi[a] - centre[a], centre[a] - lo[a]});
        }
        for (std::size_t k = 0; k < n; ++k) {
            const Position& q = c.points[k].at;
            const bool finite = finite_position(q);
            fx[k] = finite ? static_cast<float>(q[0] - centre[0]) : NAN;
            fy[k] = finite ? static_cast<float>(q[1] - centre[1]) : NAN;
            fz[k] = finite ? static_cast<float>(q[2] - centre[2]) : NAN;
        }
        const DecayConstants constants = decay_constants(model.a, model.b);
        level = constants.level, decay_squared = constants.decay_squared;
        margin = distance_margin(spread, easy_decay_rule(model.a, model.b) ? model.b : 0.0);
        fast_bins = model.a > 0x1p-100 && model.a < 0x1p100 && model.b > 0 && model.b < INFINITY;
        log_a_margin = fast_bins ? std::log(model.a) + 0x1p-32 : 0.0;
        tally.assign(K_MAX + 2, 0), bin_seen.assign(K_MAX + 16, 0), bin_start.assign(K_MAX + 2, 0);
        const int bits = std::bit_width(static_cast<std::uint32_t>(std::max<std::size_t>(n, 2) - 1));
        digit_bits = std::max(1, (bits + 2) / 3);
        per_miss.resize(K_MAX + 1);
        for (int k = 1; k <= K_MAX; ++k) per_miss[k] = 1.0 / std::log1p(-bin_rate(k));
        // Per bin: the most positions X a run of it takes in beyond its own bin, the largest X
        // with T[k] * X <= merge_visits as a rounded double product (monotone in X), -1 if none.
        run_room.resize(K_MAX + 1);
        constexpr std::int64_t most_room = std::int64_t{1} << 40;  // beyond any row's positions
        for (int k = 0; k <= K_MAX; ++k) {
            const double t = bin_rate(k), m = params.merge_visits;
            std::int64_t x = -1;
            if (t * 0.0 <= m) {
                const double guess = std::floor(m / t);
                x = guess < static_cast<double>(most_room) ? std::max<std::int64_t>(0, static_cast<std::int64_t>(guess)) : most_room;
                while (x < most_room && t * static_cast<double>(x + 1) <= m) ++x;
                while (x > 0 && !(t * static_cast<double>(x) <= m)) --x;
            }
            run_room[static_cast<std::size_t>(k)] = x;
        }
    }

    void make_lists() {
        group_of.assign(c.nodes.size(), -1);
        node_begin.resize(c.tree.size()), node_end.resize(c.tree.size()), node_leaf.resize(c.tree.size());
        for (std::size_t t = 0; t < c.tree.size(); ++t)
            node_begin[t] = c.tree[t].begin, node_end[t] = c.tree[t].end, node_leaf[t] = c.tree[t].second == 0;
        for (int a = 0; a < 3; ++a) {
            box_low[a].resize(c.tree.size()), box_high[a].resize(c.tree.size());
            for (std::size_t t = 0; t < c.tree.size(); ++t) {
                box_low[a][t] = c.tree[t].box.finite ? c.tree[t].box.low[a] : NAN;
                box_high[a][t] = c.tree[t].box.finite ? c.tree[t].box.high[a] : NAN;
            }
        }
        struct Closing {
            Sampler& s;
            ~Closing() { s.candidate_first.push_back(static_cast<std::int64_t>(s.candidates.size())); }
        } closing{*this};
        if (c.tree.empty() || c.unplaced_root == 0) return;
        std::vector<std::int32_t> stack{0};
        while (!stack.empty()) {
            const std::int32_t index = stack.back();
            stack.pop_back();
            const TargetTreeNode& node = c.tree[static_cast<std::size_t>(index)];
            if (node.end - node.begin <= params.group || node.second == 0) {
                const auto g = static_cast<std::int32_t>(params.row_rates ? candidate_first.size() : lists.groups.size());
                for (std::int32_t k = node.begin; k < node.end; ++k) group_of[static_cast<std::size_t>(k)] = g;
                if (params.row_rates) {
                    candidate_first.push_back(static_cast<std::int64_t>(candidates.size()));
                    add_candidates(c, model, params, node.box.low.data(), node.box.high.data(), candidates);
                } else {
                    make_list(c, model, params, node.box.low.data(), node.box.high.data(), lists, far_scratch);
                }
                continue;
            }
            stack.push_back(node.second);
            stack.push_back(index + 1);
        }
    }

    // What the stream would do with each row's own rates on its group's entries (the landed
    // point-to-box bound, binned), counted in expectation, not drawn: candidates per row, dense
    // pairs (leaves of bin <= near_bin), far visits and runs (the same merge rule per row).
    struct RowRateCounts {
        double candidates = 0, dense = 0, visits = 0, runs = 0;
    };
    RowRateCounts count_row_rates(int group_bin_limit = K_MAX + 1) const {
        RowRateCounts out;
        std::vector<std::int32_t> stack{0}, entries;
        std::vector<FarEntry> far;
        std::vector<std::int32_t> walk;
        while (!stack.empty()) {
            const std::int32_t index = stack.back();
            stack.pop_back();
            const TargetTreeNode& node = c.tree[static_cast<std::size_t>(index)];
            if (!(node.end - node.begin <= params.group || node.second == 0)) {
                stack.push_back(node.second), stack.push_back(index + 1);
                continue;
            }
            // The group's entries: its walk's leaves and far nodes, as tree nodes.
            entries.clear();
            std::vector<int> entry_group_bin;
            walk.assign({0});
            while (!walk.empty()) {
                const std::int32_t t = walk.back();
                walk.pop_back();
                const TargetTreeNode& target = c.tree[static_cast<std::size_t>(t)];
                const double r = model.rate(node.box.low.data(), node.box.high.data(), target.box);
                if (!(r > 0.0)) continue;
                const int k = bin_of(r);
                if (target.second == 0 || bin_rate(k) * (target.end - target.begin) <= params.run_visits) {
                    entries.push_back(t);
                    entry_group_bin.push_back(k);
                } else {
                    walk.push_back(target.second), walk.push_back(t + 1);
                }
            }
            for (std::int32_t row = node.begin; row < node.end; ++row) {
                const Point& q = at[static_cast<std::size_t>(row)];
                const double point[3] = {q.x, q.y, q.z};
                far.clear();
                for (std::size_t e = 0; e < entries.size(); ++e) {
                    const std::int32_t t = entries[e];
                    const TargetTreeNode& target = c.tree[static_cast<std::size_t>(t)];
                    int k = entry_group_bin[e];
                    if (k <= group_bin_limit) {
                        out.candidates += 1;
                        const double r = model.rate(point, point, target.box);
                        if (!(r > 0.0)) continue;
                        k = bin_of(r);
                    }
                    if (target.second == 0 && k <= params.near_bin)
                        out.dense += target.end - target.begin;
                    else
                        far.push_back({k, {target.begin, target.end}});
                }
                std::stable_sort(far.begin(), far.end(), [](const FarEntry& l, const FarEntry& r) { return l.k < r.k; });
                for (std::size_t i = 0; i < far.size();) {
                    const int k0 = far[i].k;
                    double length = 0, taken = 0;
                    for (; i < far.size() && far[i].k == k0; ++i) length += far[i].range.end - far[i].range.begin;
                    while (i < far.size()) {
                        std::size_t j = i;
                        double count = 0;
                        for (; j < far.size() && far[j].k == far[i].k; ++j) count += far[j].range.end - far[j].range.begin;
                        if (!(bin_rate(k0) * (taken + count) <= params.merge_visits)) break;
                        taken += count, i = j;
                    }
                    out.runs += 1;
                    out.visits += bin_rate(k0) * (length + taken);
                }
            }
        }
        return out;
    }

    // The row's bin for a target node, -1 for rate 0.
    KORVEX_ALWAYS_INLINE int row_bin(const double point[3], const TargetBox& box) const {
        if (fast_bins && box.finite) {
            double g[3];
            for (int k = 0; k < 3; ++k) {  // finite point and box: the definition's max without NaN care
                const double below = box.low[k] - point[k], above = point[k] - box.high[k];
                const double gap = below > 0.0 ? below : 0.0;
                g[k] = above > gap ? above : gap;
            }
            const double d = std::sqrt((g[0] * g[0] + g[1] * g[1]) + g[2] * g[2]);
            const double u = (d * model.b - log_a_margin) * (8.0 / 0x1.62e42fefa39efp-1);
            if (u > 1e-6 && u < 7990.0) {
                const double whole = std::floor(u);
                if (u - whole > 1e-6 && u - whole < 1.0 - 1e-6) return static_cast<int>(whole);
            }
        }
        const double r = model.rate(point, point, box);
        return r > 0.0 ? bin_of(r) : -1;
    }

    // A row's lists from its group's candidates, by its own rates, into `own`: the far entries
    // sorted by bin (a stable counting sort), the runs found from the bins' position counts
    // alone; a run's ranges are its entries, one after the other (not joined: the same positions).
    // The current group's candidates copied in structure-of-arrays order, once per group: rows
    // swept in space order read them in sequence (no gathers), nothing kept per group beyond.
    struct GroupCopy {
        std::int64_t group = -1;
        std::vector<double> low[3], high[3];
        std::vector<std::int32_t> begin, end, length;
        std::vector<std::uint8_t> leaf;
    } copy;

    void copy_group(std::int64_t g, const std::int32_t* first, const std::int32_t* last) {
        if (copy.group == g) return;
        copy.group = g;
        const std::size_t count = static_cast<std::size_t>(last - first);
        for (int a = 0; a < 3; ++a) copy.low[a].resize(count + 8), copy.high[a].resize(count + 8);
        copy.begin.resize(count + 8), copy.end.resize(count + 8), copy.length.resize(count + 8), copy.leaf.resize(count + 8);
        for (std::size_t j = 0; j < count; ++j) {
            const auto t = static_cast<std::size_t>(first[j]);
            for (int a = 0; a < 3; ++a) copy.low[a][j] = box_low[a][t], copy.high[a][j] = box_high[a][t];
            copy.begin[j] = node_begin[t], copy.end[j] = node_end[t], copy.leaf[j] = node_leaf[t];
            copy.length[j] = node_end[t] - node_begin[t];
        }
    }

    void make_row_list(const double point[3], const std::int32_t* first, const std::int32_t* last) {
        own.ranges.clear(), own.runs.clear(), own.groups.clear();
        Lists::Group group{0, 0, 0, 0};
        const std::size_t most = static_cast<std::size_t>(last - first);
        if (far_index.size() < most + 8) far_index.resize(2 * most + 8), far_bin.resize(2 * most + 8), near_index.resize(2 * most + 8);
        if (own.ranges.capacity() < most) own.ranges.reserve(2 * most);
        std::size_t far_count = 0, near_count = 0;
        int low = K_MAX + 1, high = -1;
        // Pass 1: each candidate's bin, and the split into near leaves and far entries (their
        // candidate indices, in order; the far ones with their bins), eight candidates at a time
        // on lanes where the fast path decides the bins, without a branch per candidate.
        std::int32_t* near_at = near_index.data();
        std::int32_t* far_at = far_index.data();
        std::int32_t* far_k = far_bin.data();
        std::size_t i = 0;
#if defined(__AVX2__)
        if (fast_bins) {
            const __m256d px = _mm256_set1_pd(point[0]), py = _mm256_set1_pd(point[1]), pz = _mm256_set1_pd(point[2]);
            const __m256d zero = _mm256_setzero_pd(), b_v = _mm256_set1_pd(model.b), la = _mm256_set1_pd(log_a_margin);
            const __m256d scale = _mm256_set1_pd(8.0 / 0x1.62e42fefa39efp-1), tiny = _mm256_set1_pd(1e-6);
            const __m256d top = _mm256_set1_pd(7990.0), almost = _mm256_set1_pd(1.0 - 1e-6);
            const __m256i exact_k = _mm256_set1_epi32(-2), none = _mm256_set1_epi32(-1);
            const __m256i near_limit = _mm256_set1_epi32(params.near_bin + 1);
            const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            __m256i low_v = _mm256_set1_epi32(K_MAX + 1), high_v = none;
            auto bins4 = [&](std::size_t at) {
                auto gap = [&](const double* lo, const double* hi, __m256d p) {
                    const __m256d below = _mm256_sub_pd(_mm256_loadu_pd(lo + at), p);
                    const __m256d above = _mm256_sub_pd(p, _mm256_loadu_pd(hi + at));
                    return _mm256_max_pd(above, _mm256_max_pd(below, zero));
                };
                const __m256d gx = gap(copy.low[0].data(), copy.high[0].data(), px);
                const __m256d gy = gap(copy.low[1].data(), copy.high[1].data(), py);
                const __m256d gz = gap(copy.low[2].data(), copy.high[2].data(), pz);
                const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)), _mm256_mul_pd(gz, gz));
                const __m256d u = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sqrt_pd(d2), b_v), la), scale);
                const __m256d whole = _mm256_floor_pd(u);
                const __m256d frac = _mm256_sub_pd(u, whole);
                const __m256d ok = _mm256_and_pd(
                    _mm256_and_pd(_mm256_cmp_pd(u, tiny, _CMP_GT_OQ), _mm256_cmp_pd(u, top, _CMP_LT_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(frac, tiny, _CMP_GT_OQ), _mm256_cmp_pd(frac, almost, _CMP_LT_OQ)));
                return _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_set1_pd(-2.0), whole, ok));  // -2: the exact path
            };
            for (; i < most; i += 8) {
                __m256i k = _mm256_set_m128i(bins4(i + 4), bins4(i));
                const unsigned in_range = most - i >= 8 ? 0xffu : (1u << (most - i)) - 1u;
                if (unsigned exact = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(k, exact_k)))) & in_range)
                    [[unlikely]] {
                    alignas(32) std::int32_t lanes[8];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), k);
                    counts.exact_bins += std::popcount(exact);
                    for (; exact; exact &= exact - 1) {
                        const int l = std::countr_zero(exact);
                        lanes[l] = row_bin(point, c.tree[static_cast<std::size_t>(first[i + static_cast<std::size_t>(l)])].box);
                    }
                    k = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
                }
                const __m256i leaf = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(copy.leaf.data() + i)));
                const __m256i valid = _mm256_cmpgt_epi32(k, none);
                const __m256i near = _mm256_and_si256(_mm256_and_si256(valid, _mm256_cmpgt_epi32(near_limit, k)),
                                                      _mm256_cmpgt_epi32(leaf, _mm256_setzero_si256()));
                const __m256i far = _mm256_andnot_si256(near, valid);
                const unsigned near_bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(near))) & in_range;
                const unsigned far_bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(far))) & in_range;
                const __m256i index = _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(i)));
                const __m256i near_order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[near_bits]));
                const __m256i far_order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[far_bits]));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(near_at + near_count), _mm256_permutevar8x32_epi32(index, near_order));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(far_at + far_count), _mm256_permutevar8x32_epi32(index, far_order));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(far_k + far_count), _mm256_permutevar8x32_epi32(k, far_order));
                near_count += static_cast<std::size_t>(std::popcount(near_bits));
                far_count += static_cast<std::size_t>(std::popcount(far_bits));
                const __m256i far_in = _mm256_and_si256(far, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(most - i)), lane));
                low_v = _mm256_min_epi32(low_v, _mm256_blendv_epi8(_mm256_set1_epi32(K_MAX + 1), k, far_in));
                high_v = _mm256_max_epi32(high_v, _mm256_blendv_epi8(none, k, far_in));
            }
            alignas(32) std::int32_t lows[8], highs[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low_v), _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high_v);
            for (int l = 0; l < 8; ++l) low = std::min(low, lows[l]), high = std::max(high, highs[l]);
        }
#endif
        for (; i < most; ++i) {  // the plain path
            const int k = row_bin(point, c.tree[static_cast<std::size_t>(first[i])].box);
            const bool valid = k >= 0;
            const bool near = valid && copy.leaf[i] && k <= params.near_bin;
            const bool far = valid && !near;
            near_at[near_count] = static_cast<std::int32_t>(i), near_count += near;
            far_at[far_count] = static_cast<std::int32_t>(i), far_k[far_count] = k, far_count += far;
            if (far) low = std::min(low, k), high = std::max(high, k);
        }
        for (std::size_t j = 0; j < near_count; ++j) {
            const auto e = static_cast<std::size_t>(near_at[j]);
            const Range span{copy.begin[e], copy.end[e]};
            if (!own.ranges.empty() && own.ranges.back().end == span.begin)
                own.ranges.back().end = span.end;
            else
                own.ranges.push_back(span);
        }
        group.near_count = static_cast<std::int32_t>(own.ranges.size());
        // Pass 2: the far entries' bins, each bin's entries and positions in one packed tally
        // (entries << 40 | positions: one add per entry), each entry's rank within its bin (the
        // tally's entries before it), and a byte per bin taken: plain stores, so that consecutive
        // entries of one bin chain through one tally only, and only the bins taken are visited
        // after, in increasing order (a row's far bins span ~10^3 bins, its far entries a few
        // hundred). The scatter below then reads the bins' starts without writing them.
        if (far_rank.size() < far_count) far_rank.resize(2 * far_count);
        std::uint64_t* const tallies = tally.data();
        std::uint8_t* const seen = bin_seen.data();
        std::int32_t* const ranks = far_rank.data();
        const std::int32_t* const lengths = copy.length.data();
        for (std::size_t e = 0; e < far_count; ++e) {
            const auto k = static_cast<std::size_t>(far_k[e]);
            const std::uint64_t old = tallies[k];
            ranks[e] = static_cast<std::int32_t>(old >> 40u);
            tallies[k] = old + (std::uint64_t{1} << 40u) + static_cast<std::uint64_t>(lengths[far_at[e]]);
            seen[k] = 1;
        }
        std::size_t bins_taken = 0;
        std::int32_t at_bin = 0;
        if (far_count > 0) {
            if (bin_list.size() < far_count) bin_list.resize(2 * far_count);
            for (int w = low & ~7; w <= high; w += 8) {  // eight bins' bytes at a time
                std::uint64_t bytes;
                std::memcpy(&bytes, seen + w, 8);
                if (bytes == 0) continue;
                std::memset(seen + w, 0, 8);
                for (; bytes; bytes &= bytes - 1) {  // each byte taken is 1: its lowest bit
                    const int k = w + std::countr_zero(bytes) / 8;
                    const std::uint64_t t = tallies[k];
                    bin_list[bins_taken++] = {k, at_bin, static_cast<std::int32_t>(t & ((std::uint64_t{1} << 40u) - 1u))};
                    tallies[k] = 0, bin_start[static_cast<std::size_t>(k)] = at_bin;
                    at_bin += static_cast<std::int32_t>(t >> 40u);
                }
            }
        }
        // Runs: from the lowest bin on, each taking in the next bins while the rate times the
        // positions taken in stays within merge_visits.
        const auto near_ranges = static_cast<std::int32_t>(own.ranges.size());
        for (std::size_t b = 0; b < bins_taken;) {
            if (bin_list[b].positions == 0) {
                ++b;
                continue;
            }
            const int k = bin_list[b].k;
            const std::int64_t room = run_room[static_cast<std::size_t>(k)];  // T[k] * (taken + positions) <= merge_visits
            Run run{k, near_ranges + bin_list[b].first, 0, bin_list[b].positions};
            std::int64_t taken = 0;
            std::size_t next = b + 1;
            for (; next < bins_taken; ++next) {
                const std::int32_t positions = bin_list[next].positions;
                if (positions == 0) continue;
                if (taken + positions > room) break;
                taken += positions;
            }
            run.length += static_cast<std::int32_t>(taken);
            const std::int32_t end_entry = next < bins_taken ? bin_list[next].first : static_cast<std::int32_t>(far_count);
            run.ranges = near_ranges + end_entry - run.first_range;
            own.runs.push_back(run);
            ++group.run_count;
            b = next;
        }
        // The far entries' ranges by bin (stable), after the near ranges.
        own.ranges.resize(static_cast<std::size_t>(near_ranges) + far_count);
        Range* far_ranges = own.ranges.data() + near_ranges;
        const std::int32_t* const starts = bin_start.data();
        const std::int32_t *const begins = copy.begin.data(), *const ends = copy.end.data();
        for (std::size_t e = 0; e < far_count; ++e) {
            const auto j = static_cast<std::size_t>(far_at[e]);
            far_ranges[starts[far_k[e]] + ranks[e]] = {begins[j], ends[j]};
        }
        own.groups.push_back(group);
    }

    // A row's kept cols sorted: LSD radix in three passes of ceil(bits(n) / 3) bits (a few
    // hundred cols: std::sort's branches mispredicted about half the time cost more).
    std::vector<std::int32_t> sort_swap;
    int digit_bits = 11;
    void sort_cols(Cols& cols) {
        const std::size_t size = cols.size();
        if (size < 32) {
            std::sort(cols.begin(), cols.end());
            return;
        }
        if (sort_swap.size() < size) sort_swap.resize(2 * size);
        std::uint32_t* from = reinterpret_cast<std::uint32_t*>(cols.data());
        std::uint32_t* to = reinterpret_cast<std::uint32_t*>(sort_swap.data());
        const std::uint32_t mask = (1u << digit_bits) - 1u;
        std::uint32_t count[1u << 11];
        for (int pass = 0; pass < 3; ++pass) {
            const int shift = pass * digit_bits;
            std::memset(count, 0, sizeof(std::uint32_t) * (mask + 1u));
            for (std::size_t i = 0; i < size; ++i) ++count[(from[i] >> shift) & mask];
            std::uint32_t at_digit = 0;
            for (std::uint32_t d = 0; d <= mask; ++d) {
                const std::uint32_t c = count[d];
                count[d] = at_digit;
                at_digit += c;
            }
            for (std::size_t i = 0; i < size; ++i) to[count[(from[i] >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
        // three passes: the sorted cols are in the swap buffer
        std::memcpy(cols.data(), from, sizeof(std::uint32_t) * size);
    }

    double p_of(std::int32_t row, std::int32_t col) const {
        const Point &r = at[static_cast<std::size_t>(row)], &q = at[static_cast<std::size_t>(col)];
        const double dx = r.x - q.x, dy = r.y - q.y, dz = r.z - q.z;
        return clamped_probability(std::exp(std::sqrt((dx * dx + dy * dy) + dz * dz) * -model.b) * model.a);
    }

    // Dense decisions of row `self` against positions [b, e), self passed over if it is among
    // them: one output per other position, in order. The range is not cut at self (a second
    // partial vector); the lanes after it take their outputs one place back.
    void dense(std::int32_t self, std::int32_t b, std::int32_t e, Outputs& out) {
        const bool holds_self = self >= b && self < e;
        const std::int32_t count = e - b - (holds_self ? 1 : 0);  // outputs used
        if (count <= 0) return;
        const std::uint32_t* m = out.window(static_cast<std::size_t>(count) + 8);
        counts.dense += count;
        // The output of position p: m[(p - b) - (p > self)] (self only inside the range matters).
        const std::int32_t skip = holds_self ? self : e;
#if defined(__AVX2__)
        const __m256 xi = _mm256_set1_ps(fx[self]), yi = _mm256_set1_ps(fy[self]), zi = _mm256_set1_ps(fz[self]);
        const __m256i level_v = _mm256_set1_epi32(level);
        const __m256 margin_v = _mm256_set1_ps(margin), decay_v = _mm256_set1_ps(decay_squared);
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i lane_back = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
        const __m256i skip_v = _mm256_set1_epi32(skip);
        const std::size_t start = kept.size();
        if (kept.capacity() < start + static_cast<std::size_t>(e - b) + 8) kept.reserve(2 * (start + (e - b) + 8));
        kept.resize(start + static_cast<std::size_t>(e - b) + 8);
        std::int32_t* out_cols = kept.data() + start;
        std::size_t used = 0;
        const std::int32_t span = e - b;
        for (std::int32_t j0 = 0; j0 < span; j0 += 8) {
            const std::int32_t left = span - j0;
            unsigned valid = left >= 8 ? 0xffu : (1u << left) - 1u;
            const std::int32_t p0 = b + j0;
            __m256i m32;
            if (p0 > skip) {
                m32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + j0 - 1));
            } else {
                m32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + j0));
                if (skip < p0 + 8) {  // self in this vector: the lanes after it one output back
                    valid &= ~(1u << (skip - p0));
                    const __m256i after = _mm256_cmpgt_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(p0)), skip_v);
                    m32 = _mm256_blendv_epi8(m32, _mm256_permutevar8x32_epi32(m32, lane_back), after);
                }
            }
            const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(fx.data() + p0), xi);
            const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(fy.data() + p0), yi);
            const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(fz.data() + p0), zi);
            const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
            const __m256 q = _mm256_mul_ps(decay_v, s);
            const __m256i m24 = _mm256_srli_epi32(m32, 8);
            // keep surely when p > (m24 + 1) 2^-24, drop surely when p <= m24 2^-24 (m24 >= 1)
            const __m256 head_keep = _mm256_cvtepi32_ps(
                _mm256_sub_epi32(level_v, _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_add_epi32(m24, one)))));
            const __m256 head_drop =
                _mm256_cvtepi32_ps(_mm256_sub_epi32(level_v, _mm256_castps_si256(_mm256_cvtepi32_ps(m24))));
            const __m256 keep_root = _mm256_sub_ps(_mm256_max_ps(head_keep, margin_v), margin_v);
            const __m256 drop_root = _mm256_add_ps(_mm256_max_ps(head_drop, margin_v), margin_v);
            const unsigned accepted =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(q, _mm256_mul_ps(keep_root, keep_root), _CMP_LT_OQ)));
            const __m256 zero_draw = _mm256_castsi256_ps(_mm256_cmpeq_epi32(m24, _mm256_setzero_si256()));
            const unsigned rejected = static_cast<unsigned>(_mm256_movemask_ps(
                _mm256_andnot_ps(zero_draw, _mm256_cmp_ps(q, _mm256_mul_ps(drop_root, drop_root), _CMP_GT_OQ))));
            unsigned keep_mask = accepted & valid;
            unsigned open = valid & ~(accepted | rejected);
            while (open) {
                const int l = __builtin_ctz(open);
                open &= open - 1;
                counts.dense_exact += 1;
                double remainder;
                const std::int32_t p = p0 + l;
                const int d = first_decision(p_of(self, p), m[j0 + l - (p > skip ? 1 : 0)], remainder);
                if (d > 0) keep_mask |= 1u << l;
                if (d < 0) ties.push_back({id[static_cast<std::size_t>(p)], remainder});
            }
            const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[keep_mask]));
            const __m256i ids = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(id.data() + p0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_cols + used), _mm256_permutevar8x32_epi32(ids, order));
            used += static_cast<std::size_t>(__builtin_popcount(keep_mask));
        }
        kept.resize(start + used);
#else
        for (std::int32_t p = b; p < e; ++p) {
            if (p == skip) continue;
            double remainder;
            counts.dense_exact += 1;
            const int d = first_decision(p_of(self, p), m[(p - b) - (p > skip ? 1 : 0)], remainder);
            if (d > 0) kept.push_back(id[static_cast<std::size_t>(p)]);
            if (d < 0) ties.push_back({id[static_cast<std::size_t>(p)], remainder});
        }
#endif
        out.at += static_cast<std::size_t>(count);
    }

    // The logarithms of the next `count` jump draws, from pairs of outputs: four (AVX) or two at
    // a time on vector lanes (GCC and Clang vector types, jump_log_lanes.hpp's reduction and the
    // series' operations in the same order: every lane gives jump_log's bits).
    const double* jump_logs(Outputs& out, std::size_t count) {
#if defined(__AVX__)
        constexpr std::size_t width = 4;  // 256 bits
#else
        constexpr std::size_t width = 2;  // 128 bits (SSE2, NEON)
#endif
        using Bits = std::uint64_t __attribute__((vector_size(8 * width)));
        using Values = double __attribute__((vector_size(8 * width)));
        const std::size_t rounded = (count + width - 1) & ~(width - 1);
        const std::uint32_t* m = out.window(2 * rounded);
        if (logs.size() < rounded) logs.resize(rounded);
        constexpr std::uint64_t one = 0x3ff0000000000000ULL, half_bits = 0x3fe6a09e667f3bcdULL;
        constexpr std::uint64_t significand = (std::uint64_t{1} << 52u) - 1u;
        for (std::size_t i = 0; i < rounded; i += width) {
            Bits pairs;  // the draws' (first, second) outputs: first in the low half (little endian)
            std::memcpy(&pairs, m + 2 * i, sizeof pairs);
            const Bits drawn = (((pairs & 0xffffffffULL) >> 5u) << 26u) | ((pairs >> 32u) >> 6u);
            const Bits k = (Bits{} + (std::uint64_t{1} << 53u)) - drawn;
            // k in [0, 2^53] as a double (exact), in two halves: jump_log_lanes.hpp's conversion.
            const Bits magic = Bits{} + 0x4330000000000000ULL;
            const Bits high_bits = (k >> 32u) | magic, low_bits = (k & 0xffffffffULL) | magic;
            Values high, low;
            std::memcpy(&high, &high_bits, sizeof high), std::memcpy(&low, &low_bits, sizeof low);
            const Values x = (high - 0x1p52) * 0x1p32 + (low - 0x1p52);
            Bits x_bits;
            std::memcpy(&x_bits, &x, sizeof x_bits);
            const Bits shifted = x_bits + (one - half_bits);
            const Bits f_bits = (shifted & significand) + half_bits;
            const Bits e_bits = (shifted >> 52u) | 0x4330000000000000ULL;
            Values f, exponent;
            std::memcpy(&f, &f_bits, sizeof f), std::memcpy(&exponent, &e_bits, sizeof exponent);
            exponent = exponent - (0x1p52 + 1076.0);
            const Values log_v = jump_log_series(f, exponent);
            std::memcpy(logs.data() + i, &log_v, sizeof log_v);
        }
        return logs.data();
    }
    void row(std::int32_t node, Outputs& out, std::vector<std::int32_t>& cols_out) {
        const std::int32_t position = place_of[static_cast<std::size_t>(node)];
        const Lists* source = &lists;
        std::int32_t g = group_of[static_cast<std::size_t>(position)];
        const std::uint64_t t_list = ticks();
        if (g >= 0 && params.row_rates) {
            const Point& own_point = at[static_cast<std::size_t>(position)];
            const double point[3] = {own_point.x, own_point.y, own_point.z};
            const std::int32_t* first = candidates.data() + candidate_first[static_cast<std::size_t>(g)];
            const std::int32_t* last = candidates.data() + candidate_first[static_cast<std::size_t>(g) + 1];
            counts.candidates += static_cast<double>(last - first);
            copy_group(g, first, last);
            make_row_list(point, first, last);
            source = &own;
            g = 0;
        } else if (g < 0) {  // an unplaced row: its own list, its point the box
            own.ranges.clear(), own.runs.clear(), own.groups.clear();
            const Point& own_point = at[static_cast<std::size_t>(position)];
            const double point[3] = {own_point.x, own_point.y, own_point.z};
            make_list(c, model, params, point, point, own, far_scratch);
            source = &own;
            g = 0;
        }
        const Lists::Group& group = source->groups[static_cast<std::size_t>(g)];
        kept.clear(), ties.clear(), visits.clear();
        std::uint64_t t0 = ticks();
        counts.t_rest += t0 - t_list;
        {  // the row's dense outputs made in one go, and room for its kept cols
            std::size_t total = 0;
            for (std::int32_t r = 0; r < group.near_count; ++r) {
                const Range range = source->ranges[static_cast<std::size_t>(group.near_first + r)];
                total += static_cast<std::size_t>(range.end - range.begin);
            }
            out.window(total + 8);
            if (kept.capacity() < total + 64) kept.reserve(2 * total + 64);
        }
        for (std::int32_t r = 0; r < group.near_count; ++r) {
            const Range range = source->ranges[static_cast<std::size_t>(group.near_first + r)];
            counts.near_ranges += 1;
            dense(position, range.begin, range.end, out);
        }
        std::uint64_t t1 = ticks();
        // Jumps: logarithms computed ahead, 64 or the window's need at a time.
        std::size_t ahead = 0, used = 0;
        const double* L = nullptr;
        auto next_log = [&]() {
            if (used == ahead) {
                out.at += 2 * used;
                ahead = 64, used = 0;
                L = jump_logs(out, ahead);
            }
            return L[used++];
        };
        for (std::int32_t rr = 0; rr < group.run_count; ++rr) {
            const Run& run = source->runs[static_cast<std::size_t>(group.run_first + rr)];
            counts.runs += 1;
            const double w = per_miss[static_cast<std::size_t>(run.k0)];
            const Range* ranges = source->ranges.data() + run.first_range;
            std::int64_t pos = 0;
            std::int32_t ri = 0, range_start = 0;
            const std::int64_t length = run.length;
            for (;;) {
                const double jump = next_log() * w;
                counts.jumps += 1;
                if (!(jump < static_cast<double>(length - pos))) break;
                pos += static_cast<std::int64_t>(jump);
                while (pos >= range_start + (ranges[ri].end - ranges[ri].begin)) range_start += ranges[ri].end - ranges[ri].begin, ++ri;
                const std::int32_t target = ranges[ri].begin + static_cast<std::int32_t>(pos - range_start);
                if (target != position) visits.push_back({target, run.k0});
                if (++pos >= length) break;
            }
        }
        out.at += 2 * used;
        std::uint64_t t2 = ticks();
        if (!visits.empty()) {
            // Eight at a time on AVX2 lanes as the dense pairs, the draw's level shifted by the
            // run's bin (k0 2^20 ticks, T[k0] = 2^(-k0/8) rounded up: below a thousandth of a
            // tick, which FAR_SLACK covers with the quotient's rounding); bins beyond 512 and the
            // lanes within the margin by the double formula.
            const std::uint32_t* m = out.window(visits.size() + 8);
            std::size_t size = kept.size();
            kept.resize(size + visits.size() + 8);
            const std::size_t count = visits.size();
            visits.push_back({position, 0}), visits.resize(count + 8, {position, 0});  // lanes past the end
            auto exact_lane = [&](std::size_t v, int& kept_here) {
                const double q = p_of(position, visits[v].position) / bin_rate(visits[v].k0);
                double remainder;
                const int d = first_decision(q, m[v], remainder);
                kept_here = d > 0;
                if (d < 0) ties.push_back({id[static_cast<std::size_t>(visits[v].position)], remainder});
            };
            std::size_t v = 0;
#if defined(__AVX2__)
            if (level != NO_LEVEL && std::isfinite(margin)) {
                const __m256 xi = _mm256_set1_ps(fx[position]), yi = _mm256_set1_ps(fy[position]), zi = _mm256_set1_ps(fz[position]);
                const __m256i level_v = _mm256_set1_epi32(level), one = _mm256_set1_epi32(1);
                const __m256i lane_bins = _mm256_set1_epi32(512);
                const __m256 margin_v = _mm256_set1_ps(margin + 4.0f), decay_v = _mm256_set1_ps(decay_squared);
                const __m256i pick_position = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
                for (; v < count; v += 8) {
                    const std::size_t left = count - v;
                    const unsigned valid = left >= 8 ? 0xffu : (1u << left) - 1u;
                    const int* base = reinterpret_cast<const int*>(visits.data() + v);
                    const __m256i pos = _mm256_i32gather_epi32(base, pick_position, 4);
                    const __m256i bins = _mm256_i32gather_epi32(base + 1, pick_position, 4);
                    const __m256 dx = _mm256_sub_ps(_mm256_i32gather_ps(fx.data(), pos, 4), xi);
                    const __m256 dy = _mm256_sub_ps(_mm256_i32gather_ps(fy.data(), pos, 4), yi);
                    const __m256 dz = _mm256_sub_ps(_mm256_i32gather_ps(fz.data(), pos, 4), zi);
                    const __m256 sq = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
                    const __m256 q = _mm256_mul_ps(decay_v, sq);
                    const __m256i m24 = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + v)), 8);
                    const __m256i shifted = _mm256_add_epi32(level_v, _mm256_slli_epi32(_mm256_min_epi32(bins, lane_bins), 20));
                    const __m256 head_keep = _mm256_cvtepi32_ps(
                        _mm256_sub_epi32(shifted, _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_add_epi32(m24, one)))));
                    const __m256 head_drop = _mm256_cvtepi32_ps(_mm256_sub_epi32(shifted, _mm256_castps_si256(_mm256_cvtepi32_ps(m24))));
                    const __m256 keep_root = _mm256_sub_ps(_mm256_max_ps(head_keep, margin_v), margin_v);
                    const __m256 drop_root = _mm256_add_ps(_mm256_max_ps(head_drop, margin_v), margin_v);
                    const unsigned beyond = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bins, lane_bins))));
                    const unsigned accepted = static_cast<unsigned>(_mm256_movemask_ps(
                        _mm256_cmp_ps(q, _mm256_mul_ps(keep_root, keep_root), _CMP_LT_OQ))) & ~beyond;
                    const __m256 zero_draw = _mm256_castsi256_ps(_mm256_cmpeq_epi32(m24, _mm256_setzero_si256()));
                    const unsigned rejected = static_cast<unsigned>(_mm256_movemask_ps(
                        _mm256_andnot_ps(zero_draw, _mm256_cmp_ps(q, _mm256_mul_ps(drop_root, drop_root), _CMP_GT_OQ)))) & ~beyond;
                    unsigned keep_mask = accepted & valid;
                    unsigned open = valid & ~(accepted | rejected);
                    while (open) {
                        const int lane = __builtin_ctz(open);
                        open &= open - 1;
                        int kept_here = 0;
                        counts.far_exact += 1;
                        exact_lane(v + static_cast<std::size_t>(lane), kept_here);
                        if (kept_here) keep_mask |= 1u << lane;
                    }
                    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[keep_mask]));
                    const __m256i ids = _mm256_i32gather_epi32(id.data(), pos, 4);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept.data() + size), _mm256_permutevar8x32_epi32(ids, order));
                    size += static_cast<std::size_t>(__builtin_popcount(keep_mask));
                }
            }
#endif
            for (; v < count; ++v) {
                int kept_here = 0;
                exact_lane(v, kept_here);
                kept[size] = id[static_cast<std::size_t>(visits[v].position)];
                size += static_cast<std::size_t>(kept_here);
            }
            visits.resize(count);
            kept.resize(size);
            out.at += visits.size();
            counts.visits += static_cast<double>(visits.size());
        }
        for (const Tie& tie : ties) {
            counts.ties += 1;
            double remainder = tie.remainder;
            int d;
            while ((d = first_decision(remainder, out.next(), remainder)) < 0) {
            }
            if (d > 0) kept.push_back(tie.col);
        }
        std::uint64_t t3 = ticks();
        sort_cols(kept);
        cols_out.insert(cols_out.end(), kept.begin(), kept.end());
        counts.kept += static_cast<double>(kept.size());
        std::uint64_t t4 = ticks();
        counts.t_dense += t1 - t0, counts.t_jumps += t2 - t1, counts.t_accept += t3 - t2, counts.t_sort += t4 - t3;
    }
    std::vector<std::int32_t> place_of;
};

struct Input {
    int n = 0;
    double a = 0, b = 0;
    std::uint64_t seed1 = 0, seed2 = 0;
    Positions xyz;
};

Input read_text(const char* path) {
    Input in;
    FILE* f = std::fopen(path, "r");
    if (!f) std::exit(2);
    char buf[256];
    auto word = [&]() {
        if (std::fscanf(f, "%255s", buf) != 1) std::exit(3);
        return std::string(buf);
    };
    in.n = std::stoi(word());
    in.a = std::strtod(word().c_str(), nullptr);
    in.b = std::strtod(word().c_str(), nullptr);
    in.seed1 = std::strtoull(word().c_str(), nullptr, 10);
    in.seed2 = std::strtoull(word().c_str(), nullptr, 10);
    in.xyz.resize(static_cast<std::size_t>(in.n));
    for (auto& p : in.xyz)
        for (double& v : p) v = std::strtod(word().c_str(), nullptr);
    std::fclose(f);
    return in;
}

Input read_binary(const char* path) {
    Input in;
    FILE* f = std::fopen(path, "rb");
    if (!f) std::exit(2);
    if (std::fscanf(f, "%d %lf %lf %lu %lu", &in.n, &in.a, &in.b, &in.seed1, &in.seed2) != 5) std::exit(3);
    std::fgetc(f);  // the newline
    in.xyz.resize(static_cast<std::size_t>(in.n));
    if (std::fread(in.xyz.data(), sizeof(double) * 3, in.xyz.size(), f) != in.xyz.size()) std::exit(4);
    std::fclose(f);
    return in;
}

struct Result {
    std::vector<std::int32_t> rows, cols;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s check FILE [group near_bin] | bench FILE repeats [group near_bin]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const bool bench = mode == "bench";
    Input in = bench ? read_binary(argv[2]) : read_text(argv[2]);
    Params params;
    const int extra = bench ? 4 : 3;
    if (argc > extra) params.group = std::atoi(argv[extra]);
    if (argc > extra + 1) params.near_bin = std::atoi(argv[extra + 1]);
    const bool space_order = argc > extra + 2 ? std::atoi(argv[extra + 2]) != 0 : true;
    if (argc > extra + 3) params.row_rates = std::atoi(argv[extra + 3]) != 0;
    const int repeats = bench ? std::atoi(argv[3]) : 1;
    constexpr int bins_count = 24;  // PROTOTYPE_CHECK's, summed over the repeats
    double kept_in[bins_count] = {}, mean[bins_count] = {}, variance[bins_count] = {};
    const std::uint64_t first_seed = in.seed1;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        in.seed1 = first_seed + static_cast<std::uint64_t>(repeat);  // each repeat its own sample
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t c0 = ticks();
        SkipTargets targets = whole_targets(in.n, &in.xyz);
        const auto t1 = std::chrono::steady_clock::now();
        Sampler sampler(targets.classes[0], Model{in.a, in.b}, params);
        sampler.place_of = targets.place;
        sampler.make_lists();
        const auto t2 = std::chrono::steady_clock::now();
        Result result;
        std::vector<std::int32_t> swept;  // kept cols in the order the rows were swept
        std::vector<std::int64_t> first_col(static_cast<std::size_t>(in.n) + 1, 0);
        std::vector<std::int32_t> row_count(static_cast<std::size_t>(in.n), 0);
        swept.reserve(bench ? 1u << 24 : 0u);
        auto t_order = t2;
        if (in.n >= 2) {
            // Each row's segment of its block's stream: the block's start advanced by
            // (row - first row of the block) * 2^40 outputs.
            std::vector<std::uint64_t> row_state(static_cast<std::size_t>(in.n));
            const Pcg32 first_block = pcg32_seeded(in.seed1, in.seed2);
            const Pcg32Jump segment = pcg32_jump(first_block.increment, std::uint64_t{1} << 40u);
            for (std::int64_t block = 0; block < skip_block_count(in.n); ++block) {
                std::uint64_t state =
                    pcg32_seeded(in.seed1 + static_cast<std::uint64_t>(block) * SKIP_BLOCK_SEED_STEP, in.seed2).state;
                const std::int32_t first = static_cast<std::int32_t>(block * SKIP_BLOCK_ROWS);
                const std::int32_t end = std::min<std::int32_t>(in.n, first + SKIP_BLOCK_ROWS);
                for (std::int32_t row = first; row < end; ++row) row_state[static_cast<std::size_t>(row)] = state, state = jumped(state, segment);
            }
            // Rows swept in index order, or in the tree's (space) order: the edges are the same.
            std::vector<std::int32_t> sweep_order(static_cast<std::size_t>(in.n));
            for (std::int32_t k = 0; k < in.n; ++k)
                sweep_order[static_cast<std::size_t>(k)] = space_order ? targets.classes[0].nodes[static_cast<std::size_t>(k)] : k;
            Outputs out(first_block);
            std::vector<std::int64_t> start_of(static_cast<std::size_t>(in.n));
            for (const std::int32_t row : sweep_order) {
                out.reset(Pcg32{row_state[static_cast<std::size_t>(row)], first_block.increment});
                const std::size_t before = swept.size();
                sampler.row(row, out, swept);
                start_of[static_cast<std::size_t>(row)] = static_cast<std::int64_t>(before);
                row_count[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(swept.size() - before);
            }
            t_order = std::chrono::steady_clock::now();
            // The edges in (row, col) order.
            for (std::int32_t row = 0; row < in.n; ++row)
                first_col[static_cast<std::size_t>(row) + 1] = first_col[static_cast<std::size_t>(row)] + row_count[static_cast<std::size_t>(row)];
            result.cols.resize(swept.size());
            for (std::int32_t row = 0; row < in.n; ++row)
                std::memcpy(result.cols.data() + first_col[static_cast<std::size_t>(row)],
                            swept.data() + start_of[static_cast<std::size_t>(row)],
                            sizeof(std::int32_t) * static_cast<std::size_t>(row_count[static_cast<std::size_t>(row)]));
            if (!bench)
                for (std::int32_t row = 0; row < in.n; ++row) result.rows.insert(result.rows.end(), static_cast<std::size_t>(row_count[static_cast<std::size_t>(row)]), row);
        }
        const auto t3 = std::chrono::steady_clock::now();
        const std::uint64_t c3 = ticks();
        if (!bench) {
            for (std::size_t e = 0; e < result.cols.size(); ++e) std::printf("%d %d\n", result.rows[e], result.cols[e]);
            return 0;
        }
        const double total = seconds(t0, t3), per_tick = total / static_cast<double>(c3 - c0);
        const Counts& k = sampler.counts;
        const double kept = k.kept, ns = 1e9 / kept;
        const double list_bytes = static_cast<double>(sampler.lists.bytes() + sampler.candidates.size() * sizeof(std::int32_t) +
                                                      sampler.candidate_first.size() * sizeof(std::int64_t));
        std::size_t near_ranges = 0, far_ranges = 0;
        for (const auto& g : sampler.lists.groups) near_ranges += static_cast<std::size_t>(g.near_count);
        far_ranges = sampler.lists.ranges.size() - near_ranges;
        std::printf(
            "repeat %d: n %d kept %.0f (degree %.2f) %s group %d near_bin %d | ns/edge total %.1f = tree %.1f + lists %.1f + "
            "rows %.1f [row lists %.1f, dense %.1f, jumps %.1f, accept %.1f, sort %.1f] + order %.1f (%s)\n"
            "  per kept edge: candidates %.2f (exact bins %.4f), dense pairs %.2f (exact %.3f, far exact %.4f), near ranges %.3f, runs %.3f, jumps %.3f, visits %.3f, ties %.0f;"
            " groups %zu, per group: near ranges %.1f, far ranges %.1f, runs %.1f, candidates %.1f; lists %.1f MB (%.2f B/node)\n",
            repeat, in.n, kept, kept / in.n, params.row_rates ? "row rates" : "group rates", params.group, params.near_bin, total * ns, seconds(t0, t1) * ns,
            seconds(t1, t2) * ns, seconds(t2, t_order) * ns, static_cast<double>(k.t_rest) * per_tick * ns, static_cast<double>(k.t_dense) * per_tick * ns,
            static_cast<double>(k.t_jumps) * per_tick * ns, static_cast<double>(k.t_accept) * per_tick * ns,
            static_cast<double>(k.t_sort) * per_tick * ns, seconds(t_order, t3) * ns, space_order ? "rows in space order" : "rows in index order", k.candidates / kept, k.exact_bins / kept, k.dense / kept, k.dense_exact / kept, k.far_exact / kept, k.near_ranges / kept,
            k.runs / kept, k.jumps / kept, k.visits / kept, k.ties,
            std::max(sampler.lists.groups.size(), sampler.candidate_first.size() - 1),
            static_cast<double>(near_ranges) / std::max<std::size_t>(1, sampler.lists.groups.size()),
            static_cast<double>(far_ranges) / std::max<std::size_t>(1, sampler.lists.groups.size()),
            static_cast<double>(sampler.lists.runs.size()) / std::max<std::size_t>(1, sampler.lists.groups.size()),
            static_cast<double>(sampler.candidates.size()) / std::max<std::size_t>(1, sampler.candidate_first.size() - 1),
            list_bytes / 1e6, list_bytes / in.n);
        if (const char* check = std::getenv("PROTOTYPE_CHECK")) {
            // Brute force over every pair of every (n / rows)-th row: kept edges per bin of b d
            // (0.5 wide, the last open) against the sum of p, as z-scores (the large-n check of the
            // fast paths, which the comparison with the reference sees only at small n).
            const int rows = std::max(1, std::atoi(check));
            const int stride = std::max(1, in.n / rows);
            auto bin_of_distance = [&](double d) { return std::min(bins_count - 1, static_cast<int>(d * in.b / 0.5)); };
            for (int i = 0; i < in.n; i += stride) {
                const auto& p = in.xyz[static_cast<std::size_t>(i)];
                for (std::int64_t e = first_col[static_cast<std::size_t>(i)]; e < first_col[static_cast<std::size_t>(i) + 1]; ++e) {
                    const auto& q = in.xyz[static_cast<std::size_t>(result.cols[static_cast<std::size_t>(e)])];
                    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                    kept_in[bin_of_distance(std::sqrt((dx * dx + dy * dy) + dz * dz))] += 1;
                }
                for (int j = 0; j < in.n; ++j) {
                    if (j == i) continue;
                    const auto& q = in.xyz[static_cast<std::size_t>(j)];
                    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                    const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
                    const double pr = clamped_probability(std::exp(d * -in.b) * in.a);
                    mean[bin_of_distance(d)] += pr, variance[bin_of_distance(d)] += pr * (1 - pr);
                }
            }
            double chi2 = 0, worst = 0, all_kept = 0, all_mean = 0, all_variance = 0;
            int dof = 0;
            for (int k = 0; k < bins_count; ++k) {
                if (!(variance[k] > 0)) continue;
                const double z = (kept_in[k] - mean[k]) / std::sqrt(variance[k]);
                chi2 += z * z, ++dof, worst = std::max(worst, std::fabs(z));
                all_kept += kept_in[k], all_mean += mean[k], all_variance += variance[k];
            }
            std::printf("  check (%d rows, repeats 0..%d summed, brute force): kept %.0f expected %.1f z %+.2f; chi2 %.1f on %d bins; max |z| %.2f\n",
                        (in.n + stride - 1) / stride, repeat, all_kept, all_mean, (all_kept - all_mean) / std::sqrt(all_variance),
                        chi2, dof, worst);
        }
        if (std::getenv("PROTOTYPE_ROW_RATES")) {
            // Rows re-binning only the candidates whose group bin is at most a limit (the rest
            // at the group's bin): expected counts, not drawn.
            for (const int limit : {K_MAX + 1, 64, 48, 40, 32}) {
                const auto counted = sampler.count_row_rates(limit);
                std::printf("  rows re-bin candidates of group bin <= %d (expected, per kept edge): re-binned %.2f, dense pairs %.2f, "
                            "far visits %.3f, runs %.3f\n",
                            limit, counted.candidates / kept, counted.dense / kept, counted.visits / kept, counted.runs / kept);
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
