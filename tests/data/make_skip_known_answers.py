"""Writes skip_known_answers.json: calls of the six models with method="skip" and the
edges they must return in every release, computed by the pure-Python model of the skip
method (tests/skip_reference.py), never by the module.

    python tests/data/make_skip_known_answers.py

As for known_answers.json (make_known_answers.py, whose inputs and digest this file
reuses): regenerate only together with a deliberate change of the skip stream, announced
in the version number. tests/test_skip.py checks the module against the file and that
this script still reproduces it exactly. A case is [n, model inputs..., seed1, seed2] and
covers every block.
"""

import json
import math
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))

import make_known_answers as exact_answers  # noqa: E402
import skip_reference  # noqa: E402
from reference import next_u32  # noqa: E402

OUTPUT = HERE / "skip_known_answers.json"
NAN, INF = math.nan, math.inf
positions, node_types, layered_depths = exact_answers.positions, exact_answers.node_types, exact_answers.layered_depths
PUBLISHED, LARGE, TOP_BIT = exact_answers.PUBLISHED, exact_answers.LARGE, exact_answers.TOP_BIT
TWO_BLOCKS = skip_reference.BLOCK_ROWS + 76


def unplaced(xyz):
    """Positions 5 and 6 NaN and infinite: no edges for them where b > 0."""
    xyz = [list(p) for p in xyz]
    xyz[5] = [NAN, 1.0, 1.0]
    xyz[6] = [INF, 0.0, 0.0]
    return xyz


def call(name, model, args, seeds):
    return {"name": f"{name}, seeds {seeds[0]} {seeds[1]}", "model": model, "args": args + list(seeds)}


def er_cases():
    return [
        call("ER n 0", "ER", [0, 0.5], (1, 2)),
        call("ER n 1", "ER", [1, 1.0], (1, 2)),
        call("ER n 2, p 1", "ER", [2, 1.0], (1, 2)),
        call("ER n 5", "ER", [5, 0.5], PUBLISHED),
        call("ER n 6, p NaN", "ER", [6, NAN], (3, 4)),
        call("ER n 6, p -0.5", "ER", [6, -0.5], (3, 4)),
        call("ER n 6, p 2", "ER", [6, 2.0], (3, 4)),
        call("ER n 200, p 1e-300", "ER", [200, 1e-300], (3, 4)),
        call("ER n 300", "ER", [300, 0.05], LARGE),
        call("ER two blocks", "ER", [TWO_BLOCKS, 0.003], TOP_BIT),
    ]


def sbm_cases():
    special = [[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]]
    five = [[((s * 13 + t * 7) % 11) / 100 for t in range(5)] for s in range(5)]
    return [
        call("SBM n 19, special probabilities", "SBM", [19, special, node_types(19, 3)], PUBLISHED),
        call("SBM n 150, 5 types", "SBM", [150, five, node_types(150, 5)], LARGE),
        # A type met once is never paired with itself, so its row may be short.
        call("SBM n 7, a type met once", "SBM", [7, [[0.5, 0.5], [0.5]], [0, 0, 1, 0, 0, 0, 0]], (5, 6)),
        call("SBM two blocks", "SBM", [TWO_BLOCKS, five, node_types(TWO_BLOCKS, 5)], TOP_BIT),
    ]


# The distance models decide a near pair with one 32-bit output m of the row's segment
# (block 0's row 0: the block stream's first outputs): an amplitude of (m + rest) * 2^-32
# with b = 0 ties that decision, which the row resolves with its later outputs.
TIE_SEEDS = (2, 5)


def tied_amplitude(seeds, output, rest):
    rng = skip_reference.block_stream(*seeds, 0)
    outputs = [next_u32(rng) for _ in range(output + 1)]
    assert outputs[output] >= 2**29, "a near pair needs an amplitude of 1/8 or more"
    return (outputs[output] + rest) * 2.0**-32


def coincident(n):
    return [[1.5, -2.0, 3.0]] * n


def dd2_cases():
    return [
        call("DD2 n 40", "DD2", [40, 0.9, 0.3, positions(40, 1)], PUBLISHED),
        call("DD2 n 40, growing with distance", "DD2", [40, 0.05, -0.2, positions(40, 2)], (0, 0)),
        call("DD2 n 120, a > 1", "DD2", [120, 2.0, 0.5, positions(120, 3)], LARGE),
        call("DD2 n 120, b 0", "DD2", [120, 0.2, 0.0, positions(120, 4)], (0, 0)),
        call("DD2 n 60, NaN and infinite positions", "DD2", [60, 0.9, 0.3, unplaced(positions(60, 5))], (7, 8)),
        call("DD2 n 60, NaN and infinite positions, b < 0", "DD2", [60, 0.01, -0.3, unplaced(positions(60, 5))],
             (7, 8)),
        call("DD2 n 8, coincident positions", "DD2", [8, 0.6, 7.0, coincident(8)], (3, 4)),
        call("DD2 n 40, coincident positions", "DD2", [40, 0.05, 7.0, coincident(40)], (3, 4)),
        call("DD2 two blocks", "DD2", [TWO_BLOCKS, 0.9, 6.0, positions(TWO_BLOCKS, 6)], TOP_BIT),
        call("DD2 two blocks, mean degree about 20", "DD2", [TWO_BLOCKS, 0.9, 1.1, positions(TWO_BLOCKS, 12)], LARGE),
        call("DD2 two blocks, growing with distance, NaN and infinite positions", "DD2",
             [TWO_BLOCKS, 2e-4, -0.3, unplaced(positions(TWO_BLOCKS, 13))], (9, 10)),
        call("DD2 n 2, a tie dropped", "DD2", [2, tied_amplitude(TIE_SEEDS, 0, 0.25), 0.0, [[0, 0, 0], [1, 0, 0]]],
             TIE_SEEDS),
    ]


