"""Writes known_answers.json: calls of every model (the `pinned` calls and
PINNED_DECISIONS of tests/model_registry.py) with the edges they must return in
every release, computed by the pure-Python reference (tests/reference.py), never by the
module.

    python tests/data/make_known_answers.py

Regenerating the file changes what every release is held to: do it only together with a
deliberate change of the sampled stream, and announce that change in the version number
(README.md, "Compatibility across releases"). tests/test_known_answers.py checks that
this script still reproduces the file exactly.

Small answers are stored as the lists themselves; larger ones as the edge count, the
first edges and a SHA-256 digest (edge_digest). Inputs come from integer formulas, not
from a library generator, so that the file depends on nothing but the reference.
"""

import hashlib
import json
import math
import struct
import sys
import types
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import model_registry  # noqa: E402
import reference  # noqa: E402

OUTPUT = HERE / "known_answers.json"
LISTED_UP_TO = 40  # edges; larger answers are stored as a digest
FIRST_EDGES = 8

PUBLISHED = (42, 54)  # the seed pair of the published pcg32 demonstration output
BELOW_AUTO = (2**64 - 2, 2**64 - 2)  # worker seeds wrap around 2^64
LARGE = (12345678901234567890, 987654321)
TOP_BIT = (7, 2**63 + 7)
NAN = math.nan
INF = math.inf


DIGEST_ENCODING = "SHA-256 of the row entries, then the col entries, each a little-endian unsigned 32-bit integer"


def edge_digest(rows, cols):
    """See DIGEST_ENCODING."""
    return hashlib.sha256(struct.pack(f"<{len(rows)}I", *rows) + struct.pack(f"<{len(cols)}I", *cols)).hexdigest()


def integers(count, salt, modulus):
    """count integers in [0, modulus) from a fixed linear congruential sequence."""
    state = salt
    values = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        values.append((state >> 8) % modulus)
    return values


def positions(n, salt):
    """Points on a 0.01 grid in a cube of side 10; node 3 sits on node 1 (d = 0)."""
    c = integers(3 * n, salt, 1000)
    xyz = [[c[3 * i] / 100, c[3 * i + 1] / 100, c[3 * i + 2] / 100] for i in range(n)]
    if n > 3:
        xyz[3] = list(xyz[1])
    return xyz


def node_types(n, count):
    return [(i * 5 + 1) % count for i in range(n)]


def layered_depths(n):
    """Depths 0, 1, 2 repeating, so all three rules of DD3 occur; node 4 at -0.0 ties
    with the zeros, node 6 is NaN (the equal-depth rule)."""
    depths = [float(i % 3) for i in range(n)]
    if n > 6:
        depths[4], depths[6] = -0.0, NAN
    return depths


# ---- calls on and one ulp beside a draw ----------------------------------------------
# Two nodes, one worker: the first candidate, (0, 1), is decided by a draw m * 2^-24 that
# the seed is constructed to give. p == u is no edge, one ulp above is an edge, one ulp
# below is none.

SEQUENCE = 11
BESIDE = [("on the draw", lambda u: u), ("one ulp above", lambda u: math.nextafter(u, 1.0)),
          ("one ulp below", lambda u: math.nextafter(u, 0.0))]


def boundary_seed(m):
    return reference.seed_with_first_draw(m, SEQUENCE)


def two_points(d):
    return [[0.0, 0.0, 0.0], [d, 0.0, 0.0]]


def call(name, model, args, **flags):
    return {"name": name, "model": model, "args": args, **flags}


def probability_boundary_cases(rule, m):
    seed = boundary_seed(m)
    return [call(f"{rule.name}, p {where} {m:#x} * 2^-24", rule.model, rule.inputs(p(m * 2.0**-24)) + [1, seed,
                                                                                                      SEQUENCE])
            for where, p in BESIDE]


def distance_boundary_cases(rule, m, d, b):
    xyz = two_points(d)
    e = reference.exp(reference.distance(*xyz) * -rule.decay_used(b))
    u = m * 2.0**-24
    cases = []
    for where, p in BESIDE:
        a = reference.amplitude_giving(p(u), e, rule.combine)
        assert a is not None, (rule.name, m, d, b, where)
        # p sits within one ulp of the draw through exp: a math library that rounds this
        # exp differently decides the pair differently.
        cases.append(call(f"{rule.name}, p {where} {m:#x} * 2^-24 (d = {d}, b = {b})", rule.model,
                          rule.inputs(a, b, xyz) + [1, boundary_seed(m), SEQUENCE], exp_boundary=True))
    return cases


def boundary_cases():
    cases = []
    for name, *where in model_registry.PINNED_DECISIONS:
        rule = model_registry.RULES[name]
        cases += distance_boundary_cases(rule, *where) if rule.distance else probability_boundary_cases(rule, *where)
    return cases


# ---- general calls --------------------------------------------------------------------

def seeded(name, model, args, threads, seeds):
    return call(f"{name}, {threads} thread{'s' if threads > 1 else ''}, seeds {seeds[0]} {seeds[1]}", model,
                args + [threads, *seeds])


def coincident(n):
    return [[1.5, -2.0, 3.0]] * n


# What the registry's pinned calls are built from.
GRID = types.SimpleNamespace(PUBLISHED=PUBLISHED, BELOW_AUTO=BELOW_AUTO, LARGE=LARGE, TOP_BIT=TOP_BIT,
                             positions=positions, node_types=node_types, layered_depths=layered_depths,
                             coincident=coincident)


def general_cases():
    return [seeded(name, model.name, args, threads, seeds)
            for model in model_registry.MODELS.values() for name, args, threads, seeds in model.pinned(GRID)]


def answer(result):
    rows, cols = result["row"], result["col"]
    if len(rows) <= LISTED_UP_TO:
        return {"row": rows, "col": cols}
    return {"edges": len(rows), "first": [list(edge) for edge in zip(rows[:FIRST_EDGES], cols[:FIRST_EDGES])],
            "sha256": edge_digest(rows, cols)}


def cases():
    calls = general_cases() + boundary_cases()
    for case in calls:
        case.update(answer(model_registry.MODELS[case["model"]].reference(*case["args"])))
    names = [case["name"] for case in calls]
    assert len(set(names)) == len(names), "case names must be unique"
    return calls


def render():
    """The file's exact text: one case per line, so that a change shows case by case."""
    lines = ",\n".join("  " + json.dumps(case) for case in cases())
    header = {"generated_by": "tests/data/make_known_answers.py from tests/reference.py", "sha256": DIGEST_ENCODING}
    return json.dumps(header)[:-1] + ', "cases": [\n' + lines + "\n]}\n"


if __name__ == "__main__":
    OUTPUT.write_text(render())
    print(f"wrote {OUTPUT}")
