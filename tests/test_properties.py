"""Property-based comparison: random small inputs for all six models, every value class a
double can take, compared edge for edge with the pure-Python reference."""

import math

import korvex
from hypothesis import given
from hypothesis import strategies as st

import reference

MAX_N = 40

# Values that change which branch of the arithmetic a pair takes.
SPECIAL_DOUBLES = [
    0.0, -0.0, math.nan, -math.nan, math.inf, -math.inf,
    5e-324, -5e-324, 2.2250738585072014e-308, 1e-300,  # subnormal and tiny
    2.0**-26, 2.0**-24, 1 - 2.0**-25, 1 - 2.0**-24, 1.0, 2.0,
    1e300, -1e300, 1.7976931348623157e308, -1.7976931348623157e308,
    709.78, 710.0, -745.2, -746.0,  # around exp's overflow and underflow
]

doubles = st.one_of(
    st.floats(0.0, 1.0),
    st.sampled_from(SPECIAL_DOUBLES),
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
)
# Decay rates: mostly of the size that gives varied probabilities over the distances below.
decay_rates = st.one_of(st.floats(-0.5, 2.0), st.sampled_from(SPECIAL_DOUBLES), st.floats())
coordinates = st.one_of(st.floats(-5.0, 5.0), st.integers(-3, 3), st.sampled_from(SPECIAL_DOUBLES), st.floats())
depth_values = st.one_of(st.sampled_from([0.0, -0.0, 1.0, -1.0, math.inf, -math.inf, math.nan]),
                         st.floats(-2.0, 2.0), st.floats())

sizes = st.integers(-2, MAX_N)
thread_counts = st.integers(1, 8)
seeds = st.integers(0, 2**64 - 2)  # 2^64 - 1 asks for an automatic seed
seed_pairs = st.tuples(seeds, seeds)


@st.composite
def node_values(draw, n, element):
    """At least n values (a few extra, which are never read), repeated from a small pool
    so that duplicates and ties are common."""
    pool = draw(st.lists(element, min_size=1, max_size=5))
    count = max(n, 0) + draw(st.integers(0, 3))
    return draw(st.lists(st.one_of(st.sampled_from(pool), element), min_size=count, max_size=count))


def positions(n):
    return node_values(n, st.tuples(coordinates, coordinates, coordinates))


@st.composite
def node_types(draw, n):
    """Types of the nodes, from up to four distinct values anywhere in 0..255."""
    kinds = draw(st.lists(st.integers(0, 255), min_size=1, max_size=4, unique=True))
    types = draw(node_values(n, st.sampled_from(kinds)))
    return types, sorted(set(types[: max(n, 0)]) | {kinds[0]})


@st.composite
def type_table(draw, used, entry, filler, two_level):
    """A table indexed by the used types (and, two-level, by pairs of them); every entry
    no pair selects holds `filler`, and rows may be longer than needed."""
    size = max(used) + 1
    values = {key: draw(entry) for key in (((s, t) for s in used for t in used) if two_level else used)}
    if not two_level:
        return [values.get(s, filler) for s in range(size + draw(st.integers(0, 2)))]
    rows = []
    for s in range(size + draw(st.integers(0, 1))):
        length = size + draw(st.integers(0, 2)) if s in used else draw(st.integers(0, 2))
        rows.append([values.get((s, t), filler) for t in range(length)])
    return rows


decay_rules = st.tuples(doubles, decay_rates)


@given(n=sizes, p=doubles, threads=thread_counts, seed=seed_pairs)
def test_er(n, p, threads, seed):
    assert korvex.ER(n, p, threads, *seed) == reference.ER(n, p, threads, *seed)


@given(data=st.data(), n=sizes, threads=thread_counts, seed=seed_pairs)
def test_sbm(data, n, threads, seed):
    types, used = data.draw(node_types(n))
    pathways = data.draw(type_table(used, doubles, 0.0, two_level=True))
    expected = reference.SBM(n, pathways, types, threads, *seed)
    assert korvex.SBM(n, pathways, types, threads, *seed) == expected


@given(data=st.data(), n=sizes, a=doubles, b=decay_rates, threads=thread_counts, seed=seed_pairs)
def test_dd2(data, n, a, b, threads, seed):
    xyz = data.draw(positions(n))
    assert korvex.DD2(n, a, b, xyz, threads, *seed) == reference.DD2(n, a, b, xyz, threads, *seed)


@given(data=st.data(), n=sizes, a1=doubles, b1=decay_rates, a2=doubles, b2=decay_rates,
       threads=thread_counts, seed=seed_pairs)
def test_dd3(data, n, a1, b1, a2, b2, threads, seed):
    xyz = data.draw(positions(n))
    depths = data.draw(node_values(n, depth_values))
    expected = reference.DD3(n, a1, b1, a2, b2, xyz, depths, threads, *seed)
    assert korvex.DD3(n, a1, b1, a2, b2, xyz, depths, threads, *seed) == expected


@given(data=st.data(), n=sizes, threads=thread_counts, seed=seed_pairs)
def test_dd2_block_pre(data, n, threads, seed):
    types, used = data.draw(node_types(n))
    pathways = data.draw(type_table(used, decay_rules, (0.0, 0.0), two_level=False))
    xyz = data.draw(positions(n))
    expected = reference.DD2_block_pre(n, pathways, types, xyz, threads, *seed)
    assert korvex.DD2_block_pre(n, pathways, types, xyz, threads, *seed) == expected


@given(data=st.data(), n=sizes, threads=thread_counts, seed=seed_pairs)
def test_dd2_block(data, n, threads, seed):
    types, used = data.draw(node_types(n))
    pathways = data.draw(type_table(used, decay_rules, (0.0, 0.0), two_level=True))
    xyz = data.draw(positions(n))
    expected = reference.DD2_block(n, pathways, types, xyz, threads, *seed)
    assert korvex.DD2_block(n, pathways, types, xyz, threads, *seed) == expected
