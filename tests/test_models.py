"""Every model against the pure-Python reference, edge for edge, on the inputs of its
registry entry (tests/model_registry.py) that reach every branch of its probability; the
models' equivalences with each other and with ER; and their input checks.
scripts/test.sh runs this file once per kernel (KORVEX_KERNEL)."""

import random

import korvex
import pytest

import model_registry
import reference
from conftest import INF, NAN
from model_registry import MODELS, NAMES, compare, positions

REFERENCE_CASES = [pytest.param(name, inputs, id=f"{name}-{label}")
                   for name, model in MODELS.items() for label, inputs in model.cases()]


@pytest.mark.parametrize("name, inputs", REFERENCE_CASES)
def test_matches_reference(name, inputs):
    compare(name, inputs)


def test_every_model_but_er_has_reference_cases():
    # ER's are in tests/test_er.py; a model without cases would be compared nowhere.
    assert [name for name in NAMES if not MODELS[name].cases()] == ["ER"]


# ---- equivalences between models -------------------------------------------------

@pytest.mark.parametrize("p", [0.0, 0.37, 1.0, NAN])
@pytest.mark.parametrize("threads", [1, 4])
def test_one_type_sbm_equals_er(p, threads):
    n = 45
    assert korvex.SBM(n, [[p]], [0] * n, threads, 8, 9) == korvex.ER(n, p, threads, 8, 9)
    # the same with type 3 of a larger table
    table = [[0.0] * 4 for _ in range(3)] + [[0.1, 0.2, 0.3, p]]
    assert korvex.SBM(n, table, [3] * n, threads, 8, 9) == korvex.ER(n, p, threads, 8, 9)


@pytest.mark.parametrize("a, b", [(0.9, 0.3), (1.0, 0.0), (0.4, -0.1)])
@pytest.mark.parametrize("threads", [1, 5])
def test_one_type_block_models_equal_dd2(a, b, threads):
    n = 40
    xyz = positions(n, 1)
    expected = korvex.DD2(n, a, b, xyz, threads, 3, 4)
    assert expected["row"]
    assert korvex.DD2_block_pre(n, [(0, 0), (a, b)], [1] * n, xyz, threads, 3, 4) == expected
    assert korvex.DD2_block(n, [[(0, 0)], [(9, 9), (a, b)]], [1] * n, xyz, threads, 3, 4) == expected


def test_constant_rows_of_dd2_block_equal_dd2_block_pre():
    n = 50
    rng = random.Random(2)
    xyz = positions(n, 20 + n)
    rules = [(0.9, 0.3), (0.5, 0.1), (1.0, 0.0)]
    types = [rng.randrange(3) for _ in range(n)]
    expected = korvex.DD2_block_pre(n, rules, types, xyz, 4, 5, 6)
    assert korvex.DD2_block(n, [[rule] * 3 for rule in rules], types, xyz, 4, 5, 6) == expected


def complete_bipartite(n, threads, source_type):
    """Sweep-ordered edges from every node of source_type to every node of the other type."""
    return [(r, c) for k in range(threads) for r in range(k, n, threads) for c in range(n)
            if r % 2 == source_type and c % 2 != source_type]


@pytest.mark.parametrize("threads", [1, 3])
def test_tables_allowing_one_direction_only(threads):
    n = 21
    types = [i % 2 for i in range(n)]
    xyz = positions(n, 4)
    expected = complete_bipartite(n, threads, 0)
    sbm = korvex.SBM(n, [[0, 1], [0, 0]], types, threads, 1, 2)
    block = korvex.DD2_block(n, [[(0, 0), (1, 0)], [(0, 0), (0, 0)]], types, xyz, threads, 1, 2)
    for result in (sbm, block):
        assert list(zip(result["row"], result["col"])) == expected
    # source-type rule: type-0 nodes reach every other node, type-1 nodes reach none
    pre = korvex.DD2_block_pre(n, [(1, 0), (0, 0)], types, xyz, threads, 1, 2)
    assert list(zip(pre["row"], pre["col"])) == [
        (r, c) for k in range(threads) for r in range(k, n, threads) for c in range(n) if r % 2 == 0 and c != r]


