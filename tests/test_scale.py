"""korvex_scale against korvex and the pure-Python reference: the same edges in the same order
for every (workers, threads), shards that concatenate to the whole, recorded seeds that
reproduce, the same refusals as korvex, the keywords' own checks, progress reports and the
Graph result's conversions."""

import doctest
import importlib.metadata
import os
import random
import subprocess
import sys
import threading
from decimal import Decimal
from fractions import Fraction

import korvex
import numpy as np
import pytest

import korvex_scale
from korvex_scale import Graph
import reference
from conftest import INF, NAN
from model_registry import NAMES, SEEDS
from hostile_inputs import Index, IntOnly
from model_registry import positions
from test_models import CONVERSION_FAILURES, PRECONDITION_FAILURES

FUNCTIONS = NAMES
U64_MAX = 2**64 - 1
# (workers, threads): one worker, fewer workers than threads, as many, and far more.
SCHEDULES = [(1, 1), (1, 4), (3, 1), (2, 5), (8, 8), (7, 3), (30, 4), (64, 2)]


def model_inputs(name, n, seed=0):
    """Inputs built as tests/test_models.py builds them: positions with coincident pairs and
    special coordinates, random types, ragged and special-valued tables."""
    rng = random.Random(seed)
    xyz = positions(n, rng.randrange(2**32), special=(NAN, INF))
    types = [rng.randrange(3) for _ in range(n)]
    rules = [(0.9, 0.3), (1.0, 0.0), (0.4, -0.5), (NAN, 0.1), (0.8, INF), (3.0, 0.7)]
    return {
        "ER": (0.2,),
        "SBM": ([[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]], types),
        "DD2": (0.9, 0.3, xyz),
        "DD3": (0.9, 0.2, 0.6, 0.4, xyz, [[0.0, -0.0, INF, -INF, NAN, 1.0][i % 6] for i in range(n)]),
        "DD2_block_pre": (rules[:3], types, xyz),
        "DD2_block": ([[rng.choice(rules) for _ in range(3)] for _ in range(3)], types, xyz),
    }[name]


def numpy_inputs(name, n, seed=0):
    """The same inputs as NumPy arrays where a model takes arrays."""
    converted = []
    for value in model_inputs(name, n, seed):
        if isinstance(value, list) and value and not isinstance(value[0], int):
            converted.append(np.array(value, dtype=np.float64))
        elif isinstance(value, list):
            converted.append(np.array(value, dtype=np.uint8))
        else:
            converted.append(value)
    return tuple(converted)


def scale(name, n, inputs, **keywords):
    return getattr(korvex_scale, name)(n, *inputs, **keywords)


def edges(graph):
    return {"row": graph.row.tolist(), "col": graph.col.tolist()}


def assert_arrays(graph):
    for array in (graph.row, graph.col):
        assert isinstance(array, np.ndarray) and array.dtype == np.int32 and array.ndim == 1
        assert array.flags.c_contiguous
    assert len(graph.row) == len(graph.col) == len(graph)


# ---- the same edges as korvex and the reference ----------------------------------------

@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("workers, threads", SCHEDULES)
def test_same_edges_as_korvex(name, workers, threads):
    n = 70
    inputs = model_inputs(name, n, workers)
    for seed1, seed2 in SEEDS[:3]:
        expected = getattr(korvex, name)(n, *inputs, workers, seed1, seed2)
        graph = scale(name, n, inputs, workers=workers, threads=threads, seed1=seed1, seed2=seed2)
        assert_arrays(graph)
        assert edges(graph) == expected, (name, workers, threads, seed1, seed2)
        assert (graph.n, graph.workers, graph.seed1, graph.seed2) == (n, workers, seed1, seed2)
        assert (graph.method, graph.parts, graph.shard) == ("exact", workers, (0, workers))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_numpy_inputs_give_the_edges_of_lists(name):
    n = 60
    expected = getattr(korvex, name)(n, *model_inputs(name, n), 5, 11, 12)
    assert expected["row"]
    graph = scale(name, np.int32(n), numpy_inputs(name, n), workers=np.int64(5), threads=np.uint8(2),
                  seed1=np.uint64(11), seed2=np.int16(12))
    assert edges(graph) == expected
    assert type(graph.n) is int and type(graph.workers) is int and type(graph.seed1) is int


