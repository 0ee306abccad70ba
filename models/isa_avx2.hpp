// The fast sweep's policy for AVX2: 16 stream lanes in four vectors (64-bit products
// from 32-bit multiplies), 8 threshold decisions or 4 distance decisions per step,
// appends by permuting the kept cols to the front with a table of permutations.
// Compiled for that instruction set through the target pragma below only, and called
// only when the CPU has it (models/kernel.hpp). Run ends shorter than a vector are
// decided by the scalar policy.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "models/fast_sweep.hpp"

namespace korvex {

// Entry `mask` lists the lanes set in `mask` first, in increasing order.
template <int W>
constexpr std::array<std::array<std::int32_t, W>, (1 << W)> compress_permutations() {
    std::array<std::array<std::int32_t, W>, (1 << W)> table{};
    for (int mask = 0; mask < (1 << W); ++mask) {
        int next = 0;
        for (int lane = 0; lane < W; ++lane)
            if (mask & (1 << lane)) table[mask][next++] = lane;
        // The slots left over get filler lanes counted from 0, so every index in an entry is
        // valid. For W = 4, mask 0b1010 gives {1, 3, 0, 1}; a caller counts the first two as kept
        // and lets later appends overwrite the rest.
        for (int lane = 0; next < W; ++lane) table[mask][next++] = lane;
    }
    return table;
}
inline constexpr auto COMPRESS8 = compress_permutations<8>();
inline constexpr auto COMPRESS4 = compress_permutations<4>();

}  // namespace korvex

#pragma GCC push_options
#pragma GCC target("avx2,avx,bmi,bmi2,popcnt")

namespace korvex {

// Keeps no state: the lanes and buffers belong to the sweep, which calls fill_draws once per chunk
// and then decide for the cols below and above the row. The type of the row data picks the decide
// overload. Each decide must grow rows and cols by the same number, since an edge is the pair at
// one index of both.
struct Avx2Isa {
    // DRAW_CHUNK is a multiple of 16, so rounding a count up never writes past the sweep's draw
    // array.
    static constexpr int LANES = 16;

