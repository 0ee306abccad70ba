// Turns a model (models/*.hpp) into korvex_scale._native's function: n, the model's own
// parameters as korvex takes them (the same casters), then method, workers, threads,
// seed1, seed2, first, stop and progress, all given by the Python package.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/number_input.hpp"
#include "module/numpy_input.hpp"
#include "module/scale_driver.hpp"

namespace korvex {

namespace py = pybind11;

template <class Model, class Arguments = typename Model::Arguments>
struct ScaleEntry;

template <class Model, class... Args>
struct ScaleEntry<Model, std::tuple<Args...>> {
    static_assert(sizeof...(Args) == Model::parameters.size(), "one name per model argument");

    // n and the model's scalars convert as korvex's do (module/number_input.hpp), so that
    // both modules refuse the same values.
    template <class T>
    using Parameter = number_input::Parameter<T>;

    static py::tuple call(Parameter<std::int32_t> n, Parameter<Args>... args, const std::string& method, std::int64_t workers,
                          std::int64_t threads, std::uint64_t seed1, std::uint64_t seed2, std::int64_t first,
                          std::int64_t stop, const py::object& progress) {
        return scale_edges(Model{args...}, n, method, workers, threads, seed1, seed2, first, stop, progress);
    }
};

template <class Model>
void bind_scale_model(py::module_& module) {
    std::apply(
        [&module](auto... names) {
            module.def(Model::name, &ScaleEntry<Model>::call, py::arg("n"), py::arg(names)..., py::arg("method"),
                       py::arg("workers"), py::arg("threads"), py::arg("seed1"), py::arg("seed2"), py::arg("first"),
                       py::arg("stop"), py::arg("progress").none(true));
        },
        Model::parameters);
}

}  // namespace korvex
