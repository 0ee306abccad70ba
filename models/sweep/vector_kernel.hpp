// The vector kernel of the fast sweep, written once over `Ops`, an instruction set's
// vector operations. x86_kernels.hpp includes this file once per instruction set, inside
// that set's target region and namespace, right after the set's Ops, so every
// instantiation is compiled for its own instructions only. Hence no include guard, and
// nothing here may include a header.
//
// Ops gives WIDTH 32-bit lanes per vector (draws, thresholds, cols) and WIDTH / 2 64-bit
// lanes (stream states, squared distances); the distance decisions work on WIDTH / 2
// candidates with "half" vectors of 32-bit lanes for their draws, rule indices and cols.
// Run ends shorter than a vector are decided by the scalar kernel.

struct VectorKernel {
    static constexpr int WIDTH = Ops::WIDTH;
    static constexpr int HALF = Ops::WIDTH / 2;
    static constexpr int LANES = 2 * WIDTH;  // four vectors of stream states

    static void fill_draws(DrawLanes<LANES>& lanes, std::uint32_t* out, std::int32_t count) noexcept {
        const Ops::Step step = Ops::step_of(lanes.step);
        Ops::States s0 = Ops::load_states(lanes.state);
        Ops::States s1 = Ops::load_states(lanes.state + HALF);
        Ops::States s2 = Ops::load_states(lanes.state + 2 * HALF);
        Ops::States s3 = Ops::load_states(lanes.state + 3 * HALF);
        for (std::int32_t i = 0; i < count; i += LANES) {
            Ops::store(out + i, Ops::draw_bits(s0, s1));
            Ops::store(out + i + WIDTH, Ops::draw_bits(s2, s3));
            s0 = Ops::advance(s0, step);
            s1 = Ops::advance(s1, step);
            s2 = Ops::advance(s2, step);
            s3 = Ops::advance(s3, step);
        }
        Ops::store_states(lanes.state, s0);
        Ops::store_states(lanes.state + HALF, s1);
        Ops::store_states(lanes.state + 2 * HALF, s2);
        Ops::store_states(lanes.state + 3 * HALF, s3);
    }

