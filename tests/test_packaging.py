"""Packaging from a clean copy of the repository: `python -m build` makes an sdist and a
wheel from that sdist; the sdist carries every source of the build, the wheel the extension
module, the stubs and the metadata, and the wheel installs and imports on its own."""

import email
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10
    import tomli as tomllib

REPO = Path(__file__).resolve().parent.parent

# A fresh build from the sources: under a sanitizer stage it would run every compiler with
# the sanitizer runtime preloaded and check nothing the normal stage does not.
pytestmark = pytest.mark.unsanitized


def source_files():
    """The files a clean clone would have: tracked ones, plus new ones not ignored."""
    if shutil.which("git") is None or not (REPO / ".git").exists():
        pytest.skip("not a git checkout")
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=REPO,
                            capture_output=True, text=True, check=True).stdout.split("\n")
    return sorted(f for f in listed if f and (REPO / f).is_file())


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    pytest.importorskip("build")
    root = tmp_path_factory.mktemp("packaging")
    clone = root / "clone"
    files = source_files()
    for name in files:
        (clone / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(REPO / name, clone / name)
    dist = root / "dist"
    done = subprocess.run([sys.executable, "-m", "build", "--outdir", str(dist), str(clone)], capture_output=True,
                          text=True, timeout=1200)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    sdists, wheels = list(dist.glob("korvex-*.tar.gz")), list(dist.glob("korvex-*.whl"))
    assert len(sdists) == 1 and len(wheels) == 1, list(dist.iterdir())
    return {"files": files, "sdist": sdists[0], "wheel": wheels[0], "root": root}


def test_sdist_carries_every_source(built):
    with tarfile.open(built["sdist"]) as sdist:
        names = sdist.getnames()
    prefix = names[0].split("/")[0]
    inside = {n.removeprefix(prefix + "/") for n in names}
    missing = [f for f in built["files"] if f not in inside]
    assert not missing, missing
    for needed in ["pyproject.toml", "CMakeLists.txt", "LICENSE", "README.md", "module/korvex.cpp",
                   "module/numpy_input.hpp", "stubs/korvex-stubs/__init__.pyi", "PKG-INFO"]:
        assert needed in inside, needed
    assert not [n for n in inside if n.startswith(("build/", ".venv/", "dist/")) or n.endswith(".so")]


def test_wheel_holds_module_stubs_and_metadata(built):
    with zipfile.ZipFile(built["wheel"]) as wheel:
        names = wheel.namelist()
        stubs = wheel.read("korvex-stubs/__init__.pyi").decode()
        meta_name = next(n for n in names if n.endswith(".dist-info/METADATA"))
        metadata = email.message_from_bytes(wheel.read(meta_name))
    # Built for the interpreter that ran the build, and only for it.
    assert [n for n in names if n.startswith(f"korvex.cpython-{sys.version_info.major}{sys.version_info.minor}-")
            and n.endswith(".so")], names
    assert stubs == (REPO / "stubs" / "korvex-stubs" / "__init__.pyi").read_text()
    assert any(n.endswith(".dist-info/licenses/LICENSE") for n in names)
    assert metadata["Name"] == "korvex" and metadata["License-Expression"] == "MIT"
    with open(REPO / "pyproject.toml", "rb") as project:
        assert metadata["Version"] == tomllib.load(project)["project"]["version"]
    assert metadata["Requires-Python"] == ">=3.10"
    assert metadata["Summary"] and metadata["Description-Content-Type"] == "text/markdown"
    classifiers = metadata.get_all("Classifier")
    for wanted in [*(f"Programming Language :: Python :: 3.{minor}" for minor in range(10, 14)),
                   "Programming Language :: C++",
                   "Topic :: Scientific/Engineering", "Typing :: Typed"]:
        assert wanted in classifiers
    assert all("extra ==" in r for r in metadata.get_all("Requires-Dist", [])), "the module needs no dependency"
    assert metadata["Home-page"] is None and metadata.get_all("Project-URL") is None


def test_wheel_installs_and_samples(built):
    target = built["root"] / "site"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-index",
                           "--target", str(target), str(built["wheel"])], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    check = ("import korvex, sys; assert korvex.__file__.startswith(sys.argv[1]), korvex.__file__; "
             "print(korvex.ER(5, 1.0, 2, 1, 2) == {'row': [0]*4 + [2]*4 + [4]*4 + [1]*4 + [3]*4, "
             "'col': [1, 2, 3, 4, 0, 1, 3, 4, 0, 1, 2, 3, 0, 2, 3, 4, 0, 1, 2, 4]})")
    run = subprocess.run([sys.executable, "-c", check, str(target)], cwd=built["root"], capture_output=True, text=True,
                         env={"PYTHONPATH": str(target), "PATH": "/usr/bin:/bin"}, timeout=120)
    assert run.stdout.strip() == "True", run.stdout + run.stderr
    assert (target / "korvex-stubs" / "__init__.pyi").is_file()


def test_wheel_holds_the_korvex_scale_package_with_its_type_information(built):
    with zipfile.ZipFile(built["wheel"]) as wheel:
        names = set(wheel.namelist())
    python_files = {f"korvex_scale/{p.name}" for p in (REPO / "korvex_scale").iterdir()
                    if p.suffix in (".py", ".pyi") or p.name == "py.typed"}
    assert {"korvex_scale/__init__.py", "korvex_scale/py.typed", "korvex_scale/_native.pyi"} <= python_files
    assert python_files <= names, python_files - names
    assert [n for n in names if n.startswith("korvex_scale/_native.cpython-313") and n.endswith(".so")]
    numpy_site = Path(pytest.importorskip("numpy").__file__).parent.parent  # the arrays need NumPy, after the wheel
    target = built["root"] / "site-scale"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-index",
                           "--target", str(target), str(built["wheel"])], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    check = ("import korvex_scale, sys; assert korvex_scale.__file__.startswith(sys.argv[1]), korvex_scale.__file__; "
             "g = korvex_scale.ER(5, 1.0, workers=2, seed1=1, seed2=2); print(g.row.tolist(), len(g))")
    run = subprocess.run([sys.executable, "-c", check, str(target)], cwd=built["root"], capture_output=True, text=True,
                         env={"PYTHONPATH": f"{target}:{numpy_site}",
                              "PATH": "/usr/bin:/bin"}, timeout=120)
    assert run.stdout.strip() == "[0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 1, 1, 1, 1, 3, 3, 3, 3] 20", run.stdout + run.stderr
