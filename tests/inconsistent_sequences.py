"""Sequences that change their answers while they are converted, at every level of every
array parameter: the whole argument, one position of `xyz`, one row of a table, one
(a, b) pair. `__len__` shrinks, grows, drops to 0 or raises on a later call;
`__getitem__` raises midway or holds fewer or more items than `__len__` says; `__iter__`
raises midway or yields a different number of items.

A call may refuse such an argument with TypeError, pass on the sequence's own exception,
or give exactly the outcome of the plain items that one consistent reading of the
sequence hands over (iterating it, or indexing it as far as its first length). Each case
runs several times, each time on a fresh object after the heap was left full of freed
blocks of random doubles, so that a read of something the sequence never handed over
shows as a result that matches no reading, or changes from run to run.

Imported by tests/test_inconsistent_sequences.py to list the groups, and run as a script
in a child process for the cases of one group:

    python tests/inconsistent_sequences.py FUNCTION PARAMETER LEVEL
"""

import array
import ctypes
import json
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import reference  # noqa: E402
from hostile_inputs import BASE, XYZ, HostileError, kind_of  # noqa: E402
from model_registry import NODE_KINDS, TABLE_KINDS  # noqa: E402

ARRAY_KINDS = NODE_KINDS + TABLE_KINDS

REPEATS = 4
OWN_ERRORS = {"HostileError", "RanOut"}


class RanOut(IndexError):
    """Raised by __getitem__ past the items the sequence really holds."""


class Shifting:
    """`lengths` are the successive answers of __len__ (the last one repeats, "raise"
    raises); __getitem__ hands out `items`, raises HostileError at `fail_at` and RanOut
    past the end."""

    def __init__(self, items, lengths, fail_at=None, iter_items=None, iter_raises_after=None):
        self.items, self.lengths, self.fail_at = list(items), list(lengths), fail_at
        self.iter_items, self.iter_raises_after = iter_items, iter_raises_after
        self.len_calls = 0

    def __len__(self):
        answer = self.lengths[min(self.len_calls, len(self.lengths) - 1)]
        self.len_calls += 1
        if answer == "raise":
            raise HostileError(f"__len__ call {self.len_calls}")
        return answer

    def __getitem__(self, i):
        if i == self.fail_at:
            raise HostileError(f"__getitem__({i})")
        if not 0 <= i < len(self.items):
            raise RanOut(i)
        return self.items[i]


class ShiftingIter(Shifting):
    """The same, with an __iter__ of its own: it yields `iter_items`, or raises after
    `iter_raises_after` items."""

    def __iter__(self):
        for count, item in enumerate(self.iter_items if self.iter_items is not None else self.items):
            if count == self.iter_raises_after:
                raise HostileError(f"__iter__ after {count}")
            yield item


def misbehaviours(items, extra):
    """(label, keyword arguments of Shifting) for a sequence that really holds `items`."""
    n = len(items)
    table = [(f"__len__ {', '.join(map(str, lengths))}", dict(lengths=lengths)) for lengths in (
        [n, n - 1], [n, n, n - 1],      # shrinks on the second or third call
        [n, 0], [n, n, 0],              # drops to 0
        [n, n + 1], [n, n, n + 1],      # grows
        [n, 2**40],                     # grows past any memory
        ["raise"], [n, "raise"], [n, n, "raise"],
    )]
    table += [
        ("__getitem__ raises midway", dict(lengths=[n], fail_at=1)),
        ("holds one item fewer than __len__", dict(items=items[:-1], lengths=[n])),
        ("holds one item more than __len__", dict(items=items + [extra], lengths=[n])),
        ("__iter__ raises midway", dict(lengths=[n], iter_raises_after=1)),
        ("__iter__ yields one item fewer", dict(lengths=[n], iter_items=items[:-1])),
        ("__iter__ yields one item more", dict(lengths=[n], iter_items=items + [extra])),
        ("__iter__ yields one fewer, __len__ then 0", dict(lengths=[n, 0], iter_items=items[:-1])),
    ]
    return table


def make_sequence(items, behaviour):
    behaviour = {"items": items, **behaviour}
    has_iter = "iter_items" in behaviour or "iter_raises_after" in behaviour
    return (ShiftingIter if has_iter else Shifting)(**behaviour)


def readings(items, behaviour):
    """The item lists that a consistent reading of the sequence hands over: iterating it,
    and indexing it as far as its first length. A reading that raises hands over none."""
    behaviour = {"items": items, **behaviour}
    held, fail_at = behaviour["items"], behaviour.get("fail_at")
    found = []
    if "iter_raises_after" not in behaviour:
        if "iter_items" in behaviour:
            found.append(list(behaviour["iter_items"]))
        elif fail_at is None or fail_at >= len(held):
            found.append(list(held))
    first = behaviour["lengths"][0]
    if first != "raise" and first <= len(held) and (fail_at is None or fail_at >= first):
        found.append(list(held[:first]))
    return [r for i, r in enumerate(found) if r not in found[:i]]


