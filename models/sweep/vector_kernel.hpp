// The vector kernel of the fast sweep, written once over `Ops`, an instruction set's
// vector operations. x86_kernels.hpp (and arm_kernels.hpp) include this file once per instruction set, inside
// that set's target region and namespace, right after the set's Ops, so every
// instantiation is compiled for its own instructions only. Hence no include guard, and
// nothing here may include a header (but a test's extension, at the end).
//
// Ops gives WIDTH 32-bit lanes per vector (draws, thresholds, cols, and the floats of the
// distance decisions) and States of WIDTH / 2 stream states (64-bit vector lanes, or
// general registers where the vector unit lacks a 64-bit multiply). Tables keyed by the
// target are read with permutes from registers where they fit (up to 2 * WIDTH entries)
// and with one load per lane where they do not; nothing is gathered, as gathers are slow
// on some processors (microcode) and their latency lies on every step. Run ends shorter
// than a vector are decided by the scalar kernel.
//
// Each run of a row picks its kind of table once and runs a loop instantiated for it;
// the objects a loop reads come by value, since a copy the caller holds could be aliased
// by the appends and would then be reloaded from memory every step.

struct DenseLanes;  // dense_lanes.hpp, included after this file

struct VectorKernel {
    // What the skip method's sweeps take from this instruction set's lanes (skip_kit.hpp):
    // the jump logarithms (jump_log_lanes.hpp), a distance row's bins and split
    // (bin_lanes.hpp), its dense decisions and acceptances (dense_lanes.hpp), a long row's
    // merge (row_merge_lanes.hpp).
    struct SkipKit {
        using JumpFill = JumpLogLanes;
        using Bins = BinLanes;
        using Dense = DenseLanes;
        using RowMerge = SkipRowMerge;
    };

    static constexpr int WIDTH = Ops::WIDTH;
    static constexpr int HALF = Ops::WIDTH / 2;
    static_assert(2 * WIDTH <= REGISTER_TABLE_ENTRIES && DEPTH_SIGN_CLASSES <= WIDTH);

    // Stream states in flight, Ops' choice: enough independent multiply chains to cover
    // the latency of the 64-bit multiply with the throughput of the rest.
    static constexpr int STATE_VECTORS = Ops::STATE_VECTORS;
    static constexpr int LANES = STATE_VECTORS * HALF;
    static constexpr int stream_offset(int slot) { return Ops::stream_offset(slot); }

