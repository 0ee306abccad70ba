// The vector kernels for x86-64: vector_kernel.hpp instantiated once for AVX2 and once
// for AVX-512, each inside its own target region and namespace (korvex::avx2,
// korvex::avx512), so that nothing compiled for one instruction set can be linked in
// place of the other or of the portable code. A region enables the features of the
// kernel's row in kernel_table.hpp, which are those the CPU test asks for; the kernel is
// called only when the CPU has them all. Elsewhere (compiler.hpp decides) this header declares nothing and
// includes no x86 header.
#pragma once

#include "models/sweep/kernel_table.hpp"
#include "platform/compiler.hpp"

#if defined(KORVEX_X86_KERNELS)
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "platform/edge_buffer.hpp"
#include "models/sweep/fast_sweep.hpp"
#include "models/skip/rate_bins.hpp"
#include "models/skip/row_merge.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/sweep/scalar_kernel.hpp"
#include "random/pcg32.hpp"

KORVEX_TARGET_BEGIN(KORVEX_TARGET_FEATURES(KORVEX_AVX2_FEATURES))
namespace korvex::avx2 {
#include "models/sweep/ops_avx2.hpp"
#include "models/skip/jump_log_lanes.hpp"
#include "models/skip/bin_lanes.hpp"
#include "models/skip/row_merge_lanes.hpp"
#include "models/sweep/vector_kernel.hpp"
#include "models/skip/dense_lanes.hpp"
}  // namespace korvex::avx2
KORVEX_TARGET_END

KORVEX_TARGET_BEGIN(KORVEX_TARGET_FEATURES(KORVEX_AVX512_FEATURES))
namespace korvex::avx512 {
#include "models/sweep/ops_avx512.hpp"
#include "models/skip/jump_log_lanes.hpp"
#include "models/skip/bin_lanes.hpp"
#include "models/skip/row_merge_lanes.hpp"
#include "models/sweep/vector_kernel.hpp"
#include "models/skip/dense_lanes.hpp"
}  // namespace korvex::avx512
KORVEX_TARGET_END

#endif
