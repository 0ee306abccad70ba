// The fast sweep's policy for AVX-512 (F, DQ, BW, VL, CD): 32 stream lanes in four
// vectors, 16 threshold decisions or 8 distance decisions per step, appends by
// compressing the kept cols. Compiled for that instruction set through the target
// pragma below only, and called only when the CPU has it (models/kernel.hpp).
// Run ends shorter than a vector are decided by the scalar policy.
#pragma once

// GCC 12 reports the intrinsics' own deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>

#include "models/fast_sweep.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx512cd,avx2,avx,bmi,bmi2,popcnt")

namespace korvex {

// Turns random draws into edges, one row of candidate columns at a time. fill_draws writes 24-bit
// integers and advances the lane states. A decide overload then reads those draws, draws[0]
// belonging to column `first`, and appends the surviving columns in increasing order, with the row
// number beside each. One overload compares the draw with a threshold picked by the target's key.
// The other compares the squared distance with two bounds picked by draw and key, and evaluates
// the exact rule just for lanes the bounds leave open.
struct Avx512Isa {
    static constexpr int LANES = 32;

    // Draw bits of sixteen states held in two vectors: the xorshifted words (low halves
    // of the 64-bit lanes) and the rotations (top five bits of the high halves) are
    // gathered into 32-bit lanes, rotated and shifted there.
    static __m512i draw_bits16(__m512i old_first, __m512i old_second) {
        // The arguments run from the highest lane down, and indices from 16 up select from the
        // second vector. Result lane 8 therefore takes element 16, the low half of the second
        // vector's first state, so state i ends in lane i and the draws keep their order.
        const __m512i low_halves = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i high_halves = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        // The shift leaves 37 significant bits; the permute that follows picks the low 32, which
        // is the truncation to a 32-bit word that pcg32's output needs before its rotation.
        const __m512i word_first = _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(old_first, 18), old_first), 27);
        const __m512i word_second =
            _mm512_srli_epi64(_mm512_xor_si512(_mm512_srli_epi64(old_second, 18), old_second), 27);
        const __m512i words = _mm512_permutex2var_epi32(word_first, low_halves, word_second);
        const __m512i rotations = _mm512_srli_epi32(_mm512_permutex2var_epi32(old_first, high_halves, old_second), 27);
        // Dropping eight bits leaves an integer below 2^24. The distance overload relies on that
        // range: such a value converts to float without rounding.
        return _mm512_srli_epi32(_mm512_rorv_epi32(words, rotations), 8);
    }

    // Lane k supplies out[k], out[k + 32] and so on. Work goes in whole steps, so `out` needs room
    // for count rounded up to a multiple of 32, and the states advance by as much: a count of 40
    // writes 64 draws and moves each lane twice.
    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) {
        const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(lanes.step.multiplier));
        const __m512i increment = _mm512_set1_epi64(static_cast<long long>(lanes.step.increment));
        // Aligned loads, as are the stores at the end: lanes.state has to sit on a 64-byte
        // boundary or they fault.
        __m512i s0 = _mm512_load_si512(lanes.state);
        __m512i s1 = _mm512_load_si512(lanes.state + 8);
        __m512i s2 = _mm512_load_si512(lanes.state + 16);
        __m512i s3 = _mm512_load_si512(lanes.state + 24);
        for (std::int32_t i = 0; i < count; i += LANES) {
            // The output is taken from the state before it advances, as pcg32 does, so the first
            // draws come from the states as they were passed in.
            _mm512_storeu_si512(out + i, draw_bits16(s0, s1));
            _mm512_storeu_si512(out + i + 16, draw_bits16(s2, s3));
            s0 = _mm512_add_epi64(_mm512_mullo_epi64(s0, multiplier), increment);
            s1 = _mm512_add_epi64(_mm512_mullo_epi64(s1, multiplier), increment);
            s2 = _mm512_add_epi64(_mm512_mullo_epi64(s2, multiplier), increment);
            s3 = _mm512_add_epi64(_mm512_mullo_epi64(s3, multiplier), increment);
        }
        _mm512_store_si512(lanes.state, s0);
        _mm512_store_si512(lanes.state + 8, s1);
        _mm512_store_si512(lanes.state + 16, s2);
        _mm512_store_si512(lanes.state + 24, s3);
    }

    // Thresholds of 16 consecutive targets; `table` is loaded once per run (the appends
    // could otherwise alias the table and force a reload per step).
    static __m512i threshold_table(const ThresholdRow<ConstantKey>& data) {
        return _mm512_set1_epi32(static_cast<int>(data.thresholds[0]));
    }
    static __m512i threshold_table(const ThresholdRow<TargetTypeKey>& data) {
        // Sixteen entries are read however few types are in use, so the row must be readable that
        // far.
        return _mm512_loadu_si512(data.thresholds);  // rows of the table hold 256 entries
    }
    static __m512i thresholds16(const ThresholdRow<ConstantKey>&, __m512i table, std::int32_t) { return table; }
    static __m512i thresholds16(const ThresholdRow<TargetTypeKey>& data, __m512i table, std::int32_t col) {
        // Reads sixteen type bytes from `col` on, which is why callers pass only columns with a
        // full vector left in the run.
        const __m512i types = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data.key.types + col)));
        // The permute looks at the low four bits of each index, so it is right only while types
        // stay below 16; type 17 would pick entry 1. Larger tables go through the slower gather.
        if (data.key.count <= 16) return _mm512_permutexvar_epi32(types, table);
        return _mm512_i32gather_epi32(types, data.thresholds, 4);
    }

    template <class Key>
    static void decide(const ThresholdRow<Key>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        // Rounds the run down to whole vectors. With first = 5 and end = 40, 35 candidates give
        // vector_end = 37, and columns 37 to 39 go to the scalar policy.
        const std::int32_t vector_end = first + ((end - first) & ~15);
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + 16);
            std::uint32_t* col_out = reserve_ahead(cols, count + 16);
            const __m512i row_vector = _mm512_set1_epi32(row);
            __m512i col_vector = _mm512_add_epi32(_mm512_set1_epi32(first),
                                                  _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
            const __m512i table = threshold_table(data);
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += 16) {
                const __m512i m = _mm512_loadu_si512(draws + (col - first));
                // Unsigned and strict: a threshold of 0 keeps nothing, even for a draw of 0.
                const __mmask16 edge = _mm512_cmplt_epu32_mask(m, thresholds16(data, table, col));
                // Kept columns are packed to the front and the full vector is stored, but `kept`
                // advances by the survivors alone, so the next step overwrites the padding. For
                // columns 100 to 115 with mask bits 1 and 4 set, 101 and 104 are stored and `kept`
                // grows by 2. The row vector needs no packing because its lanes are equal.
                _mm512_storeu_si512(col_out + kept, _mm512_maskz_compress_epi32(edge, col_vector));
                _mm512_storeu_si512(row_out + kept, row_vector);
                // Masks become integers only through kmov (_cvtmask*): GCC 12 may widen an
                // implicitly converted mask from a 2-byte spill slot read as 4 bytes.
                const auto step_kept = static_cast<std::size_t>(__builtin_popcount(_cvtmask16_u32(edge)));
                KORVEX_INVARIANT(unseen(step_kept) <= 16);
                kept += step_kept;
                col_vector = _mm512_add_epi32(col_vector, _mm512_set1_epi32(16));
            }
            // Both sizes grow by the same amount, keeping entry i of one buffer paired with entry
            // i of the other. This has to precede the scalar call, which appends after the current
            // size.
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarIsa::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }

    // Rule index (key << BOUND_RULE_SHIFT) of 8 consecutive targets.
    static __m256i rule_offsets8(const ConstantKey&, std::int32_t) { return _mm256_setzero_si256(); }
    static __m256i rule_offsets8(const TargetTypeKey& key, std::int32_t col) {
        const __m256i types = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(key.types + col)));
        return _mm256_slli_epi32(types, BOUND_RULE_SHIFT);
    }
    // Rule 0 applies where the source depth is less than the target's, rule 1 where it is greater.
    // Equal depths keep the initial rule 2, as does a NaN difference, since both ordered
    // comparisons are then false.
    static __m256i rule_offsets8(const DepthSignKey& key, std::int32_t col) {
        const __m512d difference = _mm512_sub_pd(_mm512_set1_pd(key.source_depth), _mm512_loadu_pd(key.depths + col));
        const __mmask8 below = _mm512_cmp_pd_mask(difference, _mm512_setzero_pd(), _CMP_LT_OQ);
        const __mmask8 above = _mm512_cmp_pd_mask(difference, _mm512_setzero_pd(), _CMP_GT_OQ);
        __m256i rule = _mm256_set1_epi32(2 << BOUND_RULE_SHIFT);
        rule = _mm256_mask_mov_epi32(rule, below, _mm256_setzero_si256());
        rule = _mm256_mask_mov_epi32(rule, above, _mm256_set1_epi32(1 << BOUND_RULE_SHIFT));
        return rule;
    }

    template <class Key, class Exact>
    static void decide(const DistanceRow<Key, Exact>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) {
        const std::int32_t vector_end = first + ((end - first) & ~7);
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + 8);
            std::uint32_t* col_out = reserve_ahead(cols, count + 8);
            const __m256i row_vector = _mm256_set1_epi32(row);
            __m256i col_vector = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
            const __m512d source_x = _mm512_set1_pd(data.x);
            const __m512d source_y = _mm512_set1_pd(data.y);
            const __m512d source_z = _mm512_set1_pd(data.z);
            // Shifting the float bits right by 18 leaves the exponent and five significand bits,
            // so each power of two splits into 32 buckets. Subtracting 4063 sends draw 1 to bucket
            // 1 (4064 - 4063), draw 2 to 33 and draw 3 to 49. Draw 0 has all-zero bits and would
            // go negative; the max below puts it in bucket 0. The largest draw, 2^24 - 1, reaches
            // bucket 768.
            const __m256i bucket_base = _mm256_set1_epi32((127 << 5) - 1);
            const auto* bounds = reinterpret_cast<const long long*>(data.bounds);
            // Locals, not members: the vector stores below may alias anything, so members
            // read in the loop would be reloaded after every store.
            const double* target_x = data.targets.x;
            const double* target_y = data.targets.y;
            const double* target_z = data.targets.z;
            const Key key = data.key;
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += 8) {
                const __m512d dx = _mm512_sub_pd(source_x, _mm512_loadu_pd(target_x + col));
                const __m512d dy = _mm512_sub_pd(source_y, _mm512_loadu_pd(target_y + col));
                const __m512d dz = _mm512_sub_pd(source_z, _mm512_loadu_pd(target_z + col));
                const __m512d s =
                    _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy)), _mm512_mul_pd(dz, dz));
                const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + (col - first)));
                const __m256i float_bits = _mm256_castps_si256(_mm256_cvtepi32_ps(m));
                const __m256i bucket = _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(float_bits, 18), bucket_base),
                                                        _mm256_setzero_si256());
                const __m256i index = _mm256_add_epi32(bucket, rule_offsets8(key, col));
                // One gather fetches both float bounds of an entry as a 64-bit integer: the low
                // half is the accept bound, the high half the reject bound. Widening them to
                // double is exact, so the comparisons with `s` add no rounding.
                const __m512i pair = _mm512_i32gather_epi64(index, bounds, 8);
                const __m512d accept_below = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(pair)));
                const __m512d reject_above =
                    _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(pair, 32))));
                // Masks become integers only through kmov, as above.
                unsigned edge = _cvtmask8_u32(_mm512_cmp_pd_mask(s, accept_below, _CMP_LT_OQ));
                // A lane stays open when `s` lies between the bounds, equals one of them or is
                // NaN. The mask drops the upper bits set by the complement, which would otherwise
                // be visited as lanes past the eighth.
                unsigned open = ~(edge | _cvtmask8_u32(_mm512_cmp_pd_mask(s, reject_above, _CMP_GT_OQ))) & 0xFFu;
                // Clearing the lowest set bit visits the open lanes in turn: 0b00100100 gives
                // lanes 2 and 5. The loop condition keeps __builtin_ctz from seeing zero, for
                // which it is undefined.
                for (; open != 0; open &= open - 1) {
                    const int lane = __builtin_ctz(open);
                    // The exact rule gets the lane's own draw scaled into [0, 1), not a fresh one,
                    // so settling an open lane leaves the random stream where it was.
                    if (data.exact(col + lane, draws[col - first + lane] * 0x1p-24)) edge |= 1u << lane;
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(col_out + kept),
                                    _mm256_maskz_compress_epi32(_cvtu32_mask8(edge), col_vector));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_out + kept), row_vector);
                const auto step_kept = static_cast<std::size_t>(__builtin_popcount(edge));
                KORVEX_INVARIANT(unseen(step_kept) <= 8);
                kept += step_kept;
                col_vector = _mm256_add_epi32(col_vector, _mm256_set1_epi32(8));
            }
            rows.size += kept;
            cols.size += kept;
        }
        // The remaining one to seven columns continue with the draws that follow the vector part,
        // so each column keeps the draw at its own offset from `first`.
        if (vector_end < end) ScalarIsa::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }
};

}  // namespace korvex

#pragma GCC pop_options
#pragma GCC diagnostic pop
