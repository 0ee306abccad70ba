// Everything the sources need from the compiler and the target beyond standard C++, in
// one place: which target this is, code regions compiled for an instruction set the build
// as a whole does not assume, the CPU's feature test, a loop-unrolling hint, forced inlining, whether
// ThreadSanitizer instruments the build, a value hidden from the optimiser, and the
// invariants checked in sanitizer builds. Another compiler or target needs changes here
// only.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KORVEX_STRINGIFY(text) #text

#if defined(__GNUC__) || defined(__clang__)
#define KORVEX_GNU_COMPATIBLE 1
#endif

// KORVEX_X86_KERNELS: the target is x86-64 and the compiler can both compile a region for
// AVX2 or AVX-512 and ask the CPU at run time whether it has them. Only then are the x86
// vector kernels built (x86_kernels.hpp); everywhere else the portable sweep runs.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(KORVEX_GNU_COMPATIBLE)
#define KORVEX_X86_KERNELS 1
// A feature name as GCC and Clang spell it ("avx2", "avx512f", ...); a string literal.
#define KORVEX_CPU_SUPPORTS(feature) __builtin_cpu_supports(feature)
#endif

// KORVEX_NEON_KERNEL: the target is aarch64, whose every processor has Advanced SIMD
// (NEON), and the compiler offers its intrinsics. The NEON vector kernel is then built
// (arm_kernels.hpp); no CPU test is needed.
#if (defined(__aarch64__) || defined(_M_ARM64)) && defined(KORVEX_GNU_COMPATIBLE) && defined(__ARM_NEON)
#define KORVEX_NEON_KERNEL 1
#endif

// KORVEX_TARGET_BEGIN("avx2,bmi2") ... KORVEX_TARGET_END: every function defined in between
// (templates included, wherever they are instantiated) is compiled for those features and
// may use their intrinsics; nothing outside is. Code in a region runs only after a CPU
// check. GCC 12 also reports the intrinsics' own deliberately undefined vectors as
// uninitialised there.
#if defined(__clang__)
#define KORVEX_TARGET_BEGIN(features) \
    _Pragma(KORVEX_STRINGIFY(clang attribute push(__attribute__((target(features))), apply_to = function)))
#define KORVEX_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define KORVEX_TARGET_BEGIN(features)                                                       \
    _Pragma("GCC push_options") _Pragma(KORVEX_STRINGIFY(GCC target(features)))             \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
            _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KORVEX_TARGET_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#else
#define KORVEX_TARGET_BEGIN(features)
#define KORVEX_TARGET_END
#endif

// KORVEX_VECTOR_SHUFFLES: the compiler permutes the lanes of its vector types by
// __builtin_shufflevector (Clang, GCC 12 and later), which the vector merge of a row's
// runs needs (models/skip/row_merge_lanes.hpp); without it the portable merge runs.
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define KORVEX_VECTOR_SHUFFLES 1
#endif
#endif

// KORVEX_PREFETCH(address): a hint to load the cache line of `address` for reading soon;
// nothing where the compiler has no such builtin.
#if defined(KORVEX_GNU_COMPATIBLE)
#define KORVEX_PREFETCH(address) __builtin_prefetch(address, 0, 3)
#else
#define KORVEX_PREFETCH(address) static_cast<void>(address)
#endif

// KORVEX_UNROLL(8) before a loop: unroll it that many times where the compiler takes the
// hint; elsewhere nothing (an unknown pragma would be a warning).
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8)
#define KORVEX_UNROLL(count) _Pragma(KORVEX_STRINGIFY(GCC unroll count))
#else
#define KORVEX_UNROLL(count)
#endif

// KORVEX_ALWAYS_INLINE before a function declared inline (or defined in its class): inlined
// into every caller, even into a large loop where the compiler's own measure says not to
// (a call would keep the loop's values out of registers); elsewhere just inline.
#if defined(KORVEX_GNU_COMPATIBLE)
#define KORVEX_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define KORVEX_ALWAYS_INLINE
#endif

// KORVEX_NEVER_INLINE: kept out of line, for the rare path of an inlined function (so that
// inlining the common path does not take the caller's whole body with it).
#if defined(KORVEX_GNU_COMPATIBLE)
#define KORVEX_NEVER_INLINE [[gnu::noinline]]
#else
#define KORVEX_NEVER_INLINE
#endif

// KORVEX_IN_GENERAL_REGISTER(x): x, an integer, is in a general register at this point,
// so that the compiler neither moves its computation to vector registers (a kernel that
// splits its work between the integer and the vector pipes) nor fuses it with what
// follows; elsewhere nothing.
#if defined(KORVEX_GNU_COMPATIBLE)
#define KORVEX_IN_GENERAL_REGISTER(x) __asm__("" : "+r"(x))
#else
#define KORVEX_IN_GENERAL_REGISTER(x) ((void)0)
#endif

// GCC announces ThreadSanitizer with a macro, Clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define KORVEX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEX_THREAD_SANITIZER 1
#endif
#endif

namespace korvex {

// Invariants of the vector kernels, checked only in the sanitizer builds (CMake defines
// KORVEX_CHECKED there): a miscompiled step then stops the process with a message instead
// of writing past what was reserved.
#if defined(KORVEX_CHECKED)
#define KORVEX_INVARIANT(condition) \
    ((condition) ? static_cast<void>(0) : ::korvex::invariant_failed(#condition, __FILE__, __LINE__))
#else
#define KORVEX_INVARIANT(condition) static_cast<void>(0)
#endif

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}

// A value the optimiser must not reason about, so that checking it cannot be folded away
// on what the compiler believes of its range (only in checked builds).
template <class T>
inline T unseen(T value) {
#if defined(KORVEX_CHECKED) && defined(KORVEX_GNU_COMPATIBLE)
    asm volatile("" : "+r"(value));
#endif
    return value;
}

}  // namespace korvex
