"""Every array parameter of the six functions, given an array of every NumPy dtype.

An array is accepted exactly when its `tolist()` is, and then gives the same edges; where
the list is refused the array is refused with the same exception type. The Python values
of `tolist()` decide: ints and bools are accepted everywhere, floats where a double is
wanted but not as node types, complex numbers nowhere, even with a zero imaginary part.
Long double arrays keep NumPy scalars in `tolist()`; they are held to the floats' rule.

The values are fractional where the parameter takes fractions, so an integer dtype
truncates them (alike in the array and its list) and a float array read as integers
would differ from its list. Warnings are recorded, not raised (a warning raised as an
error would make a conversion fail and hide it): a conversion that drops an imaginary
part warns, and must not.
"""

import re
import warnings

import korvex
import numpy as np
import pytest

N = 24
RNG = np.random.default_rng(20)
XYZ = RNG.uniform(0, 5, (N, 3))
DEPTHS = RNG.uniform(0, 3, N)
MTYPES = np.arange(N) % 4 + 0.9  # truncated: types 0..3
TABLE = np.where(RNG.random((4, 4)) < 0.3, 1.0, RNG.uniform(0, 1, (4, 4)))
RULES = np.column_stack([RNG.uniform(0.5, 1, 4), RNG.uniform(0.1, 2, 4)])
PAIR_RULES = np.stack([RNG.uniform(0.5, 1, (4, 4)), RNG.uniform(0.1, 2, (4, 4))], axis=-1)
TYPES = MTYPES.astype(int).tolist()
SEEDS = (2, 5, 6)  # threads, seed1, seed2

# (function, parameter, values, call with that parameter replaced)
PARAMETERS = [
    ("SBM", "pathways", TABLE, lambda x: korvex.SBM(N, x, TYPES, *SEEDS)),
    ("SBM", "mtypes", MTYPES, lambda x: korvex.SBM(N, TABLE.tolist(), x, *SEEDS)),
    ("DD2", "xyz", XYZ, lambda x: korvex.DD2(N, 0.9, 0.3, x, *SEEDS)),
    ("DD3", "xyz", XYZ, lambda x: korvex.DD3(N, 0.9, 0.3, 0.8, 0.5, x, DEPTHS.tolist(), *SEEDS)),
    ("DD3", "depths", DEPTHS, lambda x: korvex.DD3(N, 0.9, 0.3, 0.8, 0.5, XYZ.tolist(), x, *SEEDS)),
    ("DD2_block_pre", "pathways", RULES, lambda x: korvex.DD2_block_pre(N, x, TYPES, XYZ.tolist(), *SEEDS)),
    ("DD2_block_pre", "mtypes", MTYPES, lambda x: korvex.DD2_block_pre(N, RULES.tolist(), x, XYZ.tolist(), *SEEDS)),
    ("DD2_block_pre", "xyz", XYZ, lambda x: korvex.DD2_block_pre(N, RULES.tolist(), TYPES, x, *SEEDS)),
    ("DD2_block", "pathways", PAIR_RULES, lambda x: korvex.DD2_block(N, x, TYPES, XYZ.tolist(), *SEEDS)),
    ("DD2_block", "mtypes", MTYPES, lambda x: korvex.DD2_block(N, PAIR_RULES.tolist(), x, XYZ.tolist(), *SEEDS)),
    ("DD2_block", "xyz", XYZ, lambda x: korvex.DD2_block(N, PAIR_RULES.tolist(), TYPES, x, *SEEDS)),
]

DTYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
          np.float16, np.float32, np.float64, np.longdouble, np.complex64, np.complex128, np.clongdouble, np.object_]


def outcome(call, data):
    """"accepted" or the exception type, the edges, and the warnings of the call."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            got = "accepted", call(data)
        except Exception as error:  # the exception type is what is compared
            got = type(error).__name__, None
    return *got, [str(w.category.__name__) for w in caught]


def expected(parameter, dtype):
    kind = np.dtype(dtype).kind  # an object array holds the values' Python floats
    if kind == "c" or (parameter == "mtypes" and kind in "fO"):
        return "TypeError"
    return "accepted"


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("function, parameter, values, call", PARAMETERS, ids=[f"{f}-{p}" for f, p, *_ in PARAMETERS])
def test_array_converts_as_its_list(function, parameter, values, call, dtype):
    array = values.astype(dtype)
    got = outcome(call, array)
    assert got == outcome(call, array.tolist())
    assert got[0] == expected(parameter, dtype)
    assert got[2] == []


def test_the_table_holds_every_array_parameter():
    rendered = set()
    for name in ["ER", "SBM", "DD2", "DD3", "DD2_block_pre", "DD2_block"]:
        rendered |= {(name, p) for p in re.findall(r"(\w+): collections\.abc\.Sequence\[", getattr(korvex, name).__doc__)}
    assert {(f, p) for f, p, *_ in PARAMETERS} == rendered


@pytest.mark.parametrize("function, parameter, values, call", PARAMETERS, ids=[f"{f}-{p}" for f, p, *_ in PARAMETERS])
def test_the_values_decide_the_edges(function, parameter, values, call):
    # The comparison above can only see a conversion that alters values if the values
    # matter: truncating the numbers, or renaming the node types, changes the sample.
    if parameter == "mtypes":
        exact, altered = values.astype(int), (values.astype(int) + 1) % 4
    else:
        exact, altered = values, np.trunc(values)
    got = call(exact.tolist())
    assert got["row"]
    assert got != call(altered.tolist())
