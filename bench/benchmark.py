"""korvex against the tools a user would otherwise reach for, all returning Python edge lists,
and korvex_scale's NumPy arrays beside them.

Run from the repository's venv (after `bash scripts/setup.sh` and
`.venv/bin/python -m pip install -r bench/requirements.txt`):

    .venv/bin/python bench/benchmark.py [--quick] [--sizes 5000 20000] [--threads N]
                                        [--json PATH] [--no-peers]

Every figure comes from a fresh child interpreter (bench/harness.py), one per tool,
workload, size and thread count. See bench/README.md for what each column means.
"""

from __future__ import annotations

import argparse
import datetime
import json
import math
import os
import platform
import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402

DEFAULT_SIZES = [5000, 20000]
QUICK_SIZES = [1000, 3000]
PACKAGES = ["korvex", "numpy", "scipy", "igraph", "networkit", "networkx", "threadpoolctl"]
# Environment of every peer child: one thread for the numeric libraries, and no OpenBLAS
# core override (it makes a current NumPy pick slow kernels). Only the peer children see this.
PEER_ENV_SET = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1",
                "NUMEXPR_NUM_THREADS": "1"}
PEER_ENV_UNSET = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")

METHOD = {
    "time": "wall time (time.perf_counter) of one call that returns both Python lists, garbage collector "
            "off for every tool; best of up to --repeat runs within --budget seconds; each configuration in "
            "a fresh interpreter",
    "ns_per_pair_per_thread": "time × threads / (n·(n-1)) in ns; for peers threads = 1",
    "edges_per_s": "edges / time",
    "peak_memory": "growth of the child's resident set during the first call (VmHWM after resetting it "
                   "through /proc/self/clear_refs, minus VmRSS before the call): native buffers and the "
                   "returned lists with their int objects, not the inputs",
    "lists_estimate": "time of array('I').tolist() on the same rows and cols: two new lists with one new "
                      "int object per entry, the work of a plain native hand-over; an upper estimate once "
                      "the module shares int objects",
    "arrays": "korvex only: time of converting the call's two lists to NumPy int32 arrays with the README's "
              "recipe (array('I').fromlist, then np.frombuffer), best of --repeat; what a user pays after the "
              "call, not part of it; blank without NumPy",
    "korvex_scale": "korvex_scale rows: the same call with workers = threads (the same edges as korvex with "
                    "that thread count), returning two NumPy int32 arrays; at 1 thread, 8 threads (when that "
                    "many CPUs are usable) and all threads; ×k+np = (korvex time + arrays s of korvex) / "
                    "korvex_scale time at the same thread count, what a user who wants arrays gains",
    "sweep_only": "ER only: the same call at p = 0 (every draw taken, nothing kept); time − sweep_only is what "
                  "keeping, merging and handing over the edges cost",
    "ratio": "peer time / korvex time at the same workload and n, against korvex with 1 thread (×k1) and "
             "with all threads (×kT); above 1 means korvex is faster",
    "peers": "NumPy: default_rng (PCG64) float64 draws compared with the probability block, row block by row "
             "block, scipy cdist for distances, np.nonzero then tolist; igraph: Graph.Erdos_Renyi / Graph.SBM "
             "(directed, no loops; SBM nodes grouped by type, block sizes = korvex's type counts) then "
             "get_edgelist split into two lists; NetworKit: ErdosRenyiGenerator(directed, no self-loops) "
             "then iterEdges split into two lists; networkx: gnp_random_graph(directed=True) then edges() "
             "split, only up to --networkx-max-n nodes. Peer inputs are converted to their types before "
             "the clock starts. Peers draw from their own generators: same distribution, other edges.",
    "distance_models": "positions uniform in a cube of side 1000; decay rates scaled so the expected mean "
                       "out-degree (estimated on 20000 sampled pairs of the actual positions, edge effects "
                       "included) is min(250, 0.2·(n−1))",
}


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def machine_info() -> dict:
    versions = {}
    for name in PACKAGES:
        try:
            versions[name] = metadata.version(name)
        except metadata.PackageNotFoundError:
            versions[name] = None
    def git(*words):
        try:
            return subprocess.run(["git", "-C", str(HERE), *words], capture_output=True, text=True,
                                  timeout=10).stdout.strip() or None
        except (OSError, subprocess.SubprocessError):
            return None

    # The work tree's commit; the installed module is whatever scripts/setup.sh last built.
    commit = git("rev-parse", "--short", "HEAD")
    dirty = bool(git("status", "--porcelain", "--untracked-files=no")) if commit else None
    return {
        "nproc": os.cpu_count(),
        "usable_cpus": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count(),
        "cpu_model": cpu_model(),
        "platform": platform.platform(),
        "python": sys.version.split()[0],
        "packages": versions,
        "git_head": commit,
        "git_tracked_changes": dirty,
        "openblas_env_of_parent": {name: os.environ.get(name) for name in PEER_ENV_UNSET},
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "load_average_at_start": os.getloadavg() if hasattr(os, "getloadavg") else None,
    }


