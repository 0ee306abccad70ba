"""korvex_scale's speed and memory: what keeping an edge costs beyond the sweep, peak memory
per edge, arrays from korvex_scale against korvex's lists plus the README's node_array,
many workers on few threads, and one graph too large for the lists.

    .venv/bin/python bench/scale.py [--only edge_cost,arrays,workers,large] [--repeat 3]
                                    [--n 20000] [--large-n 1000000] [--json PATH]

Every figure comes from a fresh child interpreter (one per measurement), run from outside
the source tree so that the installed korvex_scale is measured. Times are wall times
(time.perf_counter) with the garbage collector off, best of --repeat; peak memory is the
growth of the child's resident set during its first call (bench/harness.py PeakMemory).

  edge_cost  ER at n on 8 threads, p = 0.1 against p = 0 (every draw taken, nothing kept):
             (time(p=0.1) - time(p=0)) / edges is what keeping, copying and handing over
             an edge costs; peak bytes per edge of the p = 0.1 call
  arrays     ER p = 0.1 at n on all threads: korvex_scale against korvex plus node_array
             on both lists (what a user who wants arrays pays either way)
  workers    ER p = 0.01 at n on all threads: 1,024 workers against as many workers as
             threads
  large      DD2 at --large-n nodes, uniform in a cube of density 1, a = 1 and b chosen for
             a mean out-degree of about 1,000 (8 pi a / b^3 away from the faces), all threads
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent

CHILD = r"""
import array, gc, json, os, sys, time
sys.path.insert(0, sys.argv[2])
import harness
import numpy as np
import korvex
import korvex_scale
from korvex_scale import _native

job = json.loads(sys.argv[1])


def scale(name, n, *args, workers, threads, seed1=1, seed2=2):
    public = getattr(korvex_scale, name, None)
    if public is not None:
        g = public(n, *args, workers=workers, threads=threads, seed1=seed1, seed2=seed2)
        return g.row, g.col
    return getattr(_native, name)(n, *args, "exact", workers, threads, seed1, seed2, 0, workers, None)


def node_array(nodes):
    buffer = array.array("I")
    buffer.fromlist(nodes)
    return np.frombuffer(buffer, dtype=np.intc)


def best(call, repeat):
    # the best time of `repeat` calls and the last call's result (earlier ones dropped first)
    times = []
    for round in range(repeat):
        seconds, result = harness.timed(call)
        times.append(seconds)
        if round + 1 < repeat:
            del result
    return min(times), result


