// The parts' edge buffers gathered into one block of pages per side (rows, cols) in part
// order, moving the buffers' pages instead of copying them where the system allows
// (platform/page_moves.hpp). Free of Python, so that it is tested natively; the arrays
// are made from the blocks in module/array_handover.hpp.
//
// A part's entries go to entry `at` of the block. A buffer with pages of its own moves
// the pages that fall wholly inside its share of the block. Its grain is a huge page when
// the buffer starts on one (the block always does), so that huge pages move whole instead
// of being split into small ones; else a small page.
//   1. its entries are shifted up by at % (entries per grain) inside its own pages, so
//      that each sits at the same place in its grain as it will in the block (in pieces on
//      several threads: the first entries of every piece but a buffer's first are set
//      aside beforehand, so no piece reads what another writes);
//   2. the grains from the one holding `at` up to the last huge-page boundary before the
//      part's end move; what was in front of `at` in the first of them is the shift's
//      leftover;
//   3. once every part has done 2, the small pages from that boundary up to the one
//      holding the part's end move, over the leftover of the next part;
//   4. everything not moved — the last part-page of each moved buffer (left in the
//      buffer's remaining pages), every heap buffer, a buffer whose move was refused — is
//      copied afterwards, which also overwrites what is left of each leftover with the
//      entries of the part before.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "module/part_scheduler.hpp"
#include "platform/edge_buffer.hpp"
#include "platform/memory_advice.hpp"
#include "platform/page_moves.hpp"

