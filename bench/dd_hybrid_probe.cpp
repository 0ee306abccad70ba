// A probe of a dual-tree stream for DD2's skip method (p = a exp(-b d), d Euclidean in
// 3-D, every ordered pair one Bernoulli trial): not the landed stream, a measurement of what
// a stream that sweeps rows leaf by leaf would cost. Figures and what they say:
// bench/README.md, "A dual-tree stream for DD2".
//   - one kd-tree (split at the median of the widest axis, leaves of at most `leaf` nodes),
//     nodes in tree order, so every tree node is one contiguous range of rows and of cols;
//   - the rows are swept in chunks (subtrees of at most 1,024 rows, each with streams of its
//     own); per chunk a dual-tree walk from (chunk, root) bounds every pair of boxes (A, B)
//     by p̄ = a exp(-b dmin(A, B)), the rate rounded up to a bin (eighths of powers of two,
//     so a table, not an exp and a log1p, per box pair);
//   - a pair of boxes with p̄ |A| |B| <= far_visits is FAR: one geometric run over its
//     |A| |B| positions (row-major) at the bin's rate, jump logarithms computed 256 ahead on
//     vector lanes (models/skip/jump_log_lanes.hpp); the visits are listed, then decided
//     eight at a time like the dense pairs, u24 < p / r, the rate's bin shifting the draw's
//     level (far_lanes 0: one at a time, u53 < p / r with the C library's exp);
//   - a pair of leaves with p̄ >= near_rate is NEAR: decided densely as the exact method
//     does (one draw u = m 2^-24 per pair, p > u), eight pairs per AVX2 step from float
//     squared distances and thresholds derived from the draw (models/sweep/distance_bounds.hpp),
//     the double formula only for the few pairs within the thresholds' margin; row_split 1
//     bounds each row of the pair on its own first and runs the rows below near_rate;
//   - any other pair of boxes is split (the one with more nodes, a leaf never);
//     a pair of leaves below near_rate that still expects more visits is a far run anyway.
// Every decision is thus the double formula's, so the edges have the model's distribution
// (the stream is not the landed one's). The probe checks it: kept edges of every
// (n / check_rows)-th row per bin of b d against the sum of p over all pairs of those rows
// in the bin (brute force), summed over the repeats, as z-scores.
//
// Build: g++ -O2 -mavx2 -ffp-contract=off -std=c++20 -I. bench/dd_hybrid_probe.cpp -o /tmp/dd_hybrid_probe
// Run:   taskset -c 7 /tmp/dd_hybrid_probe n degree [leaf near_rate far_visits repeats check_rows seed row_split far_lanes]
//        (defaults: leaf 32, near_rate 0.05, far_visits 1, repeats 3, check_rows 1000, seed 1, row_split 0,
//        far_lanes 1). PROBE_MICRO=1 times the dense kernel alone on one pair of leaves, its draws
//        alone, and its decisions alone (one batch of draws replayed).
// Prints one line per repeat (ns per kept edge per phase, counts per kept edge) and the check;
// positions uniform in the unit cube, a = 1, b = (8 pi n / degree)^(1/3) (the degree of an
// unbounded space; the cube's faces lower it). Without AVX2 the dense and far decisions
// take a plain loop (not timed here).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "models/skip/skip_stream.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "random/pcg32.hpp"

// The vector fill of the jump logarithms, in a namespace of its own: its series header is
// included a second time there, as the kernels' target regions include it.
#if defined(__AVX2__)
namespace korvex::lanes {
#include "models/skip/jump_log_lanes.hpp"
}
using JumpFill = korvex::lanes::JumpLogLanes;
#else
using JumpFill = korvex::JumpLogsPortable;  // 256-bit lanes without AVX would change the ABI
#endif

using namespace korvex;

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Settings {
    int n = 200000;
    double degree = 50;
    int leaf = 32;
    double near_rate = 0.05;
    double far_visits = 1.0;
    int repeats = 3;
    int check_rows = 1000;
    std::uint64_t seed = 1;
    int chunk = 1024;
    int far_lanes = 1;  // far visits decided on vector lanes (u24) or one at a time (u53)
    int row_split = 0;  // near leaf pairs: each row bounded on its own first
    double a = 1.0, b = 0.0;
};

struct Node {
    double lo[3], hi[3];
    std::int32_t begin, end, first, second;  // first = -1 for a leaf
};

// Nodes in tree order: positions as doubles (the exact formula) and as floats minus the
// cube's centre (the dense test), each padded by 8 for the vector tail.
struct Tree {
    std::vector<Node> nodes;
    std::vector<double> x, y, z;
    std::vector<float> fx, fy, fz;
    std::vector<std::int32_t> id;
};