@pytest.mark.parametrize("workers, threads", [(1024, 4), (300, 15)])
def test_many_more_workers_than_threads(workers, threads):
    n = 2500
    expected = korvex.ER(n, 0.01, workers, 5, 6)
    graph = korvex_scale.ER(n, 0.01, workers=workers, threads=threads, seed1=5, seed2=6)
    assert edges(graph) == expected
    assert graph.parts == workers


# Parts large enough to leave the heap for pages of their own, which then move into the
# arrays (shifted within their pages) rather than being copied; and a result as large made
# of parts that stay on the heap (9 workers). tests/native/test_page_gather.cpp has the
# mixtures and page offsets.
@pytest.mark.parametrize("name, inputs, workers, threads", [
    ("ER", (0.6,), 1, 3),
    ("ER", (0.6,), 5, 2),
    ("ER", (0.6,), 9, 9),
    ("DD2", (1.0, 0.05, positions(1500, 3)), 4, 3),
])
def test_large_parts_give_the_edges_of_korvex(name, inputs, workers, threads):
    n = 1500
    expected = getattr(korvex, name)(n, *inputs, workers, 21, 22)
    graph = scale(name, n, inputs, workers=workers, threads=threads, seed1=21, seed2=22)
    assert_arrays(graph)
    assert len(graph) > 2**18
    assert np.array_equal(graph.row, np.array(expected["row"], dtype=np.int32))
    assert np.array_equal(graph.col, np.array(expected["col"], dtype=np.int32))
    graph.row[:1] = -1  # the arrays are the caller's to change
    assert graph.row[0] == -1


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("n", [0, 1, 2, 19])
def test_matches_the_reference(name, n):
    inputs = model_inputs(name, n, n)
    for workers, threads in [(1, 2), (4, 3), (25, 2)]:
        for seed1, seed2 in SEEDS[3:]:
            expected = getattr(reference, name)(n, *inputs, workers, seed1, seed2)
            graph = scale(name, n, inputs, workers=workers, threads=threads, seed1=seed1, seed2=seed2)
            assert edges(graph) == expected, (name, n, workers, threads, seed1, seed2)


@pytest.mark.parametrize("seed1, seed2", [(U64_MAX, U64_MAX), (U64_MAX, 0), (3, U64_MAX)])
def test_the_largest_seed_is_an_explicit_seed(monkeypatch, seed1, seed2):
    # korvex reserves 2**64 - 1 for its clock-derived seeds; here it is a seed like any other,
    # so the reference's explicit stream (with that reservation lifted) gives the edges.
    monkeypatch.setattr(reference, "AUTO_SEED", None)
    n = 23
    expected = reference.ER(n, 0.3, 3, seed1, seed2)
    for threads in (1, 2):
        graph = korvex_scale.ER(n, 0.3, workers=3, threads=threads, seed1=seed1, seed2=seed2)
        assert edges(graph) == expected


@pytest.mark.parametrize("affinity, cpus, expected", [({0, 3, 5}, 16, 3), (None, 6, 6), (None, None, 1)])
def test_threads_and_workers_default_to_the_usable_cpus(monkeypatch, affinity, cpus, expected):
    if affinity is None:
        monkeypatch.delattr(os, "sched_getaffinity", raising=False)
    else:
        monkeypatch.setattr(os, "sched_getaffinity", lambda pid: affinity)
    monkeypatch.setattr(os, "cpu_count", lambda: cpus)
    graph = korvex_scale.ER(40, 0.3, seed1=6, seed2=7)
    assert graph.workers == graph.parts == expected
    assert edges(graph) == korvex.ER(40, 0.3, expected, 6, 7)
    # threads alone sets the number of workers too; workers alone leaves threads at the default
    assert korvex_scale.ER(40, 0.3, threads=5, seed1=6, seed2=7).workers == 5
    assert edges(korvex_scale.ER(40, 0.3, workers=9, seed1=6, seed2=7)) == korvex.ER(40, 0.3, 9, 6, 7)


