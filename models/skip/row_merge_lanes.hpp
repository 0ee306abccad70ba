// A long row's cols merged from their classes' increasing runs (skip_part.hpp,
// merge_row_classes, the rows of ER's and SBM's kinds past SKIP_RANKED_COLS cols) on a
// vector kernel's lanes, eight cols a step: the same cols in the same order as the portable
// merge (merge_row_runs), which moves one col a step along a chain of a load, a compare and
// an add per col and level. Included inside each vector kernel's namespace and target
// region (x86_kernels.hpp, arm_kernels.hpp) after bin_lanes.hpp, as that one is; hence no
// include guard and no include. Written once in GCC and Clang vector types (eight 32-bit
// lanes: two registers on NEON), where the compiler has vector shuffles
// (KORVEX_VECTOR_SHUFFLES, platform/compiler.hpp); the vector kernel's SkipKit names it as
// SkipRowMerge, the portable merge where the compiler has no shuffles.
//
// The runs are first copied into a layout of whole vectors: each run padded with `top`
// (above every col: cols are node indices below 2^31 - 1) and followed by a vector of
// `top`, so that a step reads the next vector's head of either run without a test for a
// run's end. Pairs of runs are then merged level by level between two such layouts, the
// last level into the row itself: a step merges the 8 greatest cols so far (carried) with
// the next vector of the run whose head is the lesser (a bitonic network: min and max
// against the reversed vector, then three half-cleaners), stores the 8 least and carries
// the rest. A merged run of m cols takes ceil(m / 8) steps' vectors; its padding stays at
// its end.
#if defined(KORVEX_VECTOR_SHUFFLES)
struct RowMergeLanes {
    using Lanes = std::int32_t __attribute__((vector_size(32)));
    static constexpr std::int32_t width = 8;
    static constexpr std::int32_t top = 0x7fffffff;

    // Whole vectors for `length` cols.
    static constexpr std::size_t vectors(std::size_t length) noexcept { return (length + width - 1) / width; }
    // One layout of `count` cols in `runs` runs: each run's vectors and its vector of top.
    static constexpr std::size_t layout(std::size_t count, std::int32_t runs) noexcept {
        return count + static_cast<std::size_t>(2 * width) * (static_cast<std::size_t>(runs) + 1);
    }
    // The entries past the row that merge() writes and reads: room for the last vector's
    // padding (and a short run's reads past the row), then the two layouts.
    static constexpr std::size_t room(std::size_t count, std::int32_t runs) noexcept {
        return 2 * width + 2 * layout(count, runs);
    }