def run_child(job: dict, env: dict, timeout: float) -> dict:
    try:
        done = subprocess.run([sys.executable, str(HERE / "harness.py"), json.dumps(job)], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"failed": f"timed out after {timeout:.0f} s"}
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        tail = " | ".join(done.stderr.strip().splitlines()[-3:])
        return {"failed": f"exit {done.returncode}: {tail}"}
    return json.loads(lines[-1])


def peer_env() -> dict:
    env = dict(os.environ)
    env.update(PEER_ENV_SET)
    for name in PEER_ENV_UNSET:
        env.pop(name, None)
    return env


def peers_for(model: str, n: int, args) -> list[tuple[str, int]]:
    """(tool, threads) pairs that produce the same kind of graph as the workload."""
    if args.no_peers:
        return []
    if model == "ER":
        peers = [("numpy", 1), ("igraph", 1), ("networkit", 1)]
        if args.threads > 1:
            peers.append(("networkit", args.threads))
        if n <= args.networkx_max_n:
            peers.append(("networkx", 1))
        return peers
    if model == "SBM":
        return [("numpy", 1), ("igraph", 1)]
    if model in harness.DISTANCE_MODELS:
        return [("numpy", 1)]
    return []


# ---------------------------------------------------------------------------------------
# Table

COLUMNS = [("workload", 14, "s"), ("tool", 10, "s"), ("thr", 3, "d"), ("time s", 9, ".4f"),
           ("ns/pair/thr", 11, ".3f"), ("Medge/s", 8, ".2f"), ("peak MB", 8, ".1f"), ("B/edge", 6, ".1f"),
           ("lists s", 7, ".4f"), ("arrays s", 8, ".4f"), ("edges", 10, "d"), ("deg", 6, ".1f"), ("speedup", 7, ".2f"),
           ("×k1", 7, ".2f"), ("×kT", 7, ".2f"), ("×k+np", 7, ".2f")]


def format_row(values: dict) -> str:
    cells = []
    for name, width, kind in COLUMNS:
        value = values.get(name)
        if value is None or (isinstance(value, float) and not math.isfinite(value)):
            text = ""
        elif kind == "s":
            text = str(value)
        else:
            text = format(value, kind)
        cells.append(text.ljust(width) if kind == "s" else text.rjust(width))
    return "  ".join(cells).rstrip()


def header() -> str:
    line = "  ".join(name.ljust(width) if kind == "s" else name.rjust(width) for name, width, kind in COLUMNS)
    return line + "\n" + "-" * len(line)


def table_values(record: dict) -> dict:
    values = {"workload": record["workload"], "tool": record["tool"], "thr": record["threads"]}
    if "time_s" not in record:
        return values
    values.update({
        "time s": record["time_s"], "ns/pair/thr": record["ns_per_pair_per_thread"],
        "Medge/s": record["edges_per_s"] / 1e6, "peak MB": record["peak_rss_growth_bytes"] / 2**20,
        "B/edge": record.get("peak_bytes_per_edge"), "lists s": record.get("lists_estimate_s"),
        "arrays s": record.get("arrays_s"),
        "edges": record["edges"], "deg": record["mean_out_degree"], "speedup": record.get("speedup"),
        "×k1": record.get("ratio_vs_korvex_1_thread"), "×kT": record.get("ratio_vs_korvex_all_threads"),
        "×k+np": record.get("ratio_korvex_arrays_vs_scale"),
    })
    return values


def note_for(record: dict) -> str | None:
    for key in ("skipped", "failed"):
        if key in record:
            return f"{record['workload']:<14}  {record['tool']:<10}  {key}: {record[key]}"
    return None


# ---------------------------------------------------------------------------------------


