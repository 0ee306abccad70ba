// Compiled to assembly at configure time (CMakeLists.txt) with the build's own flags: the
// build goes ahead only if it has no fast-math, evaluates in the type's own precision and
// leaves a multiply followed by an add as two roundings, even where the target could fuse
// them (the x86 function is compiled for FMA on purpose).
#include <cfloat>

#if defined(__FAST_MATH__)
#error "fast-math is on: korvex needs IEEE double arithmetic"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "intermediate results are kept in extended precision"
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PROBE_FUSABLE __attribute__((target("fma")))
#else
#define PROBE_FUSABLE
#endif

PROBE_FUSABLE double probe_product_then_sum(double a, double b, double c) { return a * b + c; }

PROBE_FUSABLE double probe_squares_then_sum(double x, double y, double z) { return (x * x + y * y) + z * z; }
