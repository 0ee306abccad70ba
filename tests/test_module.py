"""The module shell: import, docstrings, argument conversion, the driver's own checks."""

import importlib.metadata
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import korvex
import pytest

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10
    import tomli as tomllib

from model_registry import KINDS, MODELS, NAMES, Nodes, run

INT = "typing.SupportsInt | typing.SupportsIndex"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
SEQ = "collections.abc.Sequence"
PAIR = f"tuple[{FLOAT}, {FLOAT}]"
# How the module renders a parameter of each kind (tests/model_registry.py).
RENDERED = {
    "double": FLOAT,
    "decay": FLOAT,
    "table": f"{SEQ}[{SEQ}[{FLOAT}]]",
    "rules": f"{SEQ}[{PAIR}]",
    "rule_table": f"{SEQ}[{SEQ}[{PAIR}]]",
    "types": f"{SEQ}[{INT}]",
    "xyz": f'{SEQ}[typing.Annotated[{SEQ}[{FLOAT}], "FixedSize(3)"]]',
    "depths": f"{SEQ}[{FLOAT}]",
}
SETTINGS = f"threads: {INT}, seed1: {INT} = 18446744073709551615, seed2: {INT} = 18446744073709551615) -> dict"


def signature(model):
    parameters = "".join(f"{name}: {RENDERED[kind]}, " for name, kind in model.parameters)
    return f"{model.name}(n: {INT}, {parameters}{SETTINGS}"


def call(name, n, threads, *seeds):
    """A valid call on n nodes in a line, all of one type."""
    return run(MODELS[name], MODELS[name].example(Nodes.line(n)), threads, *seeds)


def test_module_docstring_and_registration_order():
    assert korvex.__doc__ == "Python interface for random models"
    public = [k for k in vars(korvex) if not k.startswith("_")]
    assert public == NAMES


def test_version_is_read_from_the_package_metadata():
    # pyproject.toml is the only place the version is written; the module carries none.
    with open(Path(__file__).resolve().parent.parent / "pyproject.toml", "rb") as project:
        declared = tomllib.load(project)["project"]["version"]
    assert importlib.metadata.version("korvex") == declared
    assert not hasattr(korvex, "__version__")


@pytest.mark.parametrize("name", NAMES)
def test_rendered_signature(name):
    assert getattr(korvex, name).__doc__.strip() == signature(MODELS[name])


def test_a_rendering_for_every_kind():
    assert sorted(RENDERED) == sorted(KINDS)
    assert {kind for model in MODELS.values() for _, kind in model.parameters} <= set(KINDS)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("threads", [0, -1, -(2**31)])
def test_threads_below_one_is_refused(name, threads):
    with pytest.raises(ValueError, match=r"^cannot create std::vector larger than max_size\(\)$"):
        call(name, 5, threads, 1, 2)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n, settings", [
    (10.0, (1,)),  # float n
    (10, (1.0,)),  # float threads
    (10, (1, -1)),  # negative seed
    (10, (1, 1, 2**64)),  # seed too large
    (2**31, (1,)),  # n outside int32
    (10, (2**31,)),
])
def test_n_and_run_settings_that_do_not_convert_raise_type_error(name, n, settings):
    inputs = MODELS[name].example(Nodes.line(10))[1:]
    with pytest.raises(TypeError, match=f"^{name}\\(\\): incompatible function arguments"):
        getattr(korvex, name)(n, *inputs, *settings)



def test_keywords_and_positions_are_interchangeable():
    by_position = korvex.DD3(12, 0.9, 0.1, 0.7, 0.2, [(i, 0, 0) for i in range(12)], [i % 2 for i in range(12)], 2, 3, 4)
    by_keyword = korvex.DD3(
        seed2=4, seed1=3, threads=2, depths=[i % 2 for i in range(12)], xyz=[(i, 0, 0) for i in range(12)],
        b2=0.2, a2=0.7, b1=0.1, a1=0.9, n=12,
    )
    assert by_position == by_keyword and by_position["row"]


