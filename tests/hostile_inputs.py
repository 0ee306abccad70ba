"""Hostile arguments for every parameter of every function, and the outcomes each may have.

Imported by tests/test_hostile.py to list the groups, and run as a script in a child
process to make the calls of one group (one parameter of one function):

    python tests/hostile_inputs.py FUNCTION PARAMETER

The child prints one JSON line per case; a crash ends the child, and the parent reports
the signal and the case that was running.
"""

import json
import math
import os
import sys
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
import reference  # noqa: E402
from model_registry import MODELS, NODE_KINDS, TABLE_KINDS, Nodes, table_parameter  # noqa: E402

I32_MIN, I32_MAX = -(2**31), 2**31 - 1
U64_MAX = 2**64 - 1
AUTO = object()  # a seed of 2^64 - 1: the result is random, only its shape can be checked


class HostileError(Exception):
    """Raised by a hostile object itself; the call may pass it on unchanged."""


# --- objects that raise or lie -------------------------------------------------------

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaises:
    def __index__(self):
        raise HostileError("__index__")


class IntOnly:
    """Integer-like only through __int__ (no __index__)."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class FloatLike:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class FloatRaises:
    def __float__(self):
        raise HostileError("__float__")


class Sequence:
    """A sequence by __len__ and __getitem__ only; `length` may lie, `fail_at` raises."""

    def __init__(self, items, length=None, fail_at=None):
        self.items, self.length, self.fail_at = list(items), length, fail_at

    def __len__(self):
        if self.length == "raise":
            raise HostileError("__len__")
        return len(self.items) if self.length is None else self.length

    def __getitem__(self, i):
        if i == self.fail_at:
            raise HostileError("__getitem__")
        return self.items[i]


class IterRaises(Sequence):
    def __iter__(self):
        raise HostileError("__iter__")


class ClearsOnConvert:
    """An element whose conversion empties the list that holds it."""

    def __init__(self, value, kind):
        self.value, self.kind, self.holder = value, kind, None

    def _clear(self):
        if self.holder is not None:
            self.holder.clear()

    def __float__(self):
        self._clear()
        return float(self.value)

    def __index__(self):
        self._clear()
        return int(self.value)


# --- valid arguments that every case starts from -------------------------------------

N = 6
XYZ = [(0.0, 0.0, 0.0), (1.0, 0.5, 0.0), (0.0, 2.0, 1.0), (1.0, 0.5, 0.0), (3.0, -1.0, 0.5), (-2.0, 0.0, 0.0)]
TYPES = [0, 1, 1, 0, 1, 0]
DEPTHS = [0.0, 1.0, 1.0, -0.5, 2.0, 0.0]
SETTINGS = dict(threads=2, seed1=3, seed2=4)
BASE = {name: {**model.keywords(model.example(Nodes(N, XYZ, TYPES, DEPTHS))), **SETTINGS}
        for name, model in MODELS.items()}
SETTING_KINDS = {"n": "int32", "threads": "int32", "seed1": "uint64", "seed2": "uint64"}


def kind_of(function, name):
    return SETTING_KINDS.get(name) or MODELS[function].kind(name)


class Case:
    """`make()` builds the value (afresh in the child). `plains` are the plain values a
    successful call may stand for (none: the call must fail); `must_succeed` refuses
    every exception; `own_error` admits the exception the object raises itself
    (HostileError, or IndexError from a sequence whose __len__ lies); `huge` admits MemoryError, for
    values that really ask for more memory than there is; `context` overrides other
    arguments."""

    def __init__(self, label, make, plains=(), must_succeed=False, own_error=False, huge=False, context=None):
        self.label, self.make, self.plains = label, make, list(plains)
        self.must_succeed, self.own_error, self.huge = must_succeed, own_error, huge
        self.context = context or {}


def valid(label, value, plain=None, **kw):
    plain = value if plain is None else plain
    return Case(label, lambda: value, [plain], must_succeed=True, **kw)


def refused(label, make, **kw):
    return Case(label, make, [], **kw)


def either(label, make, plains, **kw):
    return Case(label, make, plains, **kw)


COMMON_WRONG = [
    refused("None", lambda: None),
    refused("str", lambda: "5"),
    refused("bytes", lambda: b"5"),
    refused("complex", lambda: 1 + 2j),
    refused("list", lambda: [1]),
    refused("dict", lambda: {}),
    refused("object", object),
    refused("type", lambda: int),
]


def int32_cases(function, name):
    # A model with no input per node (ER) is refused a huge n by the row-index check, so
    # it needs threads > 1; every other model refuses it because its inputs are shorter
    # than n.
    per_node = any(kind in NODE_KINDS for _, kind in MODELS[function].parameters)
    context = {"threads": 8} if name == "n" and not per_node else {}
    cases = []
    for v in (I32_MIN, I32_MIN + 1, -1, 0, 1, 2, 3, N, I32_MAX - 1, I32_MAX):
        if name == "threads" and v < 1:
            cases.append(refused(f"boundary {v}", lambda v=v: v))  # ValueError from the driver
        elif v > 10:
            cases.append(either(f"boundary {v}", lambda v=v: v, [v], context=context))
        else:
            cases.append(valid(f"boundary {v}", v, context=context))
    for v in (I32_MIN - 1, I32_MAX + 1, 2**63, -(2**63) - 1, 2**64, 10**30):
        cases.append(refused(f"outside int32 {v}", lambda v=v: v))
    cases += [
        refused("float", lambda: 3.0),
        refused("numpy float64", lambda: np.float64(3)),
        refused("nan", lambda: math.nan),
        valid("bool True", True, 1, context=context),
        valid("numpy int64", np.int64(3), 3, context=context),
        valid("numpy int32", np.int32(3), 3, context=context),
        valid("numpy uint8", np.uint8(3), 3, context=context),
        refused("numpy int64 outside", lambda: np.int64(2**31)),
        valid("__index__", Index(3), 3, context=context),
        either("__index__ raises", IndexRaises, [], own_error=True),
        refused("__index__ returns str", lambda: Index("3")),
        refused("__index__ returns float", lambda: Index(3.0)),
        refused("__index__ returns huge", lambda: Index(2**100)),
        # The binding layer also takes objects with __int__ alone, truncating.
        either("__int__ only", lambda: IntOnly(3), [3], context=context),
        either("Decimal 3.7", lambda: Decimal("3.7"), [3], context=context),
        either("Fraction 7/2", lambda: Fraction(7, 2), [3], context=context),
        either("numpy float32 3.5", lambda: np.float32(3.5), [3], context=context),
    ]
    return cases + COMMON_WRONG


def uint64_cases(function, name):
    cases = [valid(f"boundary {v}", v) for v in (0, 1, 2**31, 2**32, 2**63 - 1, 2**63, U64_MAX - 1)]
    cases += [
        Case("boundary 2^64-1 (automatic)", lambda: U64_MAX, [AUTO], must_succeed=True),
        valid("numpy uint64 max-1", np.uint64(U64_MAX - 1), U64_MAX - 1),
        valid("numpy int64", np.int64(7), 7),
        valid("__index__", Index(U64_MAX - 1), U64_MAX - 1),
        valid("bool", True, 1),
        either("__index__ raises", IndexRaises, [], own_error=True),
        refused("__index__ returns 2^64", lambda: Index(2**64)),
        refused("__index__ returns -1", lambda: Index(-1)),
        refused("float", lambda: 7.0),
        refused("numpy float64", lambda: np.float64(7)),
        refused("numpy int64 -1", lambda: np.int64(-1)),
        either("Decimal 7.5", lambda: Decimal("7.5"), [7]),
        either("numpy float32", lambda: np.float32(7.0), [7]),
    ]
    cases += [refused(f"outside uint64 {v}", lambda v=v: v) for v in (-1, -(2**63), 2**64, 2**64 + 1, 10**30)]
    return cases + COMMON_WRONG


def double_cases(function, name):
    cases = [valid(f"value {v!r}", v, float(v)) for v in (0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324,
                                                          1.7976931348623157e308, -3.5, 2.0)]
    cases += [
        valid("int 1", 1, 1.0),
        valid("int 2^1023", 2**1023, float(2**1023)),
        valid("bool", True, 1.0),
        valid("numpy float32", np.float32(0.25), 0.25),
        valid("numpy int64", np.int64(1), 1.0),
        valid("__index__", Index(1), 1.0),
        valid("__float__", FloatLike(0.25), 0.25),
        valid("Decimal", Decimal("0.25"), 0.25),
        valid("Fraction", Fraction(1, 4), 0.25),
        refused("int 2^1024", lambda: 2**1024),
        refused("int -10^400", lambda: -(10**400)),
        either("__float__ raises", FloatRaises, [], own_error=True),
        refused("__float__ returns str", lambda: FloatLike("0.5")),
        refused("__float__ returns int", lambda: FloatLike(1)),
        refused("__index__ returns huge", lambda: Index(2**2000)),
        refused("numpy str", lambda: np.str_("0.5")),
        refused("str float", lambda: "0.5"),
    ]
    return cases + COMMON_WRONG


def sequence_wrappers(kind, base, bad_element):
    """Hostile containers around the valid `base`, and `bad_element` put inside it."""
    tail = base[2:]
    cases = [
        valid("tuple", tuple(base), base),
        valid("Sequence class", Sequence(base), base),
        valid("numpy object array", _object_array(base), base),
        either("__len__ lies short", lambda: Sequence(base, length=1), [base, base[:1]]),
        either("__len__ lies long", lambda: Sequence(base, length=10**6), [base], own_error=True),
        either("__len__ claims 2^40", lambda: Sequence(base, length=2**40), [base], own_error=True, huge=True),
        either("__len__ claims 2^62", lambda: Sequence(base, length=2**62), [base], own_error=True, huge=True),
        refused("__len__ claims 2^63", lambda: Sequence(base, length=2**63)),
        refused("__len__ negative", lambda: Sequence(base, length=-1)),
        either("__len__ raises", lambda: Sequence(base, length="raise"), [base], own_error=True),
        either("__getitem__ raises", lambda: Sequence(base, fail_at=2), [], own_error=True),
        either("__iter__ raises", lambda: IterRaises(base), [base], own_error=True),
        # The binding layer takes a generator (and map, zip, dict views) as tuple(iterable).
        either("generator", lambda: (x for x in base), [base]),
        either("map", lambda: map(lambda x: x, base), [base]),
        refused("list iterator", lambda: iter(base)),
        refused("dict", lambda: dict(enumerate(base))),
        either("frozenset", lambda: frozenset([_hashable(base[0])]), [[_hashable(base[0])]]),
        refused("str", lambda: "abcdef"),
        refused("bytes", lambda: b"\x00\x01\x01\x00\x01\x00"),
        refused("None", lambda: None),
        refused("int", lambda: 5),
        refused("float", lambda: 5.0),
        refused("nested one level deeper", lambda: [base]),
        refused("bad element at 2", lambda: base[:2] + [bad_element] + tail),
        refused("None element at 2", lambda: base[:2] + [None] + tail),
        refused("str element at 2", lambda: base[:2] + ["x"] + tail),
        refused("very long, bad last element", lambda: base + [base[0]] * 200_000 + [bad_element]),
        either("element raises on conversion", lambda: base[:2] + [_raising_like(kind)] + tail, [],
               own_error=True),
    ]
    long_base = base + [base[0]] * 200_000
    cases.append(Case("very long (extra entries unread)", lambda: long_base, [long_base], must_succeed=True))
    return cases


def _hashable(item):
    return tuple(_hashable(x) for x in item) if isinstance(item, list) else item


def _object_array(items):
    array = np.empty(len(items), dtype=object)
    for i, item in enumerate(items):
        array[i] = item
    return array


def _raising_like(kind):
    if kind == "types":
        return IndexRaises()
    if kind == "depths" or kind == "table_row":
        return FloatRaises()
    if kind in ("xyz", "rules"):
        return (0.0, FloatRaises(), 0.0)[: 3 if kind == "xyz" else 2]
    return [FloatRaises()]


def _clearing(base, index, kind):
    def make():
        items = list(base)
        element = ClearsOnConvert(items[index], kind)
        items[index] = element
        element.holder = items
        return items
    return make


def types_cases(function, name):
    base = list(TYPES)
    cases = sequence_wrappers("types", base, 1.0)
    cases += [
        valid("bytearray", bytearray(base), base),
        valid("numpy uint8", np.array(base, dtype=np.uint8), base),
        valid("numpy int64", np.array(base, dtype=np.int64), base),
        valid("range-like values", [Index(t) for t in base], base),
        valid("bool elements", [bool(t) for t in base], base),
        refused("numpy float64", lambda: np.array(base, dtype=np.float64)),
        either("numpy float32 elements", lambda: [np.float32(t) for t in base], [base]),
        either("memoryview of bytes", lambda: memoryview(bytes(base)), [base]),
        either("element clears the list", _clearing(base, 2, "types"), [base]),
    ]
    for v in (-1, 256, 2**8 + 1, 2**32, 2**64, -(2**63)):
        cases.append(refused(f"element {v}", lambda v=v: base[:3] + [v] + base[4:]))
    # 255 and 254 are valid types; the table has only two rows, so this is a short table.
    for v in (254, 255):
        cases.append(refused(f"element {v} without a table row", lambda v=v: base[:3] + [v] + base[4:]))
    table_name = table_parameter(MODELS[function])
    table = {"table": [[0.5] * 256 for _ in range(256)], "rules": [(0.9, 0.3)] * 256,
             "rule_table": [[(0.9, 0.3)] * 256 for _ in range(256)]}[MODELS[function].kind(table_name)]
    for v in (0, 254, 255):
        cases.append(valid(f"element {v} with a full table", base[:3] + [v] + base[4:],
                           context={table_name: table}))
    return cases


def xyz_cases(function, name):
    base = [tuple(p) for p in XYZ]
    cases = sequence_wrappers("xyz", base, (1.0, 2.0))
    cases += [
        valid("numpy (n, 3)", np.array(base), base),
        valid("lists", [list(p) for p in base], base),
        valid("int coordinates", [(1, 2, 3)] * N, [(1.0, 2.0, 3.0)] * N),
        valid("non-finite coordinates", [(math.nan, 0.0, 0.0), (math.inf, 0.0, 0.0), (-math.inf, 1.0, 0.0)]
              + base[3:], [(math.nan, 0.0, 0.0), (math.inf, 0.0, 0.0), (-math.inf, 1.0, 0.0)] + base[3:]),
        valid("Sequence-class triples", [Sequence(p) for p in base], base),
        refused("numpy (n, 2)", lambda: np.zeros((N, 2))),
        refused("numpy (n, 4)", lambda: np.zeros((N, 4))),
        # numpy's complex scalars convert to float, dropping the (here zero) imaginary part.
        either("numpy complex", lambda: np.array(base, dtype=complex), [base]),
        refused("four coordinates", lambda: base[:2] + [(1.0, 2.0, 3.0, 4.0)] + base[3:]),
        refused("str triple", lambda: base[:2] + ["abc"] + base[3:]),
        refused("nested triple", lambda: base[:2] + [((1.0, 2.0, 3.0),)] + base[3:]),
        either("generator triple", lambda: base[:2] + [(x for x in (1.0, 2.0, 3.0))] + base[3:],
               [base[:2] + [(1.0, 2.0, 3.0)] + base[3:]]),
        refused("triple claims two", lambda: base[:2] + [Sequence((1.0, 2.0, 3.0), length=2)] + base[3:]),
        either("pair claims three", lambda: base[:2] + [Sequence((1.0, 2.0), length=3)] + base[3:], [],
               own_error=True),
        either("four claim three", lambda: base[:2] + [Sequence((1.0, 2.0, 3.0, 4.0), length=3)] + base[3:],
               [base[:2] + [(1.0, 2.0, 3.0)] + base[3:]]),
        either("coordinate clears the list", _clearing_xyz(base), [base]),
        refused("shorter than n", lambda: base[:3]),
    ]
    return cases


def _clearing_xyz(base):
    def make():
        items = list(base)
        element = ClearsOnConvert(1.0, "xyz")
        items[2] = (element, 2.0, 1.0)
        element.holder = items
        return items
    return make


def depths_cases(function, name):
    base = list(DEPTHS)
    cases = sequence_wrappers("depths", base, "1.0")
    cases += [
        valid("range", range(N), [float(i) for i in range(N)]),
        valid("numpy float64", np.array(base), base),
        valid("numpy float32", np.array(base, dtype=np.float32), base),
        valid("ties and non-finite", [0.0, -0.0, math.inf, math.inf, math.nan, -math.inf],
              [0.0, -0.0, math.inf, math.inf, math.nan, -math.inf]),
        valid("__float__ elements", [FloatLike(d) for d in base], base),
        either("numpy complex", lambda: np.array(base, dtype=complex), [base]),
        refused("int 2^1024 element", lambda: base[:2] + [2**1024] + base[3:]),
        either("element clears the list", _clearing(base, 2, "depths"), [base]),
        refused("shorter than n", lambda: base[:3]),
    ]
    return cases


def table_cases(function, name):
    kind = kind_of(function, name)
    base = BASE[function][name]
    if kind == "table":
        bad, row_kind = [0.5, "x"], "table_row"
    elif kind == "rules":
        bad, row_kind = (0.5,), "rules"
    else:
        bad, row_kind = [(0.5, 0.1), (0.5,)], "rules"
    cases = sequence_wrappers(kind, list(base), bad)
    cases += [
        refused("empty table", lambda: []),
        refused("str row", lambda: ["ab"] + list(base[1:])),
        refused("None row", lambda: [None] + list(base[1:])),
        refused("numpy float64 of wrong depth", lambda: np.zeros(2)),
    ]
    if kind == "table":
        cases += [
            valid("numpy (2, 2)", np.array(base), base),
            valid("tuple rows", [tuple(r) for r in base], base),
            valid("ragged, long rows", [[0.5, 0.9, 7.0], [0.2, 0.7]], [[0.5, 0.9, 7.0], [0.2, 0.7]]),
            valid("int entries", [[1, 0], [0, 1]], [[1.0, 0.0], [0.0, 1.0]]),
            refused("short row", lambda: [[0.5], [0.2, 0.7]]),
            either("entry clears its row", _clearing_row(base), [base]),
        ]
    elif kind == "rules":
        cases += [
            valid("numpy (2, 2)", np.array(base), base),
            valid("lists", [list(r) for r in base], base),
            refused("three numbers", lambda: [(0.9, 0.3, 0.1), (0.6, 0.1)]),
            refused("numpy (2, 3)", lambda: np.zeros((2, 3))),
            refused("str pair", lambda: ["ab", (0.6, 0.1)]),
        ]
    else:
        cases += [
            valid("numpy (2, 2, 2)", np.array(base), base),
            valid("lists", [[list(x) for x in r] for r in base], base),
            refused("three numbers", lambda: [[(0.9, 0.3, 0.1), (0.6, 0.1)], base[1]]),
            refused("numpy (2, 2, 3)", lambda: np.zeros((2, 2, 3))),
            refused("short row", lambda: [[(0.9, 0.3)], base[1]]),
        ]
    return cases


def _clearing_row(base):
    def make():
        rows = [list(r) for r in base]
        element = ClearsOnConvert(rows[0][1], "table_row")
        rows[0][1] = element
        element.holder = rows[0]
        return rows
    return make


FACTORIES = {"int32": int32_cases, "uint64": uint64_cases, "double": double_cases, "decay": double_cases,
             "types": types_cases, "xyz": xyz_cases, "depths": depths_cases}


def cases_for(function, name):
    kind = kind_of(function, name)
    factory = table_cases if kind in TABLE_KINDS else FACTORIES[kind]
    return factory(function, name)


def groups():
    return [(function, name) for function, args in BASE.items() for name in args]


# --- the child -------------------------------------------------------------------------

def check_shape(result, n, threads):
    """The result of a call with an automatic seed: valid edges in sweep order per worker."""
    if list(result) != ["row", "col"] or len(result["row"]) != len(result["col"]):
        return False
    pairs = list(zip(result["row"], result["col"]))
    if any(not (0 <= r < n and 0 <= c < n and r != c) for r, c in pairs):
        return False
    worker_of = [r % threads for r, _ in pairs]
    return worker_of == sorted(worker_of) and pairs == sorted(pairs, key=lambda e: (e[0] % threads, e))


# Under a sanitizer a failed operator new aborts instead of throwing std::bad_alloc, so
# the cases that request terabytes (`huge`) cannot be made there.
HUGE_CASES_RUN = not os.environ.get("KORVEX_SANITIZER")


def run_group(function, name):
    import korvex

    out = sys.stdout
    for index, case in enumerate(cases_for(function, name)):
        if case.huge and not HUGE_CASES_RUN:
            print(json.dumps({"case": index, "outcome": "skipped"}), file=out, flush=True)
            continue
        args = dict(BASE[function])
        args.update(case.context)
        args[name] = case.make()
        print(json.dumps({"start": index}), file=out, flush=True)
        record = {"case": index}
        try:
            result = getattr(korvex, function)(**args)
        except BaseException as error:  # noqa: BLE001 - every outcome is reported
            record.update(outcome="raised", type=type(error).__name__, message=str(error)[:200])
        else:
            record.update(outcome="returned", matches=None)
            for plain in case.plains:
                plain_args = dict(BASE[function])
                plain_args.update(case.context)
                plain_args[name] = plain
                if plain is AUTO:
                    if check_shape(result, plain_args["n"], plain_args["threads"]):
                        record["matches"] = "shape"
                    continue
                if _reference_feasible(plain_args) and result == getattr(reference, function)(**plain_args):
                    record["matches"] = repr(plain)[:60]
                    break
        print(json.dumps(record), file=out, flush=True)
    # The interpreter and the module go on working after every case above.
    again = getattr(korvex, function)(**BASE[function])
    print(json.dumps({"final": again == getattr(reference, function)(**BASE[function])}), file=out, flush=True)


def _reference_feasible(args):
    return args["n"] <= 1000 and args["threads"] <= 10_000


if __name__ == "__main__":
    run_group(sys.argv[1], sys.argv[2])
