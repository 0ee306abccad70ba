"""The fast sweeps of all six models, edge for edge against the pure-Python reference,
on inputs that reach every branch of their decisions: certain and impossible
probabilities, NaN and infinite parameters and coordinates, ties in depth, more types
than a vector holds, rows longer than a chunk of draws.
scripts/test.sh runs this file once per kernel (KORVEX_KERNEL)."""

import math
import random

import korvex
import pytest

import reference
from conftest import INF, NAN, SEEDS
from kernel_names import KERNEL_NAMES

THREADS = (1, 2, 3, 7)
SIZES = (0, 1, 2, 9, 40, 71)


def positions(n, seed, spread=10.0, duplicates=True):
    rng = random.Random(seed)
    xyz = [(rng.uniform(0, spread), rng.uniform(0, spread), rng.uniform(0, spread)) for _ in range(n)]
    if duplicates and n > 4:
        xyz[3] = xyz[1]  # d = 0 gives p = a
    return xyz


def compare(name, n, *args):
    for threads in THREADS:
        for seed1, seed2 in SEEDS[:3]:
            expected = getattr(reference, name)(n, *args, threads, seed1, seed2)
            assert getattr(korvex, name)(n, *args, threads, seed1, seed2) == expected, (n, threads, seed1)


SBM_TABLES = [
    [[0.3, 0.0, 1.0], [NAN, 0.7, -1.0], [2.0, 1e-9, 0.5 + 2.0**-30]],
    [[0.05] * 5 for _ in range(5)],
    [[1 - 2.0**-25, 2.0**-26, INF], [0.999, 0.001, 0.5], [0.1, 0.2, 0.3]],
    # more types than one vector register of thresholds holds
    [[((s * 13 + t * 7) % 11) / 10 for t in range(20)] for s in range(20)],
]


@pytest.mark.parametrize("table", SBM_TABLES)
@pytest.mark.parametrize("n", SIZES)
def test_sbm(table, n):
    types = [(i * 7 + 3) % len(table) for i in range(n)]
    compare("SBM", n, table, types)


DECAYS = [(0.9, 0.3), (1.0, 0.0), (2.0, 0.5), (0.5, -0.2), (0.0, 1.0), (-1.0, 0.1), (NAN, 0.1), (0.7, NAN),
          (0.8, INF), (INF, 0.1), (1e-300, 1e-3), (1e300, 50.0), (0.3, 1e-300), (0.6, 1e6)]


@pytest.mark.parametrize("a, b", DECAYS)
@pytest.mark.parametrize("n", SIZES)
def test_dd2(a, b, n):
    compare("DD2", n, a, b, positions(n, n))


def test_dd2_non_finite_and_huge_coordinates():
    n = 30
    xyz = positions(n, 5)
    xyz[2] = (NAN, 0.0, 0.0)
    xyz[5] = (INF, 1.0, 1.0)
    xyz[7] = (1e200, -1e200, 0.0)
    xyz[8] = (-INF, 0.0, 0.0)
    for a, b in [(0.9, 0.3), (0.9, -0.3), (2.0, 0.0), (0.9, 1e-200)]:
        compare("DD2", n, a, b, xyz)


DD3_PARAMETERS = [(0.9, 0.3, 0.4, 0.1), (1.0, 0.0, 2.0, 0.5), (0.5, -0.1, 0.6, 0.2), (NAN, 0.1, 0.9, 0.1),
                  (0.9, 0.1, 0.8, INF), (1e-200, 0.1, 1e-200, 0.1), (3.0, 0.05, 3.0, 0.05)]


@pytest.mark.parametrize("a1, b1, a2, b2", DD3_PARAMETERS)
@pytest.mark.parametrize("n", SIZES)
def test_dd3(a1, b1, a2, b2, n):
    depths = [float(i % 4) for i in range(n)]
    if n > 6:
        depths[6] = NAN
    compare("DD3", n, a1, b1, a2, b2, positions(n, n + 1), depths)


def test_dd3_awkward_depths():
    # Depths compare through their ranks: +0 and -0 tie, infinities tie with themselves
    # (their difference is NaN), subnormals and huge values keep their order.
    n = 40
    awkward = [0.0, -0.0, INF, -INF, NAN, 5e-324, -5e-324, 1e308, -1e308, 1.0, 1.0 + 2.0**-52]
    depths = [awkward[(i * 7) % len(awkward)] for i in range(n)]
    compare("DD3", n, 0.9, 0.3, 0.4, 0.1, positions(n, 12), depths)


@pytest.mark.parametrize("n", SIZES)
def test_dd2_block_pre(n):
    table = [(0.9, 0.3), (2.0, 0.1), (0.0, 0.5), (0.5, -0.2), (NAN, 1.0), (0.8, 1e-300)]
    types = [(i * 5 + 1) % len(table) for i in range(n)]
    compare("DD2_block_pre", n, table, types, positions(n, n + 2))


