// Vector operations of the NEON kernel (Advanced SIMD, present on every aarch64 CPU): 8
// 32-bit lanes held in a pair of 128-bit registers, so that the vector kernel's tables of
// 8 and 16 entries (the depth classes among them) fit registers as on x86. The stream
// states are advanced in general registers (NEON has no 64-bit lane multiply), the vector
// pipes finish their draws and take the decisions; kept cols come from a table of lane
// numbers, small tables are read with byte table lookups.
//
// No fused multiply-add anywhere: every float product and sum is its own instruction, as
// in the scalar kernel (the build's -ffp-contract=off keeps the compiler from fusing the
// intrinsics, which GCC and Clang lower to plain * and +).
//
// Included by vector_kernels.hpp inside the korvex::neon namespace, before
// vector_kernel.hpp; no include guard and no includes of its own.

// Entry `mask` lists the lane numbers set in `mask` first, in increasing order (the rest
// of the entry lands past the kept cols, in room reserved ahead): the kept cols of a step
// are these plus its first col, two additions instead of two byte table lookups.
alignas(64) inline constexpr auto NEON_KEPT_LANE_NUMBERS = [] {
    std::array<std::array<std::uint32_t, 8>, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int next = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (mask & (1 << lane)) table[mask][next++] = static_cast<std::uint32_t>(lane);
    }
    return table;
}();

// Kept lanes per mask: a table read keeps the count in the integer unit, where the mask
// already is (a bit count would move it to a vector register and back, and those moves
// are slow on Arm cores).
inline constexpr auto NEON_KEPT_LANES = [] {
    std::array<std::uint8_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask) table[mask] = static_cast<std::uint8_t>(std::popcount(unsigned(mask)));
    return table;
}();

struct Ops {
    static constexpr int WIDTH = 8;

    using Words = uint32x4x2_t;   // 8 x 32 bits
    using Floats = float32x4x2_t; // 8 floats
    // Lane results as bytes of all ones or zero in a general register; gathered into one
    // bit per lane only where the bits are read (a step that all lanes decide reads the
    // accepted lanes' bits alone).
    struct Mask {
        std::uint64_t lanes;
    };

    // Stream states stay in general registers, four to a States: NEON has no 64-bit lane
    // multiply, and one built from 32 x 32-bit products costs the vector pipes more than
    // all of a candidate's decision, while the integer pipes, which run beside them, do a
    // 64-bit multiply per state. Two States (eight chains of a few cycles' latency)
    // keep those pipes busy without spilling.
    static constexpr int STATE_VECTORS = 2;
    // The distance models' decisions leave the integer pipes idle, so those models make
    // their draws in the loop that decides them (vector_kernel.hpp, DrawsAheadOf).
    static constexpr bool DRAWS_WHILE_DECIDING = true;
    struct States {
        std::uint64_t lane[4];
    };
    using Step = Pcg32Jump;
    static Step step_of(const Pcg32Jump& jump) { return jump; }
    static States load_states(const std::uint64_t* at) { return {{at[0], at[1], at[2], at[3]}}; }
    static void store_states(std::uint64_t* at, const States& states) {
        KORVEX_UNROLL(4)
        for (int j = 0; j < 4; ++j) at[j] = states.lane[j];
    }
    // Half the states by a multiply-add, half by a multiply and then an add: Neoverse V2
    // issues 64-bit multiply-adds on one of its two multiply pipes only, plain multiplies
    // on both. Beside the decisions (the loops that draw while they decide) the other
    // integer pipes are busy with the draws' bits, and multiply-adds alone measure faster.
    template <bool ALL_BY_MULTIPLY_ADD>
    static States advanced(const States& states, const Step& step) {
        States next;
        KORVEX_UNROLL(4)
        for (int j = 0; j < 4; ++j) {
            std::uint64_t product = states.lane[j] * step.multiplier;
            if (!ALL_BY_MULTIPLY_ADD && j >= 2) KORVEX_IN_GENERAL_REGISTER(product);
            next.lane[j] = product + step.increment;
            KORVEX_IN_GENERAL_REGISTER(next.lane[j]);
        }
        return next;
    }
    static States advance(const States& states, const Step& step) { return advanced<false>(states, step); }
    static States advance_beside_decisions(const States& states, const Step& step) {
        return advanced<true>(states, step);
    }

    // The draw bits of four states made on the integer pipes alone (as the scalar kernel
    // makes them), for loops whose vector pipes are busy deciding.
    static void store_draws_in_integer(std::uint32_t* at, const States& states) {
        KORVEX_UNROLL(4)
        for (int j = 0; j < 4; ++j) {
            std::uint32_t bits = korvex::draw_bits(states.lane[j]);
            KORVEX_IN_GENERAL_REGISTER(bits);
            at[j] = bits;
        }
    }

    // Lanes in stream order: states 0-3 in the first vector, 4-7 in the second.
    static constexpr int stream_offset(int slot) { return slot; }

