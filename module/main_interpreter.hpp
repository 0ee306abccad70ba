// A module's entry point that refuses sub-interpreters before pybind11 sets anything up.
//
// pybind11 prepares its state in the entry point by taking the interpreter lock through
// PyGILState_Ensure, which before Python 3.12 knows only the main interpreter: in a
// sub-interpreter (which shares the lock there) it waits for the lock its own thread
// holds, and the import never returns. So the entry point checks the interpreter first
// and raises ImportError; on 3.12 and later that also refuses the sub-interpreters which
// would pass the module's not_supported() declaration (the legacy ones).
//
// Use: rename the entry point PYBIND11_MODULE defines, then define the real one:
//
//     #define PyInit_korvex korvex_pybind11_entry
//     PYBIND11_MODULE(korvex, m, ...) { ... }
//     #undef PyInit_korvex
//     KORVEX_MAIN_INTERPRETER_ENTRY(korvex, korvex_pybind11_entry, "korvex")
#pragma once

#include <pybind11/pybind11.h>

#define KORVEX_MAIN_INTERPRETER_ENTRY(name, pybind11_entry, shown_name)                           \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                                         \
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {                               \
            PyErr_SetString(PyExc_ImportError, shown_name " does not support sub-interpreters; "   \
                                                          "import it in the main interpreter");    \
            return nullptr;                                                                        \
        }                                                                                          \
        return pybind11_entry();                                                                   \
    }