    // One group of LANES draws at `out`, the states advanced past them.
    KORVEX_ALWAYS_INLINE static void make_group(Ops::States (&states)[STATE_VECTORS], const Ops::Step& step, std::uint32_t* out) {
        KORVEX_UNROLL(8)
        for (int v = 0; v < STATE_VECTORS; v += 2) {
            Ops::store(out + v * HALF, Ops::draw_bits(states[v], states[v + 1]));
            states[v] = Ops::advance(states[v], step);
            states[v + 1] = Ops::advance(states[v + 1], step);
        }
    }

    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) noexcept {
        const Ops::Step step = Ops::step_of(lanes.step);
        Ops::States states[STATE_VECTORS];
        KORVEX_UNROLL(8)
        for (int v = 0; v < STATE_VECTORS; ++v) states[v] = Ops::load_states(lanes.state + v * HALF);
        for (std::int32_t i = 0; i < count; i += LANES) make_group(states, step, out + i);
        KORVEX_UNROLL(8)
        for (int v = 0; v < STATE_VECTORS; ++v) Ops::store_states(lanes.state + v * HALF, states[v]);
    }

    // Where a run's draws come from. Either all of them are in the buffer already, or
    // they are made a group at a time while the run is decided (DrawsAheadOf), so that
    // the integer pipes advance the states of later groups while the vector pipes decide.
    struct DrawsInBuffer {
        void ahead() {}
        void finish() {}
    };
    // The groups of a chunk's buffer: `made` of `groups` are there. One group is made
    // before each decision step, which finds its eight draws made (a run's steps start
    // at any draw, the groups at multiples of LANES; a run's scalar end makes them all).
    // Two more are made before the first step, so that no step loads the draws it has
    // just stored, which would wait for the stores.
    template <class O>
    struct DrawsAheadOf {
        typename O::Step step;
        typename O::States states[STATE_VECTORS];
        std::uint32_t* out;
        std::int32_t made, groups;

        DrawsAheadOf(const DrawLanes<LANES>& lanes, std::uint32_t* buffer, std::int32_t count)
            : step(O::step_of(lanes.step)), out(buffer), made(0), groups((count + LANES - 1) / LANES) {
            KORVEX_UNROLL(8)
            for (int v = 0; v < STATE_VECTORS; ++v) states[v] = O::load_states(lanes.state + v * HALF);
            ahead();
            ahead();
        }
        // Whole draws on the integer pipes: the vector pipes are busy deciding.
        KORVEX_ALWAYS_INLINE void ahead() {
            if (made == groups) return;
            KORVEX_UNROLL(8)
            for (int v = 0; v < STATE_VECTORS; ++v) {
                O::store_draws_in_integer(out + made * LANES + v * HALF, states[v]);
                states[v] = O::advance_beside_decisions(states[v], step);
            }
            ++made;
        }
        void finish() {
            for (; made < groups; ++made) make_group(states, step, out + made * LANES);
        }
        void store(DrawLanes<LANES>& lanes) const {
            KORVEX_UNROLL(8)
            for (int v = 0; v < STATE_VECTORS; ++v) O::store_states(lanes.state + v * HALF, states[v]);
        }
    };

    // Tables keyed by the target's type: in one register if the call's types fit, in two
    // if they fit those, else one load per lane.
    struct TypesInRegister {
        Ops::Words table;
        explicit TypesInRegister(const void* entries) : table(Ops::load(static_cast<const std::uint32_t*>(entries))) {}
        Ops::Words at(const std::uint8_t* types) const { return Ops::lookup(table, Ops::widen_bytes(types)); }
    };
    struct TypesInRegisters {
        Ops::WideTable table;
        explicit TypesInRegisters(const void* entries)
            : table(Ops::load_wide_table(static_cast<const std::uint32_t*>(entries))) {}
        Ops::Words at(const std::uint8_t* types) const { return Ops::lookup(table, Ops::widen_bytes(types)); }
    };
    struct TypesInMemory {
        const unsigned char* entries;  // of 4 bytes each, integers or floats
        explicit TypesInMemory(const void* table) : entries(static_cast<const unsigned char*>(table)) {}
        Ops::Words at(const std::uint8_t* types) const {
            alignas(64) std::uint32_t lanes[WIDTH];
            for (int j = 0; j < WIDTH; ++j) std::memcpy(&lanes[j], entries + 4 * std::size_t{types[j]}, 4);
            return Ops::load(lanes);
        }
    };
    template <class Run>
    static void with_type_table(const void* table, std::uint32_t types_below, Run&& run) {
        if (types_below <= static_cast<std::uint32_t>(WIDTH)) {
            run(TypesInRegister(table));
        } else if (types_below <= static_cast<std::uint32_t>(2 * WIDTH)) {
            run(TypesInRegisters(table));
        } else {
            run(TypesInMemory(table));
        }
    }

    // The row half of `kept` edges, written after the run: a run keeps few of its
    // candidates, so this costs less than a store of the row per step.
    static void fill_rows(std::uint32_t* row_out, std::size_t kept, std::int32_t row) {
        const Ops::Words row_vector = Ops::broadcast(static_cast<std::uint32_t>(row));
        for (std::size_t i = 0; i < kept; i += WIDTH) Ops::store(row_out + i, row_vector);
    }

    // Appends the cols of the kept lanes of one step, whose cols are `cols`, first_col
    // onwards; returns how many.
    static std::size_t keep(std::uint32_t* col_out, Ops::Mask edge, Ops::Words cols, std::int32_t first_col) {
        Ops::store_kept(col_out, edge, cols, static_cast<std::uint32_t>(first_col));
        const std::size_t kept = Ops::count(edge);
        KORVEX_INVARIANT(unseen(kept) <= WIDTH);
        return kept;
    }

    // Where a run of `count` candidates appends (with room for a whole vector more), or
    // nullptr out of memory; `finish` writes the rows and counts the kept edges in.
    struct RunOutput {
        std::uint32_t* row_out;
        std::uint32_t* col_out;

        RunOutput(EdgeBuffers& out, std::int32_t count)
            : row_out(reserve_ahead(out.row, static_cast<std::size_t>(count) + WIDTH)),
              col_out(reserve_ahead(out.col, static_cast<std::size_t>(count) + WIDTH)) {}
        bool ready() const { return row_out != nullptr && col_out != nullptr; }
        void finish(std::size_t kept, std::int32_t row, EdgeBuffers& out) const {
            fill_rows(row_out, kept, row);
            out.row.size += kept;
            out.col.size += kept;
        }
    };

    // Thresholds of WIDTH consecutive targets.
    struct ConstantThresholds {
        Ops::Words threshold;
        Ops::Words at(std::int32_t) const { return threshold; }
    };
    template <class Table>
    struct TypeThresholds {
        Table table;
        const std::uint8_t* types;
        Ops::Words at(std::int32_t col) const { return table.at(types + col); }
    };
    template <class Run>
    static void with_thresholds(const ThresholdRow<ConstantKey>& data, Run&& run) {
        run(ConstantThresholds{Ops::broadcast(data.thresholds[0])});
    }
    template <class Run>
    static void with_thresholds(const ThresholdRow<TargetTypeKey>& data, Run&& run) {
        const std::uint8_t* types = data.key.types;
        with_type_table(data.thresholds, data.key.types_below,
                        [&](auto table) { run(TypeThresholds<decltype(table)>{table, types}); });
    }

    template <class Thresholds>
    static void threshold_run(const Thresholds thresholds, const DrawRun run, EdgeBuffers& edges) {
        const std::int32_t first = run.first, end = run.end;
        const std::uint32_t* draws = run.draws;
        const RunOutput out(edges, end - first);
        if (!out.ready()) return;
        const Ops::Words step = Ops::broadcast(WIDTH);
        Ops::Words col_vector = Ops::add(Ops::broadcast(static_cast<std::uint32_t>(first)), Ops::iota());
        std::uint32_t* col_out = out.col_out;
        std::size_t kept = 0;
        for (std::int32_t col = first; col < end; col += WIDTH) {
            const Ops::Mask edge = Ops::below(Ops::load(draws + (col - first)), thresholds.at(col));
            kept += keep(col_out + kept, edge, col_vector, col);
            col_vector = Ops::add(col_vector, step);
        }
        out.finish(kept, run.row, edges);
    }

    // The run's whole vectors; the scalar kernel decides the rest.
    static DrawRun vector_part(const DrawRun run) {
        return {run.row, run.first, run.first + ((run.end - run.first) & ~(WIDTH - 1)), run.draws};
    }

    template <class Key>
    static void decide(const ThresholdRow<Key>& data, const DrawRun run, EdgeBuffers& out) noexcept {
        const DrawRun vectors = vector_part(run);
        if (vectors.first < vectors.end) {
            with_thresholds(data, [&](const auto& thresholds) { threshold_run(thresholds, vectors, out); });
            if (out.out_of_memory()) return;
        }
        if (vectors.end < run.end) ScalarKernel::decide(data, run.from(vectors.end), out);
    }

    // The decay constants (distance_bounds.hpp) of WIDTH consecutive targets. (Handed out
    // through references: GCC 12 copies a returned pair of AVX2 vectors through memory in
    // halves, which stalls every step.)
    struct ConstantRules {
        Ops::Words level;
        Ops::Floats decay_squared;
        void at(std::int32_t, Ops::Words& level_at, Ops::Floats& decay_squared_at) const {
            level_at = level;
            decay_squared_at = decay_squared;
        }
    };
    template <class Table>
    struct TypeRules {
        Table level, decay_squared;
        const std::uint8_t* types;
        void at(std::int32_t col, Ops::Words& level_at, Ops::Floats& decay_squared_at) const {
            level_at = level.at(types + col);
            decay_squared_at = Ops::as_floats(decay_squared.at(types + col));
        }
    };
    struct DepthSignRules {
        Ops::Words level, decay_squared;  // by class, in one register
        const float* ranks;
        Ops::Floats source_rank;
        void at(std::int32_t col, Ops::Words& level_at, Ops::Floats& decay_squared_at) const {
            const Ops::Floats difference = Ops::subtract(source_rank, Ops::load_floats(ranks + col));
            const Ops::Words sign_class = Ops::shift_right(Ops::as_words(difference), 29);  // depth_sign_class()
            level_at = Ops::lookup(level, sign_class);
            decay_squared_at = Ops::as_floats(Ops::lookup(decay_squared, sign_class));
        }
    };
    template <class Run>
    static void with_rules(const DistanceRow<ConstantKey>& row, Run&& run) {
        run(ConstantRules{Ops::broadcast(static_cast<std::uint32_t>(row.rules.level[0])),
                          Ops::broadcast_float(row.rules.decay_squared[0])});
    }
    template <class Run>
    static void with_rules(const DistanceRow<TargetTypeKey>& row, Run&& run) {
        const float* decay_squared = row.rules.decay_squared;
        const std::uint8_t* types = row.key.types;
        with_type_table(row.rules.level, row.key.types_below, [&](auto level) {
            using Table = decltype(level);
            run(TypeRules<Table>{level, Table(decay_squared), types});
        });
    }
    template <class Run>
    static void with_rules(const DistanceRow<DepthSignKey>& row, Run&& run) {
        run(DepthSignRules{Ops::load(reinterpret_cast<const std::uint32_t*>(row.rules.level)),
                           Ops::load(reinterpret_cast<const std::uint32_t*>(row.rules.decay_squared)), row.key.ranks,
                           Ops::broadcast_float(row.key.source_rank)});
    }

    // The comparisons with distance_thresholds(), WIDTH candidates at a time, given
    // q = decay_squared * s: the lanes accepted and those rejected.
    static void verdicts(Ops::Floats q, Ops::Words level, Ops::Words m, Ops::Floats margin, Ops::Mask& accepted,
                         Ops::Mask& rejected) {
        const Ops::Floats held = Ops::at_least(Ops::headroom(level, Ops::draw_ticks(m)), margin);
        const Ops::Floats accept_root = Ops::subtract(held, margin);
        const Ops::Floats reject_root = Ops::add_floats(held, margin);
        accepted = Ops::less(q, Ops::multiply(accept_root, accept_root));
        rejected = Ops::greater_where_drawn(q, Ops::multiply(reject_root, reject_root), m);
    }

    template <class Key, class Exact, class Rules, class Draws>
    static void distance_run(const DistanceDecision<Key, Exact>& data, const Rules rules, const DrawRun run,
                             EdgeBuffers& edges, Draws& draws_of_run) {
        Draws draw_source = draws_of_run;  // a local copy: its states stay in registers
        const std::int32_t first = run.first, end = run.end;
        const std::uint32_t* draws = run.draws;
        const RunOutput out(edges, end - first);
        if (!out.ready()) return;
        const Ops::Words step = Ops::broadcast(WIDTH);
        Ops::Words col_vector = Ops::add(Ops::broadcast(static_cast<std::uint32_t>(first)), Ops::iota());
        const Ops::Floats source_x = Ops::broadcast_float(data.row.x);
        const Ops::Floats source_y = Ops::broadcast_float(data.row.y);
        const Ops::Floats source_z = Ops::broadcast_float(data.row.z);
        const Ops::Floats margin = Ops::broadcast_float(data.row.margin);
        const float* target_x = data.row.targets.x;
        const float* target_y = data.row.targets.y;
        const float* target_z = data.row.targets.z;
        std::uint32_t* col_out = out.col_out;
        std::size_t kept = 0;
        std::int32_t col = first;
        while (col < end) {
            // Steps whose candidates the thresholds decide all; a step with open lanes
            // leaves this loop, so that the calls of the exact test stay outside it.
            Ops::Mask edge, rejected;
            for (;; col += WIDTH) {
                if (col == end) break;
                draw_source.ahead();
                const Ops::Floats dx = Ops::subtract(source_x, Ops::load_floats(target_x + col));
                const Ops::Floats dy = Ops::subtract(source_y, Ops::load_floats(target_y + col));
                const Ops::Floats dz = Ops::subtract(source_z, Ops::load_floats(target_z + col));
                const Ops::Floats s = Ops::sum_of_squares(dx, dy, dz);
                Ops::Words level;
                Ops::Floats decay_squared;
                rules.at(col, level, decay_squared);
                verdicts(Ops::multiply(decay_squared, s), level, Ops::load(draws + (col - first)), margin, edge,
                         rejected);
                if (!Ops::all_decided(edge, rejected)) [[unlikely]] break;
                kept += keep(col_out + kept, edge, col_vector, col);
                col_vector = Ops::add(col_vector, step);
            }
            if (col == end) break;
            unsigned edges = Ops::bits(edge);
            for (unsigned open = ~(edges | Ops::bits(rejected)) & ((1u << WIDTH) - 1); open != 0; open &= open - 1) {
                const int lane = std::countr_zero(open);
                if (data.exact(col + lane, draws[col - first + lane] * 0x1p-24)) edges |= 1u << lane;
            }
            kept += keep(col_out + kept, Ops::mask_of(edges), col_vector, col);
            col_vector = Ops::add(col_vector, step);
            col += WIDTH;
        }
        out.finish(kept, run.row, edges);
        draws_of_run = draw_source;
    }

    template <class Key, class Exact, class Draws = DrawsInBuffer>
    static void decide(const DistanceDecision<Key, Exact>& data, const DrawRun run, EdgeBuffers& out,
                       Draws&& draw_source = {}) noexcept {
        const DrawRun vectors = vector_part(run);
        if (vectors.first < vectors.end) {
            with_rules(data.row, [&](const auto& rules) { distance_run(data, rules, vectors, out, draw_source); });
            if (out.out_of_memory()) return;
        }
        if (vectors.end < run.end) {
            draw_source.finish();
            ScalarKernel::decide(data, run.from(vectors.end), out);
        }
    }

    // A chunk of a distance model's row drawn while it is decided, where Ops chooses so:
    // its runs below and above the row (either may be empty), in that order.
    template <class Key>
    static constexpr bool draws_while_deciding(const Key*) {
        return Ops::DRAWS_WHILE_DECIDING;
    }
    // The tables of a target type key take the registers the states would need.
    static constexpr bool draws_while_deciding(const TargetTypeKey*) { return false; }
    template <class Key, class Exact>
        requires(draws_while_deciding(static_cast<const Key*>(nullptr)))
    static void decide_chunk(const DistanceDecision<Key, Exact>& data, DrawLanes<LANES>& lanes, std::uint32_t* draws,
                             std::int32_t count, const DrawRun below, const DrawRun above, EdgeBuffers& out) noexcept {
        DrawsAheadOf<Ops> draw_source(lanes, draws, count);
        if (below.first < below.end) decide(data, below, out, draw_source);
        if (above.first < above.end) decide(data, above, out, draw_source);
        draw_source.finish();
        draw_source.store(lanes);
    }
};

// Code of a test's own compiled into every vector kernel's region and namespace, so that
// it may use Ops: the test names its header in KORVEX_VECTOR_KERNEL_EXTENSION before
// including any kernel (tests/native/vector_verdicts.hpp).
#if defined(KORVEX_VECTOR_KERNEL_EXTENSION)
#include KORVEX_VECTOR_KERNEL_EXTENSION
#endif
