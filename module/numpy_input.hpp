// Fast conversion of NumPy arrays for xyz, depths and mtypes (and the rows of a
// probability table). Converting an ndarray element by element makes one Python scalar
// per number, which at 10^5 nodes costs far more than the copy itself, so a plain
// numeric ndarray is copied straight from its buffer instead.
//
// The element-by-element conversion stays the one authority on what is accepted: the
// buffer copy only takes cases whose outcome is known to be the same (an exact
// numpy.ndarray, a native integer, bool or float32/float64 dtype, the expected number of
// dimensions, and for node types every value within 0..255). Anything else, refusals
// included, goes the generic way and gets exactly its result or its TypeError; there each
// number converts as module/number_input.hpp says, which refuses the NumPy scalars whose
// Python values (what the array's tolist() holds) are refused.
// Only the buffer protocol is used, so the module needs no NumPy at build or run time.
//
// The casters at the end convert every model container: korvex's own types
// (models/inputs.hpp), so no other std::vector conversion changes; the positions and
// rules inside them convert as module/sequence_input.hpp says.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "models/inputs.hpp"
#include "module/number_input.hpp"
#include "module/sequence_input.hpp"

namespace korvex::numpy_input {

namespace py = pybind11;

// A buffer view of an exact numpy.ndarray with `ndim` dimensions, released on scope exit.
// Subclasses (matrix, masked arrays) index differently and are left to the generic path.
struct NdarrayView {
    Py_buffer view{};
    bool held = false;