def test_coincident_nodes_connect_with_amplitude_one():
    n = 12
    xyz = [(1.5, -2.0, 3.0)] * n
    complete = n * (n - 1)
    assert len(korvex.DD2(n, 1.0, 7.0, xyz, 2, 1, 1)["row"]) == complete
    assert len(korvex.DD3(n, 1.0, 7.0, 1.0, 3.0, xyz, [float(i) for i in range(n)], 2, 1, 1)["row"]) == complete
    assert len(korvex.DD2_block_pre(n, [(1.0, 9.0)], [0] * n, xyz, 2, 1, 1)["row"]) == complete
    assert len(korvex.DD2_block(n, [[(1.0, 9.0)]], [0] * n, xyz, 2, 1, 1)["row"]) == complete
    assert korvex.DD2(n, 1.0, INF, xyz, 2, 1, 1)["row"] == []  # 0 * inf is NaN


def test_changing_one_type_changes_only_its_outgoing_edges():
    n = 40
    rng = random.Random(6)
    xyz = positions(n, 20 + n)
    rules = [(0.9, 0.2), (0.3, 0.05)]
    types = [rng.randrange(2) for _ in range(n)]
    before = korvex.DD2_block_pre(n, rules, types, xyz, 3, 7, 8)
    types[11] ^= 1
    after = korvex.DD2_block_pre(n, rules, types, xyz, 3, 7, 8)
    strip = lambda g: [(r, c) for r, c in zip(g["row"], g["col"]) if r != 11]
    assert strip(before) == strip(after)
    assert before != after


def test_extra_entries_beyond_n_are_ignored():
    n = 25
    rng = random.Random(7)
    xyz = positions(n + 5, 7)
    types = [rng.randrange(2) for _ in range(n)]
    depths = [float(i % 3) for i in range(n + 5)]
    table = [[0.3, 0.6], [0.2, 0.8]]
    assert korvex.SBM(n, table + [[1.0] * 9], types + [2, 2], 2, 1, 1) == korvex.SBM(n, table, types, 2, 1, 1)
    assert korvex.DD2(n, 0.9, 0.1, xyz, 2, 1, 1) == korvex.DD2(n, 0.9, 0.1, xyz[:n], 2, 1, 1)
    assert korvex.DD3(n, 0.9, 0.1, 0.5, 0.2, xyz, depths, 2, 1, 1) == korvex.DD3(
        n, 0.9, 0.1, 0.5, 0.2, xyz[:n], depths[:n], 2, 1, 1)


# ---- conversion failures and preconditions ---------------------------------------

XYZ3 = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]

CONVERSION_FAILURES = [
    ("ER", (10, "0.5", 1)),
    ("ER", (10, None, 1)),
    ("SBM", (3, [[0.5]], [0, 0, 256], 1)),
    ("SBM", (3, [[0.5]], [0, -1, 0], 1)),
    ("SBM", (3, [[0.5]], [0, 0.0, 0], 1)),
    ("SBM", (3, [0.5], [0, 0, 0], 1)),
    ("SBM", (3, "ab", [0, 0, 0], 1)),
    ("SBM", (3, [[0.5]], b"\x00\x00\x00", 1)),
    ("DD2", (3, 0.5, 0.1, [(0.0, 0.0)] * 3, 1)),
    ("DD2", (3, 0.5, 0.1, [(0.0, 0.0, 0.0, 0.0)] * 3, 1)),
    ("DD2", (3, 0.5, "0.1", XYZ3, 1)),
    ("DD3", (3, 0.5, 0.1, 0.5, 0.1, XYZ3, [0.0, "x", 1.0], 1)),
    ("DD3", (3, 0.5, 0.1, 0.5, 0.1, XYZ3[:2] + [(1.0, 2.0)], [0.0] * 3, 1)),
    ("DD2_block_pre", (3, [(0.5, 0.1, 0.2)], [0, 0, 0], XYZ3, 1)),
    ("DD2_block_pre", (3, [(0.5, 0.1)], [0, 0, 256], XYZ3, 1)),
    ("DD2_block_pre", (3, [(0.5, 0.1)], [0, 0, 0], [(0.0, 0.0)] * 3, 1)),
    ("DD2_block", (3, [[(0.5, 0.1, 0.2)]], [0, 0, 0], XYZ3, 1)),
    ("DD2_block", (3, [[(0.5, 0.1)]], [0, -1, 0], XYZ3, 1)),
    ("DD2_block", (3, [[(0.5, 0.1)]], [0, 0, 0], XYZ3[:2] + [(1.0,)], 1)),
    ("DD2_block", (3, [(0.5, 0.1)], [0, 0, 0], XYZ3, 1)),
]