int build_node(Tree& tree, std::vector<std::array<double, 3>>& points, std::vector<std::int32_t>& ids, int begin,
               int end, int leaf) {
    Node node{};
    for (int k = 0; k < 3; ++k) node.lo[k] = INFINITY, node.hi[k] = -INFINITY;
    for (int i = begin; i < end; ++i)
        for (int k = 0; k < 3; ++k)
            node.lo[k] = std::min(node.lo[k], points[i][k]), node.hi[k] = std::max(node.hi[k], points[i][k]);
    node.begin = begin, node.end = end, node.first = node.second = -1;
    const int at = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(node);
    if (end - begin <= leaf) return at;
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
    const int middle = begin + (end - begin) / 2;
    // Sort points and ids together through an index permutation of the range.
    std::vector<int> order(end - begin);
    for (int i = 0; i < end - begin; ++i) order[i] = begin + i;
    std::nth_element(order.begin(), order.begin() + (middle - begin), order.end(), [&](int l, int r) {
        return points[l][axis] < points[r][axis] || (points[l][axis] == points[r][axis] && ids[l] < ids[r]);
    });
    std::vector<std::array<double, 3>> moved(end - begin);
    std::vector<std::int32_t> moved_ids(end - begin);
    for (int i = 0; i < end - begin; ++i) moved[i] = points[order[i]], moved_ids[i] = ids[order[i]];
    std::copy(moved.begin(), moved.end(), points.begin() + begin);
    std::copy(moved_ids.begin(), moved_ids.end(), ids.begin() + begin);
    const int first = build_node(tree, points, ids, begin, middle, leaf);
    const int second = build_node(tree, points, ids, middle, end, leaf);
    tree.nodes[at].first = first, tree.nodes[at].second = second;
    return at;
}

Tree build_tree(const std::vector<std::array<double, 3>>& original, int leaf) {
    Tree tree;
    const int n = static_cast<int>(original.size());
    std::vector<std::array<double, 3>> points = original;
    tree.id.resize(n);
    for (int i = 0; i < n; ++i) tree.id[i] = i;
    tree.nodes.reserve(4 * n / leaf + 16);
    build_node(tree, points, tree.id, 0, n, leaf);
    for (auto* v : {&tree.x, &tree.y, &tree.z}) v->assign(n + 8, 0.0);
    for (auto* v : {&tree.fx, &tree.fy, &tree.fz}) v->assign(n + 8, 0.0f);
    for (int i = 0; i < n; ++i) {
        tree.x[i] = points[i][0], tree.y[i] = points[i][1], tree.z[i] = points[i][2];
        tree.fx[i] = static_cast<float>(points[i][0] - 0.5);
        tree.fy[i] = static_cast<float>(points[i][1] - 0.5);
        tree.fz[i] = static_cast<float>(points[i][2] - 0.5);
    }
    return tree;
}

// Rates per bin k of t = b dmin: r_k = exp(-k delta) (1 + 2^-32) >= exp(-t) for t in
// [k delta, (k+1) delta), and 1 / log1p(-r_k); the last bin (t beyond exp's range) is rate 0.
constexpr int RATE_BINS_PER_OCTAVE = 8;
struct RateTable {
    double delta, inverse_delta;
    int bins;
    std::vector<double> rate, per_miss;
    RateTable(double a) {
        delta = std::log(2.0) / RATE_BINS_PER_OCTAVE;
        inverse_delta = 1.0 / delta;
        bins = static_cast<int>(760.0 / delta) + 1;
        rate.resize(bins + 1), per_miss.resize(bins + 1);
        for (int k = 0; k < bins; ++k) {
            const double r = clamped_probability(a * std::exp(-k * delta) * (1 + 0x1p-32));
            rate[k] = r;
            per_miss[k] = r < 1.0 ? 1.0 / std::log1p(-r) : 0.0;
        }
        rate[bins] = 0.0, per_miss[bins] = 0.0;
    }
    int bin(double t) const {
        const double scaled = t * inverse_delta * (1 - 0x1p-40);
        return scaled < bins ? static_cast<int>(scaled) : bins;
    }
};

struct Counts {
    double box_pairs = 0, near_pairs = 0, near_leaf_pairs = 0, near_exact = 0, near_kept = 0;
    double far_exact = 0, row_runs = 0, far_runs = 0, far_jumps = 0, far_visits = 0, far_kept = 0;
    double t_tree = 0, t_walk = 0, t_near = 0, t_far_runs = 0, t_far_accept = 0, t_sort = 0;
};

// Kept edges of a chunk: rows as tree positions (the chunk's rows are one range of them),
// cols as nodes; room for 8 more than `used`, so a vector store never checks.
struct EdgeBuffer {
    std::vector<std::uint32_t> rows, cols;
    std::size_t used = 0;
    void make_room(std::size_t count) {
        if (rows.size() < used + count + 8) {
            const std::size_t size = std::max(2 * rows.size(), used + count + 8);
            rows.resize(size), cols.resize(size);
        }
    }
};

// Entry `mask` lists the lanes set in `mask` first, in increasing order (as ops_avx2.hpp's).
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

