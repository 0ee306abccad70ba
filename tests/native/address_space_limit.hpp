// Runs a check in a child process whose address space is limited to what it already uses
// plus `headroom` (by default 1 MiB, where the system refuses new thread stacks); the
// child's failed CHECKs
// count as the parent's. Where the limit is not enforced (qemu-user accepts it and
// ignores it) nothing is checked and `unenforced` is printed. Linux only, and never in
// the sanitizer builds, whose runtimes cannot work under such a limit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>

#if defined(__linux__) && !defined(KORVEX_CHECKED)
#define KORVEX_ADDRESS_SPACE_LIMIT_TESTS 1
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/native/check.hpp"

template <class Check>
void with_address_space_limited(const char* unenforced, Check&& check, std::size_t headroom = std::size_t{1} << 20) {
#if defined(KORVEX_ADDRESS_SPACE_LIMIT_TESTS)
    const pid_t child = fork();
    if (child == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit{used + static_cast<rlim_t>(headroom), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        void* beyond = mmap(nullptr, headroom + (std::size_t{64} << 20), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (beyond != MAP_FAILED) _exit(3);
        check();
        std::fflush(stdout);
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        std::printf("%s\n", unenforced);
        return;
    }
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
    static_cast<void>(unenforced);
    static_cast<void>(check);
    static_cast<void>(headroom);
#endif
}
