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
#include "module/run_workers.hpp"

PYBIND11_MODULE(korvex, m, pybind11::multiple_interpreters::not_supported()) {
    // The interpreter checks the declaration above only for isolated sub-interpreters;
    // legacy ones would import the module anyway, so the body refuses them itself.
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
