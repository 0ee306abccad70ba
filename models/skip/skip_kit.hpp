// What a kernel (a row type of models/sweep/kernel_table.hpp) lends the skip method's
// sweeps, as one type handed down from the driver: `JumpFill`, the jump logarithms
// computed ahead (skip_stream.hpp: every fill gives the values of next_jump_log in its
// order); `Bins`, a distance row's shortcut bins and near/far split (rate_bins.hpp: every
// one gives the portable pass's bins bit for bit); `Dense`, the DD2 family's dense
// decisions and acceptances several at a time, or void for the row's own loops;
// `RowMerge`, the merge of a long ER or SBM row's class runs (row_merge.hpp: every one gives
// the cols in the same order). The vector kernels' SkipKit holds their lanes
// (jump_log_lanes.hpp, bin_lanes.hpp, dense_lanes.hpp, row_merge_lanes.hpp); every other
// kernel takes the portable pieces, the reference.
#pragma once

#include "models/skip/rate_bins.hpp"
#include "models/skip/row_merge.hpp"
#include "models/skip/skip_stream.hpp"

namespace korvex {

struct SkipKitPortable {
    using JumpFill = JumpLogsPortable;
    using Bins = SkipBinsPortable;
    using Dense = void;
    using RowMerge = RowMergePortable;
};

template <class Kernel>
struct SkipKitOf {
    using type = SkipKitPortable;
};
template <class Kernel>
    requires requires { typename Kernel::SkipKit; }
struct SkipKitOf<Kernel> {
    using type = typename Kernel::SkipKit;
};

}  // namespace korvex
