"""Micro-benchmark of korvex's sampling kernels and result hand-over.

Prints, for each workload and each kernel (KORVEX_KERNEL=plain, scalar,
avx2, avx512, those the CPU has):
  - ns per candidate pair per thread for the whole call with 1 thread, and for the sweep
    alone (the whole call minus kept edges x the measured hand-over cost per edge);
  - the hand-over cost per edge with 1, 2, 4, 8 and all threads: (ER at p = 0.1 minus
    ER at p = 0) / edges, which also counts appending the edges in the sweep, for the
    first call in a fresh process and for the best repeated call;
  - peak RSS of the call per kept edge (own process per measurement);
  - each workload against ER p=0.01 with the same kernel (whole call and sweep alone);
  - speedup with T threads, whole call and sweep alone.

    python bench/kernels.py                    # n = 5000 and 20000
    python bench/kernels.py --quick            # n = 2000 and 5000, fewer thread counts
    python bench/kernels.py --sizes 20000      # one size
    python bench/kernels.py --sizes 20000 --no-threads --repeat 5
    python bench/kernels.py --exact-share      # also: candidates sent to the exact path
Each measurement runs in a fresh interpreter so that kernels, peak memory and page
reuse do not influence one another. --exact-share builds bench/exact_share.cpp with the
system's C++ compiler and runs it on the same workloads, seeds and kernels.
"""

import argparse
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# The workloads' inputs; WORKER and write_workload() make them alike.
WORKLOAD = r'''
rng = random.Random(1)
types = [i % 10 for i in range(n)]
side = 1000.0
xyz = [(rng.uniform(0, side), rng.uniform(0, side), rng.uniform(0, side)) for _ in range(n)]
depths = [float(rng.randrange(5)) for _ in range(n)]
# b for a mean out-degree of about 200 with a = 1: a * density * 8 pi / b^3
b = (n / side**3 * 8 * math.pi / 200) ** (1 / 3)
table = [[0.002 * (1 + (s * 7 + t * 3) % 10) for t in range(10)] for s in range(10)]
rules_pre = [(0.5 + 0.05 * s, b * (0.8 + 0.04 * s)) for s in range(10)]
rules = [[(0.5 + 0.05 * ((s + t) % 10), b * (0.8 + 0.04 * ((s * t) % 10))) for t in range(10)] for s in range(10)]
'''

WORKER = r'''
import json, math, os, random, resource, sys, time
import korvex
job = json.loads(sys.argv[1])
n, model, threads, repeat = job["n"], job["model"], job["threads"], job["repeat"]
''' + WORKLOAD + r'''
calls = {
    "ER p=0": lambda: korvex.ER(n, 0.0, threads, 1, 2),
    "ER p=1": lambda: korvex.ER(n, 1.0, threads, 1, 2),
    "ER p=0.01": lambda: korvex.ER(n, 0.01, threads, 1, 2),
    "ER p=0.1": lambda: korvex.ER(n, 0.1, threads, 1, 2),
    "SBM": lambda: korvex.SBM(n, table, types, threads, 1, 2),
    "DD2": lambda: korvex.DD2(n, 1.0, b, xyz, threads, 1, 2),
    "DD3": lambda: korvex.DD3(n, 1.0, b, 0.8, b * 1.2, xyz, depths, threads, 1, 2),
    "DD2_block_pre": lambda: korvex.DD2_block_pre(n, rules_pre, types, xyz, threads, 1, 2),
    "DD2_block": lambda: korvex.DD2_block(n, rules, types, xyz, threads, 1, 2),
}
call = calls[model]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best, first, edges = math.inf, None, 0
for _ in range(repeat):
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    best = min(best, seconds)
    first = seconds if first is None else first
    edges = len(result["row"])
    del result
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": best, "first_seconds": first, "edges": edges, "peak_kib": peak - base}))
'''


def measure(n, model, threads, kernel, repeat):
    env = dict(os.environ, KORVEX_KERNEL=kernel)
    job = json.dumps({"n": n, "model": model, "threads": threads, "repeat": repeat})
    done = subprocess.run([sys.executable, "-c", WORKER, job], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout)


KERNEL_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models", "sweep", "kernel_table.hpp")