def derive(record: dict, n: int) -> None:
    if "time_s" not in record:
        return
    pairs = n * (n - 1)
    t = record["time_s"]
    record["candidate_pairs"] = pairs
    record["ns_per_pair_per_thread"] = t * record["threads"] * 1e9 / pairs if pairs else float("nan")
    record["edges_per_s"] = record["edges"] / t if t > 0 else float("nan")
    record["mean_out_degree"] = record["edges"] / n if n else 0.0
    record["peak_bytes_per_edge"] = record["peak_rss_growth_bytes"] / record["edges"] if record["edges"] else None
    if "lists_estimate_s" in record:
        sweep = t - record["lists_estimate_s"]
        record["ns_per_pair_per_thread_without_lists"] = (sweep * record["threads"] * 1e9 / pairs
                                                          if pairs and sweep > 0 else None)
        record["lists_estimate_ns_per_edge"] = (record["lists_estimate_s"] * 1e9 / record["edges"]
                                                if record["edges"] else None)
    if "arrays_s" in record:
        record["arrays_ns_per_edge"] = record["arrays_s"] * 1e9 / record["edges"] if record["edges"] else None
    if "sweep_only_s" in record:
        record["sweep_only_ns_per_pair_per_thread"] = record["sweep_only_s"] * record["threads"] * 1e9 / pairs
        if record["edges"]:
            record["edge_cost_ns_per_edge"] = (t - record["sweep_only_s"]) * 1e9 / record["edges"]


