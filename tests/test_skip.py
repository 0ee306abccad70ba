"""method="skip" of korvex_scale against the pure-Python model of the skip method
(tests/skip_reference.py) edge for edge, against its known answers, and in what it
promises whatever the seed: the same edges on any number of threads and as shards, edges
sorted by (row, col), every pair of probability 1 present and none of probability 0.
The distributions are tested in tests/test_skip_statistics.py."""

import json
import math
import os
import random
import sys
from pathlib import Path

import numpy as np
import pytest

import korvex_scale
import skip_reference
from conftest import INF, NAN, SANITIZER
from test_models import positions
from test_scale import FUNCTIONS, edges, model_inputs, scale

DATA = Path(__file__).resolve().parent / "data"
sys.path.insert(0, str(DATA))

import make_skip_known_answers  # noqa: E402

BLOCK = skip_reference.BLOCK_ROWS
KNOWN = json.loads(make_skip_known_answers.OUTPUT.read_text())["cases"]


def skip(name, n, inputs, **keywords):
    return scale(name, n, inputs, method="skip", **keywords)


def reference_edges(name, n, inputs, seeds, blocks=None):
    return getattr(skip_reference, name)(n, *inputs, *seeds, blocks=blocks)


# ---- the known answers and the reference ------------------------------------------------

def answer_of(case, result):
    rows, cols = result["row"], result["col"]
    if "row" in case:
        return {"row": rows, "col": cols}
    digest = make_skip_known_answers.exact_answers.edge_digest(rows, cols)
    return {"edges": len(rows), "first": [list(e) for e in zip(rows[: len(case["first"])], cols)], "sha256": digest}


def known(case):
    return {key: case[key] for key in ("row", "col", "edges", "first", "sha256") if key in case}


@pytest.mark.parametrize("case", KNOWN, ids=[case["name"] for case in KNOWN])
def test_module_gives_the_known_answers(case):
    *inputs, seed1, seed2 = case["args"]
    n, *model_args = inputs
    graph = skip(case["model"], n, model_args, seed1=seed1, seed2=seed2, threads=3)
    assert answer_of(case, edges(graph)) == known(case)


def test_the_script_reproduces_the_known_answers():
    assert make_skip_known_answers.render() == make_skip_known_answers.OUTPUT.read_text()


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("n, seeds", [(0, (1, 2)), (1, (1, 2)), (2, (3, 4)), (45, (2**64 - 1, 0)),
                                      (300, (12345678901234567890, 5)), (BLOCK + 40, (7, 2**63))])
def test_matches_the_reference(name, n, seeds):
    inputs = model_inputs(name, n, seed=n)
    assert edges(skip(name, n, inputs, seed1=seeds[0], seed2=seeds[1])) == reference_edges(name, n, inputs, seeds)


# Inputs at the edges of the bounds: rates of 1, growth with distance, no decay, one
# position for all, and positions that are NaN or infinite, with the reference's edges.
def edge_inputs(n):
    rng = random.Random(n)
    spread = [[rng.uniform(0, 8), rng.uniform(0, 8), rng.uniform(0, 2)] for _ in range(n)]
    awkward = [list(p) for p in spread]
    awkward[3], awkward[4], awkward[5] = [NAN, 0.0, 0.0], [INF, 1.0, 1.0], [-INF, 1.0, INF]
    awkward[6] = [1e300, 0.0, 0.0]
    together = [[0.5, -1.0, 2.0]] * n
    depths = [float(i % 3) for i in range(n)]
    types = [i % 4 for i in range(n)]
    return [
        ("DD2", (3.0, 1.0, spread)),          # p >= 1 near, < 1 far
        ("DD2", (0.02, -0.4, spread)),        # growing with distance
        ("DD2", (0.3, 0.0, awkward)),         # b = 0
        ("DD2", (0.8, 0.7, awkward)),
        ("DD2", (0.001, -1.0, awkward)),
        ("DD2", (0.2, 4.0, together)),
        ("DD3", (2.0, 0.5, 0.3, -0.2, awkward, depths)),
        ("DD2_block_pre", ([(0.9, 0.5), (2.0, 1.0), (0.01, -0.3), (0.5, 0.0)], types, awkward)),
        ("DD2_block", ([[[(0.9, 0.5), (2.0, 1.0), (0.01, -0.3), (0.5, 0.0)][(s + t) % 4] for t in range(4)]
                        for s in range(4)], types, spread)),
    ]