// The dense draws: 32 pcg32 lanes (8 vectors of 4 states), 512 draws at a time.
struct DenseDraws {
    static constexpr int lanes = 32, batch = 512;
    alignas(32) std::uint64_t state[lanes];
    alignas(32) std::uint32_t m[batch + 8];
    std::uint64_t increment;
    int taken = batch;
    DenseDraws(std::uint64_t seed, std::uint64_t sequence) {
        Pcg32 rng = pcg32_seeded(seed, sequence);
        increment = rng.increment;
        for (int i = 0; i < lanes; ++i) state[i] = rng.state, next_u32(rng);
    }
    bool replay = false;  // PROBE_MICRO only: the same batch again, to time the decisions alone
    void refill() {
        if (replay) {
            taken = 0;
            return;
        }
        const Pcg32Jump step = pcg32_jump(increment, lanes);  // each lane its own stride of the stream
#if defined(__AVX2__)
        const __m256i mul = _mm256_set1_epi64x(static_cast<long long>(step.multiplier));
        const __m256i mul_high = _mm256_srli_epi64(mul, 32);
        const __m256i add = _mm256_set1_epi64x(static_cast<long long>(step.increment));
        __m256i s[8];
        for (int v = 0; v < 8; ++v) s[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state + 4 * v));
        for (int r = 0; r < batch / lanes; ++r) {
            for (int v = 0; v < 8; v += 2) {
                // pcg32's XSH-RR output of two vectors of states, as ops_avx2.hpp computes it.
                const __m256 fa = _mm256_castsi256_ps(s[v]), fb = _mm256_castsi256_ps(s[v + 1]);
                const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88));
                const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD));
                const __m256i sh = _mm256_or_si256(_mm256_slli_epi32(high, 5), _mm256_srli_epi32(low, 27));
                const __m256i xs = _mm256_xor_si256(sh, _mm256_srli_epi32(high, 13));
                const __m256i rot = _mm256_srli_epi32(high, 27);
                const __m256i out = _mm256_or_si256(_mm256_srlv_epi32(xs, rot),
                                                    _mm256_sllv_epi32(xs, _mm256_sub_epi32(_mm256_set1_epi32(32), rot)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + r * lanes + v * 4), _mm256_srli_epi32(out, 8));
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
                m[r * lanes + i] = pcg32_output(state[i]) >> 8u;
                state[i] = jumped(state[i], step);
            }
#endif
        taken = 0;
    }
    // `count` (at most batch) consecutive draws, padded to a multiple of 8: a request that
    // the batch's rest cannot meet starts a new batch (the rest is passed over).
    const std::uint32_t* next(int count) {
        const int padded = (count + 7) & ~7;
        if (taken + padded > batch) refill();
        const std::uint32_t* at = m + taken;
        taken += padded;
        return at;
    }
    // The next 8 draws (m < 2^24).
    const std::uint32_t* next8() {
        if (taken + 8 > batch) refill();
        const std::uint32_t* at = m + taken;
        taken += 8;
        return at;
    }
};

#if defined(__AVX2__)
// The lanes a step keeps, of 8 pairs with squared distances `s` and 24-bit draws at `mp`
// (their thresholds' headroom given): by the thresholds where a pair is clear of the
// margin, by `exact_keep(lane)` (the double formula) inside it. `excluded` lanes neither
// accept nor reject by a threshold; `exact` counts the formula's uses.
template <class ExactKeep>
inline unsigned decide_lanes(__m256 s, __m256 headroom, const std::uint32_t* mp, __m256 margin_v, __m256 decay_v,
                             unsigned valid, unsigned excluded, double& exact, ExactKeep&& exact_keep) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mp));
    const __m256 held = _mm256_max_ps(headroom, margin_v);
    const __m256 accept_root = _mm256_sub_ps(held, margin_v);
    const __m256 reject_root = _mm256_add_ps(held, margin_v);
    const __m256 q = _mm256_mul_ps(decay_v, s);
    const unsigned accepted = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_cmp_ps(q, _mm256_mul_ps(accept_root, accept_root), _CMP_LT_OQ))) & ~excluded;
    const __m256 undrawn = _mm256_castsi256_ps(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()));
    const unsigned rejected = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_andnot_ps(undrawn, _mm256_cmp_ps(q, _mm256_mul_ps(reject_root, reject_root), _CMP_GT_OQ)))) & ~excluded;
    unsigned kept = accepted & valid;
    unsigned open = valid & ~(accepted | rejected);
    if (open) [[unlikely]] {
        do {
            const int lane = std::countr_zero(open);
            open &= open - 1;
            exact += 1;
            if (exact_keep(lane)) kept |= 1u << lane;
        } while (open);
    }
    return kept;
}
#endif

struct FarTask {
    std::int32_t a, b, bin;
};
// Listed visits: row and col as tree positions, the rate's bin, the float squared distance.
struct Visits {
    std::vector<std::uint32_t> row, col;
    std::vector<std::int32_t> bin;
    std::vector<float> squared;
    std::size_t used = 0;
    void clear() { used = 0; }
    void make_room(std::size_t count) {
        if (row.size() < used + count + 8) {
            const std::size_t size = std::max(2 * row.size(), used + count + 8);
            row.resize(size), col.resize(size), bin.resize(size), squared.resize(size);
        }
    }
};

struct Sampler {
    const Settings& settings;
    const Tree& tree;
    const RateTable& rates;
    std::int32_t level;
    float decay_squared, margin;
    Counts counts;
    EdgeBuffer edges;  // of the current chunk
    std::vector<std::pair<std::int32_t, std::int32_t>> near_tasks, stack;
    std::vector<FarTask> far_tasks;
    Visits visits;
    int row_order[4096], row_bin[4096];  // a near leaf's rows split into dense ones and runs

    KORVEX_ALWAYS_INLINE void visit(std::uint32_t i, std::uint32_t j, int bin) {
        if (i == j) return;
        visits.make_room(1);
        const std::size_t at = visits.used++;
        const float dx = tree.fx[j] - tree.fx[i], dy = tree.fy[j] - tree.fy[i], dz = tree.fz[j] - tree.fz[i];
        visits.row[at] = i, visits.col[at] = j, visits.bin[at] = bin;
        visits.squared[at] = (dx * dx + dy * dy) + dz * dz;
    }

    Sampler(const Settings& s, const Tree& t, const RateTable& r) : settings(s), tree(t), rates(r) {
        const DecayConstants constants = decay_constants(s.a, s.b);
        level = constants.level, decay_squared = constants.decay_squared;
        margin = distance_margin(0.5, s.b);
    }

