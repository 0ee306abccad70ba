// Turns a model (models/*.hpp) into the registered Python function: n, the model's own
// parameters as it declares them, then threads, seed1 and seed2 with their defaults.
#pragma once

#include <cstdint>
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/driver.hpp"
#include "module/number_input.hpp"
#include "module/numpy_input.hpp"
#include "random/worker_seeds.hpp"

namespace korvex {

namespace py = pybind11;

template <class Model, class Arguments = typename Model::Arguments>
struct ModelEntry;

template <class Model, class... Args>
struct ModelEntry<Model, std::tuple<Args...>> {
    static_assert(sizeof...(Args) == Model::parameters.size(), "one name per model argument");

    // Scalars convert as module/number_input.hpp says, arrays as module/numpy_input.hpp.
    template <class T>
    using Parameter = number_input::Parameter<T>;

    static py::dict call(Parameter<std::int32_t> n, Parameter<Args>... args, Parameter<std::int32_t> threads,
                         Parameter<std::uint64_t> seed1, Parameter<std::uint64_t> seed2) {
        return generate_edges(Model{args...}, n, threads, seed1, seed2);
    }
};

template <class Model>
void bind_model(py::module_& module) {
    std::apply(
        [&module](auto... names) {
            module.def(Model::name, &ModelEntry<Model>::call, py::arg("n"), py::arg(names)..., py::arg("threads"),
                       py::arg("seed1") = AUTO_SEED, py::arg("seed2") = AUTO_SEED);
        },
        Model::parameters);
}

}  // namespace korvex