    KORVEX_ALWAYS_INLINE static Lanes load(const std::int32_t* at) noexcept {
        Lanes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    KORVEX_ALWAYS_INLINE static void store(std::int32_t* at, Lanes v) noexcept { std::memcpy(at, &v, sizeof v); }
    KORVEX_ALWAYS_INLINE static Lanes lesser(Lanes a, Lanes b) noexcept { return a < b ? a : b; }
    KORVEX_ALWAYS_INLINE static Lanes greater(Lanes a, Lanes b) noexcept { return a < b ? b : a; }

    // A bitonic vector in increasing order: lanes 4 apart, then 2, then 1, compared and
    // exchanged.
    KORVEX_ALWAYS_INLINE static Lanes sort_bitonic(Lanes v) noexcept {
        Lanes other = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
        v = __builtin_shufflevector(lesser(v, other), greater(v, other), 0, 1, 2, 3, 12, 13, 14, 15);
        other = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
        v = __builtin_shufflevector(lesser(v, other), greater(v, other), 0, 1, 10, 11, 4, 5, 14, 15);
        other = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
        return __builtin_shufflevector(lesser(v, other), greater(v, other), 0, 9, 2, 11, 4, 13, 6, 15);
    }

    // Two increasing vectors into their 8 least (`low`) and 8 greatest (`high`), each increasing.
    KORVEX_ALWAYS_INLINE static void merge_vectors(Lanes a, Lanes b, Lanes& low, Lanes& high) noexcept {
        const Lanes reversed = __builtin_shufflevector(b, b, 7, 6, 5, 4, 3, 2, 1, 0);
        low = sort_bitonic(lesser(a, reversed));
        high = sort_bitonic(greater(a, reversed));
    }

    // One merge of two runs, a vector a step (merge_pair): the runs at base + a and base +
    // b, each followed, at most a vector past its last col, by a vector of top.
    struct Chain {
        const std::int32_t* base;
        std::ptrdiff_t a, b;
        std::int32_t* out;
        Lanes carried;

        // The first vector of the merge, from the first of each run.
        KORVEX_ALWAYS_INLINE void begin() noexcept {
            Lanes low;
            merge_vectors(load(base + a), load(base + b), low, carried);
            store(out, low);
            a += width;
            b += width;
        }
        // Vector k: the 8 carried with the next of the run whose head is the lesser, chosen
        // by masks, not a branch (which would be mispredicted at every other step).
        KORVEX_ALWAYS_INLINE void step(std::ptrdiff_t k) noexcept {
            const std::ptrdiff_t take_a = -static_cast<std::ptrdiff_t>(base[a] < base[b]);  // every bit or none
            const std::ptrdiff_t from = b ^ ((a ^ b) & take_a);
            a += width & take_a;
            b += width & ~take_a;
            Lanes low;
            merge_vectors(carried, load(base + from), low, carried);
            store(out + width * k, low);
        }
    };

    // The steps of a merge of `count` vectors from runs of a_vectors and b_vectors (at least
    // one each): a step reads one vector, the first two, so a merge of every vector ends with
    // the carried ones (stored by finish()).
    static constexpr std::ptrdiff_t steps(std::ptrdiff_t count, std::ptrdiff_t a_vectors, std::ptrdiff_t b_vectors) noexcept {
        return std::min(count, a_vectors + b_vectors - 1);
    }
    KORVEX_ALWAYS_INLINE static void finish(const Chain& chain, std::ptrdiff_t count, std::ptrdiff_t a_vectors,
                                            std::ptrdiff_t b_vectors) noexcept {
        if (count == a_vectors + b_vectors) store(chain.out + width * (count - 1), chain.carried);
    }

    // Pairs of at least this many vectors are merged as two chains side by side: one chain's
    // steps wait on each other (the network's latency), two overlap.
    static constexpr std::ptrdiff_t split_vectors = 16;

    // The runs of a_length and b_length cols (at least one each) at base + a and base + b,
    // padded with top and each followed by a vector of top, merged into vectors(a_length +
    // b_length) vectors at `out`. A long pair is cut where the first half of its vectors
    // ends (the cols of each run it takes found by a binary search, the merge path) and both
    // halves merged at once.
    static void merge_pair(const std::int32_t* base, std::ptrdiff_t a, std::ptrdiff_t a_length, std::ptrdiff_t b,
                           std::ptrdiff_t b_length, std::int32_t* out) noexcept {
        const std::ptrdiff_t a_vectors = static_cast<std::ptrdiff_t>(vectors(static_cast<std::size_t>(a_length)));
        const std::ptrdiff_t b_vectors = static_cast<std::ptrdiff_t>(vectors(static_cast<std::size_t>(b_length)));
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(vectors(static_cast<std::size_t>(a_length + b_length)));
        Chain first{base, a, b, out, {}};
        first.begin();
        if (count < split_vectors) {
            const std::ptrdiff_t first_steps = steps(count, a_vectors, b_vectors);
            for (std::ptrdiff_t k = 1; k < first_steps; ++k) first.step(k);
            return finish(first, count, a_vectors, b_vectors);
        }
        // The first `half` cols take a_taken of the first run's: the least i with
        // A[i] > B[half - i - 1] (a search without a branch on the compare).
        const std::ptrdiff_t half_vectors = count / 2, half = half_vectors * width;
        std::ptrdiff_t low = std::max<std::ptrdiff_t>(0, half - b_length), high = std::min(a_length, half);
        while (low < high) {
            const std::ptrdiff_t middle = (low + high) / 2;
            const std::ptrdiff_t right = -static_cast<std::ptrdiff_t>(base[a + middle] < base[b + half - middle - 1]);
            low = ((middle + 1) & right) | (low & ~right);
            high = (high & right) | (middle & ~right);
        }
        const std::ptrdiff_t a_taken = low, b_taken = half - low;
        const std::ptrdiff_t rest_a_vectors =
            static_cast<std::ptrdiff_t>(vectors(static_cast<std::size_t>(a_length - a_taken)));
        const std::ptrdiff_t rest_b_vectors =
            static_cast<std::ptrdiff_t>(vectors(static_cast<std::size_t>(b_length - b_taken)));
        const std::ptrdiff_t rest_count = count - half_vectors;
        std::int32_t* rest_out = out + half;
        if (rest_a_vectors == 0 || rest_b_vectors == 0) {  // the rest is one run's: copied
            const std::ptrdiff_t from = rest_a_vectors == 0 ? b + b_taken : a + a_taken;
            for (std::ptrdiff_t k = 0; k < rest_count; ++k) store(rest_out + width * k, load(base + from + width * k));
            for (std::ptrdiff_t k = 1; k < half_vectors; ++k) first.step(k);
            return;
        }
        // The rest starts inside each run: its vectors end in the run's padding and its
        // vector of top, as a whole run's do.
        Chain second{base, a + a_taken, b + b_taken, rest_out, {}};
        second.begin();
        const std::ptrdiff_t second_steps = steps(rest_count, rest_a_vectors, rest_b_vectors);
        const std::ptrdiff_t both = std::min(half_vectors, second_steps);
        for (std::ptrdiff_t k = 1; k < both; ++k) {
            first.step(k);
            second.step(k);
        }
        for (std::ptrdiff_t k = both; k < half_vectors; ++k) first.step(k);
        for (std::ptrdiff_t k = both; k < second_steps; ++k) second.step(k);
        finish(second, rest_count, rest_a_vectors, rest_b_vectors);
    }

    // `length` cols from `from` as whole vectors at `into`, padded with top. The first two
    // vectors are written whatever the length (for a run of at most 8 the second is all top,
    // where its vector of top goes), so that the usual short run ends its loop without a
    // mispredicted branch; the reads past a short run stay in the row and its room.
    KORVEX_ALWAYS_INLINE static void pad_run(const std::int32_t* from, std::ptrdiff_t length, std::int32_t* into) noexcept {
        const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
        const Lanes tops = Lanes{} + top;
        const auto padded = [&](std::ptrdiff_t k) {
            const Lanes inside = lane < static_cast<std::int32_t>(std::min<std::ptrdiff_t>(length - k, width));
            store(into + k, (load(from + k) & inside) | (tops & ~inside));
        };
        padded(0);
        padded(width);
        for (std::ptrdiff_t k = 2 * width; k < length; k += width) padded(k);
    }

    // row[0, count), increasing runs ending at ends[0] < ... < ends[runs - 1] = count, into
    // increasing order, with room(count, runs) entries of room past the row; `ends` is
    // overwritten.
    static void merge(std::uint32_t* row_cols, std::size_t count, std::size_t* ends, std::int32_t runs) noexcept {
        if (runs < 2) return;
        auto* row = reinterpret_cast<std::int32_t*>(row_cols);  // cols below 2^31 - 1: the same order signed
        const std::size_t spread = layout(count, runs);
        std::int32_t* from = row + count + 2 * width;
        std::int32_t* into = from + spread;
        const Lanes tops = Lanes{} + top;
        // The runs into the first layout; ends[] becomes their lengths.
        std::size_t start = 0, at = 0;
        for (std::int32_t r = 0; r < runs; ++r) {
            const std::size_t length = ends[r] - start;
            pad_run(row + start, static_cast<std::ptrdiff_t>(length), from + at);
            at += vectors(length) * width;
            store(from + at, tops);
            at += width;
            ends[r] = length;
            start += length;
        }
        while (runs > 1) {
            const bool last = runs == 2;
            std::int32_t merged = 0;
            std::size_t read = 0, put = 0;
            for (std::int32_t i = 0; i < runs; i += 2) {
                const std::size_t a_length = ends[i];
                const std::size_t a_vectors = vectors(a_length);
                if (i + 1 == runs) {  // the odd run out, as it is, with its vector of top
                    for (std::size_t k = 0; k <= a_vectors; ++k) store(into + put + width * k, load(from + read + width * k));
                    ends[merged++] = a_length;
                    break;
                }
                const std::size_t b_length = ends[i + 1];
                const std::size_t b_vectors = vectors(b_length);
                const std::size_t b = read + (a_vectors + 1) * width;
                const std::size_t out_vectors = vectors(a_length + b_length);
                merge_pair(from, static_cast<std::ptrdiff_t>(read), static_cast<std::ptrdiff_t>(a_length),
                           static_cast<std::ptrdiff_t>(b), static_cast<std::ptrdiff_t>(b_length), last ? row : into + put);
                if (!last) {
                    store(into + put + out_vectors * width, tops);
                    put += (out_vectors + 1) * width;
                }
                read = b + (b_vectors + 1) * width;
                ends[merged++] = a_length + b_length;
            }
            runs = merged;
            std::swap(from, into);
        }
    }
};

using SkipRowMerge = RowMergeLanes;
#else
using SkipRowMerge = RowMergePortable;
#endif