    double exact_p(std::uint32_t i, std::uint32_t j) const {
        const double dx = tree.x[i] - tree.x[j], dy = tree.y[i] - tree.y[j], dz = tree.z[i] - tree.z[j];
        const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
        return clamped_probability(settings.a * std::exp(d * -settings.b));
    }

    __attribute__((noinline)) void walk(int chunk) {
        stack.clear();
        stack.push_back({chunk, 0});
        const double b = settings.b;
        while (!stack.empty()) {
            const auto [ia, ib] = stack.back();
            stack.pop_back();
            const Node& A = tree.nodes[ia];
            const Node& B = tree.nodes[ib];
            counts.box_pairs += 1;
            double d2 = 0;
            for (int k = 0; k < 3; ++k) {
                const double gap = std::max({0.0, A.lo[k] - B.hi[k], B.lo[k] - A.hi[k]});
                d2 += gap * gap;
            }
            const int bin = rates.bin(std::sqrt(d2) * b);
            const double rate = rates.rate[bin];
            const double pairs = static_cast<double>(A.end - A.begin) * (B.end - B.begin);
            if (rate * pairs <= settings.far_visits) {
                if (rate > 0) far_tasks.push_back({ia, ib, bin});
                continue;
            }
            const bool a_leaf = A.first < 0, b_leaf = B.first < 0;
            if (a_leaf && b_leaf) {
                if (rate >= settings.near_rate)
                    near_tasks.push_back({ia, ib});
                else
                    far_tasks.push_back({ia, ib, bin});
                continue;
            }
            if (!a_leaf && (b_leaf || A.end - A.begin >= B.end - B.begin)) {
                stack.push_back({A.second, ib});
                stack.push_back({A.first, ib});
            } else {
                stack.push_back({ia, B.second});
                stack.push_back({ia, B.first});
            }
        }
    }

    // Row i against the cols [jb, je), one draw per pair; kept cols written at `out`.
    KORVEX_ALWAYS_INLINE std::size_t dense_row(int i, int jb, int je, bool self, DenseDraws& draws,
                                               std::uint32_t* rows, std::uint32_t* cols, std::size_t out,
                                               double& exact) const {
        const float* fx = tree.fx.data();
        const float* fy = tree.fy.data();
        const float* fz = tree.fz.data();
        const std::int32_t* id = tree.id.data();
#if defined(__AVX2__)
        const __m256i row_v = _mm256_set1_epi32(i);
        const __m256 xi = _mm256_set1_ps(fx[i]), yi = _mm256_set1_ps(fy[i]), zi = _mm256_set1_ps(fz[i]);
        const __m256i level_v = _mm256_set1_epi32(level);
        const __m256 margin_v = _mm256_set1_ps(margin), decay_v = _mm256_set1_ps(decay_squared);
        // The row's draws in one piece, held locally: the stores below may alias memory.
        const std::uint32_t* row_draws = draws.next(je - jb);
        for (int j0 = jb; j0 < je; j0 += 8, row_draws += 8) {
            const int left = je - j0;
            unsigned valid = left >= 8 ? 0xffu : (1u << left) - 1u;
            if (self && i >= j0 && i < j0 + 8) valid &= ~(1u << (i - j0));
            const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(fx + j0), xi);
            const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(fy + j0), yi);
            const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(fz + j0), zi);
            const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)),
                                           _mm256_mul_ps(dz, dz));
            const std::uint32_t* mp = row_draws;
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mp));
            const __m256i ticks = _mm256_castps_si256(_mm256_cvtepi32_ps(m));
            const __m256 headroom = _mm256_cvtepi32_ps(_mm256_sub_epi32(level_v, ticks));
            const unsigned kept = decide_lanes(s, headroom, mp, margin_v, decay_v, valid, 0u, exact, [&](int lane) {
                return static_cast<double>(mp[lane]) * 0x1p-24 < exact_p(i, j0 + lane);
            });
            // Branch free: all eight written, the kept ones first.
            const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[kept]));
            const __m256i ids = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(id + j0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + out), row_v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + out), _mm256_permutevar8x32_epi32(ids, order));
            out += static_cast<std::size_t>(std::popcount(kept));
        }
#else
        const auto row = static_cast<std::uint32_t>(i);
        for (int j0 = jb; j0 < je; j0 += 8) {
            const std::uint32_t* mp = draws.next8();
            for (int lane = 0; lane < 8 && j0 + lane < je; ++lane) {
                const int j = j0 + lane;
                if (self && j == i) continue;
                const float dx = fx[j] - fx[i], dy = fy[j] - fy[i], dz = fz[j] - fz[i];
                const float q = decay_squared * ((dx * dx + dy * dy) + dz * dz);
                const DistanceThresholds th = distance_thresholds(level, draw_ticks(mp[lane]), margin);
                bool keep = q < th.accept_below;
                if (!keep && !(q > th.reject_above && mp[lane] != 0)) {
                    exact += 1;
                    keep = static_cast<double>(mp[lane]) * 0x1p-24 < exact_p(i, j);
                }
                if (keep) rows[out] = row, cols[out++] = static_cast<std::uint32_t>(id[j]);
            }
        }
