// The skip method's runs gathered by their own threads (module/run_gather.hpp): runs of
// many sizes (empty ones too) land in the blocks in run order on one thread and on
// several, with the blocks' huge pages faulted in ahead and cut to the edges afterwards;
// edges beyond the blocks' room leave every buffer as it was (the hand-over then copies);
// a run that stops the others leaves the copies undone without a wait that never ends;
// blocks that cannot be had leave no gather. Where the build has no page moves, it says
// so and checks nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "module/run_gather.hpp"
#include "tests/native/address_space_limit.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

#if defined(KORVEX_PAGE_MOVES)

std::uint32_t row_value(std::size_t run, std::size_t i) { return static_cast<std::uint32_t>(run * 1000003u + i); }
std::uint32_t col_value(std::size_t run, std::size_t i) { return static_cast<std::uint32_t>(~(run * 7919u + i * 3u)); }

const auto no_poll = [](std::int64_t) {};

// Runs of `sizes` swept on `threads` threads into a gather planned for `expected` edges;
// `stopper` (if below sizes.size()) stops the run after its sweep. Returns whether the
// gather completed; `right` tells whether blocks or buffers hold every entry.
bool gather_runs(const std::vector<std::size_t>& sizes, double expected, std::size_t threads, bool& right,
                 std::size_t stopper = SIZE_MAX) {
    std::vector<EdgeBuffers> edges(sizes.size());
    RunGather gather;
    CHECK(plan_run_gather(gather, expected, sizes.size()));
    const auto sweep = [&](std::size_t run, const PartWatch& watch) noexcept {
        for (std::size_t i = 0; i < sizes[run]; ++i) {
            append(edges[run].row, row_value(run, i));
            append(edges[run].col, col_value(run, i));
        }
        if (run == stopper) watch.stop_all();
    };
    const auto work = [&](std::size_t index, const PartWatch& watch) noexcept {
        gathered_part(gather, edges, sweep, index, watch);
    };
    CHECK(!run_part_queue(gather.parts(), threads, work, no_poll));
    right = true;
    if (gather.complete()) {
        trim_run_gather(gather);
        CHECK(gather.rows->bytes() >= gather.total * sizeof(std::uint32_t));
        CHECK(gather.rows->bytes() < gather.total * sizeof(std::uint32_t) + HUGE_PAGE_BYTES);
        const auto* rows = reinterpret_cast<const std::uint32_t*>(gather.rows->base());
        const auto* cols = reinterpret_cast<const std::uint32_t*>(gather.cols->base());
        std::size_t at = 0;
        for (std::size_t run = 0; run < sizes.size(); ++run) {
            right = right && edges[run].row.data == nullptr && edges[run].col.data == nullptr;
            for (std::size_t i = 0; i < sizes[run]; ++i, ++at)
                right = right && rows[at] == row_value(run, i) && cols[at] == col_value(run, i);
        }
        right = right && at == gather.total;
        return true;
    }
    // Nothing copied: every swept buffer as it was.
    for (std::size_t run = 0; run < sizes.size(); ++run) {
        if (edges[run].row.size == 0) continue;
        right = right && edges[run].row.size == sizes[run];
        for (std::size_t i = 0; i < edges[run].row.size; ++i)
            right = right && edges[run].row.data[i] == row_value(run, i) && edges[run].col.data[i] == col_value(run, i);
    }
    return false;
}

void runs_land_in_order() {
    // Sizes around a block's huge pages: runs end inside, on and across their boundaries.
    const std::size_t huge = HUGE_PAGE_BYTES / sizeof(std::uint32_t);
    const std::vector<std::vector<std::size_t>> cases = {
        {0, 5000, 0, 123457, 70000, 1, 0, 90001, 200000, 3},
        {huge, huge - 1, 1, huge + 1},
        std::vector<std::size_t>(97, 10240),
        {0, 0, 300000, 0},
    };
    for (const auto& sizes : cases) {
        double total = 0.0;
        for (std::size_t size : sizes) total += static_cast<double>(size);
        for (std::size_t threads : {1, 3, 15}) {
            bool right = false;
            CHECK(gather_runs(sizes, total, threads, right));
            CHECK(right);
            // An estimate a little above or below the count: still room, fewer or more prefaults.
            CHECK(gather_runs(sizes, total * 0.999, threads, right));
            CHECK(right);
            CHECK(gather_runs(sizes, total + 5000.0, threads, right));
            CHECK(right);
        }
    }
}

void edges_beyond_the_room_are_left_to_the_hand_over() {
    const std::vector<std::size_t> sizes(20, 30000);
    for (std::size_t threads : {1, 4}) {
        bool right = false;
        CHECK(!gather_runs(sizes, 300000.0, threads, right));
        CHECK(right);
    }
}

void a_stopped_run_leaves_the_copies_undone() {
    const std::vector<std::size_t> sizes(40, 20000);
    for (std::size_t stopper : {0, 17, 39})
        for (std::size_t threads : {1, 2, 8}) {
            bool right = false;
            CHECK(!gather_runs(sizes, 800000.0, threads, right, stopper));
            CHECK(right);
        }
}

// Blocks of 256 MiB each under a limit of 64 MiB more than the process uses: no gather,
// nothing left mapped; a gather that fits still works.
void refused_blocks_leave_no_gather() {
    with_address_space_limited(
        "refused blocks not checked: the address-space limit is not enforced here",
        [] {
            RunGather gather;
            CHECK(!plan_run_gather(gather, static_cast<double>(std::size_t{1} << 26), 10));
            CHECK(!gather.rows && !gather.cols);
            RunGather small;
            CHECK(plan_run_gather(small, 100000.0, 10));
        },
        std::size_t{64} << 20);
}

#endif

}  // namespace

int main() {
#if defined(KORVEX_PAGE_MOVES)
    runs_land_in_order();
    edges_beyond_the_room_are_left_to_the_hand_over();
    a_stopped_run_leaves_the_copies_undone();
    refused_blocks_leave_no_gather();
    std::printf("run gather: %d failures\n", failures);
#else
    std::printf("run gather: this build copies (no page moves); nothing to check\n");
#endif
    return failures == 0 ? 0 : 1;
}