# ---- shards ------------------------------------------------------------------------

@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("workers, cuts", [(1, (0, 1)), (5, (2, 3)), (9, (0, 4)), (9, (4, 9)), (12, (5, 5))])
def test_shards_concatenate_to_the_whole(name, workers, cuts):
    n = 45
    inputs = model_inputs(name, n)
    common = dict(workers=workers, threads=3, seed1=8, seed2=9)
    whole = scale(name, n, inputs, **common)
    a, b = cuts
    pieces = [scale(name, n, inputs, shard=shard, **common) for shard in [(0, a), (a, b), (b, None)]]
    assert [piece.shard for piece in pieces] == [(0, a), (a, b), (b, workers)]
    assert all(piece.parts == workers for piece in pieces)
    assert np.concatenate([piece.row for piece in pieces]).tolist() == whole.row.tolist()
    assert np.concatenate([piece.col for piece in pieces]).tolist() == whole.col.tolist()
    # A shard is exactly the rows of its workers: row r belongs to worker r % workers.
    for piece in pieces:
        first, stop = piece.shard
        assert all(first <= r % workers < stop for r in piece.row.tolist())


def test_one_shard_per_worker_is_each_workers_stream():
    n, workers = 40, 6
    whole = edges(korvex_scale.ER(n, 0.3, workers=workers, seed1=1, seed2=2))
    rows, cols = [], []
    for k in range(workers):
        piece = korvex_scale.ER(n, 0.3, workers=workers, threads=1, seed1=1, seed2=2, shard=(k, k + 1))
        assert set(piece.row.tolist()) <= set(range(k, n, workers))
        rows += piece.row.tolist()
        cols += piece.col.tolist()
    assert {"row": rows, "col": cols} == whole


# ---- seeds -------------------------------------------------------------------------

@pytest.mark.parametrize("given", [{}, {"seed1": 77}, {"seed2": 78}])
def test_recorded_seeds_reproduce_the_graph(given):
    n = 80
    first = korvex_scale.DD2(n, 0.9, 0.2, positions(n, 1), workers=4, threads=2, **given)
    for key, value in given.items():
        assert getattr(first, key) == value
    assert 0 <= first.seed1 <= U64_MAX and 0 <= first.seed2 <= U64_MAX
    again = korvex_scale.DD2(n, 0.9, 0.2, positions(n, 1), workers=4, threads=3,
                             seed1=first.seed1, seed2=first.seed2)
    assert edges(again) == edges(first)
    assert edges(first) == korvex.DD2(n, 0.9, 0.2, positions(n, 1), 4, first.seed1, first.seed2)
    # A shard computed elsewhere from the recorded seeds is that part of this graph.
    shard = korvex_scale.DD2(n, 0.9, 0.2, positions(n, 1), workers=4, seed1=first.seed1,
                             seed2=first.seed2, shard=(1, 3))
    mask = np.isin(first.row % 4, [1, 2])
    assert shard.row.tolist() == first.row[mask].tolist() and shard.col.tolist() == first.col[mask].tolist()


def test_left_out_seeds_are_drawn_afresh_for_every_call():
    drawn = [korvex_scale.ER(30, 0.5, workers=2) for _ in range(4)]
    assert len({g.seed1 for g in drawn}) == 4 and len({g.seed2 for g in drawn}) == 4
    assert len({tuple(g.row.tolist()) + tuple(g.col.tolist()) for g in drawn}) == 4