namespace korvex {

// One buffer and where its entries go (the hand-over's copies).
struct CopySource {
    EdgeBuffer* buffer;
    const std::uint32_t* values;  // the entries still to copy, `size` of them
    std::size_t size;
    std::uint32_t* target;
};

// Entries [from, to) of one source. Pieces of a buffer start at huge-page boundaries of
// its data, so that every page read whole is given back by the piece that read it.
struct CopyPiece {
    std::size_t source;
    std::size_t from, to;
};

// The most entries of one piece (16 MiB): a stop is seen within a piece's copy.
inline constexpr std::size_t COPY_PIECE_ENTRIES = std::size_t{1} << 22;
// A piece gives back what it has read after every this many entries.
inline constexpr std::size_t COPY_STEP_ENTRIES = std::size_t{1} << 18;
// Copies of fewer entries are made by the calling thread alone: starting threads costs
// more than copying them.
inline constexpr std::size_t SERIAL_COPY_ENTRIES = std::size_t{1} << 17;

struct CopyPlan {
    std::vector<CopySource> sources;
    std::vector<CopyPiece> pieces;
    std::unique_ptr<std::atomic<std::uint32_t>[]> readers;  // pieces of each source not yet done
    std::size_t entries = 0;
};

// The entries from `from` up to the next huge-page boundary of `data`, at most `most`.
inline std::size_t entries_to_page_boundary(const std::uint32_t* data, std::size_t from, std::size_t most) {
    const auto address = reinterpret_cast<std::uintptr_t>(data + from);
    const std::uintptr_t to_boundary = (HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
    const std::size_t entries = to_boundary / sizeof(std::uint32_t);
    return entries == 0 ? most : std::min(entries, most);
}

// On the calling thread; may throw std::bad_alloc.
inline CopyPlan plan_copy(std::vector<CopySource> sources) {
    CopyPlan copy;
    copy.sources = std::move(sources);
    for (std::size_t source = 0; source < copy.sources.size(); ++source) {
        const CopySource& s = copy.sources[source];
        copy.entries += s.size;
        for (std::size_t from = 0; from < s.size;) {
            const std::size_t to = from + entries_to_page_boundary(s.values, from, std::min(COPY_PIECE_ENTRIES, s.size - from));
            copy.pieces.push_back({source, from, to});
            from = to;
        }
    }
    copy.readers.reset(new std::atomic<std::uint32_t>[copy.sources.size()]());
    for (const CopyPiece& piece : copy.pieces) copy.readers[piece.source].fetch_add(1, std::memory_order_relaxed);
    return copy;
}

// One piece of the copy, on a started thread (or the calling one): the rules of a worker
// hold (module/run_workers.hpp); it touches no Python object. Each piece gives back the
// pages it has read (discard_read_pages) and the last piece of a buffer releases it, so
// that buffers and their targets together hold little more than the targets.
inline void copy_piece(CopyPlan& copy, const CopyPiece& piece, const PartWatch* watch) noexcept {
    const CopySource& source = copy.sources[piece.source];
    const std::uint32_t* values = source.values;
    const std::uint32_t* unreturned = values + piece.from;
    for (std::size_t step = piece.from; step < piece.to; step += COPY_STEP_ENTRIES) {
        if (watch != nullptr && watch->stopped()) break;
        const std::size_t count = std::min(piece.to - step, COPY_STEP_ENTRIES);
        std::memcpy(source.target + step, values + step, count * sizeof(std::uint32_t));
        unreturned = discard_read_pages(unreturned, values + step + count);
    }
    if (copy.readers[piece.source].fetch_sub(1, std::memory_order_acq_rel) == 1) release(*source.buffer);
}

// Runs the copy: on `threads` threads once it is large enough, else (or when no thread
// can be started) on the calling one. `poll` as for run_part_queue; its exception goes on.
template <class Poll>
void run_copy(CopyPlan& copy, std::size_t threads, Poll&& poll) {
    if (copy.entries < SERIAL_COPY_ENTRIES || threads <= 1) {
        for (const CopyPiece& piece : copy.pieces) copy_piece(copy, piece, nullptr);
        return;
    }
    const std::exception_ptr refused =
        run_part_queue(copy.pieces.size(), threads,
                       [&copy](std::size_t piece, const PartWatch& watch) noexcept {
                           copy_piece(copy, copy.pieces[piece], &watch);
                       },
                       poll);
    // No thread to copy with: the calling thread copies, which needs nothing of them.
    if (refused)
        for (const CopyPiece& piece : copy.pieces) copy_piece(copy, piece, nullptr);
}

#if defined(KORVEX_PAGE_MOVES)

// Entries [from, to) of a buffer moved up by `shift` entries. Every piece but a buffer's
// first had its first `kept` entries (up to `shift`: those the piece before overwrites)
// set aside at `head` of the plan's heads before any piece ran.
struct ShiftPiece {
    std::uint32_t* data;
    std::size_t from, to, shift;
    std::size_t head;
    std::size_t kept;
};

// Writes [from + shift, to + shift), reads only [from + kept, to): disjoint from what any
// other piece of the buffer writes or reads.
inline void shift_piece(const ShiftPiece& piece, const std::uint32_t* heads) noexcept {
    std::uint32_t* data = piece.data;
    std::memmove(data + piece.from + piece.kept + piece.shift, data + piece.from + piece.kept,
                 (piece.to - piece.from - piece.kept) * sizeof(std::uint32_t));
    if (piece.kept > 0)  // else `heads` may be null
        std::memcpy(data + piece.from + piece.shift, heads + piece.head, piece.kept * sizeof(std::uint32_t));
}

// A buffer whose pages move. Its share of the block starts at entry `at`; its entries are
// first shifted up by `shift` (at modulo the grain, a huge page or a small one), so that
// each sits at its place in the block relative to the grain. Then, in bytes of the block
// from `start` (at rounded down to the grain): the `front` moves first (whole grains up to
// the last huge-page boundary before the part's end), the `tail` after every front of the
// side (the small pages from there up to the last small-page boundary before the end:
// they land in the front of the next part's first huge page, over its leftover).
struct PageMove {
    EdgeBuffer* buffer;
    std::size_t at;
    std::size_t shift;
    std::size_t start, front, tail;
    std::size_t moved = 0;  // bytes moved so far
};

struct SideGather {
    std::unique_ptr<PageBlock> block;
    std::vector<PageMove> moves;
    std::vector<CopySource> copies;  // the buffers that do not move
};

// How the entries [at, at + size) of a buffer at `data` move, in bytes of a block that
// starts on a huge-page boundary: the grain is a huge page when the buffer starts on one
// and at least one huge page moves whole, else a small page; nothing moves (front and
// tail 0) when no whole small page falls inside the share.
inline PageMove plan_move(EdgeBuffer& buffer, std::size_t at, std::size_t page) noexcept {
    constexpr std::size_t entry = sizeof(std::uint32_t);
    const std::size_t begin = at * entry, end = (at + buffer.size) * entry;
    const std::size_t huge_end = end / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES, small_end = end / page * page;
    const bool huge_grain = reinterpret_cast<std::uintptr_t>(buffer.data) % HUGE_PAGE_BYTES == 0 &&
                            huge_end > begin / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const std::size_t grain = huge_grain ? HUGE_PAGE_BYTES : page;
    const std::size_t start = begin / grain * grain;
    const std::size_t front = huge_end > start ? huge_end - start : 0;
    const std::size_t tail_from = std::max(huge_end, start);
    const std::size_t tail = small_end > tail_from ? small_end - tail_from : 0;
    return {&buffer, at, (begin - start) / entry, start, front, tail};
}

// Lays out one side; may throw std::bad_alloc (the block or the lists).
inline SideGather plan_side(std::vector<EdgeBuffers>& edges, EdgeBuffer EdgeBuffers::*side, std::size_t total,
                            std::size_t page) {
    SideGather gather;
    gather.block.reset(PageBlock::make(total * sizeof(std::uint32_t)));
    if (!gather.block) throw std::bad_alloc();
    auto* target = reinterpret_cast<std::uint32_t*>(gather.block->base());
    std::size_t at = 0;
    for (EdgeBuffers& part : edges) {
        EdgeBuffer& buffer = part.*side;
        const bool own_pages = buffer.mapped != 0 && reinterpret_cast<std::uintptr_t>(buffer.data) % page == 0;
        const PageMove move = own_pages ? plan_move(buffer, at, page) : PageMove{&buffer, at, 0, 0, 0, 0};
        // Room for the shift in the buffer's own pages (a growth that fails only means a copy).
        if (move.front + move.tail > 0 &&
            (buffer.mapped >= buffer.size + move.shift || grow_block(buffer, buffer.size + move.shift))) {
            buffer.capacity = std::max(buffer.capacity, buffer.size + move.shift);
            gather.moves.push_back(move);
        } else if (buffer.size > 0) {
            gather.copies.push_back({&buffer, buffer.data, buffer.size, target + at});
        }
        at += buffer.size;
    }
    return gather;
}

// The shift pieces of every move of both sides, with their set-aside heads.
struct ShiftPlan {
    std::vector<ShiftPiece> pieces;
    std::vector<std::uint32_t> heads;
};

// Buffers are cut into pieces only as far as the threads need (a shift of up to a huge
// page per piece is set aside on the calling thread): pieces of at least the total over
// `threads`, and of COPY_PIECE_ENTRIES.
inline ShiftPlan plan_shifts(const SideGather* sides, std::size_t count, std::size_t threads) {
    ShiftPlan plan;
    std::size_t total = 0;
    for (std::size_t s = 0; s < count; ++s)
        for (const PageMove& move : sides[s].moves)
            if (move.shift != 0) total += move.buffer->size;
    const std::size_t piece_entries = std::max(COPY_PIECE_ENTRIES, total / std::max<std::size_t>(threads, 1) + 1);
    for (std::size_t s = 0; s < count; ++s)
        for (const PageMove& move : sides[s].moves) {
            if (move.shift == 0) continue;
            std::uint32_t* data = move.buffer->data;
            for (std::size_t from = 0; from < move.buffer->size; from += piece_entries) {
                const std::size_t to = std::min(move.buffer->size, from + piece_entries);
                const std::size_t kept = from == 0 ? 0 : std::min(move.shift, to - from);
                plan.pieces.push_back({data, from, to, move.shift, plan.heads.size(), kept});
                plan.heads.insert(plan.heads.end(), data + from, data + from + kept);
            }
        }
    return plan;
}

// Moves `bytes` from the start of the buffer's pages to `offset` of the block; the buffer
// keeps the pages after them. False, nothing changed, when the system refuses.
inline bool move_buffer_pages(PageBlock& block, PageMove& move, std::size_t bytes, std::size_t offset) noexcept {
    EdgeBuffer& buffer = *move.buffer;
    if (bytes == 0 || !block.take_pages(buffer.data, bytes, offset)) return false;
    const std::size_t entries = bytes / sizeof(std::uint32_t);
    if (buffer.mapped > entries) {
        buffer.data += entries;
        buffer.mapped -= entries;
        buffer.capacity = buffer.mapped;
    } else {
        buffer.data = nullptr;
        buffer.mapped = buffer.capacity = 0;
    }
    move.moved += bytes;
    return true;
}

// Moves the pages of every planned move (on the calling thread): every front, then every
// tail (which may land on the leftover of a later part's front), and adds what is left of
// each buffer to the copies: its last part-page, or all of it when the system refused.
inline void move_side_pages(SideGather& gather) noexcept {
    PageBlock& block = *gather.block;
    for (PageMove& move : gather.moves) move_buffer_pages(block, move, move.front, move.start);
    for (PageMove& move : gather.moves)
        if (move.moved == move.front) move_buffer_pages(block, move, move.tail, move.start + move.front);
    auto* target = reinterpret_cast<std::uint32_t*>(block.base());
    for (PageMove& move : gather.moves) {
        EdgeBuffer& buffer = *move.buffer;
        // `copies` has room for every move (reserved by gather_pages).
        if (move.moved == 0) {
            gather.copies.push_back({&buffer, buffer.data + move.shift, buffer.size, target + move.at});
            continue;
        }
        // The buffer's remaining pages start with its entries still to copy.
        const std::size_t copied_from = (move.start + move.moved) / sizeof(std::uint32_t);
        buffer.size = move.at + buffer.size - copied_from;
        if (buffer.size > 0) gather.copies.push_back({&buffer, buffer.data, buffer.size, target + copied_from});
    }
}

struct GatheredPages {
    std::unique_ptr<PageBlock> rows, cols;
};

// Gathers both sides into blocks of pages (see the top of this file); `total` edges, at
// least one. Every buffer is released or emptied on return or unwind. Throws
// std::bad_alloc when a block cannot be had, and what `poll` throws.
template <class Poll>
GatheredPages gather_pages(std::vector<EdgeBuffers>& edges, std::size_t total, std::size_t threads, Poll&& poll) {
    const std::size_t page = page_bytes();
    for (EdgeBuffers& part : edges) {
        give_back_unused_room(part.row);
        give_back_unused_room(part.col);
    }
    SideGather sides[2] = {plan_side(edges, &EdgeBuffers::row, total, page),
                           plan_side(edges, &EdgeBuffers::col, total, page)};
    for (SideGather& side : sides) side.copies.reserve(side.copies.size() + side.moves.size());
    ShiftPlan shifts = plan_shifts(sides, 2, threads);

    std::size_t shifted = 0;
    for (const ShiftPiece& piece : shifts.pieces) shifted += piece.to - piece.from;
    const auto shift_all = [&shifts]() noexcept {
        for (const ShiftPiece& piece : shifts.pieces) shift_piece(piece, shifts.heads.data());
    };
    if (shifted < SERIAL_COPY_ENTRIES || threads <= 1) {
        shift_all();
    } else {
        const std::exception_ptr refused =
            run_part_queue(shifts.pieces.size(), threads,
                           [&shifts](std::size_t piece, const PartWatch&) noexcept {
                               shift_piece(shifts.pieces[piece], shifts.heads.data());
                           },
                           poll);
        if (refused) shift_all();
    }

    std::vector<CopySource> copies;
    for (SideGather& side : sides) {
        move_side_pages(side);
        copies.insert(copies.end(), side.copies.begin(), side.copies.end());
    }
    CopyPlan copy = plan_copy(std::move(copies));
    run_copy(copy, threads, poll);
    return {std::move(sides[0].block), std::move(sides[1].block)};
}

#endif

}  // namespace korvex
