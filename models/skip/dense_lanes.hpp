// A distance-model row's dense decisions and its visits' acceptances (grouped_sweep.hpp,
// steps 1 and 3 of a row) on a vector kernel's lanes, Ops::WIDTH targets a step: the
// decisions of the row's scalar loops, from the same outputs of its stream. Included
// inside each vector kernel's namespace and target region (x86_kernels.hpp,
// arm_kernels.hpp), after its Ops and jump_log_lanes.hpp and before vector_kernel.hpp,
// whose VectorKernel names it as its SkipDenseLanes; hence no include guard and no header
// included. The arithmetic is Ops' (that of the exact method's distance decisions); the
// outputs are made on JumpLogLanes' lanes.
//
// A step decides its lanes against the float thresholds of distance_bounds.hpp, taken at
// two draws: kept when p > (top + 1) 2^-24 and dropped when p <= top 2^-24 (top > 0),
// top the output's high 24 bits, so that U < p or U >= p whatever the output's low bits.
// A lane between them (rare) goes to the caller's exact decision, in increasing lane
// order, so that deferred ties keep the order the scalar loop gives them.
struct DenseLanes {
    static constexpr int WIDTH = Ops::WIDTH;
    static constexpr unsigned ALL_LANES = WIDTH == 32 ? ~0u : (1u << WIDTH) - 1u;

    // The next `count` outputs of the stream (pcg32's, full 32 bits) at `out`, which has
    // room for OUTPUT_LANES - 1 more (a last round writes them); the stream is left where
    // `count` next_u32 calls leave it. Lane i starts i steps ahead and takes a round's
    // OUTPUT_LANES steps at once (the jump map of that many steps).
    static constexpr int OUTPUT_LANES = 16;
    static void outputs(Pcg32& rng, std::uint32_t* out, std::int32_t count) noexcept {
        using Bits = JumpLogLanes::Bits;
        constexpr int width = JumpLogLanes::width, vectors = OUTPUT_LANES / width;
        using Outputs = std::uint32_t __attribute__((vector_size(4 * width)));
        Bits state[vectors];
        std::uint64_t at = rng.state;
        for (int i = 0; i < OUTPUT_LANES; ++i) {
            state[i / width][i % width] = at;
            at = at * PCG32_MULTIPLIER + rng.increment;
        }
        const Pcg32Jump round = pcg32_jump(rng.increment, OUTPUT_LANES);
        const std::int32_t rounds = count / OUTPUT_LANES, rest = count % OUTPUT_LANES;
        for (std::int32_t r = 0; r <= rounds; ++r) {
            if (r == rounds && rest == 0) break;
            for (int v = 0; v < vectors; ++v) {
                const Outputs words = __builtin_convertvector(JumpLogLanes::output(state[v]), Outputs);
                std::memcpy(out + r * OUTPUT_LANES + v * width, &words, sizeof words);
                if (r < rounds) state[v] = state[v] * round.multiplier + round.increment;
            }
        }
        // After the whole rounds lane i stands count - rest + i steps on.
        rng.state = state[rest / width][rest % width];
    }

    // The float constants of a row against one class (distance_bounds.hpp, as
    // CandidateLists keeps them) and the row's float position.
    struct Rule {
        std::int32_t level;
        float decay_squared, margin;
    };
    struct Point {
        float x, y, z;
    };

