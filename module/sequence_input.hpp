// Conversion of a position and of an (a, b) rule, each from one snapshot of its items:
// the length is asked once, and exactly that many items are read and held before any
// of them converts. A sequence whose __len__ or __getitem__ changes its answers in
// between is refused, or converts from exactly the items it handed over; whatever those
// methods raise reaches the caller unchanged. The casters are defined for korvex's own
// types (models/inputs.hpp), so no other std::array or std::pair conversion changes,
// and they render the names of the standard types.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "models/inputs.hpp"
#include "module/number_input.hpp"

namespace korvex::sequence_input {

namespace py = pybind11;

// The standard types whose conversion a position and a rule replace, and whose
// rendered names they keep.
using StandardPosition = std::array<double, 3>;
using StandardRule = std::pair<double, double>;

enum class Accepts { sequences, sequences_and_iterables };

// The N items of `sequence`, which reported N, each held by a new reference before any
// of them converts. They are read by index, as far as the length promised and no
// further: an exact list or tuple directly (nothing runs between its length and the
// read), anything else through __getitem__, whose own errors (an IndexError from a
// sequence that shrank) reach the caller.
template <std::size_t N>
void snapshot_items(PyObject* sequence, std::array<py::object, N>& items) {
    const bool exact = PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence);
    for (std::size_t i = 0; i < N; ++i) {
        const auto index = static_cast<Py_ssize_t>(i);
        items[i] = exact ? py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(sequence, index))
                         : py::reinterpret_steal<py::object>(PySequence_GetItem(sequence, index));
        if (!items[i]) throw py::error_already_set();
    }
}

// Exactly N numbers, each converted as module/number_input.hpp says. A sequence must
// report N items, asked once (as before, one that claims another number is refused
// whatever it holds); with `sequences_and_iterables` any other iterable that the
// std::vector conversion takes (generator, set, dict view, map, zip) is first made a
// tuple, as pybind11 does, and must hold N.
template <std::size_t N>
bool load_numbers(py::handle src, bool convert, Accepts accepts, std::array<double, N>& out) {
    PyObject* sequence = src.ptr();
    py::object tuple_of_iterable;
    if (PySequence_Check(sequence)) {
        const Py_ssize_t claimed = PySequence_Size(sequence);
        if (claimed < 0) throw py::error_already_set();
        if (claimed != static_cast<Py_ssize_t>(N)) return false;
    } else {
        if (accepts != Accepts::sequences_and_iterables || !convert) return false;
        tuple_of_iterable = py::reinterpret_steal<py::object>(PySequence_Tuple(sequence));
        if (!tuple_of_iterable) throw py::error_already_set();
        if (PyTuple_GET_SIZE(tuple_of_iterable.ptr()) != static_cast<Py_ssize_t>(N)) return false;
        sequence = tuple_of_iterable.ptr();
    }
    std::array<py::object, N> items;
    snapshot_items(sequence, items);
    for (std::size_t i = 0; i < N; ++i) {
        py::detail::make_caster<number_input::Double> number;
        if (!number.load(items[i], convert)) return false;
        out[i] = py::detail::cast_op<number_input::Double>(number);
    }
    return true;
}

}  // namespace korvex::sequence_input

namespace pybind11::detail {

// Refuses what the std::array<double, 3> caster refuses: str, bytes and non-iterables.
template <>
struct type_caster<korvex::Position> {
    PYBIND11_TYPE_CASTER(korvex::Position, make_caster<korvex::sequence_input::StandardPosition>::name);

    bool load(handle src, bool convert) {
        using korvex::sequence_input::Accepts;
        if (!object_is_convertible_to_std_vector(src)) return false;
        return korvex::sequence_input::load_numbers(src, convert, Accepts::sequences_and_iterables, value);
    }
};

// Takes what the std::pair<double, double> caster takes: sequences only.
template <>
struct type_caster<korvex::DecayRule> {
    PYBIND11_TYPE_CASTER(korvex::DecayRule, make_caster<korvex::sequence_input::StandardRule>::name);

    bool load(handle src, bool convert) {
        std::array<double, 2> numbers;
        if (!korvex::sequence_input::load_numbers(src, convert, korvex::sequence_input::Accepts::sequences, numbers))
            return false;
        value = korvex::DecayRule{numbers[0], numbers[1]};
        return true;
    }
};

}  // namespace pybind11::detail
