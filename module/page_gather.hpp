// The parts' edge buffers gathered into one block of pages per side (rows, cols) in part
// order, moving the buffers' pages instead of copying them where the system allows
// (platform/page_moves.hpp). Free of Python, so that it is tested natively; the arrays
// are made from the blocks in module/array_handover.hpp.
//
// A part's entries go to entry `at` of the block. A buffer with pages of its own moves
// the pages that fall wholly inside its share of the block:
//   1. its entries are shifted up by at % (entries per page) inside its own pages, so
//      that each sits at the same place in its page as it will in the block (in pieces on
//      several threads: the first entries of every piece are set aside beforehand, so no
//      piece reads what another writes);
//   2. the pages from the one holding `at` up to the one holding the part's end are moved;
//      what was in front of `at` in the first of them is the shift's leftover;
//   3. everything not moved — the last part-page of each moved buffer (left in the
//      buffer's remaining pages), every heap buffer, a buffer whose move was refused — is
//      copied afterwards, which also overwrites each leftover with the entries of the
//      parts before.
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

// Entries [from, to) of a buffer moved up by `shift` entries; its first `kept` entries
// (up to `shift`) were set aside at `head` of the plan's heads before any piece ran.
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
    std::memcpy(data + piece.from + piece.shift, heads + piece.head, piece.kept * sizeof(std::uint32_t));
}

// A buffer whose pages move: its share of the block starts at entry `at`.
struct PageMove {
    EdgeBuffer* buffer;
    std::size_t at;
    std::size_t shift;  // at % entries per page
    std::size_t pages;  // pages that move, from the one holding `at`
};

struct SideGather {
    std::unique_ptr<PageBlock> block;
    std::vector<PageMove> moves;
    std::vector<CopySource> copies;  // the buffers that do not move
};

// Lays out one side; may throw std::bad_alloc (the block or the lists).
inline SideGather plan_side(std::vector<EdgeBuffers>& edges, EdgeBuffer EdgeBuffers::*side, std::size_t total,
                            std::size_t page) {
    const std::size_t page_entries = page / sizeof(std::uint32_t);
    SideGather gather;
    gather.block.reset(PageBlock::make((total * sizeof(std::uint32_t) + page - 1) / page * page));
    if (!gather.block) throw std::bad_alloc();
    auto* target = reinterpret_cast<std::uint32_t*>(gather.block->base());
    std::size_t at = 0;
    for (EdgeBuffers& part : edges) {
        EdgeBuffer& buffer = part.*side;
        const std::size_t first_page = at / page_entries, end_page = (at + buffer.size) / page_entries;
        const std::size_t shift = at % page_entries;
        const bool own_pages = buffer.mapped != 0 && reinterpret_cast<std::uintptr_t>(buffer.data) % page == 0;
        // Room for the shift in the buffer's own pages (a growth that fails only means a copy).
        if (own_pages && end_page > first_page &&
            (buffer.mapped >= buffer.size + shift || grow_block(buffer, buffer.size + shift))) {
            buffer.capacity = std::max(buffer.capacity, buffer.size + shift);
            gather.moves.push_back({&buffer, at, shift, end_page - first_page});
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

inline ShiftPlan plan_shifts(const SideGather* sides, std::size_t count) {
    ShiftPlan plan;
    for (std::size_t s = 0; s < count; ++s)
        for (const PageMove& move : sides[s].moves) {
            if (move.shift == 0) continue;
            std::uint32_t* data = move.buffer->data;
            for (std::size_t from = 0; from < move.buffer->size; from += COPY_PIECE_ENTRIES) {
                const std::size_t to = std::min(move.buffer->size, from + COPY_PIECE_ENTRIES);
                const std::size_t kept = std::min(move.shift, to - from);
                plan.pieces.push_back({data, from, to, move.shift, plan.heads.size(), kept});
                plan.heads.insert(plan.heads.end(), data + from, data + from + kept);
            }
        }
    return plan;
}

// Moves the pages of every planned move (on the calling thread) and adds what is left of
// each buffer to the copies: its part-page at the end, or all of it when the system
// refused the move.
inline void move_side_pages(SideGather& gather, std::size_t page) noexcept {
    const std::size_t page_entries = page / sizeof(std::uint32_t);
    auto* target = reinterpret_cast<std::uint32_t*>(gather.block->base());
    for (const PageMove& move : gather.moves) {
        EdgeBuffer& buffer = *move.buffer;
        const std::size_t first_page = move.at / page_entries;
        const std::size_t moved = move.pages * page_entries;
        // `copies` has room for every move (reserved by gather_pages).
        if (!gather.block->take_pages(buffer.data, move.pages * page, first_page * page)) {
            gather.copies.push_back({&buffer, buffer.data + move.shift, buffer.size, target + move.at});
            continue;
        }
        // The buffer keeps its remaining pages; its entries still to copy start them.
        const std::size_t rest = move.at + buffer.size - (first_page * page_entries + moved);
        if (buffer.mapped > moved) {
            buffer.data += moved;
            buffer.mapped -= moved;
            buffer.capacity = buffer.mapped;
        } else {
            buffer.data = nullptr;
            buffer.mapped = buffer.capacity = 0;
        }
        buffer.size = rest;
        if (rest > 0) gather.copies.push_back({&buffer, buffer.data, rest, target + first_page * page_entries + moved});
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
    SideGather sides[2] = {plan_side(edges, &EdgeBuffers::row, total, page),
                           plan_side(edges, &EdgeBuffers::col, total, page)};
    for (SideGather& side : sides) side.copies.reserve(side.copies.size() + side.moves.size());
    ShiftPlan shifts = plan_shifts(sides, 2);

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
        move_side_pages(side, page);
        copies.insert(copies.end(), side.copies.begin(), side.copies.end());
    }
    CopyPlan copy = plan_copy(std::move(copies));
    run_copy(copy, threads, poll);
    return {std::move(sides[0].block), std::move(sides[1].block)};
}

#endif

}  // namespace korvex
