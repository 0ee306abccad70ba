// The known answers of tests/data/ without Python: reads calls in the plain token form
// that scripts/native_known_answers.py writes, samples each with every kernel this build
// and CPU have (the same workers, seeds and order as the module's driver), and prints the
// edges; the script compares them with the file. It lets a target whose Python module
// cannot run here (aarch64 under qemu) check its kernels against the known answers.
//
// Input, one call per line: the model's name, then its arguments in order, each a token:
// an integer in decimal, a float in C99 hexadecimal (or inf, -inf, nan), a list as
// "[ count item ... ]". Output, per call and kernel: "call kernel edges", then a line of
// the rows and a line of the cols.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "models/dd2.hpp"
#include "models/dd2_block.hpp"
#include "models/dd2_block_pre.hpp"
#include "models/dd3.hpp"
#include "models/er.hpp"
#include "models/sbm.hpp"
#include "models/sweep/worker.hpp"
#include "module/run_workers.hpp"

using namespace korvex;

namespace {

struct Value {
    std::string token;  // a number; empty for a list
    std::vector<Value> items;
};

Value read_value(std::istream& in) {
    Value value;
    if (!(in >> value.token)) throw std::runtime_error("unexpected end of a call");
    if (value.token != "[") return value;
    std::size_t count = 0;
    if (!(in >> count)) throw std::runtime_error("a list without its length");
    value.token.clear();
    for (std::size_t i = 0; i < count; ++i) value.items.push_back(read_value(in));
    std::string close;
    if (!(in >> close) || close != "]") throw std::runtime_error("a list that does not end where its length says");
    return value;
}

double number(const Value& value) { return std::strtod(value.token.c_str(), nullptr); }

template <class T>
T converted(const Value& value);

template <class Row>
void fill(const Value& value, Row& out) {
    for (const Value& item : value.items) out.push_back(converted<typename Row::value_type>(item));
}

template <class T>
T converted(const Value& value) {
    if constexpr (std::is_same_v<T, double>) {
        return number(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<std::uint8_t>(std::strtoul(value.token.c_str(), nullptr, 10));
    } else if constexpr (std::is_same_v<T, Position>) {
        return Position{number(value.items.at(0)), number(value.items.at(1)), number(value.items.at(2))};
    } else if constexpr (std::is_same_v<T, DecayRule>) {
        return DecayRule{number(value.items.at(0)), number(value.items.at(1))};
    } else {
        T out;
        fill(value, out);
        return out;
    }
}

std::uint64_t unsigned_of(const Value& value) { return std::strtoull(value.token.c_str(), nullptr, 10); }
std::int32_t int_of(const Value& value) { return static_cast<std::int32_t>(std::strtol(value.token.c_str(), nullptr, 10)); }

std::vector<KernelName> kernels() {
    std::vector<KernelName> all;
    for (const KernelName& row : KERNELS)
        if (cpu_has(row.kernel)) all.push_back(row);
    return all;
}

void print_line(const std::deque<EdgeBuffers>& edges, EdgeBuffer EdgeBuffers::*side) {
    std::string line;
    for (const EdgeBuffers& worker : edges) {
        const EdgeBuffer& buffer = worker.*side;
        for (std::size_t i = 0; i < buffer.size; ++i) {
            if (!line.empty()) line += ' ';
            line += std::to_string(buffer.data[i]);
        }
    }
    std::printf("%s\n", line.c_str());
}

// Arguments: n, the model's own, threads, seed1, seed2 (as the module takes them).
template <class Model, class... Args>
void sample(std::size_t call_index, const std::vector<Value>& args, std::tuple<Args...>*) {
    constexpr std::size_t own = sizeof...(Args);
    if (args.size() != own + 4) throw std::runtime_error(std::string(Model::name) + ": wrong number of arguments");
    const std::int32_t n = int_of(args[0]);
    std::tuple<std::remove_cvref_t<Args>...> stored;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(stored) = converted<std::remove_cvref_t<Args>>(args[1 + I])), ...);
    }(std::index_sequence_for<Args...>{});
    const Model model = std::apply([](const auto&... inputs) { return Model{inputs...}; }, stored);
    const std::int32_t threads = int_of(args[own + 1]);
    const std::uint64_t seed1 = unsigned_of(args[own + 2]), seed2 = unsigned_of(args[own + 3]);
    model.check(n);
    for (const KernelName& kernel : kernels()) {
        const ModelCall<Model> call = prepare_call(model, n, kernel.kernel);
        const std::deque<EdgeBuffers> edges =
            run_workers(threads, seed1, seed2, [&call, n, threads](std::int32_t k, const WorkerSeed& seed,
                                                                   EdgeBuffers& out) noexcept {
                model_worker(call, interleaved_share(k, threads, n, seed), out, SweepWatch{});
            });
        std::size_t total = 0;
        for (const EdgeBuffers& worker : edges) total += worker.row.size;
        std::printf("%zu %s %zu\n", call_index, kernel.name, total);
        print_line(edges, &EdgeBuffers::row);
        print_line(edges, &EdgeBuffers::col);
    }
}

template <class Model>
bool sample_if(const std::string& name, std::size_t call_index, const std::vector<Value>& args) {
    if (name != Model::name) return false;
    sample<Model>(call_index, args, static_cast<typename Model::Arguments*>(nullptr));
    return true;
}

}  // namespace

int main() {
    std::string line;
    std::size_t call_index = 0;
    try {
        for (; std::getline(std::cin, line); ++call_index) {
            std::istringstream in(line);
            std::string name;
            in >> name;
            std::vector<Value> args;
            while (in >> std::ws, !in.eof()) args.push_back(read_value(in));
            const bool known = sample_if<ER>(name, call_index, args) || sample_if<SBM>(name, call_index, args) ||
                               sample_if<DD2>(name, call_index, args) || sample_if<DD3>(name, call_index, args) ||
                               sample_if<DD2_block_pre>(name, call_index, args) ||
                               sample_if<DD2_block>(name, call_index, args);
            if (!known) throw std::runtime_error("unknown model " + name);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "known_answer_driver: call %zu: %s\n", call_index, error.what());
        return 1;
    }
    return 0;
}