def test_left_out_seeds_come_from_the_system_entropy(monkeypatch):
    supplied = iter([(5).to_bytes(8, "little"), (2**64 - 1).to_bytes(8, "little")])
    monkeypatch.setattr(os, "urandom", lambda size: next(supplied))
    graph = korvex_scale.ER(20, 0.5, workers=3)
    assert (graph.seed1, graph.seed2) == (5, U64_MAX)


# ---- refusals ------------------------------------------------------------------------

def korvex_error(name, args):
    with pytest.raises(Exception) as caught:
        getattr(korvex, name)(*args)
    return caught.value


@pytest.mark.parametrize("name, args", CONVERSION_FAILURES + [(case[0], case[1]) for case in PRECONDITION_FAILURES])
def test_inputs_korvex_refuses_are_refused_alike(name, args):
    expected = korvex_error(name, args)
    *model_args, threads = args
    with pytest.raises(type(expected)) as caught:
        getattr(korvex_scale, name)(*model_args, workers=threads, threads=2, seed1=1, seed2=2)
    if isinstance(expected, ValueError):
        assert str(caught.value) == str(expected)
    else:
        assert str(caught.value).startswith(f"{name}(): incompatible function arguments"), caught.value


# The hostile argument tables of tests/hostile_inputs.py, for n and every model input: each
# case made afresh for korvex and for korvex_scale, which must raise the same exception type
# or return the same edges. One child process per function, so that a crash is reported.
# The cases that request terabytes are left out where they cannot be made
# (hostile_inputs.HUGE_CASES_RUN), as in tests/test_hostile.py.
HOSTILE_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import korvex, korvex_scale, hostile_inputs

function = sys.argv[2]
for name in hostile_inputs.BASE[function]:
    if name in ("threads", "seed1", "seed2"):
        continue
    for index, case in enumerate(hostile_inputs.cases_for(function, name)):
        if case.huge and not hostile_inputs.HUGE_CASES_RUN:
            continue
        outcomes = []
        for module in (korvex, korvex_scale):
            args = dict(hostile_inputs.BASE[function]) | case.context
            args[name] = case.make()
            keywords = {"threads": args.pop("threads"), "seed1": args.pop("seed1"), "seed2": args.pop("seed2")}
            if module is korvex_scale:
                keywords = dict(keywords, workers=keywords["threads"], threads=2)
            try:
                g = getattr(module, function)(**args, **keywords)
            except BaseException as error:
                outcomes.append(type(error).__name__)
            else:
                outcomes.append(g if module is korvex else {"row": g.row.tolist(), "col": g.col.tolist()})
        if outcomes[0] != outcomes[1]:
            print(json.dumps([name, case.label, str(outcomes[0])[:80], str(outcomes[1])[:80]]), flush=True)
