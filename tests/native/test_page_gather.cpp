// The gathering of part buffers into blocks of pages (module/page_gather.hpp): for parts
// of every kind — empty, on the heap, on pages of their own whose share of the block
// starts at every offset within a page, ending just before, on and just after a page
// boundary, one part alone, a part smaller than the shift it gets — the blocks hold every
// part's entries in part order, on one thread and on several, with buffers that grew by
// remapping (moving small pages) and buffers that mapped their room ahead (huge pages).
// Where the build has no page moves, it says so and checks nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "module/page_gather.hpp"
#include "tests/native/address_space_limit.hpp"
#include "tests/native/check.hpp"

using namespace korvex;

namespace {

#if defined(KORVEX_PAGE_MOVES)

std::uint32_t row_value(std::size_t part, std::size_t i) { return static_cast<std::uint32_t>(part * 1000003u + i); }
std::uint32_t col_value(std::size_t part, std::size_t i) { return static_cast<std::uint32_t>(~(part * 7919u + i * 3u)); }

// With `told_most`, each part's buffers are told about twice their size as their
// maximum, so that they map their room ahead on huge-page boundaries (moving huge pages)
// and give back what they did not fill before the hand-over;
// else they grow by remapping, from wherever the system puts them.
std::vector<EdgeBuffers> parts_of(const std::vector<std::size_t>& sizes, bool told_most) {
    std::vector<EdgeBuffers> parts(sizes.size());
    for (std::size_t p = 0; p < sizes.size(); ++p) {
        if (told_most) parts[p].expect_at_most(2 * sizes[p] + 100);
        for (std::size_t i = 0; i < sizes[p]; ++i) {
            append(parts[p].row, row_value(p, i));
            append(parts[p].col, col_value(p, i));
        }
    }
    return parts;
}

bool gathers_in_order(const std::vector<std::size_t>& sizes, std::size_t threads, bool told_most) {
    std::vector<EdgeBuffers> parts = parts_of(sizes, told_most);
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    GatheredPages pages = gather_pages(parts, total, threads, [](std::int64_t) {});
    const auto* rows = reinterpret_cast<const std::uint32_t*>(pages.rows->base());
    const auto* cols = reinterpret_cast<const std::uint32_t*>(pages.cols->base());
    bool right = true;
    std::size_t at = 0;
    for (std::size_t p = 0; p < sizes.size(); ++p)
        for (std::size_t i = 0; i < sizes[p]; ++i, ++at)
            right = right && rows[at] == row_value(p, i) && cols[at] == col_value(p, i);
    return right;
}

void parts_of_every_kind_gather_in_order() {
    const std::size_t page = page_bytes() / sizeof(std::uint32_t);
    const std::size_t own = MAPPED_BUFFER_ENTRIES;  // the smallest buffer with pages of its own
    const std::vector<std::vector<std::size_t>> cases = {
        {own},                                          // one part, nothing shifted
        {own + 1, own + 1},                             // the second shifted by one entry
        {1, own},                                       // shifted by one behind a heap part
        {page - 1, own, 0, own + page - 1, 5, own},     // shifts of page - 1, every kind between
        {own + page, own + 2 * page, own},              // ends on page boundaries: no shift at all
        {3, own + page - 3, own - 1, 7 * own + 11},     // a part ending just before / on a boundary
        {0, 0, own, 0},                                 // empty parts around one
        {own / 2, own / 2, own / 2, own / 2},           // heap parts only
        {5 * (std::size_t{1} << 22) + 3, 17, own},      // several pieces, not shifted
        {17, 5 * (std::size_t{1} << 22) + 3, own},      // several shift pieces, each reading its own
    };
    const std::size_t huge = HUGE_PAGE_BYTES / sizeof(std::uint32_t);
    const std::vector<std::vector<std::size_t>> huge_cases = {
        {huge, huge + 1, huge - 1, 3 * huge},                 // huge-page shifts of 0, 1 and huge - 1
        {huge + page + 1, 2 * huge - page, huge + 5},         // tails of whole small pages, one partial page
        {7, 4 * huge + huge / 2, own, 2 * huge + 1},          // a part inside one huge page of the block
        {2 * huge - 3, 2 * huge + 3, 5 * huge, 3, own},       // shifts that cross a huge page
    };
    for (bool told_most : {false, true})
        for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
            for (const std::vector<std::size_t>& sizes : cases) CHECK(gathers_in_order(sizes, threads, told_most));
            for (const std::vector<std::size_t>& sizes : huge_cases) CHECK(gathers_in_order(sizes, threads, told_most));
        }

