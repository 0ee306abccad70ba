"""Type information: the committed stubs are what pybind11-stubgen makes of the module,
they are installed as the korvex-stubs package, and a type checker finds them for the
installed module and accepts the examples."""

import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
COMMITTED = REPO / "stubs" / "korvex-stubs" / "__init__.pyi"
MYPY_CACHE = REPO / "build" / "mypy-cache"


def run(*args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, timeout=600)


def test_committed_stubs_match_a_fresh_generation(tmp_path):
    pytest.importorskip("pybind11_stubgen")
    done = run("-m", "pybind11_stubgen", "korvex", "--root-suffix=-stubs", "--exit-code", "-o", str(tmp_path),
               cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    fresh = (tmp_path / "korvex-stubs" / "__init__.pyi").read_text()
    assert fresh == COMMITTED.read_text(), "stubs drifted from the module: run bash scripts/stubs.sh"


def test_stubs_carry_the_rendered_signatures():
    import korvex

    stubs = COMMITTED.read_text()
    for name in ["ER", "SBM", "DD2", "DD3", "DD2_block_pre", "DD2_block"]:
        assert f"def {getattr(korvex, name).__doc__.strip()}:\n" in stubs, name


def test_installed_stubs_are_the_committed_ones():
    installed = [Path(sysconfig.get_paths()[key]) / "korvex-stubs" / "__init__.pyi" for key in ("platlib", "purelib")]
    found = [p for p in installed if p.exists()]
    assert found, f"no korvex-stubs package in {installed}"
    assert found[0].read_text() == COMMITTED.read_text(), "reinstall korvex (bash scripts/setup.sh)"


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


def test_examples_pass_the_type_checker():
    pytest.importorskip("mypy")
    done = run("-m", "mypy", "--config-file", str(REPO / "pyproject.toml"), "--cache-dir", str(MYPY_CACHE),
               str(REPO / "examples"), cwd=REPO)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found" in done.stdout