#endif
        return out;
    }

    // The run over the positions k = 0 .. height * width - 1 of rows row0 + k / width and
    // cols col0 + k % width at the rate of `bin` (rate < 1): its visits listed. The jump
    // logarithms are read a window at a time and the visits' room made once per window.
    KORVEX_ALWAYS_INLINE void run(std::uint32_t row0, std::uint32_t col0, std::uint32_t height, std::uint32_t width,
                                  int bin, JumpLogsAhead<JumpFill>& jumps) {
        const double per_miss = rates.per_miss[bin];
        // Signed: x86 converts int64 <-> double in one instruction, uint64 in several.
        const std::int64_t length = std::int64_t{height} * width;
        std::int64_t position = 0;
        const float* fx = tree.fx.data();
        const float* fy = tree.fy.data();
        const float* fz = tree.fz.data();
        for (;;) {
            int count = 0;
            const double* logs = jumps.window(count);
            visits.make_room(static_cast<std::size_t>(count));
            std::size_t at = visits.used;
            int used = 0;
            bool done = false;
            while (used < count) {
                const double jump = logs[used++] * per_miss;
                if (!(jump < static_cast<double>(length - position))) {
                    done = true;
                    break;
                }
                position += static_cast<std::int64_t>(jump);
                const auto k = static_cast<std::uint32_t>(position);
                const std::uint32_t i = row0 + k / width, j = col0 + k % width;
                const float dx = fx[j] - fx[i], dy = fy[j] - fy[i], dz = fz[j] - fz[i];
                visits.row[at] = i, visits.col[at] = j, visits.bin[at] = bin;
                visits.squared[at] = (dx * dx + dy * dy) + dz * dz;
                at += i != j;  // the row itself is passed over
                if (++position >= length) {
                    done = true;
                    break;
                }
            }
            jumps.take(used);
            counts.far_jumps += used;
            visits.used = at;
            if (done) return;
        }
    }

    __attribute__((noinline)) void near(DenseDraws& draws, JumpLogsAhead<JumpFill>& jumps) {
        double exact = 0;
        for (const auto& [ia, ib] : near_tasks) {
            const Node& A = tree.nodes[ia];
            const Node& B = tree.nodes[ib];
            counts.near_leaf_pairs += 1;
            edges.make_room(static_cast<std::size_t>(A.end - A.begin) * (B.end - B.begin));
            std::uint32_t* const rows = edges.rows.data();
            std::uint32_t* const cols = edges.cols.data();
            const std::size_t begin = edges.used;
            std::size_t out = begin;
            if (!settings.row_split) {
                counts.near_pairs += static_cast<double>(A.end - A.begin) * (B.end - B.begin);
                for (int i = A.begin; i < A.end; ++i)
                    out = dense_row(i, B.begin, B.end, ia == ib, draws, rows, cols, out, exact);
            } else {
                // Each row's own bound on B, without a branch on it: rows listed as dense
                // (from the front) or as runs (from the back), then each list in turn.
                const int height = A.end - A.begin;
                int dense = 0, runs = height;
                for (int i = A.begin; i < A.end; ++i) {
                    const double gx = std::max(0.0, std::max(tree.x[i] - B.hi[0], B.lo[0] - tree.x[i]));
                    const double gy = std::max(0.0, std::max(tree.y[i] - B.hi[1], B.lo[1] - tree.y[i]));
                    const double gz = std::max(0.0, std::max(tree.z[i] - B.hi[2], B.lo[2] - tree.z[i]));
                    const int bin = rates.bin(std::sqrt((gx * gx + gy * gy) + gz * gz) * settings.b);
                    const bool near_row = rates.rate[bin] >= settings.near_rate;
                    row_order[near_row ? dense : runs - 1] = i;
                    row_bin[near_row ? dense : runs - 1] = bin;
                    dense += near_row, runs -= !near_row;
                }
                counts.near_pairs += static_cast<double>(dense) * (B.end - B.begin);
                counts.row_runs += height - dense;
                for (int r = 0; r < dense; ++r)
                    out = dense_row(row_order[r], B.begin, B.end, ia == ib, draws, rows, cols, out, exact);
                for (int r = dense; r < height; ++r)
                    run(static_cast<std::uint32_t>(row_order[r]), static_cast<std::uint32_t>(B.begin), 1,
                        static_cast<std::uint32_t>(B.end - B.begin), row_bin[r], jumps);
            }
            counts.near_kept += static_cast<double>(out - begin);
            edges.used = out;
        }
        counts.near_exact += exact;
    }

    __attribute__((noinline)) void far_runs(JumpLogsAhead<JumpFill>& jumps) {
        for (const FarTask& task : far_tasks) {
            const Node& A = tree.nodes[task.a];
            const Node& B = tree.nodes[task.b];
            const std::uint32_t width = static_cast<std::uint32_t>(B.end - B.begin);
            const std::uint64_t length = static_cast<std::uint64_t>(A.end - A.begin) * width;
            const double rate = rates.rate[task.bin];
            counts.far_runs += 1;
            if (rate >= 1.0) {
                for (std::uint64_t k = 0; k < length; ++k)
                    visit(static_cast<std::uint32_t>(A.begin + k / width), static_cast<std::uint32_t>(B.begin + k % width),
                          task.bin);
                continue;
            }
            run(static_cast<std::uint32_t>(A.begin), static_cast<std::uint32_t>(B.begin),
                static_cast<std::uint32_t>(A.end - A.begin), width, task.bin, jumps);
        }
    }

    // The visits decided one at a time: u53 < p / r, p by the double formula.
    __attribute__((noinline)) void far_accept(Pcg32& accept_rng) {
        for (std::size_t v = 0; v < visits.used; ++v) {
            counts.far_visits += 1;
            const std::uint32_t i = visits.row[v], j = visits.col[v];
            const double u = uniform_53(accept_rng);
            if (u < exact_p(i, j) / rates.rate[visits.bin[v]]) {
                edges.make_room(1);
                edges.rows[edges.used] = i;
                edges.cols[edges.used++] = static_cast<std::uint32_t>(tree.id[j]);
                counts.far_kept += 1;
            }
        }
    }

    // The visits decided eight at a time as the dense pairs are, u24 < p / r: the rate's
    // bin k shifts the draw's level by -ln(r_k) / beta = k 2^20 ticks (r_k = exp(-k ln2 / 8)
    // up to its factor 1 + 2^-32, a few thousandths of a tick, which FAR_SLACK covers).
    // Bins beyond 512 (rates below 2^-64) take the exact path: their level would overflow.
    static constexpr int LANE_BINS = 512;
    static constexpr float FAR_SLACK = 4.0f;
    __attribute__((noinline)) void far_accept_lanes(DenseDraws& draws) {
#if defined(__AVX2__)
        static_assert(RATE_BINS_PER_OCTAVE == 8, "the shift by 2^20 ticks per bin");
        const __m256i level_v = _mm256_set1_epi32(level);
        const __m256 margin_v = _mm256_set1_ps(margin + FAR_SLACK), decay_v = _mm256_set1_ps(decay_squared);
        const __m256i lane_bins = _mm256_set1_epi32(LANE_BINS);
        const std::int32_t* id = tree.id.data();
        double exact = 0;
        edges.make_room(visits.used);
        std::uint32_t* const rows = edges.rows.data();
        std::uint32_t* const cols = edges.cols.data();
        std::size_t out = edges.used;
        for (std::size_t v = 0; v < visits.used; v += 8) {
            const std::size_t left = visits.used - v;
            const unsigned valid = left >= 8 ? 0xffu : (1u << left) - 1u;
            const __m256 s = _mm256_loadu_ps(visits.squared.data() + v);
            const __m256i bins = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(visits.bin.data() + v));
            const std::uint32_t* mp = draws.next8();
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mp));
            const __m256i ticks = _mm256_castps_si256(_mm256_cvtepi32_ps(m));
            const __m256i shifted = _mm256_add_epi32(level_v, _mm256_slli_epi32(_mm256_min_epi32(bins, lane_bins), 20));
            const __m256 headroom = _mm256_cvtepi32_ps(_mm256_sub_epi32(shifted, ticks));
            const unsigned beyond = static_cast<unsigned>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bins, lane_bins))));
            const unsigned kept = decide_lanes(s, headroom, mp, margin_v, decay_v, valid, beyond, exact, [&](int lane) {
                const std::size_t at = v + lane;
                return static_cast<double>(mp[lane]) * 0x1p-24 <
                       exact_p(visits.row[at], visits.col[at]) / rates.rate[visits.bin[at]];
            });
            const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(COMPRESS.order[kept]));
            const __m256i row_v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(visits.row.data() + v));
            const __m256i col_v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(visits.col.data() + v));
            const __m256i ids = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), id, col_v,
                                                            _mm256_set1_epi32(-1), 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + out), _mm256_permutevar8x32_epi32(row_v, order));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + out), _mm256_permutevar8x32_epi32(ids, order));
            out += static_cast<std::size_t>(std::popcount(kept));
        }
        counts.far_visits += static_cast<double>(visits.used);
        counts.far_kept += static_cast<double>(out - edges.used);
        counts.far_exact += exact;
        edges.used = out;