@pytest.mark.parametrize("index", range(len(edge_inputs(8))))
def test_bounds_at_their_edges_match_the_reference(index):
    n = 160
    name, inputs = edge_inputs(n)[index]
    inputs = tuple(list(value) if not isinstance(value, float) else value for value in inputs)
    assert edges(skip(name, n, inputs, seed1=11, seed2=12)) == reference_edges(name, n, inputs, (11, 12))


# ER's and SBM's runs carry the rest of their ending jump into the block's next run that
# draws: inputs where that next run has another rate, rate 0 or 1 (which leave the carry
# alone), the least rates (w = -inf), rates just below 1, a class of the row alone
# (passed over), or lies in the next row; the reference's edges over several seeds.
TINY = 5e-324


def carry_inputs():
    mixed = [i % 5 for i in range(70)]
    singletons = [0] * 30 + [1] + [2] * 25 + [3] + [0] * 20 + [4]  # types 1, 3 and 4 met once
    many_types = [[(0.0, 1.0, 0.3, 0.05, 0.6)[(3 * s + t) % 5] * ((s + t) % 4 + 1) / 4 for t in range(40)]
                  for s in range(40)]
    return [
        ("ER", 2, (0.5,)),
        ("ER", 2, (1 - 2.0**-53,)),
        ("ER", 150, (1 - 2.0**-53,)),
        ("ER", 150, (0.999,)),
        ("ER", 150, (TINY,)),
        ("ER", 150, (1e-300,)),
        ("ER", 2 * BLOCK + 3, (0.002,)),
        ("SBM", 2, ([[0.5, 0.3], [0.7, 0.2]], [0, 1])),
        ("SBM", 70, ([[0.3, 0.0, 0.05, 1.0, 0.2], [1.0, 0.1, 0.0, 0.4, 0.02], [0.0, 0.5, 1.0, 0.01, 0.0],
                      [0.05, 1.0, 0.3, 0.0, 0.6], [2.0, NAN, 0.07, -1.0, 0.9]], mixed)),
        ("SBM", 78, ([[0.02, 0.5, 0.1, 0.9, 0.3]] * 5, singletons)),
        ("SBM", 70, ([[TINY, 0.4, 1e-300, 0.2, TINY], [0.2, TINY, 0.9, 1e-300, 0.05], [1e-300, 0.6, 0.05, TINY, 0.3],
                      [0.5, 1e-300, TINY, 0.1, 1.0], [TINY, 0.0, 0.7, 1e-300, 0.25]], mixed)),
        ("SBM", 70, ([[1 - 2.0**-53, 0.5, 0.999, 1.0, 0.01], [0.999999, 1e-300, 0.5, 0.0, 1 - 2.0**-53]] * 3, mixed)),
        # More types than a block keeps the runs of (skip_part.hpp, KindRuns: 512 runs, 12
        # kinds of 40 classes): the rows of the other types take their rates row by row.
        ("SBM", 150, (many_types, [(7 * i) % 40 for i in range(150)])),
    ]


