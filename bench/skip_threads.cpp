// The distance models' skip call on several threads without the module: DD2 at n = 2 10^5
// in the unit cube (bench/skip_sweep.cpp's inputs), mean out-degree `degree`, its phases
// timed as korvex_scale's driver runs them (module/scale_driver.hpp): the targets' trees
// and the candidate lists in tasks of the part queue, the runs of blocks (one per thread),
// the hand-over of their buffers into one block of pages per side; one pool of threads
// (module/part_scheduler.hpp's PartPool) for all of them but the hand-over. For each run: its
// thread's busy time, so that an uneven split or a late last run shows. Built and run from
// the work tree, the threads pinned from outside:
//
//     g++ -std=c++20 -O2 -g -ffp-contract=off -pthread -I. -o /tmp/skip_threads bench/skip_threads.cpp
//     taskset -c 0,1,10-14 /tmp/skip_threads THREADS [repeats] [degree] [n] [runs per thread] [windows|runs]
//
// `windows` (the module's way on several threads, module/grouped_windows.hpp): every
// window of blocks swept by all threads together; `runs` (the way before it, and the
// module's on one thread): runs of consecutive blocks, `runs per thread` of them (default
// 1), each swept by one thread alone. Prints per repeat the phases in ms, for runs their
// busy times (the shortest, the longest, the mean, and how much of the threads' time the
// sweep kept busy), and the edges' digest (bench/skip_sweep.cpp's, the same for every
// thread count and way); after the last repeat each run's start and end, CPU, processor
// time, and migrations and switches of its thread (from /proc/thread-self/sched). The kernel
// is the module's, as in bench/skip_sweep.cpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include <sched.h>
#include <time.h>
#include <vector>

#include "models/dd2.hpp"
#include "models/skip/row_groups.hpp"
#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"
#include "module/grouped_windows.hpp"
#include "module/page_gather.hpp"
#include "module/part_scheduler.hpp"

using namespace korvex;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct RunTime {
    double start = 0.0, end = 0.0;  // ms from the sweep's start
    double processor = 0.0;         // ms of its thread's processor time
    int cpu = -1;
    long migrations = 0, switches = 0;  // of its thread meanwhile, where /proc tells (Linux)
};

// A counter of /proc/thread-self/sched ("se.nr_migrations", "nr_switches"), -1 where there is none.
long scheduler_count(const char* name) {
    std::FILE* file = std::fopen("/proc/thread-self/sched", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, name, length) == 0 && line[length] == ' ') {
            const char* colon = std::strchr(line, ':');
            if (colon != nullptr) value = std::atol(colon + 1);
            break;
        }
    std::fclose(file);
    return value;
}