def summary_lines(records: list[dict], n: int, threads: int) -> list[str]:
    """The issue's targets, read off the figures at size n."""
    def korvex(workload, thr):
        for r in records:
            if (r["tool"], r["workload"], r["n"], r["threads"]) == ("korvex", workload, n, thr) and "time_s" in r:
                return r
        return None

    def scale(workload, thr):
        for r in records:
            if (r["tool"], r["workload"], r["n"], r["threads"]) == ("korvex_scale", workload, n, thr) and "time_s" in r:
                return r
        return None

    def peer(workload, tool):
        for r in records:
            if (r["tool"], r["workload"], r["n"], r["threads"]) == (tool, workload, n, 1) and "time_s" in r:
                return r
        return None

    lines = [f"Targets at n = {n} (single thread unless stated):"]
    er = korvex("ER p=0.01", 1)
    if er:
        lines.append(f"  ER p=0.01 sweep: {er['ns_per_pair_per_thread']:.3f} ns/pair with lists, "
                     f"{er.get('sweep_only_ns_per_pair_per_thread', float('nan')):.3f} ns/pair at p=0 "
                     "(target ≤ 0.5)")
        er_bare = er.get("ns_per_pair_per_thread_without_lists")
        for workload, bound in [("SBM", 1.3)] + [(w, 2.0) for w in harness.DISTANCE_MODELS]:
            r = korvex(workload, 1)
            if r:
                bare = r.get("ns_per_pair_per_thread_without_lists")
                bare_text = f", {bare / er_bare:.2f} without the lists estimate" if bare and er_bare else ""
                lines.append(f"  {workload} / ER p=0.01 per pair: "
                             f"{r['ns_per_pair_per_thread'] / er['ns_per_pair_per_thread']:.2f}{bare_text} "
                             f"(target ≤ {bound})")
    dense = korvex("ER p=0.1", 1)
    if dense and dense.get("edge_cost_ns_per_edge") is not None:
        lines.append(f"  ER p=0.1 cost per kept edge (vs p=0): {dense['edge_cost_ns_per_edge']:.2f} ns, "
                     f"peak {dense['peak_bytes_per_edge']:.1f} B/edge incl. Python lists (hand-over target ≤ 3 ns)")
    if threads > 1:
        speedups = [(w, korvex(w, threads)) for w in harness.WORKLOADS]
        text = ", ".join(f"{w} {r['speedup']:.2f}" for w, r in speedups if r and r.get("speedup"))
        lines.append(f"  speedup with {threads} threads (target ≥ {0.8 * threads:.1f}): {text}")
    for workload in harness.WORKLOADS:
        r = peer(workload, "numpy")
        if r:
            need = 5 if workload in harness.DISTANCE_MODELS else 3
            lines.append(f"  NumPy / korvex, {workload}: ×{r.get('ratio_vs_korvex_1_thread', float('nan')):.2f} "
                         f"with 1 thread (target ≥ {need}), ×{r.get('ratio_vs_korvex_all_threads', float('nan')):.2f} "
                         "with all threads (target ≥ 10)")
    r = peer("ER p=0.01", "igraph")
    if r:
        lines.append(f"  igraph / korvex, ER p=0.01: ×{r['ratio_vs_korvex_1_thread']:.2f} with 1 thread (target > 1)")
    for thr in sorted({min(8, threads), threads}):
        r = scale("ER p=0.1", thr)
        if r and r.get("edge_cost_ns_per_edge") is not None:
            lines.append(f"  korvex_scale ER p=0.1 on {thr} threads, cost per kept edge (vs p=0): "
                         f"{r['edge_cost_ns_per_edge']:.2f} ns, peak {r['peak_bytes_per_edge']:.1f} B/edge "
                         "(target ≤ 1.0 ns and ≤ 10 B at 8 threads)")
    r = scale("ER p=0.1", threads)
    if r and r.get("ratio_korvex_arrays_vs_scale"):
        lines.append(f"  korvex_scale / (korvex + node_array), ER p=0.1 on {threads} threads: "
                     f"×{r['ratio_korvex_arrays_vs_scale']:.2f} (target ≥ 3)")
    converted = [(w, korvex(w, threads)) for w in harness.WORKLOADS]
    converted = [(w, r) for w, r in converted if r and r.get("arrays_ns_per_edge") is not None]
    if converted:
        lines.append(f"After the call, the README's NumPy recipe at n = {n} (both lists, against the call "
                     f"with {threads} threads):")
        lines += [f"  {w}: {r['arrays_ns_per_edge']:.1f} ns per edge, {r['arrays_s'] / r['time_s']:.2f}× the call"
                  for w, r in converted]
    return lines


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help=f"small sizes {QUICK_SIZES}, networkx only at 1000")
    parser.add_argument("--sizes", type=int, nargs="+", help=f"node counts (default {DEFAULT_SIZES})")
    parser.add_argument("--threads", type=int, help="korvex's 'all cores' thread count (default: usable CPUs)")
    parser.add_argument("--json", type=Path, default=HERE / "results" / "benchmark.json", help="output file")
    parser.add_argument("--no-peers", action="store_true", help="measure korvex (and korvex_scale) only")
    parser.add_argument("--no-scale", action="store_true", help="leave out the korvex_scale rows")
    parser.add_argument("--workloads", nargs="+", choices=list(harness.WORKLOADS), help="subset of workloads")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure, best taken (default 3)")
    parser.add_argument("--budget", type=float, default=30.0, help="seconds of repeats per figure (default 30)")
    parser.add_argument("--timeout", type=float, default=3600.0, help="seconds before a child is given up")
    parser.add_argument("--networkx-max-n", type=int, help="largest n for networkx (default 5000, quick 1000)")
    parser.add_argument("--numpy-block-elements", type=int, default=1 << 20,
                        help="probability-block size of the NumPy peer, in matrix entries (default 2^20)")
    args = parser.parse_args(argv)
    sizes = args.sizes or (QUICK_SIZES if args.quick else DEFAULT_SIZES)
    if args.threads is None:
        args.threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if args.threads < 1 or args.repeat < 1 or min(sizes) < 2:
        parser.error("--threads and --repeat must be at least 1, sizes at least 2")
    if args.networkx_max_n is None:
        args.networkx_max_n = 1000 if args.quick else 5000
    workloads = args.workloads or list(harness.WORKLOADS)
    thread_counts = [1] if args.threads == 1 else [1, args.threads]
    scale_thread_counts = [] if args.no_scale else sorted({1, min(8, args.threads), args.threads})

    try:
        import korvex  # noqa: F401
    except ImportError:
        print("korvex is not importable: run `bash scripts/setup.sh` and use .venv/bin/python", file=sys.stderr)
        return 2

    machine = machine_info()
    command = " ".join([Path(sys.executable).name, *sys.argv]) if argv is None else "main(" + repr(argv) + ")"
    print(f"korvex benchmark — {machine['cpu_model']}, nproc {machine['nproc']} "
          f"(usable {machine['usable_cpus']}), Python {machine['python']}, korvex {machine['packages']['korvex']} "
          f"(work tree at {machine['git_head']}{'+changes' if machine['git_tracked_changes'] else ''}); korvex threads: {thread_counts}")
    missing = [p for p in PACKAGES[1:-1] if machine["packages"][p] is None]
    if missing and not args.no_peers:
        print(f"note: not installed, skipped: {', '.join(missing)} "
              "(.venv/bin/python -m pip install -r bench/requirements.txt)")

    korvex_env = dict(os.environ)
    peers_env = peer_env()
    records: list[dict] = []
    parameters: dict = {}
    started = time.perf_counter()
    for n in sizes:
        print(f"\nn = {n}  ({n * (n - 1):,} candidate pairs)")
        print(header())
        for workload in workloads:
            model = harness.WORKLOADS[workload][0]
            setup = harness.workload_parameters(workload, n)
            parameters[f"{workload} @ {n}"] = setup
            base = {"workload": workload, "model": model, "n": n, "params": setup["params"],
                    "repeat": args.repeat, "budget": args.budget}
            def own_rows(tool, counts, lists_rows=None):
                """korvex's or korvex_scale's rows at each thread count, with their speedup and,
                given korvex's rows (`lists_rows`), the ratio to korvex plus node_array."""
                rows = {}
                for thr in counts:
                    job = dict(base, tool=tool, threads=thr, zero_probability_twin=(model == "ER"))
                    record = run_child(job, korvex_env, args.timeout)
                    record.update(tool=tool, workload=workload, model=model, n=n, threads=thr,
                                  params=setup["params"], expected_edges=setup["expected_edges"])
                    derive(record, n)
                    if thr > 1 and "time_s" in record and "time_s" in rows.get(1, {}):
                        record["speedup"] = rows[1]["time_s"] / record["time_s"]
                    lists = (lists_rows or {}).get(thr, {})
                    if "time_s" in record and "arrays_s" in lists:
                        record["ratio_korvex_arrays_vs_scale"] = (lists["time_s"] + lists["arrays_s"]) / record["time_s"]
                    rows[thr] = record
                    records.append(record)
                    print(note_for(record) or format_row(table_values(record)), flush=True)
                return rows

            by_threads = own_rows("korvex", thread_counts)
            own_rows("korvex_scale", scale_thread_counts, lists_rows=by_threads)
            for tool, thr in peers_for(model, n, args):
                job = dict(base, tool=tool, threads=thr, type_counts=setup.get("type_counts"),
                            numpy_block_elements=args.numpy_block_elements)
                record = run_child(job, peers_env, args.timeout)
                record.update(tool=tool, workload=workload, model=model, n=n, threads=thr,
                              params=setup["params"], expected_edges=setup["expected_edges"])
                derive(record, n)
                if "time_s" in record:
                    for key, thr_k in (("ratio_vs_korvex_1_thread", 1),
                                       ("ratio_vs_korvex_all_threads", thread_counts[-1])):
                        k = by_threads.get(thr_k, {})
                        if "time_s" in k:
                            record[key] = record["time_s"] / k["time_s"]
                records.append(record)
                print(note_for(record) or format_row(table_values(record)), flush=True)
            if model == "ER" and not args.no_peers and n > args.networkx_max_n:
                print(f"{workload:<14}  {'networkx':<10}  skipped: n > {args.networkx_max_n} (pure-Python "
                      "candidate loop; see --networkx-max-n)")

    elapsed = time.perf_counter() - started
    machine["load_average_at_end"] = os.getloadavg() if hasattr(os, "getloadavg") else None
    print()
    for line in summary_lines(records, max(sizes), thread_counts[-1]):
        print(line)
    print(f"\nColumns: ns/pair/thr = time × threads / (n(n−1)); peak MB = RSS growth during the call; "
          "lists s = time of array('I').tolist() on the same rows and cols (one new int per entry, as a plain "
          "hand-over does); arrays s = time of turning the call's lists into NumPy arrays with the README's recipe; speedup = korvex 1-thread time / this time; "
          "×k1, ×kT = peer time / korvex time with 1 / all threads. Method details are in the JSON.")
    print(f"Total benchmark time {elapsed:.0f} s.")

    output = {"machine": machine, "command": command, "sizes": sizes, "threads": thread_counts,
              "settings": {k: (str(v) if isinstance(v, Path) else v) for k, v in vars(args).items()},
              "peer_environment": {"set": PEER_ENV_SET, "unset": list(PEER_ENV_UNSET)},
              "method": METHOD,
              "workloads": {name: description for name, (_, description) in harness.WORKLOADS.items()},
              "parameters": parameters, "records": records, "elapsed_s": elapsed}
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(output, indent=1))
    print(f"Figures written to {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
