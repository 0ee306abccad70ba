// The skip method's sweep of one block of rows: for each row, the targets of every class
// (targets.hpp) visited through a model's bound instead of a draw per pair. Expected work
// O(rows + kept edges + visited pairs); README.md ("The skip stream") defines the stream.
//
// A model supplies, besides its probability_for_row:
//   skip_targets(n, pieces, run)  the classes and trees of targets, made once per call,
//                             the trees in `pieces` tasks through `run` (targets.hpp,
//                             build_tree; skip_targets_of, row_groups.hpp, adds the
//                             candidate lists);
//   skip_bound_is_exact       true when the bound is the probability of every pair of a
//                             class itself (ER, SBM): visited pairs are then kept without an
//                             acceptance draw (such models have no positions: a class is one
//                             run); their skip_bound_for_row(row) gives, per row, a function
//                             of (class, box) that is that probability;
//   otherwise (the distance models) what row_groups.hpp names, and
//   skip_probability_for_row(row)  per row, a function of (class, k) giving exactly
//                             probability_for_row(row)(class.nodes[k]), read from the
//                             class's copies of the inputs; their rows are swept by
//                             grouped_sweep.hpp, each from its own segment of the block's
//                             stream.
//
// Runs on a worker thread: noexcept, allocating only through the edge buffers (and the
// distance models' scratch arrays).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <concepts>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <variant>

#include "models/skip/grouped_sweep.hpp"
#include "models/skip/skip_kit.hpp"
#include "models/skip/skip_rate.hpp"
#include "models/skip/skip_stream.hpp"
#include "models/skip/targets.hpp"
#include "platform/compiler.hpp"
#include "platform/edge_buffer.hpp"
#include "random/pcg32.hpp"

namespace korvex {

// Appends to a col buffer through a pointer, checking its room only against that pointer
// (the buffer grows exactly as append would grow it); commit() writes the size back.
struct ColumnCursor {
    EdgeBuffer& buffer;
    std::uint32_t* next = nullptr;
    std::uint32_t* end = nullptr;

    explicit ColumnCursor(EdgeBuffer& into) noexcept
        : buffer(into), next(into.data + into.size), end(into.data + into.capacity) {}

    std::size_t size() const noexcept { return static_cast<std::size_t>(next - buffer.data); }
    void commit() noexcept { buffer.size = size(); }

    // Room for `count` more puts; false once the memory cannot be had.
    KORVEX_ALWAYS_INLINE bool room(std::int64_t count) noexcept {
        if (end - next >= count) return true;
        return grow(count);
    }
    // The rare part of room(), out of the run loop.
    bool grow(std::int64_t count) noexcept {
        commit();
        std::uint32_t* at = reserve_ahead(buffer, static_cast<std::size_t>(count));
        if (at == nullptr) return false;  // the buffer keeps what it holds
        next = at;
        end = buffer.data + buffer.capacity;
        return true;
    }
    // Writes `col` in the room made and keeps it if `kept`: no branch.
    void put(std::uint32_t col, bool kept) noexcept {
        *next = col;
        next += kept ? 1 : 0;
    }
    bool push(std::uint32_t col) noexcept {
        if (!room(1)) return false;
        put(col, true);
        return true;
    }
};

// The same for both buffers of the models whose bound is exact (ER, SBM): a visit writes
// its row entry beside its col, so that a row needs no loop of its own to fill its rows
// (one that ended in a mispredicted branch per row). Entry i of both buffers stays one
// edge: the sizes are equal on entry and commit() sets both.
struct EdgeCursor {
    EdgeBuffers& buffers;
    std::uint32_t* next = nullptr;  // the next col; its row entry is next[row_offset]
    std::uint32_t* end = nullptr;
    std::ptrdiff_t row_offset = 0;  // one register for both buffers in the run loop
    std::size_t grown = 0;          // times the buffers grew (and may have moved)

    explicit EdgeCursor(EdgeBuffers& into) noexcept : buffers(into) { point(); }

    void point() noexcept {
        next = buffers.col.data + buffers.col.size;
        end = buffers.col.data + std::min(buffers.row.capacity, buffers.col.capacity);
        row_offset = buffers.row.data - buffers.col.data;
    }
    std::size_t size() const noexcept { return static_cast<std::size_t>(next - buffers.col.data); }
    void commit() noexcept { buffers.row.size = buffers.col.size = size(); }

    // Room for `count` more puts; false once the memory cannot be had.
    KORVEX_ALWAYS_INLINE bool room(std::int64_t count) noexcept {
        if (end - next >= count) return true;
        return grow(count);
    }
    // The rare part of room(), out of the run loop.
    bool grow(std::int64_t count) noexcept {
        commit();
        ++grown;
        const auto extra = static_cast<std::size_t>(count);
        if (reserve_ahead(buffers.col, extra) == nullptr || reserve_ahead(buffers.row, extra) == nullptr)
            return false;  // the buffers keep what they hold
        point();
        return true;
    }
    // Puts the edge (row, col) in the room made unless col is the row itself: a branch
    // taken about once per row at most, so nearly never mispredicted, and shorter than the
    // sum of a comparison (a compare, a set, a widening and an add) at every visit.
    void put_unless_self(std::uint32_t row, std::uint32_t col) noexcept {
        if (col == row) return;
        *next = col;
        next[row_offset] = row;
        ++next;
    }
};

// A row's cols, gathered class by class, in increasing order. Few of them (SBM's rows at
// the usual densities) are placed by their ranks, counted without branches for a group of
// SKIP_RANK_GROUP cols at a time over a copy padded to whole groups (loops of a fixed
// length, the group's ranks held on vector lanes in registers across the count); more by
// a sort. The cols of a row are distinct node indices below 2^31 - 1, so the ranks are
// distinct too.
inline constexpr std::size_t SKIP_RANK_GROUP = 16;
inline constexpr std::size_t SKIP_RANKED_COLS = 3 * SKIP_RANK_GROUP;

// The ranks of the group `members` (SKIP_RANK_GROUP of the padded cols) among the first
// `count` padded cols: how many of those each member exceeds.
inline void count_ranks_portable(const std::int32_t* padded, std::size_t count, const std::int32_t* members,
                                 std::int32_t* ranks) noexcept {
    for (std::size_t i = 0; i < SKIP_RANK_GROUP; ++i) ranks[i] = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int32_t other = padded[j];
        for (std::size_t i = 0; i < SKIP_RANK_GROUP; ++i) ranks[i] += members[i] > other ? 1 : 0;
    }
}

