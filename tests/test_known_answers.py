"""The edges every release must return: tests/data/known_answers.json, computed once by
the pure-Python reference, against each kernel of the module; and the
reference itself against that file, so that a change of the stream made on both sides
alike is caught too (README.md, "Compatibility across releases").

Without KORVEX_KERNEL in the environment every kernel the CPU has is checked
in-process; with it (scripts/test.sh sets it per run), only that one.
"""

import json
import os
import sys
from pathlib import Path

import korvex
import pytest

DATA = Path(__file__).resolve().parent / "data"
sys.path.insert(0, str(DATA))

import make_known_answers  # noqa: E402
from kernel_names import KERNEL_NAMES  # noqa: E402
from model_registry import NAMES, PINNED_DECISIONS, RULES  # noqa: E402

KNOWN = json.loads(make_known_answers.OUTPUT.read_text())["cases"]
KERNELS = [os.environ["KORVEX_KERNEL"]] if os.environ.get("KORVEX_KERNEL") else KERNEL_NAMES


def mismatch(case, result):
    """None if result is the case's known answer, else what differs."""
    rows, cols = result["row"], result["col"]
    if "row" in case:
        if (rows, cols) == (case["row"], case["col"]):
            return None
        return f"edges {list(zip(rows, cols))}, known {list(zip(case['row'], case['col']))}"
    got = {"edges": len(rows), "first": [list(edge) for edge in zip(rows[: len(case["first"])], cols)],
           "sha256": make_known_answers.edge_digest(rows, cols)}
    differing = [key for key in got if got[key] != case[key]]
    if not differing:
        return None
    return (f"{' and '.join(differing)} {'differ' if len(differing) > 1 else 'differs'}: "
            f"{got['edges']} edges starting {got['first']}, "
            f"known {case['edges']} starting {case['first']}")


def failures(cases, sample):
    found = []
    for case in cases:
        difference = mismatch(case, sample(case))
        if difference is not None:
            note = " (p within an ulp of the draw through exp)" if case.get("exp_boundary") else ""
            found.append(f"{case['name']}{note}: {difference}")
    return found


@pytest.mark.parametrize("model", NAMES)
@pytest.mark.parametrize("kernel", KERNELS)
def test_module_gives_the_known_answers(kernel, model, monkeypatch):
    monkeypatch.setenv("KORVEX_KERNEL", kernel)
    try:
        korvex.ER(2, 0.5, 1, 1, 2)
    except ValueError as error:
        if "lacks" not in str(error):
            raise
        pytest.skip(str(error))
    cases = [case for case in KNOWN if case["model"] == model]
    assert cases
    found = failures(cases, lambda case: getattr(korvex, model)(*case["args"]))
    assert not found, "the module no longer gives the known answers:\n" + "\n".join(found)


def test_reference_still_gives_the_known_answers():
    # The whole file is regenerated: inputs, answers and layout.
    fresh = make_known_answers.render()
    if fresh != make_known_answers.OUTPUT.read_text():
        changed = [case for case, now in zip(KNOWN, json.loads(fresh)["cases"]) if json.dumps(case) != json.dumps(now)]
        names = [case["name"] for case in changed] or ["the number of cases or the layout"]
        pytest.fail("tests/reference.py no longer reproduces tests/data/known_answers.json: " + "; ".join(names)
                    + ". Only a deliberate change of the stream regenerates the file (make_known_answers.py), "
                    "with a new version number.")


def test_every_way_of_deciding_a_pair_is_pinned():
    assert sorted(name for name, *_ in PINNED_DECISIONS) == sorted(RULES)
