// Vector operations of the AVX-512 kernel (F, DQ, BW, VL and CD): 16 32-bit lanes, 8
// 64-bit lanes; kept cols are compressed by the hardware, small tables live in registers.
// Included by x86_kernels.hpp inside the AVX-512 target region and namespace, before
// vector_kernel.hpp; no include guard and no includes of its own.
//
// Masks become integers only through kmov (_cvtmask*): GCC 12 may otherwise widen a
// mask that it spilled as 2 bytes by reading 4, and count bits that were never set.

struct Ops {
    static constexpr bool DRAWS_WHILE_DECIDING = false;  // the draws' loop is short and vector-only here
    static constexpr int WIDTH = 16;

    using Words = __m512i;   // 16 x 32 bits
    using Floats = __m512;   // 16 floats
    using States = __m512i;  // 8 stream states
    using Mask = __mmask16;

    // Stream state vectors in flight: the 64-bit multiply takes about 15 cycles.
    static constexpr int STATE_VECTORS = 8;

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

    // Lanes in stream order: states 0-7 in the first vector, 8-15 in the second.
    static constexpr int stream_offset(int slot) { return slot; }

    // Draw bits of sixteen states held in two vectors. With H and L the high and low
    // halves of a state, the xorshifted word, the low half of (state ^ state >> 18) >> 27,
    // is (H << 5 | L >> 27) ^ H >> 13 and the rotation H >> 27; so the halves are sorted
    // into 32-bit lanes first and everything else is done sixteen at a time.
    static Words draw_bits(States first, States second) {
        const __m512i low_halves = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i high_halves = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        const __m512i low = _mm512_permutex2var_epi32(first, low_halves, second);
        const __m512i high = _mm512_permutex2var_epi32(first, high_halves, second);
        constexpr int A_OR_B_XOR_C = 0x56;  // (0xF0 | 0xCC) ^ 0xAA
        const __m512i xorshifted = _mm512_ternarylogic_epi32(_mm512_slli_epi32(high, 5), _mm512_srli_epi32(low, 27),
                                                             _mm512_srli_epi32(high, 13), A_OR_B_XOR_C);
        return _mm512_srli_epi32(_mm512_rorv_epi32(xorshifted, _mm512_srli_epi32(high, 27)), 8);
    }

    static Words load(const std::uint32_t* at) { return _mm512_loadu_si512(at); }
    static void store(std::uint32_t* at, Words words) { _mm512_storeu_si512(at, words); }
    static Words broadcast(std::uint32_t value) { return _mm512_set1_epi32(static_cast<int>(value)); }
    static Words iota() { return _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0); }
    static Words add(Words a, Words b) { return _mm512_add_epi32(a, b); }
    static Words shift_right(Words words, int bits) { return _mm512_srli_epi32(words, bits); }
    static Words widen_bytes(const std::uint8_t* at) {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    }
    static Mask below(Words draws, Words thresholds) { return _mm512_cmplt_epu32_mask(draws, thresholds); }
    static std::size_t count(Mask mask) { return static_cast<std::size_t>(std::popcount(_cvtmask16_u32(mask))); }
    static void store_kept(std::uint32_t* at, Mask kept, Words cols, std::uint32_t) {
        _mm512_storeu_si512(at, _mm512_maskz_compress_epi32(kept, cols));
    }

    // Tables of up to 16 entries in one register and of up to 32 in two, read with one
    // permute (the one-register permute leaves its operands intact).
    static Words lookup(Words table, Words index) { return _mm512_permutexvar_epi32(index, table); }
    struct WideTable {
        __m512i low, high;
    };
    static WideTable load_wide_table(const std::uint32_t* entries) { return {load(entries), load(entries + 16)}; }
    static Words lookup(const WideTable& table, Words index) {
        return _mm512_permutex2var_epi32(table.low, index, table.high);
    }

    static Floats load_floats(const float* at) { return _mm512_loadu_ps(at); }
    static Floats broadcast_float(float value) { return _mm512_set1_ps(value); }
    static Words as_words(Floats floats) { return _mm512_castps_si512(floats); }
    static Floats as_floats(Words words) { return _mm512_castsi512_ps(words); }
    static Floats subtract(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    static Floats multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats add_floats(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    // dx^2 + dy^2 + dz^2 with fused multiply-adds: three roundings, as the bound on the
    // distance allows (distance_bounds.hpp), two instructions fewer.
    static Floats sum_of_squares(Floats dx, Floats dy, Floats dz) {
        return _mm512_fmadd_ps(dz, dz, _mm512_fmadd_ps(dy, dy, _mm512_mul_ps(dx, dx)));
    }

    // draw_ticks() of each draw: the bits of its float (exact: draws are below 2^24).
    static Words draw_ticks(Words draws) { return _mm512_castps_si512(_mm512_cvtepi32_ps(draws)); }
    // float(level - ticks), the headroom of distance_thresholds().
    static Floats headroom(Words level, Words ticks) { return _mm512_cvtepi32_ps(_mm512_sub_epi32(level, ticks)); }
    // max(value, floor) for a positive floor, on the bits: an integer operation, which
    // leaves the floating-point port (the busy one) to the rest.
    static Floats at_least(Floats value, Floats floor) {
        return _mm512_castsi512_ps(_mm512_max_epi32(_mm512_castps_si512(value), _mm512_castps_si512(floor)));
    }
    static Mask less(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    // a > b in the lanes whose draw is not 0.
    static Mask greater_where_drawn(Floats a, Floats b, Words draws) {
        return _mm512_mask_cmp_ps_mask(_mm512_test_epi32_mask(draws, draws), a, b, _CMP_GT_OQ);
    }
    static bool all_decided(Mask a, Mask b) { return _kortestc_mask16_u8(a, b) != 0; }
    static unsigned bits(Mask mask) { return _cvtmask16_u32(mask); }
    static Mask mask_of(unsigned bits) { return _cvtu32_mask16(bits); }
};
