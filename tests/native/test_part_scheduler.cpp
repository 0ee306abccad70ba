// korvex_scale's scheduler on its own: every part runs exactly once, on at most the
// given number of started threads (never the calling one), parts are taken in increasing
// order, the row counts reach the poll, a throwing poll stops the run and comes out after
// every thread has been joined, and refused thread starts leave the parts to the threads
// that started or, if none did, return the refusal with nothing run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module/part_scheduler.hpp"
#include "tests/native/address_space_limit.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

struct Ran {
    std::atomic<int> times{0};
    std::thread::id thread;
    std::uint64_t order = 0;
};

const auto no_poll = [](std::int64_t) {};

void every_part_runs_once_on_started_threads() {
    struct Case {
        std::size_t parts, threads;
    };
    for (const Case c : {Case{1, 1}, Case{5, 1}, Case{3, 8}, Case{1024, 4}, Case{65536, 15}, Case{7, 7}}) {
        std::vector<Ran> ran(c.parts);
        std::atomic<std::uint64_t> clock{0};
        std::set<std::thread::id> threads;
        auto work = [&](std::size_t part, const PartWatch& watch) noexcept {
            ran[part].times.fetch_add(1);
            ran[part].thread = std::this_thread::get_id();
            ran[part].order = clock.fetch_add(1);
            watch.rows_done(1);
        };
        const std::exception_ptr refused = run_part_queue(c.parts, c.threads, work, no_poll);
        CHECK(!refused);
        for (const Ran& part : ran) {
            CHECK(part.times.load() == 1);
            CHECK(part.thread != std::this_thread::get_id());
            threads.insert(part.thread);
        }
        CHECK(threads.size() <= std::min(c.parts, c.threads));
        // One thread alone takes the parts in order.
        if (c.threads == 1)
            for (std::size_t part = 1; part < c.parts; ++part) CHECK(ran[part].order > ran[part - 1].order);
    }
    CHECK(!run_part_queue(0, 4, [](std::size_t, const PartWatch&) noexcept {}, no_poll));
}