def available_kernels():
    """The kernels of models/sweep/kernel_table.hpp (their one list, in its order) that
    the installed korvex accepts on this CPU."""
    with open(KERNEL_TABLE) as table:
        names = re.findall(r"^\s*row\((\w+),", table.read(), re.MULTILINE)
    probe = "import korvex; korvex.ER(2, 0.5, 1, 1, 2)"
    return [name for name in names
            if subprocess.run([sys.executable, "-c", probe], env=dict(os.environ, KORVEX_KERNEL=name),
                              capture_output=True).returncode == 0]


MODELS = ["ER p=0", "ER p=0.01", "ER p=0.1", "SBM", "DD2", "DD3", "DD2_block_pre", "DD2_block"]
RATIO_BASE = "ER p=0.01"


def write_workload(n, path):
    """The distance models' inputs of the workload of size n, for bench/exact_share.cpp."""
    scope = {"n": n}
    exec("import math, random\n" + WORKLOAD, scope)
    xyz, depths, types, b = scope["xyz"], scope["depths"], scope["types"], scope["b"]
    with open(path, "wb") as out:
        out.write(struct.pack("<i", n))
        for p in xyz:
            out.write(struct.pack("<3d", *p))
        out.write(struct.pack(f"<{n}d", *depths))
        out.write(bytes(types))
        out.write(struct.pack("<6d", 1.0, b, 1.0, b, 0.8, b * 1.2))  # as the DD2 and DD3 calls
        out.write(struct.pack("<i", len(scope["rules_pre"])))
        for rule in scope["rules_pre"]:
            out.write(struct.pack("<2d", *rule))
        out.write(struct.pack("<i", len(scope["rules"])))
        for row in scope["rules"]:
            for rule in row:
                out.write(struct.pack("<2d", *rule))


