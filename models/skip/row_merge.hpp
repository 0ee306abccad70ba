// The merge of a long row's cols from the increasing runs of its classes (the rows of ER's
// and SBM's kinds, skip_part.hpp), portable: the reference for every kernel's merge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvex {

// Merges two increasing runs of distinct cols into `into`, one col a step, without a branch
// on which run it takes.
inline std::uint32_t* merge_two_runs(const std::uint32_t* a, const std::uint32_t* a_end, const std::uint32_t* b,
                                     const std::uint32_t* b_end, std::uint32_t* into) noexcept {
    while (a != a_end && b != b_end) {
        const std::uint32_t from_a = *a, from_b = *b;
        const auto take_a = static_cast<std::size_t>(from_a < from_b);
        *into++ = from_a < from_b ? from_a : from_b;
        a += take_a;
        b += 1 - take_a;
    }
    into = std::copy(a, a_end, into);
    return std::copy(b, b_end, into);
}

// Merges the increasing runs of a row's cols, row[0, count), that end at ends[0] <
// ... < ends[runs - 1] = count, pairwise, level by level, between the row and as many
// entries of room past it (the buffer has that room); `ends` is overwritten.
inline void merge_row_runs(std::uint32_t* row, std::size_t count, std::size_t* ends, std::int32_t runs) noexcept {
    std::uint32_t* from = row;
    std::uint32_t* into = from + count;
    while (runs > 1) {
        std::int32_t merged = 0;
        std::size_t start = 0;
        for (std::int32_t i = 0; i < runs; i += 2) {
            const std::size_t middle = ends[i], end = i + 1 < runs ? ends[i + 1] : ends[i];
            merge_two_runs(from + start, from + middle, from + middle, from + end, into + start);
            ends[merged++] = end;
            start = end;
        }
        runs = merged;
        std::swap(from, into);
    }
    if (from != row) std::copy(from, from + count, row);
}

// The merge of a row's runs that merge_row_classes (skip_part.hpp) uses: room(count, runs),
// the entries of room past the row it needs, and merge(row, count, ends, runs) as
// merge_row_runs. This one is merge_row_runs itself, the scalar kernels' and the reference;
// a vector kernel's SkipKit has its own (row_merge_lanes.hpp), the same cols in the same
// order.
struct RowMergePortable {
    static constexpr std::size_t room(std::size_t count, std::int32_t) noexcept { return count; }
    static void merge(std::uint32_t* row, std::size_t count, std::size_t* ends, std::int32_t runs) noexcept {
        merge_row_runs(row, count, ends, runs);
    }
};

}  // namespace korvex