def dd3_cases():
    return [
        call("DD3 n 40", "DD3", [40, 0.9, 0.2, 0.6, 0.4, positions(40, 5), layered_depths(40)], PUBLISHED),
        call("DD3 n 120", "DD3", [120, 1.5, 0.3, 0.8, -0.1, positions(120, 6), layered_depths(120)], LARGE),
        call("DD3 n 60, NaN and infinite positions", "DD3",
             [60, 0.9, 0.2, 0.6, 0.4, unplaced(positions(60, 7)), layered_depths(60)], (7, 8)),
        call("DD3 two blocks, NaN and infinite positions", "DD3",
             [TWO_BLOCKS, 1.5, 1.2, 0.6, 0.9, unplaced(positions(TWO_BLOCKS, 14)), layered_depths(TWO_BLOCKS)], TOP_BIT),
    ]


def dd2_block_pre_cases():
    rules = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [0.8, 1e-300]]
    spread_rules = [[0.9, 1.1], [2.0, 1.6], [1e-4, -0.2], [0.003, 0.0]]
    return [
        call("DD2_block_pre n 40", "DD2_block_pre", [40, rules, node_types(40, 5), positions(40, 7)], PUBLISHED),
        call("DD2_block_pre n 120", "DD2_block_pre", [120, rules, node_types(120, 5), positions(120, 8)], LARGE),
        call("DD2_block_pre n 60, NaN and infinite positions", "DD2_block_pre",
             [60, rules, node_types(60, 5), unplaced(positions(60, 15))], (7, 8)),
        call("DD2_block_pre two blocks", "DD2_block_pre",
             [TWO_BLOCKS, spread_rules, node_types(TWO_BLOCKS, 4), unplaced(positions(TWO_BLOCKS, 16))], TOP_BIT),
    ]


def dd2_block_cases():
    pairs = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [1.0, 0.0], [0.4, INF], [0.8, 1e-300]]
    table = [[pairs[(s * 3 + t) % len(pairs)] for t in range(3)] for s in range(3)]
    spread = [[[0.9, 1.1], [3.0, 1.8], [1e-4, -0.25]], [[0.05, 0.0], [0.7, 0.9], [40.0, 2.0]],
              [[0.0, 1.0], [0.02, 0.0], [0.6, 1.3]]]
    return [
        call("DD2_block n 40", "DD2_block", [40, table, node_types(40, 3), positions(40, 9)], PUBLISHED),
        call("DD2_block n 120", "DD2_block", [120, table, node_types(120, 3), positions(120, 10)], LARGE),
        call("DD2_block n 60, NaN and infinite positions", "DD2_block",
             [60, table, node_types(60, 3), unplaced(positions(60, 11))], (7, 8)),
        call("DD2_block two blocks", "DD2_block", [TWO_BLOCKS, spread, node_types(TWO_BLOCKS, 3), positions(TWO_BLOCKS, 17)],
             LARGE),
        # Row 0 decides col 1 and col 2 with the first two outputs of its segment, both ties,
        # and resolves them with the third and fourth, in that order: the first is dropped,
        # the second kept (the other way round, both would be dropped).
        call("DD2_block n 3, two ties resolved in order", "DD2_block",
             [3, [[[0.5, 0.0], [tied_amplitude(TIE_SEEDS, 0, 0.25), 0.0], [tied_amplitude(TIE_SEEDS, 1, 0.75), 0.0]],
                  [[0.5, 0.0]] * 3, [[0.5, 0.0]] * 3], [0, 1, 2], [[0, 0, 0], [1, 0, 0], [0, 1, 0]]], TIE_SEEDS),
    ]


def cases():
    calls = er_cases() + sbm_cases() + dd2_cases() + dd3_cases() + dd2_block_pre_cases() + dd2_block_cases()
    for case in calls:
        case.update(exact_answers.answer(getattr(skip_reference, case["model"])(*case["args"])))
    names = [case["name"] for case in calls]
    assert len(set(names)) == len(names), "case names must be unique"
    return calls


def render():
    """The file's exact text: one case per line, so that a change shows case by case."""
    lines = ",\n".join("  " + json.dumps(case) for case in cases())
    header = {"generated_by": "tests/data/make_skip_known_answers.py from tests/skip_reference.py",
              "sha256": exact_answers.DIGEST_ENCODING}
    return json.dumps(header)[:-1] + ', "cases": [\n' + lines + "\n]}\n"


if __name__ == "__main__":
    OUTPUT.write_text(render())
    print(f"wrote {OUTPUT}")