    // Dense decisions of targets [begin, end) of a class of `size` targets (its float
    // positions x, y, z and node ids in its order), the row's own position `self` passed
    // over (any value outside the range: none); draws[k - begin] is target k's output. The
    // kept targets' node ids go to `out`, which has room for end - begin + WIDTH; returns
    // the new end, or nullptr where `exact` failed. exact(k, m) decides target k with
    // output m: 1 kept, 0 dropped or deferred (a tie it records), -1 out of memory.
    template <class Exact>
    static std::uint32_t* dense_range(Point row, Rule rule, const float* x, const float* y, const float* z,
                                      const std::int32_t* nodes, std::int32_t size, std::int32_t begin, std::int32_t end,
                                      std::int32_t self, const std::uint32_t* draws, std::uint32_t* out,
                                      Exact&& exact) noexcept {
        const Ops::Floats row_x = Ops::broadcast_float(row.x), row_y = Ops::broadcast_float(row.y),
                          row_z = Ops::broadcast_float(row.z);
        const Ops::Words level = Ops::broadcast(static_cast<std::uint32_t>(rule.level));
        const Ops::Floats decay_squared = Ops::broadcast_float(rule.decay_squared);
        const Ops::Floats margin = Ops::broadcast_float(rule.margin);
        for (std::int32_t first = begin; first < end; first += WIDTH) {
            const std::int32_t left = end - first;
            unsigned valid = left >= WIDTH ? ALL_LANES : (1u << left) - 1u;
            if (self >= first && self - first < WIDTH) valid &= ~(1u << (self - first));
            Ops::Floats tx, ty, tz;
            Ops::Words ids;
            if (first + WIDTH <= size) {
                tx = Ops::load_floats(x + first);
                ty = Ops::load_floats(y + first);
                tz = Ops::load_floats(z + first);
                ids = Ops::load(reinterpret_cast<const std::uint32_t*>(nodes) + first);
            } else {  // the class's last targets: a copy, not a read past its arrays
                alignas(64) float cx[WIDTH] = {}, cy[WIDTH] = {}, cz[WIDTH] = {};
                alignas(64) std::uint32_t cn[WIDTH] = {};
                for (std::int32_t i = 0; i < size - first; ++i) {
                    cx[i] = x[first + i];
                    cy[i] = y[first + i];
                    cz[i] = z[first + i];
                    cn[i] = static_cast<std::uint32_t>(nodes[first + i]);
                }
                tx = Ops::load_floats(cx);
                ty = Ops::load_floats(cy);
                tz = Ops::load_floats(cz);
                ids = Ops::load(cn);
            }
            const Ops::Floats s = Ops::sum_of_squares(Ops::subtract(row_x, tx), Ops::subtract(row_y, ty),
                                                      Ops::subtract(row_z, tz));
            const std::uint32_t* lane_draws = draws + (first - begin);
            unsigned accepted, rejected;
            verdicts(Ops::multiply(decay_squared, s), level, Ops::shift_right(Ops::load(lane_draws), 8), margin,
                     accepted, rejected);
            unsigned kept = accepted & valid;
            for (unsigned open = valid & ~(accepted | rejected); open != 0; open &= open - 1) {
                const int lane = std::countr_zero(open);
                const int verdict = exact(first + lane, lane_draws[lane]);
                if (verdict < 0) return nullptr;
                kept |= static_cast<unsigned>(verdict) << lane;
            }
            out = store_kept(out, kept, ids);
        }
        return out;
    }

    // What an acceptance reads of its visit: the target's float position and node id, the
    // class's constants, and the run's bin k0 (the decision is U < clamp(p) / T[k0]).
    struct Visit {
        float x, y, z;
        std::uint32_t node;
        Rule rule;
        std::int32_t bin;
    };

