"""Decisions with the probability exactly on the draw and one ulp to either side, for
every distance model and every way a rule is chosen (the `rules` of tests/model_registry.py). The fast sweeps decide most
candidates from bounds on the squared distance; these cases must reach the exact
arithmetic and come out as u < p says. scripts/test.sh runs this file once per sweep
implementation (KORVEX_KERNEL)."""

import math

import korvex
import pytest

import reference
from model_registry import MODELS, RULES

# Draws across the buckets of the bounds: 0, tiny, powers of two and their neighbours,
# the largest.
DRAWS = [1, 2, 3, 31, 32, 33, 1000, 2**14 - 1, 2**14, 0x800000, 0xABCDEF, 2**24 - 1]
# (distance, decay rate)
GEOMETRY = [(1.0, 0.5), (3.7, 0.01), (0.25, 2.0), (40.0, 0.2), (2.0**0.5, 1.0)]


DISTANCE_RULES = [rule for rule in RULES.values() if rule.distance]


def first_pair_is_edge(rule, m, sequence, a, b, d):
    seed = reference.seed_with_first_draw(m, sequence)
    inputs = rule.inputs(a, b, [(0.0, 0.0, 0.0), (d, 0.0, 0.0)])
    result = getattr(korvex, rule.model)(*inputs, 1, seed, sequence)
    return (0, 1) in zip(result["row"], result["col"])


@pytest.mark.parametrize("rule", DISTANCE_RULES, ids=[rule.name for rule in DISTANCE_RULES])
@pytest.mark.parametrize("d, b", GEOMETRY)
def test_probability_on_the_draw_and_one_ulp_away(rule, d, b):
    b_used = rule.decay_used(b)
    # the distance exactly as computed, which need not be d itself
    distance = reference.distance((0.0, 0.0, 0.0), (d, 0.0, 0.0))
    e = math.exp(distance * -b_used)
    checked = 0
    for m in DRAWS:
        u = m * 2.0**-24
        for target, edge in [(u, False), (math.nextafter(u, 1.0), True), (math.nextafter(u, 0.0), False)]:
            a = reference.amplitude_giving(target, e, rule.combine)
            if a is None:
                continue
            # the reference's own arithmetic puts p exactly where intended
            assert rule.combine(reference.exp(distance * -b_used), a) == target
            assert first_pair_is_edge(rule, m, 11, a=a, b=b, d=d) == edge, (m, target)
            checked += 1
    assert checked >= len(DRAWS) * 3 // 2  # most of the three cases are reachable


def test_every_distance_model_has_a_rule():
    assert {rule.model for rule in DISTANCE_RULES} == {name for name, model in MODELS.items()
                                                        if any(kind == "xyz" for _, kind in model.parameters)}
