"""Hostile arguments for every parameter of every function: each call returns the
reference's result or raises TypeError, ValueError or OverflowError (or, where a case
says so, the hostile object's own exception, or MemoryError for a claimed length of
2^40 and more). The calls of one parameter run in a child process, so that a crash is
reported here as a failure with its signal instead of ending the session."""

import json
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import hostile_inputs
from conftest import SANITIZER

SCRIPT = Path(hostile_inputs.__file__)
ALLOWED = {"TypeError", "ValueError", "OverflowError"}


def describe_exit(code):
    if code < 0:
        return f"killed by {signal.Signals(-code).name}"
    return f"exit status {code}"


def run_child(function, name):
    done = subprocess.run([sys.executable, str(SCRIPT), function, name], capture_output=True, text=True,
                          timeout=600)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    return done, lines


@pytest.mark.parametrize("function, name", hostile_inputs.groups())
def test_hostile_arguments(function, name):
    cases = hostile_inputs.cases_for(function, name)
    done, lines = run_child(function, name)
    records = {line["case"]: line for line in lines if "case" in line}
    started = [line["start"] for line in lines if "start" in line]
    if done.returncode != 0:
        running = cases[started[-1]].label if started else "before the first case"
        pytest.fail(f"child {describe_exit(done.returncode)} during case {running!r}\n{done.stderr[-4000:]}")

    problems = []
    for index, case in enumerate(cases):
        record = records.get(index)
        if record is None:
            problems.append(f"{case.label}: no outcome")
        elif record["outcome"] == "skipped":
            if not (case.huge and SANITIZER):
                problems.append(f"{case.label}: skipped")
        elif record["outcome"] == "returned":
            if not record["matches"]:
                problems.append(f"{case.label}: returned a result that matches none of {len(case.plains)} "
                                "expected plain values")
        else:
            allowed = set() if case.must_succeed else set(ALLOWED)
            if case.own_error and not case.must_succeed:
                allowed |= {"HostileError", "IndexError"}
            if case.huge:
                allowed.add("MemoryError")
            if record["type"] not in allowed:
                problems.append(f"{case.label}: raised {record['type']}: {record['message']}")
    assert lines and lines[-1] == {"final": True}, "a normal call after the hostile ones went wrong"
    assert not problems, "\n".join(problems)


def test_every_parameter_has_a_group():
    import korvex

    for function in hostile_inputs.BASE:
        rendered = getattr(korvex, function).__doc__.split("(", 1)[1]
        names = [part.split(":")[0].strip() for part in rendered.split(") ->")[0].split(", ") if ":" in part]
        assert names == list(hostile_inputs.BASE[function]), function
