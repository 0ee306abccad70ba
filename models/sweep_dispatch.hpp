// Runs the fast pair sweep with the instruction-set policy that `kernel` names.
#pragma once

#include <cstdint>
#include <utility>

#include "models/fast_sweep.hpp"
#include "models/isa_avx2.hpp"
#include "models/isa_avx512.hpp"
#include "models/kernel.hpp"

namespace korvex {

// The switch runs once per call, outside the sweep, and each case instantiates fast_pair_sweep
// with its policy as a compile-time type. The CPU is not tested here, so the caller must pass a
// kernel it can run.
template <class RowDataFor>
void run_fast_sweep(Kernel kernel, std::int32_t start, std::int32_t n, std::int32_t stride, EdgeBuffer& rows,
                    EdgeBuffer& cols, std::uint64_t seed, std::uint64_t sequence, RowDataFor&& row_data_for) {
    switch (kernel) {
        case Kernel::avx512:
            fast_pair_sweep<Avx512Isa>(start, n, stride, rows, cols, seed, sequence, row_data_for);
            return;
        case Kernel::avx2:
            fast_pair_sweep<Avx2Isa>(start, n, stride, rows, cols, seed, sequence, row_data_for);
            return;
        // Takes every value without a case above, so a newly added kernel runs the scalar policy
        // until it gets its own case.
        default:
            fast_pair_sweep<ScalarIsa>(start, n, stride, rows, cols, seed, sequence, row_data_for);
    }
}

}  // namespace korvex
