"""Sequences whose __len__, __getitem__ or __iter__ change their answers during the
conversion (tests/inconsistent_sequences.py has the table and the outcomes allowed).
The cases of one parameter and level run in a child process, so that a crash is
reported as a failure naming its signal and the case that was running."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import inconsistent_sequences
from test_hostile import describe_exit

SCRIPT = Path(inconsistent_sequences.__file__)


@pytest.mark.parametrize("function, parameter, level", inconsistent_sequences.groups())
def test_inconsistent_sequences(function, parameter, level):
    cases = inconsistent_sequences.cases_for(function, parameter, level)
    done = subprocess.run([sys.executable, str(SCRIPT), function, parameter, level], capture_output=True, text=True,
                          timeout=600)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    started = [line["start"] for line in lines if "start" in line]
    if done.returncode != 0:
        running = cases[started[-1]][0] if started else "before the first case"
        pytest.fail(f"child {describe_exit(done.returncode)} during case {running!r}\n{done.stderr[-4000:]}")
    records = {line["case"]: line["problem"] for line in lines if "case" in line}
    assert sorted(records) == list(range(len(cases))), "a case gave no outcome"
    problems = [f"{cases[index][0]}: {problem}" for index, problem in records.items() if problem]
    assert not problems, "\n".join(problems)


def test_every_array_parameter_is_covered():
    import korvex

    for function in inconsistent_sequences.BASE:
        rendered = getattr(korvex, function).__doc__.split("(", 1)[1].split(") ->")[0]
        names = [part.split(":")[0].strip() for part in rendered.split(", ") if ":" in part]
        expected = {p for p in names if f"{p}: collections.abc.Sequence" in rendered}
        covered = {p for f, p, _ in inconsistent_sequences.groups() if f == function}
        assert covered == expected, function
