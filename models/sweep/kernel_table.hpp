// The one list of the sweep's kernels. Everything that names kernels is made from it:
// the Kernel enum, the names KORVEX_KERNEL takes (kernel_choice.hpp), the CPU test, the
// target regions the vector kernels are compiled in (x86_kernels.hpp), the visitor
// with_kernel, and, read from this file's rows, the kernel lists of the scripts and the
// tests and the bench (scripts/comparisons.sh, tests/kernel_names.py, bench/kernels.py).
//
// A row is row(name, type, built, features), in order of preference, the best last:
//
//   name      the KORVEX_KERNEL value and the enumerator;
//   type      the kernel (fast_sweep.hpp says what one provides); PlainSweep for plain;
//   built     KORVEX_ANY_TARGET, or the macro that keeps the kernel's code to the targets
//             that have it (KORVEX_X86_ONLY);
//   features  the CPU features its code may use, as a list
//             FEATURES(first, then) = first(f1) then(f2) ...: the CPU test asks for every
//             one of them and the target region enables exactly these.
//
// A new kernel is a row here, its Ops file and its instance in its target's header (as
// x86_kernels.hpp holds the x86 ones). Keep each row on one line starting with "row(":
// the scripts read the names from there.
#pragma once

#include "platform/compiler.hpp"

#define KORVEX_KERNEL_TABLE(row)                                                   \
    row(plain, ::korvex::PlainSweep, KORVEX_ANY_TARGET, KORVEX_NO_FEATURES)          \
    row(scalar, ::korvex::ScalarKernel, KORVEX_ANY_TARGET, KORVEX_NO_FEATURES)       \
    row(avx2, ::korvex::avx2::VectorKernel, KORVEX_X86_ONLY, KORVEX_AVX2_FEATURES) \
    row(avx512, ::korvex::avx512::VectorKernel, KORVEX_X86_ONLY, KORVEX_AVX512_FEATURES) \
    row(neon, ::korvex::neon::VectorKernel, KORVEX_ARM_ONLY, KORVEX_NO_FEATURES)

#define KORVEX_NO_FEATURES(first, then)
#define KORVEX_AVX2_FEATURES(first, then) first(avx2) then(avx) then(bmi) then(bmi2) then(popcnt)
#define KORVEX_AVX512_FEATURES(first, then) \
    KORVEX_AVX2_FEATURES(first, then) then(avx512f) then(avx512dq) then(avx512bw) then(avx512vl) then(avx512cd)

#define KORVEX_ANY_TARGET(...) __VA_ARGS__
#if defined(KORVEX_X86_KERNELS)
#define KORVEX_X86_ONLY(...) __VA_ARGS__
#else
#define KORVEX_X86_ONLY(...)
#endif
// NEON is part of every aarch64 processor: its kernel needs no feature of the CPU test.
#if defined(KORVEX_NEON_KERNEL)
#define KORVEX_ARM_ONLY(...) __VA_ARGS__
#else
#define KORVEX_ARM_ONLY(...)
#endif

// The target region's string of a feature list: "avx2" "," "avx" ... (one literal once
// concatenated; #pragma GCC target and Clang's target attribute both take it).
#define KORVEX_FEATURE_STRING_FIRST(feature) #feature
#define KORVEX_FEATURE_STRING_THEN(feature) "," #feature
#define KORVEX_TARGET_FEATURES(features) features(KORVEX_FEATURE_STRING_FIRST, KORVEX_FEATURE_STRING_THEN)

// The CPU test of a feature list: true if the CPU has every feature of it.
#define KORVEX_AND_CPU_HAS(feature) &&KORVEX_CPU_SUPPORTS(#feature)
#define KORVEX_CPU_HAS_ALL(features) (true features(KORVEX_AND_CPU_HAS, KORVEX_AND_CPU_HAS))

namespace korvex {

// The plain sweep (models/pair_sweep.hpp) is no kernel type; with_kernel hands this tag.
struct PlainSweep {};

#define KORVEX_KERNEL_ENUMERATOR(name, type, built, features) name,
enum class Kernel { KORVEX_KERNEL_TABLE(KORVEX_KERNEL_ENUMERATOR) };
#undef KORVEX_KERNEL_ENUMERATOR

struct KernelName {
    Kernel kernel;
    const char* name;
};

#define KORVEX_KERNEL_NAME(name, type, built, features) KernelName{Kernel::name, #name},
inline constexpr KernelName KERNELS[] = {KORVEX_KERNEL_TABLE(KORVEX_KERNEL_NAME)};
#undef KORVEX_KERNEL_NAME

// Whether this build has the kernel and the CPU every feature its code may use.
inline bool cpu_has(Kernel kernel) {
    switch (kernel) {
#define KORVEX_KERNEL_CPU_TEST(name, type, built, features) \
    built(case Kernel::name:                                \
              return KORVEX_CPU_HAS_ALL(features);)
        KORVEX_KERNEL_TABLE(KORVEX_KERNEL_CPU_TEST)
#undef KORVEX_KERNEL_CPU_TEST
        default:
            return false;
    }
}

}  // namespace korvex
