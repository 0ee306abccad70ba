// A worker's growable array of node indices (its row buffer or its col buffer; the pair
// of them is EdgeBuffers, at the end).
//
// Not a std::vector, for two reasons. Growth never throws: a worker thread must not touch
// the C++ exception machinery (its per-thread state is allocated lazily, and the C library
// ends the process when that allocation fails), so a buffer that cannot grow records
// `out_of_memory`, keeps what it holds, and the calling thread reports the failure once
// every worker has finished. And a large buffer grows without holding an old and a new
// copy at once, so peak memory stays at about the size of the kept edges (4 bytes per
// entry):
//
//   - on Linux it lives in its own memory mapping, extended by remapping its pages
//     (mremap), never by copying; a buffer told the most entries it can ever hold maps
//     address space for all of them (no memory until written) when it leaves the heap, on
//     a huge-page boundary, and then grows without remapping, where the system allows;
//   - on other systems with reservable address space (address_space.hpp: POSIX, Windows),
//     and on Linux when built with KORVEX_PORTABLE_MEMORY (so that this path is tested
//     there), it moves once into a large reservation of address space and grows in place
//     by committing more of it; only a buffer that outgrows its reservation (or one that
//     got only the size it needed, under an address-space limit) is copied into a new one;
//   - elsewhere it grows on the heap (realloc).
//
// Small buffers always use the heap. Every path keeps the same entries in the same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/address_space.hpp"
#include "platform/compiler.hpp"
#include "platform/memory_advice.hpp"

#if defined(__linux__) && !defined(KORVEX_PORTABLE_MEMORY)
#define KORVEX_REMAPPED_BUFFERS 1
#include <sys/mman.h>
#elif defined(KORVEX_RESERVED_PAGES)
#define KORVEX_RESERVED_BUFFERS 1
#endif

namespace korvex {

// Capacities from here on are pages of the buffer's own; below, heap blocks.
// ThreadSanitizer does not follow pages that mremap moves from one address to another, so
// it would take the next owner of an address for a racing second one; its builds keep
// every buffer on the heap.
#if (defined(KORVEX_REMAPPED_BUFFERS) || defined(KORVEX_RESERVED_BUFFERS)) && !defined(KORVEX_THREAD_SANITIZER)
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = std::size_t{1} << 18;
#else
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = SIZE_MAX;
#endif

// The largest capacity asked for: its bytes, and twice them, still fit a size_t.
inline constexpr std::size_t MOST_BUFFER_ENTRIES = SIZE_MAX / sizeof(std::uint32_t) / 2;

#if defined(KORVEX_REMAPPED_BUFFERS)
// The most address space mapped ahead for one buffer told its maximum: 16 GiB (4 Gi
// entries) on 64-bit systems, 256 MiB on 32-bit ones.
inline constexpr std::size_t MOST_ROOM_AHEAD_ENTRIES =
    static_cast<std::size_t>(sizeof(void*) >= 8 ? 0x100000000ULL : 0x4000000ULL);
#endif

#if defined(KORVEX_RESERVED_BUFFERS)
// Address space reserved when a buffer leaves the heap: 64 GiB (16 Gi entries) on 64-bit
// systems (256 MiB on 32-bit ones), so that nearly every buffer grows in place to the end.
inline constexpr std::size_t RESERVED_BUFFER_ENTRIES =
    static_cast<std::size_t>(sizeof(void*) >= 8 ? 0x400000000ULL : 0x4000000ULL);
#endif

struct EdgeBuffer;
inline void release(EdgeBuffer& buffer) noexcept;

// Aligned to a cache line so that workers appending to neighbouring buffers never write
// the same line. Move-only; the destructor releases.
struct alignas(64) EdgeBuffer {
    std::uint32_t* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::size_t mapped = 0;      // entries of the buffer's own pages; 0 while on the heap
    std::size_t most = 0;        // the most entries it will ever hold, when known (else 0)
    bool out_of_memory = false;  // a growth failed; the sweep that owns it has stopped

