// A worker's growable array of node indices (its row buffer or its col buffer).
//
// Not a std::vector, because of how it grows: a large buffer lives in its own memory
// mapping and is extended by remapping its pages (mremap), never by copying, so growing
// never holds an old and a new copy at once and peak memory stays at about the size of
// the kept edges (4 bytes per entry). Small buffers use the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "models/huge_pages.hpp"

namespace korvex {

// Capacities from here on are separate mappings; below, heap blocks. ThreadSanitizer
// does not follow pages that mremap moves from one address to another, so it would take
// the next owner of an address for a racing second one; its builds keep every buffer on
// the heap.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = SIZE_MAX;
#else
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = std::size_t{1} << 18;
#endif

struct EdgeBuffer;
inline void release(EdgeBuffer& buffer) noexcept;

// Aligned to a cache line so that workers appending to neighbouring buffers of the
// driver's array never write the same line. Move-only; the destructor releases.
struct alignas(64) EdgeBuffer {
    std::uint32_t* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    EdgeBuffer() = default;
    EdgeBuffer(EdgeBuffer&& other) noexcept : data(other.data), size(other.size), capacity(other.capacity) {
        other.data = nullptr;
        other.size = other.capacity = 0;
    }
    EdgeBuffer(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(EdgeBuffer&&) = delete;
    ~EdgeBuffer() { release(*this); }
};

inline void release(EdgeBuffer& buffer) noexcept {
    if (buffer.capacity >= MAPPED_BUFFER_ENTRIES)
        munmap(buffer.data, buffer.capacity * sizeof(std::uint32_t));
    else
        std::free(buffer.data);
    buffer.data = nullptr;
    buffer.size = 0;
    buffer.capacity = 0;
}

inline void grow_to(EdgeBuffer& buffer, std::size_t entries) {
    const std::size_t bytes = entries * sizeof(std::uint32_t);
    void* block;
    if (entries < MAPPED_BUFFER_ENTRIES) {
        block = std::realloc(buffer.data, bytes);
        if (block == nullptr) throw std::bad_alloc();
    } else if (buffer.capacity < MAPPED_BUFFER_ENTRIES) {
        block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        advise_whole_mapping_huge_pages(block, bytes);
        if (buffer.size > 0) std::memcpy(block, buffer.data, buffer.size * sizeof(std::uint32_t));
        std::free(buffer.data);
    } else {
        block = mremap(buffer.data, buffer.capacity * sizeof(std::uint32_t), bytes, MREMAP_MAYMOVE);
        if (block == MAP_FAILED) throw std::bad_alloc();
    }
    buffer.data = static_cast<std::uint32_t*>(block);
    buffer.capacity = entries;
}

// Makes room for at least `extra` more entries and returns where the next one goes.
// Callers may write up to `extra` entries there and then advance `size` by the number
// they keep, so an append can be written unconditionally and counted afterwards.
inline std::uint32_t* reserve_ahead(EdgeBuffer& buffer, std::size_t extra) {
    if (buffer.capacity - buffer.size < extra) {
        constexpr std::size_t most = SIZE_MAX / sizeof(std::uint32_t) / 2;
        if (extra > most - buffer.size) throw std::bad_alloc();
        std::size_t grown = buffer.capacity < 1024 ? 1024 : 2 * buffer.capacity;
        if (grown > most) grown = most;
        if (grown < buffer.size + extra) grown = buffer.size + extra;
        grow_to(buffer, grown);
    }
    return buffer.data + buffer.size;
}

inline void append(EdgeBuffer& buffer, std::uint32_t node) {
    *reserve_ahead(buffer, 1) = node;
    ++buffer.size;
}

}  // namespace korvex
