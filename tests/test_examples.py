"""The examples, run as a user would on small sizes: they finish, the figure scripts write a
PNG with a real picture in it, and what they print agrees with the models."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def run_example(name, *args, cwd):
    done = subprocess.run([sys.executable, str(EXAMPLES / name), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def check_png(path, min_width, min_height):
    image = pytest.importorskip("matplotlib.image")
    np = pytest.importorskip("numpy")
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = image.imread(path)
    height, width = pixels.shape[:2]
    assert width >= min_width and height >= min_height
    # A picture, not a blank canvas: many distinct colours and a fair share of ink.
    rgb = pixels[..., :3].reshape(-1, 3)
    assert len(np.unique(rgb, axis=0)) > 50
    assert (rgb.mean(axis=1) < 0.9).mean() > 0.02


def deviations(output):
    return [float(x) for x in re.findall(r"largest deviation ([0-9.]+) standard errors", output)]


def test_demo(tmp_path):
    out = run_example("demo.py", "--n", "400", "--threads", "2", "--seed", "3", cwd=tmp_path)
    assert re.search(r"^DD2\s+n=400\s+edges=[1-9]", out, re.M)
    assert re.search(r"^ER\s+n=400\s+edges=[1-9]", out, re.M)
    assert "same seeds, same threads -> identical edges: True" in out


def test_distance_probability_figure(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "distance.png"
    out = run_example("distance_probability.py", "--n", "700", "--threads", "2", "--out", str(png), cwd=tmp_path)
    check_png(png, 1000, 400)
    found = re.findall(r"largest deviation ([0-9.]+) standard errors over (\d+) bins", out)
    assert len(found) == 4, out  # DD2 and the three DD3 rules
    for worst, bins in found:
        assert int(bins) >= 3 and float(worst) < 5.0, out


def test_sbm_blocks_figure(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "blocks.png"
    out = run_example("sbm_blocks.py", "--n", "800", "--threads", "3", "--out", str(png), cwd=tmp_path)
    check_png(png, 1200, 400)
    assert deviations(out) and max(deviations(out)) < 5.0, out
    assert "edges in zero blocks: 0" in out


def test_examples_use_the_readme_recipe_for_arrays():
    # examples/node_arrays.py holds the README's node_array as written, and the figure
    # examples convert results with it rather than with np.asarray.
    readme = (EXAMPLES.parent / "README.md").read_text()
    recipe = re.search(r"^def node_array\(.*?\n\n", readme, re.M | re.S).group(0)
    helper = (EXAMPLES / "node_arrays.py").read_text()
    body = helper[helper.index("def node_array("):]
    assert re.sub(r"^def .*\n", "", body).strip() == re.sub(r"^def .*\n", "", recipe).strip()
    for name in ["distance_probability.py", "sbm_blocks.py"]:
        source = (EXAMPLES / name).read_text()
        assert "from node_arrays import node_array" in source, name
        assert not re.search(r"np\.(asarray|array)\(result", source), name
