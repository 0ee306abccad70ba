"""NumPy arrays as xyz, depths, mtypes and probability tables.

A plain ndarray of a native numeric dtype is copied from its buffer; everything else is
converted element by element. Every case here is checked against the element-by-element
conversion of the very same data: `Elementwise(array)` is a sequence that hands out the
array's own items but offers no buffer, so it always takes the generic way. Outcomes must
agree exactly, results and refusals alike; accepted arrays must also agree with
`array.tolist()` (tests/test_numpy_dtypes.py holds every dtype against its list).

Each call is built so that its edges reveal the converted values: probabilities of 0 and 1
only, decided by the order of depths, by which positions coincide or by the node types.
"""

import array
import warnings
from collections.abc import Sequence

import korvex
import numpy as np
import pytest

from model_registry import MODELS, NAMES, example_nodes, run

COPIED_DTYPES = ["?", "i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", np.longlong, np.ulonglong, "f4", "f8"]
OTHER_DTYPES = ["f2", np.longdouble, "c16", "O", ">f8", ">i4", "<i8" if np.little_endian else ">i8"]
ALL_DTYPES = COPIED_DTYPES + OTHER_DTYPES
INF = float("inf")

pytestmark = [
    pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning"),
    pytest.mark.filterwarnings("ignore:Warning. converting a masked element:UserWarning"),
]


class Elementwise(Sequence):
    """The items of `data`, sub-arrays wrapped again, without the buffer protocol."""

    def __init__(self, data):
        self.data = data

    def __len__(self):
        return len(self.data)

    def __getitem__(self, i):
        item = self.data[i]
        return Elementwise(item) if isinstance(item, np.ndarray) and item.ndim > 0 else item


def length(x):
    try:
        return len(x)
    except TypeError:
        return 2


# Edge i -> j exactly when depths[i] < depths[j] (equal depths give a1 * a2 / 2 = 0).
def reveal_depths(depths):
    n = length(depths)
    return korvex.DD3(n, 1.0, 0.0, 0.0, 0.0, [(0.0, 0.0, 0.0)] * n, depths, 2, 1, 2)


# Edge i -> j exactly when the two positions differ: b = -inf makes p = +inf for d > 0 and
# NaN for d = 0 or a NaN coordinate. Further calls with finite decay rates depend on the
# distances themselves: a distance off by a factor of two flips about a fifth of the pairs.
def reveal_positions(xyz):
    n = length(xyz)
    return [korvex.DD2(n, 1.0, -INF, xyz, 2, 1, 2)] + [korvex.DD2(n, 1.0, b, xyz, 3, 4, s) for s, b in enumerate((0.02, 0.7, 1e-14))]


TYPE_TABLE = [[1.0 if (7 * s + 13 * t) % 5 < 2 else 0.0 for t in range(256)] for s in range(256)]


def reveal_types(mtypes):
    n = length(mtypes)
    return korvex.SBM(n, TYPE_TABLE, mtypes, 2, 1, 2)


# Node i has type i, so edge i -> j is decided by pathways[i][j] and the draw.
def reveal_table(pathways):
    n = length(pathways)
    return korvex.SBM(n, pathways, list(range(n)), 2, 7, 8)


def outcome(reveal, data):
    try:
        return "accepted", reveal(data)
    except Exception as error:  # the refusal itself is what is compared
        return type(error).__name__, str(error).splitlines()[0]


def assert_same_as_elementwise(reveal, data, lists_too=True):
    got = outcome(reveal, data)
    assert got == outcome(reveal, Elementwise(data))
    if lists_too and got[0] == "accepted" and type(data) is np.ndarray and data.ndim > 0:
        assert got == outcome(reveal, data.tolist())
    return got


def make(values, dtype):
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.array(values).astype(dtype)


RNG = np.random.default_rng(2024)
DEPTH_VALUES = {
    "small ints": RNG.integers(0, 5, 40),
    "signed": RNG.integers(-3, 4, 40),
    "near 2**53": [2**53, 2**53 + 1, 2**53 + 2, 2**53 - 1, 2**53 + 3] * 4,
    "int extremes": [-(2**63), 2**63 - 1, 2**63 - 1024, 2**63 - 513, 0, -1],
    "uint extremes": [2**64 - 1, 2**64 - 2048, 2**64 - 1025, 2**63 + 1025, 0, 1],
    "floats": RNG.uniform(-1, 1, 40),
    "float32 neighbours": np.nextafter(np.float32(1), np.float32([0, 2, 2, 0, 1, 1]), dtype=np.float32),
    "specials": [0.0, -0.0, INF, -INF, np.nan, 1.0, np.nan, INF],
    "bools": [True, False, True, True, False],
}


