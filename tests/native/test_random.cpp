// Native checks of the stream and of the worker seeds, including the automatic seeds
// that Python cannot observe directly.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "random/pcg32.hpp"
#include "random/worker_seeds.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

static void published_pcg32_output() {
    // Output of the published pcg32 demonstration, initial state 42, stream 54.
    const std::uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    Pcg32 rng = pcg32_seeded(42, 54);
    for (std::uint32_t value : expected) CHECK(next_u32(rng) == value);

    Pcg32 again = pcg32_seeded(42, 54);
    // A uniform draw uses up one 32-bit output and keeps its top 24 bits: 0xa15c02b7 becomes
    // 0xa15c02 * 2^-24, about 0.630. The largest output gives 1 - 2^-24, so 1.0 is never returned.
    for (std::uint32_t value : expected) CHECK(uniform_draw(again) == static_cast<double>(value >> 8) * 0x1p-24);
}

// PCG32 shifts the sequence left by one and sets the low bit to get its odd increment, so bit 63
// falls out: 3 and 3 + 2^63 select the same stream.
static void top_bit_of_sequence_is_ignored() {
    Pcg32 a = pcg32_seeded(7, 3);
    Pcg32 b = pcg32_seeded(7, 3 + (1ULL << 63));
    for (int i = 0; i < 16; ++i) CHECK(next_u32(a) == next_u32(b));
}

static void explicit_worker_seeds() {
    const auto three = make_worker_seeds(100, 7, 3);
    CHECK(three.size() == 3);
    CHECK(three[0].seed == 100 && three[0].sequence == 7);
    CHECK(three[1].seed == 100 + 2354 && three[1].sequence == 7 + 5223);
    CHECK(three[2].seed == 100 + 2 * 2354 && three[2].sequence == 7 + 2 * 5223);

    // The largest seed still taken as explicit. AUTO_SEED is 2^64 - 1, so worker 1 gets 2^64 - 2 +
    // 2354, which wraps to 2352; the sum must stay unsigned for this.
    const std::uint64_t below_auto = AUTO_SEED - 1;
    const auto wrapped = make_worker_seeds(below_auto, below_auto, 2);
    CHECK(wrapped[0].seed == below_auto && wrapped[0].sequence == below_auto);
    CHECK(wrapped[1].seed == 2354 - 2 && wrapped[1].sequence == 5223 - 2);

    // A count of zero or below gives an empty list.
    CHECK(make_worker_seeds(1, 2, 0).empty());
    CHECK(make_worker_seeds(1, 2, -5).empty());

    // The offsets wrap as signed 32-bit products: 5223 * 411200 exceeds 2^31.
    const auto far_seeds = make_worker_seeds(0, 0, 411201);
    // The product is 2147697600, which as a signed 32-bit value is -2147269696. Multiplying
    // unsigned avoids signed overflow here, and the cast through int64 extends the sign before the
    // sequence is compared in 64 bits.
    const std::int32_t wrapped_offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(5223u * 411200u));
    CHECK(far_seeds[411200].sequence == static_cast<std::uint64_t>(static_cast<std::int64_t>(wrapped_offset)));
}

// korvex_scale's derivation: the automatic value is a seed like any other, and korvex's
// explicit seeds are exactly these.
static void every_value_is_an_explicit_seed() {
    for (std::int32_t k : {0, 1, 2, 65535}) {
        const WorkerSeed given = explicit_worker_seed(AUTO_SEED, AUTO_SEED, k);
        CHECK(given.seed == AUTO_SEED + worker_offset(2354, k));
        CHECK(given.sequence == AUTO_SEED + worker_offset(5223, k));
        // One below the automatic value, both functions must take the same explicit path.
        const WorkerSeed korvex = worker_seed(AUTO_SEED - 1, 12, k);
        const WorkerSeed scale = explicit_worker_seed(AUTO_SEED - 1, 12, k);
        CHECK(korvex.seed == scale.seed && korvex.sequence == scale.sequence);
    }
    CHECK(explicit_worker_seed(AUTO_SEED, 0, 1).seed == 2354 - 1);
}

static void automatic_sequences_are_consecutive() {
    const auto seeds = make_worker_seeds(5, AUTO_SEED, 6);
    for (std::size_t k = 0; k < seeds.size(); ++k) {
        CHECK(seeds[k].sequence == seeds[0].sequence + k);
        CHECK(seeds[k].seed == 5 + 2354 * k);
    }
    // A later call with another worker count starts at the same sequence, so the automatic start
    // does not depend on the time of the call.
    CHECK(make_worker_seeds(5, AUTO_SEED, 1)[0].sequence == seeds[0].sequence);
}

static void automatic_seeds_are_clock_readings() {
    const auto before = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count());
    const auto seeds = make_worker_seeds(AUTO_SEED, 9, 5);
    const auto after = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count());
    std::uint64_t previous = before;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
        // Worker k's seed is its own clock reading plus 712 * k. With that removed, the readings
        // must not decrease and must lie between the two taken around the call; this needs a
        // system clock that is not set back meanwhile.
        const std::uint64_t reading = seeds[k].seed - 712 * k;
        CHECK(reading >= previous && reading <= after);
        previous = reading;
        CHECK(seeds[k].sequence == 9 + 5223 * k);
    }
}

int main() {
    published_pcg32_output();
    top_bit_of_sequence_is_ignored();
    explicit_worker_seeds();
    every_value_is_an_explicit_seed();
    automatic_sequences_are_consecutive();
    automatic_seeds_are_clock_readings();
    if (failures == 0) std::printf("all native random checks passed\n");
    return failures == 0 ? 0 : 1;
}