double thread_processor_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t threads = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 1;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double degree = argc > 3 ? std::atof(argv[3]) : 50.0;
    const std::int32_t n = argc > 4 ? std::atoi(argv[4]) : 200000;
    const std::int64_t runs_per_thread = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
    const bool windows_mode = argc > 6 ? std::strcmp(argv[6], "runs") != 0 : threads > 1;
    std::mt19937_64 generator(4);
    Positions xyz(static_cast<std::size_t>(n));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (Position& at : xyz)
        for (double& x : at) x = unit(generator);
    const DD2 model{1.0, std::cbrt(8.0 * 3.14159265358979323846 * n / degree), xyz};
    const Kernel kernel = chosen_kernel();  // the module's: KORVEX_KERNEL's, else the best this CPU has
    const auto no_poll = [](std::int64_t) {};
    // One pool per repeat for the trees, the lists and the windows, as the driver has.
    std::optional<PartPool> pool;
    const auto run_chunks = [&pool, &no_poll](std::size_t count, const auto& make) {
        const auto work = [&make](std::size_t chunk, const PartWatch&) noexcept { make(chunk); };
        if (pool->run(count, work, no_poll)) std::abort();
    };
    const std::size_t chunks = std::max<std::size_t>(64, threads * 8);  // the driver's
    const std::int64_t blocks = skip_block_count(n);
    const std::int64_t run_blocks = threads <= 1 ? blocks : std::max<std::int64_t>(1, blocks / static_cast<std::int64_t>(threads) / runs_per_thread);
    const auto parts = static_cast<std::size_t>((blocks + run_blocks - 1) / run_blocks);
    if (windows_mode)
        std::printf("DD2 n=%d degree %g, %zu threads, windows (%lld blocks)\n", n, degree, threads,
                    static_cast<long long>(blocks));
    else
        std::printf("DD2 n=%d degree %g, %zu threads, %zu runs of %lld blocks (%lld blocks)\n", n, degree, threads, parts,
                    static_cast<long long>(run_blocks), static_cast<long long>(blocks));
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = Clock::now();
        pool.emplace(threads);
        SkipTargets targets = model.skip_targets(n, chunks, run_chunks, NoCheckpoint{});
        const double trees = ms_since(start);
        make_candidate_lists(model, targets, n, 0, n, [chunks](std::size_t) { return chunks; }, run_chunks);
        const double lists = ms_since(start) - trees;
        std::vector<EdgeBuffers> edges(parts);
        std::vector<RunTime> times(parts);
        const auto sweep_start = Clock::now();
        const auto sweep = [&](std::size_t index, const PartWatch& watch) noexcept {
            times[index].start = ms_since(sweep_start);
            const double processor_start = thread_processor_ms();
            times[index].cpu = sched_getcpu();
            const long migrations = scheduler_count("se.nr_migrations"), switches = scheduler_count("nr_switches");
            const std::int64_t begin = static_cast<std::int64_t>(index) * run_blocks;
            const std::int64_t end = std::min(blocks, begin + run_blocks);
            EdgeBuffers& out = edges[index];
            std::int64_t rows = 0;
            for (std::int64_t block = begin; block < end; ++block) {
                const WorkerShare share = skip_block_share(n, 0, 0, block);
                rows += share.end - share.first;
            }
            out.expect_at_most(static_cast<std::size_t>(rows) * static_cast<std::size_t>(n - 1));
            with_kernel(kernel, [&]<class K>() {
                skip_grouped_run<DD2, SweepWatch, typename SkipKitOf<K>::type>(model, targets, n, 12345, 678, begin, end,
                                                                               out, watch.sweep_watch());
            });
            times[index].end = ms_since(sweep_start);
            times[index].processor = thread_processor_ms() - processor_start;
            times[index].migrations = scheduler_count("se.nr_migrations") - migrations;
            times[index].switches = scheduler_count("nr_switches") - switches;
        };
        if (windows_mode) {
            edges.clear();
            with_kernel(kernel, [&]<class K>() {
                sweep_grouped_windows<DD2, typename SkipKitOf<K>::type>(model, targets, n, 12345, 678, 0, blocks, *pool,
                                                                        edges, no_poll);
            });
        } else if (pool->run(parts, sweep, no_poll)) {
            std::abort();
        }
        pool.reset();
        const double swept = ms_since(sweep_start);
        std::size_t total = 0;
        for (const EdgeBuffers& part : edges) total += part.row.size;
        const auto gather_start = Clock::now();
        GatheredPages pages = gather_pages(edges, total, threads, no_poll);
        const double gathered = ms_since(gather_start);
        const auto* rows = reinterpret_cast<const std::uint32_t*>(pages.rows->base());
        const auto* cols = reinterpret_cast<const std::uint32_t*>(pages.cols->base());
        std::uint64_t digest = 0;
        for (std::size_t i = 0; i < total; ++i) digest = digest * 1000003u + rows[i] * 7u + cols[i];
        if (windows_mode) {
            std::printf("trees %.1f lists %.1f sweep %.1f gather %.1f ms; %zu edges digest %016llx\n", trees, lists, swept,
                        gathered, total, static_cast<unsigned long long>(digest));
            continue;
        }
        double busy = 0.0, longest = 0.0, shortest = 1e300;
        for (const RunTime& t : times) {
            busy += t.end - t.start;
            longest = std::max(longest, t.end - t.start);
            shortest = std::min(shortest, t.end - t.start);
        }
        std::printf("trees %.1f lists %.1f sweep %.1f (runs busy %.1f..%.1f, mean %.1f, sum/threads/sweep %.3f) "
                    "gather %.1f ms; %zu edges digest %016llx\n",
                    trees, lists, swept, shortest, longest, busy / static_cast<double>(parts),
                    busy / static_cast<double>(std::min(threads, parts)) / swept, gathered, total,
                    static_cast<unsigned long long>(digest));
        if (repeat == repeats - 1) {
            std::printf("runs (start..end ms):");
            for (const RunTime& t : times) std::printf(" %.0f..%.0f (cpu %d, %.0f, %ld/%ld)", t.start, t.end, t.cpu, t.processor, t.migrations, t.switches);
            std::printf("\n");
        }
    }
}
