// The hand-over of the workers' edges to Python: two new lists of ints, "row" and "col".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <vector>

#include <pybind11/pybind11.h>

#include "models/sweep/edge_buffer.hpp"
#include "models/sweep/memory_advice.hpp"
#include "module/run_workers.hpp"

namespace korvex {

namespace py = pybind11;

// Python ints for node indices, made once per call for the nodes that occur in an edge
// and shared by every list entry that names them. Each made entry owns one reference of
// its own, dropped when the call ends.
using NodeObjects = std::vector<py::object>;

// Joins one buffer of each worker (`side` is &WorkerEdges::row or &WorkerEdges::col) into
// one new list of Python ints: the edges of worker 0 first, then those of worker 1, and so
// on, exactly as appending the buffers element by element onto worker 0's would order
// them, but without that second native copy; each buffer is released as soon as it has
// been copied into the list.
//
// Three passes keep the copy a plain gather: count how often each node occurs (a run of
// equal nodes, as in a row buffer, counts at once), make the missing ints (the only step
// that can fail; the list then still holds nothing), add each node's count to its
// reference count in one step, and store the pointers.
inline py::list merge_edge_buffers(std::deque<WorkerEdges>& edges, EdgeBuffer WorkerEdges::*side, NodeObjects& nodes) {
    std::size_t total = 0;
    for (const WorkerEdges& worker : edges) total += (worker.*side).size;
    if (total > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    PyObject* raw_list = PyList_New(static_cast<Py_ssize_t>(total));
    if (raw_list == nullptr) throw py::error_already_set();
    auto list = py::reinterpret_steal<py::list>(raw_list);
    if (total == 0) return list;

    // A node occurs at most n - 1 times as a source and n - 1 times as a target.
    std::vector<std::uint32_t> uses(nodes.size());
    for (const WorkerEdges& worker : edges) {
        const EdgeBuffer& buffer = worker.*side;
        const std::uint32_t* values = buffer.data;
        for (std::size_t i = 0, end; i < buffer.size; i = end) {
            end = i + 1;
            while (end < buffer.size && values[end] == values[i]) ++end;
            uses[values[i]] += static_cast<std::uint32_t>(end - i);
        }
    }
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        if (uses[node] == 0 || nodes[node]) continue;
        PyObject* object = PyLong_FromSize_t(node);
        if (object == nullptr) throw py::error_already_set();
        nodes[node] = py::reinterpret_steal<py::object>(object);
    }
    // The table of raw pointers keeps the gather to one load per entry. It is the last
    // allocation: from the reference counts on, nothing can fail.
    std::vector<PyObject*> objects(nodes.size());
    for (std::size_t node = 0; node < nodes.size(); ++node) objects[node] = nodes[node].ptr();
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        // A no-op for the interpreter's immortal small ints.
        if (uses[node] != 0) Py_SET_REFCNT(objects[node], Py_REFCNT(objects[node]) + static_cast<Py_ssize_t>(uses[node]));
    }

    PyObject** items = PySequence_Fast_ITEMS(raw_list);
    advise_huge_pages(items, total * sizeof(PyObject*));
    for (WorkerEdges& worker : edges) {
        EdgeBuffer& buffer = worker.*side;
        const std::uint32_t* values = buffer.data;
        for (std::size_t i = 0; i < buffer.size; ++i) items[i] = objects[values[i]];
        items += buffer.size;
        release(buffer);
    }
    return list;
}

// The result dict: "row", then "col", each a list of one Python int per edge.
inline py::dict edge_lists(std::deque<WorkerEdges>& edges, std::int32_t n) {
    NodeObjects nodes(static_cast<std::size_t>(n > 0 ? n : 0));
    py::dict result;
    result["row"] = merge_edge_buffers(edges, &WorkerEdges::row, nodes);
    result["col"] = merge_edge_buffers(edges, &WorkerEdges::col, nodes);
    return result;
}

}  // namespace korvex