#else
        (void)draws;
        Pcg32 rng = pcg32_seeded(1, 3);
        far_accept(rng);
#endif
    }
};

void collect_chunks(const Tree& tree, int node, int chunk, std::vector<int>& out) {
    const Node& N = tree.nodes[node];
    if (N.end - N.begin <= chunk || N.first < 0) {
        out.push_back(node);
        return;
    }
    collect_chunks(tree, N.first, chunk, out);
    collect_chunks(tree, N.second, chunk, out);
}

constexpr int CHECK_BINS = 24;       // bins of b d, 0.5 wide, the last one open
constexpr double CHECK_WIDTH = 0.5;

int check_bin(double t) { return std::min(CHECK_BINS - 1, static_cast<int>(t / CHECK_WIDTH)); }

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s n degree [leaf near_rate far_visits repeats check_rows seed row_split far_lanes]\n", argv[0]);
        return 2;
    }
    s.n = std::atoi(argv[1]);
    s.degree = std::atof(argv[2]);
    if (argc > 3) s.leaf = std::atoi(argv[3]);
    if (argc > 4) s.near_rate = std::atof(argv[4]);
    if (argc > 5) s.far_visits = std::atof(argv[5]);
    if (argc > 6) s.repeats = std::atoi(argv[6]);
    if (argc > 7) s.check_rows = std::atoi(argv[7]);
    if (argc > 8) s.seed = std::strtoull(argv[8], nullptr, 10);
    if (argc > 9) s.row_split = std::atoi(argv[9]);
    if (argc > 10) s.far_lanes = std::atoi(argv[10]);
    s.b = std::cbrt(8 * M_PI * s.n / s.degree);

    std::vector<std::array<double, 3>> points(s.n);
    Pcg32 position_rng = pcg32_seeded(s.seed, 12345);
    for (auto& p : points)
        for (double& c : p) c = uniform_53(position_rng);

    if (std::getenv("PROBE_MICRO")) {
        // The dense kernel alone on the first pair of neighbouring leaves, and the draws alone.
        const Tree tree = build_tree(points, s.leaf);
        RateTable rates(s.a);
        Sampler sampler(s, tree, rates);
        DenseDraws dense(7, 1);
        int leaf = 0;
        while (tree.nodes[leaf].first >= 0) leaf = tree.nodes[leaf].first;
        const Node& A = tree.nodes[leaf];
        const Node& B = tree.nodes[leaf + 1];
        sampler.edges.make_room(1 << 20);
        double exact = 0, pairs = 0;
        Clock::time_point t0 = Clock::now();
        for (int r = 0; r < 200000; ++r) {
            std::size_t out = 0;
            for (int i = A.begin; i < A.end; ++i)
                out = sampler.dense_row(i, B.begin, B.end, false, dense, sampler.edges.rows.data(),
                                        sampler.edges.cols.data(), out, exact);
            pairs += static_cast<double>(A.end - A.begin) * (B.end - B.begin);
        }
        const double t_dense = seconds_since(t0);
        t0 = Clock::now();
        std::uint32_t sink = 0;
        for (int r = 0; r < 200000; ++r)
            for (int i = A.begin; i < A.end; ++i)
                for (int j0 = B.begin; j0 < B.end; j0 += 8) sink += dense.next8()[3];
        const double t_draws = seconds_since(t0);
        dense.refill();
        dense.replay = true;
        t0 = Clock::now();
        for (int r = 0; r < 200000; ++r) {
            std::size_t out = 0;
            for (int i = A.begin; i < A.end; ++i)
                out = sampler.dense_row(i, B.begin, B.end, false, dense, sampler.edges.rows.data(),
                                        sampler.edges.cols.data(), out, exact);
        }
        const double t_decisions = seconds_since(t0);
        std::printf("micro: leaves of %d and %d: dense %.3f ns/pair, draws alone %.3f, decisions alone (a batch "
                    "of draws replayed) %.3f (%u)\n",
                    A.end - A.begin, B.end - B.begin, t_dense * 1e9 / pairs, t_draws * 1e9 / pairs,
                    t_decisions * 1e9 / pairs, sink & 1);
        return 0;
    }

    // Rows checked: every stride-th node.
    const int stride = s.check_rows > 0 ? std::max(1, s.n / s.check_rows) : s.n + 1;
    std::vector<char> checked(s.n, 0);
    for (int i = 0; i < s.n; i += stride) checked[i] = 1;
    std::vector<double> kept_in_bin(CHECK_BINS, 0.0);
    double repeats_checked = 0;

    RateTable rates(s.a);
    std::printf("n %d degree %.0f b %.4f leaf %d near_rate %.3g far_visits %.3g row_split %d far_lanes %d chunk %d rate_bins/octave %d\n",
                s.n, s.degree, s.b, s.leaf, s.near_rate, s.far_visits, s.row_split, s.far_lanes, s.chunk, RATE_BINS_PER_OCTAVE);
    for (int repeat = 0; repeat < s.repeats; ++repeat) {
        Clock::time_point start = Clock::now();
        const Tree tree = build_tree(points, s.leaf);
        std::vector<int> chunks;
        collect_chunks(tree, 0, s.chunk, chunks);
        Sampler sampler(s, tree, rates);
        sampler.counts.t_tree = seconds_since(start);
        double kept = 0;
        std::vector<std::uint64_t> keys, swap_keys, row_rank;
        std::vector<int> rank;
        const int col_bits = std::bit_width(static_cast<unsigned>(s.n));
        const std::uint64_t run_seed = s.seed * 1000 + repeat;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            // Per chunk its own streams: the chunk is the unit of threads and shards.
            DenseDraws dense(run_seed + c * SKIP_BLOCK_SEED_STEP, 1);
            Pcg32 jump_rng = pcg32_seeded(run_seed + c * SKIP_BLOCK_SEED_STEP, 2);
            Pcg32 accept_rng = pcg32_seeded(run_seed + c * SKIP_BLOCK_SEED_STEP, 3);
            JumpLogsAhead<JumpFill> jumps(jump_rng);
            sampler.near_tasks.clear(), sampler.far_tasks.clear(), sampler.visits.clear(), sampler.edges.used = 0;
            DenseDraws accept_draws(run_seed + c * SKIP_BLOCK_SEED_STEP, 4);
            Clock::time_point t0 = Clock::now();
            sampler.walk(chunks[c]);
            Clock::time_point t1 = Clock::now();
            sampler.near(dense, jumps);
            Clock::time_point t2 = Clock::now();
            sampler.far_runs(jumps);
            Clock::time_point t3 = Clock::now();
            if (s.far_lanes)
                sampler.far_accept_lanes(accept_draws);
            else
                sampler.far_accept(accept_rng);
            Clock::time_point t4 = Clock::now();
            // What an output sorted by (row, col) within the chunk would add: keys (the row's
            // rank by node among the chunk's rows, then the col) sorted by LSD radix, 11 bits a pass.
            {
                const Node& C = tree.nodes[chunks[c]];
                const EdgeBuffer& e = sampler.edges;
                const int rows_in_chunk = C.end - C.begin;
                rank.resize(rows_in_chunk);
                for (int r = 0; r < rows_in_chunk; ++r) rank[r] = r;
                std::sort(rank.begin(), rank.end(), [&](int l, int r) { return tree.id[C.begin + l] < tree.id[C.begin + r]; });
                row_rank.resize(rows_in_chunk);
                for (int r = 0; r < rows_in_chunk; ++r) row_rank[rank[r]] = static_cast<std::uint64_t>(r) << col_bits;
                keys.resize(e.used), swap_keys.resize(e.used);
                for (std::size_t k = 0; k < e.used; ++k) keys[k] = row_rank[e.rows[k] - C.begin] | e.cols[k];
                const int key_bits = col_bits + std::bit_width(static_cast<unsigned>(rows_in_chunk));
                for (int shift = 0; shift < key_bits; shift += 11) {
                    std::uint32_t count[2049] = {};
                    for (std::size_t k = 0; k < e.used; ++k) ++count[((keys[k] >> shift) & 2047u) + 1];
                    for (int d = 0; d < 2048; ++d) count[d + 1] += count[d];
                    for (std::size_t k = 0; k < e.used; ++k) swap_keys[count[(keys[k] >> shift) & 2047u]++] = keys[k];
                    keys.swap(swap_keys);
                }
            }
            Clock::time_point t5 = Clock::now();
            if (!std::is_sorted(keys.begin(), keys.end())) std::printf("the chunk's edges are not sorted\n");
            Counts& k = sampler.counts;
            k.t_walk += std::chrono::duration<double>(t1 - t0).count();
            k.t_near += std::chrono::duration<double>(t2 - t1).count();
            k.t_far_runs += std::chrono::duration<double>(t3 - t2).count();
            k.t_far_accept += std::chrono::duration<double>(t4 - t3).count();
            k.t_sort += std::chrono::duration<double>(t5 - t4).count();
            kept += static_cast<double>(sampler.edges.used);
            for (std::size_t e = 0; e < sampler.edges.used; ++e)
                if (const int row = tree.id[sampler.edges.rows[e]]; checked[row]) {
                    const auto& p = points[row];
                    const auto& q = points[sampler.edges.cols[e]];
                    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                    kept_in_bin[check_bin(std::sqrt((dx * dx + dy * dy) + dz * dz) * s.b)] += 1;
                }
        }
        repeats_checked += 1;
        const Counts& k = sampler.counts;
        const double total = k.t_tree + k.t_walk + k.t_near + k.t_far_runs + k.t_far_accept;
        const double per = 1e9 / kept;
        std::printf(
            "repeat %d: kept %.0f (degree %.1f)  ns/edge total %.1f = tree %.1f + walk %.1f + near %.1f + far runs "
            "%.1f + far accept %.1f  (+ sort %.1f)\n"
            "  per kept edge: box pairs %.3f, near leaf pairs %.4f, near pairs %.2f (exact path %.4f), row runs %.3f, far runs %.3f, "
            "jumps %.3f, far visits %.3f (exact path %.4f); kept near %.3f far %.3f; time %.3f s\n",
            repeat, kept, kept / s.n, total * per, k.t_tree * per, k.t_walk * per, k.t_near * per,
            k.t_far_runs * per, k.t_far_accept * per, k.t_sort * per, k.box_pairs / kept, k.near_leaf_pairs / kept,
            k.near_pairs / kept, k.near_exact / kept, k.row_runs / kept, k.far_runs / kept, k.far_jumps / kept, k.far_visits / kept, k.far_exact / kept,
            k.near_kept / kept, k.far_kept / kept, total);
        std::fflush(stdout);
    }

    if (s.check_rows > 0) {
        // Brute force: every pair of a checked row, p by the double formula.
        std::vector<double> mean(CHECK_BINS, 0.0), variance(CHECK_BINS, 0.0);
        for (int i = 0; i < s.n; i += stride)
            for (int j = 0; j < s.n; ++j) {
                if (j == i) continue;
                const double dx = points[i][0] - points[j][0], dy = points[i][1] - points[j][1],
                             dz = points[i][2] - points[j][2];
                const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
                const double p = clamped_probability(s.a * std::exp(d * -s.b));
                const int bin = check_bin(d * s.b);
                mean[bin] += p, variance[bin] += p * (1 - p);
            }
        double chi2 = 0, all_kept = 0, all_mean = 0, all_variance = 0, worst = 0;
        int dof = 0;
        std::printf("check: %d rows x %d repeats; bin of b*d: kept, expected, z\n", (s.n + stride - 1) / stride,
                    static_cast<int>(repeats_checked));
        for (int bin = 0; bin < CHECK_BINS; ++bin) {
            const double m = mean[bin] * repeats_checked, v = variance[bin] * repeats_checked;
            if (v <= 0) continue;
            const double z = (kept_in_bin[bin] - m) / std::sqrt(v);
            chi2 += z * z, ++dof, worst = std::max(worst, std::fabs(z));
            all_kept += kept_in_bin[bin], all_mean += m, all_variance += v;
            std::printf("  [%4.1f,%s) %10.0f %12.1f %+6.2f\n", bin * CHECK_WIDTH,
                        bin == CHECK_BINS - 1 ? " inf" : (std::to_string((bin + 1) * CHECK_WIDTH).substr(0, 4)).c_str(),
                        kept_in_bin[bin], m, z);
        }
        std::printf("check total: kept %.0f expected %.1f z %+.2f; chi2 %.1f on %d bins; max |z| %.2f\n", all_kept,
                    all_mean, (all_kept - all_mean) / std::sqrt(all_variance), chi2, dof, worst);
    }
    return 0;
}
