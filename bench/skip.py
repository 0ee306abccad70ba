"""The skip method of korvex_scale against its exact method and against peers.

    .venv/bin/python bench/skip.py [--repeat 3] [--threads 15] [--sweep] [--large]
        [--models ER,SBM,DD2] [--degrees 50,250] [--pin CPU] [--base SITE] [--json FILE]

Every measurement runs in a fresh interpreter (this file with --child JOB), so that one
tool's imports, thread pools or memory cannot touch another's figures; the best of
--repeat calls is reported. Peers (each optional, skipped with a note when missing):
KaGen's directed G(n, p) (`pip install kagen`, one process, its edges as an array) and
NetworKit's Erdős–Rényi generator (`pip install networkit`, directed, its own graph, on
1 and --threads threads).

Workloads:
  ER n = 10^5, p = 10^-4: skip on 1 and --threads threads, exact on --threads, the peers;
  SBM n = 10^5, 8 types drawn at random, pathways uniform in [0, 2*10^-4] (about 10^6
      edges): skip on 1 and --threads threads, exact on --threads;
  DD2 n = 2*10^5, mean out-degree 50 or --degrees (a = 1, positions uniform in the unit cube, b from
      the mean degree ignoring the cube's faces): skip and exact on --threads, skip on 1;
  --sweep: ER at n = 10^5 for p from 10^-6 to 10^-2, every tool (the crossover);
  --large: ER n = 10^6, p = 10^-5 and DD2 n = 10^6 with mean degree 250, skip only.
ns per kept edge are given for one thread. --models picks the workloads (ER, SBM, DD2);
--pin CPU runs the one-thread measurements under `taskset -c CPU`; --base SITE also
measures every skip row with the korvex_scale found in SITE (a folder put first on
PYTHONPATH: an installed copy of an earlier build), right before the row itself, so that
an old and a new build meet the same load; --json FILE writes every row's figures
(bench/plot_skip.py draws the sweep from them).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import time

SEEDS = (12345, 678)


def dd2_decay(n: int, mean_degree: float) -> float:
    # a * n * integral of exp(-b r) 4 pi r^2 dr = 8 pi a n / b^3 (the unit cube's density n).
    return (8 * math.pi * n / mean_degree) ** (1 / 3)


def unit_cube(n: int):
    import numpy as np

    return np.random.default_rng(3).uniform(0.0, 1.0, size=(n, 3))


def sbm_inputs(n: int):
    import numpy as np

    rng = np.random.default_rng(4)
    return rng.uniform(0.0, 2e-4, size=(8, 8)).tolist(), rng.integers(0, 8, size=n).astype(np.uint8)


def measure(job: dict) -> dict:
    """Runs in the child: builds the inputs, times `repeat` calls, returns the best."""
    tool, model, n, threads = job["tool"], job["model"], job["n"], job["threads"]
    if tool in ("skip", "exact"):
        import korvex_scale

        if model == "ER":
            args = (n, job["p"])
        elif model == "SBM":
            args = (n, *sbm_inputs(n))
        else:
            args = (n, 1.0, dd2_decay(n, job["degree"]), unit_cube(n))

        def call():
            g = getattr(korvex_scale, model)(*args, method=tool, threads=threads, seed1=SEEDS[0], seed2=SEEDS[1])
            return len(g)
    elif tool == "kagen":
        import kagen

        def call():
            return len(kagen.generate_directed_gnp(n, job["p"], seed=SEEDS[0]).edges())
    elif tool == "networkit":
        import networkit

        networkit.engineering.setNumberOfThreads(threads)

        def call():
            return networkit.generators.ErdosRenyiGenerator(n, job["p"], directed=True).generate().numberOfEdges()
    else:
        raise ValueError(tool)
    best, edges = math.inf, 0
    for _ in range(job["repeat"]):
        start = time.perf_counter()
        edges = call()
        best = min(best, time.perf_counter() - start)
    return {"seconds": best, "edges": edges}


def run(job: dict, pin: str | None = None, site: str | None = None) -> dict:
    command = [sys.executable, __file__, "--child", json.dumps(job)]
    if pin is not None and job["threads"] == 1:
        command = ["taskset", "-c", pin, *command]
    env = dict(os.environ)
    if site is not None:
        env["PYTHONPATH"] = os.pathsep.join([site, *filter(None, [env.get("PYTHONPATH")])])
    done = subprocess.run(command, capture_output=True, text=True, timeout=job.get("timeout", 900), env=env)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["failed"])[-1]
        return {"error": last}
    return json.loads(done.stdout.strip().splitlines()[-1])


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith(("model name", "Model")):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    import platform

    return platform.processor() or platform.machine()


def available(module: str) -> bool:
    done = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
    return done.returncode == 0


def describe(job: dict) -> str:
    if job["model"] == "ER":
        workload = f"ER n={job['n']:.0e} p={job['p']:.0e}"
    elif job["model"] == "SBM":
        workload = f"SBM n={job['n']:.0e} 8 types"
    else:
        workload = f"DD2 n={job['n']:.0e} degree {job['degree']:g}"
    return f"{workload:<26} {job['tool'] + job.get('build', ''):<13} {job['threads']:>3} thr"


def report(job: dict, result: dict) -> dict:
    if "error" in result:
        print(f"{describe(job)}  {result['error']}", flush=True)
        return result
    line = f"{describe(job)}  {result['seconds']:9.4f} s  {result['edges']:>11,} edges"
    if job["threads"] == 1 and result["edges"]:
        line += f"  {result['seconds'] / result['edges'] * 1e9:7.1f} ns/edge"
    print(line, flush=True)
    return result


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--sweep", action="store_true")
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--models", default="ER,SBM,DD2")
    parser.add_argument("--degrees", default="50", help="DD2's mean out-degrees at n = 2*10^5, e.g. 50,250")
    parser.add_argument("--pin")
    parser.add_argument("--base")
    parser.add_argument("--json")
    parser.add_argument("--child")
    args = parser.parse_args(argv)
    if args.child:
        print(json.dumps(measure(json.loads(args.child))))
        return 0
    peers = [tool for tool in ("kagen", "networkit") if available(tool)]
    for tool in ("kagen", "networkit"):
        if tool not in peers:
            print(f"note: {tool} is not installed; its rows are left out (pip install {tool})")
    load_start = os.getloadavg()[0]
    print(f"machine: {os.cpu_count()} CPUs ({cpu_name()}); best of {args.repeat}; load average {load_start:.1f}")
    T, r = args.threads, args.repeat
    models = set(args.models.split(","))
    results = {}
    rows = []

    def job(tool, model, n, threads, **more):
        measured = {"tool": tool, "model": model, "n": n, "threads": threads, "repeat": r, **more}
        if tool == "skip" and args.base:
            base = {**measured, "build": " (base)"}
            rows.append({**base, **report(base, run(base, args.pin, args.base))})
        result = report(measured, run(measured, args.pin))
        results[(tool, model, n, threads, more.get("p"), more.get("degree"))] = result
        rows.append({**measured, **result})

    er = {"p": 1e-4}
    if "ER" in models:
        job("skip", "ER", 10**5, 1, **er)
        job("skip", "ER", 10**5, T, **er)
        job("exact", "ER", 10**5, T, **er)
        if "kagen" in peers:
            job("kagen", "ER", 10**5, 1, **er)
        if "networkit" in peers:
            job("networkit", "ER", 10**5, 1, **er)
            job("networkit", "ER", 10**5, T, **er)
    if "SBM" in models:
        job("skip", "SBM", 10**5, 1)
        job("skip", "SBM", 10**5, T)
        job("exact", "SBM", 10**5, T)
    if "DD2" in models:
        for degree in (float(d) for d in args.degrees.split(",")):
            job("skip", "DD2", 2 * 10**5, 1, degree=degree)
            job("skip", "DD2", 2 * 10**5, T, degree=degree)
            job("exact", "DD2", 2 * 10**5, T, degree=degree)

    def seconds(*key):
        return results.get(key, {}).get("seconds")

    ratios = [
        ("ER skip 1 thread vs KaGen", seconds("kagen", "ER", 10**5, 1, 1e-4, None), seconds("skip", "ER", 10**5, 1, 1e-4, None)),
        (f"ER skip {T} threads vs KaGen", seconds("kagen", "ER", 10**5, 1, 1e-4, None), seconds("skip", "ER", 10**5, T, 1e-4, None)),
        (f"ER skip vs exact, {T} threads", seconds("exact", "ER", 10**5, T, 1e-4, None), seconds("skip", "ER", 10**5, T, 1e-4, None)),
        (f"DD2 skip vs exact, {T} threads", seconds("exact", "DD2", 2 * 10**5, T, None, 50.0), seconds("skip", "DD2", 2 * 10**5, T, None, 50.0)),
    ]
    for what, slower, faster in ratios:
        if slower and faster:
            print(f"{what}: {slower / faster:.1f}x")

    if args.sweep:
        for p in (1e-6, 1e-5, 1e-4, 1e-3, 1e-2):
            job("skip", "ER", 10**5, 1, p=p)
            job("skip", "ER", 10**5, T, p=p)
            job("exact", "ER", 10**5, T, p=p)
            for tool in peers:
                job(tool, "ER", 10**5, 1, p=p)
            if "networkit" in peers:
                job("networkit", "ER", 10**5, T, p=p)
    if args.large:
        job("skip", "ER", 10**6, 1, p=1e-5)
        job("skip", "ER", 10**6, T, p=1e-5)
        job("skip", "DD2", 10**6, T, degree=250.0)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"cpus": os.cpu_count(), "cpu": cpu_name(), "load_start": load_start,
                       "load": os.getloadavg()[0], "rows": rows}, out, indent=1)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
