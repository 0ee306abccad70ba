// A distance-model row's dense decisions and its visits' acceptances (grouped_sweep.hpp,
// steps 1 and 3 of a row) on a vector kernel's lanes, Ops::WIDTH targets a step: the
// decisions of the row's scalar loops, from the same outputs of its stream. Included
// inside each vector kernel's namespace and target region (x86_kernels.hpp,
// arm_kernels.hpp), right after vector_kernel.hpp, whose VectorKernel names it (declared
// there ahead) in its SkipKit; hence no include guard and no header included. The
// draws are VectorKernel's, the arithmetic Ops' (that of the exact method's distance
// decisions).
//
// A step decides its lanes against the float thresholds of distance_bounds.hpp, taken at
// two draws: kept when p > (top + 1) 2^-24 and dropped when p <= top 2^-24 (top > 0),
// top the output's high 24 bits, so that U < p or U >= p whatever the output's low bits.
// A lane between them (rare) goes to the caller's exact decision, in increasing lane
// order, so that deferred ties keep the order the scalar loop gives them; the caller
// makes that lane's whole output again (the lanes keep only the high bits).
struct DenseLanes {
    static constexpr int WIDTH = Ops::WIDTH;
    static constexpr unsigned ALL_LANES = WIDTH == 32 ? ~0u : (1u << WIDTH) - 1u;

    // The high 24 bits of the next `count` outputs of the stream at `out`, which has room
    // for DRAW_LANES - 1 more (a last group writes them): VectorKernel's draws, its lanes
    // started where the stream is; the stream is then left where `count` next_u32 calls
    // leave it. The lanes' jumps are made once per stream increment.
    static constexpr int DRAW_LANES = VectorKernel::LANES;
    void draws(Pcg32& rng, std::uint32_t* out, std::int32_t count) noexcept {
        if (count <= 0) return;
        if (!prepared_ || increment_ != rng.increment) {
            prepare_lanes<VectorKernel>(lanes_, rng.increment);
            increment_ = rng.increment;
            prepared_ = true;
        }
        start_lanes(lanes_, rng.state);
        VectorKernel::fill_draws(lanes_, out, count);
        rng.state = jumped(rng.state, pcg32_jump(rng.increment, static_cast<std::uint64_t>(count)));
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

    // A near range: targets [begin, end) of a class of `size` targets (its float positions
    // x, y, z and node ids in its order), the row's own place `self` passed over (any value
    // outside the range: none), and the row's constants against the class.
    struct Range {
        const float *x, *y, *z;
        const std::int32_t* nodes;
        std::int32_t size, begin, end, self;
        Rule rule;
    };

    // The dense decisions of `count` ranges, range_at(e) giving range e, their targets' draws
    // one range after the other from `draws` on (each target at its place: the row's own
    // has one, unread). The kept targets' node ids go to `out`, which has room for all the
    // ranges' targets and WIDTH more; returns the new end, or nullptr where `exact` failed.
    // exact(e, k, place) decides target k of range e, at `place`, with its whole output:
    // 1 kept, 0 dropped or deferred (a tie it records), -1 out of memory.
    template <class RangeAt, class Exact>
    static std::uint32_t* dense(Point row, std::size_t count, RangeAt&& range_at, const std::uint32_t* draws,
                                std::uint32_t* out, Exact&& exact) noexcept {
        const Ops::Floats row_x = Ops::broadcast_float(row.x), row_y = Ops::broadcast_float(row.y),
                          row_z = Ops::broadcast_float(row.z);
        std::int64_t place = 0;
        for (std::size_t e = 0; e < count; ++e) {
            const Range range = range_at(e);
            const Ops::Words level = Ops::broadcast(static_cast<std::uint32_t>(range.rule.level));
            const Ops::Floats decay_squared = Ops::broadcast_float(range.rule.decay_squared);
            const Ops::Floats margin = Ops::broadcast_float(range.rule.margin);
            for (std::int32_t first = range.begin; first < range.end; first += WIDTH) {
                const std::int32_t left = range.end - first;
                unsigned valid = left >= WIDTH ? ALL_LANES : (1u << left) - 1u;
                if (range.self >= first && range.self - first < WIDTH) valid &= ~(1u << (range.self - first));
                Ops::Floats tx, ty, tz;
                Ops::Words ids;
                if (first + WIDTH <= range.size) {
                    tx = Ops::load_floats(range.x + first);
                    ty = Ops::load_floats(range.y + first);
                    tz = Ops::load_floats(range.z + first);
                    ids = Ops::load(reinterpret_cast<const std::uint32_t*>(range.nodes) + first);
                } else {  // the class's last targets: a copy, not a read past its arrays
                    alignas(64) float cx[WIDTH] = {}, cy[WIDTH] = {}, cz[WIDTH] = {};
                    alignas(64) std::uint32_t cn[WIDTH] = {};
                    for (std::int32_t i = 0; i < range.size - first; ++i) {
                        cx[i] = range.x[first + i];
                        cy[i] = range.y[first + i];
                        cz[i] = range.z[first + i];
                        cn[i] = static_cast<std::uint32_t>(range.nodes[first + i]);
                    }
                    tx = Ops::load_floats(cx);
                    ty = Ops::load_floats(cy);
                    tz = Ops::load_floats(cz);
                    ids = Ops::load(cn);
                }
                const Ops::Floats s = Ops::sum_of_squares(Ops::subtract(row_x, tx), Ops::subtract(row_y, ty),
                                                          Ops::subtract(row_z, tz));
                const std::int64_t at = place + (first - range.begin);
                unsigned accepted, rejected;
                verdicts(Ops::multiply(decay_squared, s), level, Ops::load(draws + at), margin, accepted, rejected);
                unsigned kept = accepted & valid;
                for (unsigned open = valid & ~(accepted | rejected); open != 0; open &= open - 1) {
                    const int lane = std::countr_zero(open);
                    const int verdict = exact(e, first + lane, at + lane);
                    if (verdict < 0) return nullptr;
                    kept |= static_cast<unsigned>(verdict) << lane;
                }
                out = store_kept(out, kept, ids);
            }
            place += range.end - range.begin;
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

    // The acceptances of `count` visits, visit_at(v) giving visit v and draws[v] its draw;
    // the rest as dense (exact(v) decides visit v, its place).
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
            verdicts(Ops::multiply(Ops::load_floats(decay_squared), s), Ops::load(level), Ops::load(lane_draws),
                     Ops::load_floats(margin), accepted, rejected);
            unsigned kept = accepted & valid;
            for (unsigned open = valid & ~(accepted | rejected); open != 0; open &= open - 1) {
                const int lane = std::countr_zero(open);
                const int verdict = exact(first + lane);
                if (verdict < 0) return nullptr;
                kept |= static_cast<unsigned>(verdict) << lane;
            }
            out = store_kept(out, kept, Ops::load(ids));
        }
        return out;
    }

private:
    DrawLanes<DRAW_LANES> lanes_;
    std::uint64_t increment_ = 0;
    bool prepared_ = false;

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