def cpu_seconds(call, repeat):
    # the least processor time (user + system, all threads) of `repeat` calls: less
    # disturbed than wall time when other work shares the machine
    import resource
    least = float("inf")
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_SELF)
        result = call()
        after = resource.getrusage(resource.RUSAGE_SELF)
        del result
        least = min(least, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return least


def first_with_peak(call):
    gc.collect()
    with harness.PeakMemory() as peak:
        seconds, result = harness.timed(call)
    return seconds, result, peak.growth_bytes


kind, n, repeat = job["kind"], job["n"], job["repeat"]
threads = job["threads"]
out = {}
if kind == "er":
    p, workers = job["p"], job["workers"]
    seconds, (row, col), peak = first_with_peak(lambda: scale("ER", n, p, workers=workers, threads=threads))
    edges = len(row)
    del row, col
    again, _ = best(lambda: scale("ER", n, p, workers=workers, threads=threads), repeat)
    cpu = cpu_seconds(lambda: scale("ER", n, p, workers=workers, threads=threads), repeat)
    out = {"time": min(seconds, again), "cpu": cpu, "edges": edges, "peak_bytes": peak}
elif kind == "korvex_arrays":
    p = job["p"]

    def lists_then_arrays():
        g = korvex.ER(n, p, threads, 1, 2)
        return node_array(g["row"]), node_array(g["col"])

    seconds, result = best(lists_then_arrays, repeat)
    out = {"time": seconds, "edges": len(result[0])}
elif kind == "large":
    rng = np.random.default_rng(1)
    side = n ** (1 / 3)
    xyz = rng.uniform(0.0, side, size=(n, 3))
    a, b = job["a"], job["b"]
    seconds, (row, col), peak = first_with_peak(lambda: scale("DD2", n, a, b, xyz, workers=threads,
                                                              threads=threads))
    out = {"time": seconds, "edges": len(row), "peak_bytes": peak,
           "vm_hwm_bytes": harness._status_kib("VmHWM") * 1024}
print(json.dumps(out))
"""


def run_child(job: dict, timeout: float) -> dict:
    # NumPy's BLAS threads (idle here, but spinning for a while after start-up) would take
    # cores from the threads measured.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    with tempfile.TemporaryDirectory() as outside:
        done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(job), str(HERE)], capture_output=True,
                              text=True, timeout=timeout, cwd=outside, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"child {job} failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="edge_cost,arrays,workers")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--n", type=int, default=20000)
    parser.add_argument("--large-n", type=int, default=1_000_000)
    parser.add_argument("--degree", type=float, default=1000.0)
    parser.add_argument("--json", type=Path)
    options = parser.parse_args()
    wanted = set(options.only.split(","))
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    n, repeat = options.n, options.repeat
    report: dict = {"cores": cores, "n": n, "repeat": repeat}

    if "edge_cost" in wanted:
        sweep = run_child({"kind": "er", "n": n, "p": 0.0, "workers": 8, "threads": 8, "repeat": repeat}, 600)
        kept = run_child({"kind": "er", "n": n, "p": 0.1, "workers": 8, "threads": 8, "repeat": repeat}, 600)
        cost = (kept["time"] - sweep["time"]) / kept["edges"] * 1e9
        cpu_cost = (kept["cpu"] - sweep["cpu"]) / kept["edges"] * 1e9
        report["edge_cost"] = {"sweep_s": sweep["time"], "kept_s": kept["time"], "edges": kept["edges"],
                               "ns_per_kept_edge": cost, "cpu_ns_per_kept_edge": cpu_cost,
                               "sweep_cpu_s": sweep["cpu"], "kept_cpu_s": kept["cpu"],
                               "peak_bytes_per_edge": kept["peak_bytes"] / kept["edges"]}
        print(f"edge_cost  ER n={n} 8 threads: p=0 {sweep['time']:.3f} s, p=0.1 {kept['time']:.3f} s, "
              f"{kept['edges']} edges: {cost:.2f} ns per kept edge beyond the sweep; processor time "
              f"{sweep['cpu']:.3f} s and {kept['cpu']:.3f} s: {cpu_cost:.2f} ns per kept edge ({cpu_cost / 8:.2f} ns on "
              f"8 threads running alone); peak {kept['peak_bytes'] / kept['edges']:.2f} B per edge")
    if "arrays" in wanted:
        ours = run_child({"kind": "er", "n": n, "p": 0.1, "workers": cores, "threads": cores, "repeat": repeat}, 600)
        lists = run_child({"kind": "korvex_arrays", "n": n, "p": 0.1, "threads": cores, "repeat": repeat}, 900)
        assert ours["edges"] == lists["edges"]
        report["arrays"] = {"korvex_scale_s": ours["time"], "korvex_node_array_s": lists["time"],
                            "speedup": lists["time"] / ours["time"]}
        print(f"arrays     ER p=0.1 n={n} {cores} threads: korvex_scale {ours['time']:.3f} s, korvex + node_array "
              f"{lists['time']:.3f} s: {lists['time'] / ours['time']:.2f}x")
    if "workers" in wanted:
        few = run_child({"kind": "er", "n": n, "p": 0.01, "workers": cores, "threads": cores, "repeat": repeat}, 600)
        many = run_child({"kind": "er", "n": n, "p": 0.01, "workers": 1024, "threads": cores, "repeat": repeat}, 600)
        report["workers"] = {"workers_eq_threads_s": few["time"], "workers_1024_s": many["time"],
                             "ratio": many["time"] / few["time"]}
        print(f"workers    ER p=0.01 n={n} {cores} threads: {cores} workers {few['time']:.3f} s, 1024 workers "
              f"{many['time']:.3f} s: {many['time'] / few['time']:.3f}x")
    if "large" in wanted:
        large_n = options.large_n
        b = (8 * math.pi / options.degree) ** (1 / 3)
        large = run_child({"kind": "large", "n": large_n, "a": 1.0, "b": b, "threads": cores, "repeat": 1}, 7200)
        edges = large["edges"]
        report["large"] = large | {"n": large_n, "b": b, "bytes_per_edge": large["peak_bytes"] / edges}
        print(f"large      DD2 n={large_n} a=1 b={b:.4f} {cores} threads: {edges} edges "
              f"({edges / large_n:.0f} per node) in {large['time']:.1f} s; peak growth "
              f"{large['peak_bytes'] / 2**30:.2f} GiB ({large['peak_bytes'] / edges:.2f} B per edge), "
              f"VmHWM {large['vm_hwm_bytes'] / 2**30:.2f} GiB")
    if options.json:
        options.json.write_text(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
