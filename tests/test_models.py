"""SBM, DD2, DD3, DD2_block_pre and DD2_block against the pure-Python reference, their
equivalences with each other and with ER, and their input checks."""

import math
import random

import korvex
import pytest

import reference
from conftest import INF, NAN, SEEDS

THREADS = (1, 3, 8, 30)


def positions(n, rng, special=()):
    """Points in a cube of side 10, some coincident, plus the given special coordinates."""
    points = [(rng.uniform(0, 10), rng.uniform(0, 10), rng.uniform(0, 10)) for _ in range(n)]
    for i in range(2, n, 7):
        points[i] = points[i - 2]  # coincident pairs: d = 0
    for i, value in zip(range(1, n, 5), special):
        points[i] = (value, points[i][1], points[i][2])
    return points


def assert_matches(name, n, *model_args):
    for threads in THREADS:
        for seed1, seed2 in SEEDS[:3]:
            expected = getattr(reference, name)(n, *model_args, threads, seed1, seed2)
            got = getattr(korvex, name)(n, *model_args, threads, seed1, seed2)
            assert got == expected, (name, n, threads, seed1, seed2)


SBM_TABLES = [
    [[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]],
    [[0.2, 0.5], [0.7, 0.1, 0.9], [0.4, 0.4, 0.6, 0.99]],  # ragged rows; types 0 and 1 only
]


@pytest.mark.parametrize("table", SBM_TABLES)
@pytest.mark.parametrize("n", [0, 1, 2, 19, 33])
def test_sbm_matches_reference(table, n):
    rng = random.Random(n)
    type_count = min(len(row) for row in table)
    types = [rng.randrange(type_count) for _ in range(n)]
    assert_matches("SBM", n, table, types)


DECAYS = [  # (a, b)
    (0.9, 0.3), (1.0, 0.0), (2.0, 0.05), (0.7, -0.2), (1.0, -800.0), (0.5, 1e300), (0.0, 1.0),
    (-0.5, 0.1), (0.8, INF), (0.8, -INF), (NAN, 0.1), (0.6, NAN), (INF, 0.2), (5e-324, -1.0),
]
SPECIAL_COORDINATES = [(), (NAN,), (INF, -INF), (1e308, -1e308)]


@pytest.mark.parametrize("a, b", DECAYS)
@pytest.mark.parametrize("special", SPECIAL_COORDINATES)
def test_dd2_matches_reference(a, b, special):
    n = 17
    assert_matches("DD2", n, a, b, positions(n, random.Random(3), special))


DEPTH_SETS = [
    lambda i: float(i % 4),
    lambda i: [0.0, -0.0, INF, -INF, NAN, 1.0][i % 6],
    lambda i: 2.5,  # all equal: only the equal-depth rule
]
DD3_PARAMETERS = [  # (a1, b1, a2, b2)
    (0.9, 0.2, 0.6, 0.4), (1.0, 0.0, 1.0, 0.0), (-0.8, 0.1, -0.9, 0.05), (0.7, INF, 0.8, -INF),
    (2.0, -1.0, 0.3, 1.0), (NAN, 0.1, 0.5, 0.1), (0.5, 1e-300, 0.5, -1e-300),
]


@pytest.mark.parametrize("parameters", DD3_PARAMETERS)
@pytest.mark.parametrize("depth", DEPTH_SETS)
@pytest.mark.parametrize("special", SPECIAL_COORDINATES[:2])
def test_dd3_matches_reference(parameters, depth, special):
    n = 18
    xyz = positions(n, random.Random(5), special)
    assert_matches("DD3", n, *parameters, xyz, [depth(i) for i in range(n)])


BLOCK_RULES = [(0.9, 0.3), (1.0, 0.0), (0.4, -0.5), (0.0, 0.0), (-1.0, 0.2), (0.8, INF), (NAN, 0.1), (3.0, 0.7)]


