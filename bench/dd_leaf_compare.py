"""The C++ prototype (bench/dd_leaf_prototype.cpp) against the pure-Python reference
(tests/skip_reference.py), edge for edge, on small DD2 inputs: uniform points, NaN and
infinite coordinates, b = 0, b < 0, a > 1, all nodes at one point, n = 1 and 2, more than one
block, each with the definition's parameters and with parameters that send most pairs to
the far runs, each row's rates and the group's (the variant), the prototype's rows swept in
index order and in space order.

    g++ -O2 -mavx2 -ffp-contract=off -std=c++20 -I. bench/dd_leaf_prototype.cpp -o /tmp/dd_leaf_prototype
    .venv/bin/python bench/dd_leaf_compare.py /tmp/dd_leaf_prototype [seeds]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import skip_reference as leaf  # noqa: E402
# The reference tests' inputs: uniform points, some of them with a NaN or infinite coordinate.
from test_skip_reference import degree_rate as rate_for  # noqa: E402
from test_skip_reference import hostile_points as hostile  # noqa: E402
from test_skip_reference import uniform_points as uniform  # noqa: E402


CASES = [
    ("uniform, degree 20", 400, 1.0, rate_for(400, 20), uniform(400, 1)),
    ("uniform, degree 60, a 0.3", 300, 0.3, rate_for(300, 200), uniform(300, 2)),
    ("two blocks", 1500, 1.0, rate_for(1500, 8), uniform(1500, 3)),
    ("rows of 256 cols and more", 600, 1.0, 0.5, uniform(600, 11)),
    ("NaN and infinite, b > 0", 300, 1.0, rate_for(300, 20), hostile(300, 4)),
    ("NaN and infinite, b > 0, a < 1", 300, 0.3, rate_for(300, 20), hostile(300, 10)),
    ("NaN and infinite, b < 0", 100, 0.01, -1.0, hostile(100, 5)),
    ("b = 0", 150, 0.2, 0.0, uniform(150, 6)),
    ("b < 0", 150, 1e-3, -2.0, uniform(150, 7)),
    ("a > 1", 300, 3.0, rate_for(300, 20), uniform(300, 8)),
    ("all at one point", 100, 0.4, 3.0, [(0.5, -2.0, 7.0)] * 100),
    ("n = 2", 2, 0.6, 1.0, [(0.0, 0.0, 0.0), (0.3, 0.4, 0.0)]),
    ("n = 1", 1, 0.6, 1.0, [(0.0, 0.0, 0.0)]),
    ("spread 1e6", 300, 1.0, rate_for(300, 20) * 1e-6, uniform(300, 9, 1e6)),
]
PARAMS = [{}, {"near_bin": 0, "group": 16}, {"near_bin": 24, "group": 32}, {"row_rates": False},
          {"row_rates": False, "near_bin": 0, "group": 16}]


def main():
    binary = sys.argv[1]
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    compared = failed = edges = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, n, a, b, xyz in CASES:
            for params in PARAMS:
                for seed in range(seeds):
                    path = os.path.join(folder, "input.txt")
                    with open(path, "w") as f:
                        f.write(f"{n} {float(a).hex()} {float(b).hex()} {seed} {seed + 17}\n")
                        for p in xyz[:n]:
                            f.write(" ".join(float(c).hex() for c in p) + "\n")
                    full = {**leaf.DEFAULTS, **params}
                    g = leaf.DD2(n, a, b, xyz, seed, seed + 17, params=params)
                    want = list(zip(g["row"], g["col"]))
                    for order in ("0", "1"):  # rows swept in index order, in space order
                        out = subprocess.run([binary, "check", path, str(full["group"]), str(full["near_bin"]), order,
                                              str(int(full["row_rates"]))],
                                             check=True, capture_output=True, text=True).stdout
                        got = [tuple(map(int, line.split())) for line in out.splitlines()]
                        compared += 1
                        edges += len(want)
                        if got != want:
                            failed += 1
                            first = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y),
                                         min(len(got), len(want)))
                            print(f"DIFFER {name} {params} seed {seed} order {order}: {len(got)} against {len(want)} "
                                  f"edges, first difference at {first}: {got[first:first + 2]} against "
                                  f"{want[first:first + 2]}")
    print(f"{compared} calls compared, {edges} edges, {failed} differ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