#if defined(KORVEX_GNU_COMPATIBLE)
// The same on 128-bit lanes, four ranks at once (SSE2 or NEON, which every x86-64 and
// aarch64 processor has), the four vectors named so that they stay in registers across
// the count: the portable loop keeps its ranks in memory, a store and a load per step.
using RankLanes = std::int32_t __attribute__((vector_size(16)));
inline constexpr std::size_t SKIP_RANK_LANES = sizeof(RankLanes) / sizeof(std::int32_t);

// `Fixed` > 0: the count is that constant (a group among itself) and the loop unrolled
// whole, with no loop branch to mispredict.
template <std::size_t Fixed>
inline void count_ranks_on_lanes(const std::int32_t* padded, std::size_t count,
                                 const std::int32_t* members, std::int32_t* ranks) noexcept {
    static_assert(SKIP_RANK_GROUP == 4 * SKIP_RANK_LANES);
    RankLanes m0, m1, m2, m3;
    std::memcpy(&m0, members, sizeof m0);
    std::memcpy(&m1, members + SKIP_RANK_LANES, sizeof m1);
    std::memcpy(&m2, members + 2 * SKIP_RANK_LANES, sizeof m2);
    std::memcpy(&m3, members + 3 * SKIP_RANK_LANES, sizeof m3);
    RankLanes r0{}, r1{}, r2{}, r3{};
    const auto step = [&](std::size_t j) {
        const RankLanes other = RankLanes{} + padded[j];
        r0 -= m0 > other;  // true is -1 on each lane
        r1 -= m1 > other;
        r2 -= m2 > other;
        r3 -= m3 > other;
    };
    if constexpr (Fixed > 0) {
        KORVEX_UNROLL(16)
        for (std::size_t j = 0; j < Fixed; ++j) step(j);
    } else {
        for (std::size_t j = 0; j < count; ++j) step(j);
    }
    std::memcpy(ranks, &r0, sizeof r0);
    std::memcpy(ranks + SKIP_RANK_LANES, &r1, sizeof r1);
    std::memcpy(ranks + 2 * SKIP_RANK_LANES, &r2, sizeof r2);
    std::memcpy(ranks + 3 * SKIP_RANK_LANES, &r3, sizeof r3);
}

inline void count_ranks(const std::int32_t* padded, std::size_t count, const std::int32_t* members,
                        std::int32_t* ranks) noexcept {
    count_ranks_on_lanes<0>(padded, count, members, ranks);
}
#else
inline void count_ranks(const std::int32_t* padded, std::size_t count, const std::int32_t* members,
                        std::int32_t* ranks) noexcept {
    count_ranks_portable(padded, count, members, ranks);
}
#endif

// The ranks of a whole group among itself, unrolled: no loop branch to mispredict.
inline void count_group_ranks(const std::int32_t* group, std::int32_t* ranks) noexcept {
#if defined(KORVEX_GNU_COMPATIBLE)
    count_ranks_on_lanes<SKIP_RANK_GROUP>(group, SKIP_RANK_GROUP, group, ranks);
#else
    count_ranks_portable(group, SKIP_RANK_GROUP, group, ranks);
#endif
}

inline void sort_row_cols(std::uint32_t* cols, std::size_t count) noexcept {
    if (count < 2) return;
    if (count > SKIP_RANKED_COLS) return std::sort(cols, cols + count);
    std::int32_t padded[SKIP_RANKED_COLS];
    std::int32_t ranks[SKIP_RANKED_COLS];
    const std::size_t groups = (count + SKIP_RANK_GROUP - 1) / SKIP_RANK_GROUP;
    std::copy(cols, cols + count, padded);
    std::fill(padded + count, padded + groups * SKIP_RANK_GROUP, std::numeric_limits<std::int32_t>::max());
    for (std::size_t group = 0; group < groups; ++group)
        count_ranks(padded, count, padded + group * SKIP_RANK_GROUP, ranks + group * SKIP_RANK_GROUP);
    for (std::size_t i = 0; i < count; ++i) cols[ranks[i]] = static_cast<std::uint32_t>(padded[i]);
}

// A whole group of SKIP_RANK_GROUP cols sorted in place, in loops of a fixed length.
inline void sort_group_cols(std::uint32_t* cols) noexcept {
    std::int32_t padded[SKIP_RANK_GROUP];
    std::int32_t ranks[SKIP_RANK_GROUP];
    std::memcpy(padded, cols, sizeof padded);
    count_group_ranks(padded, ranks);
    KORVEX_UNROLL(16)
    for (std::size_t i = 0; i < SKIP_RANK_GROUP; ++i) cols[ranks[i]] = static_cast<std::uint32_t>(padded[i]);
}

// The same for a row followed by room for SKIP_RANK_GROUP more entries (the rows of a kind
// in skip_exact_part, EdgeCursor): up to a group of cols is padded in that room and ranked
// in loops of a fixed length, whose ends are always predicted (the loops over the row's
// count above ended in a mispredicted branch about every other row, and the copy and fill
// were calls); the padding's ranks are all `count`, so it writes no entry of the row, only
// the one after it.
inline void sort_row_cols_in_room(std::uint32_t* cols, std::size_t count) noexcept {
    if (count < 2) return;
    if (count > SKIP_RANK_GROUP) return sort_row_cols(cols, count);
    for (std::size_t i = 0; i < SKIP_RANK_GROUP; ++i) cols[count + i] = std::numeric_limits<std::int32_t>::max();
    sort_group_cols(cols);
}

// A distance model's row of cols in no order: past SKIP_RANKED_COLS, and up to
// SKIP_MERGED_GROUPS groups, each group of SKIP_RANK_GROUP is ranked into an increasing run
// and the runs are joined by the kernel's merge (`Merge`, row_merge.hpp), which beside the
// ranks is about a third of std::sort's time at 200 cols (whose branches are mispredicted
// about once a col); longer rows by std::sort. sorted_row_room(count) is the room past the
// row that sort_unsorted_row asks for.
inline constexpr std::size_t SKIP_MERGED_GROUPS = 64;

inline constexpr bool merged_row(std::size_t count) noexcept {
    return count > SKIP_RANKED_COLS && count <= SKIP_MERGED_GROUPS * SKIP_RANK_GROUP;
}

template <class Merge>
std::size_t sorted_row_room(std::size_t count) noexcept {
    if (!merged_row(count)) return 0;
    const auto runs = static_cast<std::int32_t>((count + SKIP_RANK_GROUP - 1) / SKIP_RANK_GROUP);
    return std::max(Merge::room(count, runs), SKIP_RANK_GROUP);
}