    // Low 64 bits of a * b, with b split into halves in advance.
    static __m256i multiply64(__m256i a, __m256i b_low, __m256i b_high) {
        const __m256i low = _mm256_mul_epu32(a, b_low);
        // The product of the two high halves would shift out of 64 bits, so it is left out.
        // _mm256_mul_epu32 reads just the low half of each lane, so b_low may be the whole
        // multiplier.
        const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b_low),
                                               _mm256_mul_epu32(a, b_high));
        return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
    }

    // Draw bits of four states in the low halves of the 64-bit lanes: with y the
    // xorshifted word in both halves, (y >> (rot + 8)) holds rotr32(word, rot) >> 8.
    static __m256i draw_bits4(__m256i old) {
        const __m256i word = _mm256_srli_epi64(_mm256_xor_si256(_mm256_srli_epi64(old, 18), old), 27);
        // Doubling the low 32 bits drops those above the word and lets a plain 64-bit shift act as
        // a 32-bit rotation.
        const __m256i doubled = _mm256_shuffle_epi32(word, 0xA0);
        // The rotation is 0 to 31, so the shift is 8 to 39; at 39, 25 bits remain, enough for a
        // 24-bit draw. low_halves clears the excess.
        const __m256i shift = _mm256_add_epi64(_mm256_srli_epi64(old, 59), _mm256_set1_epi64x(8));
        return _mm256_srlv_epi64(doubled, shift);
    }

    // Eight draws in order from the low halves of two vectors of four.
    static __m256i low_halves(__m256i first, __m256i second) {
        // Shuffling within 128-bit halves gives f0 f1 s0 s1 f2 f3 s2 s3; the permute then swaps
        // the middle pairs to restore the stream order.
        const __m256 mixed = _mm256_shuffle_ps(_mm256_castsi256_ps(first), _mm256_castsi256_ps(second), 0x88);
        return _mm256_and_si256(_mm256_permute4x64_epi64(_mm256_castps_si256(mixed), 0xD8),
                                _mm256_set1_epi32(0xFFFFFF));
    }

    // Draws are taken before the states advance, so out[0] comes from lane 0's current state. A
    // short count still advances all lanes by a whole step; in the sweep that can happen just in a
    // row's last chunk, and start_lanes resets the lanes before the next row.
    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) {
        const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(lanes.step.multiplier));
        const __m256i multiplier_high = _mm256_srli_epi64(multiplier, 32);
        const __m256i increment = _mm256_set1_epi64x(static_cast<long long>(lanes.step.increment));
        __m256i s0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.state));
        __m256i s1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.state + 4));
        __m256i s2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.state + 8));
        __m256i s3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.state + 12));
        for (std::int32_t i = 0; i < count; i += LANES) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), low_halves(draw_bits4(s0), draw_bits4(s1)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), low_halves(draw_bits4(s2), draw_bits4(s3)));
            s0 = _mm256_add_epi64(multiply64(s0, multiplier, multiplier_high), increment);
            s1 = _mm256_add_epi64(multiply64(s1, multiplier, multiplier_high), increment);
            s2 = _mm256_add_epi64(multiply64(s2, multiplier, multiplier_high), increment);
            s3 = _mm256_add_epi64(multiply64(s3, multiplier, multiplier_high), increment);
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.state), s0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.state + 4), s1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.state + 8), s2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.state + 12), s3);
    }

    // Thresholds of 8 consecutive targets; `table` is loaded once per run.
    static __m256i threshold_table(const ThresholdRow<ConstantKey>& data) {
        // Broadcasts one entry instead of loading eight, because the array may hold no more: ER
        // passes the address of a single threshold.
        return _mm256_set1_epi32(static_cast<int>(data.thresholds[0]));
    }
    static __m256i threshold_table(const ThresholdRow<TargetTypeKey>& data) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data.thresholds));  // rows hold 256 entries
    }
    static __m256i thresholds8(const ThresholdRow<ConstantKey>&, __m256i table, std::int32_t) { return table; }
    static __m256i thresholds8(const ThresholdRow<TargetTypeKey>& data, __m256i table, std::int32_t col) {
        const __m256i types =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data.key.types + col)));
        // The permute uses the low three bits of an index, so type 9 would pick entry 1; larger
        // counts therefore gather from memory.
        if (data.key.count <= 8) return _mm256_permutevar8x32_epi32(table, types);
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(data.thresholds), types, 4);
    }

    template <class Key>
    static void decide(const ThresholdRow<Key>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        // Rounds the run down to whole vectors: first = 10 and end = 29 give 19 candidates, of
        // which 16 are decided here, up to vector_end = 26, and 3 by the scalar policy.
        const std::int32_t vector_end = first + ((end - first) & ~7);
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            // kept never exceeds col - first, so each full-width store ends within count entries,
            // filler included; the added 8 is slack. Another reservation on the buffer may move it
            // and invalidate the pointer.
            std::uint32_t* row_out = reserve_ahead(rows, count + 8);
            std::uint32_t* col_out = reserve_ahead(cols, count + 8);
            const __m256i row_vector = _mm256_set1_epi32(row);
            __m256i col_vector = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
            const __m256i table = threshold_table(data);
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += 8) {
                const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + (col - first)));
                // Both sides are below 2^25, so the signed comparison is the unsigned one.
                const __m256i below = _mm256_cmpgt_epi32(thresholds8(data, table, col), m);
                // Bit k stands for col + k. With col = 40 and edge = 0b00100100 the permuted cols
                // start 42, 45, kept grows by 2, and a following store overwrites the six filler
                // entries.
                const auto edge = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(below)));
                const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(COMPRESS8[edge].data()));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(col_out + kept),
                                    _mm256_permutevar8x32_epi32(col_vector, order));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_out + kept), row_vector);
                const auto step_kept = static_cast<std::size_t>(__builtin_popcount(edge));
                KORVEX_INVARIANT(unseen(step_kept) <= 8);
                kept += step_kept;
                col_vector = _mm256_add_epi32(col_vector, _mm256_set1_epi32(8));
            }
            // The sizes must advance before the scalar call, which appends at the current size.
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarIsa::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }

    // Rule index (key << BOUND_RULE_SHIFT) of 4 consecutive targets.
    static __m128i rule_offsets4(const ConstantKey&, std::int32_t) { return _mm_setzero_si128(); }
    static __m128i rule_offsets4(const TargetTypeKey& key, std::int32_t col) {
        std::int32_t packed;
        __builtin_memcpy(&packed, key.types + col, sizeof packed);
        return _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(packed)), BOUND_RULE_SHIFT);
    }
    static __m128i rule_offsets4(const DepthSignKey& key, std::int32_t col) {
        const __m256d difference = _mm256_sub_pd(_mm256_set1_pd(key.source_depth), _mm256_loadu_pd(key.depths + col));
        const __m256d below = _mm256_cmp_pd(difference, _mm256_setzero_pd(), _CMP_LT_OQ);
        const __m256d above = _mm256_cmp_pd(difference, _mm256_setzero_pd(), _CMP_GT_OQ);
        // Rule 2 stays where both ordered comparisons are false, that is for equal depths or a
        // NaN. Source depth 5 against targets 7, 3 and 5 gives rules 0, 1 and 2. The offsets are
        // doubles so that the comparison masks can blend them.
        __m256d rule = _mm256_set1_pd(2 << BOUND_RULE_SHIFT);
        rule = _mm256_blendv_pd(rule, _mm256_setzero_pd(), below);
        rule = _mm256_blendv_pd(rule, _mm256_set1_pd(1 << BOUND_RULE_SHIFT), above);
        return _mm256_cvttpd_epi32(rule);
    }

    // Compares the squared distance with two bounds looked up by rule and draw, which settles a
    // candidate without a square root or exponential here; data.exact is called just for those
    // between the bounds.
    template <class Key, class Exact>
    static void decide(const DistanceRow<Key, Exact>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        const std::int32_t vector_end = first + ((end - first) & ~3);
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + 4);
            std::uint32_t* col_out = reserve_ahead(cols, count + 4);
            const __m128i row_vector = _mm_set1_epi32(row);
            __m128i col_vector = _mm_add_epi32(_mm_set1_epi32(first), _mm_set_epi32(3, 2, 1, 0));
            const __m256d source_x = _mm256_set1_pd(data.x);
            const __m256d source_y = _mm256_set1_pd(data.y);
            const __m256d source_z = _mm256_set1_pd(data.z);
            const __m128i bucket_base = _mm_set1_epi32((127 << 5) - 1);
            const __m256i split_pairs = _mm256_set_epi32(7, 5, 3, 1, 6, 4, 2, 0);
            // The gather reads each DistanceBound as one 64-bit value, so it must stay two
            // adjacent floats, accept_below first; split_pairs then moves the four accept_below
            // values into the low half.
            const auto* bounds = reinterpret_cast<const long long*>(data.bounds);
            // Locals, not members: the vector stores below may alias anything, so members
            // read in the loop would be reloaded after every store.
            const double* target_x = data.targets.x;
            const double* target_y = data.targets.y;
            const double* target_z = data.targets.z;
            const Key key = data.key;
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += 4) {
                const __m256d dx = _mm256_sub_pd(source_x, _mm256_loadu_pd(target_x + col));
                const __m256d dy = _mm256_sub_pd(source_y, _mm256_loadu_pd(target_y + col));
                const __m256d dz = _mm256_sub_pd(source_z, _mm256_loadu_pd(target_z + col));
                // The x and y squares are summed before z is added, as in node_distance; another
                // order could round s differently.
                const __m256d s =
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
                const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(draws + (col - first)));
                // A draw is below 2^24, so its conversion to float is exact and cannot round up
                // into the next bucket.
                const __m128i float_bits = _mm_castps_si128(_mm_cvtepi32_ps(m));
                // The shift leaves the exponent and the top five mantissa bits, so each power of
                // two spans 32 steps. m = 1 gives 4064 - 4063 = 1, m = 3 gives 4112 - 4063 = 49,
                // and m = 0 goes negative and is clamped to 0. This must agree with bound_bucket,
                // which the scalar policy uses on the same bounds.
                const __m128i bucket =
                    _mm_max_epi32(_mm_sub_epi32(_mm_srli_epi32(float_bits, 18), bucket_base), _mm_setzero_si128());
                const __m128i index = _mm_add_epi32(bucket, rule_offsets4(key, col));
                const __m256i pairs = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(bounds, index, 8), split_pairs);
                const __m256d accept_below = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_castsi256_si128(pairs)));
                const __m256d reject_above = _mm256_cvtps_pd(_mm_castsi128_ps(_mm256_extracti128_si256(pairs, 1)));
                auto edge = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s, accept_below, _CMP_LT_OQ)));
                const auto rejected = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s, reject_above, _CMP_GT_OQ)));
                // Visits the lanes neither bound settled, lowest first, clearing one bit per turn:
                // edge = 0b0001 and rejected = 0b0100 leave 0b1010, lanes 1 and 3. A NaN distance
                // fails both comparisons and ends up here too.
                for (unsigned open = ~(edge | rejected) & 0xFu; open != 0; open &= open - 1) {
                    const int lane = __builtin_ctz(open);
                    if (data.exact(col + lane, draws[col - first + lane] * 0x1p-24)) edge |= 1u << lane;
                }
                const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(COMPRESS4[edge].data()));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(col_out + kept),
                                 _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(col_vector), order)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row_out + kept), row_vector);
                const auto step_kept = static_cast<std::size_t>(__builtin_popcount(edge));
                KORVEX_INVARIANT(unseen(step_kept) <= 4);
                kept += step_kept;
                col_vector = _mm_add_epi32(col_vector, _mm_set1_epi32(4));
            }
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarIsa::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }
};

}  // namespace korvex

#pragma GCC pop_options
#pragma GCC diagnostic pop
