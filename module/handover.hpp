// The hand-over of the workers' edges to Python: two new lists of ints, "row" and "col".
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include <pybind11/pybind11.h>

#include "platform/edge_buffer.hpp"
#include "platform/memory_advice.hpp"
#include "module/run_workers.hpp"

namespace korvex {

namespace py = pybind11;

// Results from this many edges on are copied into the lists by up to `threads` threads.
// Measured on a 15-core Xeon (complete ER graphs, whole calls, 2 to 15 threads): filling
// on every thread breaks even with the calling thread alone at about 2^16 edges and
// takes 0.6 times as long from 2^17 edges on, 0.4 times from 2^18.
inline constexpr std::size_t PARALLEL_FILL_EDGES = std::size_t{1} << 17;
// No fill part is smaller than this many entries (of 2 per edge), so that a large
// `threads` does not start threads that would each copy almost nothing.
inline constexpr std::size_t FILL_PART_ENTRIES = std::size_t{1} << 16;
// A part gives back the memory of what it has copied after every this many entries.
inline constexpr std::size_t FILL_STEP_ENTRIES = std::size_t{1} << 18;

// Python ints for node indices, made once per call and shared by every list entry that
// names them. Each made entry owns one reference of its own, dropped when the call ends.
using NodeObjects = std::vector<py::object>;

// Calls run(node, first, end) for each run [first, end) of equal entries of `values`.
template <class Run>
void for_each_run(const std::uint32_t* values, std::size_t count, Run&& run) {
    for (std::size_t first = 0, end; first < count; first = end) {
        end = first + 1;
        while (end < count && values[end] == values[first]) ++end;
        run(values[first], first, end);
    }
}

// One worker buffer and where its entries go: the items of its list from `items` on, and
// entries `offset` on of the whole copy (all row buffers, then all col buffers).
struct FillSource {
    EdgeBuffer* buffer;
    const std::uint32_t* values;
    std::size_t size;
    PyObject** items;
    std::size_t offset;
};

// Everything the fill parts share. With `part_uses`, part j also counts how often it
// stores each node, into its own `nodes` counters from part_uses + j * nodes. `readers[i]`
// counts the parts still to copy from source i: the last one releases the buffer.
struct ListFill {
    std::vector<FillSource> sources;
    std::unique_ptr<std::atomic<std::uint32_t>[]> readers;
    std::size_t entries;
    std::size_t parts;
    const std::vector<PyObject*>& objects;  // the int of each node that occurs
    std::uint32_t* part_uses;
    std::size_t nodes;
};

// Entries [begin, end) of the copy go to part `part`: equal slices, which may span or
// share buffers.
struct EntryRange {
    std::size_t begin, end;
};

inline EntryRange part_range(const ListFill& fill, std::size_t part) {
    const std::size_t share = fill.entries / fill.parts, extra = fill.entries % fill.parts;
    const std::size_t begin = part * share + std::min(part, extra);
    return {begin, begin + share + (part < extra ? 1 : 0)};
}

// Calls copy(source index, first entry, end entry) for each non-empty piece of a source
// that lies in `range`, in order.
template <class Copy>
void for_each_piece(const std::vector<FillSource>& sources, EntryRange range, Copy&& copy) {
    auto source = std::upper_bound(sources.begin(), sources.end(), range.begin,
                                   [](std::size_t entry, const FillSource& s) { return entry < s.offset; });
    for (--source; source != sources.end() && source->offset < range.end; ++source) {
        const std::size_t from = std::max(range.begin, source->offset) - source->offset;
        const std::size_t to = std::min(range.end, source->offset + source->size) - source->offset;
        if (from < to) copy(static_cast<std::size_t>(source - sources.begin()), from, to);
    }
}

// Part `part` of the copy.
//
// This runs on threads other than the calling one and writes Python lists: it stores
// pointer values into the item arrays of two lists that no Python code can reach yet,
// while the calling thread holds the interpreter lock and waits for every part. It makes
// no interpreter call and changes no reference count (the calling thread adds each
// node's uses once all parts are done), so that storing is all it shares with the
// interpreter. Like a worker it never throws and allocates nothing; it frees the buffers
// it was the last to read.
inline void fill_part(ListFill& fill, std::size_t part) noexcept {
    std::uint32_t* uses = fill.part_uses == nullptr ? nullptr : fill.part_uses + part * fill.nodes;
    PyObject* const* objects = fill.objects.data();
    for_each_piece(fill.sources, part_range(fill, part), [&fill, uses, objects](std::size_t index, std::size_t from,
                                                                                std::size_t to) {
        const FillSource& source = fill.sources[index];
        const std::uint32_t* unreturned = source.values + from;
        for (std::size_t step = from; step < to; step += FILL_STEP_ENTRIES) {
            const std::size_t count = std::min(to - step, FILL_STEP_ENTRIES);
            PyObject** items = source.items + step;
            for_each_run(source.values + step, count, [items, objects, uses](std::uint32_t node, std::size_t first,
                                                                              std::size_t last) {
                std::fill(items + first, items + last, objects[node]);
                if (uses != nullptr) uses[node] += static_cast<std::uint32_t>(last - first);
            });
            unreturned = discard_read_pages(unreturned, source.values + step + count);
        }
        if (fill.readers[index].fetch_sub(1, std::memory_order_acq_rel) == 1) release(*source.buffer);
    });
}

inline py::list new_list(std::size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

// How many parts copy `entries` list entries for a call of `threads` workers.
inline std::size_t fill_parts(std::size_t entries, std::int32_t threads) {
    if (entries < 2 * PARALLEL_FILL_EDGES) return 1;
    return std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads),
                                                          entries / FILL_PART_ENTRIES));
}

