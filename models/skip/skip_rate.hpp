// The rate at which the skip method visits a group of targets, from a model's bound.
// Part of the skip stream's definition (README.md, "The skip stream", steps 4 and 5).
#pragma once

#include "models/skip/skip_stream.hpp"

namespace korvex {

// A tree node is one run when it is a leaf or when its rate times its node count is at
// most this: it then costs one jump draw and expects at most this many visits.
inline constexpr double SKIP_RUN_VISITS = 1.0;

// A bound that is not exact is raised by this factor before use, so that the one-ulp
// errors of exp in the bound and in the probability never leave a pair above its rate.
inline constexpr double SKIP_BOUND_MARGIN = 1.0 + 0x1p-32;

// The stream's rate for a bound: clamped like a probability, raised by the margin first
// unless it is exact.
template <class Model>
double skip_rate(double bound) noexcept {
    if constexpr (Model::skip_bound_is_exact) {
        return clamped_probability(bound);
    } else {
        return clamped_probability(bound * SKIP_BOUND_MARGIN);
    }
}

}  // namespace korvex
