// Blocks of whole pages that can take over pages of another mapping without copying them:
// where edge buffers live in mappings of their own (edge_buffer.hpp, Linux), the hand-over
// to arrays moves the buffers' pages into the array's block (mremap) instead of copying
// them into fresh pages, which the system would have to clear first. Elsewhere
// KORVEX_PAGE_MOVES is not defined and the hand-over copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/edge_buffer.hpp"
#include "platform/memory_advice.hpp"

#if defined(KORVEX_REMAPPED_BUFFERS)
#define KORVEX_PAGE_MOVES 1
#include <sys/mman.h>
#include <unistd.h>

namespace korvex {

inline std::size_t page_bytes() noexcept {
    const long bytes = sysconf(_SC_PAGESIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{4096};
}

// A block of fresh pages, unmapped by its destructor unless handed on.
class PageBlock {
public:
    PageBlock() = default;
    // At least `bytes`, whole huge pages from a huge-page boundary, so that huge pages
    // of buffers that start on one move in without being split; nullptr when the memory
    // cannot be had.
    static PageBlock* make(std::size_t bytes) noexcept {
        if (bytes == 0 || bytes > SIZE_MAX - HUGE_PAGE_BYTES) return nullptr;
        bytes = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
        void* base = map_on_huge_pages(bytes, false);
        if (base == nullptr) return nullptr;
        advise_whole_mapping_huge_pages(base, bytes);
        auto* block = new (std::nothrow) PageBlock;
        if (block == nullptr) {
            munmap(base, bytes);
            return nullptr;
        }
        block->base_ = base;
        block->bytes_ = bytes;
        return block;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    char* base() const noexcept { return static_cast<char*>(base_); }
    std::size_t bytes() const noexcept { return bytes_; }

    // Faults in the pages of [offset, offset + bytes) of fresh pages by writing a zero
    // every 4 KiB (no page is smaller; on a huge page the first write maps all of it), so
    // that later writers find them mapped.
    void populate(std::size_t offset, std::size_t bytes) const noexcept {
        volatile char* first = base() + offset;
        for (std::size_t at = 0; at < bytes; at += 4096) first[at] = 0;
    }

    // Gives back the whole huge pages past the first `bytes`.
    void keep_first(std::size_t bytes) noexcept {
        const std::size_t kept = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
        if (kept == 0 || kept >= bytes_) return;
        munmap(base() + kept, bytes_ - kept);
        bytes_ = kept;
    }

    // Moves the `bytes` (whole pages) at page-aligned `from`, the start of a mapping of
    // our own, to `offset` of this block, replacing what was there; `from` is then no
    // longer mapped. False, nothing changed, when the system refuses (for instance at its
    // limit of mappings).
    bool take_pages(void* from, std::size_t bytes, std::size_t offset) noexcept {
        return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, base() + offset) != MAP_FAILED;
    }

private:
    void* base_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace korvex
#endif
