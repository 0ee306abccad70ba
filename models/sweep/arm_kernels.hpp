// The vector kernel for aarch64: vector_kernel.hpp instantiated for NEON (Advanced SIMD)
// in its own namespace, korvex::neon. NEON is part of every aarch64 processor, so unlike
// the x86 kernels it needs neither a target region nor a CPU test. Elsewhere (compiler.hpp
// decides) this header declares nothing and includes no Arm header.
#pragma once

#include "platform/compiler.hpp"

#if defined(KORVEX_NEON_KERNEL)
#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "models/sweep/decision_rules.hpp"
#include "models/sweep/distance_bounds.hpp"
#include "models/sweep/fast_sweep.hpp"
#include "models/skip/rate_bins.hpp"
#include "models/skip/row_merge.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/sweep/scalar_kernel.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex::neon {
#include "models/sweep/ops_neon.hpp"
#include "models/skip/jump_log_lanes.hpp"
#include "models/skip/bin_lanes.hpp"
#include "models/skip/row_merge_lanes.hpp"
#include "models/sweep/vector_kernel.hpp"
#include "models/skip/dense_lanes.hpp"
}  // namespace korvex::neon

#endif