def exact_shares(sizes):
    """Prints, per size, model and kernel, the share of candidates the exact path decides."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        print("exact share: no C++ compiler found")
        return []
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines = []
    with tempfile.TemporaryDirectory() as scratch:
        tool = os.path.join(scratch, "exact_share")
        subprocess.run([compiler, "-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-I", root, "-o", tool,
                        os.path.join(root, "bench", "exact_share.cpp"), "-pthread"], check=True)
        for n in sizes:
            path = os.path.join(scratch, f"workload{n}")
            write_workload(n, path)
            done = subprocess.run([tool, path], capture_output=True, text=True, check=True)
            print(f"\nexact path, n = {n}: candidates the thresholds leave to the exact arithmetic")
            for line in done.stdout.splitlines():
                print("  " + line)
                lines.append(f"n={n} {line}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smaller sizes for small machines")
    parser.add_argument("--kernels", default=",".join(available_kernels()))
    parser.add_argument("--sizes", help="comma-separated node counts instead of the defaults")
    parser.add_argument("--repeat", type=int, default=0, help="calls per measurement, the best counts")
    parser.add_argument("--no-threads", action="store_true",
                        help="one thread only: no speedups, and the hand-over with one thread")
    parser.add_argument("--exact-share", action="store_true", help="also count the exact path's candidates")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    sizes = (2000, 5000) if args.quick else (5000, 20000)
    if args.sizes:
        sizes = tuple(int(size) for size in args.sizes.split(","))
    cores = os.cpu_count() or 1
    thread_counts = [] if args.no_threads else sorted({t for t in ((2, cores) if args.quick else (2, 4, 8, cores))
                                                        if t <= cores})
    kernels = args.kernels.split(",")
    best_kernel = kernels[-1]
    figures = {"cores": cores, "sizes": sizes, "kernels": kernels, "runs": []}
    print(f"{cores} cores; kernels {', '.join(kernels)}")
    for n in sizes:
        pairs = n * (n - 1)
        print(f"\nn = {n} ({pairs} candidate pairs)")
        # Hand-over: p = 0.1 keeps a tenth of the pairs, p = 0 none (n = 20000 at p = 1
        # would need 10 GB); the repeated figure is the best of three calls in one process.
        print(f"hand-over ({best_kernel}): ns per edge, appending included; peak RSS of the call per edge "
              "(the two lists take 16)")
        print(f"{'threads':>8}{'edges':>11}{'repeated':>10}{'first':>10}{'peak B':>8}")
        per_edge_at = {}
        for t in [1] + thread_counts:
            empty = measure(n, "ER p=0", t, best_kernel, 3)
            full = measure(n, "ER p=0.1", t, best_kernel, 3)
            repeated = (full["seconds"] - empty["seconds"]) / full["edges"]
            first = (full["first_seconds"] - empty["first_seconds"]) / full["edges"]
            peak_per_edge = full["peak_kib"] * 1024 / full["edges"]
            per_edge_at[t] = repeated
            print(f"{t:>8}{full['edges']:>11}{repeated * 1e9:>10.2f}{first * 1e9:>10.2f}{peak_per_edge:>8.1f}")
            figures["runs"].append({"n": n, "threads": t, "handover_ns_per_edge": repeated * 1e9,
                                    "handover_first_call_ns_per_edge": first * 1e9,
                                    "peak_bytes_per_edge": peak_per_edge})
        per_edge = per_edge_at[1]
        header = f"{'workload':<15}" + "".join(f"{k + ' call':>13}{k + ' sweep':>13}" for k in kernels)
        print("ns per candidate, 1 thread (call = whole call, sweep = minus the hand-over of its edges)")
        print(header)
        single, single_first = {}, {}
        for model in MODELS:
            line = f"{model:<15}"
            for kernel in kernels:
                if kernel == "plain" and n > 5000:
                    line += f"{'-':>13}{'-':>13}"
                    continue
                run = measure(n, model, 1, kernel, args.repeat or (2 if n > 5000 else 3))
                sweep = max(run["seconds"] - run["edges"] * per_edge, 0.0)
                single[(model, kernel)] = (run["seconds"], sweep, run["edges"])
                if kernel == best_kernel:
                    single_first[model] = (run["first_seconds"], run["seconds"])
                figures["runs"].append({"n": n, "model": model, "kernel": kernel, "threads": 1, **run,
                                        "call_ns": run["seconds"] / pairs * 1e9, "sweep_ns": sweep / pairs * 1e9})
                line += f"{run['seconds'] / pairs * 1e9:>13.3f}{sweep / pairs * 1e9:>13.3f}"
            print(line + f"   ({single[(model, best_kernel)][2] / n:.0f} edges per node)")
        print(f"per candidate against {RATIO_BASE}, same kernel: whole call / sweep alone")
        print(f"{'workload':<15}" + "".join(f"{k:>14}" for k in kernels))
        for model in MODELS:
            line = f"{model:<15}"
            for kernel in kernels:
                if (model, kernel) not in single or (RATIO_BASE, kernel) not in single:
                    line += f"{'-':>14}"
                    continue
                (call, sweep, _), (base_call, base_sweep, _) = single[(model, kernel)], single[(RATIO_BASE, kernel)]
                alone = f"{sweep / base_sweep:.2f}" if base_sweep > 0 else "-"
                line += f"{call / base_call:>8.2f}/{alone:<5}"
            print(line)
        if args.no_threads:
            continue
        print(f"speedup with T threads ({best_kernel}): whole call / sweep alone")
        print(f"{'workload':<15}" + "".join(f"{'T=' + str(t):>14}" for t in thread_counts))
        first_calls = {}
        for model in MODELS:
            t1, s1, _ = single[(model, best_kernel)]
            first_calls[model] = {1: single_first[model]}
            line = f"{model:<15}"
            for t in thread_counts:
                run = measure(n, model, t, best_kernel, 3)
                first_calls[model][t] = (run["first_seconds"], run["seconds"])
                sweep = max(run["seconds"] - run["edges"] * per_edge_at[t], 1e-9)
                figures["runs"].append({"n": n, "model": model, "kernel": best_kernel, "threads": t, **run})
                # the sweep-alone estimate means little once the hand-over dominates
                alone = f"{s1 / sweep:.1f}" if sweep > 0.2 * run["seconds"] and s1 > 0.2 * t1 else "-"
                line += f"{t1 / run['seconds']:>7.1f}/{alone:<6}"
            print(line)
        print(f"first call in a fresh process / best repeated call, seconds ({best_kernel})")
        print(f"{'workload':<15}" + "".join(f"{'T=' + str(t):>16}" for t in [1] + thread_counts))
        for model in MODELS:
            print(f"{model:<15}" + "".join(f"{first:>9.3f}/{repeated:<6.3f}"
                                           for first, repeated in first_calls[model].values()))
    if args.exact_share:
        figures["exact_share"] = exact_shares(sizes)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=1)


if __name__ == "__main__":
    main()
