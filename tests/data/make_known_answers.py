"""Writes known_answers.json: calls of the six models with the edges they must return in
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
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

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


def er_boundary_cases(m):
    seed = boundary_seed(m)
    return [call(f"ER, p {where} {m:#x} * 2^-24", "ER", [2, p(m * 2.0**-24), 1, seed, SEQUENCE])
            for where, p in BESIDE]


def sbm_boundary_cases(m):
    seed = boundary_seed(m)
    # source type 1, target type 0
    return [call(f"SBM, p {where} {m:#x} * 2^-24", "SBM", [2, [[0.2, 0.4], [p(m * 2.0**-24), 0.6]], [1, 0], 1, seed,
                                                           SEQUENCE])
            for where, p in BESIDE]


# How each distance rule is given an amplitude a and a decay b for the pair (0, 1).
DISTANCE_RULES = {
    "DD2": lambda a, b, xyz: [2, a, b, xyz],
    "DD2_block_pre": lambda a, b, xyz: [2, [[0.3, 0.3], [a, b]], [1, 0], xyz],
    "DD2_block": lambda a, b, xyz: [2, [[[0.3, 0.3], [a, b]], [[0.1, 0.1], [0.2, 0.2]]], [0, 1], xyz],
    "DD3 depth rising": lambda a, b, xyz: [2, a, b, 0.4, 0.4, xyz, [0.0, 1.0]],
    "DD3 depth falling": lambda a, b, xyz: [2, 0.4, 0.4, a, b, xyz, [1.0, 0.0]],
    # ((a1 * a2) * exp(d * -(b1 + b2))) * 0.5 with a2 = 1 and b1 + b2 = b
    "DD3 equal depths": lambda a, b, xyz: [2, a, b / 2, 1.0, b / 2, xyz, [0.5, 0.5]],
}


def distance_boundary_cases(rule, m, d, b):
    equal = rule == "DD3 equal depths"
    combine = (lambda e, a: (a * 1.0 * e) * 0.5) if equal else (lambda e, a: e * a)
    xyz = two_points(d)
    e = reference.exp(reference.distance(*xyz) * -(b / 2 + b / 2 if equal else b))
    u = m * 2.0**-24
    cases = []
    for where, p in BESIDE:
        a = reference.amplitude_giving(p(u), e, combine)
        assert a is not None, (rule, m, d, b, where)
        # p sits within one ulp of the draw through exp: a math library that rounds this
        # exp differently decides the pair differently.
        cases.append(call(f"{rule}, p {where} {m:#x} * 2^-24 (d = {d}, b = {b})", rule.split()[0],
                          DISTANCE_RULES[rule](a, b, xyz) + [1, boundary_seed(m), SEQUENCE], exp_boundary=True))
    return cases


def boundary_cases():
    cases = er_boundary_cases(0x800000) + sbm_boundary_cases(0xABCDEF)
    # (m, d, b) such that all three amplitudes exist
    geometry = {"DD2": (0x800000, 1.0, 0.5), "DD2_block_pre": (2**14, 40.0, 0.2), "DD2_block": (1, 0.25, 2.0),
                "DD3 depth rising": (0xABCDEF, 3.7, 0.01), "DD3 depth falling": (33, 2.0**0.5, 1.0),
                "DD3 equal depths": (1000, 1.0, 0.5)}
    for rule, (m, d, b) in geometry.items():
        cases += distance_boundary_cases(rule, m, d, b)
    return cases


# ---- general calls --------------------------------------------------------------------

def seeded(name, model, args, threads, seeds):
    return call(f"{name}, {threads} thread{'s' if threads > 1 else ''}, seeds {seeds[0]} {seeds[1]}", model,
                args + [threads, *seeds])


def er_cases():
    calls = [
        ("ER n 0", [0, 0.5], 3, (1, 2)),
        ("ER n 1", [1, 1.0], 1, (1, 2)),
        ("ER n 4", [4, 0.5], 1, PUBLISHED),
        ("ER n 4", [4, 0.5], 2, PUBLISHED),
        ("ER n 5, more workers than rows", [5, 0.5], 40, PUBLISHED),
        ("ER n 23", [23, 0.3], 3, (0, 0)),
        ("ER n 23, p 1 - 2^-25", [23, 1 - 2.0**-25], 7, BELOW_AUTO),
        ("ER n 30, p 2^-26 (only a draw of 0 passes)", [30, 2.0**-26], 2, TOP_BIT),
        ("ER n 6, p NaN", [6, NAN], 2, (3, 4)),
        ("ER n 6, p -0.5", [6, -0.5], 2, (3, 4)),
        ("ER n 6, p 2", [6, 2.0], 2, (3, 4)),
        ("ER n 150, p 0.5 + 2^-30", [150, 0.5 + 2.0**-30], 5, (3, 4)),
        ("ER n 200", [200, 0.05], 1, LARGE),
        ("ER n 200", [200, 0.05], 4, PUBLISHED),
    ]
    return [seeded(name, "ER", args, threads, seeds) for name, args, threads, seeds in calls]


def sbm_cases():
    special = [[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]]
    five = [[((s * 13 + t * 7) % 11) / 10 for t in range(5)] for s in range(5)]
    ragged = [[0.2, 0.5], [0.7, 0.1, 0.9]]
    calls = [
        ("SBM n 19, special probabilities", [19, special, node_types(19, 3)], 1, PUBLISHED),
        ("SBM n 19, special probabilities", [19, special, node_types(19, 3)], 3, (0, 0)),
        ("SBM n 12, ragged table", [12, ragged, node_types(12, 2)], 2, TOP_BIT),
        ("SBM n 150, 5 types", [150, five, node_types(150, 5)], 1, PUBLISHED),
        ("SBM n 150, 5 types", [150, five, node_types(150, 5)], 4, LARGE),
    ]
    return [seeded(name, "SBM", args, threads, seeds) for name, args, threads, seeds in calls]


def coincident(n):
    return [[1.5, -2.0, 3.0]] * n


def dd2_cases():
    calls = [
        ("DD2 n 40", [40, 0.9, 0.3, positions(40, 1)], 1, PUBLISHED),
        ("DD2 n 40", [40, 0.9, 0.3, positions(40, 1)], 3, BELOW_AUTO),
        ("DD2 n 40, growing with distance", [40, 0.05, -0.2, positions(40, 2)], 2, (0, 0)),
        ("DD2 n 120", [120, 2.0, 0.5, positions(120, 3)], 6, LARGE),
        ("DD2 n 120", [120, 0.7, 0.2, positions(120, 4)], 1, (0, 0)),
        ("DD2 n 8, coincident positions, a 1", [8, 1.0, 7.0, coincident(8)], 2, (3, 4)),
        ("DD2 n 8, coincident positions, a 0.6", [8, 0.6, 7.0, coincident(8)], 2, (3, 4)),
        ("DD2 n 8, coincident positions, b inf", [8, 1.0, INF, coincident(8)], 2, (3, 4)),
    ]
    return [seeded(name, "DD2", args, threads, seeds) for name, args, threads, seeds in calls]


def dd3_cases():
    rules = [0.9, 0.2, 0.6, 0.4]
    calls = [
        ("DD3 n 40", [40, *rules, positions(40, 5), layered_depths(40)], 1, PUBLISHED),
        ("DD3 n 40", [40, *rules, positions(40, 5), layered_depths(40)], 4, (0, 0)),
        ("DD3 n 120", [120, 1.5, 0.3, 0.8, 0.6, positions(120, 6), layered_depths(120)], 3, LARGE),
        ("DD3 n 9, coincident positions", [9, 1.0, 3.0, 0.8, 2.0, coincident(9), layered_depths(9)], 2, TOP_BIT),
    ]
    return [seeded(name, "DD3", args, threads, seeds) for name, args, threads, seeds in calls]


def dd2_block_pre_cases():
    rules = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [0.8, 1e-300]]
    calls = [
        ("DD2_block_pre n 40", [40, rules, node_types(40, 5), positions(40, 7)], 1, PUBLISHED),
        ("DD2_block_pre n 40", [40, rules, node_types(40, 5), positions(40, 7)], 2, TOP_BIT),
        ("DD2_block_pre n 120", [120, rules, node_types(120, 5), positions(120, 8)], 5, LARGE),
    ]
    return [seeded(name, "DD2_block_pre", args, threads, seeds) for name, args, threads, seeds in calls]


def dd2_block_cases():
    pairs = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [1.0, 0.0], [0.4, INF], [0.8, 1e-300]]
    table = [[pairs[(s * 3 + t) % len(pairs)] for t in range(3)] for s in range(3)]
    calls = [
        ("DD2_block n 40", [40, table, node_types(40, 3), positions(40, 9)], 1, PUBLISHED),
        ("DD2_block n 40", [40, table, node_types(40, 3), positions(40, 9)], 3, (0, 0)),
        ("DD2_block n 120", [120, table, node_types(120, 3), positions(120, 10)], 4, LARGE),
    ]
    return [seeded(name, "DD2_block", args, threads, seeds) for name, args, threads, seeds in calls]


def answer(result):
    rows, cols = result["row"], result["col"]
    if len(rows) <= LISTED_UP_TO:
        return {"row": rows, "col": cols}
    return {"edges": len(rows), "first": [list(edge) for edge in zip(rows[:FIRST_EDGES], cols[:FIRST_EDGES])],
            "sha256": edge_digest(rows, cols)}


def cases():
    calls = (er_cases() + sbm_cases() + dd2_cases() + dd3_cases() + dd2_block_pre_cases() + dd2_block_cases()
             + boundary_cases())
    for case in calls:
        case.update(answer(getattr(reference, case["model"])(*case["args"])))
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
