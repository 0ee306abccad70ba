// The hand-over of korvex_scale's part buffers to Python: two new NumPy int32 arrays,
// row and col, of the final length, filled from the buffers in part order.
//
// The arrays are made with the interpreter lock held; the copy then runs with it
// released, in pieces pulled by several threads (module/part_scheduler.hpp), each piece
// giving back the pages it has read (discard_read_pages) and the last piece of a buffer
// releasing it, so that buffers and arrays together hold little more than the arrays:
// about 8 bytes per edge. The waiting thread checks for signals meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/part_scheduler.hpp"
#include "module/run_workers.hpp"
#include "platform/edge_buffer.hpp"
#include "platform/memory_advice.hpp"

namespace korvex {

namespace py = pybind11;

// Results of fewer entries (two per edge) are copied by the calling thread alone, with
// the lock held: starting a thread costs more than copying them.
inline constexpr std::size_t SERIAL_COPY_ENTRIES = std::size_t{1} << 17;
// The most entries of one piece (16 MiB): a stop is seen within a piece's copy.
inline constexpr std::size_t COPY_PIECE_ENTRIES = std::size_t{1} << 22;
// A piece gives back what it has read after every this many entries.
inline constexpr std::size_t COPY_STEP_ENTRIES = std::size_t{1} << 18;

// One buffer and where its entries go.
struct CopySource {
    EdgeBuffer* buffer;
    std::int32_t* target;
};

// Entries [from, to) of one source. Pieces of a buffer start at huge-page boundaries of
// its data, so that every page read whole is given back by the piece that read it.
struct CopyPiece {
    std::size_t source;
    std::size_t from, to;
};

struct ArrayCopy {
    std::vector<CopySource> sources;
    std::vector<CopyPiece> pieces;
    std::unique_ptr<std::atomic<std::uint32_t>[]> readers;  // pieces of each source not yet done
};

// The entries from `from` up to the next huge-page boundary of `data`, at most `most`.
inline std::size_t entries_to_page_boundary(const std::uint32_t* data, std::size_t from, std::size_t most) {
    const auto address = reinterpret_cast<std::uintptr_t>(data + from);
    const std::uintptr_t to_boundary = (HUGE_PAGE_BYTES - address % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
    const std::size_t entries = to_boundary / sizeof(std::uint32_t);
    return entries == 0 ? most : std::min(entries, most);
}

// On the calling thread; may throw std::bad_alloc.
inline ArrayCopy plan_copy(std::vector<WorkerEdges>& edges, std::int32_t* rows, std::int32_t* cols) {
    ArrayCopy copy;
    copy.sources.reserve(2 * edges.size());
    for (EdgeBuffer WorkerEdges::*side : {&WorkerEdges::row, &WorkerEdges::col}) {
        std::int32_t* target = side == &WorkerEdges::row ? rows : cols;
        for (WorkerEdges& part : edges) {
            EdgeBuffer& buffer = part.*side;
            const std::size_t source = copy.sources.size();
            copy.sources.push_back({&buffer, target});
            target += buffer.size;
            for (std::size_t from = 0; from < buffer.size;) {
                const std::size_t to = from + entries_to_page_boundary(buffer.data, from, std::min(COPY_PIECE_ENTRIES, buffer.size - from));
                copy.pieces.push_back({source, from, to});
                from = to;
            }
        }
    }
    copy.readers.reset(new std::atomic<std::uint32_t>[copy.sources.size()]());
    for (const CopyPiece& piece : copy.pieces) copy.readers[piece.source].fetch_add(1, std::memory_order_relaxed);
    return copy;
}

// One piece of the copy, on a started thread (or the calling one): the rules of a worker
// hold (module/run_workers.hpp); it touches no Python object, only the arrays' memory.
inline void copy_piece(ArrayCopy& copy, const CopyPiece& piece, const PartWatch* watch) noexcept {
    const CopySource& source = copy.sources[piece.source];
    const std::uint32_t* values = source.buffer->data;
    const std::uint32_t* unreturned = values + piece.from;
    for (std::size_t step = piece.from; step < piece.to; step += COPY_STEP_ENTRIES) {
        if (watch != nullptr && watch->stopped()) break;
        const std::size_t count = std::min(piece.to - step, COPY_STEP_ENTRIES);
        std::memcpy(source.target + step, values + step, count * sizeof(std::uint32_t));
        unreturned = discard_read_pages(unreturned, values + step + count);
    }
    if (copy.readers[piece.source].fetch_sub(1, std::memory_order_acq_rel) == 1) release(*source.buffer);
}

inline py::array_t<std::int32_t> new_int32_array(std::size_t size) {
    return py::array_t<std::int32_t>(static_cast<py::ssize_t>(size));
}

// The (row, col) arrays of the parts' edges, part 0's first. `poll` runs on the calling
// thread, without the lock, while threads copy (see run_part_queue); when it throws, the
// copy stops and the arrays are dropped. Every buffer is released on return or unwind.
template <class Poll>
py::tuple edge_arrays(std::vector<WorkerEdges>& edges, std::size_t threads, Poll&& poll) {
    std::size_t total = 0;
    for (const WorkerEdges& part : edges) total += part.row.size;
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(std::int32_t)) throw std::bad_alloc();
    py::array_t<std::int32_t> rows = new_int32_array(total);
    py::array_t<std::int32_t> cols = new_int32_array(total);
    ArrayCopy copy = plan_copy(edges, rows.mutable_data(), cols.mutable_data());
    if (2 * total < SERIAL_COPY_ENTRIES) {
        for (const CopyPiece& piece : copy.pieces) copy_piece(copy, piece, nullptr);
    } else {
        py::gil_scoped_release released;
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
    for (WorkerEdges& part : edges) {  // the empty ones
        release(part.row);
        release(part.col);
    }
    return py::make_tuple(std::move(rows), std::move(cols));
}

}  // namespace korvex
