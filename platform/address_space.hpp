// Address space reserved first and made usable piece by piece: what lets a buffer grow in
// place, without a second copy, on systems that have no mremap. POSIX systems reserve
// with an inaccessible mmap and commit with mprotect, Windows with VirtualAlloc; where
// neither exists KORVEX_RESERVED_PAGES stays undefined and buffers live on the heap.
//
// A reservation costs address space only; committed pages count as memory once written
// (and against the commit limit where the system keeps one, so committing is where
// running out of memory shows).
#pragma once

#include <cstddef>

#if defined(_WIN32)
#define KORVEX_RESERVED_PAGES 1
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#define KORVEX_RESERVED_PAGES 1
#include <sys/mman.h>
#endif

#if defined(KORVEX_RESERVED_PAGES)

namespace korvex {

// Reservations and commits are whole multiples of 64 KiB: a multiple of every page size
// in use (4, 16 and 64 KiB) and Windows' allocation granularity.
inline constexpr std::size_t PAGE_GRANULE = std::size_t{64} << 10;

inline std::size_t whole_granules(std::size_t bytes) noexcept {
    return (bytes + PAGE_GRANULE - 1) & ~(PAGE_GRANULE - 1);
}

// `bytes` of address space that nothing can touch yet, or nullptr.
inline void* reserve_address_space(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > ~std::size_t{0} - PAGE_GRANULE) return nullptr;
#if defined(_WIN32)
    return VirtualAlloc(nullptr, whole_granules(bytes), MEM_RESERVE, PAGE_NOACCESS);
#else
    int flags = MAP_PRIVATE | MAP_ANON;
#if defined(MAP_NORESERVE)
    flags |= MAP_NORESERVE;
#endif
    void* block = mmap(nullptr, whole_granules(bytes), PROT_NONE, flags, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#endif
}

// Makes the first `bytes` of a reservation (rounded up to whole granules, at most its
// size) readable and writable; what was committed before stays as it is. False if the
// system refuses.
inline bool commit_address_space(void* reservation, std::size_t bytes) noexcept {
#if defined(_WIN32)
    return VirtualAlloc(reservation, whole_granules(bytes), MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    return mprotect(reservation, whole_granules(bytes), PROT_READ | PROT_WRITE) == 0;
#endif
}

// Gives back a whole reservation of `bytes`, committed pages included.
inline void release_address_space(void* reservation, std::size_t bytes) noexcept {
#if defined(_WIN32)
    static_cast<void>(bytes);
    VirtualFree(reservation, 0, MEM_RELEASE);
#else
    munmap(reservation, whole_granules(bytes));
#endif
}

}  // namespace korvex

#endif
