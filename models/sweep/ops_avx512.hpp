// Vector operations of the AVX-512 kernel (F, DQ, BW, VL and CD): 16 32-bit lanes, 8
// 64-bit lanes; kept cols are compressed by the hardware. Included by x86_kernels.hpp
// inside the AVX-512 target region and namespace, before vector_kernel.hpp; no include
// guard and no includes of its own.
//
// Masks become integers only through kmov (_cvtmask*): GCC 12 may otherwise widen a
// mask that it spilled as 2 bytes by reading 4, and count bits that were never set.

struct Ops {
    static constexpr int WIDTH = 16;

    using Words = __m512i;      // 16 x 32 bits
    using HalfWords = __m256i;  // 8 x 32 bits
    using States = __m512i;     // 8 stream states
    using Doubles = __m512d;    // 8 doubles
    using Mask = __mmask16;

    struct Step {
        __m512i multiplier, increment;
    };
    static Step step_of(const Pcg32Jump& jump) {
        return {_mm512_set1_epi64(static_cast<long long>(jump.multiplier)),
                _mm512_set1_epi64(static_cast<long long>(jump.increment))};
    }
    static States load_states(const std::uint64_t* at) { return _mm512_load_si512(at); }
    static void store_states(std::uint64_t* at, States states) { _mm512_store_si512(at, states); }
    static States advance(States states, const Step& step) {
        return _mm512_add_epi64(_mm512_mullo_epi64(states, step.multiplier), step.increment);
    }

    // Draw bits of sixteen states held in two vectors: the xorshifted words (low halves
    // of the 64-bit lanes) and the rotations (top five bits of the high halves) are
    // gathered into 32-bit lanes, rotated and shifted there.
    static Words draw_bits(States first, States second) {
        const __m512i low_halves = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i high_halves = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        const __m512i word_first = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(first, 18), first), 27);
        const __m512i word_second = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(second, 18), second), 27);
        const __m512i words = _mm512_permutex2var_epi32(word_first, low_halves, word_second);
        const __m512i rotations = _mm512_srli_epi32(_mm512_permutex2var_epi32(first, high_halves, second), 27);
        return _mm512_srli_epi32(_mm512_rorv_epi32(words, rotations), 8);
    }

    static Words load(const std::uint32_t* at) { return _mm512_loadu_si512(at); }
    static void store(std::uint32_t* at, Words words) { _mm512_storeu_si512(at, words); }
    static Words broadcast(std::uint32_t value) { return _mm512_set1_epi32(static_cast<int>(value)); }
    static Words iota() { return _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0); }
    static Words add(Words a, Words b) { return _mm512_add_epi32(a, b); }
    static Words widen_bytes(const std::uint8_t* at) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    }
    static Words permute(Words table, Words index) { return _mm512_permutexvar_epi32(index, table); }
    static Words gather(const std::uint32_t* base, Words index) { return _mm512_i32gather_epi32(index, base, 4); }
    static Mask below(Words draws, Words thresholds) { return _mm512_cmplt_epu32_mask(draws, thresholds); }
    static std::size_t count(Mask mask) { return static_cast<std::size_t>(std::popcount(_cvtmask16_u32(mask))); }
    static void store_kept(std::uint32_t* at, Mask kept, Words cols) {
        _mm512_storeu_si512(at, _mm512_maskz_compress_epi32(kept, cols));
    }

    static HalfWords half_load(const std::uint32_t* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    static void half_store(std::uint32_t* at, HalfWords words) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), words);
    }
    static HalfWords half_broadcast(std::uint32_t value) { return _mm256_set1_epi32(static_cast<int>(value)); }
    static HalfWords half_iota() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
    static HalfWords half_zero() { return _mm256_setzero_si256(); }
    static HalfWords half_add(HalfWords a, HalfWords b) { return _mm256_add_epi32(a, b); }
    static HalfWords half_shift_left(HalfWords words, int bits) { return _mm256_slli_epi32(words, bits); }
    static HalfWords half_widen_bytes(const std::uint8_t* at) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    }
    static void half_store_kept(std::uint32_t* at, unsigned kept, HalfWords cols) {
        half_store(at, _mm256_maskz_compress_epi32(_cvtu32_mask8(kept), cols));
    }

    static Doubles load_doubles(const double* at) { return _mm512_loadu_pd(at); }
    static Doubles broadcast_double(double value) { return _mm512_set1_pd(value); }
    static Doubles subtract(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
    static Doubles multiply(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    static Doubles add_doubles(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static unsigned bits_of(__mmask8 mask) { return _cvtmask8_u32(mask); }

    // Each draw as the bits of its float value (exact: draws are below 2^24).
    static HalfWords half_float_bits(HalfWords draws) { return _mm256_castps_si256(_mm256_cvtepi32_ps(draws)); }
    static HalfWords half_shift_right(HalfWords words, int bits) { return _mm256_srli_epi32(words, bits); }
    static HalfWords half_subtract(HalfWords a, HalfWords b) { return _mm256_sub_epi32(a, b); }
    static HalfWords half_max(HalfWords a, HalfWords b) { return _mm256_max_epi32(a, b); }

    using DoubleMask = __mmask8;
    static DoubleMask less_mask(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static DoubleMask greater_mask(Doubles a, Doubles b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Doubles select(DoubleMask where, Doubles chosen, Doubles otherwise) {
        return _mm512_mask_mov_pd(otherwise, where, chosen);
    }
    static HalfWords truncated_words(Doubles values) { return _mm512_cvttpd_epi32(values); }

    // The bounds of eight candidates, widened to double: one 64-bit gather of the
    // (accept_below, reject_above) float pairs.
    static void gather_bounds(const DistanceBound* bounds, HalfWords index, Doubles& accept_below,
                              Doubles& reject_above) {
        const __m512i pairs = _mm512_i32gather_epi64(index, reinterpret_cast<const long long*>(bounds), 8);
        accept_below = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(pairs)));
        reject_above = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(pairs, 32))));
    }
};
