// verdicts() of one step of a vector kernel from arrays of WIDTH, as bits: what
// test_vector_decisions.cpp compares with distance_thresholds() draw by draw. Compiled
// into every vector kernel's target region and namespace (the test names this file in
// KORVEX_VECTOR_KERNEL_EXTENSION), so no include guard and no includes; found by
// argument-dependent lookup from the kernel type.

inline void verdicts_of(VectorKernel, const float* q, const std::int32_t* level, const std::uint32_t* m, float margin,
                        unsigned& accepted, unsigned& rejected) {
    Ops::Mask accepted_lanes, rejected_lanes;
    VectorKernel::verdicts(Ops::load_floats(q), Ops::load(reinterpret_cast<const std::uint32_t*>(level)),
                           Ops::load(m), Ops::broadcast_float(margin), accepted_lanes, rejected_lanes);
    accepted = Ops::bits(accepted_lanes);
    rejected = Ops::bits(rejected_lanes);
}