template <class Merge>
void sort_unsorted_row(std::uint32_t* cols, std::size_t count) noexcept {
    if (!merged_row(count)) return sort_row_cols(cols, count);
    std::size_t ends[SKIP_MERGED_GROUPS];
    std::int32_t runs = 0;
    std::size_t start = 0;
    for (; start + SKIP_RANK_GROUP <= count; start += SKIP_RANK_GROUP) {
        sort_group_cols(cols + start);
        ends[runs++] = start + SKIP_RANK_GROUP;
    }
    if (start < count) {
        sort_row_cols_in_room(cols + start, count - start);  // its padding in the room past the row
        ends[runs++] = count;
    }
    Merge::merge(cols, count, ends, runs);
}

// A row's cols, row[0, count), made of the increasing runs of its classes (each class's
// cols, in the order of its nodes), sorted. Where the row's sweep recorded where each of
// its `classes` ended (class_ends: the last at row + count, a class without a col where
// the one before it ends), those runs are merged; else the runs are found where a col is
// below the one before it (fewer than the classes where a class's cols follow the last
// one's in order, which merge to the same cols): a row of a kind whose rows keep few cols
// records nothing per class (most of its classes keep none), and the rare long one pays
// for the search. `ends` has room for `classes` runs; past the row, Merge::room(count,
// classes) entries of room.
template <class Merge = RowMergePortable>
inline void merge_row_classes(std::uint32_t* row, std::size_t count, const std::uint32_t* const* class_ends,
                              std::int32_t classes, std::size_t* ends) noexcept {
    std::int32_t runs = 0;
    if (class_ends != nullptr) {
        std::size_t previous = 0;
        for (std::int32_t i = 0; i < classes; ++i) {  // classes without a col dropped
            const auto end = static_cast<std::size_t>(class_ends[i] - row);
            if (end != previous) ends[runs++] = end;
            previous = end;
        }
    } else {
        for (std::size_t i = 1; i < count; ++i) {  // without a branch on a run's end
            ends[runs] = i;
            runs += row[i] < row[i - 1] && runs < classes - 1 ? 1 : 0;
        }
        if (runs == classes - 1) return std::sort(row, row + count);  // not a row of `classes` runs
        ends[runs++] = count;
    }
    Merge::merge(row, count, ends, runs);
}

// Rows between two counts of the progress (an atomic add each): the count is the
// progress's alone, the stop is still seen between every two rows.
inline constexpr std::int32_t SKIP_ROWS_PER_COUNT = 64;

// The kept edges a block is expected to have, from every SKIP_HINT_STRIDE-th of its rows,
// for models whose bound is exact (0 for the others): a hint for the room of its buffers.
inline constexpr std::int32_t SKIP_HINT_STRIDE = 16;

template <class Model>
double skip_expected_edges(const Model& model, const SkipTargets& targets, const WorkerShare& share) noexcept {
    if constexpr (!Model::skip_bound_is_exact) {
        static_cast<void>(model);
        static_cast<void>(targets);
        static_cast<void>(share);
        return 0.0;
    } else {
        if (share.n < 2) return 0.0;
        const std::int32_t stride = share.stride * SKIP_HINT_STRIDE;
        double expected = 0.0;
        for (std::int32_t row = share.first; row < share.end; row += stride) {
            auto&& bound = model.skip_bound_for_row(row);
            const std::int32_t rows = std::min<std::int32_t>(SKIP_HINT_STRIDE, (share.end - row + share.stride - 1) /
                                                                                   share.stride);
            for (const TargetClass& target_class : targets.classes)
                for (const TargetTreeNode& node : target_class.tree)
                    if (node.second == 0)  // the leaves: every target once
                        expected += rows * skip_rate<Model>(bound(target_class, node.box)) *
                                    static_cast<double>(node.end - node.begin);
        }
        return expected;
    }
}

// Room in both buffers for a block's (or a run of blocks') expected edges and some spread.
inline void reserve_expected_edges(EdgeBuffers& out, double expected) noexcept {
    if (!(expected > 0.0)) return;
    const double room = expected * 1.05 + 8.0 * std::sqrt(expected) + 1024.0;
    reserve_hint(out.row, room);
    reserve_hint(out.col, room);
}

// The rows of a window of consecutive blocks of a distance model (grouped_sweep.hpp),
// swept in the order of their groups (the lists follow the rows' tree, so that rows swept
// one after the other are neighbours in space, share their group's candidates and
// targets in the caches), each from its own segment of its block's stream, row first + i
// from i * 2^SKIP_ROW_SEGMENT_BITS outputs on; then their cols put back in row order,
// which is block order. The more blocks a window holds, the more rows of a group come one
// after the other; their cols are held twice meanwhile.
//
// The swept order is cut into `chunks`, each swept into a buffer of its own, so that
// several threads can sweep one window together (module/grouped_windows.hpp), and the put
// back is cut into pieces of rows likewise: plan, then sweep(c) for every chunk, then
// lay_out, then put_back(p) for every piece, then finish; the pieces of one window's put
// back may run beside the next window's sweep, a window of its own. Every step is noexcept and
// allocates only through scratch arrays and edge buffers; a failure is seen by
// out_of_memory(). Neither cut changes an edge.
template <class Model, class Kit = SkipKitPortable>
class GroupedWindow {
public:
    GroupedWindow() noexcept = default;
    GroupedWindow(const GroupedWindow&) = delete;
    GroupedWindow& operator=(const GroupedWindow&) = delete;
    ~GroupedWindow() { drop_chunks(); }