    // Draw bits of eight states. The integer pipes take each state s to
    // (s ^ s >> 18) >> 27, whose low word is the xorshifted word x and whose high word is
    // the rotation r (the top five bits of s); a structure load sorts the words into x
    // and r lanes. The vector pipes then rotate, as two shifts by a lane's own count:
    // rotr(x, r) >> 8 = x >> (r + 8) | (x << (24 - r) mod 2^24), where a negative count
    // shifts right and a count of -32 or less gives 0.
    static uint32x4_t rotated_draws(uint32x4_t xorshifted, uint32x4_t rotation) {
        const int32x4_t r = vreinterpretq_s32_u32(rotation);
        const uint32x4_t low = vshlq_u32(xorshifted, vsubq_s32(vdupq_n_s32(-8), r));
        const uint32x4_t high = vshlq_u32(xorshifted, vsubq_s32(vdupq_n_s32(24), r));
        return vorrq_u32(low, vandq_u32(high, vdupq_n_u32(0xFFFFFFu)));
    }
    static Words draw_bits(const States& first, const States& second) {
        alignas(16) std::uint64_t shifted[8];
        KORVEX_UNROLL(8)
        for (int slot = 0; slot < 8; ++slot) {
            const std::uint64_t state = slot < 4 ? first.lane[slot] : second.lane[slot - 4];
            shifted[slot] = (state ^ state >> 18u) >> 27u;
            KORVEX_IN_GENERAL_REGISTER(shifted[slot]);
        }
        // the low word of each 64-bit value first in memory, or the high word
        constexpr int LOW = std::endian::native == std::endian::little ? 0 : 1;
        std::uint32_t words[16];
        std::memcpy(words, shifted, sizeof words);
        const uint32x4x2_t head = vld2q_u32(words), tail = vld2q_u32(words + 8);
        return {{rotated_draws(head.val[LOW], head.val[1 - LOW]), rotated_draws(tail.val[LOW], tail.val[1 - LOW])}};
    }

    static Words load(const std::uint32_t* at) { return {{vld1q_u32(at), vld1q_u32(at + 4)}}; }
    static void store(std::uint32_t* at, Words words) {
        vst1q_u32(at, words.val[0]);
        vst1q_u32(at + 4, words.val[1]);
    }
    static Words broadcast(std::uint32_t value) { return {{vdupq_n_u32(value), vdupq_n_u32(value)}}; }
    static Words iota() {
        alignas(16) static constexpr std::uint32_t lanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        return load(lanes);
    }
    static Words add(Words a, Words b) { return {{vaddq_u32(a.val[0], b.val[0]), vaddq_u32(a.val[1], b.val[1])}}; }
    static Words shift_right(Words words, int bits) {
        const int32x4_t count = vdupq_n_s32(-bits);
        return {{vshlq_u32(words.val[0], count), vshlq_u32(words.val[1], count)}};
    }
    static Words widen_bytes(const std::uint8_t* at) {
        const uint16x8_t wide = vmovl_u8(vld1_u8(at));
        return {{vmovl_u16(vget_low_u16(wide)), vmovl_high_u16(wide)}};
    }

    // Lane results (all ones or zero) narrowed to a byte each and moved to a general
    // register as one word (the integer pipes gather their bits, where they are idle).
    static Mask mask_from(uint32x4_t first, uint32x4_t second) {
        const uint8x8_t bytes = vmovn_u16(vuzp1q_u16(vreinterpretq_u16_u32(first), vreinterpretq_u16_u32(second)));
        return {vget_lane_u64(vreinterpret_u64_u8(bytes), 0)};
    }
    static Mask below(Words draws, Words thresholds) {
        return mask_from(vcltq_u32(draws.val[0], thresholds.val[0]), vcltq_u32(draws.val[1], thresholds.val[1]));
    }
    static std::size_t count(Mask mask) { return NEON_KEPT_LANES[bits(mask)]; }
    static uint8x16x2_t as_bytes(Words words) {
        return {{vreinterpretq_u8_u32(words.val[0]), vreinterpretq_u8_u32(words.val[1])}};
    }
    static void store_kept(std::uint32_t* at, Mask kept, Words, std::uint32_t first_col) {
        const std::uint32_t* lanes = NEON_KEPT_LANE_NUMBERS[bits(kept)].data();
        const uint32x4_t first = vdupq_n_u32(first_col);
        vst1q_u32(at, vaddq_u32(vld1q_u32(lanes), first));
        vst1q_u32(at + 4, vaddq_u32(vld1q_u32(lanes + 4), first));
    }