    // Thresholds of WIDTH consecutive targets. The row's table is loaded once per run
    // (the appends could alias it and force a reload per step): a broadcast for a
    // constant key, else the first WIDTH entries of its row (rows hold 256), from which
    // few types are permuted and more are gathered.
    static Ops::Words threshold_table(const ThresholdRow<ConstantKey>& data) {
        return Ops::broadcast(data.thresholds[0]);
    }
    static Ops::Words threshold_table(const ThresholdRow<TargetTypeKey>& data) {
        return Ops::load(data.thresholds);
    }
    static Ops::Words thresholds_at(const ThresholdRow<ConstantKey>&, Ops::Words table,
                                             std::int32_t) {
        return table;
    }
    static Ops::Words thresholds_at(const ThresholdRow<TargetTypeKey>& data, Ops::Words table,
                                             std::int32_t col) {
        const Ops::Words types = Ops::widen_bytes(data.key.types + col);
        if (data.key.types_below <= static_cast<std::uint32_t>(WIDTH)) return Ops::permute(table, types);
        return Ops::gather(data.thresholds, types);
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
            const Ops::Words row_vector = Ops::broadcast(static_cast<std::uint32_t>(row));
            const Ops::Words step = Ops::broadcast(WIDTH);
            Ops::Words col_vector = Ops::add(Ops::broadcast(static_cast<std::uint32_t>(first)), Ops::iota());
            const Ops::Words table = threshold_table(data);
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += WIDTH) {
                const Ops::Words m = Ops::load(draws + (col - first));
                const Ops::Mask edge = Ops::below(m, thresholds_at(data, table, col));
                Ops::store_kept(col_out + kept, edge, col_vector);
                Ops::store(row_out + kept, row_vector);
                const std::size_t step_kept = Ops::count(edge);
                KORVEX_INVARIANT(unseen(step_kept) <= WIDTH);
                kept += step_kept;
                col_vector = Ops::add(col_vector, step);
            }
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarKernel::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }

    // Rule index (key << BOUND_RULE_SHIFT) of HALF consecutive targets.
    static Ops::HalfWords rule_offsets(const ConstantKey&, std::int32_t) { return Ops::half_zero(); }
    static Ops::HalfWords rule_offsets(const TargetTypeKey& key, std::int32_t col) {
        return Ops::half_shift_left(Ops::half_widen_bytes(key.types + col), BOUND_RULE_SHIFT);
    }
    static Ops::HalfWords rule_offsets(const DepthSignKey& key, std::int32_t col) {
        const Ops::Doubles difference =
            Ops::subtract(Ops::broadcast_double(key.source_depth), Ops::load_doubles(key.depths + col));
        const Ops::Doubles zero = Ops::broadcast_double(0.0);
        Ops::Doubles rule = Ops::broadcast_double(2 << BOUND_RULE_SHIFT);
        rule = Ops::select(Ops::less_mask(difference, zero), zero, rule);
        rule = Ops::select(Ops::greater_mask(difference, zero), Ops::broadcast_double(1 << BOUND_RULE_SHIFT), rule);
        return Ops::truncated_words(rule);
    }

    // bound_bucket() of HALF draws at once.
    static Ops::HalfWords bound_buckets(Ops::HalfWords draws) {
        const Ops::HalfWords biased = Ops::half_shift_right(Ops::half_float_bits(draws), 18);
        return Ops::half_max(Ops::half_subtract(biased, Ops::half_broadcast((127 << 5) - 1)), Ops::half_zero());
    }

    template <class Key, class Exact>
    static void decide(const DistanceDecision<Key, Exact>& data, std::int32_t row, std::int32_t first,
                       std::int32_t end, const std::uint32_t* draws, EdgeBuffer& rows, EdgeBuffer& cols) noexcept {
        const std::int32_t vector_end = first + ((end - first) & ~(HALF - 1));
        if (first < vector_end) {
            const auto count = static_cast<std::size_t>(vector_end - first);
            std::uint32_t* row_out = reserve_ahead(rows, count + HALF);
            std::uint32_t* col_out = reserve_ahead(cols, count + HALF);
            if (row_out == nullptr || col_out == nullptr) return;
            const Ops::HalfWords row_vector = Ops::half_broadcast(static_cast<std::uint32_t>(row));
            const Ops::HalfWords step = Ops::half_broadcast(HALF);
            Ops::HalfWords col_vector =
                Ops::half_add(Ops::half_broadcast(static_cast<std::uint32_t>(first)), Ops::half_iota());
            const Ops::Doubles source_x = Ops::broadcast_double(data.row.x);
            const Ops::Doubles source_y = Ops::broadcast_double(data.row.y);
            const Ops::Doubles source_z = Ops::broadcast_double(data.row.z);
            // Locals, not members: the vector stores below may alias anything, so members
            // read in the loop would be reloaded after every store.
            const double* target_x = data.row.targets.x;
            const double* target_y = data.row.targets.y;
            const double* target_z = data.row.targets.z;
            const DistanceBound* bounds = data.row.bounds;
            const Key key = data.row.key;
            std::size_t kept = 0;
            for (std::int32_t col = first; col < vector_end; col += HALF) {
                const Ops::Doubles dx = Ops::subtract(source_x, Ops::load_doubles(target_x + col));
                const Ops::Doubles dy = Ops::subtract(source_y, Ops::load_doubles(target_y + col));
                const Ops::Doubles dz = Ops::subtract(source_z, Ops::load_doubles(target_z + col));
                const Ops::Doubles s = Ops::add_doubles(
                    Ops::add_doubles(Ops::multiply(dx, dx), Ops::multiply(dy, dy)), Ops::multiply(dz, dz));
                const Ops::HalfWords m = Ops::half_load(draws + (col - first));
                const Ops::HalfWords index = Ops::half_add(bound_buckets(m), rule_offsets(key, col));
                Ops::Doubles accept_below, reject_above;
                Ops::gather_bounds(bounds, index, accept_below, reject_above);
                unsigned edge = Ops::bits_of(Ops::less_mask(s, accept_below));
                const unsigned rejected = Ops::bits_of(Ops::greater_mask(s, reject_above));
                for (unsigned open = ~(edge | rejected) & ((1u << HALF) - 1); open != 0; open &= open - 1) {
                    const int lane = std::countr_zero(open);
                    if (data.exact(col + lane, draws[col - first + lane] * 0x1p-24)) edge |= 1u << lane;
                }
                Ops::half_store_kept(col_out + kept, edge, col_vector);
                Ops::half_store(row_out + kept, row_vector);
                const auto step_kept = static_cast<std::size_t>(std::popcount(edge));
                KORVEX_INVARIANT(unseen(step_kept) <= HALF);
                kept += step_kept;
                col_vector = Ops::half_add(col_vector, step);
            }
            rows.size += kept;
            cols.size += kept;
        }
        if (vector_end < end) ScalarKernel::decide(data, row, vector_end, end, draws + (vector_end - first), rows, cols);
    }
};