    // The window of `count` shares of consecutive blocks in block order, its swept order
    // cut into at most `chunks` chunks. False when the memory ran out.
    // A window done with (finished, or never laid out) may plan the next one, its arrays kept.
    bool plan(const SkipTargets& targets, const WorkerShare* shares, std::size_t count, std::size_t chunks) noexcept {
        drop_chunks();
        failed_ = false;
        total_ = 0;
        shares_ = shares;
        rows_ = 0;
        ScratchArray<std::int64_t> starts;
        if (!starts.reserve(count + 1) || !streams_.resize(count)) return failed();
        std::int64_t rows = 0;
        for (std::size_t s = 0; s < count; ++s) {
            const WorkerShare& share = shares[s];
            starts.push(rows);
            streams_[s] = pcg32_seeded(share.seed, share.sequence);
            rows += std::max<std::int64_t>(0, (std::int64_t{share.end} - share.first + share.stride - 1) / share.stride);
        }
        starts.push(rows);
        if (rows <= 0 || rows > INT32_MAX) return true;
        const auto row_count = static_cast<std::size_t>(rows);
        if (!order_.resize(row_count) || !row_at_.resize(row_count) || !spans_.resize(row_count)) return failed();
        for (std::size_t s = 0; s < count; ++s)
            for (std::int64_t i = starts[s]; i < starts[s + 1]; ++i)
                row_at_[static_cast<std::size_t>(i)] = {
                    static_cast<std::int32_t>(shares[s].first + (i - starts[s]) * shares[s].stride),
                    static_cast<std::int32_t>(s)};
        // By list, and by index within a list (a counting sort); rows of no list (their
        // own group) last.
        const std::int32_t* list_of_row = targets.lists.list_of_row.data();
        const std::size_t lists = targets.lists.list_start.empty() ? 0 : targets.lists.list_start.size() - 1;
        ScratchArray<std::int32_t> list_starts;
        if (!list_starts.resize(lists + 2)) return failed();
        std::fill(list_starts.data(), list_starts.data() + lists + 2, 0);
        const auto bucket = [&](std::size_t i) {
            const std::int32_t list = list_of_row[row_at_[i].row];
            return list < 0 ? lists : static_cast<std::size_t>(list);
        };
        for (std::size_t i = 0; i < row_count; ++i) ++list_starts[bucket(i) + 1];
        for (std::size_t l = 1; l < lists + 2; ++l) list_starts[l] += list_starts[l - 1];
        for (std::size_t i = 0; i < row_count; ++i) order_[static_cast<std::size_t>(list_starts[bucket(i)]++)] = static_cast<std::int32_t>(i);
        chunk_count_ = std::max<std::size_t>(1, std::min(chunks, row_count));
        // EdgeBuffer's own alignment (a cache line) from malloc, the one allocation a
        // worker may make besides realloc: a block a line larger, its first line start used.
        chunk_block_ = std::malloc(chunk_count_ * sizeof(EdgeBuffer) + alignof(EdgeBuffer));
        if (chunk_block_ == nullptr) return failed();
        const auto address = reinterpret_cast<std::uintptr_t>(chunk_block_);
        chunk_cols_ = reinterpret_cast<EdgeBuffer*>((address + alignof(EdgeBuffer) - 1) / alignof(EdgeBuffer) *
                                                    alignof(EdgeBuffer));
        for (std::size_t c = 0; c < chunk_count_; ++c) new (chunk_cols_ + c) EdgeBuffer;
        rows_ = rows;
        return true;
    }

    std::int64_t rows() const noexcept { return rows_; }
    std::size_t chunks() const noexcept { return rows_ > 0 ? chunk_count_ : 0; }

    // Sweeps chunk `chunk` into its own buffer; returns early when the watch stops (the
    // window is then discarded) or the memory runs out (out_of_memory()).
    template <class Watch>
    void sweep(const Model& model, const SkipTargets& targets, std::size_t chunk, const Watch& watch) noexcept {
        const auto rows = static_cast<std::size_t>(rows_);
        EdgeBuffer& buffer = chunk_cols_[chunk];
        GroupedRowSweep<Model, Kit> grouped;
        ColumnCursor cols{buffer};
        std::int32_t uncounted = 0;
        for (std::size_t o = rows * chunk / chunk_count_; o < rows * (chunk + 1) / chunk_count_; ++o) {
            if (watch.stopped()) return;
            const auto i = static_cast<std::size_t>(order_[o]);
            const SweptRow at = row_at_[i];
            const WorkerShare& share = shares_[static_cast<std::size_t>(at.share)];
            const Pcg32& block = streams_[static_cast<std::size_t>(at.share)];
            const std::size_t row_start = cols.size();
            Pcg32 segment{jumped(block.state, pcg32_jump(block.increment, static_cast<std::uint64_t>(at.row - share.first)
                                                                              << SKIP_ROW_SEGMENT_BITS)),
                          block.increment};
            if (!grouped.row(model, targets, at.row, segment, cols)) return cols.commit();
            cols.commit();
            const std::size_t count = buffer.size - row_start;
            if (!cols.room(static_cast<std::int64_t>(sorted_row_room<typename Kit::RowMerge>(count))))
                return;  // out of memory: the buffer says so
            sort_unsorted_row<typename Kit::RowMerge>(buffer.data + row_start, count);
            spans_[i] = {row_start, buffer.size - row_start, chunk};
            if (++uncounted == SKIP_ROWS_PER_COUNT) {
                watch.rows_swept(uncounted);
                uncounted = 0;
            }
        }
        if (uncounted > 0) watch.rows_swept(uncounted);
    }

    // Once every chunk is swept: the window's edges.
    std::size_t edges() const noexcept {
        std::size_t total = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<std::int64_t>(rows_, 0)); ++i) total += spans_[i].count;
        return total;
    }

    bool out_of_memory() const noexcept {
        if (failed_) return true;
        for (std::size_t c = 0; c < chunks(); ++c)
            if (chunk_cols_[c].out_of_memory) return true;
        return false;
    }

    // Once every chunk is swept: where each row's cols go in `out`, given room for them
    // all there. False when the memory ran out (`out` then says so).
    bool lay_out(EdgeBuffers& out) noexcept {
        total_ = 0;
        if (rows_ <= 0) return true;
        if (!places_.resize(static_cast<std::size_t>(rows_))) return failed();
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows_); ++i) {
            places_[i] = total_;
            total_ += spans_[i].count;
        }
        if (total_ == 0) return true;
        std::uint32_t* row_entries = reserve_ahead(out.row, total_);
        std::uint32_t* col_entries = reserve_ahead(out.col, total_);
        if (row_entries == nullptr || col_entries == nullptr) return false;
        row_entries_ = row_entries;
        col_entries_ = col_entries;
        return true;
    }

    // The put back of rows [rows * piece / pieces, rows * (piece + 1) / pieces) in row order.
    void put_back(std::size_t piece, std::size_t pieces) noexcept {
        if (total_ == 0) return;
        const auto rows = static_cast<std::size_t>(rows_);
        for (std::size_t i = rows * piece / pieces; i < rows * (piece + 1) / pieces; ++i) {
            const RowSpan span = spans_[i];
            const std::uint32_t* from = chunk_cols_[span.chunk].data + span.start;
            std::copy(from, from + span.count, col_entries_ + places_[i]);
            std::fill(row_entries_ + places_[i], row_entries_ + places_[i] + span.count,
                      static_cast<std::uint32_t>(row_at_[i].row));
        }
    }

    // Once every piece is put back: `out` holds the window's edges after its earlier ones,
    // and the chunks' buffers are given back.
    void finish(EdgeBuffers& out) noexcept {
        out.row.size += total_;
        out.col.size += total_;
        total_ = 0;
        drop_chunks();
    }

