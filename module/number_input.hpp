// Conversion of one number: a scalar parameter (n, p, threads, a seed, ...), or one number
// of an array input (a coordinate, a depth, a probability, the two numbers of a rule, a
// node type). An array input is accepted exactly when the list of its Python values
// would be, and a NumPy array's elements are NumPy scalars, which pybind11's number
// casters take more readily than the Python values NumPy's tolist() (or a scalar's
// item()) turns them into:
//
// - its integer caster refuses a float (float64 is one), then falls back to __int__, so
//   a float16, float32 or long double scalar is truncated (1.9 becomes 1) and a complex
//   scalar loses its imaginary part;
// - its double caster reads __float__, which NumPy's complex scalars provide, dropping
//   the imaginary part (with a ComplexWarning), where a Python complex is refused.
//
// The casters here refuse those scalars first and otherwise convert as pybind11's do, so
// ints, floats and every other object keep their conversion. NumPy is recognised by the
// names of its abstract scalar types, so the module needs no NumPy at build or run time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace korvex::number_input {

// Whether `object`'s type is, or derives from, the type whose tp_name is `type_name`.
inline bool derives_from(PyObject* object, const char* type_name) {
    PyObject* mro = Py_TYPE(object)->tp_mro;
    if (mro == nullptr) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i)
        if (std::strcmp(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_name, type_name) == 0)
            return true;
    return false;
}

// An int, or an object with __index__ (NumPy's integer scalars): neither a float nor a
// complex number, which spares them the search of their type's bases below.
inline bool is_integer_like(PyObject* object) { return PyLong_Check(object) || PyIndex_Check(object); }

// A complex number: Python's (and NumPy's complex128, which derives from it), or any
// NumPy complex scalar. Refused for every number.
inline bool is_complex(PyObject* object) {
    return PyComplex_Check(object) || derives_from(object, "numpy.complexfloating");
}

// A number with a fractional part by its type: a float (Python's, or any NumPy floating
// scalar) or a complex number. Refused where an integer is wanted.
inline bool is_inexact(PyObject* object) {
    return PyFloat_Check(object) || PyComplex_Check(object) || derives_from(object, "numpy.inexact");
}

// One number of type T (an integer or a floating-point type), as make_caster<T> converts
// it, except complex numbers, and for an integer type also floats.
template <class T>
struct Number {
    static_assert(std::is_arithmetic_v<T>);
    T value;
    operator T() const { return value; }
};

using Double = Number<double>;
using NodeType = Number<std::uint8_t>;

// A scalar parameter of native type T converts as a Number; any other parameter as its
// own caster says.
template <class T>
using Parameter = std::conditional_t<std::is_arithmetic_v<T>, Number<T>, T>;

}  // namespace korvex::number_input

namespace pybind11::detail {

// Renders the name of the standard type it replaces.
template <class T>
struct type_caster<korvex::number_input::Number<T>> {
    PYBIND11_TYPE_CASTER(korvex::number_input::Number<T>, make_caster<T>::name);

    bool load(handle src, bool convert) {
        using namespace korvex::number_input;
        PyObject* object = src.ptr();
        if constexpr (std::is_floating_point_v<T>) {
            // A float (NumPy's float64 derives from it) read as make_caster<T> reads it. For a
            // subclass this spares the second search of its bases that the caster would make.
            if (PyFloat_Check(object)) {
                value.value = static_cast<T>(PyFloat_AS_DOUBLE(object));
                return true;
            }
            if (!is_integer_like(object) && is_complex(object)) return false;
        } else {
            if (!is_integer_like(object) && is_inexact(object)) return false;
        }
        make_caster<T> number;
        if (!number.load(src, convert)) return false;
        value.value = cast_op<T>(number);
        return true;
    }
};

}  // namespace pybind11::detail
