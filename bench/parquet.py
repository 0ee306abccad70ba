"""korvex_scale.to_parquet: a DD2 graph into Parquet, on a LocalCluster and without a client.

    .venv/bin/python bench/parquet.py                       # exact, n = 2*10^5, mean degree 1000
    .venv/bin/python bench/parquet.py --method skip --n 1000000 --degree 1000

Each way runs in a fresh child process (so that peak memory is its own): once on a
distributed.LocalCluster of --cluster-workers single-threaded worker processes, once
without a client on --threads threads. Prints per way the time, edges per second, peak
resident memory per process (the client process, and the largest of the workers) and the
bytes on disk per edge, then checks that both folders hold the same edges in the same order
(file by file, one file of each in memory at a time).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def positions(n: int, degree: float, seed: int = 7):
    """Uniform positions in a cube and the decay b that gives about `degree` out-edges per
    node with a = 1 far from the faces (a * density * 8 pi / b^3); the faces lower it a little."""
    import numpy as np

    side = 100.0
    density = n / side**3
    b = (density * 8 * math.pi / degree) ** (1 / 3)
    xyz = np.random.default_rng(seed).random((n, 3)) * side
    return xyz, b


def peak_rss() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def child(options: argparse.Namespace) -> None:
    """One way of writing the folder; prints a JSON line of figures."""
    import korvex_scale

    xyz, b = positions(options.n, options.degree)
    workers = options.workers if options.method == "exact" else None
    client = cluster = None
    if options.way == "cluster":
        import distributed

        cluster = distributed.LocalCluster(n_workers=options.cluster_workers, threads_per_worker=1,
                                           processes=True, dashboard_address=":0", silence_logs=40,
                                           memory_limit=0)
        client = distributed.Client(cluster)
    start = time.perf_counter()
    manifest = korvex_scale.to_parquet(options.out, "DD2", options.n, 1.0, b, xyz, workers=workers,
                                       method=options.method, seed1=11, seed2=12, client=client,
                                       threads=options.threads if client is None else None)
    seconds = time.perf_counter() - start
    worker_peaks = list(client.run(peak_rss).values()) if client is not None else []
    if client is not None:
        client.close()
        cluster.close()
    edges = manifest["edges"]
    on_disk = sum(entry["bytes"] for entry in manifest["files"])
    print(json.dumps({"way": options.way, "seconds": seconds, "edges": edges, "files": len(manifest["files"]),
                      "parts": manifest["parts"], "bytes_on_disk": on_disk, "peak_rss": peak_rss(),
                      "worker_peak_rss": max(worker_peaks, default=None), "b": b}))


def edge_chunks(folder: Path):
    """The folder's edges file by file, as (row, col) arrays."""
    from korvex_scale import _parquet

    _, manifest = _parquet.load_manifest(folder)
    for entry in manifest["files"]:
        table = _parquet.read_edge_file(str(folder), entry)
        yield table.column("row").to_numpy(), table.column("col").to_numpy()


def same_edges(first: Path, second: Path) -> bool:
    """Both folders' edge streams are equal, compared piece by piece."""
    import numpy as np

    left, right = edge_chunks(first), edge_chunks(second)
    empty = np.empty(0, np.int32)
    a: tuple | None = (empty, empty)
    b: tuple | None = (empty, empty)
    while True:
        while a is not None and not len(a[0]):
            a = next(left, None)
        while b is not None and not len(b[0]):
            b = next(right, None)
        if a is None or b is None:
            return a is None and b is None
        k = min(len(a[0]), len(b[0]))
        if not (np.array_equal(a[0][:k], b[0][:k]) and np.array_equal(a[1][:k], b[1][:k])):
            return False
        a, b = (a[0][k:], a[1][k:]), (b[0][k:], b[1][k:])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=200_000)
    parser.add_argument("--degree", type=float, default=1000.0, help="mean out-degree aimed at")
    parser.add_argument("--method", default="exact", choices=["exact", "skip"])
    parser.add_argument("--workers", type=int, default=240,
                        help="streams of the exact method: parts small enough to bound each file")
    parser.add_argument("--threads", type=int, default=15, help="threads without a client")
    parser.add_argument("--cluster-workers", type=int, default=15)
    parser.add_argument("--dir", type=Path, default=None, help="where the folders go (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the folders")
    parser.add_argument("--way", choices=["cluster", "local"], help=argparse.SUPPRESS)
    parser.add_argument("--out", type=Path, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.way:
        child(options)
        return

    base = Path(tempfile.mkdtemp(prefix="korvex-parquet-", dir=options.dir))
    here = Path(__file__).resolve()
    try:
        results = {}
        for way in ("cluster", "local"):
            out = base / way
            command = [sys.executable, str(here), "--way", way, "--out", str(out), "--n", str(options.n),
                       "--degree", str(options.degree), "--method", options.method,
                       "--workers", str(options.workers), "--threads", str(options.threads),
                       "--cluster-workers", str(options.cluster_workers)]
            done = subprocess.run(command, capture_output=True, text=True, cwd=base)
            if done.returncode != 0:
                sys.exit(f"{way}: failed\n{done.stderr}")
            results[way] = json.loads(done.stdout.strip().splitlines()[-1])
        identical = same_edges(base / "cluster", base / "local")
        print(f"DD2 n={options.n:,} method={options.method} b={results['local']['b']:.4f} "
              f"(workers={options.workers if options.method == 'exact' else '-'}), "
              f"mean out-degree {results['local']['edges'] / options.n:.1f}, "
              f"{os.cpu_count()} CPUs; identical edges both ways: {identical}")
        print(f"{'way':<34} {'edges':>13} {'files':>6} {'time s':>8} {'edges/s':>10} "
              f"{'client peak':>11} {'worker peak':>11} {'B/edge disk':>11}")
        for way, r in results.items():
            label = (f"LocalCluster {options.cluster_workers} x 1 thread" if way == "cluster"
                     else f"no client, {options.threads} threads")
            worker = f"{r['worker_peak_rss'] / 2**30:.2f} GiB" if r["worker_peak_rss"] else "-"
            print(f"{label:<34} {r['edges']:>13,} {r['files']:>6} {r['seconds']:>8.1f} "
                  f"{r['edges'] / r['seconds'] / 1e6:>8.1f} M {r['peak_rss'] / 2**30:>7.2f} GiB "
                  f"{worker:>11} {r['bytes_on_disk'] / max(r['edges'], 1):>11.2f}")
        if not identical:
            sys.exit("the two folders hold different edges")
    finally:
        if not options.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