private:
    struct SweptRow {
        std::int32_t row, share;
    };
    struct RowSpan {
        std::size_t start, count;  // in its chunk's buffer
        std::size_t chunk;
    };

    bool failed() noexcept {
        failed_ = true;
        return false;
    }
    void drop_chunks() noexcept {
        if (chunk_cols_ == nullptr) return;
        for (std::size_t c = 0; c < chunk_count_; ++c) chunk_cols_[c].~EdgeBuffer();
        std::free(chunk_block_);
        chunk_cols_ = nullptr;
        chunk_block_ = nullptr;
    }

    const WorkerShare* shares_ = nullptr;
    std::int64_t rows_ = 0;
    ScratchArray<Pcg32> streams_;
    ScratchArray<std::int32_t> order_;  // row indices in the order swept
    ScratchArray<SweptRow> row_at_;     // by index
    ScratchArray<RowSpan> spans_;       // by index
    ScratchArray<std::size_t> places_;  // by index: where its cols go, from the window's first
    void* chunk_block_ = nullptr;       // what malloc gave for chunk_cols_
    EdgeBuffer* chunk_cols_ = nullptr;  // chunk_count_ of them
    std::size_t chunk_count_ = 0;
    std::size_t total_ = 0;
    std::uint32_t* row_entries_ = nullptr;
    std::uint32_t* col_entries_ = nullptr;
    bool failed_ = false;
};

// `count` shares of consecutive blocks in block order as one window on one thread, into
// `out` after what it holds; stops between rows when the watch says so (`out` then holds
// none of the window), and when the memory runs out (`out` says so).
template <class Model, class Watch, class Kit = SkipKitPortable>
void skip_grouped_blocks(const Model& model, const SkipTargets& targets, const WorkerShare* shares, std::size_t count,
                         EdgeBuffers& out, const Watch& watch) noexcept {
    GroupedWindow<Model, Kit> window;
    if (window.plan(targets, shares, count, 1)) {
        if (window.chunks() > 0) window.sweep(model, targets, 0, watch);
        if (watch.stopped()) return;
        if (!window.out_of_memory() && window.lay_out(out)) {
            window.put_back(0, 1);
            return window.finish(out);
        }
    }
    if (window.out_of_memory()) out.col.out_of_memory = true;
}

template <class Model, class Watch, class Kit = SkipKitPortable>
void skip_grouped_part(const Model& model, const SkipTargets& targets, const WorkerShare& share, EdgeBuffers& out,
                       const Watch& watch) noexcept {
    skip_grouped_blocks<Model, Watch, Kit>(model, targets, &share, 1, out, watch);
}

// A model whose rows of one kind have the same bound for every class (SBM: a kind per
// type) names it by skip_row_kind(row); skip_part then finds each class's rate and
// log1p once per kind and block instead of per row: the same values, so the same edges.
template <class Model>
inline constexpr bool skip_has_row_kinds = requires(const Model& model) {
    { model.skip_row_kind(std::int32_t{0}) } -> std::convertible_to<std::int32_t>;
};

// A class's run as every row of one kind sees it: its rate (> 0: classes of rate 0 are
// left out) and, below 1, log1p(-rate) and its inverse; its nodes, listed and, where they
// are evenly spaced, as first_node + node_stride * k (node_stride 0 else).
struct KindRun {
    double rate;
    MissLog per_miss;
    const std::int32_t* nodes;
    std::int64_t first_node, node_stride, length;
};

// Rows of a kind that keep more cols than this on average record where each of their
// classes ends, for the merge of the rows past SKIP_RANKED_COLS; rows of fewer find their
// runs in the rare row that needs them (merge_row_classes).
inline constexpr double SKIP_RECORDED_ROW_COLS = 24.0;

// The runs of the kinds a block met, in one table of `most_runs` on the worker's stack (a
// block allocates nothing but its edges): a kind's runs are made at its first row while
// they fit, and the rows of a kind that did not fit take each class's rate and log1p row
// by row, as every row of a model without kinds does.
struct KindRuns {
    static constexpr std::int32_t most_kinds = 256;
    static constexpr std::int32_t most_runs = 512;
    static constexpr std::int32_t unmade = -1, unfit = -2;
    std::int32_t first[most_kinds];  // of the kind's runs in `runs`, or unmade, or unfit
    std::int32_t count[most_kinds];
    bool evenly_spaced[most_kinds];  // every run's nodes evenly spaced: a visit computes its node
    bool consecutive[most_kinds];    // and one apart (ER's): without the stride's multiply
    // Several classes whose rows keep more than SKIP_RECORDED_ROW_COLS cols on average:
    // its rows record where each class ends (merge_row_classes).
    bool record_ends[most_kinds];
    std::int32_t used = 0;
    KindRun runs[most_runs];

    KindRuns() noexcept { std::fill(first, first + most_kinds, unmade); }

    // The runs of `kind` (count[kind] of them), made from the bound of its first row,
    // `row`; null where they do not fit. A kind whose first row is a class alone is left to
    // the rows: a model may have no entry for that class (SBM: a type met once), so its
    // bound is not asked for. (Only the row's own class can be the row alone, and that
    // class is the same for every row of the kind: its other rows have none either.)
    // Inline where the kind's runs are made (every row but a kind's first): a call per row
    // was a fifth of a sparse row's instructions.
    template <class Model, class Bound>
    KORVEX_ALWAYS_INLINE const KindRun* of(std::int32_t kind, std::int32_t row, Bound& bound, const SkipTargets& targets,
                                           LogMiss& miss) noexcept {
        if (kind < 0 || kind >= most_kinds) return nullptr;
        if (first[kind] >= 0) return runs + first[kind];
        return make<Model>(kind, row, bound, targets, miss);
    }
    template <class Model, class Bound>
    const KindRun* make(std::int32_t kind, std::int32_t row, Bound& bound, const SkipTargets& targets,
                        LogMiss& miss) noexcept {
        if (first[kind] == unmade) {
            const bool alone = std::any_of(targets.classes.begin(), targets.classes.end(), [row](const TargetClass& c) {
                return c.nodes.size() == 1 && c.nodes[0] == row;
            });
            if (alone || targets.classes.size() > static_cast<std::size_t>(most_runs - used)) {
                first[kind] = unfit;
                return nullptr;
            }
            std::int32_t made = 0;
            bool even = true, one_apart = true;
            double expected_cols = 0.0;
            for (const TargetClass& target_class : targets.classes) {
                const double rate = skip_rate<Model>(bound(target_class, target_class.tree[0].box));
                if (!(rate > 0.0)) continue;
                const TargetTreeNode& leaf = target_class.tree[0];
                const std::int64_t stride = target_class.node_stride;
                even = even && stride != 0;
                one_apart = one_apart && stride == 1;
                expected_cols += std::min(rate, 1.0) * static_cast<double>(leaf.end - leaf.begin);
                runs[used + made++] = {rate,
                                       rate < 1.0 ? miss.of(rate) : MissLog{0.0, 0.0},
                                       target_class.nodes.data() + leaf.begin,
                                       target_class.first_node + stride * leaf.begin,
                                       stride,
                                       leaf.end - leaf.begin};
            }
            first[kind] = used;
            count[kind] = made;
            evenly_spaced[kind] = even;
            consecutive[kind] = one_apart;
            record_ends[kind] = made > 1 && expected_cols > SKIP_RECORDED_ROW_COLS;
            used += made;
        }
        return first[kind] >= 0 ? runs + first[kind] : nullptr;
    }
};