    EdgeBuffer() = default;
    EdgeBuffer(EdgeBuffer&& other) noexcept
        : data(other.data),
          size(other.size),
          capacity(other.capacity),
          mapped(other.mapped),
          most(other.most),
          out_of_memory(other.out_of_memory) {
        other.data = nullptr;
        other.size = other.capacity = other.mapped = 0;
    }
    EdgeBuffer(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(EdgeBuffer&&) = delete;
    ~EdgeBuffer() { release(*this); }
};

// Gives back a block of this buffer: its own pages or a heap block.
inline void release_block(void* block, std::size_t mapped) noexcept {
#if defined(KORVEX_REMAPPED_BUFFERS)
    if (mapped != 0) return static_cast<void>(munmap(block, mapped * sizeof(std::uint32_t)));
#elif defined(KORVEX_RESERVED_BUFFERS)
    if (mapped != 0) return release_address_space(block, mapped * sizeof(std::uint32_t));
#else
    static_cast<void>(mapped);
#endif
    std::free(block);
}

inline void release(EdgeBuffer& buffer) noexcept {
    release_block(buffer.data, buffer.mapped);
    buffer.data = nullptr;
    buffer.size = 0;
    buffer.capacity = 0;
    buffer.mapped = 0;
}

#if defined(KORVEX_REMAPPED_BUFFERS) || defined(KORVEX_RESERVED_BUFFERS)
// Moves the buffer's entries from its heap block or its full reservation into `block`, of
// which `mapped` entries are the buffer's own from now on.
inline void move_into(EdgeBuffer& buffer, void* block, std::size_t mapped) noexcept {
    if (buffer.size > 0) std::memcpy(block, buffer.data, buffer.size * sizeof(std::uint32_t));
    release_block(buffer.data, buffer.mapped);
    buffer.data = static_cast<std::uint32_t*>(block);
    buffer.mapped = mapped;
}
#endif

#if defined(KORVEX_REMAPPED_BUFFERS)
// A mapping of `bytes` (a multiple of HUGE_PAGE_BYTES) that starts on a huge-page
// boundary, so that its huge pages can later move whole (module/page_gather.hpp); with
// `address_space_only`, no memory is set aside for it until its pages are written. Null
// when the system refuses (an address-space limit, or strict overcommit accounting).
inline void* map_on_huge_pages(std::size_t bytes, bool address_space_only) noexcept {
    if (bytes > SIZE_MAX - HUGE_PAGE_BYTES) return nullptr;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (address_space_only ? MAP_NORESERVE : 0);
    void* mapped = mmap(nullptr, bytes + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(mapped);
    const std::size_t lead = (HUGE_PAGE_BYTES - reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
    if (lead != 0) munmap(start, lead);
    munmap(start + lead + bytes, HUGE_PAGE_BYTES - lead);
    return start + lead;
}

// The entries mapped ahead for a buffer that leaves the heap for `entries`: its whole
// maximum in huge pages, capped, and one huge page more for the hand-over, which may
// shift the entries up by nearly that much (module/page_gather.hpp); 0 when that would be
// no more than `entries`.
inline std::size_t room_ahead_entries(const EdgeBuffer& buffer, std::size_t entries) noexcept {
    constexpr std::size_t huge_page_entries = HUGE_PAGE_BYTES / sizeof(std::uint32_t);
    if (buffer.most == 0) return 0;
    const std::size_t most = std::min(buffer.most, MOST_ROOM_AHEAD_ENTRIES);
    const std::size_t room = (most / huge_page_entries + 2) * huge_page_entries;
    return room > entries ? room : 0;
}
#endif

// Gives the buffer room for `entries` entries, keeping its current ones (data and mapped
// may change); false if the memory cannot be had, the buffer then unchanged.
inline bool grow_block(EdgeBuffer& buffer, std::size_t entries) noexcept {
    const std::size_t bytes = entries * sizeof(std::uint32_t);
#if defined(KORVEX_REMAPPED_BUFFERS)
    if (entries >= MAPPED_BUFFER_ENTRIES) {
        if (buffer.mapped >= entries) return true;  // room mapped ahead
        // Leaving the heap: room for every entry it can keep, so that it never remaps
        // (each remap takes the process's lock on its mappings and interrupts every thread
        // to flush its address translations). Where that is refused, it grows as below.
        if (buffer.mapped == 0)
            if (const std::size_t room = room_ahead_entries(buffer, entries); room != 0)
                if (void* block = map_on_huge_pages(room * sizeof(std::uint32_t), true)) {
                    advise_whole_mapping_huge_pages(block, room * sizeof(std::uint32_t));
                    move_into(buffer, block, room);
                    return true;
                }
        if (buffer.mapped != 0) {
            void* block = mremap(buffer.data, buffer.mapped * sizeof(std::uint32_t), bytes, MREMAP_MAYMOVE);
            if (block == MAP_FAILED) return false;
            buffer.data = static_cast<std::uint32_t*>(block);
            buffer.mapped = entries;
            return true;
        }
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return false;
        advise_whole_mapping_huge_pages(block, bytes);
        move_into(buffer, block, entries);
        return true;
    }
#elif defined(KORVEX_RESERVED_BUFFERS)
    if (entries >= MAPPED_BUFFER_ENTRIES) {
        if (buffer.mapped >= entries) return commit_address_space(buffer.data, bytes);
        // The first reservation, or a larger one for a buffer that outgrew its own: the
        // only growth that copies.
        std::size_t reserved = std::max(RESERVED_BUFFER_ENTRIES, std::min(4 * entries, MOST_BUFFER_ENTRIES));
        void* block = reserve_address_space(reserved * sizeof(std::uint32_t));
        if (block == nullptr) {
            reserved = entries;
            block = reserve_address_space(bytes);
        }
        if (block == nullptr) return false;
        if (!commit_address_space(block, bytes)) {
            release_address_space(block, reserved * sizeof(std::uint32_t));
            return false;
        }
        advise_whole_mapping_huge_pages(block, reserved * sizeof(std::uint32_t));
        move_into(buffer, block, reserved);
        return true;
    }
#endif
    void* block = std::realloc(buffer.data, bytes);
    if (block == nullptr) return false;
    buffer.data = static_cast<std::uint32_t*>(block);
    return true;
}

#if defined(KORVEX_REMAPPED_BUFFERS)
// Gives back the room mapped ahead that a filled buffer will not use, keeping what a
// hand-over may shift into (up to a huge page beyond its entries): before the arrays take
// address space of their own, which on 32-bit systems is scarce.
inline void give_back_unused_room(EdgeBuffer& buffer) noexcept {
    constexpr std::size_t huge_page_entries = HUGE_PAGE_BYTES / sizeof(std::uint32_t);
    const std::size_t kept = (std::max(buffer.size, buffer.capacity) / huge_page_entries + 2) * huge_page_entries;
    if (buffer.mapped <= kept) return;
    munmap(buffer.data + kept, (buffer.mapped - kept) * sizeof(std::uint32_t));
    buffer.mapped = kept;
}
#endif

// Makes room for at least `extra` more entries and returns where the next one goes, or
// nullptr once the memory cannot be had (then `out_of_memory` is set and stays set).
// Callers may write up to `extra` entries there and then advance `size` by the number
// they keep, so an append can be written unconditionally and counted afterwards.
inline std::uint32_t* reserve_ahead(EdgeBuffer& buffer, std::size_t extra) noexcept {
    if (buffer.capacity - buffer.size < extra) {
        constexpr std::size_t most = MOST_BUFFER_ENTRIES;
        std::size_t grown = buffer.capacity < 1024 ? 1024 : 2 * buffer.capacity;
        if (grown > most) grown = most;
        if (grown - buffer.size < extra) grown = extra > most - buffer.size ? 0 : buffer.size + extra;
#if defined(KORVEX_REMAPPED_BUFFERS)
        // Room mapped ahead is used to its end before the buffer remaps.
        if (buffer.mapped > buffer.capacity && buffer.mapped - buffer.size >= extra) grown = std::min(grown, buffer.mapped);
#endif
        if (grown == 0 || buffer.out_of_memory || !grow_block(buffer, grown)) {
            buffer.out_of_memory = true;
            return nullptr;
        }
        buffer.capacity = grown;
    }
    return buffer.data + buffer.size;
}

// Gives `buffer` room for `entries` more if it can: only a hint, so a refusal leaves the
// buffer as it is and not out of memory (its growth then starts as it would have).
inline void reserve_hint(EdgeBuffer& buffer, double entries) noexcept {
    // Bounded, so that a hint of all n (n - 1) pairs asks for no more than 256 MiB at once.
    constexpr double most = static_cast<double>(std::size_t{1} << 26);
    if (!(entries > 0.0) || buffer.out_of_memory) return;
    const auto extra = static_cast<std::size_t>(std::min(entries, most));
    if (buffer.capacity - buffer.size >= extra) return;
    const std::size_t wanted = buffer.size + extra;
    if (grow_block(buffer, wanted)) buffer.capacity = wanted;
}

// Appends one entry; false (and nothing appended) once memory has run out.
inline bool append(EdgeBuffer& buffer, std::uint32_t node) noexcept {
    std::uint32_t* next = reserve_ahead(buffer, 1);
    if (next == nullptr) return false;
    *next = node;
    ++buffer.size;
    return true;
}

// A sweep's kept edges: entry i of both buffers is its i-th edge.
struct EdgeBuffers {
    EdgeBuffer row;
    EdgeBuffer col;

    bool out_of_memory() const noexcept { return row.out_of_memory || col.out_of_memory; }
    // The most edges the sweep can keep (its rows times n - 1): lets a large buffer map
    // its room ahead (grow_block). Only a bound; left unset, buffers grow as they fill.
    void expect_at_most(std::size_t edges) noexcept { row.most = col.most = edges; }
};

}  // namespace korvex