@pytest.mark.parametrize("name, args", CONVERSION_FAILURES)
def test_model_inputs_that_do_not_convert_raise_type_error(name, args):
    with pytest.raises(TypeError, match=f"^{name}\\(\\): incompatible function arguments"):
        getattr(korvex, name)(*args)


PRECONDITION_FAILURES = [
    ("SBM", (3, [[0.5]], [0, 0], 1), "mtypes has 2 entries"),
    ("SBM", (3, [[0.5]], [0, 1, 0], 1), "node type 1"),
    ("SBM", (3, [[0.5, 0.5], [0.5]], [0, 1, 1], 1), r"pathways\[1\] has 1 entries but target type 1"),
    ("SBM", (2, [], [0, 0], 1), "pathways has 0 rows"),
    ("DD2", (4, 0.5, 0.1, XYZ3, 1), "xyz has 3 positions"),
    ("DD2", (2, 0.5, 0.1, [], 1), "xyz has 0 positions"),
    ("DD3", (4, 0.5, 0.1, 0.5, 0.1, XYZ3 + [(0, 0, 1)], [0.0] * 3, 1), "depths has 3"),
    ("DD3", (4, 0.5, 0.1, 0.5, 0.1, XYZ3, [0.0] * 4, 1), "xyz has 3 positions"),
    ("DD2_block_pre", (3, [(0.5, 0.1)], [0, 0, 1], XYZ3, 1), "node type 1"),
    ("DD2_block_pre", (3, [(0.5, 0.1)], [0, 0], XYZ3, 1), "mtypes has 2"),
    ("DD2_block_pre", (3, [(0.5, 0.1)], [0, 0, 0], XYZ3[:2], 1), "xyz has 2"),
    ("DD2_block", (3, [[(0.5, 0.1)], [(0.5, 0.1)]], [0, 0, 1], XYZ3, 1), r"pathways\[0\] has 1 entries"),
    ("DD2_block", (3, [[(0.5, 0.1)]], [0, 0, 0], XYZ3[:1], 1), "xyz has 1"),
]


@pytest.mark.parametrize("name, args, message", PRECONDITION_FAILURES)
def test_inputs_shorter_than_the_model_reads_are_refused(name, args, message):
    with pytest.raises(ValueError, match=message):
        getattr(korvex, name)(*args)


def test_inputs_that_just_meet_the_preconditions_are_accepted():
    # Type 2 occurs once, so row 2 never needs its own entry; row 0 needs entries 0..2.
    types = [0, 0, 2, 1, 1]
    sbm_table = [[0.1, 0.2, 0.3], [1.0, 1.0, 1.0], [1.0, 1.0]]
    assert korvex.SBM(5, sbm_table, types, 2, 1, 2) == reference.SBM(5, sbm_table, types, 2, 1, 2)
    rules = [(1.0, 0.0), (1.0, 0.0), (1.0, 0.0)]
    block_table = [[rule] * 3 for rule in rules[:2]] + [rules[:2]]
    xyz = [(float(i), 0.0, 0.0) for i in range(5)]
    assert len(korvex.DD2_block(5, block_table, types, xyz, 2, 1, 2)["row"]) == 20
    assert len(korvex.DD2_block_pre(5, rules, types, xyz, 2, 1, 2)["row"]) == 20
    # A lone type needs no table entry for its own pair.
    assert korvex.SBM(2, [[0.0, 1.0], [1.0]], [0, 1], 1, 1, 2) == {"row": [0, 1], "col": [1, 0]}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [0, 1, -1, -3, -(2**31)])
def test_tiny_graphs_are_empty_and_read_no_inputs(name, n):
    # With n <= 1 every list may be empty; nothing may be read from them.
    result = model_registry.run(MODELS[name], MODELS[name].empty(n), 3, 1, 2)
    assert list(result) == ["row", "col"]
    assert result == {"row": [], "col": []}