# Where the misbehaving sequence sits: the whole argument, or its first position, row
# or pair. LEVELS[parameter kind] -> {level: (true items, place, extra item)}, where
# place(function, value) is the argument with the sequence (or a plain list) put there.
def _first(base, value):
    return [value] + list(base[1:])


def _base(function, parameter):
    return BASE[function][parameter]


def levels(function, parameter):
    base = _base(function, parameter)
    kind = kind_of(function, parameter)
    found = {"whole": (list(base), lambda value: value, base[0])}
    if kind == "xyz":
        found["position"] = (list(XYZ[0]), lambda value: _first(base, value), 0.25)
    elif kind == "table":
        found["row"] = (list(base[0]), lambda value: _first(base, value), 0.25)
    elif kind == "rules":
        found["pair"] = (list(base[0]), lambda value: _first(base, value), 0.25)
    elif kind == "rule_table":
        found["row"] = (list(base[0]), lambda value: _first(base, value), base[0][0])
        found["pair"] = (list(base[0][0]), lambda value: [_first(base[0], value)] + list(base[1:]), 0.25)
    return found


def groups():
    return [(function, parameter, level) for function, args in BASE.items() for parameter in args
            if kind_of(function, parameter) in ARRAY_KINDS for level in levels(function, parameter)]


def cases_for(function, parameter, level):
    items, _, extra = levels(function, parameter)[level]
    return misbehaviours(items, extra)


# --- the child -------------------------------------------------------------------------

LIBC = ctypes.CDLL(None)
LIBC.malloc.restype = ctypes.c_void_p
LIBC.malloc.argtypes = [ctypes.c_size_t]
LIBC.free.argtypes = [ctypes.c_void_p]


def fill_heap_with_garbage(rng):
    """Frees blocks of the sizes a few doubles take, full of random doubles, so that the
    next small native allocations start out holding them; and the same for larger ones
    through Python's own float buffers."""
    for size in (8, 16, 24, 32, 40, 48, 64, 96, 128, 256):
        blocks = [LIBC.malloc(size) for _ in range(24)]
        for block in blocks:
            doubles = (ctypes.c_double * (size // 8))(*(rng.uniform(-4.0, 4.0) for _ in range(size // 8)))
            ctypes.memmove(block, doubles, size)
        for block in blocks:
            LIBC.free(block)
    buffers = [array.array("d", (rng.uniform(-4.0, 4.0) for _ in range(count))) for count in (80, 200, 1000)]
    del buffers


def call(function, args):
    import korvex

    try:
        return ("returned", getattr(korvex, function)(**args))
    except Exception as error:  # noqa: BLE001 - every outcome is compared
        return ("raised", type(error).__name__)


def plain_outcome(function, args):
    """The module's outcome for plain items, checked against the reference when it returns."""
    outcome = call(function, args)
    if outcome[0] == "returned":
        assert outcome[1] == getattr(reference, function)(**args), f"plain call disagrees with the reference: {args}"
    return outcome


def describe(outcome):
    return outcome[1] if outcome[0] == "raised" else f"{len(outcome[1]['row'])} edges {outcome[1]}"[:160]


def check_case(function, parameter, level, behaviour, rng):
    items, place, _ = levels(function, parameter)[level]
    args = dict(BASE[function])
    expected = []
    for plain in readings(items, behaviour):
        args[parameter] = place(tuple(plain) if level in ("position", "pair") else plain)
        expected.append(plain_outcome(function, args))
    seen = []
    for _ in range(REPEATS):
        fill_heap_with_garbage(rng)
        args[parameter] = place(make_sequence(items, behaviour))
        seen.append(call(function, args))
    refused = seen[0][0] == "raised" and seen[0][1] in OWN_ERRORS | {"TypeError"}
    if any(outcome != seen[0] for outcome in seen):
        return "changes from run to run: " + "; ".join(describe(o) for o in seen)
    if not refused and seen[0] not in expected:
        return (f"gave {describe(seen[0])}, but the readings give "
                f"{[describe(o) for o in expected] or 'nothing (every reading raises)'}")
    return None


def run_group(function, parameter, level):
    rng = random.Random(f"{function} {parameter} {level}")
    out = sys.stdout
    for index, (label, behaviour) in enumerate(cases_for(function, parameter, level)):
        print(json.dumps({"start": index}), file=out, flush=True)
        print(json.dumps({"case": index, "problem": check_case(function, parameter, level, behaviour, rng)}), file=out,
              flush=True)


if __name__ == "__main__":
    run_group(*sys.argv[1:4])
