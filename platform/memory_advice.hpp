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

#if defined(__linux__)
// The whole huge pages inside [begin, end): false if there are none.
inline bool inner_huge_pages(const void* begin, const void* end, std::uintptr_t& first, std::uintptr_t& last) noexcept {
    first = (reinterpret_cast<std::uintptr_t>(begin) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    last = reinterpret_cast<std::uintptr_t>(end) & ~(HUGE_PAGE_BYTES - 1);
    return last > first;
}
#endif

inline void advise_huge_pages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    std::uintptr_t first = 0, last = 0;
    if (bytes >= 2 * HUGE_PAGE_BYTES && inner_huge_pages(block, static_cast<char*>(block) + bytes, first, last))
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

// Gives the memory of a range that has been read for the last time back to the system
// before its block is freed, so that copying a large block elsewhere never holds both
// copies whole. Only whole huge pages inside [begin, end) go, which never reaches an
// allocator's bookkeeping around a block, nor a part of the block that another thread
// still reads; the block stays allocated (those pages read as zeros) until it is freed.
// Returns where the next range should start so that no page is left behind between two
// calls: the end of the last page given back, or `begin`.
template <class T>
const T* discard_read_pages(const T* begin, const T* end) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
    std::uintptr_t first = 0, last = 0;
    if (!inner_huge_pages(begin, end, first, last)) return begin;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    return begin + (last - reinterpret_cast<std::uintptr_t>(begin)) / sizeof(T);
#else
    static_cast<void>(end);
    return begin;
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
