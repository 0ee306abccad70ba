// Which kernel runs a call's sweep, and running code for a chosen kernel. All kernels
// take the same draws and make the same decisions; they differ only in how fast. The
// kernels are the rows of kernel_table.hpp:
//
//   plain   the readable definition (models/pair_sweep.hpp): one draw at a time,
//           the probability in double precision compared with the draw;
//   scalar  the fast sweep in portable code: several interleaved stream lanes,
//           integer draw thresholds and distance thresholds, branch-free appends;
//   avx2    the fast sweep with 256-bit vectors (x86-64);
//   avx512  the fast sweep with 512-bit vectors (x86-64, AVX-512 F, DQ, BW, VL and CD);
//   neon    the fast sweep with pairs of 128-bit vectors (aarch64, Advanced SIMD).
//
// x86-64 builds have plain, scalar, avx2 and avx512, aarch64 builds plain, scalar and neon,
// other targets plain and scalar; a kernel of another target is one the CPU lacks.
//
// The default is the best one (the last row) the CPU supports. The environment variable
// KORVEX_KERNEL (a kernel's name), read at every call, forces one; naming a kernel the
// CPU lacks, or an unknown one, makes the call raise ValueError.
#pragma once

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "models/sweep/kernel_table.hpp"
#include "models/sweep/scalar_kernel.hpp"
#include "models/sweep/arm_kernels.hpp"
#include "models/sweep/x86_kernels.hpp"

namespace korvex {

inline Kernel best_kernel() {
    Kernel best = Kernel::scalar;
    for (const KernelName& row : KERNELS)
        if (row.kernel != Kernel::plain && cpu_has(row.kernel)) best = row.kernel;
    return best;
}

// "plain, scalar, avx2 or avx512"
inline std::string kernel_names() {
    std::string names;
    const std::size_t count = std::size(KERNELS);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) names += i + 1 < count ? ", " : " or ";
        names += KERNELS[i].name;
    }
    return names;
}

inline Kernel chosen_kernel() {
    const char* forced = std::getenv("KORVEX_KERNEL");
    if (forced == nullptr || *forced == '\0') return best_kernel();
    for (const KernelName& row : KERNELS) {
        if (std::strcmp(forced, row.name) != 0) continue;
        if (!cpu_has(row.kernel))
            throw std::invalid_argument(std::string("KORVEX_KERNEL=") + row.name + " but this CPU lacks " +
                                        row.name);
        return row.kernel;
    }
    throw std::invalid_argument("KORVEX_KERNEL must be " + kernel_names() + ", not " + forced);
}

// Runs visit.template operator()<K>() with K the type of `kernel` (its row's type:
// PlainSweep, ScalarKernel, avx2::VectorKernel, ...) and returns what that returns. A
// kernel this build lacks, which is never chosen, gets PlainSweep: the definition.
template <class Visit>
decltype(auto) with_kernel(Kernel kernel, Visit&& visit) {
    switch (kernel) {
#define KORVEX_KERNEL_VISIT(name, type, built, features) \
    built(case Kernel::name:                             \
              return visit.template operator()<type>();)
        KORVEX_KERNEL_TABLE(KORVEX_KERNEL_VISIT)
#undef KORVEX_KERNEL_VISIT
        default:
            return visit.template operator()<PlainSweep>();
    }
}

// Runs visit.template operator()<K>(row) for every kernel this build and CPU have, in the
// table's order, with K its type and row its KernelName.
template <class Visit>
void for_each_kernel(Visit&& visit) {
    for (const KernelName& row : KERNELS)
        if (cpu_has(row.kernel)) with_kernel(row.kernel, [&]<class K>() { visit.template operator()<K>(row); });
}

}  // namespace korvex
