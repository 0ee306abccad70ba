// A row's shortcut bins of its candidates (grouped_sweep.hpp, SkipBinsPortable: the first
// pass of GroupedRowSweep::collect) on a vector kernel's lanes, four doubles on 256 bits and
// two on NEON: the portable pass's operations, each one rounded double operation in the
// same order, so every bin is the portable one bit for bit (the bins decide the stream).
// Included inside each vector kernel's namespace and target region (x86_kernels.hpp,
// arm_kernels.hpp) after jump_log_lanes.hpp, as that one is; hence no include guard and no
// include. Written once in GCC and Clang vector types, but for the square root, which they
// lack (the region's instruction), and the split's compressed stores on x86.
//
// The vector kernel's SkipKit (vector_kernel.hpp) hands these to the grouped sweep.

struct BinLanes {
#if defined(__aarch64__) || defined(_M_ARM64)
    static constexpr int width = 2;  // NEON's 128 bits
#else
    static constexpr int width = 4;  // 256 bits
#endif
    using Values = double __attribute__((vector_size(8 * width)));
    using Masks = std::int64_t __attribute__((vector_size(8 * width)));
    using Bins = std::int32_t __attribute__((vector_size(4 * width)));

    KORVEX_ALWAYS_INLINE static Values load(const double* at) noexcept {
        Values v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    KORVEX_ALWAYS_INLINE static Values splat(double x) noexcept {
        Values v;
        for (int lane = 0; lane < width; ++lane) v[lane] = x;  // not 0 + x, which turns -0 into +0
        return v;
    }
    KORVEX_ALWAYS_INLINE static Values select(Masks where, Values yes, Values no) noexcept {
        return __builtin_bit_cast(Values, (__builtin_bit_cast(Masks, yes) & where) | (__builtin_bit_cast(Masks, no) & ~where));
    }
    template <class Compared>
    KORVEX_ALWAYS_INLINE static Masks mask(Compared compared) noexcept {
        return __builtin_bit_cast(Masks, compared);
    }
    // std::max(a, b): b where a < b, else a (so a NaN a stays).
    KORVEX_ALWAYS_INLINE static Values larger(Values a, Values b) noexcept { return select(mask(a < b), b, a); }
    KORVEX_ALWAYS_INLINE static Values square_root(Values v) noexcept {
#if defined(__aarch64__) || defined(_M_ARM64)
        return __builtin_bit_cast(Values, vsqrtq_f64(__builtin_bit_cast(float64x2_t, v)));
#else
        return __builtin_bit_cast(Values, _mm256_sqrt_pd(__builtin_bit_cast(__m256d, v)));
#endif
    }

    // The gap on one axis: max(low - p, max(p - high, 0)).
    KORVEX_ALWAYS_INLINE static Values gap(const double* low, const double* high, Values p, std::size_t i) noexcept {
        return larger(load(low + i) - p, larger(p - load(high + i), Values{}));
    }

    // The portable pass over [0, count) rounded up to `width` candidates: the arrays are
    // read and `bin` written that far (their padding, SKIP_BIN_PADDING).
    static void shortcut_bins(const ShortcutBinInputs& in, std::int32_t* bin, std::size_t count) noexcept {
        const Values px = splat(in.point[0]), py = splat(in.point[1]), pz = splat(in.point[2]);
        // The columns in locals: the stores to `bin` could alias `in` and reload them.
        const double *const low_x = in.low[0], *const low_y = in.low[1], *const low_z = in.low[2];
        const double *const high_x = in.high[0], *const high_y = in.high[1], *const high_z = in.high[2];
        const double *const decay = in.decay, *const log_a = in.log_a;
        for (std::size_t i = 0; i < count; i += width) {
            const Values gx = gap(low_x, high_x, px, i);
            const Values gy = gap(low_y, high_y, py, i);
            const Values gz = gap(low_z, high_z, pz, i);
            const Values d = square_root((gx * gx + gy * gy) + gz * gz);
            const Values u = (load(decay + i) * d - load(log_a + i)) * DecayBinShortcut::eighths_per_log;
            // DecayBinShortcut::bin_of_exponent, -2 (the formula) where it gives none.
            const Masks inside = mask(u > DecayBinShortcut::clearance) & mask(u < 7990.0);
            const Values below =
                __builtin_convertvector(__builtin_convertvector(select(inside, u, Values{}), Bins), Values);
            const Masks clear = ~mask(u - below < DecayBinShortcut::clearance) &
                                ~mask(below + 1.0 - u < DecayBinShortcut::clearance);
            const Bins bins = __builtin_convertvector(select(inside & clear, below, Values{} - 2.0), Bins);
            std::memcpy(bin + i, &bins, sizeof bins);
        }
    }

    // The portable split (SkipBinsPortable::split), eight candidates a step on x86: their
    // indices (and the far ones' bins) compressed into the outputs by a permute from a table
    // of the lanes' order per mask, stored whole (the outputs' padding). Elsewhere the
    // portable split, whose stores do not branch either.
#if defined(KORVEX_X86_KERNELS)
    struct CompressOrders {
        alignas(32) std::int32_t lanes[256][8];  // per mask of 8 lanes, the set lanes first
    };
    static constexpr CompressOrders compress_orders = [] {
        CompressOrders orders{};
        for (int mask = 0; mask < 256; ++mask) {
            int at = 0;
            for (int lane = 0; lane < 8; ++lane)
                if ((mask >> lane) & 1) orders.lanes[mask][at++] = lane;
        }
        return orders;
    }();
    KORVEX_ALWAYS_INLINE static unsigned lane_bits(__m256i mask) noexcept {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
    }
    KORVEX_ALWAYS_INLINE static void store_compressed(std::int32_t* at, __m256i values, unsigned bits) noexcept {
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(compress_orders.lanes[bits]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permutevar8x32_epi32(values, order));
    }
#endif
    template <class Formula>
    static SkipSplitCounts split(std::int32_t* bin, const std::uint8_t* leaf, std::size_t count, int near_limit,
                                 std::int32_t* near_at, std::int32_t* far_at, std::int32_t* far_bins,
                                 Formula&& formula) noexcept {
#if defined(KORVEX_X86_KERNELS)
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i none = _mm256_set1_epi32(-1), by_formula = _mm256_set1_epi32(-2);
        const __m256i above_near = _mm256_set1_epi32(near_limit + 1), zero = _mm256_setzero_si256();
        std::size_t near_count = 0, far_count = 0;
        for (std::size_t i = 0; i < count; i += 8) {
            const unsigned in_range = count - i >= 8 ? 0xffu : (1u << (count - i)) - 1u;
            __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bin + i));
            if (unsigned formula_bits = lane_bits(_mm256_cmpeq_epi32(k, by_formula)) & in_range) [[unlikely]] {
                for (; formula_bits != 0; formula_bits &= formula_bits - 1u) {
                    const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(formula_bits));
                    bin[at] = formula(at);
                }
                k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bin + i));
            }
            std::int64_t leaf_bytes;
            std::memcpy(&leaf_bytes, leaf + i, sizeof leaf_bytes);
            const __m256i leaves = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(leaf_bytes));
            const __m256i taken = _mm256_cmpgt_epi32(k, none);
            const __m256i near_lanes = _mm256_and_si256(_mm256_and_si256(taken, _mm256_cmpgt_epi32(above_near, k)),
                                                        _mm256_cmpgt_epi32(leaves, zero));
            const unsigned near_bits = lane_bits(near_lanes) & in_range;
            const unsigned far_bits = lane_bits(_mm256_andnot_si256(near_lanes, taken)) & in_range;
            const __m256i index = _mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(i)));
            store_compressed(near_at + near_count, index, near_bits);
            store_compressed(far_at + far_count, index, far_bits);
            store_compressed(far_bins + far_count, k, far_bits);
            near_count += static_cast<std::size_t>(std::popcount(near_bits));
            far_count += static_cast<std::size_t>(std::popcount(far_bits));
        }
        return {near_count, far_count};
#else
        return SkipBinsPortable::split(bin, leaf, count, near_limit, near_at, far_at, far_bins, formula);
#endif
    }
};