    // The acceptances of `count` visits, visit_at(v) giving visit v and draws[v] its output;
    // the rest as dense_range (exact(v, m) decides visit v).
    //
    // U < p / T[k0] is U < p with the level raised by k0 2^20 ticks, as ln T[k0] is
    // -k0 / 8 ln 2 up to T[k0]'s rounding up, a relative 2^-52 (3 10^-9 ticks) that the
    // tick of slack in distance_bounds.hpp's argument covers, as it covers the rounded
    // quotient: p / T[k0] beyond (top + 1) 2^-24 by a relative 2^-30 rounds to no less, and
    // a p / T[k0] below top 2^-24 to no more. A visit whose raised level would leave the
    // 32 bits (a large a, or a bin beyond (2^31 - level) / 2^20), or whose rule decides
    // nothing by its level, takes a level and decay_squared that decide nothing.
    template <class VisitAt, class Exact>
    static std::uint32_t* acceptances(Point row, std::int32_t count, VisitAt&& visit_at, const std::uint32_t* draws,
                                      std::uint32_t* out, Exact&& exact) noexcept {
        const Ops::Floats row_x = Ops::broadcast_float(row.x), row_y = Ops::broadcast_float(row.y),
                          row_z = Ops::broadcast_float(row.z);
        for (std::int32_t first = 0; first < count; first += WIDTH) {
            const std::int32_t left = count - first;
            const unsigned valid = left >= WIDTH ? ALL_LANES : (1u << left) - 1u;
            alignas(64) float vx[WIDTH], vy[WIDTH], vz[WIDTH], decay_squared[WIDTH], margin[WIDTH];
            alignas(64) std::uint32_t ids[WIDTH], level[WIDTH];
            for (int lane = 0; lane < WIDTH; ++lane) {
                // Lanes past the last visit repeat it (their verdicts are not read).
                const Visit visit = visit_at(lane < left ? first + lane : count - 1);
                const std::int64_t raised = std::int64_t{visit.rule.level} + (std::int64_t{visit.bin} << 20);
                const bool decides = visit.rule.level != NO_LEVEL && raised <= INT32_MAX;
                vx[lane] = visit.x;
                vy[lane] = visit.y;
                vz[lane] = visit.z;
                ids[lane] = visit.node;
                level[lane] = static_cast<std::uint32_t>(decides ? static_cast<std::int32_t>(raised) : NO_LEVEL);
                decay_squared[lane] = decides ? visit.rule.decay_squared : 0.0f;
                margin[lane] = visit.rule.margin;
            }
            const Ops::Floats s = Ops::sum_of_squares(Ops::subtract(row_x, Ops::load_floats(vx)),
                                                      Ops::subtract(row_y, Ops::load_floats(vy)),
                                                      Ops::subtract(row_z, Ops::load_floats(vz)));
            const std::uint32_t* lane_draws = draws + first;
            unsigned accepted, rejected;
            verdicts(Ops::multiply(Ops::load_floats(decay_squared), s), Ops::load(level),
                     Ops::shift_right(Ops::load(lane_draws), 8), Ops::load_floats(margin), accepted, rejected);
            unsigned kept = accepted & valid;
            for (unsigned open = valid & ~(accepted | rejected); open != 0; open &= open - 1) {
                const int lane = std::countr_zero(open);
                const int verdict = exact(first + lane, lane_draws[lane]);
                if (verdict < 0) return nullptr;
                kept |= static_cast<unsigned>(verdict) << lane;
            }
            out = store_kept(out, kept, Ops::load(ids));
        }
        return out;
    }

private:
    // distance_thresholds() at the draws top + 1 (accepted) and top (rejected, top > 0),
    // given q = decay_squared * s: the lanes of each as bits.
    KORVEX_ALWAYS_INLINE static void verdicts(Ops::Floats q, Ops::Words level, Ops::Words top, Ops::Floats margin,
                                              unsigned& accepted, unsigned& rejected) noexcept {
        const Ops::Floats held_keep =
            Ops::at_least(Ops::headroom(level, Ops::draw_ticks(Ops::add(top, Ops::broadcast(1)))), margin);
        const Ops::Floats held_drop = Ops::at_least(Ops::headroom(level, Ops::draw_ticks(top)), margin);
        const Ops::Floats keep_root = Ops::subtract(held_keep, margin);
        const Ops::Floats drop_root = Ops::add_floats(held_drop, margin);
        accepted = Ops::bits(Ops::less(q, Ops::multiply(keep_root, keep_root)));
        rejected = Ops::bits(Ops::greater_where_drawn(q, Ops::multiply(drop_root, drop_root), top));
    }

    // The kept lanes' ids at `out`, in lane order (WIDTH written): their lane numbers by
    // Ops::store_kept, whose cols are then the lane numbers themselves on every Ops, and
    // the ids read from a register by them.
    KORVEX_ALWAYS_INLINE static std::uint32_t* store_kept(std::uint32_t* out, unsigned kept, Ops::Words ids) noexcept {
        alignas(64) std::uint32_t lanes[WIDTH];
        Ops::store_kept(lanes, Ops::mask_of(kept), Ops::iota(), 0);
        Ops::store(out, Ops::lookup(ids, Ops::load(lanes)));
        return out + std::popcount(kept);
    }
};
