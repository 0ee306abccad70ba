"""Argument conversion of NumPy arrays against lists, and against the sampling it precedes.

    python bench/numpy_conversion.py [--n 100000] [--repeat 7] [--sample-n 20000] [--threads N]

Conversion alone is timed by calls with n = 1 and full-length arrays: every array is
converted, nothing is sampled. "element-wise" hands the same arrays over as plain
sequences without a buffer, which is how any sequence is converted. The sampling line
times one DD3 call of --sample-n nodes (quadratic work: multiply by (n / sample_n)**2
for an estimate at n).
"""

import argparse
import os
import time
from collections.abc import Sequence

import numpy as np

import korvex


class Elementwise(Sequence):
    def __init__(self, data):
        self.data = data

    def __len__(self):
        return len(self.data)

    def __getitem__(self, i):
        return self.data[i]


def best_of(repeat, call):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--sample-n", type=int, default=20_000)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    n = args.n

    rng = np.random.default_rng(1)
    xyz = rng.uniform(0, 1000, (n, 3))
    depths = rng.uniform(0, 1, n)
    mtypes = rng.integers(0, 4, n).astype(np.uint8)
    table = [[0.1] * 4] * 4
    rules = [[(0.5, 0.01)] * 4] * 4
    forms = {
        "ndarray": (xyz, depths, mtypes),
        "element-wise": (Elementwise(xyz), Elementwise(depths), Elementwise(mtypes)),
        "lists": (xyz.tolist(), depths.tolist(), mtypes.tolist()),
    }
    print(f"conversion only (n = 1 call, arrays of {n} entries), best of {args.repeat}:")
    for form, (x, d, t) in forms.items():
        dd3 = best_of(args.repeat, lambda: korvex.DD3(1, 1, 1, 1, 1, x, d, 1, 1, 1))
        sbm = best_of(args.repeat, lambda: korvex.SBM(1, table, t, 1, 1, 1))
        block = best_of(args.repeat, lambda: korvex.DD2_block(1, rules, t, x, 1, 1, 1))
        print(f"  {form:<13} DD3 xyz+depths {dd3 * 1e3:9.2f} ms   SBM mtypes {sbm * 1e3:8.2f} ms   "
              f"DD2_block mtypes+xyz {block * 1e3:9.2f} ms")

    m = min(args.sample_n, n)
    b = 0.05
    seconds = best_of(1, lambda: korvex.DD3(m, 0.5, b, 0.5, b, xyz[:m], depths[:m], args.threads, 1, 2))
    print(f"sampling: DD3 n = {m}, threads = {args.threads}: {seconds:.3f} s "
          f"(about {seconds * (n / m) ** 2:.0f} s at n = {n})")


if __name__ == "__main__":
    main()
