"""The distance models' skip stream (models/skip/grouped_sweep.hpp) against the pure-Python
reference of its definition (tests/skip_reference.py), edge for edge: all four models,
positions with NaN and infinite coordinates, b < 0, b = 0, a > 1, every node at one
position, n = 1 and 2, several blocks and n just above a block, sparse inputs whose rows
make far runs of merged bins, over several seeds; and the same edges for 1, 2 and 15
threads and for shards of the blocks.
"""

import random

import numpy as np
import pytest

import korvex_scale
from conftest import INF, NAN
from test_scale import edges, model_inputs, scale

import skip_reference as leaf

BLOCK = 1024
MODELS = ("DD2", "DD3", "DD2_block_pre", "DD2_block")
SEEDS = [(1, 2), (2**64 - 1, 0), (12345678901234567890, 2**63), (7, 7)]


def skip(name, n, inputs, **keywords):
    return scale(name, n, inputs, method="skip", **keywords)


def reference_edges(name, n, inputs, seeds, blocks=None):
    return getattr(leaf, name)(n, *inputs, *seeds, blocks=blocks)


def cube(n, side, seed, non_finite=False):
    """n points in a cube of `side` (about a unit apart at side = n^(1/3)); with `non_finite`,
    a few NaN and infinite coordinates."""
    rng = random.Random(seed)
    points = [[rng.uniform(0, side), rng.uniform(0, side), rng.uniform(0, side)] for _ in range(n)]
    if non_finite and n > 8:
        points[1] = [NAN, 0.5, 0.5]
        points[4] = [INF, 1.0, 1.0]
        points[6] = [0.0, -INF, NAN]
        points[n - 1] = [-INF, 2.0, 3.0]
    return points


def sparse_inputs(name, n, seed):
    """Rows of a few dozen edges among n nodes of a cube: far runs with merged bins."""
    rng = random.Random(seed)
    side = n ** (1 / 3) * 1.5
    xyz = cube(n, side, seed, non_finite=True)
    types = [rng.randrange(3) for _ in range(n)]
    if name == "DD2":
        return (2.0, 1.3, xyz)
    if name == "DD3":
        return (1.5, 1.1, 0.7, 2.0, xyz, [float(rng.randrange(4)) for _ in range(n)])
    if name == "DD2_block_pre":
        return ([(2.0, 1.3), (0.6, 0.9), (1.2, 2.5)], types, xyz)
    return ([[(2.0, 1.3), (0.3, 0.8), (1.0, 3.0)], [(0.9, 1.0), (1.5, 1.5), (0.0, 1.0)],
             [(1.1, 0.6), (0.2, 2.0), (3.0, 1.2)]], types, xyz)


def edge_case_inputs(n):
    """Inputs at the edges of the bounds: rates of 1, growth with distance, no decay, one
    position for all, NaN and infinite positions."""
    rng = random.Random(n)
    spread = cube(n, 8.0, n)
    awkward = cube(n, 8.0, n + 1, non_finite=True)
    together = [[0.5, -1.0, 2.0]] * n
    depths = [[0.0, 1.0, NAN, 2.0][i % 4] for i in range(n)]
    types = [rng.randrange(4) for _ in range(n)]
    rules = [(0.9, 0.5), (2.0, 1.0), (0.01, -0.3), (0.5, 0.0)]
    return [
        ("DD2", (3.0, 1.0, spread)),          # a > 1: p >= 1 near, < 1 far
        ("DD2", (0.02, -0.4, awkward)),       # growing with distance, NaN and inf positions
        ("DD2", (0.3, 0.0, awkward)),         # b = 0
        ("DD2", (1.5, 0.0, spread)),          # every pair kept
        ("DD2", (0.2, 4.0, together)),        # one position for all
        ("DD2", (0.8, 0.7, awkward)),
        ("DD3", (2.0, 0.5, 0.3, -0.2, awkward, depths)),
        ("DD3", (0.5, 0.0, 1.2, 2.0, together, depths)),
        ("DD2_block_pre", (rules, types, awkward)),
        ("DD2_block", ([[rules[(s + t) % 4] for t in range(4)] for s in range(4)], types, awkward)),
    ]


CASES = (
    [(name, n, "tests", lambda name=name, n=n: model_inputs(name, n, seed=n))
     for name in MODELS for n in (0, 1, 2, 3, 45, 300)]
    + [(name, n, "sparse", lambda name=name, n=n: sparse_inputs(name, n, n))
       for name in MODELS for n in (600, BLOCK + 3, 2 * BLOCK + 200)]
    + [(case[0], 160, f"edge{i}", lambda i=i: edge_case_inputs(160)[i][1])
       for i, case in enumerate(edge_case_inputs(160))]
)


@pytest.mark.parametrize("name, n, kind, make", CASES, ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CASES])
def test_matches_the_reference(name, n, kind, make):
    inputs = make()
    for seeds in SEEDS[: 2 if n > BLOCK else 4]:
        expected = reference_edges(name, n, inputs, seeds)
        got = skip(name, n, inputs, seed1=seeds[0], seed2=seeds[1], threads=2)
        assert edges(got) == expected, seeds


@pytest.mark.parametrize("name", MODELS)
def test_threads_and_shards_give_the_reference_edges(name):
    n = 3 * BLOCK + 5  # four blocks, the last of five rows
    inputs = sparse_inputs(name, n, seed=11)
    expected = reference_edges(name, n, inputs, (5, 6))
    assert len(expected["row"]) > 2 * n
    for threads in (1, 2, 15):
        got = skip(name, n, inputs, threads=threads, seed1=5, seed2=6)
        assert edges(got) == expected, threads
    for cut, threads in (((0, 1), 15), ((1, 3), 2), ((3, None), 1), ((2, 3), 1)):
        shard = skip(name, n, inputs, threads=threads, seed1=5, seed2=6, shard=cut)
        stop = 4 if cut[1] is None else cut[1]
        assert edges(shard) == reference_edges(name, n, inputs, (5, 6), blocks=(cut[0], stop)), cut


def test_rows_make_far_runs_and_dense_pairs():
    """The sparse cases reach what they are for: rows with far runs that merge bins and
    rows with near leaves (counted by the reference's own lists)."""
    n = 600
    name, inputs = "DD2", sparse_inputs("DD2", n, n)
    a, b, xyz = inputs
    classes = leaf.whole_targets(n, xyz)
    groups = leaf.row_groups(classes[0], leaf.DEFAULTS["group"])
    bound = lambda tau, c, gbox, box: leaf.rule_bound(a, b, gbox, box)  # noqa: E731
    merged = near = 0
    for box, begin, end in groups[:4]:
        found = leaf.candidates(box, 0, classes, bound, leaf.DEFAULTS)
        for row in classes[0][1][begin:end]:
            near_ranges, runs = leaf.row_lists(list(xyz[row]), 0, found, bound, leaf.DEFAULTS)
            near += len(near_ranges)
            merged += sum(1 for _, ranges in runs if len(ranges) > 1)
    assert near > 0 and merged > 0
    assert np.all(np.diff(skip(name, n, inputs).row) >= 0)