    // Random sizes between a few entries and a few huge pages of their own.
    std::mt19937_64 random(20261220);
    for (int round = 0; round < 16; ++round) {
        std::vector<std::size_t> sizes(1 + random() % 9);
        for (std::size_t& size : sizes) size = random() % 4 == 0 ? random() % 3000 : own + random() % (5 * huge);
        CHECK(gathers_in_order(sizes, 1 + round % 5, round % 2 == 1));
    }
}

// Buffers told their maximum start on a huge page and grow in place to it (and beyond,
// by remapping); those not told grow by remapping as before.
void told_buffers_grow_in_their_room() {
    const std::size_t entries = 3 * MAPPED_BUFFER_ENTRIES + 17;
    EdgeBuffers told;
    told.expect_at_most(entries);
    for (std::size_t i = 0; i < entries; ++i) append(told.row, row_value(0, i));
    CHECK(reinterpret_cast<std::uintptr_t>(told.row.data) % HUGE_PAGE_BYTES == 0);
    CHECK(told.row.mapped >= entries + HUGE_PAGE_BYTES / sizeof(std::uint32_t));
    const std::uint32_t* data = told.row.data;
    CHECK(reserve_ahead(told.row, told.row.mapped - told.row.size) == data + entries);  // the whole room, in place
    CHECK(reserve_ahead(told.row, told.row.mapped) != nullptr);                         // past it: remapped
    bool right = told.row.size == entries;
    for (std::size_t i = 0; i < entries && right; ++i) right = told.row.data[i] == row_value(0, i);
    CHECK(right);

    // A maximum beyond what is mapped ahead for one buffer: the capped room, address space only.
    EdgeBuffer unbounded;
    unbounded.most = SIZE_MAX;
    for (std::size_t i = 0; i < MAPPED_BUFFER_ENTRIES + 1; ++i) append(unbounded, row_value(1, i));
    CHECK(unbounded.mapped >= MOST_ROOM_AHEAD_ENTRIES && unbounded.mapped <= MOST_ROOM_AHEAD_ENTRIES + (3u << 20));
    CHECK(unbounded.data[MAPPED_BUFFER_ENTRIES] == row_value(1, MAPPED_BUFFER_ENTRIES));
}

// Where the room cannot be had (an address-space limit of 64 MiB more than in use, against
// a maximum of 4 GiB), the buffer grows by remapping instead and keeps every entry.
void refused_room_grows_by_remapping() {
    with_address_space_limited(
        "refused room not checked: the address-space limit is not enforced here",
        [] {
            const std::size_t entries = 5 * MAPPED_BUFFER_ENTRIES + 3;
            EdgeBuffer buffer;
            buffer.most = std::size_t{1} << 30;
            for (std::size_t i = 0; i < entries; ++i) append(buffer, row_value(2, i));
            CHECK(!buffer.out_of_memory && buffer.size == entries);
            CHECK(buffer.mapped != 0 && buffer.mapped < buffer.most);
            bool right = true;
            for (std::size_t i = 0; i < entries && right; ++i) right = buffer.data[i] == row_value(2, i);
            CHECK(right);
        },
        std::size_t{64} << 20);
}

#endif

}  // namespace

int main() {
#if defined(KORVEX_PAGE_MOVES)
    if (MAPPED_BUFFER_ENTRIES == SIZE_MAX) {  // ThreadSanitizer's builds keep every buffer on the heap
        std::printf("page gather: this build keeps buffers on the heap (no page moves); nothing to check\n");
        return 0;
    }
    parts_of_every_kind_gather_in_order();
    told_buffers_grow_in_their_room();
    refused_room_grows_by_remapping();
    std::printf("page gather: %d failures\n", failures);
#else
    std::printf("page gather: this build copies (no page moves); nothing to check\n");
#endif
    return failures == 0 ? 0 : 1;
}
