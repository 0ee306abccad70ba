// A worker's growable array of node indices (its row buffer or its col buffer).
//
// Not a std::vector, for two reasons. Growth never throws: a worker thread must not touch
// the C++ exception machinery (its per-thread state is allocated lazily, and the C library
// ends the process when that allocation fails), so a buffer that cannot grow records
// `out_of_memory`, keeps what it holds, and the calling thread reports the failure once
// every worker has finished. And on Linux a large buffer lives in its own memory mapping
// and is extended by remapping its pages (mremap), never by copying, so growing never
// holds an old and a new copy at once and peak memory stays at about the size of the kept
// edges (4 bytes per entry). Small buffers, and every buffer elsewhere, use the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "models/sweep/memory_advice.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvex {

// Capacities from here on are separate mappings; below, heap blocks. ThreadSanitizer
// does not follow pages that mremap moves from one address to another, so it would take
// the next owner of an address for a racing second one; its builds keep every buffer on
// the heap.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = std::size_t{1} << 18;
#else
inline constexpr std::size_t MAPPED_BUFFER_ENTRIES = SIZE_MAX;
#endif

struct EdgeBuffer;
inline void release(EdgeBuffer& buffer) noexcept;

// Aligned to a cache line so that workers appending to neighbouring buffers never write
// the same line. Move-only; the destructor releases.
struct alignas(64) EdgeBuffer {
    std::uint32_t* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool out_of_memory = false;  // a growth failed; the sweep that owns it has stopped

    EdgeBuffer() = default;
    EdgeBuffer(EdgeBuffer&& other) noexcept
        : data(other.data), size(other.size), capacity(other.capacity), out_of_memory(other.out_of_memory) {
        other.data = nullptr;
        other.size = other.capacity = 0;
    }
    EdgeBuffer(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(const EdgeBuffer&) = delete;
    EdgeBuffer& operator=(EdgeBuffer&&) = delete;
    ~EdgeBuffer() { release(*this); }
};

inline void release(EdgeBuffer& buffer) noexcept {
#if defined(__linux__)
    if (buffer.capacity >= MAPPED_BUFFER_ENTRIES) {
        munmap(buffer.data, buffer.capacity * sizeof(std::uint32_t));
    } else {
        std::free(buffer.data);
    }
#else
    std::free(buffer.data);
#endif
    buffer.data = nullptr;
    buffer.size = 0;
    buffer.capacity = 0;
}

// The block for `entries` entries holding the buffer's current ones, or nullptr (the
// buffer is then unchanged).
inline void* grown_block(EdgeBuffer& buffer, std::size_t entries) noexcept {
    const std::size_t bytes = entries * sizeof(std::uint32_t);
#if defined(__linux__)
    if (entries >= MAPPED_BUFFER_ENTRIES) {
        if (buffer.capacity >= MAPPED_BUFFER_ENTRIES) {
            void* block = mremap(buffer.data, buffer.capacity * sizeof(std::uint32_t), bytes, MREMAP_MAYMOVE);
            return block == MAP_FAILED ? nullptr : block;
        }
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        advise_whole_mapping_huge_pages(block, bytes);
        if (buffer.size > 0) std::memcpy(block, buffer.data, buffer.size * sizeof(std::uint32_t));
        std::free(buffer.data);
        return block;
    }
#endif
    return std::realloc(buffer.data, bytes);
}

// Makes room for at least `extra` more entries and returns where the next one goes, or
// nullptr once the memory cannot be had (then `out_of_memory` is set and stays set).
// Callers may write up to `extra` entries there and then advance `size` by the number
// they keep, so an append can be written unconditionally and counted afterwards.
inline std::uint32_t* reserve_ahead(EdgeBuffer& buffer, std::size_t extra) noexcept {
    if (buffer.capacity - buffer.size < extra) {
        constexpr std::size_t most = SIZE_MAX / sizeof(std::uint32_t) / 2;
        std::size_t grown = buffer.capacity < 1024 ? 1024 : 2 * buffer.capacity;
        if (grown > most) grown = most;
        if (grown - buffer.size < extra) grown = extra > most - buffer.size ? 0 : buffer.size + extra;
        void* block = grown == 0 || buffer.out_of_memory ? nullptr : grown_block(buffer, grown);
        if (block == nullptr) {
            buffer.out_of_memory = true;
            return nullptr;
        }
        buffer.data = static_cast<std::uint32_t*>(block);
        buffer.capacity = grown;
    }
    return buffer.data + buffer.size;
}

// Appends one entry; false (and nothing appended) once memory has run out.
inline bool append(EdgeBuffer& buffer, std::uint32_t node) noexcept {
    std::uint32_t* next = reserve_ahead(buffer, 1);
    if (next == nullptr) return false;
    *next = node;
    ++buffer.size;
    return true;
}

}  // namespace korvex
