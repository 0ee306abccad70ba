// What the sweep needs from the compiler beyond standard C++, in one place: regions of
// code compiled for an instruction set the build as a whole does not assume, a value
// hidden from the optimiser, and the invariants checked in sanitizer builds. Another
// compiler needs changes here only.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KORVEX_STRINGIFY(text) #text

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
// Compilers without per-function targets accept the intrinsics anywhere.
#define KORVEX_TARGET_BEGIN(features)
#define KORVEX_TARGET_END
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
#if defined(KORVEX_CHECKED) && (defined(__GNUC__) || defined(__clang__))
    asm volatile("" : "+r"(value));
#endif
    return value;
}

}  // namespace korvex
