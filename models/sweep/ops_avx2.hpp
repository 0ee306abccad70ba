// Vector operations of the AVX2 kernel: 8 32-bit lanes, 4 64-bit lanes (64-bit products
// from 32-bit multiplies); kept cols are moved to the front with a table of permutations.
// Included by x86_kernels.hpp inside the AVX2 target region and namespace, before
// vector_kernel.hpp; no include guard and no includes of its own.

// Entry `mask` lists the lanes set in `mask` first, in increasing order.
template <int W>
constexpr std::array<std::array<std::int32_t, W>, (1 << W)> compress_permutations() {
    std::array<std::array<std::int32_t, W>, (1 << W)> table{};
    for (int mask = 0; mask < (1 << W); ++mask) {
        int next = 0;
        for (int lane = 0; lane < W; ++lane)
            if (mask & (1 << lane)) table[mask][next++] = lane;
        for (int lane = 0; next < W; ++lane) table[mask][next++] = lane;
    }
    return table;
}
inline constexpr auto COMPRESS8 = compress_permutations<8>();
inline constexpr auto COMPRESS4 = compress_permutations<4>();

struct Ops {
    static constexpr int WIDTH = 8;

    using Words = __m256i;      // 8 x 32 bits
    using HalfWords = __m128i;  // 4 x 32 bits
    using States = __m256i;     // 4 stream states
    using Doubles = __m256d;    // 4 doubles
    using Mask = unsigned;      // one bit per lane, from movemask

    struct Step {
        __m256i multiplier, multiplier_high, increment;
    };
    static Step step_of(const Pcg32Jump& jump) {
        const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(jump.multiplier));
        return {multiplier, _mm256_srli_epi64(multiplier, 32),
                _mm256_set1_epi64x(static_cast<long long>(jump.increment))};
    }
    static States load_states(const std::uint64_t* at) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
    }
    static void store_states(std::uint64_t* at, States states) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), states);
    }
    // Low 64 bits of state * multiplier, plus the increment.
    static States advance(States states, const Step& step) {
        const __m256i low = _mm256_mul_epu32(states, step.multiplier);
        const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(states, 32), step.multiplier),
                                               _mm256_mul_epu32(states, step.multiplier_high));
        return _mm256_add_epi64(_mm256_add_epi64(low, _mm256_slli_epi64(cross, 32)), step.increment);
    }

    // Draw bits of four states in the low halves of the 64-bit lanes: with y the
    // xorshifted word in both halves, (y >> (rot + 8)) holds rotr32(word, rot) >> 8.
    static __m256i draw_bits4(__m256i old) {
        const __m256i word = _mm256_srli_epi64(_mm256_xor_si256(_mm256_srli_epi64(old, 18), old), 27);
        const __m256i doubled = _mm256_shuffle_epi32(word, 0xA0);
        const __m256i shift = _mm256_add_epi64(_mm256_srli_epi64(old, 59), _mm256_set1_epi64x(8));
        return _mm256_srlv_epi64(doubled, shift);
    }
    // Eight draws in order from the low halves of two vectors of four.
    static Words draw_bits(States first, States second) {
        const __m256 mixed = _mm256_shuffle_ps(_mm256_castsi256_ps(draw_bits4(first)),
                                               _mm256_castsi256_ps(draw_bits4(second)), 0x88);
        return _mm256_and_si256(_mm256_permute4x64_epi64(_mm256_castps_si256(mixed), 0xD8),
                                _mm256_set1_epi32(0xFFFFFF));
    }

    static Words load(const std::uint32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static void store(std::uint32_t* at, Words words) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), words); }
    static Words broadcast(std::uint32_t value) { return _mm256_set1_epi32(static_cast<int>(value)); }
    static Words iota() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
    static Words add(Words a, Words b) { return _mm256_add_epi32(a, b); }
    static Words widen_bytes(const std::uint8_t* at) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    }
    static Words permute(Words table, Words index) { return _mm256_permutevar8x32_epi32(table, index); }
    static Words gather(const std::uint32_t* base, Words index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 4);
    }
    // Both sides are below 2^25, so the signed comparison is the unsigned one.
    static Mask below(Words draws, Words thresholds) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(thresholds, draws))));
    }
    static std::size_t count(Mask mask) { return static_cast<std::size_t>(std::popcount(mask)); }
    static void store_kept(std::uint32_t* at, Mask kept, Words cols) {
        const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(COMPRESS8[kept].data()));
        store(at, _mm256_permutevar8x32_epi32(cols, order));
    }

    static HalfWords half_load(const std::uint32_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static void half_store(std::uint32_t* at, HalfWords words) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), words);
    }
    static HalfWords half_broadcast(std::uint32_t value) { return _mm_set1_epi32(static_cast<int>(value)); }
    static HalfWords half_iota() { return _mm_set_epi32(3, 2, 1, 0); }
    static HalfWords half_zero() { return _mm_setzero_si128(); }
    static HalfWords half_add(HalfWords a, HalfWords b) { return _mm_add_epi32(a, b); }
    static HalfWords half_shift_left(HalfWords words, int bits) { return _mm_slli_epi32(words, bits); }
    static HalfWords half_widen_bytes(const std::uint8_t* at) {
        std::int32_t packed;
        std::memcpy(&packed, at, sizeof packed);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(packed));
    }
    static void half_store_kept(std::uint32_t* at, unsigned kept, HalfWords cols) {
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(COMPRESS4[kept].data()));
        half_store(at, _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(cols), order)));
    }

    static Doubles load_doubles(const double* at) { return _mm256_loadu_pd(at); }
    static Doubles broadcast_double(double value) { return _mm256_set1_pd(value); }
    static Doubles subtract(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
    static Doubles multiply(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static Doubles add_doubles(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }

    // Each draw as the bits of its float value (exact: draws are below 2^24).
    static HalfWords half_float_bits(HalfWords draws) { return _mm_castps_si128(_mm_cvtepi32_ps(draws)); }
    static HalfWords half_shift_right(HalfWords words, int bits) { return _mm_srli_epi32(words, bits); }
    static HalfWords half_subtract(HalfWords a, HalfWords b) { return _mm_sub_epi32(a, b); }
    static HalfWords half_max(HalfWords a, HalfWords b) { return _mm_max_epi32(a, b); }

    using DoubleMask = __m256d;  // all bits set in the lanes where it holds
    static DoubleMask less_mask(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static DoubleMask greater_mask(Doubles a, Doubles b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Doubles select(DoubleMask where, Doubles chosen, Doubles otherwise) {
        return _mm256_blendv_pd(otherwise, chosen, where);
    }
    static HalfWords truncated_words(Doubles values) { return _mm256_cvttpd_epi32(values); }
    static unsigned bits_of(DoubleMask mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }

    // The bounds of four candidates, widened to double: one 64-bit gather of the
    // (accept_below, reject_above) float pairs, split into the two members.
    static void gather_bounds(const DistanceBound* bounds, HalfWords index, Doubles& accept_below,
                              Doubles& reject_above) {
        const __m256i pairs = _mm256_permutevar8x32_epi32(
            _mm256_i32gather_epi64(reinterpret_cast<const long long*>(bounds), index, 8),
            _mm256_set_epi32(7, 5, 3, 1, 6, 4, 2, 0));
        accept_below = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(pairs)));
        reject_above = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(pairs, 1)));
    }
};