    // Tables of up to 8 entries in two registers and of up to 16 in four, read with byte
    // table lookups: lane index i becomes the bytes 4i .. 4i + 3.
    static uint8x16_t byte_indices(uint32x4_t index) {
        return vreinterpretq_u8_u32(vmlaq_n_u32(vdupq_n_u32(0x03020100u), index, 0x04040404u));
    }
    static Words lookup(Words table, Words index) {
        const uint8x16x2_t bytes = as_bytes(table);
        return {{vreinterpretq_u32_u8(vqtbl2q_u8(bytes, byte_indices(index.val[0]))),
                 vreinterpretq_u32_u8(vqtbl2q_u8(bytes, byte_indices(index.val[1])))}};
    }
    struct WideTable {
        uint8x16x4_t bytes;
    };
    static WideTable load_wide_table(const std::uint32_t* entries) {
        const std::uint8_t* at = reinterpret_cast<const std::uint8_t*>(entries);
        return {{{vld1q_u8(at), vld1q_u8(at + 16), vld1q_u8(at + 32), vld1q_u8(at + 48)}}};
    }
    static Words lookup(const WideTable& table, Words index) {
        return {{vreinterpretq_u32_u8(vqtbl4q_u8(table.bytes, byte_indices(index.val[0]))),
                 vreinterpretq_u32_u8(vqtbl4q_u8(table.bytes, byte_indices(index.val[1])))}};
    }

    static Floats load_floats(const float* at) { return {{vld1q_f32(at), vld1q_f32(at + 4)}}; }
    static Floats broadcast_float(float value) { return {{vdupq_n_f32(value), vdupq_n_f32(value)}}; }
    static Words as_words(Floats floats) {
        return {{vreinterpretq_u32_f32(floats.val[0]), vreinterpretq_u32_f32(floats.val[1])}};
    }
    static Floats as_floats(Words words) {
        return {{vreinterpretq_f32_u32(words.val[0]), vreinterpretq_f32_u32(words.val[1])}};
    }
    static Floats subtract(Floats a, Floats b) {
        return {{vsubq_f32(a.val[0], b.val[0]), vsubq_f32(a.val[1], b.val[1])}};
    }
    static Floats multiply(Floats a, Floats b) {
        return {{vmulq_f32(a.val[0], b.val[0]), vmulq_f32(a.val[1], b.val[1])}};
    }
    static Floats add_floats(Floats a, Floats b) {
        return {{vaddq_f32(a.val[0], b.val[0]), vaddq_f32(a.val[1], b.val[1])}};
    }
    // (dx^2 + dy^2) + dz^2, as float_squared_distance(): five roundings.
    static Floats sum_of_squares(Floats dx, Floats dy, Floats dz) {
        return add_floats(add_floats(multiply(dx, dx), multiply(dy, dy)), multiply(dz, dz));
    }

    // draw_ticks() of each draw: the bits of its float (exact: draws are below 2^24).
    static Words draw_ticks(Words draws) {
        return as_words({{vcvtq_f32_u32(draws.val[0]), vcvtq_f32_u32(draws.val[1])}});
    }
    // float(level - ticks), the headroom of distance_thresholds() (rounded to nearest).
    static Floats headroom(Words level, Words ticks) {
        auto half = [](uint32x4_t l, uint32x4_t t) {
            return vcvtq_f32_s32(vsubq_s32(vreinterpretq_s32_u32(l), vreinterpretq_s32_u32(t)));
        };
        return {{half(level.val[0], ticks.val[0]), half(level.val[1], ticks.val[1])}};
    }
    // max(value, floor) for a positive floor, on the bits (as the x86 kernels do).
    static Floats at_least(Floats value, Floats floor) {
        auto half = [](float32x4_t v, float32x4_t f) {
            return vreinterpretq_f32_s32(vmaxq_s32(vreinterpretq_s32_f32(v), vreinterpretq_s32_f32(f)));
        };
        return {{half(value.val[0], floor.val[0]), half(value.val[1], floor.val[1])}};
    }
    // Ordered comparisons: false where either side is NaN.
    static Mask less(Floats a, Floats b) {
        return mask_from(vcltq_f32(a.val[0], b.val[0]), vcltq_f32(a.val[1], b.val[1]));
    }
    // a > b in the lanes whose draw is not 0.
    static Mask greater_where_drawn(Floats a, Floats b, Words draws) {
        return mask_from(vandq_u32(vcgtq_f32(a.val[0], b.val[0]), vtstq_u32(draws.val[0], draws.val[0])),
                         vandq_u32(vcgtq_f32(a.val[1], b.val[1]), vtstq_u32(draws.val[1], draws.val[1])));
    }
    static bool all_decided(Mask a, Mask b) { return (a.lanes | b.lanes) == ~std::uint64_t{0}; }
    // Lane i keeps bit i of its byte, and the multiply adds every byte's bit into the top
    // byte, at 56 + i, without carries.
    static unsigned bits(Mask mask) {
        return static_cast<unsigned>(((mask.lanes & 0x8040201008040201u) * 0x0101010101010101u) >> 56u);
    }
    static Mask mask_of(unsigned bits) {
        std::uint64_t lanes = 0;
        for (int lane = 0; lane < 8; ++lane)
            if (bits & (1u << lane)) lanes |= std::uint64_t{0xFF} << (8 * lane);
        return {lanes};
    }
};