// A block's window of jump logarithms held across its rows of a kind (skip_row_one_run):
// the rows of a block are one chain of jumps anyway (the carry), so a row's start takes no
// window, no room and no carry of its own, only the next jump: at a row or two a kept edge
// and fewer (ER at p <= 10^-5), that set-up was most of a row's cost. `log_v` is the held
// logarithm, carried or not, always that of slot next - 1; room is made for the window's
// visits when it is taken. release() hands the held logarithm back to the source, for a
// run that takes its jumps from there (a row swept class by class).
template <class Jumps>
struct HeldJumps {
    static_assert(Jumps::carries && window_end_marked<Jumps>);
    Jumps& jumps;
    const double* logs = nullptr;
    const double* next = nullptr;
    int count = 0;
    double log_v = 0.0;
    bool held = false;

    // The next window, its room made; false when that memory cannot be had.
    template <class Cursor>
    KORVEX_ALWAYS_INLINE bool take(Cursor& cols) noexcept {
        logs = jumps.window(count);
        next = logs;
        log_v = *next++;
        held = true;
        return cols.room(count);
    }
    // Past the window's end mark (-inf's jump ends every run): on with the next window.
    template <class Cursor>
    KORVEX_ALWAYS_INLINE bool renew(Cursor& cols) noexcept {
        jumps.take(count);
        return take(cols);
    }
    KORVEX_ALWAYS_INLINE void release() noexcept {
        if (held) jumps.carry(static_cast<int>(next - logs), log_v);
        held = false;
    }
};

// A row of a kind as one run over its classes one after the other, at each class's rate
// in turn: the carry (README.md, "The skip stream", step 4) makes a run's ending jump the
// next class's first, so crossing into the next class is the carry's rule applied at once
// (the same operations, the same edges) instead of a run of its own, whose set-up, room and
// window were most of a row's cost beside its visits; and so is crossing into the next
// row (HeldJumps, whose window is taken before the row). A class of rate >= 1 is visited
// whole and leaves the logarithm held as it is. `node_at(run, k)` gives the run's k-th
// node; with RecordEnds, where the cursor stood after each class goes to class_ends (a
// class's cols are in increasing order: skip_part merges them), a choice made at compile
// time (as a flag tested at each class it cost sparse rows what it saved long ones);
// false when the memory ran out.
// After the row, `next_row(self)` gives the next row to sweep with the same runs, rows
// whose cols need no order (ER's: a few instructions a row, not the row loop's set-up),
// or a negative value to return.
template <bool RecordEnds, class Jumps, class Cursor, class NodeAt, class NextRow>
KORVEX_ALWAYS_INLINE inline bool skip_row_one_run(HeldJumps<Jumps>& held, Cursor& cols, std::int32_t self,
                                                  const KindRun* const first, const KindRun* const last, NodeAt node_at,
                                                  const std::uint32_t** const class_ends,
                                                  NextRow next_row) noexcept {
    // The window and the cursor in locals, so that they stay in registers through the loop
    // (the cursor's own fields were stored at every visit); the cursor is told before its
    // room is asked for and read again after.
    const double* next = held.next;
    const double* window_end = held.logs + held.count;  // its end mark's slot
    double log_v = held.log_v;
    std::uint32_t* put = cols.next;
    std::ptrdiff_t row_offset = cols.row_offset;
    const auto reread_cursor = [&] {
        put = cols.next;
        row_offset = cols.row_offset;
    };
    for (; self >= 0; self = next_row(self)) {
        const std::uint32_t** class_end = class_ends;
        const auto class_ended = [&] {
            if constexpr (RecordEnds) *class_end++ = put;
        };
        for (const KindRun* run = first; run != last; ++run, class_ended()) {
            const std::int64_t length = run->length;
            if (run->rate >= 1.0) {
                cols.next = put;
                for (std::int64_t position = 0; position < length;) {
                    const std::int64_t step_end = position + std::min(SKIP_ROOM_STEP, length - position);
                    if (!cols.room(step_end - position)) return false;
                    for (; position < step_end; ++position)
                        cols.put_unless_self(static_cast<std::uint32_t>(self),
                                             static_cast<std::uint32_t>(node_at(*run, position)));
                }
                if (!cols.room(window_end + 1 - next)) return false;  // the window's visits again
                reread_cursor();
                continue;
            }
            const double inverse = run->per_miss.inverse;
            std::int64_t position = 0;
            for (;;) {
                const double jump = log_v * inverse;
                const auto skip = static_cast<std::int64_t>(jump < SKIP_JUMP_BOUND ? jump : SKIP_JUMP_BOUND);
                if (skip >= length - position) {
                    if (next > window_end) {  // the window's end mark: the jump again from the next window
                        held.next = next;
                        cols.next = put;
                        if (!held.renew(cols)) return false;
                        reread_cursor();
                        next = held.next;
                        window_end = held.logs + held.count;
                        log_v = held.log_v;
                        continue;
                    }
                    log_v = carried_jump_log(log_v, length - position, run->per_miss.log);
                    break;
                }
                position += skip;
                // EdgeCursor::put_unless_self on the locals.
                const auto col = static_cast<std::uint32_t>(node_at(*run, position));
                if (col != static_cast<std::uint32_t>(self)) {
                    *put = col;
                    put[row_offset] = static_cast<std::uint32_t>(self);
                    ++put;
                }
                ++position;
                log_v = *next++;
            }
        }
    }
    cols.next = put;
    held.next = next;
    held.log_v = log_v;
    return true;
}

