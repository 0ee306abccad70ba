// The series of the skip stream's jump logarithm (skip_stream.hpp, jump_log), for one
// value or for a vector of them. Included twice on purpose, hence no include guard: by
// skip_stream.hpp in namespace korvex (for doubles) and by jump_log_lanes.hpp inside each
// vector kernel's namespace and target region, so that a vector instantiation is compiled
// for that region's instructions (outside one, a vector return changes the ABI and GCC
// warns). The operations, one rounded operation each, and their order are the
// definition's: every lane gives jump_log's bits. Needs SKIP_LOG_COEFFICIENTS and SKIP_LN2.

// log v from f in [h, 2h) and the exponent (e - 53) of reduce_jump.
template <class Value>
KORVEX_ALWAYS_INLINE inline Value jump_log_series(Value f, Value exponent) noexcept {
    const Value s = (f - 1.0) / (f + 1.0);
    const double* c = SKIP_LOG_COEFFICIENTS;
    const Value z = s * s, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const Value low = (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z);
    const Value high = (c[4] + c[5] * z) + z2 * (c[6] + c[7] * z);
    const Value q = (low + z4 * high) + z8 * c[8];
    const Value t = s + s;
    return exponent * SKIP_LN2 + (t + (t * z) * q);
}
