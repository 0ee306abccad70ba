// Advice that a large block about to be written be backed by transparent huge pages.
// Writing hundreds of megabytes of fresh memory otherwise costs one page fault per
// 4 KiB, which on virtual machines costs more than filling the page. Only advice: where
// the system has no huge pages, nothing changes. Advice on the inner part of a mapping
// splits it; for memory the C library owns, that only makes a later realloc copy
// instead of remap.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvex {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

inline void advise_huge_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < 2 * HUGE_PAGE_BYTES) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

// For a mapping of our own, advised whole so that it stays one mapping that mremap can
// grow (advice on part of it would split it).
inline void advise_whole_mapping_huge_pages(void* mapping, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(mapping, bytes, MADV_HUGEPAGE);
#else
    static_cast<void>(mapping);
    static_cast<void>(bytes);
#endif
}

}  // namespace korvex
