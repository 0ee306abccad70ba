"""Decisions with the probability exactly on the draw and one ulp to either side, for
every distance model and every way a rule is chosen. The fast sweeps decide most
candidates from bounds on the squared distance; these cases must reach the exact
arithmetic and come out as u < p says. scripts/test.sh runs this file once per sweep
implementation (KORVEX_KERNEL)."""

import math

import korvex
import pytest

import reference

# Draws across the buckets of the bounds: 0, tiny, powers of two and their neighbours,
# the largest.
DRAWS = [1, 2, 3, 31, 32, 33, 1000, 2**14 - 1, 2**14, 0x800000, 0xABCDEF, 2**24 - 1]
# (distance, decay rate)
GEOMETRY = [(1.0, 0.5), (3.7, 0.01), (0.25, 2.0), (40.0, 0.2), (2.0**0.5, 1.0)]


def first_pair_is_edge(model, m, sequence, **kw):
    seed = reference.seed_with_first_draw(m, sequence)
    xyz = [(0.0, 0.0, 0.0), (kw["d"], 0.0, 0.0)]
    a, b = kw["a"], kw["b"]
    if model == "DD2":
        result = korvex.DD2(2, a, b, xyz, 1, seed, sequence)
    elif model == "DD2_block_pre":
        result = korvex.DD2_block_pre(2, [(0.3, 0.3), (a, b)], [1, 0], xyz, 1, seed, sequence)
    elif model == "DD2_block":
        result = korvex.DD2_block(2, [[(0.3, 0.3), (a, b)], [(0.1, 0.1), (0.2, 0.2)]], [0, 1], xyz, 1, seed, sequence)
    elif model == "DD3 below":
        result = korvex.DD3(2, a, b, 0.4, 0.4, xyz, [0.0, 1.0], 1, seed, sequence)
    elif model == "DD3 above":
        result = korvex.DD3(2, 0.4, 0.4, a, b, xyz, [1.0, 0.0], 1, seed, sequence)
    elif model == "DD3 equal":
        # ((a1 * a2) * e) * 0.5 with a2 = 1 and b1 + b2 = b
        result = korvex.DD3(2, a, b / 2, 1.0, b / 2, xyz, [0.5, 0.5], 1, seed, sequence)
    pairs = list(zip(result["row"], result["col"]))
    return (0, 1) in pairs


MODELS = ["DD2", "DD2_block_pre", "DD2_block", "DD3 below", "DD3 above", "DD3 equal"]


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("d, b", GEOMETRY)
def test_probability_on_the_draw_and_one_ulp_away(model, d, b):
    if model == "DD3 equal":
        combine = lambda e, a: (a * 1.0 * e) * 0.5
        b_used = b / 2 + b / 2
    else:
        combine = lambda e, a: e * a
        b_used = b
    # the distance exactly as computed, which need not be d itself
    distance = reference.distance((0.0, 0.0, 0.0), (d, 0.0, 0.0))
    e = math.exp(distance * -b_used)
    checked = 0
    for m in DRAWS:
        u = m * 2.0**-24
        for target, edge in [(u, False), (math.nextafter(u, 1.0), True), (math.nextafter(u, 0.0), False)]:
            a = reference.amplitude_giving(target, e, combine)
            if a is None:
                continue
            # the reference's own arithmetic puts p exactly where intended
            assert combine(reference.exp(distance * -b_used), a) == target
            assert first_pair_is_edge(model, m, 11, a=a, b=b, d=d) == edge, (m, target)
            checked += 1
    assert checked >= len(DRAWS) * 3 // 2  # most of the three cases are reachable
