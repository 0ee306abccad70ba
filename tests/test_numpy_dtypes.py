"""Every array parameter of the six functions given an array of every NumPy dtype, and
every scalar parameter given a NumPy scalar of every type.

An array is accepted exactly when its `tolist()` is, and then gives the same edges; where
the list is refused the array is refused with the same exception type. The Python values
of `tolist()` decide: ints and bools are accepted everywhere, floats where a double is
wanted but not as node types, complex numbers nowhere, even with a zero imaginary part.
Long double arrays keep NumPy scalars in `tolist()`; they are held to the floats' rule.

A scalar is held to its item(), its Python value, by the same rule: an integer
parameter (n, threads, a seed) refuses float and complex scalars, a double parameter
complex ones.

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

from model_registry import NAMES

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
    for name in NAMES:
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


# Each function's call by keyword, for replacing one scalar parameter.
CALLS = {
    "ER": dict(n=N, p=0.5),
    "SBM": dict(n=N, pathways=TABLE.tolist(), mtypes=TYPES),
    "DD2": dict(n=N, a=0.9, b=0.3, xyz=XYZ.tolist()),
    "DD3": dict(n=N, a1=0.9, b1=0.3, a2=0.8, b2=0.5, xyz=XYZ.tolist(), depths=DEPTHS.tolist()),
    "DD2_block_pre": dict(n=N, pathways=RULES.tolist(), mtypes=TYPES, xyz=XYZ.tolist()),
    "DD2_block": dict(n=N, pathways=PAIR_RULES.tolist(), mtypes=TYPES, xyz=XYZ.tolist()),
}
SEEDED = dict(threads=2, seed1=5, seed2=6)


def scalar_parameters():
    """(function, parameter, whether it is an integer) for every scalar parameter, as rendered."""
    for function in CALLS:
        for name, kind in re.findall(r"(\w+): typing\.Supports(Int|Float) ", getattr(korvex, function).__doc__):
            yield function, name, kind == "Int"


SCALARS = list(scalar_parameters())


@pytest.mark.parametrize("dtype", [d for d in DTYPES if d is not np.object_], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("function, parameter, integer", SCALARS, ids=[f"{f}-{p}" for f, p, _ in SCALARS])
def test_scalar_converts_as_its_item(function, parameter, integer, dtype):
    arguments = CALLS[function] | SEEDED
    scalar = np.array(arguments[parameter]).astype(dtype)[()]
    assert type(scalar) is np.dtype(dtype).type

    def call(value):
        return getattr(korvex, function)(**(arguments | {parameter: value}))

    got = outcome(call, scalar)
    assert got == outcome(call, scalar.item())
    kind = np.dtype(dtype).kind
    assert got[0] == ("TypeError" if kind == "c" or (integer and kind == "f") else "accepted")
    assert got[2] == []


def test_the_scalar_table_holds_every_scalar_parameter():
    names = {(f, p) for f, p, _ in SCALARS}
    assert all((f, p) in names for f in CALLS for p in ("n", "threads", "seed1", "seed2"))
    assert {(f, p) for (f, p), integer in ((k[:2], k[2]) for k in SCALARS) if not integer} == {
        ("ER", "p"), ("DD2", "a"), ("DD2", "b"), ("DD3", "a1"), ("DD3", "b1"), ("DD3", "a2"), ("DD3", "b2")}