@pytest.mark.parametrize("n", [0, 1, 2, 16, 29])
@pytest.mark.parametrize("special", SPECIAL_COORDINATES[:2])
def test_dd2_block_pre_matches_reference(n, special):
    rng = random.Random(n + 100)
    types = [rng.randrange(len(BLOCK_RULES)) for _ in range(n)]
    assert_matches("DD2_block_pre", n, BLOCK_RULES, types, positions(n, rng, special))


@pytest.mark.parametrize("n", [0, 1, 2, 16, 29])
@pytest.mark.parametrize("special", SPECIAL_COORDINATES[:2])
def test_dd2_block_matches_reference(n, special):
    rng = random.Random(n + 200)
    table = [[rng.choice(BLOCK_RULES) for _ in range(4)] for _ in range(4)]
    types = [rng.randrange(4) for _ in range(n)]
    assert_matches("DD2_block", n, table, types, positions(n, rng, special))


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
    xyz = positions(n, random.Random(1))
    expected = korvex.DD2(n, a, b, xyz, threads, 3, 4)
    assert expected["row"]
    assert korvex.DD2_block_pre(n, [(0, 0), (a, b)], [1] * n, xyz, threads, 3, 4) == expected
    assert korvex.DD2_block(n, [[(0, 0)], [(9, 9), (a, b)]], [1] * n, xyz, threads, 3, 4) == expected


def test_constant_rows_of_dd2_block_equal_dd2_block_pre():
    n = 50
    rng = random.Random(2)
    xyz = positions(n, rng)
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
    xyz = positions(n, random.Random(4))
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
    xyz = positions(n, rng)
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
    xyz = positions(n + 5, rng)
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
def test_conversion_failures_raise_type_error(name, args):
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


@pytest.mark.parametrize("n", [0, 1, -3])
def test_tiny_graphs_read_no_inputs(n):
    assert korvex.SBM(n, [], [], 2, 1, 2) == {"row": [], "col": []}
    assert korvex.DD2(n, 1.0, 0.0, [], 2, 1, 2) == {"row": [], "col": []}
    assert korvex.DD3(n, 1.0, 0.0, 1.0, 0.0, [], [], 2, 1, 2) == {"row": [], "col": []}
    assert korvex.DD2_block_pre(n, [], [], [], 2, 1, 2) == {"row": [], "col": []}
    assert korvex.DD2_block(n, [], [], [], 2, 1, 2) == {"row": [], "col": []}


# ---- NumPy inputs ----------------------------------------------------------------

def test_numpy_arrays_give_the_same_results_as_lists():
    np = pytest.importorskip("numpy")
    n = 30
    rng = random.Random(8)
    xyz = positions(n, rng)
    types = [rng.randrange(3) for _ in range(n)]
    depths = [float(i % 4) for i in range(n)]
    table = [[0.2, 0.5, 0.9], [0.1, 0.0, 0.4], [1.0, 0.3, 0.6]]
    rules = [(0.9, 0.3), (0.5, 0.1), (1.0, 0.0)]
    block = [[rules[(s + t) % 3] for t in range(3)] for s in range(3)]
    np_xyz, np_types, np_depths = np.array(xyz), np.array(types, dtype=np.uint8), np.array(depths)
    cases = [
        ("SBM", (table, types), (np.array(table), np_types)),
        ("DD2", (0.9, 0.2, xyz), (np.float64(0.9), np.float64(0.2), np_xyz)),
        ("DD3", (0.9, 0.2, 0.5, 0.1, xyz, depths), (0.9, 0.2, 0.5, 0.1, np_xyz, np_depths)),
        ("DD2_block_pre", (rules, types, xyz), (np.array(rules), np_types, np_xyz)),
        ("DD2_block", (block, types, xyz), (np.array(block), np_types, np_xyz)),
    ]
    for name, as_lists, as_arrays in cases:
        function = getattr(korvex, name)
        expected = function(n, *as_lists, 3, 1, 2)
        assert expected["row"]
        assert function(np.int32(n), *as_arrays, np.int64(3), np.uint64(1), 2) == expected, name