# SBM's rows past 48 cols are merged from their classes' increasing runs (skip_part.hpp,
# merge_row_classes; on the kernel's vector lanes where it has them, row_merge_lanes.hpp):
# rows of about 60, 150 and 500 cols in 2, 3 (a run left over at a level), 8 and 9
# classes, types at random or in blocks of nodes, with rates of 1 and 0 among them;
# pairs of 500 cols are merged as two halves. The reference's edges.
def long_row_inputs():
    rng = random.Random(35)
    at_random = [rng.randrange(8) for _ in range(700)]
    return [
        ("SBM", 130, ([[0.5, 0.4], [0.45, 0.6]], [i % 2 for i in range(130)])),
        ("SBM", 400, ([[0.3, 1.0, 0.2], [0.4, 0.0, 0.5], [0.35, 0.45, 0.3]], [rng.randrange(3) for _ in range(400)])),
        ("SBM", 700, ([[0.7 + 0.02 * t for t in range(8)]] * 8, at_random)),
        ("SBM", 700, ([[0.2 + 0.01 * t for t in range(8)]] * 8, at_random)),
        ("SBM", 600, ([[(0.1, 0.9, 1.0, 0.3, 0.0, 0.6, 0.25, 0.8, 0.5)[(s + t) % 9] for t in range(9)] for s in range(9)],
                      [i * 9 // 600 for i in range(600)])),
    ]


@pytest.mark.parametrize("index", range(len(long_row_inputs())))
@pytest.mark.parametrize("seeds", [(3, 4), (2**64 - 1, 9)])
def test_long_rows_match_the_reference(index, seeds):
    name, n, inputs = long_row_inputs()[index]
    assert edges(skip(name, n, inputs, seed1=seeds[0], seed2=seeds[1])) == reference_edges(name, n, inputs, seeds)


@pytest.mark.parametrize("index", range(len(carry_inputs())))
@pytest.mark.parametrize("seeds", [(1, 2), (2**64 - 1, 5), (77, 2**63), (0, 0)])
def test_carried_jumps_match_the_reference(index, seeds):
    name, n, inputs = carry_inputs()[index]
    expected = reference_edges(name, n, inputs, seeds)
    assert edges(skip(name, n, inputs, seed1=seeds[0], seed2=seeds[1], threads=2)) == expected


def test_the_reference_carries_through_the_corner_cases(monkeypatch):
    # Listed jump logarithms in place of draws, the same as tests/native/test_skip.cpp's
    # (runs_carry_their_ending_jumps), and the visits and carries the rule gives for them.
    def listed(logs):
        values = iter(logs * 10)
        monkeypatch.setattr(skip_reference, "jump_log", lambda rng: next(values))

    least, half_log = 2.0**-1074, math.log1p(-0.5)
    listed([0.0, -2.0, -1.0, -0.25, -3.0, -50.0, 0.0, -0.125])
    carry = [None]
    runs = [((0.5, 4), [0, 3], None),                      # l = 0: j = -0.0, the next position
            ((least, 10), [], -1.0),                       # w = -inf: j = +inf ends the run
            ((1.0, 3), [0, 1, 2], -1.0), ((0.0, 3), [], -1.0),  # neither touches the carry
            ((0.5, 1), [], -1.0 - half_log),               # a carry that ends its run
            ((0.25, 3), [1, 2], None),                     # one that does not
            ((least, 10), [], -3.0),
            ((0.5, 8), [4], -50.0 - 3.0 * half_log),
            ((0.5, 100), [69, 70, 71, 72, 75, 77, 78, 83], None),
            ((least, 2**31 - 1), [], None), ((0.5, 2), [], None), ((0.5, 3), [], None)]
    for (rate, length), visits, rest in runs:
        assert list(skip_reference.geometric_run(None, rate, length, carry)) == visits, (rate, length)
        if rest is not None:
            assert carry[0] == rest, (rate, length)
    # l = 0 at the least rate: j = 0 * -inf is NaN, the rest 10 * 5e-324 is above 0 and
    # carried as +0, which the next least rate's run ends on too, and a rate of 1/2 visits
    # its first position with.
    listed([0.0, -1.0])
    carry = [None]
    for (rate, length), visits in (((least, 10), []), ((least, 10), []), ((0.5, 3), [0, 2])):
        assert list(skip_reference.geometric_run(None, rate, length, carry)) == visits
        assert carry[0] is None or math.copysign(1.0, carry[0]) == 1.0 and carry[0] == 0.0


# ---- independent of threads and shards ---------------------------------------------------

@pytest.mark.parametrize("name", FUNCTIONS)
def test_threads_and_shards_give_the_same_edges(name):
    n = 4 * BLOCK + 100  # five blocks
    inputs = model_inputs(name, n, seed=3)
    whole = skip(name, n, inputs, threads=1, seed1=5, seed2=6)
    assert whole.parts == 5 and whole.workers is None and whole.method == "skip"
    for threads in (2, 15):
        other = skip(name, n, inputs, threads=threads, seed1=5, seed2=6)
        assert np.array_equal(other.row, whole.row) and np.array_equal(other.col, whole.col), threads
    shards = [skip(name, n, inputs, threads=t, seed1=5, seed2=6, shard=cut)
              for t, cut in ((2, (0, 2)), (15, (2, 4)), (1, (4, None)))]
    assert [g.shard for g in shards] == [(0, 2), (2, 4), (4, 5)]
    assert np.array_equal(np.concatenate([g.row for g in shards]), whole.row)
    assert np.array_equal(np.concatenate([g.col for g in shards]), whole.col)
    # A shard is its blocks of rows, and the reference agrees on a block on its own.
    assert edges(shards[2]) == reference_edges(name, n, inputs, (5, 6), blocks=(4, 5))


@pytest.mark.parametrize("n, parts", [(0, 0), (1, 1), (BLOCK, 1), (BLOCK + 1, 2), (10 * BLOCK - 1, 10)])
def test_parts_are_blocks_of_rows(n, parts):
    graph = korvex_scale.ER(n, 0.0, method="skip", seed1=1, seed2=2)
    assert (graph.parts, graph.shard) == (parts, (0, parts))
    with pytest.raises(ValueError, match="shard"):
        korvex_scale.ER(n, 0.0, method="skip", shard=(0, parts + 1))


def test_workers_are_refused():
    with pytest.raises(ValueError, match="workers"):
        korvex_scale.DD2(3, 0.5, 0.5, [[0, 0, 0]] * 3, method="skip", workers=1)


# About 10^6 edges, in runs of blocks small enough that on several threads the threads
# that sweep them also copy them into the arrays (module/run_gather.hpp); on one thread
# the run's pages move into the arrays instead.
GATHERED_CALLS = {
    "ER": (300_000, (1e-5,)),
    "SBM": (300_000, ([[1e-5, 2e-5], [0.5e-5, 1.5e-5]], np.arange(300_000) % 2)),
}


@pytest.mark.parametrize("name", sorted(GATHERED_CALLS))
def test_runs_copied_by_their_own_threads_keep_the_edges(name):
    n, inputs = GATHERED_CALLS[name]
    call = getattr(korvex_scale, name)
    whole = call(n, *inputs, method="skip", threads=1, seed1=7, seed2=8)
    assert len(whole) > 2**19
    for threads in (2, 4, 15, 64):
        other = call(n, *inputs, method="skip", threads=threads, seed1=7, seed2=8)
        assert np.array_equal(other.row, whole.row) and np.array_equal(other.col, whole.col), threads
        assert other.row.flags.writeable and other.col.flags.writeable
    shards = [call(n, *inputs, method="skip", threads=15, seed1=7, seed2=8, shard=cut) for cut in ((0, 150), (150, None))]
    assert np.array_equal(np.concatenate([g.row for g in shards]), whole.row)
    assert np.array_equal(np.concatenate([g.col for g in shards]), whole.col)


def test_an_exception_from_the_progress_callable_stops_a_call_whose_threads_copy():
    # 2^26 rows of about 0.01 edges each on two threads, in runs of about 70 000 edges: the
    # rows' own cost, about 0.2 s on a 15-core AMD EPYC, four times the 50 ms before the
    # first report (2^24 rows took about 60 ms there, and sometimes ended before it).
    n, p = 2**26, 1.25e-10
    seen = []

    def progress(done, total):
        seen.append((done, total))
        raise Stop(done, total)

    with pytest.raises(Stop):
        korvex_scale.ER(n, p, method="skip", threads=2, seed1=1, seed2=2, progress=progress)
    assert len(seen) == 1 and seen[0][0] < seen[0][1]  # stopped while the blocks ran
    again = korvex_scale.ER(n, p, method="skip", threads=2, seed1=1, seed2=2)
    alone = korvex_scale.ER(n, p, method="skip", threads=1, seed1=1, seed2=2)
    assert np.array_equal(again.row, alone.row) and np.array_equal(again.col, alone.col)


@pytest.mark.unsanitized
def test_limits_around_a_call_whose_threads_copy():
    # Under address-space limits from nothing to enough: the threads, the runs' buffers and
    # the arrays' blocks (refused: the hand-over makes its own) each run out in some cases;
    # every call ends in MemoryError, RuntimeError or the exact edges, leaves no thread
    # behind, and the process goes on.
    import subprocess
    import textwrap

    from test_faults import PRELUDE

    script = PRELUDE + textwrap.dedent(
        """
        import hashlib, korvex_scale

        def digest():
            g = korvex_scale.ER(300_000, 1e-5, method="skip", threads=15, seed1=7, seed2=8)
            return hashlib.sha256(g.row.tobytes() + g.col.tobytes()).hexdigest()

        exact = digest()
        outcomes = set()
        for headroom in range(0, 49 << 20, 2 << 20):
            limit_address_space(headroom)
            try:
                outcomes.add("exact" if digest() == exact else "wrong")
            except (MemoryError, RuntimeError) as error:
                outcomes.add(type(error).__name__)
            unlimit()
        print(" ".join(sorted(outcomes)))
        print(thread_count(), digest() == exact)
        """
    )
    # NumPy's BLAS would start threads of its own, which the count below would see.
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                          cwd=Path(__file__).parent, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    outcomes = set(lines[0].split())
    assert outcomes <= {"MemoryError", "RuntimeError", "exact"} and {"MemoryError", "exact"} <= outcomes, lines
    assert lines[1] == "1 True"


# ---- what holds for every seed -----------------------------------------------------------

def pair_probabilities(name, n, inputs):
    """clamp(p(row, col), 0, 1), NaN -> 0, from the inputs, for every ordered pair."""
    p = np.zeros((n, n))
    probability = {
        "ER": lambda i, j: inputs[0],
        "SBM": lambda i, j: inputs[0][inputs[1][i]][inputs[1][j]],
    }
    for i in range(n):
        for j in range(n):
            if i != j:
                p[i, j] = skip_reference.clamped(probability[name](i, j) if name in probability
                                                 else distance_probability(name, inputs, i, j))
    return p


def distance_probability(name, inputs, i, j):
    import reference

    if name == "DD2":
        a, b, xyz = inputs
        return reference.decayed(a, b, reference.distance(xyz[i], xyz[j]))
    if name == "DD2_block_pre":
        rules, types, xyz = inputs
        return reference.decayed(*rules[types[i]], reference.distance(xyz[i], xyz[j]))
    if name == "DD2_block":
        rules, types, xyz = inputs
        return reference.decayed(*rules[types[i]][types[j]], reference.distance(xyz[i], xyz[j]))
    a1, b1, a2, b2, xyz, depths = inputs
    d = reference.distance(xyz[i], xyz[j])
    delta = depths[i] - depths[j]
    if delta < 0:
        return reference.decayed(a1, b1, d)
    if delta > 0:
        return reference.decayed(a2, b2, d)
    return ((a1 * a2) * reference.exp(d * -(b1 + b2))) * 0.5


def sure_inputs(n):
    """Inputs where many pairs have probability exactly 1 or 0."""
    rng = random.Random(7)
    xyz = [[rng.uniform(0, 6), rng.uniform(0, 6), 0.0] for _ in range(n)]
    xyz[2], xyz[3], xyz[4] = [NAN, 0.0, 0.0], [INF, 0.0, 0.0], [0.0, -INF, 0.0]
    types = [i % 3 for i in range(n)]
    return [
        ("ER", (1.0,)), ("ER", (INF,)), ("ER", (0.0,)), ("ER", (NAN,)), ("ER", (-1.0,)),
        ("SBM", ([[1.0, 0.0, 2.0], [NAN, 1.0, -3.0], [0.25, 1.0, 1.0]], types)),
        ("DD2", (2.0, 0.5, xyz)),          # p >= 1 within log(2) / 0.5; NaN/inf: 0
        ("DD2", (1.0, 0.0, xyz)),          # 1 where d is finite
        ("DD2", (0.5, -INF, xyz)),         # 1 wherever d > 0
        ("DD2", (0.7, -0.3, xyz)),         # an infinite distance: p = inf -> 1
        ("DD2", (1.5, 40.0, [[1.0, 1.0, 1.0]] * n)),  # every node at one position
        ("DD3", (1.0, 0.0, 3.0, 2.0, xyz, [float(i % 2) for i in range(n)])),
        ("DD2_block_pre", ([(1.0, 0.0), (2.0, 1.0), (0.0, 1.0)], types, xyz)),
        ("DD2_block", ([[(1.0, 0.0), (3.0, 2.0), (NAN, 1.0)], [(1.0, -0.5), (0.0, 0.0), (2.0, 0.1)],
                        [(-1.0, 0.0), (1.0, INF), (1.0, 0.0)]], types, xyz)),
    ]


@pytest.mark.parametrize("index", range(len(sure_inputs(8))))
@pytest.mark.parametrize("seeds", [(1, 2), (2**64 - 1, 3)])
def test_every_sure_pair_and_no_impossible_one(index, seeds):
    n = 90
    name, inputs = sure_inputs(n)[index]
    graph = skip(name, n, inputs, seed1=seeds[0], seed2=seeds[1], threads=2)
    p = pair_probabilities(name, n, inputs)
    kept = np.zeros((n, n), dtype=bool)
    kept[graph.row, graph.col] = True
    assert len(graph) == kept.sum(), "an edge came out twice"
    assert np.all(kept[p == 1.0]), "a pair of probability 1 is missing"
    assert not np.any(kept[p == 0.0]), "a pair of probability 0 was kept"
    order = graph.row.astype(np.int64) * n + graph.col
    assert np.all(np.diff(order) > 0), "edges are not sorted by (row, col)"


@pytest.mark.parametrize("n", [0, 1, 2])
def test_tiny_graphs(n):
    for name in FUNCTIONS:
        graph = skip(name, n, model_inputs(name, n), seed1=1, seed2=2)
        assert len(graph) <= n * (n - 1)
    assert len(korvex_scale.ER(n, 1.0, method="skip")) == n * (n - 1)


def test_unplaced_nodes_have_no_edges_where_b_is_positive():
    n = 400
    xyz = positions(n, 4)
    for node, value in ((10, [NAN, 0, 0]), (11, [INF, 0, 0]), (12, [0, -INF, 0]), (13, [0, 0, NAN])):
        xyz[node] = value
    graph = korvex_scale.DD2(n, 1.0, 0.01, xyz, method="skip", seed1=3, seed2=4)
    assert len(graph) > 0
    assert not np.isin(graph.row, [10, 11, 12, 13]).any() and not np.isin(graph.col, [10, 11, 12, 13]).any()


# ---- the call around the method ------------------------------------------------------------

def test_progress_counts_the_rows_of_the_selected_blocks():
    calls = []
    n = 3 * BLOCK + 5
    graph = korvex_scale.ER(n, 0.001, method="skip", threads=2, seed1=1, seed2=2, shard=(1, 4),
                            progress=lambda done, total: calls.append((done, total)))
    total = n - BLOCK
    assert calls and calls[-1] == (total, total)
    assert all(t == total for _, t in calls)
    assert edges(graph) == edges(korvex_scale.ER(n, 0.001, method="skip", seed1=1, seed2=2, shard=(1, 4)))


class Stop(Exception):
    pass


def test_an_exception_from_the_progress_callable_stops_the_call():
    def progress(done, total):
        raise Stop(done, total)

    with pytest.raises(Stop):
        korvex_scale.DD2(8 * BLOCK, 0.9, 2.0, positions(8 * BLOCK, 2), method="skip", threads=2,
                         progress=progress)
    assert len(korvex_scale.ER(50, 1.0, method="skip")) == 50 * 49


INTERRUPTED_CHILD = """
import os, signal, threading, time
import korvex_scale
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.perf_counter()
try:
    # 2^28 rows of about one jump each: many seconds of work, and no memory for edges.
    korvex_scale.ER(2**28, 1e-12, method="skip", threads=2, seed1=1, seed2=2)
except KeyboardInterrupt:
    print("interrupted after", time.perf_counter() - start)
"""


def test_ctrl_c_stops_a_skip_call():
    import subprocess

    tests = Path(__file__).parent
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_CHILD], capture_output=True, text=True, timeout=300,
                          cwd=tests)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith("interrupted after"), (done.stdout, done.stderr[-2000:])


# ---- while the targets and lists are made --------------------------------------------------
# Before its first row the skip method builds the targets' trees on the calling thread and,
# for the distance models, the rows' groups and candidate lists: seconds at millions of
# nodes. Ctrl-C and the progress callable are seen there as in the sweep.

def preparation_inputs(name, n):
    """Inputs whose preparation takes long at large n and whose sweep keeps few edges: about
    one node per unit of volume and a steep decay, or small block probabilities."""
    import numpy as np

    types = (np.arange(n) % 3).astype(np.uint8)
    if name == "SBM":
        return [[1e-9, 2e-9, 0.0]] * 3, types
    xyz = np.random.default_rng(5).random((n, 3)) * n ** (1 / 3)
    rules = [(0.9, 10.0), (0.5, 12.0), (1.0, 20.0)]
    return {"DD2": (0.9, 10.0, xyz), "DD2_block": ([rules] * 3, types, xyz)}[name]


# (model, nodes, when the signal comes as a share of the preparation's time): SBM's
# preparation is mostly its one pass over the nodes by type after the input's conversion;
# DD2_block's second half is the rows' own tree, made with the lists.
PREPARATIONS = [("DD2", 3_000_000, 0.25), ("DD2_block", 2_000_000, 0.75), ("SBM", 100_000_000, 0.6)]


def prepared_call(name, n, inputs):
    """The call's preparation alone (no block selected), with the times of its reports."""
    import time

    reports, start = [], time.monotonic()
    getattr(korvex_scale, name)(n, *inputs, method="skip", threads=2, shard=(0, 0),
                                progress=lambda done, total: reports.append((time.monotonic() - start, done, total)))
    return time.monotonic() - start, reports


@pytest.mark.parametrize("name", ["DD2", "DD2_block"])
def test_progress_is_reported_while_the_targets_and_lists_are_made(name):
    import time

    n = 1_000_000 if not SANITIZER else 500_000
    inputs = preparation_inputs(name, n)
    prepared, reports = prepared_call(name, n, inputs)
    # Every POLL_INTERVAL (50 ms) with no row done, not once at the end: a bar shows the
    # call alive and a callable can stop it.
    assert len(reports) >= 3 and reports[0][0] < prepared / 2, (prepared, reports[:3])
    assert {(done, total) for _, done, total in reports} == {(0, 0)}
    # The whole call: (0, n) while it prepares, then the rows as they are swept, never
    # decreasing or over the total, and (n, n) at the end.
    seen, start = [], time.monotonic()

    def progress(done, total):
        seen.append((time.monotonic() - start, done, total))

    graph = getattr(korvex_scale, name)(n, *inputs, method="skip", threads=2, seed1=1, seed2=2, progress=progress)
    assert seen[0][0] < prepared / 2 and seen[0][1:] == (0, n), seen[:3]
    assert {total for _, _, total in seen} == {n}
    dones = [done for _, done, _ in seen]
    assert dones == sorted(dones) and dones[-1] == n and max(dones) <= n
    assert len(graph) < n  # the sweep kept few edges


PREPARATION_INTERRUPTED = """
import json, os, signal, sys, threading, time
import numpy as np
import korvex_scale
from test_skip import prepared_call, preparation_inputs

signal.signal(signal.SIGINT, signal.default_int_handler)
name, n, at = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
call = getattr(korvex_scale, name)

def rss():
    return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

def small():
    graph = call(500, *preparation_inputs(name, 500), method="skip", threads=3, seed1=1, seed2=2)
    return graph.row.tolist(), graph.col.tolist()

before = small()
tasks = len(os.listdir("/proc/self/task"))  # NumPy's own threads included
inputs = preparation_inputs(name, n)
prepared, _ = prepared_call(name, n, inputs)
rss_before = rss()
sent = []

def interrupt():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

start = time.monotonic()
threading.Timer(at * prepared, interrupt).start()
try:
    call(n, *inputs, method="skip", threads=2, seed1=1, seed2=2)
    outcome, latency = "returned", time.monotonic() - start
except KeyboardInterrupt:
    outcome, latency = "interrupted", time.monotonic() - sent[0]
del inputs
print(json.dumps({"outcome": outcome, "latency": latency, "prepared": prepared, "at": at,
                  "grown": rss() - rss_before, "tasks": len(os.listdir("/proc/self/task")) - tasks,
                  "healthy": small() == before}))
"""


@pytest.mark.parametrize("name, n, at", PREPARATIONS, ids=[case[0] for case in PREPARATIONS])
def test_ctrl_c_while_the_targets_and_lists_are_made(name, n, at):
    import subprocess

    if SANITIZER:
        n //= 4
    done = subprocess.run([sys.executable, "-c", PREPARATION_INTERRUPTED, name, str(n), str(at)],
                          capture_output=True, text=True, timeout=600, cwd=Path(__file__).parent)
    assert done.returncode == 0, done.stderr[-3000:]
    result = json.loads(done.stdout.splitlines()[-1])
    assert result["outcome"] == "interrupted", result
    # The signal comes well inside a preparation long enough to tell; before the build
    # looked, KeyboardInterrupt waited for the rest of it.
    assert result["prepared"] > 0.5, result
    assert result["latency"] < (1 - at) * result["prepared"] / 2, result
    # Nothing left behind: no thread, none of the targets' memory (hundreds of MB), and
    # the next call works. (AddressSanitizer keeps freed blocks in its quarantine, so the
    # memory is checked there by LeakSanitizer instead: tests/test_leaks.py.)
    assert result["tasks"] == 0, result
    if SANITIZER != "address":
        assert result["grown"] < 64 << 20, result
    assert result["healthy"], result


def test_the_lock_is_released_while_the_blocks_run():
    from test_scale_native import counted_during

    import korvex

    # Both calls take a while and keep no edges; a Python thread counts while each runs.
    # (2^26 rows: a row without an edge takes a few nanoseconds, 2^24 of them on two
    # threads were over too soon for the count to tell.)
    held = counted_during(lambda: korvex.ER(6000, 1e-9, 1, 1, 2))
    released = counted_during(lambda: korvex_scale.ER(2**26, 1e-12, method="skip", threads=2, seed1=1, seed2=2))
    assert released > 20 * max(held, 1), (held, released)
