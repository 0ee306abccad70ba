// The distance and exponential decay shared by the distance-dependent models.
#pragma once

#include <cmath>

#include "models/inputs.hpp"

namespace korvex {

// Source minus target, x and y squares summed first; each operation rounded on its
// own (the build disables contraction into fused multiply-adds).
inline double node_distance(const Position& source, const Position& target) {
    const double dx = source[0] - target[0];
    const double dy = source[1] - target[1];
    const double dz = source[2] - target[2];
    const double squared = (dx * dx + dy * dy) + dz * dz;
    return std::sqrt(squared);
}

// a * exp(-b * d), evaluated as exp(d * (-b)) * a.
inline double decayed(double a, double b, double d) {
    const double exponent = d * (-b);
    return std::exp(exponent) * a;
}

}  // namespace korvex