def test_row_index_overflow_is_refused():
    with pytest.raises(ValueError, match="2147483647"):
        korvex.ER(2**31 - 1, 0.0, 2, 1, 2)


@pytest.mark.parametrize("name", NAMES)
def test_explicit_seeds_repeat_and_threads_matter(name):
    first = call(name, 60, 3, 11, 12)
    assert first == call(name, 60, 3, 11, 12)
    assert first["row"], "needs edges to be meaningful"
    assert first != call(name, 60, 2, 11, 12)


def test_more_threads_than_nodes():
    # Workers whose first row is past n keep nothing; the result is still complete.
    assert korvex.ER(3, 1.0, 64, 1, 1) == {"row": [0, 0, 1, 1, 2, 2], "col": [1, 2, 0, 2, 0, 1]}


def test_automatic_sequence_repeats_on_the_same_thread():
    first = korvex.ER(60, 0.5, 3, 5)
    assert korvex.ER(60, 0.5, 3, 5) == first
    assert korvex.ER(60, 0.5, 3, 5, 18446744073709551615) == first
    assert first != korvex.ER(60, 0.5, 3, 5, 0)


def test_automatic_sequence_depends_on_the_calling_thread():
    results = []
    barrier = threading.Barrier(2)

    def sample():
        results.append(korvex.ER(60, 0.5, 1, 5))
        barrier.wait()  # keep both threads alive so their identities differ

    threads = [threading.Thread(target=sample) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] != results[1]


def test_automatic_seed_differs_between_calls():
    assert korvex.ER(60, 0.5, 2, seed2=3) != korvex.ER(60, 0.5, 2, seed2=3)
    assert korvex.ER(60, 0.5, 2) != korvex.ER(60, 0.5, 2)
    assert korvex.ER(60, 0.5, 2, 18446744073709551615, 3) != korvex.ER(60, 0.5, 2, seed2=3)


@pytest.mark.parametrize("module, shown", [("korvex", "korvex"), ("korvex_scale._native", "korvex_scale")])
@pytest.mark.parametrize("imported_first", [False, True])
def test_sub_interpreters_refuse_the_import(imported_first, module, shown):
    # Refused by the entry point before pybind11 starts, which before 3.12 would wait
    # forever for the interpreter lock in a sub-interpreter. From 3.13 the entry point runs
    # in the main interpreter: the interpreter refuses isolated sub-interpreters by the
    # module's declaration, the module body refuses legacy ones. The main interpreter goes on.
    script = textwrap.dedent(
        f"""
        import sys
        try:
            import _interpreters as interpreters  # 3.13 and later

            def run(config, code):
                interpreter = interpreters.create(config)
                failure = interpreters.exec(interpreter, code)
                interpreters.destroy(interpreter)
                assert failure is None, failure
        except ModuleNotFoundError:
            import _xxsubinterpreters as interpreters

            def run(config, code):
                interpreter = interpreters.create(isolated=config == "isolated")
                interpreters.run_string(interpreter, code)  # raises if the code fails
                interpreters.destroy(interpreter)
        if {imported_first}:
            import {module}
        for config in ("legacy", "isolated"):
            run(config, "import sys; sys.path[:0] = " + repr(sys.path) + '''
        try:
            import {module}
            print("imported")
        except ImportError as error:
            print("ImportError", error)
        ''')
        import korvex
        print(korvex.ER(3, 1.0, 2, 1, 1))
        """
    )
    # Run from tests/, so that the source folder korvex_scale/ (which has no compiled part)
    # is not what the child imports.
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          cwd=Path(__file__).parent)
    assert done.returncode == 0, done.stderr
    refused = f"ImportError {shown} does not support sub-interpreters; import it in the main interpreter"
    declared = f"ImportError module {module} does not support loading in subinterpreters"
    assert done.stdout.splitlines() == [
        refused,
        declared if sys.version_info >= (3, 13) else refused,
        "{'row': [0, 0, 2, 2, 1, 1], 'col': [1, 2, 0, 1, 0, 2]}",
    ]