// Joins the workers' buffers into the two lists: the edges of worker 0 first, then those
// of worker 1, and so on, each buffer's pages given back as they are copied and the buffer
// released as soon as it has been copied whole.
//
// Everything that can fail comes first, while the lists still hold nothing: the lists at
// their final length, the count tables, the node ints. The copy itself cannot fail, and
// from then on the lists are not consistent until every part is done and the calling
// thread has added each node's uses to its reference count in one step.
//
// The uses are counted by the parts (one table of n counters per part, summed here) when
// those tables are small next to the lists; every node's int is then made up front,
// since n is small next to the edges. Otherwise the calling thread counts first and
// makes only the ints of the nodes that occur.
inline void merge_edge_buffers(std::deque<EdgeBuffers>& edges, py::list& rows, py::list& cols, std::size_t total,
                               std::int32_t n, std::int32_t threads) {
    const std::size_t nodes = static_cast<std::size_t>(n > 0 ? n : 0);
    const std::size_t parts = fill_parts(2 * total, threads);
    const bool parts_count = parts * nodes <= total / 2;  // the tables take at most 2 bytes per edge

    std::vector<std::uint32_t> uses(parts_count ? parts * nodes : nodes);
    if (!parts_count) {
        for (const EdgeBuffers& worker : edges)
            for (const EdgeBuffer* buffer : {&worker.row, &worker.col})
                for_each_run(buffer->data, buffer->size, [&uses](std::uint32_t node, std::size_t first,
                                                                 std::size_t last) {
                    uses[node] += static_cast<std::uint32_t>(last - first);
                });
    }
    NodeObjects ints(nodes);
    std::vector<PyObject*> objects(nodes);
    for (std::size_t node = 0; node < nodes; ++node) {
        if (!parts_count && uses[node] == 0) continue;
        PyObject* object = PyLong_FromSize_t(node);
        if (object == nullptr) throw py::error_already_set();
        ints[node] = py::reinterpret_steal<py::object>(object);
        objects[node] = object;
    }

    PyObject** row_items = PySequence_Fast_ITEMS(rows.ptr());
    PyObject** col_items = PySequence_Fast_ITEMS(cols.ptr());
    ListFill fill{{}, {}, 2 * total, parts, objects, parts_count ? uses.data() : nullptr, nodes};
    fill.sources.reserve(2 * edges.size());
    for (EdgeBuffer EdgeBuffers::*side : {&EdgeBuffers::row, &EdgeBuffers::col}) {
        PyObject** items = side == &EdgeBuffers::row ? row_items : col_items;
        for (EdgeBuffers& worker : edges) {
            EdgeBuffer& buffer = worker.*side;
            const std::size_t offset = fill.sources.empty() ? 0 : fill.sources.back().offset + fill.sources.back().size;
            fill.sources.push_back({&buffer, buffer.data, buffer.size, items, offset});
            items += buffer.size;
        }
    }
    fill.readers.reset(new std::atomic<std::uint32_t>[fill.sources.size()]());
    for (std::size_t part = 0; part < parts; ++part)
        for_each_piece(fill.sources, part_range(fill, part),
                       [&fill](std::size_t index, std::size_t, std::size_t) { fill.readers[index].fetch_add(1); });
    advise_huge_pages(row_items, total * sizeof(PyObject*));
    advise_huge_pages(col_items, total * sizeof(PyObject*));

    // From here on nothing can fail.
    run_parts(parts, [&fill](std::size_t part) noexcept { fill_part(fill, part); });
    for (EdgeBuffers& worker : edges) {  // the empty ones
        release(worker.row);
        release(worker.col);
    }
    for (std::size_t node = 0; node < nodes; ++node) {
        std::size_t count = 0;
        for (std::size_t part = 0; part < (parts_count ? parts : 1); ++part) count += uses[part * nodes + node];
        // A no-op for the interpreter's immortal small ints.
        if (count != 0) Py_SET_REFCNT(objects[node], Py_REFCNT(objects[node]) + static_cast<Py_ssize_t>(count));
    }
}

// The result dict: "row", then "col", each a list of one Python int per edge.
inline py::dict edge_lists(std::deque<EdgeBuffers>& edges, std::int32_t n, std::int32_t threads) {
    std::size_t total = 0;
    for (const EdgeBuffers& worker : edges) total += worker.row.size;
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    py::list rows = new_list(total);
    py::list cols = new_list(total);
    if (total > 0) merge_edge_buffers(edges, rows, cols, total, n, threads);
    py::dict result;
    result["row"] = rows;
    result["col"] = cols;
    return result;
}

}  // namespace korvex
