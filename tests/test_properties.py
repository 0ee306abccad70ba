"""Property-based comparison: random small inputs for every model, drawn by the kinds of
its parameters (tests/model_registry.py), every value class a double can take, compared
edge for edge with the pure-Python reference."""

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

from model_registry import MODELS, NAMES, expected, run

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
# A table kind (tests/model_registry.py) -> (entry, the filler of entries no pair selects,
# indexed by type pairs).
TABLES = {"table": (doubles, 0.0, True), "rules": (decay_rules, (0.0, 0.0), False),
          "rule_table": (decay_rules, (0.0, 0.0), True)}


def model_inputs(data, model, n):
    """Inputs for n nodes, each parameter drawn by its kind; the type-indexed tables are
    drawn for the node types."""
    kinds = [kind for _, kind in model.parameters]
    types, used = data.draw(node_types(n)) if "types" in kinds else (None, None)
    scalars_and_nodes = {"double": doubles, "decay": decay_rates, "xyz": positions(n),
                         "depths": node_values(n, depth_values)}
    values = []
    for kind in kinds:
        if kind == "types":
            values.append(types)
        elif kind in TABLES:
            entry, filler, two_level = TABLES[kind]
            values.append(data.draw(type_table(used, entry, filler, two_level=two_level)))
        else:
            values.append(data.draw(scalars_and_nodes[kind]))
    return (n, *values)


@pytest.mark.parametrize("name", NAMES)
@given(data=st.data(), n=sizes, threads=thread_counts, seed=seed_pairs)
def test_model_matches_reference(name, data, n, threads, seed):
    model = MODELS[name]
    inputs = model_inputs(data, model, n)
    assert run(model, inputs, threads, *seed) == expected(model, inputs, threads, *seed)