    NdarrayView(py::handle src, int ndim) {
        if (std::strcmp(Py_TYPE(src.ptr())->tp_name, "numpy.ndarray") != 0) return;
        if (PyObject_GetBuffer(src.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
            PyErr_Clear();
            return;
        }
        held = true;
        if (view.ndim != ndim || view.format == nullptr) release();
    }
    ~NdarrayView() { release(); }
    NdarrayView(const NdarrayView&) = delete;
    NdarrayView& operator=(const NdarrayView&) = delete;

    void release() {
        if (held) PyBuffer_Release(&view);
        held = false;
    }
    const char* item(Py_ssize_t i) const { return static_cast<const char*>(view.buf) + i * view.strides[0]; }
    const char* item(Py_ssize_t i, Py_ssize_t j) const { return item(i) + j * view.strides[1]; }
};

// Tag for NumPy's bool dtype: one byte, read as false when zero and true otherwise.
struct BoolByte {
    std::uint8_t byte;
};

template <class T>
T read_raw(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Calls copy(T{}) with the C type of a native one-character buffer format, or returns false.
// These are the dtypes whose NumPy scalars convert to the same double, or node type, as the
// raw value does in C++; float16, long double, complex, object, structured and byte-swapped
// dtypes are not among them.
template <bool with_floats, class Copy>
bool with_element_type(const Py_buffer& view, Copy&& copy) {
    const char* f = view.format;
    if (f[0] == '\0' || f[1] != '\0') return false;
    auto take = [&](auto tag) { return view.itemsize == static_cast<Py_ssize_t>(sizeof tag) && copy(tag); };
    switch (f[0]) {
        case '?': return take(BoolByte{});
        case 'b': return take(static_cast<signed char>(0));
        case 'B': return take(static_cast<unsigned char>(0));
        case 'h': return take(static_cast<short>(0));
        case 'H': return take(static_cast<unsigned short>(0));
        case 'i': return take(0);
        case 'I': return take(0u);
        case 'l': return take(0l);
        case 'L': return take(0ul);
        case 'q': return take(0ll);
        case 'Q': return take(0ull);
        default: break;
    }
    if constexpr (with_floats) {
        if (f[0] == 'f') return take(0.0f);
        if (f[0] == 'd') return take(0.0);
    }
    return false;
}

// A NumPy scalar converts to double through its own C cast, the same as static_cast;
// a bool is 0.0 or 1.0.
template <class T>
double as_double(const char* at) {
    if constexpr (std::is_same_v<T, BoolByte>)
        return read_raw<std::uint8_t>(at) != 0 ? 1.0 : 0.0;
    else
        return static_cast<double>(read_raw<T>(at));
}

// Depths, and the rows of a probability table.
inline bool load_doubles(py::handle src, std::vector<double>& out) {
    NdarrayView array(src, 1);
    if (!array.held) return false;
    return with_element_type<true>(array.view, [&](auto tag) {
        using T = decltype(tag);
        const Py_ssize_t count = array.view.shape[0];
        out.assign(static_cast<std::size_t>(count), 0.0);
        for (Py_ssize_t i = 0; i < count; ++i) out[i] = as_double<T>(array.item(i));
        return true;
    });
}

inline bool load_positions(py::handle src, Positions& out) {
    NdarrayView array(src, 2);
    if (!array.held || array.view.shape[1] != 3) return false;
    return with_element_type<true>(array.view, [&](auto tag) {
        using T = decltype(tag);
        const Py_ssize_t count = array.view.shape[0];
        out.assign(static_cast<std::size_t>(count), Position{});
        for (Py_ssize_t i = 0; i < count; ++i)
            for (Py_ssize_t c = 0; c < 3; ++c) out[i][c] = as_double<T>(array.item(i, c));
        return true;
    });
}

// Integer and bool arrays only: the generic conversion refuses float and complex scalars,
// and a value outside 0..255.
inline bool load_node_types(py::handle src, NodeTypes& out) {
    NdarrayView array(src, 1);
    if (!array.held) return false;
    return with_element_type<false>(array.view, [&](auto tag) {
        using T = decltype(tag);
        const Py_ssize_t count = array.view.shape[0];
        out.assign(static_cast<std::size_t>(count), 0);
        for (Py_ssize_t i = 0; i < count; ++i) {
            if constexpr (std::is_same_v<T, BoolByte>) {
                out[i] = read_raw<std::uint8_t>(array.item(i)) != 0 ? 1 : 0;
            } else {
                const T value = read_raw<T>(array.item(i));
                if (!std::in_range<std::uint8_t>(value)) return false;
                out[i] = static_cast<std::uint8_t>(value);
            }
        }
        return true;
    });
}

}  // namespace korvex::numpy_input

namespace pybind11::detail {

// A container that tries its NumPy buffer copy first and otherwise converts item by
// item. Only the conversion pass copies (there are no overloads, so it is the only pass),
// and the rendered type names are the generic ones.
template <class Container, class Item, auto copy_ndarray>
struct ndarray_or_list_caster : list_caster<Container, Item> {
    bool load(handle src, bool convert) {
        if (convert && copy_ndarray(src, this->value)) return true;
        return list_caster<Container, Item>::load(src, convert);
    }
};

template <>
struct type_caster<korvex::Positions>
    : ndarray_or_list_caster<korvex::Positions, korvex::Position, &korvex::numpy_input::load_positions> {};

template <>
struct type_caster<korvex::Depths>
    : ndarray_or_list_caster<korvex::Depths, korvex::number_input::Double, &korvex::numpy_input::load_doubles> {};

template <>
struct type_caster<korvex::NodeTypes>
    : ndarray_or_list_caster<korvex::NodeTypes, korvex::number_input::NodeType, &korvex::numpy_input::load_node_types> {};

template <>
struct type_caster<korvex::ProbabilityRow>
    : ndarray_or_list_caster<korvex::ProbabilityRow, korvex::number_input::Double, &korvex::numpy_input::load_doubles> {};

template <>
struct type_caster<korvex::ProbabilityTable> : list_caster<korvex::ProbabilityTable, korvex::ProbabilityRow> {};

template <>
struct type_caster<korvex::SourceRuleTable> : list_caster<korvex::SourceRuleTable, korvex::DecayRule> {};

template <>
struct type_caster<korvex::PairRuleTable>
    : list_caster<korvex::PairRuleTable, std::vector<korvex::DecayRule>> {};

}  // namespace pybind11::detail