@pytest.mark.parametrize("n", SIZES)
def test_dd2_block(n):
    pairs = [(0.9, 0.3), (2.0, 0.1), (0.0, 0.5), (0.5, -0.2), (NAN, 1.0), (0.8, 1e-300), (1.0, 0.0), (0.4, INF)]
    table = [[pairs[(s * 3 + t) % len(pairs)] for t in range(4)] for s in range(4)]
    types = [(i * 3 + 2) % 4 for i in range(n)]
    compare("DD2_block", n, table, types, positions(n, n + 3))


def test_dd2_block_twenty_types():
    n = 71
    table = [[(0.2 + ((s + 2 * t) % 7) / 8, 0.05 * (1 + (s * t) % 4)) for t in range(20)] for s in range(20)]
    types = [(i * 7) % 20 for i in range(n)]
    compare("DD2_block", n, table, types, positions(n, 10))


@pytest.mark.parametrize("model", ["SBM", "DD2_block"])
def test_more_types_than_registers_hold(model):
    # 40 types: more than the register tables of any kernel hold (32), read lane by lane.
    n = 90
    if model == "SBM":
        table = [[((s * 7 + t) % 11) / 10 for t in range(40)] for s in range(40)]
        compare("SBM", n, table, [(i * 3) % 40 for i in range(n)])
    else:
        table = [[((s + t) % 10 / 10, 0.1 * (1 + (s * t) % 3)) for t in range(40)] for s in range(40)]
        compare("DD2_block", n, table, [(i * 3) % 40 for i in range(n)], positions(n, 9))


@pytest.mark.parametrize("model", ["SBM", "DD2_block"])
def test_few_types_with_large_values(model):
    # Types 3, 77, 200 and 255 are renumbered 0 ... 3 for the kernels' tables.
    n = 50
    used = [3, 77, 200, 255]
    types = [used[(i * 5) % 4] for i in range(n)]
    if model == "SBM":
        table = [[((s + 3 * t) % 13) / 12 for t in range(256)] for s in range(256)]
        compare("SBM", n, table, types)
    else:
        table = [[(0.3 + ((s + t) % 7) / 10, 0.05 * (1 + (s * t) % 5)) for t in range(256)] for s in range(256)]
        compare("DD2_block", n, table, types, positions(n, 4))


def worker_edges(n, threads, k, seed1, seed2, probability):
    """Reference edges of worker k alone (the module lists them grouped by worker)."""
    seed, sequence = reference.worker_seeds(seed1, seed2, threads)[k]
    rng = reference.pcg32_seeded(seed, sequence)
    edges = []
    for row in range(k, n, threads):
        for col in range(n):
            if col != row and probability(row, col) > reference.uniform_draw(rng):
                edges.append((row, col))
    return edges


@pytest.mark.parametrize("model", ["ER", "DD2"])
def test_long_rows_cross_draw_chunks(model):
    # Rows longer than one chunk of draws (2048 candidates), n - 1 not a multiple of any
    # lane count; worker 60 has a row (2060) whose own index lies in the second chunk.
    n, threads = 2100, 1000
    xyz = positions(n, 1, spread=100.0)
    if model == "ER":
        result = korvex.ER(n, 0.3, threads, 3, 4)
        probability = lambda i, j: 0.3
    else:
        result = korvex.DD2(n, 0.9, 0.05, xyz, threads, 3, 4)
        probability = lambda i, j: reference.decayed(0.9, 0.05, reference.distance(xyz[i], xyz[j]))
    edges = list(zip(result["row"], result["col"]))
    for k in (0, 60, 999):
        assert [e for e in edges if e[0] % threads == k] == worker_edges(n, threads, k, 3, 4, probability)


def test_unknown_kernel_name_is_refused(monkeypatch):
    monkeypatch.setenv("KORVEX_KERNEL", "sse9")
    names = ", ".join(KERNEL_NAMES[:-1]) + " or " + KERNEL_NAMES[-1]  # "plain, scalar, avx2 or avx512"
    with pytest.raises(ValueError, match=f"KORVEX_KERNEL must be {names}, not sse9$"):
        korvex.ER(5, 0.5, 1, 1, 2)
    monkeypatch.setenv("KORVEX_KERNEL", "plain")
    assert korvex.ER(5, 0.5, 1, 1, 2) == reference.ER(5, 0.5, 1, 1, 2)


@pytest.mark.parametrize("n", [1, 0, -3])
def test_no_pairs_reads_no_input(n):
    # With n <= 1 the inputs may be empty; nothing may be read from them.
    empty = {"row": [], "col": []}
    assert korvex.SBM(n, [], [], 2, 1, 2) == empty
    assert korvex.DD2(n, 0.5, 0.1, [], 2, 1, 2) == empty
    assert korvex.DD3(n, 0.5, 0.1, 0.5, 0.1, [], [], 2, 1, 2) == empty
    assert korvex.DD2_block_pre(n, [], [], [], 2, 1, 2) == empty
    assert korvex.DD2_block(n, [], [], [], 2, 1, 2) == empty