// Parts that take a while: the poll sees the rows grow to the total, never beyond. The
// parts finish only once the poll has run three times (or 20 s after the start, when the
// test fails), so that a loaded or emulated machine, whose timed waits may take far longer than
// asked, cannot end the run before the polls are seen.
void the_poll_sees_the_rows_done() {
    std::vector<std::int64_t> seen;
    std::atomic<std::size_t> polls{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto work = [&polls, give_up](std::size_t, const PartWatch& watch) noexcept {
        for (int row = 0; row < 10; ++row) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            watch.rows_done(1);
        }
        while (polls.load() < 3 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    CHECK(!run_part_queue(40, 2, work, [&seen, &polls](std::int64_t rows) {
        seen.push_back(rows);
        polls.fetch_add(1);
    }));
    CHECK(seen.size() >= 3);
    CHECK(std::is_sorted(seen.begin(), seen.end()));
    CHECK(!seen.empty() && seen.back() <= 400);
}

// A poll that throws: the parts see the stop, the exception comes out once every thread
// has finished, and parts not yet begun never run.
void a_throwing_poll_stops_the_run() {
    constexpr std::size_t parts = 1000;
    std::vector<std::atomic<int>> state(parts);  // 1 running, 2 finished
    auto work = [&state](std::size_t part, const PartWatch& watch) noexcept {
        state[part].store(1);
        while (!watch.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state[part].store(2);
    };
    int polls = 0;
    bool thrown = false;
    const auto start = std::chrono::steady_clock::now();
    try {
        static_cast<void>(run_part_queue(parts, 3, work, [&polls](std::int64_t) {
            if (++polls == 2) throw std::runtime_error("poll");
        }));
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    CHECK(thrown);
    CHECK(polls == 2);
    CHECK(waited < std::chrono::seconds(5));
    std::size_t begun = 0;
    for (const auto& part : state) {
        CHECK(part.load() != 1);  // every begun part had finished when the exception came out
        begun += part.load() == 2;
    }
    CHECK(begun >= 1 && begun <= 3);
}

// A part that raises the stop flag ends the run for the others too.
void a_part_can_stop_the_others() {
    std::atomic<std::size_t> ran{0};
    auto work = [&ran](std::size_t part, const PartWatch& watch) noexcept {
        ran.fetch_add(1);
        if (part == 3) watch.stop_all();
    };
    CHECK(!run_part_queue(100000, 2, work, no_poll));
    CHECK(ran.load() >= 4 && ran.load() < 100000);
}

// One pool over runs of many sizes (none, fewer parts than threads, many more): every part
// of every run once, on started threads; the threads start once, as many as the largest
// run so far can use, and serve the later runs; a run whose poll throws stops, the next
// one runs in full, and each run's poll counts its own rows only.
void a_pool_serves_many_runs() {
    PartPool pool(5);
    std::set<std::thread::id> threads;
    std::size_t most = 0;
    for (const std::size_t parts : {std::size_t{3}, std::size_t{1}, std::size_t{0}, std::size_t{64},
                                    std::size_t{7}, std::size_t{1000}, std::size_t{2}}) {
        std::vector<Ran> ran(parts);
        auto work = [&](std::size_t part, const PartWatch& watch) noexcept {
            ran[part].times.fetch_add(1);
            ran[part].thread = std::this_thread::get_id();
            watch.rows_done(1);
        };
        std::int64_t last_poll = 0;
        CHECK(!pool.run(parts, work, [&last_poll](std::int64_t rows) { last_poll = rows; }));
        CHECK(last_poll <= static_cast<std::int64_t>(parts));
        for (const Ran& part : ran) {
            CHECK(part.times.load() == 1);
            CHECK(part.thread != std::this_thread::get_id());
            threads.insert(part.thread);
        }
        most = std::max(most, std::min<std::size_t>(5, parts));
        CHECK(pool.started() == most);
    }
    CHECK(threads.size() <= 5);
    std::atomic<std::size_t> begun{0};
    auto until_stopped = [&begun](std::size_t, const PartWatch& watch) noexcept {
        begun.fetch_add(1);
        while (!watch.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool thrown = false;
    try {
        static_cast<void>(pool.run(100, until_stopped, [](std::int64_t) { throw std::runtime_error("poll"); }));
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    CHECK(thrown && begun.load() >= 1 && begun.load() <= 5);
    std::vector<int> ran(300, 0);
    CHECK(!pool.run(ran.size(), [&ran](std::size_t part, const PartWatch&) noexcept { ++ran[part]; }, no_poll));
    CHECK(std::all_of(ran.begin(), ran.end(), [](int r) { return r == 1; }));
    // An absurd thread count fails for the threads' state before a thread more starts.
    PartPool absurd(SIZE_MAX / 4);
    const std::exception_ptr refused =
        absurd.run(SIZE_MAX / 4, [](std::size_t, const PartWatch& watch) noexcept { watch.stop_all(); }, no_poll);
    CHECK(refused && absurd.started() == 0);
}

// A pool whose further threads are refused (the address space limited after its first
// two started, in a process that has no finished thread's stack to reuse) runs a larger
// run on those two, with no refusal.
void a_pool_runs_on_the_threads_it_has() {
#if defined(KORVEX_ADDRESS_SPACE_LIMIT_TESTS)
    with_address_space_limited("refused pool threads not checked: the address-space limit is not enforced here", [] {
        rlimit limited{};
        if (getrlimit(RLIMIT_AS, &limited) != 0) _exit(2);
        const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &lifted) != 0) _exit(2);
        PartPool pool(6);
        std::vector<int> ran(2, 0);
        auto work = [&ran](std::size_t part, const PartWatch&) noexcept { ++ran[part]; };
        CHECK(!pool.run(ran.size(), work, no_poll));
        CHECK(pool.started() == 2);
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlimit again{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 10),
                           RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &again) != 0) _exit(2);
        ran.assign(50, 0);
        CHECK(!pool.run(ran.size(), work, no_poll));
        CHECK(pool.started() == 2);
        CHECK(std::all_of(ran.begin(), ran.end(), [](int r) { return r == 1; }));
        if (setrlimit(RLIMIT_AS, &lifted) != 0) _exit(2);
    });
#endif
}

// With the address space limited to what the process already uses, the system refuses
// new thread stacks. Run first, before this process has made any thread (whose stack the
// C library would keep for reuse): no thread starts, the refusal comes back and no part
// has run; once the limit is lifted the same run works. The sanitizers' runtimes cannot
// work under such a limit.
void refused_threads_return_the_refusal() {
#if defined(KORVEX_ADDRESS_SPACE_LIMIT_TESTS)
    with_address_space_limited("refused threads not checked: the address-space limit is not enforced here", [] {
        std::vector<int> ran(50, 0);
        auto work = [&ran](std::size_t part, const PartWatch&) noexcept { ++ran[part]; };
        const std::exception_ptr refused = run_part_queue(ran.size(), 4, work, no_poll);
        CHECK(refused);
        CHECK(std::all_of(ran.begin(), ran.end(), [](int r) { return r == 0; }));
        const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &lifted) != 0) _exit(2);
        CHECK(!run_part_queue(ran.size(), 4, work, no_poll));
        CHECK(std::all_of(ran.begin(), ran.end(), [](int r) { return r == 1; }));
    });
#endif
}

}  // namespace

int main() {
    refused_threads_return_the_refusal();
    a_pool_runs_on_the_threads_it_has();  // also before any thread of this process
    every_part_runs_once_on_started_threads();
    the_poll_sees_the_rows_done();
    a_throwing_poll_stops_the_run();
    a_part_can_stop_the_others();
    a_pool_serves_many_runs();
    if (failures == 0) std::printf("part scheduler: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
