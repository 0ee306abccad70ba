"""Samples a distance-dependent network and an Erdős–Rényi network and prints what came out.

    python examples/demo.py [--n 5000] [--threads N] [--seed 1]
"""

import argparse
import os
import random
import time

import korvex


def report(name, n, result, seconds, threads):
    edges = len(result["row"])
    density = edges / (n * (n - 1)) if n > 1 else 0.0
    print(f"{name:<4} n={n}  edges={edges}  density={density:.5f}  "
          f"mean out-degree={edges / max(n, 1):.1f}  time={seconds * 1e3:.1f} ms  threads={threads}")
    for row, col in list(zip(result["row"], result["col"]))[:5]:
        print(f"       {row} -> {col}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=5000, help="number of nodes")
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    n, threads, seed = args.n, args.threads, args.seed

    # Nodes uniform in a cube of side 1000; the decay rate would give a mean out-degree of
    # 200 in unbounded space, about 110 once the cube's faces cut the neighbourhoods off.
    rng = random.Random(seed)
    xyz = [(rng.uniform(0, 1000), rng.uniform(0, 1000), rng.uniform(0, 1000)) for _ in range(n)]
    b = (n * 8 * 3.141592653589793 / (200 * 1000.0**3)) ** (1 / 3)

    start = time.perf_counter()
    dd2 = korvex.DD2(n, 1.0, b, xyz, threads, seed, 0)
    report("DD2", n, dd2, time.perf_counter() - start, threads)

    start = time.perf_counter()
    er = korvex.ER(n, 0.01, threads, seed, 0)
    report("ER", n, er, time.perf_counter() - start, threads)

    again = korvex.DD2(n, 1.0, b, xyz, threads, seed, 0)
    print("same seeds, same threads -> identical edges:", again == dd2)


if __name__ == "__main__":
    main()