def representable(values, dtype):
    """Whether every value survives the cast to `dtype` unchanged."""
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            cast = np.array(values).astype(dtype)
            return bool(np.all((cast == np.array(values)) | np.isnan(np.array(values, dtype=float))))
        except (OverflowError, ValueError, TypeError):
            return False


def cases(table):
    """(name, dtype) pairs whose values fit the dtype; special values go into every dtype."""
    return [
        pytest.param(name, dtype, id=f"{name}-{dtype}")
        for name, values in table.items()
        for dtype in ALL_DTYPES
        if name == "specials" or representable(values, dtype)
    ]


@pytest.mark.parametrize("name, dtype", cases(DEPTH_VALUES))
def test_depths_of_every_dtype(name, dtype):
    values = DEPTH_VALUES[name]
    data = make(values, dtype)
    assert_same_as_elementwise(reveal_depths, data)


POSITION_VALUES = {
    "grid": [[i % 3, i // 3 % 2, 1] for i in range(30)],
    "floats": RNG.uniform(-50, 50, (30, 3)),
    "coinciding": [[1, 2, 3], [1, 2, 3], [3, 2, 1], [1, 2, 3], [0, 0, 0], [3, 2, 1]] * 3,
    "near 2**53": [[2**53, 0, 0], [2**53 + 1, 0, 0], [2**53 + 2, 0, 0], [2**53, 1, 0]] * 3,
    "uint extremes": [[2**64 - 1, 0, 0], [2**64 - 2048, 0, 0], [2**64 - 1025, 0, 0], [0, 0, 0]] * 2,
    "bools": RNG.integers(0, 2, (30, 3)),
    "specials": [[0.0, -0.0, 0.0], [-0.0, 0.0, 0.0], [np.nan, 0, 0], [INF, 0, 0], [INF, 0, 0], [1, 1, 1]],
}


@pytest.mark.parametrize("name, dtype", cases(POSITION_VALUES))
def test_positions_of_every_dtype(name, dtype):
    values = POSITION_VALUES[name]
    data = make(values, dtype)
    assert_same_as_elementwise(reveal_positions, data)


TYPE_VALUES = {
    "all types": RNG.permutation(256),
    "few types": RNG.integers(0, 4, 60),
    "bools": [True, False, False, True, True],
    "with 256": [0, 1, 256, 2],
    "with -1": [0, -1, 3],
    "huge": [2**63 + 5, 1],
    "2.5 and 3.9": [2.5, 3.9, 0.0],
    "nan": [1.0, np.nan],
}


@pytest.mark.parametrize("dtype", ALL_DTYPES, ids=str)
@pytest.mark.parametrize("name", list(TYPE_VALUES))
def test_node_types_of_every_dtype(name, dtype):
    values = TYPE_VALUES[name]
    data = make(values, dtype)
    got = assert_same_as_elementwise(reveal_types, data)
    if np.dtype(dtype).kind in "biu" and name in ("with 256", "with -1", "huge") and any(v != int(v) % 256 for v in data.tolist()):
        assert got[0] == "TypeError"


def test_integer_node_types_out_of_range_are_refused():
    for dtype in ["i2", "u2", "i4", "i8", "u8"]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            reveal_types(np.array([0, 256, 1], dtype=dtype))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        reveal_types(np.array([0, -1, 1], dtype="i1"))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        reveal_types(np.array([0.0, 1.0]))


@pytest.mark.parametrize("dtype", ["f8", "f4", "i8", "u1", "?"], ids=str)
def test_probability_tables_from_arrays(dtype):
    table = make(RNG.uniform(0, 1, (12, 12)) if dtype[0] == "f" else RNG.integers(0, 2, (12, 12)), dtype)
    assert_same_as_elementwise(reveal_table, table)
    assert_same_as_elementwise(reveal_table, list(table))  # a list of array rows


def matrix(data):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix(data)


# Layouts: the buffer copy must follow strides, and refuse or defer for shapes the
# element-wise conversion refuses.
def depth_layouts():
    base = RNG.integers(0, 6, 48).astype("f8")
    yield "contiguous", base
    yield "every other", base[::2]
    yield "reversed", base[::-1]
    yield "broadcast", np.broadcast_to(np.float64(3.0), (10,))
    yield "read-only", np.frombuffer(base.tobytes(), dtype="f8")
    yield "unaligned", np.frombuffer(b"\0" + base.tobytes(), dtype="f8", offset=1)
    yield "column of a matrix", base.reshape(12, 4)[:, 1]
    yield "0-d", np.array(2.0)
    yield "0-d int", np.array(2)
    yield "empty", np.zeros(0)
    yield "2-d", base.reshape(24, 2)
    yield "2-d single column", base.reshape(48, 1)
    yield "matrix subclass", matrix(base)
    yield "masked", np.ma.masked_array(base, mask=base > 3)
    yield "structured", np.zeros(4, dtype=[("x", "f8")])
    yield "record of two", np.zeros(4, dtype="f8,f8")


@pytest.mark.parametrize("name, data", list(depth_layouts()), ids=[n for n, _ in depth_layouts()])
def test_depth_layouts(name, data):
    assert_same_as_elementwise(reveal_depths, data)


def position_layouts():
    base = RNG.integers(0, 3, (20, 3)).astype("f8")
    yield "contiguous", base
    yield "fortran", np.asfortranarray(base)
    yield "transposed", np.ascontiguousarray(base.T).T
    yield "every other row", base[::2]
    yield "reversed both", base[::-1, ::-1]
    yield "columns of a wider array", np.hstack([base, base])[:, 1:4]
    yield "broadcast", np.broadcast_to(np.array([1.0, 2.0, 3.0]), (5, 3))
    yield "int columns", base.astype("i8")
    yield "(n, 2)", base[:, :2]
    yield "(n, 4)", np.hstack([base, base[:, :1]])
    yield "(n, 3, 1)", base.reshape(20, 3, 1)
    yield "(3, n)", base.T.copy()
    yield "1-d", base.ravel()
    yield "0-d", np.array(1.0)
    yield "(0, 3)", np.zeros((0, 3))
    yield "(0, 2)", np.zeros((0, 2))
    yield "matrix subclass", matrix(base)
    yield "list of rows", list(base)
    yield "tuple of float32 rows", tuple(base.astype("f4"))


@pytest.mark.parametrize("name, data", list(position_layouts()), ids=[n for n, _ in position_layouts()])
def test_position_layouts(name, data):
    assert_same_as_elementwise(reveal_positions, data)


def type_layouts():
    base = RNG.integers(0, 9, 40).astype("u1")
    yield "contiguous", base
    yield "every third", base[::3]
    yield "reversed", base[::-1]
    yield "int64 view of a matrix column", base.astype("i8").reshape(8, 5)[:, 2]
    yield "0-d", np.array(3, dtype="u1")
    yield "empty float64", np.zeros(0)
    yield "empty uint8", np.zeros(0, dtype="u1")
    yield "2-d", base.reshape(20, 2)
    yield "bytearray", bytearray(base.tobytes())
    yield "memoryview", memoryview(base.tobytes())
    yield "array module", array.array("B", base.tobytes())
    yield "array module int64", array.array("q", base.tolist())
    yield "array module double", array.array("d", base.tolist())


@pytest.mark.parametrize("name, data", list(type_layouts()), ids=[n for n, _ in type_layouts()])
def test_node_type_layouts(name, data):
    assert_same_as_elementwise(reveal_types, data)


def test_other_buffers_convert_as_before():
    types = [3, 0, 255, 7, 1]
    expected = reveal_types(types)
    for data in (bytearray(types), memoryview(bytes(types)), array.array("B", types), array.array("q", types)):
        assert reveal_types(data) == expected
    with pytest.raises(TypeError, match="incompatible function arguments"):
        reveal_types(bytes(types))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        reveal_types(array.array("d", types))


class Shifted(np.ndarray):
    """An ndarray subclass whose items differ from its buffer."""

    def __getitem__(self, i):
        item = super().__getitem__(i)
        with np.errstate(over="ignore"):
            return item + 1 if np.ndim(item) == 0 else item


def test_subclasses_are_converted_by_their_items():
    depths = np.array([3.0, 1.0, 2.0, 2.0]).view(Shifted)
    assert outcome(reveal_depths, depths) == outcome(reveal_depths, [4.0, 2.0, 3.0, 3.0])
    types = np.array([255, 0, 1], dtype="u1").view(Shifted)  # 255 + 1 overflows uint8 to 0
    assert outcome(reveal_types, types) == outcome(reveal_types, Elementwise(types))


# A NumPy value of each kind of parameter (tests/model_registry.py).
AS_NUMPY = {
    "double": np.float64, "decay": np.float64,
    "table": np.array, "rules": np.array, "rule_table": np.array, "xyz": np.array, "depths": np.array,
    "types": lambda types: np.array(types, dtype=np.uint8),
}


@pytest.mark.parametrize("name", NAMES)
def test_every_model_gives_the_same_edges_for_arrays_and_lists(name):
    model = MODELS[name]
    n, *parameters = model.example(example_nodes(300, seed=8))
    as_arrays = [AS_NUMPY[kind](value) for (_, kind), value in zip(model.parameters, parameters)]
    for threads in (1, 4):
        expected = run(model, (n, *parameters), threads, 5, 6)
        assert expected["row"], name
        # NumPy integers for n, threads and a seed, too
        assert getattr(korvex, name)(np.int32(n), *as_arrays, np.int64(threads), np.uint64(5), 6) == expected, name
