// The hand-over of korvex_scale's part buffers to Python: two NumPy int32 arrays, row
// and col, of the final length, filled from the buffers in part order.
//
// Where buffers have pages of their own (Linux), the arrays are blocks of pages that take
// over the buffers' pages (module/page_gather.hpp) and own them through a capsule: no
// fresh page to clear, and the entries are read and written once, in place. Otherwise
// the arrays are made with the interpreter lock held and the copy runs with it released,
// in pieces pulled by several threads, each piece giving back the pages it has read, so
// that buffers and arrays together hold little more than the arrays: about 8 bytes per
// edge either way. The waiting thread checks for signals meanwhile.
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

#include "module/page_gather.hpp"
#include "platform/edge_buffer.hpp"
#include "platform/page_moves.hpp"

namespace korvex {

namespace py = pybind11;

inline py::array_t<std::int32_t> new_int32_array(std::size_t size) {
    return py::array_t<std::int32_t>(static_cast<py::ssize_t>(size));
}

#if defined(KORVEX_PAGE_MOVES)
// Results of fewer entries per side are copied: a block of pages of their own is worth it
// only for buffers that have moved out of the heap.
inline constexpr std::size_t PAGE_GATHER_ENTRIES = MAPPED_BUFFER_ENTRIES;

// An int32 array over a block of pages, which the array's base (a capsule) owns.
inline py::array_t<std::int32_t> array_over(std::unique_ptr<PageBlock> block, std::size_t size) {
    py::capsule owner(block.get(), [](void* pointer) { delete static_cast<PageBlock*>(pointer); });
    PageBlock* pages = block.release();  // the capsule owns it from here on, even if the array fails
    return py::array_t<std::int32_t>({static_cast<py::ssize_t>(size)}, {static_cast<py::ssize_t>(sizeof(std::int32_t))},
                                     reinterpret_cast<std::int32_t*>(pages->base()), owner);
}
#endif

// The (row, col) arrays of the parts' edges, part 0's first. `poll` runs on the calling
// thread, without the lock, while threads shift or copy (see run_part_queue); when it
// throws, the work stops and the arrays are dropped. Every buffer is released on return
// or unwind.
template <class Poll>
py::tuple edge_arrays(std::vector<EdgeBuffers>& edges, std::size_t threads, Poll&& poll) {
    std::size_t total = 0;
    for (const EdgeBuffers& part : edges) total += part.row.size;
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(std::int32_t)) throw std::bad_alloc();
#if defined(KORVEX_PAGE_MOVES)
    if (total >= PAGE_GATHER_ENTRIES) {
        GatheredPages pages;
        {
            py::gil_scoped_release released;
            pages = gather_pages(edges, total, threads, poll);
        }
        for (EdgeBuffers& part : edges) {
            release(part.row);
            release(part.col);
        }
        py::array_t<std::int32_t> rows = array_over(std::move(pages.rows), total);
        py::array_t<std::int32_t> cols = array_over(std::move(pages.cols), total);
        return py::make_tuple(std::move(rows), std::move(cols));
    }
#endif
    py::array_t<std::int32_t> rows = new_int32_array(total);
    py::array_t<std::int32_t> cols = new_int32_array(total);
    std::vector<CopySource> sources;
    sources.reserve(2 * edges.size());
    for (EdgeBuffer EdgeBuffers::*side : {&EdgeBuffers::row, &EdgeBuffers::col}) {
        auto* target = reinterpret_cast<std::uint32_t*>(side == &EdgeBuffers::row ? rows.mutable_data() : cols.mutable_data());
        for (EdgeBuffers& part : edges) {
            EdgeBuffer& buffer = part.*side;
            sources.push_back({&buffer, buffer.data, buffer.size, target});
            target += buffer.size;
        }
    }
    CopyPlan copy = plan_copy(std::move(sources));
    if (copy.entries < SERIAL_COPY_ENTRIES) {
        run_copy(copy, 1, poll);
    } else {
        py::gil_scoped_release released;
        run_copy(copy, threads, poll);
    }
    for (EdgeBuffers& part : edges) {  // the empty ones
        release(part.row);
        release(part.col);
    }
    return py::make_tuple(std::move(rows), std::move(cols));
}

}  // namespace korvex
