// Which kernel runs a call's sweep. All of them take the same draws and make the same
// decisions; they differ only in how fast.
//
//   plain   the readable definition (models/pair_sweep.hpp): one draw at a time,
//           the probability in double precision compared with the draw;
//   scalar  the fast sweep in portable code: several interleaved stream lanes,
//           integer draw thresholds and distance thresholds, branch-free appends;
//   avx2    the fast sweep with 256-bit vectors (x86-64);
//   avx512  the fast sweep with 512-bit vectors (x86-64, AVX-512 F, DQ, BW, VL and CD).
//
// On other targets (aarch64, ...) only plain and scalar exist; avx2 and avx512 are then
// kernels the CPU lacks.
//
// The default is the widest one the CPU supports. The environment variable
// KORVEX_KERNEL (plain, scalar, avx2 or avx512), read at every call, forces one; naming
// a kernel the CPU lacks, or an unknown one, makes the call raise ValueError.
#pragma once

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/compiler.hpp"
#include "models/sweep/arm_kernels.hpp"
#include "models/sweep/x86_kernels.hpp"

namespace korvex {

enum class Kernel { plain, scalar, avx2, avx512, neon };

#if defined(KORVEX_NEON_KERNEL)
inline bool cpu_has_neon() { return true; }
#else
inline bool cpu_has_neon() { return false; }
#endif

#if defined(KORVEX_X86_KERNELS)
inline bool cpu_has_avx2() { return KORVEX_CPU_SUPPORTS("avx2") && KORVEX_CPU_SUPPORTS("bmi2"); }

inline bool cpu_has_avx512() {
    return cpu_has_avx2() && KORVEX_CPU_SUPPORTS("avx512f") && KORVEX_CPU_SUPPORTS("avx512dq") &&
           KORVEX_CPU_SUPPORTS("avx512bw") && KORVEX_CPU_SUPPORTS("avx512vl") && KORVEX_CPU_SUPPORTS("avx512cd");
}
#else
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512() { return false; }
#endif

inline Kernel best_kernel() {
    if (cpu_has_avx512()) return Kernel::avx512;
    if (cpu_has_avx2()) return Kernel::avx2;
    if (cpu_has_neon()) return Kernel::neon;
    return Kernel::scalar;
}

inline Kernel chosen_kernel() {
    const char* forced = std::getenv("KORVEX_KERNEL");
    if (forced == nullptr || *forced == '\0') return best_kernel();
    if (std::strcmp(forced, "plain") == 0) return Kernel::plain;
    if (std::strcmp(forced, "scalar") == 0) return Kernel::scalar;
    if (std::strcmp(forced, "avx2") == 0) {
        if (!cpu_has_avx2()) throw std::invalid_argument("KORVEX_KERNEL=avx2 but this CPU lacks AVX2");
        return Kernel::avx2;
    }
    if (std::strcmp(forced, "avx512") == 0) {
        if (!cpu_has_avx512()) throw std::invalid_argument("KORVEX_KERNEL=avx512 but this CPU lacks AVX-512");
        return Kernel::avx512;
    }
    if (std::strcmp(forced, "neon") == 0) {
        if (!cpu_has_neon()) throw std::invalid_argument("KORVEX_KERNEL=neon but this CPU lacks NEON");
        return Kernel::neon;
    }
    throw std::invalid_argument(std::string("KORVEX_KERNEL must be plain, scalar, avx2, avx512 or neon, not ") + forced);
}

}  // namespace korvex
