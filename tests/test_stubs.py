"""Type information: the committed stubs are what pybind11-stubgen makes of the module
with exactly the widenings of scripts/stub_widenings.py (NumPy arrays for array
parameters, dict[str, list[int]] for the result, the docstrings of
scripts/stub_docstrings.py), each docstring has its sections, documents every parameter
and runs its examples, they are installed as the korvex-stubs package, and a type
checker finds them for the installed module and accepts the examples and NumPy inputs."""

import ast
import doctest
import re
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

from model_registry import NAMES as FUNCTIONS

REPO = Path(__file__).resolve().parent.parent
COMMITTED = REPO / "stubs" / "korvex-stubs" / "__init__.pyi"
MYPY_CACHE = REPO / "build" / "mypy-cache"

sys.path.insert(0, str(REPO / "scripts"))
from stub_widenings import NUMPY_ARRAY, narrow, split_parameters, widen  # noqa: E402


def run(*args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, timeout=600)


def test_committed_stubs_match_a_fresh_generation(tmp_path):
    pytest.importorskip("pybind11_stubgen")
    done = run("-m", "pybind11_stubgen", "korvex", "--root-suffix=-stubs", "--exit-code", "-o", str(tmp_path),
               cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    fresh = (tmp_path / "korvex-stubs" / "__init__.pyi").read_text()
    committed = COMMITTED.read_text()
    assert widen(fresh) == committed, "stubs drifted from the module: run bash scripts/stubs.sh"
    assert narrow(committed) == fresh, "the committed stubs change more than the widenings"


def test_stubs_carry_the_rendered_signatures():
    import korvex

    stubs = narrow(COMMITTED.read_text())
    for name in FUNCTIONS:
        assert f"def {getattr(korvex, name).__doc__.strip()}:\n" in stubs, name


def test_widenings_are_the_array_parameters_and_the_result():
    # Read off the module's own signatures: a parameter is widened exactly when the module
    # renders it as a Sequence, and the runtime docstrings keep the plain "dict".
    import korvex

    lines = {line.split("(")[0].removeprefix("def "): line for line in COMMITTED.read_text().split("\n")
             if line.startswith("def ")}
    assert sorted(lines) == sorted(FUNCTIONS)
    for name in FUNCTIONS:
        doc = getattr(korvex, name).__doc__.strip()
        assert doc.endswith(") -> dict"), doc
        rendered = split_parameters(doc[len(name) + 1: -len(") -> dict")])
        arrays = [p.split(":")[0].strip() for p in rendered if ": collections.abc.Sequence[" in p]
        widened = [p.split(":")[0].strip() for p in split_parameters(lines[name][len(name) + 5: -len(") -> dict[str, list[int]]:")])
                   if p.endswith(NUMPY_ARRAY) or NUMPY_ARRAY + " =" in p]
        assert widened == arrays, name
        assert lines[name].endswith(") -> dict[str, list[int]]:"), name
    assert re.findall(r"^import numpy.*$", COMMITTED.read_text(), re.M) == ["import numpy", "import numpy.typing"]


def stub_docstrings():
    functions = [node for node in ast.parse(COMMITTED.read_text()).body if isinstance(node, ast.FunctionDef)]
    return {f.name: (f, ast.get_docstring(f, clean=True)) for f in functions}


def test_every_function_has_a_numpy_style_docstring():
    # Each section is a heading underlined by dashes; Parameters names every parameter.
    docs = stub_docstrings()
    assert sorted(docs) == sorted(FUNCTIONS)
    for name, (function, doc) in docs.items():
        assert doc, name
        sections = re.findall(r"^(\w+)\n-+$", doc, re.M)
        assert sections == ["Parameters", "Returns", "Raises", "Notes", "Examples"], name
        parameters = doc.split("\nParameters\n")[1].split("\nReturns\n")[0]
        documented = [n.strip() for line in re.findall(r"^(\w[\w, ]*) :", parameters, re.M) for n in line.split(",")]
        assert documented == [a.arg for a in function.args.args], name
        assert "ceil(p * 2**24) / 2**24" in doc and "0.54 edges per call" in doc, name


def test_docstring_examples_run():
    for name, (_, doc) in stub_docstrings().items():
        test = doctest.DocTestParser().get_doctest(doc, {}, name, str(COMMITTED), 0)
        assert test.examples, name
        runner = doctest.DocTestRunner()
        runner.run(test)
        assert runner.failures == 0, name


def test_installed_stubs_are_the_committed_ones():
    installed = [Path(sysconfig.get_paths()[key]) / "korvex-stubs" / "__init__.pyi" for key in ("platlib", "purelib")]
    found = [p for p in installed if p.exists()]
    assert found, f"no korvex-stubs package in {installed}"
    assert found[0].read_text() == COMMITTED.read_text(), "reinstall korvex (bash scripts/setup.sh)"


@pytest.mark.unsanitized  # the type checker reads files; the sanitizer runtime would only slow it
def test_type_checker_finds_the_installed_stubs(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "use.py").write_text(textwrap.dedent(
        """
        import korvex

        reveal_type(korvex.DD2)
        edges: dict = korvex.ER(10, 0.5, 2, 1, 2)
        korvex.SBM(10, [[0.5]], [0] * 10, threads=2)
        korvex.ER("ten", 0.5, 2)
        korvex.DD2(10, 0.5, 0.1, [(0.0, 0.0, 0.0)], 1, seed3=4)
        """
    ))
    done = run("-m", "mypy", "--no-incremental", "--config-file=", "use.py", cwd=tmp_path)
    out = done.stdout
    assert 'Revealed type is "def (n: typing.SupportsInt | typing.SupportsIndex, a: typing.SupportsFloat' in out, out
    assert 'use.py:7: error: Argument 1 to "ER" has incompatible type "str"' in out, out
    assert 'use.py:8: error: Unexpected keyword argument "seed3" for "DD2"' in out, out
    assert "Found 2 errors in 1 file" in out, out


@pytest.mark.unsanitized  # the type checker reads files; the sanitizer runtime would only slow it
def test_numpy_inputs_and_the_result_pass_the_strict_type_checker(tmp_path):
    pytest.importorskip("mypy")
    pytest.importorskip("numpy")
    (tmp_path / "use.py").write_text(textwrap.dedent(
        """
        import numpy
        import korvex

        r = korvex.DD2(3, 0.5, 0.1, numpy.zeros((3, 3)), 2, seed1=1)
        reveal_type(r["row"])
        types = numpy.zeros(4, dtype=numpy.uint8)
        xyz = numpy.zeros((4, 3))
        korvex.SBM(4, numpy.full((1, 1), 0.5), types, 1)
        korvex.DD3(4, 0.9, 0.2, 0.5, 0.1, xyz, numpy.zeros(4), 1)
        korvex.DD2_block_pre(4, numpy.array([[0.9, 0.2]]), types, xyz, 1)
        korvex.DD2_block(4, numpy.array([[[0.9, 0.2]]]), types, xyz, 1)
        cols: list[int] = korvex.ER(4, 0.5, 1)["col"]
        names: list[str] = korvex.ER(4, 0.5, 1)["row"]
        """
    ))
    done = run("-m", "mypy", "--strict", "--no-incremental", "--config-file=", "use.py", cwd=tmp_path)
    out = done.stdout
    assert re.search(r'use.py:6: note: Revealed type is "(builtins\.)?list\[(builtins\.)?int\]"', out), out
    # The result's lists are typed: a list of ints is not a list of str.
    assert re.search(r'use.py:14: error: Incompatible types in assignment \(expression has type "(builtins\.)?list\[', out), out
    assert "Found 1 error in 1 file" in out, out


@pytest.mark.unsanitized  # the type checker reads files; the sanitizer runtime would only slow it
def test_examples_pass_the_type_checker():
    pytest.importorskip("mypy")
    done = run("-m", "mypy", "--config-file", str(REPO / "pyproject.toml"), "--cache-dir", str(MYPY_CACHE),
               str(REPO / "examples"), cwd=REPO)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found" in done.stdout


@pytest.mark.unsanitized  # the type checker reads files; the sanitizer runtime would only slow it
def test_korvex_scale_is_typed_for_the_strict_type_checker(tmp_path):
    # korvex_scale carries inline annotations and py.typed: NumPy inputs pass, the keywords
    # are keyword-only, and the result's attributes have their types.
    pytest.importorskip("mypy")
    pytest.importorskip("numpy")
    (tmp_path / "use.py").write_text(textwrap.dedent(
        """
        import numpy
        import korvex_scale

        types = numpy.zeros(4, dtype=numpy.uint8)
        xyz = numpy.zeros((4, 3))
        g = korvex_scale.DD2(numpy.int32(4), numpy.float64(0.5), 0.1, xyz, workers=3, threads=numpy.int64(2),
                             seed1=1, seed2=numpy.uint64(2), shard=(0, None), progress=lambda done, total: None)
        reveal_type(g.row)
        reveal_type(g.workers)
        reveal_type(g.shard)
        korvex_scale.SBM(4, numpy.full((1, 1), 0.5), types, method="exact", progress=True)
        korvex_scale.DD3(4, 0.9, 0.2, 0.5, 0.1, xyz, numpy.zeros(4))
        korvex_scale.DD2_block_pre(4, numpy.array([[0.9, 0.2]]), types, xyz, shard=(1, 2))
        korvex_scale.DD2_block(4, [[(0.9, 0.2)]], [0, 0, 0, 0], [(0.0, 0.0, 0.0)] * 4)
        edges: int = len(korvex_scale.ER(4, 0.5))
        seeds: tuple[int, int] = (g.seed1, g.seed2)
        korvex_scale.ER(4, 0.5, 2)
        korvex_scale.ER(4, 0.5, workers=2.0)
        korvex_scale.ER(4, 0.5, method="fast")
        g.rows
        name: int = g.method
        """
    ))
    done = run("-m", "mypy", "--strict", "--no-incremental", "--config-file=", "use.py", cwd=tmp_path)
    out = done.stdout
    assert re.search(r'use.py:9: note: Revealed type is "numpy.ndarray\[.*numpy.dtype\[numpy.(int32|signedinteger\[.*_32Bit\])\]\]"', out), out
    assert re.search(r'use.py:10: note: Revealed type is "(builtins\.)?int \| None"', out), out
    assert re.search(r'use.py:11: note: Revealed type is "tuple\[(builtins\.)?int, (builtins\.)?int\]"', out), out
    assert 'use.py:18: error: Too many positional arguments for "ER"' in out, out
    assert 'use.py:19: error: Argument "workers" to "ER" has incompatible type "float"' in out, out
    assert 'use.py:20: error: Argument "method" to "ER" has incompatible type' in out, out
    assert 'use.py:21: error: "Graph" has no attribute "rows"' in out, out
    assert 'use.py:22: error: Incompatible types in assignment (expression has type "str", variable has type "int")' in out, out
    assert "Found 5 errors in 1 file" in out, out


@pytest.mark.unsanitized  # the type checker reads files; the sanitizer runtime would only slow it
def test_korvex_scale_sources_pass_the_strict_type_checker():
    pytest.importorskip("mypy")
    done = run("-m", "mypy", "--strict", "--no-incremental", "--config-file=", str(REPO / "korvex_scale"), cwd=REPO)
    assert done.returncode == 0, done.stdout + done.stderr
