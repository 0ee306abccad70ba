// The korvex extension module: six graph models, each registered from its model file.
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "module/bind_model.hpp"
#include "module/main_interpreter.hpp"
#include "module/run_workers.hpp"

// The entry point, defined last, refuses sub-interpreters before pybind11 starts where it
// runs in the importing interpreter (see module/main_interpreter.hpp).
#define PyInit_korvex korvex_pybind11_entry
PYBIND11_MODULE(korvex, m, pybind11::multiple_interpreters::not_supported()) {
    // From 3.13 the entry point may run in the main interpreter for a sub-interpreter's
    // import; then the interpreter checks the declaration above for isolated
    // sub-interpreters, and the body refuses the legacy ones itself.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        throw std::runtime_error("korvex does not support sub-interpreters; import it in the main interpreter");
    m.doc() = "Python interface for random models";
    korvex::prepare_thread_for_exceptions();  // argument conversion may throw on the importing thread

    korvex::bind_model<korvex::ER>(m);
    korvex::bind_model<korvex::SBM>(m);
    korvex::bind_model<korvex::DD2>(m);
    korvex::bind_model<korvex::DD3>(m);
    korvex::bind_model<korvex::DD2_block_pre>(m);
    korvex::bind_model<korvex::DD2_block>(m);
}
#undef PyInit_korvex
KORVEX_MAIN_INTERPRETER_ENTRY(korvex, korvex_pybind11_entry, "korvex")
