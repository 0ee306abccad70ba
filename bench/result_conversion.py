"""What turning a result's two lists into NumPy arrays costs, for each way of doing it.

    .venv/bin/python bench/result_conversion.py [--sizes 1000 5000 20000]
                                                [--workloads "ER p=0.01" DD2] [--repeat 9] [--threads N]

Every candidate converts both lists of a real korvex result (the benchmark's workloads and
seeds), so the int objects are shared between entries exactly as in a result. Candidates
run interleaved, in a rotating order, with the garbage collector off; the figures are the
median and the best of --repeat rounds, in nanoseconds per list element (an edge has two).
Each candidate's arrays are compared with the lists once per result; one that differs is
reported as wrong and left out of the ranking.
"""

from __future__ import annotations

import argparse
import array
import gc
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

import korvex

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from benchmark import cpu_model  # noqa: E402


def from_array(typecode: str, dtype, fill: str):
    """array.array of `typecode` filled from the list, then viewed as `dtype` without a copy."""
    def convert(nodes):
        if fill == "constructor":
            buffer = array.array(typecode, nodes)
        else:
            buffer = array.array(typecode)
            buffer.fromlist(nodes)
        return np.frombuffer(buffer, dtype=dtype)
    return convert


# name -> conversion of one list of node indices to a 1-d integer array.
CANDIDATES = {
    "np.asarray(x, dtype=np.int64)": lambda x: np.asarray(x, dtype=np.int64),
    "np.asarray(x, dtype=np.int32)": lambda x: np.asarray(x, dtype=np.int32),
    "np.asarray(x)": lambda x: np.asarray(x),
    "np.array(x, dtype=np.int32)": lambda x: np.array(x, dtype=np.int32),
    "np.fromiter(x, np.int64, count=len(x))": lambda x: np.fromiter(x, dtype=np.int64, count=len(x)),
    "np.fromiter(x, np.int32, count=len(x))": lambda x: np.fromiter(x, dtype=np.int32, count=len(x)),
    "np.fromiter(x, np.int32)": lambda x: np.fromiter(x, dtype=np.int32),
    "np.array(x, dtype=object).astype(np.int32)": lambda x: np.array(x, dtype=object).astype(np.int32),
    'array("q", x) -> frombuffer int64': from_array("q", np.int64, "constructor"),
    'array("q").fromlist(x) -> frombuffer int64': from_array("q", np.int64, "fromlist"),
    'array("i").fromlist(x) -> frombuffer int32': from_array("i", np.intc, "fromlist"),
    'array("I", x) -> frombuffer int32': from_array("I", np.intc, "constructor"),
    'array("I").fromlist(x) -> frombuffer int32': harness.node_array,
    'array("I").fromlist(x) -> frombuffer -> astype int64':
        lambda x: harness.node_array(x).astype(np.int64),
    'array("Q").fromlist(x) -> frombuffer int64': from_array("Q", np.int64, "fromlist"),
}
RECIPE = 'array("I").fromlist(x) -> frombuffer int32'


def time_round(convert, rows, cols) -> float:
    start = time.perf_counter()
    arrays = convert(rows), convert(cols)
    seconds = time.perf_counter() - start
    del arrays
    return seconds


def is_exact(convert, rows, cols) -> bool:
    row_array, col_array = convert(rows), convert(cols)
    return (row_array.dtype.kind == "i" and col_array.dtype.kind == "i"
            and row_array.tolist() == rows and col_array.tolist() == cols)


def measure_result(rows, cols, repeat: int) -> dict:
    names = list(CANDIDATES)
    exact = {name: is_exact(CANDIDATES[name], rows, cols) for name in names}
    times = {name: [] for name in names}
    gc.collect()
    gc.disable()
    try:
        for round_index in range(repeat):
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                times[name].append(time_round(CANDIDATES[name], rows, cols))
    finally:
        gc.enable()
    return {name: {"exact": exact[name], "median_s": statistics.median(times[name]), "best_s": min(times[name])}
            for name in names}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 5000, 20000], help="node counts")
    parser.add_argument("--workloads", nargs="+", default=["ER p=0.01", "DD2"], choices=list(harness.WORKLOADS))
    parser.add_argument("--repeat", type=int, default=9, help="rounds per result (default 9)")
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="threads of the sampling calls (default: usable CPUs)")
    args = parser.parse_args()
    if args.repeat < 1 or args.threads < 1 or min(args.sizes) < 2:
        parser.error("--repeat and --threads must be at least 1, sizes at least 2")

    print(f"{cpu_model()}, nproc {os.cpu_count()}, Python {sys.version.split()[0]}, NumPy {np.__version__}; "
          f"median and best of {args.repeat} rounds, ns per list element (both lists converted)")
    for workload in args.workloads:
        for n in args.sizes:
            setup = harness.workload_parameters(workload, n)
            function = getattr(korvex, harness.WORKLOADS[workload][0])
            arguments = harness.korvex_arguments(workload, n, setup["params"])
            start = time.perf_counter()
            result = function(*arguments, args.threads, *harness.KORVEX_SEEDS)
            sampling = time.perf_counter() - start
            rows, cols = result["row"], result["col"]
            elements = 2 * len(rows)
            print(f"\n{workload}, n = {n}: {len(rows):,} edges, sampled in {sampling:.3f} s with "
                  f"{args.threads} threads")
            if not elements:
                print("  no edges, nothing to convert")
                continue
            figures = measure_result(rows, cols, args.repeat)
            recipe = figures[RECIPE]["median_s"]
            print(f"  {'candidate':<54} {'median':>7} {'best':>7} {'both lists':>11} {'× recipe':>9}")
            for name, figure in sorted(figures.items(), key=lambda item: (not item[1]["exact"], item[1]["median_s"])):
                if not figure["exact"]:
                    print(f"  {name:<54} wrong: its arrays differ from the lists")
                    continue
                print(f"  {name:<54} {figure['median_s'] * 1e9 / elements:7.1f} "
                      f"{figure['best_s'] * 1e9 / elements:7.1f} {figure['median_s'] * 1e3:9.1f} ms "
                      f"{figure['median_s'] / recipe:8.2f}×")
            del result, rows, cols
    return 0


if __name__ == "__main__":
    sys.exit(main())
