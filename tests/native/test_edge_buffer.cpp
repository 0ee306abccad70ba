// The edge buffer's growth on whichever path this build uses (heap, remapped pages, or
// reserved address space: platform/edge_buffer.hpp): entries survive every growth,
// in order, across the move from the heap to pages of the buffer's own; a growth that
// cannot be had marks the buffer, keeps what it holds and refuses every later growth; a buffer that moves keeps its
// pages. On the reserved path, growth inside the reservation never moves the entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/edge_buffer.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

const char* growth_path() {
#if defined(KORVEX_REMAPPED_BUFFERS)
    return MAPPED_BUFFER_ENTRIES == SIZE_MAX ? "heap" : "remapped pages";
#elif defined(KORVEX_RESERVED_BUFFERS)
    return MAPPED_BUFFER_ENTRIES == SIZE_MAX ? "heap" : "reserved address space";
#else
    return "heap";
#endif
}

std::uint32_t entry_value(std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }

bool holds_entries(const EdgeBuffer& buffer, std::size_t count) {
    if (buffer.size != count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (buffer.data[i] != entry_value(i)) return false;
    return true;
}

// One entry at a time and in blocks written ahead, well past the heap's share.
void entries_survive_growth() {
    const std::size_t count = 5 * (std::size_t{1} << 20) + 17;
    EdgeBuffer single;
    for (std::size_t i = 0; i < count; ++i) CHECK(append(single, entry_value(i)));
    CHECK(holds_entries(single, count));
    CHECK(!single.out_of_memory);

    EdgeBuffer blocks;
    for (std::size_t done = 0; done < count;) {
        const std::size_t block = done % 3 == 0 ? 4093 : 300000;
        std::uint32_t* next = reserve_ahead(blocks, block);
        CHECK(next != nullptr);
        if (next == nullptr) return;
        const std::size_t kept = block < count - done ? block : count - done;
        for (std::size_t i = 0; i < block; ++i) next[i] = entry_value(done + i);  // written ahead, partly kept
        blocks.size += kept;
        done += kept;
    }
    CHECK(holds_entries(blocks, count));
    CHECK(blocks.capacity >= count);
}

void moved_buffer_keeps_its_pages() {
    const std::size_t count = 3 * (std::size_t{1} << 18);
    EdgeBuffer first;
    for (std::size_t i = 0; i < count; ++i) append(first, entry_value(i));
    const std::uint32_t* data = first.data;
    EdgeBuffer second(std::move(first));
    CHECK(first.data == nullptr && first.size == 0 && first.capacity == 0 && first.mapped == 0);
    CHECK(second.data == data && holds_entries(second, count));
    for (std::size_t i = count; i < 2 * count; ++i) append(second, entry_value(i));  // grows from the moved state
    CHECK(holds_entries(second, 2 * count));
}

// More than any 64-bit address space holds: refused, whatever the path.
void refused_growth_keeps_the_entries() {
    EdgeBuffer buffer;
    const std::size_t count = 3 * (std::size_t{1} << 18) + 5;
    for (std::size_t i = 0; i < count; ++i) append(buffer, entry_value(i));
    const std::size_t beyond = sizeof(void*) >= 8 ? MOST_BUFFER_ENTRIES >> 8 : MOST_BUFFER_ENTRIES;
    CHECK(reserve_ahead(buffer, beyond) == nullptr);
    CHECK(buffer.out_of_memory);
    CHECK(holds_entries(buffer, count));
    CHECK(reserve_ahead(buffer, buffer.capacity - buffer.size + 1) == nullptr);  // any growth stays refused
    CHECK(buffer.out_of_memory && holds_entries(buffer, count));
}

// Once on its own pages, a buffer in a reservation grows where it is: no second copy.
void reserved_growth_stays_in_place() {
#if defined(KORVEX_RESERVED_BUFFERS)
    if (MAPPED_BUFFER_ENTRIES == SIZE_MAX) return;
    EdgeBuffer buffer;
    std::size_t i = 0;
    for (; i < MAPPED_BUFFER_ENTRIES + 1; ++i) append(buffer, entry_value(i));
    CHECK(buffer.mapped >= RESERVED_BUFFER_ENTRIES);
    const std::uint32_t* data = buffer.data;
    int moves = 0;
    for (; i < 40 * MAPPED_BUFFER_ENTRIES; ++i) {
        append(buffer, entry_value(i));
        moves += buffer.data != data;
        data = buffer.data;
    }
    CHECK(moves == 0);
    CHECK(holds_entries(buffer, i));
#endif
}

}  // namespace

int main() {
    std::printf("edge buffers grow on: %s\n", growth_path());
    entries_survive_growth();
    moved_buffer_keeps_its_pages();
    refused_growth_keeps_the_entries();
    reserved_growth_stays_in_place();
    if (failures == 0) std::printf("all edge buffer checks passed\n");
    return failures == 0 ? 0 : 1;
}
