// One (seed, sequence) pair per worker, derived from the caller's two seeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace korvex {

// The default of seed1 and seed2: take the value from the clock / the thread identity.
inline constexpr std::uint64_t AUTO_SEED = 18446744073709551615ULL;

struct WorkerSeed {
    std::uint64_t seed;
    std::uint64_t sequence;
};

// step * k as a wrapping signed 32-bit product, sign-extended to 64 bits.
inline std::uint64_t worker_offset(std::uint32_t step, std::int32_t k) {
    const auto product = static_cast<std::int32_t>(step * static_cast<std::uint32_t>(k));
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(product));
}

inline std::uint64_t wall_clock_nanoseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return static_cast<std::uint64_t>(ns);
}

// The seed of worker k from two given seeds: every 64-bit value is a seed here, the
// automatic value included. korvex_scale derives every worker's seed this way; korvex
// does for each seed it is given.
inline WorkerSeed explicit_worker_seed(std::uint64_t seed1, std::uint64_t seed2, std::int32_t k) {
    return WorkerSeed{seed1 + worker_offset(2354, k), seed2 + worker_offset(5223, k)};
}

// The seed of worker k. Each call reads the wall clock when seed1 is automatic and hashes
// the identity of the thread it runs on when seed2 is; the driver calls it on the calling
// thread for each worker just before starting it, so automatic seeds are successive
// clock readings and automatic sequences share the calling thread's hash.
inline WorkerSeed worker_seed(std::uint64_t seed1, std::uint64_t seed2, std::int32_t k) {
    WorkerSeed given = explicit_worker_seed(seed1, seed2, k);
    if (seed1 == AUTO_SEED) given.seed = wall_clock_nanoseconds() + worker_offset(712, k);
    if (seed2 == AUTO_SEED) {
        const std::uint64_t thread_hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
        given.sequence = 2 * thread_hash + (414 + static_cast<std::uint64_t>(k));
    }
    return given;
}

// All worker seeds of a call at once: entry k is worker_seed(seed1, seed2, k), made in
// order on the calling thread. The driver asks for each seed as it starts that worker
// instead, which gives the same values and keeps no array for absurd worker counts.
inline std::vector<WorkerSeed> make_worker_seeds(std::uint64_t seed1, std::uint64_t seed2,
                                                 std::int32_t threads) {
    std::vector<WorkerSeed> seeds;
    for (std::int32_t k = 0; k < threads; ++k) seeds.push_back(worker_seed(seed1, seed2, k));
    return seeds;
}

}  // namespace korvex
