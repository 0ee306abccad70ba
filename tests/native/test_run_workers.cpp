// The driver's thread-running parts on their own: which worker runs where, with which
// seed, in which order its edges come back, and how a worker's failure reaches the
// calling thread only after every worker has finished; which fill part runs where, and
// that refused thread starts leave the parts to the calling thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include "module/run_workers.hpp"
#include "tests/native/address_space_limit.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

struct Seen {
    std::thread::id thread;
    WorkerSeed seed{};
    bool ran = false;
};

void workers_run_in_order_on_their_threads() {
    for (std::int32_t threads : {1, 2, 7}) {
        std::vector<Seen> seen(threads);
        auto work = [&seen](std::int32_t k, const WorkerSeed& seed, EdgeBuffers& out) noexcept {
            seen[k] = {std::this_thread::get_id(), seed, true};
            append(out.row, static_cast<std::uint32_t>(k));
            append(out.col, static_cast<std::uint32_t>(100 + k));
        };
        std::deque<EdgeBuffers> edges = run_workers(threads, 100, 7, work);
        CHECK(edges.size() == static_cast<std::size_t>(threads));
        for (std::int32_t k = 0; k < threads; ++k) {
            CHECK(seen[k].ran);
            CHECK(seen[k].seed.seed == 100 + 2354 * static_cast<std::uint64_t>(k));
            CHECK(seen[k].seed.sequence == 7 + 5223 * static_cast<std::uint64_t>(k));
            CHECK(edges[k].row.size == 1 && edges[k].row.data[0] == static_cast<std::uint32_t>(k));
            CHECK(edges[k].col.size == 1 && edges[k].col.data[0] == static_cast<std::uint32_t>(100 + k));
            // The last worker runs on the calling thread, every other one on a thread of its own.
            CHECK((seen[k].thread == std::this_thread::get_id()) == (k == threads - 1));
            for (std::int32_t j = 0; j < k; ++j) CHECK(seen[j].thread != seen[k].thread);
        }
    }
}

// A worker whose buffer ran out of memory makes the call throw std::bad_alloc on the
// calling thread, and only once all workers are done.
void out_of_memory_is_thrown_after_all_workers() {
    for (std::int32_t failing : {0, 2, 4}) {
        std::vector<int> finished(5, 0);
        auto work = [&finished, failing](std::int32_t k, const WorkerSeed&, EdgeBuffers& out) noexcept {
            if (k == failing) out.col.out_of_memory = true;
            // the others keep working a while after the failure
            for (std::uint32_t i = 0; i < 100000; ++i) append(out.row, i);
            finished[k] = 1;
        };
        bool thrown = false;
        try {
            run_workers(5, 1, 2, work);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        CHECK(thrown);
        for (int done : finished) CHECK(done == 1);
    }
}

// Part j of `parts` ran once; the threads it ran on.
std::vector<std::thread::id> run_counted_parts(std::size_t parts, std::vector<int>& runs) {
    std::vector<std::thread::id> where(parts);
    runs.assign(parts, 0);
    run_parts(parts, [&where, &runs](std::size_t j) noexcept {
        where[j] = std::this_thread::get_id();
        ++runs[j];
    });
    return where;
}

void parts_run_once_each_on_their_threads() {
    for (std::size_t parts : {1, 2, 7}) {
        std::vector<int> runs;
        const std::vector<std::thread::id> where = run_counted_parts(parts, runs);
        for (std::size_t j = 0; j < parts; ++j) {
            CHECK(runs[j] == 1);
            CHECK((where[j] == std::this_thread::get_id()) == (j == parts - 1));
            for (std::size_t i = 0; i < j; ++i) CHECK(where[i] != where[j]);
        }
    }
}

// With the address space limited to what the process already uses, the system refuses
// new thread stacks (a few cached ones of earlier threads may still be reused): every
// part still runs exactly once, those whose thread was refused on the calling thread.
// The sanitizers' runtimes cannot work under such a limit.
void refused_part_threads_leave_the_parts_to_the_calling_thread() {
#if defined(KORVEX_ADDRESS_SPACE_LIMIT_TESTS)
    with_address_space_limited("refused part threads not checked: the address-space limit is not enforced here", [] {
        const std::size_t parts = 32;
        std::vector<int> runs;
        const std::vector<std::thread::id> where = run_counted_parts(parts, runs);
        std::size_t on_calling_thread = 0;
        for (std::size_t j = 0; j < parts; ++j) {
            CHECK(runs[j] == 1);
            if (where[j] == std::this_thread::get_id()) ++on_calling_thread;
        }
        CHECK(on_calling_thread > 1);
    });
#endif
}

}  // namespace

int main() {
    workers_run_in_order_on_their_threads();
    out_of_memory_is_thrown_after_all_workers();
    parts_run_once_each_on_their_threads();
    refused_part_threads_leave_the_parts_to_the_calling_thread();
    if (failures == 0) std::printf("all native driver checks passed\n");
    return failures == 0 ? 0 : 1;
}