// A class's run at `rate` for the row `self` of a model whose bound is exact, lambda and
// w from `miss_source` (skip_stream.hpp, miss_log_of), into `cols` (EdgeCursor); false when
// the memory ran out. Functions that are always inlined, not lambdas: the compiler left
// a lambda this size out of line, a call per run and the row's values reloaded after it.
template <class Jumps, class Miss, class Cursor, class NodeAt>
KORVEX_ALWAYS_INLINE inline bool skip_class_sweep(Jumps& jumps, Miss& miss_source, Cursor& cols, std::uint32_t self,
                                                  double rate, std::int64_t length, NodeAt node_at) noexcept {
    return geometric_run(
        jumps, rate, length, miss_source, [&cols](std::int64_t visits) { return cols.room(visits); },
        [&](std::int64_t position) {
            cols.put_unless_self(self, static_cast<std::uint32_t>(node_at(position)));
            return true;
        });
}

template <class Jumps, class Miss, class Cursor>
KORVEX_ALWAYS_INLINE inline bool skip_class_run(Jumps& jumps, Miss& miss_source, Cursor& cols, std::uint32_t self,
                                                const TargetClass& target_class, double rate) noexcept {
    const TargetTreeNode& leaf = target_class.tree[0];
    const std::int32_t* run = target_class.nodes.data() + leaf.begin;
    const std::int64_t node_stride = target_class.node_stride;
    const std::int64_t first_of_run = target_class.first_node + node_stride * leaf.begin;
    const std::int64_t length = leaf.end - leaf.begin;
    // One run loop per way of finding a position's node, chosen once per class: no branch
    // on it at every visit. Without the indirection where there is none (evenly spaced
    // nodes): a load that misses the cache on nearly every visit of a large class.
    if (node_stride == 1)
        return skip_class_sweep(jumps, miss_source, cols, self, rate, length,
                                [first_of_run](std::int64_t at) { return first_of_run + at; });
    if (node_stride != 0)
        return skip_class_sweep(jumps, miss_source, cols, self, rate, length,
                                [first_of_run, node_stride](std::int64_t at) { return first_of_run + node_stride * at; });
    return skip_class_sweep(jumps, miss_source, cols, self, rate, length,
                            [run](std::int64_t at) { return std::int64_t{run[at]}; });
}

// A block of a model whose bound is exact (ER, SBM): its rows in order from the block's
// stream, a class one run.
template <class Model, class Watch, class Kit>
void skip_exact_part(const Model& model, const SkipTargets& targets, const WorkerShare& share, EdgeBuffers& out,
                     const Watch& watch) noexcept {
    using Fill = typename Kit::JumpFill;
    Pcg32 rng = pcg32_seeded(share.seed, share.sequence);
    EdgeBuffer& col_buffer = out.col;
    const bool sort_cols = targets.spatial || targets.classes.size() > 1;
    // ER's and SBM's rows read their jumps ahead from the block's stream.
    JumpLogsAhead<Fill> jumps{rng};
    LogMiss miss;  // the runs' log1p, by rate
    EdgeCursor cols{out};  // a visit writes its row entry beside its col
    std::conditional_t<skip_has_row_kinds<Model>, KindRuns, std::monostate> kind_runs;
    // Where a row of a kind ended each class (KindRuns::record_ends), and the ends of a
    // merged row's runs (merge_row_classes).
    using ClassEnds = std::array<const std::uint32_t*, KindRuns::most_runs>;
    using RunEnds = std::array<std::size_t, KindRuns::most_runs>;
    std::conditional_t<skip_has_row_kinds<Model>, ClassEnds, std::monostate> class_ends;
    std::conditional_t<skip_has_row_kinds<Model>, RunEnds, std::monostate> run_ends;
    // The rows of kinds take their jumps through one window held from row to row.
    HeldJumps<JumpLogsAhead<Fill>> held{jumps};
    bool sized_first_fill = false;
    std::int32_t uncounted = 0;
    for (std::int32_t row = share.first; row < share.end; row += share.stride) {
        if (watch.stopped()) return cols.commit();
        const std::size_t row_start = cols.size();
        const auto self = static_cast<std::uint32_t>(row);
        auto&& bound = model.skip_bound_for_row(row);
        // Without positions (the models whose bound is exact have none) a class is one
        // leaf at one rate: one run, no walk.
        // A class of the row alone has no pair (and a model may have no entry for it).
        const auto alone = [row](const TargetClass& target_class) {
            return target_class.nodes.size() == 1 && target_class.nodes[0] == row;
        };
        bool by_kind = false;
        std::int32_t classes = 0;  // of the row's kind: its cols come in that many increasing runs
        bool record_ends = false;  // and where each ended is in class_ends
        const std::size_t row_grown = cols.grown;
        if constexpr (skip_has_row_kinds<Model>) {
            const std::int32_t kind = model.skip_row_kind(row);
            if (const KindRun* runs = kind_runs.template of<Model>(kind, row, bound, targets, miss)) {
                by_kind = true;
                classes = kind_runs.count[kind];
                record_ends = kind_runs.record_ends[kind];
                if (classes > 0) {  // a kind of no class of rate > 0 takes no window
                    const KindRun* const last = runs + classes;
                    const auto one_apart = [](const KindRun& run, std::int64_t at) { return run.first_node + at; };
                    const auto spaced = [](const KindRun& run, std::int64_t at) { return run.first_node + run.node_stride * at; };
                    const auto listed = [](const KindRun& run, std::int64_t at) { return std::int64_t{run.nodes[at]}; };
                    // Rows whose cols need no order go on in the run while they are of the
                    // same kind: the row loop's work for each (the progress, the stop) done
                    // here, the last row swept so left to the loop's end.
                    bool stopped = false;
                    const auto next_row = [&](std::int32_t swept_row) -> std::int32_t {
                        if (sort_cols) return -1;
                        const std::int32_t following = swept_row + share.stride;
                        if (following >= share.end || model.skip_row_kind(following) != kind) return -1;
                        row = following;
                        if (++uncounted == SKIP_ROWS_PER_COUNT) {
                            watch.rows_swept(uncounted);
                            uncounted = 0;
                        }
                        stopped = watch.stopped();
                        return stopped ? -1 : following;
                    };
                    if (!held.held && !sized_first_fill) {
                        // The block's first window: about the jumps its rows take (as many as
                        // they keep, and one), as if every row left were of this kind.
                        sized_first_fill = true;
                        double per_row = 0.0;
                        for (const KindRun* run = runs; run != last; ++run)
                            per_row += run->rate < 1.0 ? run->rate * static_cast<double>(run->length) : 0.0;
                        const double expected = per_row * static_cast<double>((share.end - row + share.stride - 1) / share.stride);
                        jumps.first_fill(expected + 4.0 * std::sqrt(expected) + 8.0);
                    }
                    const bool swept = (held.held || held.take(cols)) &&
                                       (kind_runs.consecutive[kind]  // no ends recorded: found if needed
                                            ? skip_row_one_run<false>(held, cols, row, runs, last, one_apart,
                                                                      class_ends.data(), next_row)
                                        : kind_runs.evenly_spaced[kind]
                                            ? (record_ends ? skip_row_one_run<true>(held, cols, row, runs, last, spaced,
                                                                                     class_ends.data(), next_row)
                                                           : skip_row_one_run<false>(held, cols, row, runs, last, spaced,
                                                                                      class_ends.data(), next_row))
                                            : (record_ends ? skip_row_one_run<true>(held, cols, row, runs, last, listed,
                                                                                     class_ends.data(), next_row)
                                                           : skip_row_one_run<false>(held, cols, row, runs, last, listed,
                                                                                      class_ends.data(), next_row)));
                    if (!swept || stopped) return cols.commit();  // out of memory (the buffers say so) or stopped
                }
            }
        }
        if (!by_kind) {
            held.release();  // the logarithm held goes back to the source, for the runs below
            for (const TargetClass& target_class : targets.classes) {
                if (alone(target_class)) continue;
                const double rate = skip_rate<Model>(bound(target_class, target_class.tree[0].box));
                if (!(rate > 0.0)) continue;
                if (!skip_class_run(jumps, miss, cols, self, target_class, rate))
                    return cols.commit();  // out of memory: the buffers say so
            }
        }
        // The row's entries are all `self`: only its cols need an order. A row of a kind
        // sorts them with room past them: up to SKIP_RANKED_COLS are ranked, more are merged
        // from the runs of their classes where those are known (the ranks' work grows with
        // the square of the count, and a sort's branches are mispredicted; for a few cols
        // the merge's loop ends are too). Other rows (ER's one class) as before.
        if constexpr (skip_has_row_kinds<Model>) {
            if (sort_cols) {
                const std::size_t count = cols.size() - row_start;
                const bool merged = count > SKIP_RANKED_COLS && classes > 1;
                using RowMerge = typename Kit::RowMerge;
                if (!cols.room(merged ? static_cast<std::int64_t>(RowMerge::room(count, classes))
                                      : std::int64_t{SKIP_RANK_GROUP}))
                    return cols.commit();  // out of memory
                cols.commit();
                if (merged) {
                    // Ends recorded in a buffer that has not grown since (and so not moved).
                    const bool recorded = record_ends && cols.grown == row_grown;
                    merge_row_classes<RowMerge>(col_buffer.data + row_start, count,
                                                recorded ? class_ends.data() : nullptr, classes, run_ends.data());
                } else
                    sort_row_cols_in_room(col_buffer.data + row_start, count);
            }  // else nothing to do at the row's end: the sizes are committed at the block's
        } else {
            cols.commit();
            if (sort_cols) sort_row_cols(col_buffer.data + row_start, col_buffer.size - row_start);
        }
        if (++uncounted == SKIP_ROWS_PER_COUNT) {
            watch.rows_swept(uncounted);
            uncounted = 0;
        }
    }
    cols.commit();
    if (uncounted > 0) watch.rows_swept(uncounted);
}