print("done", flush=True)
"""


@pytest.mark.parametrize("name", FUNCTIONS)
def test_hostile_model_inputs_meet_the_same_outcome_as_in_korvex(name):
    from pathlib import Path

    tests = Path(__file__).parent  # not the repository root, whose korvex_scale/ is the uncompiled source
    done = subprocess.run([sys.executable, "-c", HOSTILE_CHILD, str(tests), name], capture_output=True, text=True,
                          timeout=600, cwd=tests)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    assert lines[-1:] == ["done"], done.stdout[-3000:]
    assert lines == ["done"], "parameter, case, korvex, korvex_scale:\n" + "\n".join(lines[:-1])


BAD_N = ["ten", 10.0, np.float64(10), None, [10], 2**31, -(2**31) - 1, 1 + 0j]


@pytest.mark.parametrize("n", BAD_N, ids=repr)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_n_korvex_refuses_is_refused_alike(name, n):
    inputs = model_inputs(name, 4)
    expected = korvex_error(name, (n, *inputs, 2, 1, 2))
    with pytest.raises(type(expected)):
        scale(name, n, inputs, workers=2, seed1=1, seed2=2)


NOT_INTEGERS = [3.0, np.float64(3), "3", b"3", 1 + 2j, [3], object()]


@pytest.mark.parametrize("value", NOT_INTEGERS, ids=repr)
@pytest.mark.parametrize("keyword", ["workers", "threads", "seed1", "seed2"])
def test_integer_keywords_refuse_what_korvex_refuses(keyword, value):
    korvex_keyword = "threads" if keyword == "workers" else keyword
    expected = korvex_error("ER", (5, 0.5, *({"threads": 2, "seed1": 1, "seed2": 2} | {korvex_keyword: value}).values()))
    assert isinstance(expected, TypeError)
    with pytest.raises(TypeError, match=keyword):
        korvex_scale.ER(5, 0.5, **{keyword: value})


@pytest.mark.parametrize("value", [np.float32(3), Decimal(3), Fraction(3, 1), IntOnly(3)], ids=repr)
@pytest.mark.parametrize("keyword", ["workers", "threads", "seed1", "seed2"])
def test_integer_keywords_refuse_numbers_without_index(keyword, value):
    # korvex truncates these through __int__; an integer keyword here takes integers only.
    with pytest.raises(TypeError, match=f"{keyword} must be an integer"):
        korvex_scale.ER(5, 0.5, **{keyword: value})


@pytest.mark.parametrize("keyword, value", [
    ("workers", 2**31), ("threads", 2**31), ("seed1", -1), ("seed1", 2**64), ("seed2", -(2**63)), ("seed2", 10**30),
])
def test_integers_outside_korvex_range_are_refused_alike(keyword, value):
    korvex_keyword = "threads" if keyword == "workers" else keyword
    expected = korvex_error("ER", (5, 0.5, *({"threads": 2, "seed1": 1, "seed2": 2} | {korvex_keyword: value}).values()))
    with pytest.raises(type(expected), match=keyword):
        korvex_scale.ER(5, 0.5, **{keyword: value})


@pytest.mark.parametrize("value, plain", [(True, 1), (np.int64(3), 3), (np.uint8(2), 2), (Index(3), 3)], ids=repr)
@pytest.mark.parametrize("keyword", ["workers", "threads", "seed1", "seed2"])
def test_integer_keywords_take_what_korvex_takes(keyword, value, plain):
    chosen = {"workers": 3, "threads": 2, "seed1": 4, "seed2": 5}
    graph = korvex_scale.ER(30, 0.4, **(chosen | {keyword: value}))
    plain_keywords = chosen | {keyword: plain}
    assert edges(graph) == korvex.ER(30, 0.4, plain_keywords["workers"], plain_keywords["seed1"],
                                     plain_keywords["seed2"])


@pytest.mark.parametrize("keywords, pattern", [
    ({"workers": 0}, "workers must be at least 1, got 0"),
    ({"workers": -5}, "workers must be at least 1"),
    ({"threads": 0}, "threads must be at least 1, got 0"),
    ({"threads": -(2**31)}, "threads must be at least 1"),
    ({"workers": 0, "threads": 0}, "threads"),
    ({"workers": 4, "shard": (-1, None)}, "shard"),
    ({"workers": 4, "shard": (0, 5)}, r"shard .*<= 4 \(the number of parts\), got \(0, 5\)"),
    ({"workers": 4, "shard": (3, 2)}, "shard"),
    ({"workers": 4, "shard": (5, None)}, "shard"),
    ({"workers": 4, "shard": (0, -1)}, "shard"),
    ({"shard": (2, 1)}, "shard"),
    ({"method": "Exact"}, "method must be one of 'exact', 'skip', got 'Exact'"),
    ({"method": ""}, "method"),
    ({"method": None}, "method"),
    ({"method": 1}, "method"),
    ({"method": "skip", "workers": 2}, "workers applies to method='exact' only"),
])
def test_keywords_out_of_range_raise_value_error_naming_them(keywords, pattern):
    with pytest.raises(ValueError, match=pattern):
        korvex_scale.ER(10, 0.5, seed1=1, seed2=2, **keywords)


@pytest.mark.parametrize("shard", ["ab", 5, (1,), (0, 1, 2), (0.0, 1), (0, 1.5), (None, 1)], ids=repr)
def test_shards_that_are_not_pairs_of_integers_raise_type_error(shard):
    with pytest.raises(TypeError, match="shard"):
        korvex_scale.ER(10, 0.5, workers=4, seed1=1, seed2=2, shard=shard)


def test_shard_bounds_are_accepted_inclusively():
    for shard, expected in [((0, 0), (0, 0)), ((4, 4), (4, 4)), ((4, None), (4, 4)), ((0, None), (0, 4)),
                            ([1, 3], (1, 3)), ((Index(1), np.int64(2)), (1, 2))]:
        graph = korvex_scale.ER(10, 0.5, workers=4, seed1=1, seed2=2, shard=shard)
        assert graph.shard == expected and type(graph.shard[0]) is int
        if expected[0] == expected[1]:
            assert len(graph) == 0


def test_positional_keywords_are_refused():
    with pytest.raises(TypeError, match="positional"):
        korvex_scale.ER(10, 0.5, 2)  # korvex's threads by position does not carry over


# ---- progress -------------------------------------------------------------------------

def rows_of(n, workers, first, stop):
    return sum(1 for r in range(n) if first <= r % workers < stop)


@pytest.mark.parametrize("n, workers, shard", [(400, 4, None), (301, 7, (2, 5)), (0, 3, None), (5, 9, (3, 9))])
def test_progress_callable_reports_rows_of_the_selected_parts(n, workers, shard):
    calls = []
    graph = korvex_scale.ER(n, 0.3, workers=workers, threads=2, seed1=1, seed2=2, shard=shard,
                            progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    first, stop = graph.shard
    total = rows_of(n, workers, first, stop)
    assert calls, "the progress callable was never called"
    assert calls[-1][:2] == (total, total)
    assert all(t == total for _, t, _ in calls)
    assert [d for d, _, _ in calls] == sorted(d for d, _, _ in calls)
    assert {ident for _, _, ident in calls} == {threading.get_ident()}
    assert edges(graph) == edges(korvex_scale.ER(n, 0.3, workers=workers, seed1=1, seed2=2, shard=shard))


class Stop(Exception):
    pass


def test_an_exception_from_the_progress_callable_propagates():
    def progress(done, total):
        raise Stop(done, total)

    with pytest.raises(Stop):
        korvex_scale.DD2(300, 0.9, 0.1, positions(300, 2), workers=16, threads=2, progress=progress)
    # The process is still usable afterwards.
    assert len(korvex_scale.ER(50, 1.0, workers=2)) == 50 * 49


def test_progress_true_without_tqdm_prints_a_line_on_stderr(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    korvex_scale.ER(200, 0.1, workers=4, threads=2, progress=True)
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.endswith("korvex_scale.ER: 200/200 rows (100%)\n"), captured.err


def test_progress_true_with_tqdm_fills_a_bar_to_the_total(monkeypatch):
    bars = []

    class Bar:
        def __init__(self, total, **options):
            self.total, self.options, self.n, self.closed = total, options, 0, False
            bars.append(self)

        def update(self, step):
            assert step >= 0
            self.n += step

        def close(self):
            self.closed = True

    fake = type(sys)("tqdm.auto")
    fake.tqdm = Bar
    monkeypatch.setitem(sys.modules, "tqdm.auto", fake)
    korvex_scale.SBM(150, [[0.2]], [0] * 150, workers=5, threads=2, progress=True)
    assert len(bars) == 1 and bars[0].closed
    assert bars[0].n == bars[0].total == 150
    assert bars[0].options["desc"] == "korvex_scale.SBM"


def test_progress_true_with_the_installed_tqdm(capsys):
    pytest.importorskip("tqdm")
    graph = korvex_scale.ER(120, 0.2, workers=3, progress=True, seed1=1, seed2=2)
    assert "120/120" in capsys.readouterr().err
    assert edges(graph) == korvex.ER(120, 0.2, 3, 1, 2)


@pytest.mark.parametrize("progress", ["yes", 1, 0.5, [print]], ids=repr)
def test_progress_that_is_neither_bool_nor_callable_is_refused(progress):
    with pytest.raises(TypeError, match="progress"):
        korvex_scale.ER(10, 0.5, progress=progress)


# ---- the result and its conversions ------------------------------------------------------

def isolated_graph():
    """Nodes 7, 8 and 9 of type 1 have no edges at all; types 0 connect completely."""
    types = [0] * 7 + [1] * 3
    return korvex_scale.SBM(10, [[1.0, 0.0], [0.0, 0.0]], types, workers=3, seed1=1, seed2=2)


def test_graph_attributes_and_repr():
    graph = isolated_graph()
    assert len(graph) == 7 * 6
    assert (graph.n, graph.workers, graph.method, graph.parts, graph.shard) == (10, 3, "exact", 3, (0, 3))
    assert repr(graph) == ("<korvex_scale.Graph n=10 edges=42 method='exact' workers=3 seed1=1 seed2=2 "
                           "shard=(0, 3) of 3 parts>")
    with pytest.raises(AttributeError):
        graph.extra = 1  # __slots__: no per-instance dict


def test_graph_pickles_whole():
    # Shards travel between processes as Graphs.
    import pickle

    graph = isolated_graph()
    copy = pickle.loads(pickle.dumps(graph))
    assert edges(copy) == edges(graph) and copy.row.dtype == np.int32
    assert [getattr(copy, a) for a in Graph.__slots__[2:]] == [getattr(graph, a) for a in Graph.__slots__[2:]]


@pytest.mark.parametrize("format", ["csr", "coo"])
def test_to_scipy(format):
    sparse = pytest.importorskip("scipy.sparse")
    graph = isolated_graph()
    matrix = graph.to_scipy() if format == "csr" else graph.to_scipy(format=format)
    assert isinstance(matrix, sparse.csr_array if format == "csr" else sparse.coo_array)
    assert matrix.shape == (10, 10) and matrix.dtype == np.int8 and matrix.nnz == len(graph)
    dense = matrix.toarray()
    expected = np.zeros((10, 10), dtype=np.int8)
    expected[:7, :7] = 1 - np.eye(7, dtype=np.int8)
    assert (dense == expected).all()
    empty = korvex_scale.ER(0, 0.5, seed1=1, seed2=2).to_scipy(format)
    assert empty.shape == (0, 0) and empty.nnz == 0


def test_to_scipy_refuses_other_formats():
    with pytest.raises(ValueError, match="format"):
        isolated_graph().to_scipy("dense")


def test_to_networkx_keeps_isolated_nodes():
    pytest.importorskip("networkx")
    graph = isolated_graph()
    converted = graph.to_networkx()
    assert converted.is_directed()
    assert sorted(converted.nodes) == list(range(10))
    assert sorted(converted.edges) == sorted(zip(graph.row.tolist(), graph.col.tolist()))
    assert [converted.degree(v) for v in (7, 8, 9)] == [0, 0, 0]


def test_to_igraph_keeps_isolated_nodes():
    pytest.importorskip("igraph")
    graph = isolated_graph()
    converted = graph.to_igraph()
    assert converted.is_directed() and converted.vcount() == 10
    assert converted.get_edgelist() == list(zip(graph.row.tolist(), graph.col.tolist()))


@pytest.mark.parametrize("method, module, install", [
    ("to_scipy", "scipy.sparse", "scipy"), ("to_networkx", "networkx", "networkx"), ("to_igraph", "igraph", "igraph"),
])
def test_conversions_say_what_to_install(monkeypatch, method, module, install):
    graph = isolated_graph()
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=f"pip install {install}"):
        getattr(graph, method)()


def test_sampling_without_numpy_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError, match=r'korvex_scale.DD2 returns NumPy arrays and needs NumPy: pip install "korvex\[scale\]"'):
        korvex_scale.DD2(3, 0.5, 0.1, [(0.0, 0.0, 0.0)] * 3, seed1=1, seed2=2)


# ---- the package -------------------------------------------------------------------

def typing_hints_of_graph():
    import typing

    return set(typing.get_type_hints(Graph))


def test_package_exports_and_version():
    assert korvex_scale.__all__[:7] == FUNCTIONS + ["Graph"]
    assert typing_hints_of_graph() == {"row", "col", "n", "workers", "seed1", "seed2", "method", "parts", "shard"}
    for name in korvex_scale.__all__:
        assert hasattr(korvex_scale, name), name
    assert korvex_scale.__version__ == importlib.metadata.version("korvex")


def test_importing_korvex_scale_leaves_korvex_its_six_functions(tmp_path):
    code = ("import korvex_scale, korvex, sys; "
            "print([k for k in vars(korvex) if not k.startswith('_')]); "
            "print(sorted(m for m in ('numpy', 'scipy', 'networkx', 'igraph', 'tqdm') if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    public, heavy = done.stdout.splitlines()
    assert public == repr(FUNCTIONS)
    # Importing the package loads none of the optional libraries.
    assert heavy == "[]"


def test_the_uninstalled_source_folder_says_what_to_do():
    from pathlib import Path

    source_root = Path(__file__).resolve().parent.parent
    done = subprocess.run([sys.executable, "-c", "import korvex_scale"], capture_output=True, text=True, timeout=120,
                          cwd=source_root)
    assert done.returncode != 0
    assert "korvex_scale's compiled module _native is not in" in done.stderr, done.stderr
    assert "install korvex (pip install .) and import korvex_scale from outside its source folder" in done.stderr


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstrings_describe_every_parameter(name):
    import inspect

    function = getattr(korvex_scale, name)
    doc = inspect.getdoc(function)  # newer interpreters strip the indentation themselves, older ones do not
    for section in ("Parameters\n----------", "Returns\n-------\nGraph", "Raises\n------"):
        assert section in doc, (name, section)
    documented = {word.strip() for line in doc.splitlines() if " : " in line and not line.startswith(" ")
                  for word in line.split(" : ")[0].split(",")}
    assert documented == set(inspect.signature(function).parameters), name
    # The annotations resolve at run time too (documentation tools evaluate them).
    import typing

    assert set(typing.get_type_hints(function)) == set(inspect.signature(function).parameters) | {"return"}
    assert "{keywords}" not in doc


def test_docstring_examples_run():
    failures, tried = doctest.testmod(korvex_scale, verbose=False)
    assert tried > 0 and failures == 0


def test_readme_examples_run():
    import re
    from pathlib import Path

    text = (Path(__file__).resolve().parent.parent / "README.md").read_text()
    heading = "## korvex_scale: the same graphs as NumPy arrays"
    start = text.index(heading)
    blocks = re.findall(r"```python\n(.*?)```", text[start:text.find("\n## ", start + len(heading))], flags=re.S)
    assert len(blocks) == 3
    namespace: dict = {}
    for block in blocks:
        exec(compile(block, "README.md", "exec"), namespace)
    assert len(namespace["again"]) > 0 and namespace["again"].shard == (2, 5)
    assert (namespace["g"].method, namespace["g"].parts) == ("skip", 98)  # the skip method's example
