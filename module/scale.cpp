// korvex_scale._native: the six graph models of korvex, each registered from its model
// file, returning NumPy arrays; the Python package korvex_scale is built on it.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "module/bind_scale_model.hpp"
#include "module/run_workers.hpp"
#include "module/scale_driver.hpp"

PYBIND11_MODULE(_native, m, pybind11::multiple_interpreters::not_supported()) {
    // As for korvex: legacy sub-interpreters would import the module anyway.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        throw std::runtime_error("korvex_scale does not support sub-interpreters; import it in the main interpreter");
    m.doc() = "Native part of korvex_scale: the models' edges as NumPy int32 arrays";
    korvex::prepare_thread_for_exceptions();  // argument conversion may throw on the importing thread

    m.def("part_count", &korvex::scale_part_count, pybind11::arg("method"), pybind11::arg("n"),
          pybind11::arg("workers"), "The number of parts of a call with these arguments.");
    korvex::bind_scale_model<korvex::ER>(m);
    korvex::bind_scale_model<korvex::SBM>(m);
    korvex::bind_scale_model<korvex::DD2>(m);
    korvex::bind_scale_model<korvex::DD3>(m);
    korvex::bind_scale_model<korvex::DD2_block_pre>(m);
    korvex::bind_scale_model<korvex::DD2_block>(m);
}
