// The korvex extension module: six graph models, each an entry function that checks
// its inputs and runs the generation driver with the model's worker.
#include <cstdint>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "models/workers.hpp"
#include "module/driver.hpp"
#include "module/numpy_input.hpp"
#include "module/preconditions.hpp"

namespace korvex {
namespace {

py::dict ER(std::int32_t n, double p, std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2) {
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        ER_worker(k, n, stride, p, row, col, ws.seed, ws.sequence, kernel);
    });
}

py::dict SBM(std::int32_t n, const ProbabilityTable& pathways, const NodeTypes& mtypes, std::int32_t threads,
             std::uint64_t seed1, std::uint64_t seed2) {
    require_type_pairs(pathways, mtypes, n);
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        SBM_worker(k, n, stride, row, col, pathways, mtypes, ws.seed, ws.sequence, kernel);
    });
}

py::dict DD2(std::int32_t n, double a, double b, const Positions& xyz, std::int32_t threads, std::uint64_t seed1,
             std::uint64_t seed2) {
    require_positions(xyz, n);
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        DD2_worker(k, n, stride, a, b, row, col, xyz, ws.seed, ws.sequence, kernel);
    });
}

py::dict DD3(std::int32_t n, double a1, double b1, double a2, double b2, const Positions& xyz,
             const Depths& depths, std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2) {
    require_positions(xyz, n);
    require_depths(depths, n);
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        DD3_worker(k, n, stride, a1, b1, a2, b2, row, col, xyz, depths, ws.seed, ws.sequence, kernel);
    });
}

py::dict DD2_block_pre(std::int32_t n, const SourceRuleTable& pathways, const NodeTypes& mtypes,
                       const Positions& xyz, std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2) {
    require_source_types(pathways, mtypes, n);
    require_positions(xyz, n);
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        DD2_block_pre_worker(k, n, stride, pathways, row, col, xyz, mtypes, ws.seed, ws.sequence, kernel);
    });
}

py::dict DD2_block(std::int32_t n, const PairRuleTable& pathways, const NodeTypes& mtypes, const Positions& xyz,
                   std::int32_t threads, std::uint64_t seed1, std::uint64_t seed2) {
    require_type_pairs(pathways, mtypes, n);
    require_positions(xyz, n);
    const Kernel kernel = chosen_kernel();
    return generate_edges(n, threads, seed1, seed2, [&, kernel](std::int32_t k, std::int32_t stride, EdgeBuffer& row,
                                                        EdgeBuffer& col, const WorkerSeed& ws) {
        DD2_block_worker(k, n, stride, pathways, row, col, xyz, mtypes, ws.seed, ws.sequence, kernel);
    });
}

}  // namespace
}  // namespace korvex

PYBIND11_MODULE(korvex, m, pybind11::multiple_interpreters::not_supported()) {
    namespace py = pybind11;
    using korvex::AUTO_SEED;
    m.doc() = "Python interface for random models";
    korvex::prepare_thread_for_exceptions();  // argument conversion may throw on the importing thread

    // Every function: n first, the model's inputs, then threads and the two seeds.
    auto tail = [](auto... model_args) {
        return std::make_tuple(py::arg("n"), model_args..., py::arg("threads"), py::arg("seed1") = AUTO_SEED,
                               py::arg("seed2") = AUTO_SEED);
    };
    auto def = [&m](const char* name, auto function, auto args) {
        std::apply([&](auto... a) { m.def(name, function, a...); }, args);
    };
    def("ER", &korvex::ER, tail(py::arg("p")));
    def("SBM", &korvex::SBM, tail(py::arg("pathways"), py::arg("mtypes")));
    def("DD2", &korvex::DD2, tail(py::arg("a"), py::arg("b"), py::arg("xyz")));
    def("DD3", &korvex::DD3,
        tail(py::arg("a1"), py::arg("b1"), py::arg("a2"), py::arg("b2"), py::arg("xyz"), py::arg("depths")));
    def("DD2_block_pre", &korvex::DD2_block_pre, tail(py::arg("pathways"), py::arg("mtypes"), py::arg("xyz")));
    def("DD2_block", &korvex::DD2_block, tail(py::arg("pathways"), py::arg("mtypes"), py::arg("xyz")));
}
