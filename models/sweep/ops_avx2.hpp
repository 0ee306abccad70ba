// Vector operations of the AVX2 kernel: 8 32-bit lanes, 4 64-bit lanes (64-bit products
// from 32-bit multiplies); kept cols are moved to the front with a table of permutations,
// small tables live in registers.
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

struct Ops {
    static constexpr bool DRAWS_WHILE_DECIDING = false;  // the draws' loop is short and vector-only here
    static constexpr int WIDTH = 8;

    using Words = __m256i;   // 8 x 32 bits
    using Floats = __m256;   // 8 floats
    using States = __m256i;  // 4 stream states
    using Mask = unsigned;   // one bit per lane, from movemask

    // Stream state vectors in flight: the 64-bit multiply takes about 15 cycles.
    static constexpr int STATE_VECTORS = 8;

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

    // Draws 0, 1, 4, 5 of each eight in the first vector of states and 2, 3, 6, 7 in the
    // second, so that the in-lane shuffles below give the eight in order.
    static constexpr int stream_offset(int slot) {
        constexpr int in_eight[8] = {0, 1, 4, 5, 2, 3, 6, 7};
        return slot - slot % 8 + in_eight[slot % 8];
    }

    // Draw bits of eight states held in two vectors. With H and L the high and low halves
    // of a state, the xorshifted word, the low half of (state ^ state >> 18) >> 27, is
    // (H << 5 | L >> 27) ^ H >> 13 and the rotation H >> 27.
    static Words draw_bits(States first, States second) {
        const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
        const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
        const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
        const __m256i shifted_27 = _mm256_or_si256(_mm256_slli_epi32(high, 5), _mm256_srli_epi32(low, 27));
        const __m256i xorshifted = _mm256_xor_si256(shifted_27, _mm256_srli_epi32(high, 13));
        const __m256i rotation = _mm256_srli_epi32(high, 27);
        const __m256i rotated =
            _mm256_or_si256(_mm256_srlv_epi32(xorshifted, rotation),
                            _mm256_sllv_epi32(xorshifted, _mm256_sub_epi32(_mm256_set1_epi32(32), rotation)));
        return _mm256_srli_epi32(rotated, 8);
    }

    static Words load(const std::uint32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    static void store(std::uint32_t* at, Words words) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), words); }
    static Words broadcast(std::uint32_t value) { return _mm256_set1_epi32(static_cast<int>(value)); }
    static Words iota() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
    static Words add(Words a, Words b) { return _mm256_add_epi32(a, b); }
    static Words shift_right(Words words, int bits) { return _mm256_srli_epi32(words, bits); }
    static Words widen_bytes(const std::uint8_t* at) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    }
    // Both sides are below 2^25, so the signed comparison is the unsigned one.
    static Mask below(Words draws, Words thresholds) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(thresholds, draws))));
    }
    static std::size_t count(Mask mask) { return static_cast<std::size_t>(std::popcount(mask)); }
    static void store_kept(std::uint32_t* at, Mask kept, Words cols, std::uint32_t) {
        const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(COMPRESS8[kept].data()));
        store(at, _mm256_permutevar8x32_epi32(cols, order));
    }

    // Tables of up to 8 entries in one register, read with one permute, and of up to 16
    // in two, read with two and a blend on bit 3 of the index.
    static Words lookup(Words table, Words index) { return _mm256_permutevar8x32_epi32(table, index); }
    struct WideTable {
        __m256i low, high;
    };
    static WideTable load_wide_table(const std::uint32_t* entries) { return {load(entries), load(entries + 8)}; }
    static Words lookup(const WideTable& table, Words index) {
        const __m256 low = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table.low, index));
        const __m256 high = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table.high, index));
        return _mm256_castps_si256(_mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(index, 28))));
    }

    static Floats load_floats(const float* at) { return _mm256_loadu_ps(at); }
    static Floats broadcast_float(float value) { return _mm256_set1_ps(value); }
    static Words as_words(Floats floats) { return _mm256_castps_si256(floats); }
    static Floats as_floats(Words words) { return _mm256_castsi256_ps(words); }
    static Floats subtract(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    static Floats multiply(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats add_floats(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    // (dx^2 + dy^2) + dz^2, as float_squared_distance().
    static Floats sum_of_squares(Floats dx, Floats dy, Floats dz) {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
    }

    // draw_ticks() of each draw: the bits of its float (exact: draws are below 2^24).
    static Words draw_ticks(Words draws) { return _mm256_castps_si256(_mm256_cvtepi32_ps(draws)); }
    // float(level - ticks), the headroom of distance_thresholds().
    static Floats headroom(Words level, Words ticks) { return _mm256_cvtepi32_ps(_mm256_sub_epi32(level, ticks)); }
    // max(value, floor) for a positive floor, on the bits (as the AVX-512 kernel does).
    static Floats at_least(Floats value, Floats floor) {
        return _mm256_castsi256_ps(_mm256_max_epi32(_mm256_castps_si256(value), _mm256_castps_si256(floor)));
    }
    static Mask less(Floats a, Floats b) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ)));
    }
    // a > b in the lanes whose draw is not 0.
    static Mask greater_where_drawn(Floats a, Floats b, Words draws) {
        const __m256 undrawn = _mm256_castsi256_ps(_mm256_cmpeq_epi32(draws, _mm256_setzero_si256()));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_andnot_ps(undrawn, _mm256_cmp_ps(a, b, _CMP_GT_OQ))));
    }
    static bool all_decided(Mask a, Mask b) { return (a | b) == 0xFF; }
    static unsigned bits(Mask mask) { return mask; }
    static Mask mask_of(unsigned bits) { return bits; }
};
