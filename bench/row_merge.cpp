// The merge of a long row's class runs alone (skip_part.hpp, merge_row_classes): the
// portable merge and the AVX2 kernel's (models/skip/row_merge_lanes.hpp) over rows shaped
// like SBM's with types at random, `cols` cols a row (geometric gaps over n = 10^5 nodes)
// in `classes` classes, each row from its recorded class ends, in the room past it the
// merge asks for. Prints ns per col for each, best of 5 passes over about 10^7 cols (a
// pass copies every row in and out as well: the `copy` line), and a digest of the sorted
// rows, the same for both. Built and run from the work tree:
//
//     g++ -std=c++20 -O2 -g -ffp-contract=off -I. -o /tmp/row_merge bench/row_merge.cpp
//     taskset -c 7 /tmp/row_merge [cols] [classes]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "models/skip/skip_part.hpp"
#include "models/sweep/kernel_choice.hpp"

using namespace korvex;

namespace {

struct Rows {
    std::vector<std::uint32_t> cols;
    std::vector<std::size_t> starts;      // of each row in cols, and the end
    std::vector<std::size_t> class_ends;  // classes per row, from the row's start
};

Rows sbm_rows(int cols_per_row, int classes) {
    const int n = 100000;
    std::mt19937_64 generator(5);
    std::vector<int> type(n);
    for (int& t : type) t = static_cast<int>(generator() % static_cast<unsigned>(classes));
    const double p = static_cast<double>(cols_per_row) / n;
    std::geometric_distribution<int> gap(p);
    Rows rows;
    std::vector<std::vector<std::uint32_t>> by_class(static_cast<std::size_t>(classes));
    for (long total = 0; total < 10000000;) {
        for (auto& cols : by_class) cols.clear();
        for (long col = gap(generator); col < n; col += 1 + gap(generator))
            by_class[static_cast<std::size_t>(type[col])].push_back(static_cast<std::uint32_t>(col));
        rows.starts.push_back(rows.cols.size());
        for (const auto& cols : by_class) {
            rows.cols.insert(rows.cols.end(), cols.begin(), cols.end());
            rows.class_ends.push_back(rows.cols.size() - rows.starts.back());
        }
        total += static_cast<long>(rows.cols.size() - rows.starts.back());
    }
    rows.starts.push_back(rows.cols.size());
    return rows;
}

template <class Merge>
void time_merge(const char* name, const Rows& rows, int classes, bool merge) {
    std::vector<std::uint32_t> sorted(rows.cols.size());
    std::vector<std::uint32_t> scratch;
    std::vector<const std::uint32_t*> ends(static_cast<std::size_t>(classes));
    std::vector<std::size_t> run_ends(static_cast<std::size_t>(classes));
    double best = 1e300;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r + 1 < rows.starts.size(); ++r) {
            const std::size_t count = rows.starts[r + 1] - rows.starts[r];
            const std::size_t room = Merge::room(count, classes);
            if (scratch.size() < count + room) scratch.resize(count + room);
            std::copy(rows.cols.begin() + static_cast<std::ptrdiff_t>(rows.starts[r]),
                      rows.cols.begin() + static_cast<std::ptrdiff_t>(rows.starts[r + 1]), scratch.begin());
            for (int c = 0; c < classes; ++c)
                ends[static_cast<std::size_t>(c)] = scratch.data() + rows.class_ends[r * static_cast<std::size_t>(classes) + static_cast<std::size_t>(c)];
            if (merge)
                merge_row_classes<Merge>(scratch.data(), count, ends.data(), classes, run_ends.data());
            std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(count),
                      sorted.begin() + static_cast<std::ptrdiff_t>(rows.starts[r]));
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::uint64_t digest = 0;
    for (const std::uint32_t col : sorted) digest = digest * 1000003u + col;
    std::printf("%-9s %6.2f ns/col %9zu cols digest %016llx\n", name, best / static_cast<double>(sorted.size()) * 1e9,
                sorted.size(), static_cast<unsigned long long>(digest));
}

}  // namespace

int main(int argc, char** argv) {
    const int cols = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;
    const int classes = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 512) : 8;
    const Rows rows = sbm_rows(cols, classes);
    time_merge<RowMergePortable>("copy", rows, classes, false);
    time_merge<RowMergePortable>("portable", rows, classes, true);
#if defined(KORVEX_X86_KERNELS)
    if (KORVEX_CPU_SUPPORTS("avx2"))
        time_merge<SkipKitOf<avx2::VectorKernel>::type::RowMerge>("avx2", rows, classes, true);
#endif
}
