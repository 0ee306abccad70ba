// Vector operations of the NEON kernel (Advanced SIMD, present on every aarch64 CPU): 8
// 32-bit lanes held in a pair of 128-bit registers, and 4 64-bit lanes (stream states)
// likewise, so that the vector kernel's tables of 8 and 16 entries (the depth classes
// among them) fit registers as on x86. The 64-bit state update is made of 32 x 32-bit
// products (NEON has no 64-bit lane multiply); kept cols are moved to the front with a
// byte table lookup, small tables are read with table lookups too.
//
// No fused multiply-add anywhere: every float product and sum is its own instruction, as
// in the scalar kernel (the build's -ffp-contract=off keeps the compiler from fusing the
// intrinsics, which GCC and Clang lower to plain * and +).
//
// Included by vector_kernels.hpp inside the korvex::neon namespace, before
// vector_kernel.hpp; no include guard and no includes of its own.

// Entry `mask` lists the bytes of the 32-bit lanes set in `mask` first, in increasing
// order, for vqtbl2q_u8 over the two registers of a Words.
inline constexpr auto NEON_COMPRESS8 = [] {
    std::array<std::array<std::uint8_t, 32>, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int next = 0;
        auto put = [&](int lane) {
            for (int byte = 0; byte < 4; ++byte) table[mask][4 * next + byte] = static_cast<std::uint8_t>(4 * lane + byte);
            ++next;
        };
        for (int lane = 0; lane < 8; ++lane)
            if (mask & (1 << lane)) put(lane);
        for (int lane = 0; next < 8; ++lane) put(lane);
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
    using States = uint64x2x2_t;  // 4 stream states
    using Mask = unsigned;        // one bit per lane

    struct Step {
        uint32x4_t multiplier_low, multiplier_high;
        uint64x2_t increment;
    };
    static Step step_of(const Pcg32Jump& jump) {
        return {vdupq_n_u32(static_cast<std::uint32_t>(jump.multiplier)),
                vdupq_n_u32(static_cast<std::uint32_t>(jump.multiplier >> 32u)), vdupq_n_u64(jump.increment)};
    }
    static States load_states(const std::uint64_t* at) { return {{vld1q_u64(at), vld1q_u64(at + 2)}}; }
    static void store_states(std::uint64_t* at, States states) {
        vst1q_u64(at, states.val[0]);
        vst1q_u64(at + 2, states.val[1]);
    }

    // The low and high 32-bit halves of four states, each in state order.
    static uint32x4_t low_halves(States states) {
        return vuzp1q_u32(vreinterpretq_u32_u64(states.val[0]), vreinterpretq_u32_u64(states.val[1]));
    }
    static uint32x4_t high_halves(States states) {
        return vuzp2q_u32(vreinterpretq_u32_u64(states.val[0]), vreinterpretq_u32_u64(states.val[1]));
    }

    // Low 64 bits of state * multiplier, plus the increment: with L, H the halves of the
    // state and l, h those of the multiplier, L*l + ((H*l + L*h) mod 2^32) << 32.
    static States advance(States states, const Step& step) {
        const uint32x4_t low = low_halves(states), high = high_halves(states);
        const uint32x4_t cross = vmlaq_u32(vmulq_u32(high, step.multiplier_low), low, step.multiplier_high);
        const uint64x2_t first = vmlal_u32(vaddq_u64(vshll_n_u32(vget_low_u32(cross), 32), step.increment),
                                           vget_low_u32(low), vget_low_u32(step.multiplier_low));
        const uint64x2_t second = vmlal_high_u32(vaddq_u64(vshll_high_n_u32(cross, 32), step.increment), low,
                                                 step.multiplier_low);
        return {{first, second}};
    }

    // Lanes in stream order: states 0-3 in the first vector, 4-7 in the second.
    static constexpr int stream_offset(int slot) { return slot; }

    // Draw bits of four states. The xorshifted word, the low half of
    // (state ^ state >> 18) >> 27, is (H << 5 | L >> 27) ^ H >> 13 and the rotation H >> 27;
    // a rotation right by r is x >> r | x << (32 - r), where a shift by 32 gives 0.
    static uint32x4_t draws_of(States states) {
        const uint32x4_t low = low_halves(states), high = high_halves(states);
        const uint32x4_t xorshifted = veorq_u32(vsliq_n_u32(vshrq_n_u32(low, 27), high, 5), vshrq_n_u32(high, 13));
        const int32x4_t rotation = vreinterpretq_s32_u32(vshrq_n_u32(high, 27));
        const uint32x4_t rotated = vorrq_u32(vshlq_u32(xorshifted, vnegq_s32(rotation)),
                                             vshlq_u32(xorshifted, vsubq_s32(vdupq_n_s32(32), rotation)));
        return vshrq_n_u32(rotated, 8);
    }
    static Words draw_bits(States first, States second) { return {{draws_of(first), draws_of(second)}}; }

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

    // Lane results (all ones or zero) as bits: the two halves narrowed to 16 bits, each
    // lane's weight kept, summed across.
    static Mask mask_from(uint32x4_t first, uint32x4_t second) {
        alignas(16) static constexpr std::uint16_t weights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
        const uint16x8_t lanes = vuzp1q_u16(vreinterpretq_u16_u32(first), vreinterpretq_u16_u32(second));
        return vaddvq_u16(vandq_u16(lanes, vld1q_u16(weights)));
    }
    static Mask below(Words draws, Words thresholds) {
        return mask_from(vcltq_u32(draws.val[0], thresholds.val[0]), vcltq_u32(draws.val[1], thresholds.val[1]));
    }
    static std::size_t count(Mask mask) { return NEON_KEPT_LANES[mask]; }
    static uint8x16x2_t as_bytes(Words words) {
        return {{vreinterpretq_u8_u32(words.val[0]), vreinterpretq_u8_u32(words.val[1])}};
    }
    static void store_kept(std::uint32_t* at, Mask kept, Words cols) {
        const std::uint8_t* order = NEON_COMPRESS8[kept].data();
        const uint8x16x2_t bytes = as_bytes(cols);
        vst1q_u32(at, vreinterpretq_u32_u8(vqtbl2q_u8(bytes, vld1q_u8(order))));
        vst1q_u32(at + 4, vreinterpretq_u32_u8(vqtbl2q_u8(bytes, vld1q_u8(order + 16))));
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
    static bool all_decided(Mask a, Mask b) { return (a | b) == 0xFFu; }
    static unsigned bits(Mask mask) { return mask; }
    static Mask mask_of(unsigned bits) { return bits; }
};
