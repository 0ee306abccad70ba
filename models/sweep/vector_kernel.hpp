// The vector kernel of the fast sweep, written once over `Ops`, an instruction set's
// vector operations. x86_kernels.hpp includes this file once per instruction set, inside
// that set's target region and namespace, right after the set's Ops, so every
// instantiation is compiled for its own instructions only. Hence no include guard, and
// nothing here may include a header.
//
// Ops gives WIDTH 32-bit lanes per vector (draws, thresholds, cols, and the floats of the
// distance decisions) and WIDTH / 2 64-bit lanes (stream states). Tables keyed by the
// target are read with permutes from registers where they fit (Ops::TABLE_ENTRIES) and
// with one load per lane where they do not; nothing is gathered, as gathers are slow on
// some processors (microcode) and their latency lies on every step. Run ends shorter than
// a vector are decided by the scalar kernel.

struct VectorKernel {
    static constexpr int WIDTH = Ops::WIDTH;
    static constexpr int HALF = Ops::WIDTH / 2;
    static_assert(Ops::TABLE_ENTRIES <= REGISTER_TABLE_ENTRIES);

    // Stream states in flight: enough independent multiply chains to cover the latency
    // of the 64-bit multiply (about 15 cycles) with the throughput of the rest.
    static constexpr int STATE_VECTORS = 8;
    static constexpr int LANES = STATE_VECTORS * HALF;
    static constexpr int stream_offset(int slot) { return Ops::stream_offset(slot); }

    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) noexcept {
        const Ops::Step step = Ops::step_of(lanes.step);
        Ops::States states[STATE_VECTORS];
#pragma GCC unroll 8
        for (int v = 0; v < STATE_VECTORS; ++v) states[v] = Ops::load_states(lanes.state + v * HALF);
        for (std::int32_t i = 0; i < count; i += LANES) {
#pragma GCC unroll 8
            for (int v = 0; v < STATE_VECTORS; v += 2) {
                Ops::store(out + i + v * HALF, Ops::draw_bits(states[v], states[v + 1]));
                states[v] = Ops::advance(states[v], step);
                states[v + 1] = Ops::advance(states[v + 1], step);
            }
        }
#pragma GCC unroll 8
        for (int v = 0; v < STATE_VECTORS; ++v) Ops::store_states(lanes.state + v * HALF, states[v]);
    }

    // WIDTH entries of a table too large for registers, one load per lane.
    template <class Entry>
    static Ops::Words entries_at(const Entry* table, const std::uint8_t* keys) {
        alignas(64) std::uint32_t lanes[WIDTH];
        for (int j = 0; j < WIDTH; ++j) lanes[j] = std::bit_cast<std::uint32_t>(table[keys[j]]);
        return Ops::load(lanes);
    }

    // A table keyed by the target's type, for one run: in registers if its keys fit.
    template <class Entry>
    struct TypeTable {
        Ops::Table registers;
        const Entry* entries;
        bool in_registers;

        TypeTable(const Entry* table, std::uint32_t types_below)
            : registers(Ops::load_table(reinterpret_cast<const std::uint32_t*>(table), types_below)),
              entries(table),
              in_registers(types_below <= Ops::TABLE_ENTRIES) {}
        Ops::Words at(const std::uint8_t* keys) const {
            return in_registers ? Ops::lookup(registers, Ops::widen_bytes(keys)) : entries_at(entries, keys);
        }
    };

    // Thresholds of WIDTH consecutive targets. A row's table is set up once per run (the
    // appends could alias it and force a reload per step).
    struct ConstantThresholds {
        Ops::Words threshold;
        Ops::Words at(std::int32_t) const { return threshold; }
    };
    struct TypeThresholds {
        TypeTable<std::uint32_t> table;
        const std::uint8_t* types;
        Ops::Words at(std::int32_t col) const { return table.at(types + col); }
    };
    static ConstantThresholds thresholds_of(const ThresholdRow<ConstantKey>& data) {
        return {Ops::broadcast(data.thresholds[0])};
    }
    static TypeThresholds thresholds_of(const ThresholdRow<TargetTypeKey>& data) {
        return {{data.thresholds, data.key.types_below}, data.key.types};
    }

    // The row half of `kept` edges, written after the run: a run keeps few of its
    // candidates, so this costs less than a store of the row per step.
    static void fill_rows(std::uint32_t* row_out, std::size_t kept, std::int32_t row) {
        const Ops::Words row_vector = Ops::broadcast(static_cast<std::uint32_t>(row));
        for (std::size_t i = 0; i < kept; i += WIDTH) Ops::store(row_out + i, row_vector);
    }

    template <class Key>
    static void decide(const ThresholdRow<Key>& data, std::int32_t row, std::int32_t first, std::int32_t end,
                       const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) noexcept {
        const std::int32_t vector_end = first + ((end - first) & ~(WIDTH - 1));
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + WIDTH);
            std::uint32_t* col_out = reserve_ahead(cols, count + WIDTH);
            if (row_out == nullptr || col_out == nullptr) return;
            const Ops::Words step = Ops::broadcast(WIDTH);
            Ops::Words col_vector = Ops::add(Ops::broadcast(static_cast<std::uint32_t>(first)), Ops::iota());
            const auto thresholds = thresholds_of(data);
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += WIDTH) {
                const Ops::Words m = Ops::load(draws + (col - first));
                const Ops::Mask edge = Ops::below(m, thresholds.at(col));
                Ops::store_kept(col_out + kept, edge, col_vector);
                const std::size_t step_kept = Ops::count(edge);
                KORVEX_INVARIANT(unseen(step_kept) <= WIDTH);
                kept += step_kept;
                col_vector = Ops::add(col_vector, step);
            }
            fill_rows(row_out, kept, row);
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarKernel::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }

    // The decay constants (distance_bounds.hpp) of WIDTH consecutive targets, set up once
    // per run like the thresholds. (Handed out through references: GCC 12 copies a
    // returned pair of AVX2 vectors through memory in halves, which stalls every step.)
    struct ConstantRules {
        Ops::Floats level, decay_squared;
        void at(std::int32_t, Ops::Floats& level_at, Ops::Floats& decay_squared_at) const {
            level_at = level;
            decay_squared_at = decay_squared;
        }
    };
    struct TypeRules {
        TypeTable<float> level, decay_squared;
        const std::uint8_t* types;
        void at(std::int32_t col, Ops::Floats& level_at, Ops::Floats& decay_squared_at) const {
            level_at = Ops::as_floats(level.at(types + col));
            decay_squared_at = Ops::as_floats(decay_squared.at(types + col));
        }
    };
    struct DepthSignRules {
        Ops::Table level, decay_squared;
        const float* ranks;
        Ops::Floats source_rank;
        void at(std::int32_t col, Ops::Floats& level_at, Ops::Floats& decay_squared_at) const {
            const Ops::Words index = Ops::sign_rule_index(source_rank, Ops::load_floats(ranks + col));
            level_at = Ops::as_floats(Ops::lookup(level, index));
            decay_squared_at = Ops::as_floats(Ops::lookup(decay_squared, index));
        }
    };
    static ConstantRules rules_of(const DistanceRow<ConstantKey>& row) {
        return {Ops::broadcast_float(row.rules.level[0]), Ops::broadcast_float(row.rules.decay_squared[0])};
    }
    static TypeRules rules_of(const DistanceRow<TargetTypeKey>& row) {
        return {{row.rules.level, row.key.types_below}, {row.rules.decay_squared, row.key.types_below}, row.key.types};
    }
    static DepthSignRules rules_of(const DistanceRow<DepthSignKey>& row) {
        return {Ops::load_table(reinterpret_cast<const std::uint32_t*>(row.rules.level), 3),
                Ops::load_table(reinterpret_cast<const std::uint32_t*>(row.rules.decay_squared), 3), row.key.ranks,
                Ops::broadcast_float(row.key.source_rank)};
    }

    template <class Key, class Exact>
    static void decide(const DistanceDecision<Key, Exact>& data, std::int32_t row, std::int32_t first,
                       std::int32_t end, const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) noexcept {
        const std::int32_t vector_end = first + ((end - first) & ~(WIDTH - 1));
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + WIDTH);
            std::uint32_t* col_out = reserve_ahead(cols, count + WIDTH);
            if (row_out == nullptr || col_out == nullptr) return;
            const Ops::Words step = Ops::broadcast(WIDTH);
            Ops::Words col_vector = Ops::add(Ops::broadcast(static_cast<std::uint32_t>(first)), Ops::iota());
            const Ops::Floats source_x = Ops::broadcast_float(data.row.x);
            const Ops::Floats source_y = Ops::broadcast_float(data.row.y);
            const Ops::Floats source_z = Ops::broadcast_float(data.row.z);
            const Ops::Floats margin = Ops::broadcast_float(data.row.margin);
            // Locals, not members: the vector stores below may alias anything, so members
            // read in the loop would be reloaded after every store.
            const float* target_x = data.row.targets.x;
            const float* target_y = data.row.targets.y;
            const float* target_z = data.row.targets.z;
            const auto rules = rules_of(data.row);
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += WIDTH) {
                const Ops::Floats dx = Ops::subtract(source_x, Ops::load_floats(target_x + col));
                const Ops::Floats dy = Ops::subtract(source_y, Ops::load_floats(target_y + col));
                const Ops::Floats dz = Ops::subtract(source_z, Ops::load_floats(target_z + col));
                const Ops::Floats s = Ops::add_floats(
                    Ops::add_floats(Ops::multiply(dx, dx), Ops::multiply(dy, dy)), Ops::multiply(dz, dz));
                const Ops::Words m = Ops::load(draws + (col - first));
                Ops::Floats level, decay_squared;
                rules.at(col, level, decay_squared);
                // distance_thresholds(), WIDTH at a time
                const Ops::Floats q = Ops::multiply(decay_squared, s);
                const Ops::Floats held = Ops::maximum(Ops::subtract(level, Ops::draw_ticks(m)), margin);
                const Ops::Floats accept_root = Ops::subtract(held, margin);
                const Ops::Floats reject_root = Ops::add_floats(held, margin);
                Ops::Mask edge = Ops::less(q, Ops::multiply(accept_root, accept_root));
                const Ops::Mask rejected = Ops::greater_where_drawn(q, Ops::multiply(reject_root, reject_root), m);
                if (!Ops::all_decided(edge, rejected)) [[unlikely]] {
                    unsigned exact_edges = 0;
                    for (unsigned open = ~(Ops::bits(edge) | Ops::bits(rejected)) & ((1u << WIDTH) - 1); open != 0;
                         open &= open - 1) {
                        const int lane = std::countr_zero(open);
                        if (data.exact(col + lane, draws[col - first + lane] * 0x1p-24)) exact_edges |= 1u << lane;
                    }
                    edge = Ops::with_bits(edge, exact_edges);
                }
                Ops::store_kept(col_out + kept, edge, col_vector);
                const std::size_t step_kept = Ops::count(edge);
                KORVEX_INVARIANT(unseen(step_kept) <= WIDTH);
                kept += step_kept;
                col_vector = Ops::add(col_vector, step);
            }
            fill_rows(row_out, kept, row);
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarKernel::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }
};