// One block (skip_block_share) into `out`, its jump logarithms computed ahead by `Kit`'s fill
// where the bound is exact (skip_stream.hpp: every fill gives the same values). The watch
// is polled between rows:
// watch.stopped() ends the block early (its caller discards the buffers),
// watch.rows_swept(count) counts finished rows, every SKIP_ROWS_PER_COUNT of them and at
// the block's end. `Kit` is the kernel's (skip_kit.hpp).
template <class Model, class Watch, class Kit = SkipKitPortable>
void skip_part(const Model& model, const SkipTargets& targets, const WorkerShare& share, EdgeBuffers& out,
               const Watch& watch) noexcept {
    if (share.n < 2) return;
    if constexpr (Model::skip_bound_is_exact)
        skip_exact_part<Model, Watch, Kit>(model, targets, share, out, watch);
    else
        skip_grouped_part<Model, Watch, Kit>(model, targets, share, out, watch);
}

// Blocks [begin, end) of a distance model's call into `out`, the same edges in the same
// order as skip_part block after block, swept in windows of consecutive blocks
// (skip_grouped_blocks): at n = 2 10^5 a group's rows then come one after the other
// (every block's rows are spread over the whole space), beside one in four at a time
// block by block. A window's cols are held twice while they are put back in row order, so
// it takes at most SKIP_GROUPED_BLOCKS blocks and, beyond one, about `window_edges` edges
// as far as the blocks swept before it tell (the first window is one block). Window sizes
// change no edge. Stops between rows when the watch says so, and after a window that ran
// out of memory (the buffer says so).
inline constexpr std::int64_t SKIP_GROUPED_BLOCKS = 256;
inline constexpr double SKIP_GROUPED_WINDOW_EDGES = 4.0 * 1024 * 1024;  // 16 MiB of cols held twice

// The blocks of the next window, after `blocks` blocks (at least one) gave `edges` edges.
inline std::int64_t skip_next_window_blocks(std::size_t edges, std::int64_t blocks, double window_edges) noexcept {
    const double per_block = static_cast<double>(edges) / static_cast<double>(blocks);
    const double fits = per_block > 0.0 ? window_edges / per_block : static_cast<double>(SKIP_GROUPED_BLOCKS);
    return fits >= static_cast<double>(SKIP_GROUPED_BLOCKS) ? SKIP_GROUPED_BLOCKS
                                                            : std::max<std::int64_t>(1, static_cast<std::int64_t>(fits));
}

template <class Model, class Watch, class Kit = SkipKitPortable>
void skip_grouped_run(const Model& model, const SkipTargets& targets, std::int32_t n, std::uint64_t seed1,
                      std::uint64_t seed2, std::int64_t begin, std::int64_t end, EdgeBuffers& out, const Watch& watch,
                      double window_edges = SKIP_GROUPED_WINDOW_EDGES) noexcept {
    static_assert(!Model::skip_bound_is_exact);
    if (n < 2) return;
    WorkerShare shares[SKIP_GROUPED_BLOCKS];
    const std::size_t run_start = out.col.size;
    std::int64_t window = 1;
    for (std::int64_t first = begin; first < end; first += window) {
        if (watch.stopped()) return;
        if (first > begin) window = skip_next_window_blocks(out.col.size - run_start, first - begin, window_edges);
        const std::int64_t last = std::min(end, first + window);
        for (std::int64_t block = first; block < last; ++block)
            shares[block - first] = skip_block_share(n, seed1, seed2, block);
        skip_grouped_blocks<Model, Watch, Kit>(model, targets, shares, static_cast<std::size_t>(last - first), out, watch);
        if (out.row.out_of_memory || out.col.out_of_memory) return;
    }
}

}  // namespace korvex
