"""Workloads and single measurements for bench/benchmark.py.

Every measurement runs in a fresh interpreter (`python bench/harness.py SPEC_JSON`), so
that its peak memory is its own and a peer's imports or thread pools cannot touch
another tool's figures. The child rebuilds the workload's inputs from fixed seeds,
times the call, and prints one JSON line with the figures.

Inputs are plain Python lists built with `random.Random` (no NumPy needed for korvex);
the peers convert them to their own types before the clock starts.
"""

from __future__ import annotations

import array
import gc
import itertools
import json
import math
import os
import random
import sys
import time
from pathlib import Path

# The models' names, parameters and calls come from the tests' registry of the models.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
import model_registry  # noqa: E402

KORVEX_SEEDS = (12345, 678)
PEER_SEED = 2024
CUBE_SIDE = 1000.0
TYPES = 10
TARGET_MEAN_DEGREE = 250.0
CALIBRATION_PAIRS = 20000

# name -> (model, description); the order is the order of the table.
WORKLOADS = {
    "ER p=0.01": ("ER", "Erdős–Rényi, p = 0.01"),
    "ER p=0.1": ("ER", "Erdős–Rényi, p = 0.1"),
    "SBM": ("SBM", "stochastic block model, 10 types, p per type pair in [0.002, 0.03]"),
    "DD2": ("DD2", "a·exp(-b·d), a = 1"),
    "DD3": ("DD3", "two (a, b) rules chosen by depth order, a1 = 1, a2 = 0.6, b2 = 0.8·b1"),
    "DD2_block_pre": ("DD2_block_pre", "(a, b) per source type, 10 types"),
    "DD2_block": ("DD2_block", "(a, b) per type pair, 10 types"),
}
DISTANCE_MODELS = ("DD2", "DD3", "DD2_block_pre", "DD2_block")


# ---------------------------------------------------------------------------------------
# Inputs


def node_types(n: int) -> list[int]:
    rng = random.Random(11)
    return [rng.randrange(TYPES) for _ in range(n)]


def positions(n: int) -> list[tuple[float, float, float]]:
    rng = random.Random(3)
    return [(rng.random() * CUBE_SIDE, rng.random() * CUBE_SIDE, rng.random() * CUBE_SIDE) for _ in range(n)]


def depths(n: int) -> list[float]:
    rng = random.Random(5)
    return [rng.random() * CUBE_SIDE for _ in range(n)]


def sbm_pathways() -> list[list[float]]:
    rng = random.Random(7)
    return [[rng.uniform(0.002, 0.03) for _ in range(TYPES)] for _ in range(TYPES)]


def _type_rules(count: int, seed: int) -> list[tuple[float, float]]:
    """(amplitude, relative decay) per rule; the decay is later scaled by the calibration."""
    rng = random.Random(seed)
    return [(rng.uniform(0.5, 1.0), rng.uniform(0.8, 1.25)) for _ in range(count)]


def distance_shape(model: str):
    """Parameters of a distance model with its decay rates as multiples of one scale s."""
    if model == "DD2":
        return {"a": 1.0, "beta": 1.0}
    if model == "DD3":
        return {"a1": 1.0, "beta1": 1.0, "a2": 0.6, "beta2": 0.8}
    if model == "DD2_block_pre":
        return {"rules": _type_rules(TYPES, 13)}
    if model == "DD2_block":
        flat = _type_rules(TYPES * TYPES, 17)
        return {"rules": [flat[t * TYPES:(t + 1) * TYPES] for t in range(TYPES)]}
    raise ValueError(model)


def distance_parameters(model: str, scale: float) -> dict:
    """The model's actual parameters for decay scale s (b = s × relative decay)."""
    shape = distance_shape(model)
    if model == "DD2":
        return {"a": shape["a"], "b": scale * shape["beta"]}
    if model == "DD3":
        return {"a1": shape["a1"], "b1": scale * shape["beta1"], "a2": shape["a2"], "b2": scale * shape["beta2"]}
    if model == "DD2_block_pre":
        return {"pathways": [(a, scale * beta) for a, beta in shape["rules"]]}
    return {"pathways": [[(a, scale * beta) for a, beta in row] for row in shape["rules"]]}


def _pair_probability(model: str, params: dict, types: list[int], xyz, dep, i: int, j: int) -> float:
    d = math.dist(xyz[i], xyz[j])
    if model == "DD2":
        a, b = params["a"], params["b"]
    elif model == "DD3":
        delta = dep[i] - dep[j]
        if delta < 0:
            a, b = params["a1"], params["b1"]
        elif delta > 0:
            a, b = params["a2"], params["b2"]
        else:
            return params["a1"] * params["a2"] * math.exp(-(params["b1"] + params["b2"]) * d) * 0.5
    elif model == "DD2_block_pre":
        a, b = params["pathways"][types[i]]
    else:
        a, b = params["pathways"][types[i]][types[j]]
    return a * math.exp(-b * d)


def calibrate_distance_model(model: str, n: int) -> dict:
    """Chooses the decay scale so that the expected mean out-degree is about the target.

    The expected out-degree is (n - 1) times the mean connection probability over ordered
    pairs; that mean is estimated on a fixed sample of pairs of the actual positions, so
    edge effects of the cube are included. Bisection on log(scale) (the probability
    falls as the scale grows). Returns the parameters and the estimate.
    """
    target = min(TARGET_MEAN_DEGREE, 0.2 * (n - 1))
    xyz, types, dep = positions(n), node_types(n), depths(n)
    rng = random.Random(99)
    pairs = []
    while len(pairs) < min(CALIBRATION_PAIRS, n * (n - 1)):
        i, j = rng.randrange(n), rng.randrange(n)
        if i != j:
            pairs.append((i, j))

    def expected_degree(scale: float) -> float:
        params = distance_parameters(model, scale)
        total = sum(_pair_probability(model, params, types, xyz, dep, i, j) for i, j in pairs)
        return (n - 1) * total / len(pairs)

    low, high = math.log(1e-7), math.log(10.0)
    for _ in range(40):
        mid = 0.5 * (low + high)
        if expected_degree(math.exp(mid)) > target:
            low = mid
        else:
            high = mid
    scale = math.exp(0.5 * (low + high))
    degree = expected_degree(scale)
    return {"scale": scale, "params": distance_parameters(model, scale), "expected_mean_degree": degree,
            "target_mean_degree": target}


def workload_parameters(workload: str, n: int) -> dict:
    """Model parameters (JSON-friendly) and the expected number of edges."""
    model = WORKLOADS[workload][0]
    if model == "ER":
        p = 0.01 if workload == "ER p=0.01" else 0.1
        return {"params": {"p": p}, "expected_edges": n * (n - 1) * p}
    if model == "SBM":
        pathways = sbm_pathways()
        counts = [0] * TYPES
        for t in node_types(n):
            counts[t] += 1
        expected = sum(counts[s] * counts[t] * pathways[s][t] for s in range(TYPES) for t in range(TYPES))
        expected -= sum(counts[t] * pathways[t][t] for t in range(TYPES))
        return {"params": {"pathways": pathways}, "expected_edges": expected, "type_counts": counts}
    cal = calibrate_distance_model(model, n)
    return {"params": cal["params"], "expected_edges": cal["expected_mean_degree"] * n,
            "decay_scale": cal["scale"], "target_mean_degree": cal["target_mean_degree"]}


NODE_INPUTS = {"xyz": positions, "types": node_types, "depths": depths}
AS_CALLED = {"rules": lambda rules: [tuple(rule) for rule in rules],
             "rule_table": lambda table: [[tuple(rule) for rule in row] for row in table]}


def korvex_arguments(workload: str, n: int, params: dict) -> tuple:
    """The model inputs of the workload: n, then each parameter of the model
    (tests/model_registry.py) from the node inputs above or from `params` by its name."""
    model = model_registry.MODELS[WORKLOADS[workload][0]]
    return (n, *(NODE_INPUTS[kind](n) if kind in NODE_INPUTS else AS_CALLED.get(kind, lambda v: v)(params[name])
                 for name, kind in model.parameters))


# ---------------------------------------------------------------------------------------
# Memory


def _status_kib(field: str) -> int | None:
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class PeakMemory:
    """Peak resident-set growth of this process across a `with` block, in bytes.

    Resets the kernel's high-water mark (clear_refs) and reads VmHWM afterwards; native
    allocations count, which tracemalloc would miss. Without /proc, falls back to
    ru_maxrss, which is then an upper bound that includes the input building.
    """

    def __enter__(self):
        self.method = "VmHWM after clear_refs"
        try:
            with open("/proc/self/clear_refs", "w") as refs:
                refs.write("5")
        except OSError:
            self.method = "ru_maxrss"
        self.before = _status_kib("VmRSS")
        if self.before is None:
            import resource

            self.before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return self

    def __exit__(self, *exc):
        peak = _status_kib("VmHWM") if self.method != "ru_maxrss" else None
        if peak is None:
            import resource

            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            self.method = "ru_maxrss"
        self.growth_bytes = max(0, peak - self.before) * 1024
        return False


def timed(call):
    """Runs call() with the garbage collector off (as for every tool) and returns (seconds, result)."""
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = call()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def check_edge_lists(rows, cols, n: int) -> int:
    if type(rows) is not list or type(cols) is not list or len(rows) != len(cols):
        raise AssertionError("edge lists are not two lists of equal length")
    if rows and (min(rows) < 0 or max(rows) >= n or min(cols) < 0 or max(cols) >= n):
        raise AssertionError("node index out of range")
    if rows and type(rows[0]) is not int:
        raise AssertionError("edge ends are not Python ints")
    return len(rows)


def check_edge_arrays(rows, cols, n: int) -> int:
    import numpy as np

    for side in (rows, cols):
        if not isinstance(side, np.ndarray) or side.dtype != np.int32 or not side.flags.c_contiguous:
            raise AssertionError("edge ends are not two C-contiguous int32 arrays")
    if len(rows) != len(cols):
        raise AssertionError("edge arrays of different lengths")
    if len(rows) and (min(rows.min(), cols.min()) < 0 or max(rows.max(), cols.max()) >= n):
        raise AssertionError("node index out of range")
    return len(rows)


def measure(call, n: int, repeat: int, budget: float, check=check_edge_lists) -> dict:
    """Times `call` (returning (rows, cols)) at least once, up to `repeat` times within `budget` s.

    The first run also gives the peak memory and the edge count.
    """
    with PeakMemory() as memory:
        seconds, (rows, cols) = timed(call)
    edges = check(rows, cols, n)
    del rows, cols
    times = [seconds]
    while len(times) < repeat and sum(times) + min(times) < budget:
        seconds, result = timed(call)
        times.append(seconds)
        del result
    return {"time_s": min(times), "times_s": times, "edges": edges, "peak_rss_growth_bytes": memory.growth_bytes,
            "memory_method": memory.method}


# ---------------------------------------------------------------------------------------
# korvex


def node_array(nodes):
    """The README's NumPy recipe: a list of node indices as an int32 array.

    array("I").fromlist converts each int with one PyLong_AsUnsignedLong call, several
    times faster than NumPy's list path; node indices are below 2**31, so the unsigned
    32-bit entries read the same as int32 (np.intc has the size of "I").
    """
    import numpy as np

    buffer = array.array("I")
    buffer.fromlist(nodes)
    return np.frombuffer(buffer, dtype=np.intc)


def run_korvex(job: dict) -> dict:
    import korvex

    workload, n, threads = job["workload"], job["n"], job["threads"]
    model = model_registry.MODELS[WORKLOADS[workload][0]]
    inputs = korvex_arguments(workload, n, job["params"])

    def call():
        result = model_registry.run(model, inputs, threads, *KORVEX_SEEDS, module=korvex)
        return result["row"], result["col"]

    record = measure(call, n, job["repeat"], job["budget"])

    # Hand-over estimate: the same edges as unsigned 32-bit arrays, turned into two lists
    # with one new int object per entry (array.tolist does exactly PyLong_FromUnsignedLong
    # per element, as a plain native hand-over does).
    rows, cols = call()
    row_array, col_array = array.array("I", rows), array.array("I", cols)
    del rows, cols
    lists_times = []
    for _ in range(max(1, job["repeat"])):
        seconds, lists = timed(lambda: (row_array.tolist(), col_array.tolist()))
        del lists
        lists_times.append(seconds)
    record["lists_estimate_s"] = min(lists_times)
    del row_array, col_array

    if job.get("zero_probability_twin"):
        # ER at p = 0 takes every draw and keeps nothing: its time is the bare sweep, and
        # the difference to the real call is what keeping and handing over the edges cost.
        zero = (n, 0.0)
        record["sweep_only_s"] = min(timed(lambda: model_registry.run(model, zero, threads, *KORVEX_SEEDS, module=korvex))[0]
                                     for _ in range(max(1, job["repeat"])))

    # What the user pays next: the README's NumPy recipe on the call's own lists. NumPy is
    # imported only now, after every korvex timing, so its thread pool cannot disturb them.
    try:
        import numpy  # noqa: F401
    except ImportError:
        record["arrays_note"] = "numpy not installed"
    else:
        rows, cols = call()
        record["arrays_s"] = min(timed(lambda: (node_array(rows), node_array(cols)))[0]
                                 for _ in range(max(1, job["repeat"])))
        del rows, cols
    return record


def run_korvex_scale(job: dict) -> dict:
    """korvex_scale with as many workers as threads: the same edges as korvex's call with
    that thread count, as two NumPy int32 arrays."""
    import korvex_scale

    workload, n, threads = job["workload"], job["n"], job["threads"]
    name = WORKLOADS[workload][0]
    inputs = korvex_arguments(workload, n, job["params"])
    seed1, seed2 = KORVEX_SEEDS

    def run(arguments):
        return getattr(korvex_scale, name)(*arguments, workers=threads, threads=threads, seed1=seed1, seed2=seed2)

    def call():
        graph = run(inputs)
        return graph.row, graph.col

    record = measure(call, n, job["repeat"], job["budget"], check=check_edge_arrays)
    if job.get("zero_probability_twin"):
        record["sweep_only_s"] = min(timed(lambda: run((n, 0.0)))[0] for _ in range(max(1, job["repeat"])))
    return record


# ---------------------------------------------------------------------------------------
# Peers


def _split_pairs(pairs) -> tuple[list, list]:
    """Iterable of (source, target) pairs -> two lists, the cheapest way in plain Python."""
    flat = list(itertools.chain.from_iterable(pairs))
    return flat[0::2], flat[1::2]


def numpy_sampler(workload: str, n: int, params: dict, block_elements: int):
    """Row-block vectorised sampling: uniform draws compared with the probability block."""
    import numpy as np

    model = WORKLOADS[workload][0]
    rows_per_block = max(1, min(n, block_elements // max(1, n)))
    types = np.asarray(node_types(n), dtype=np.intp) if model in ("SBM", "DD2_block_pre", "DD2_block") else None
    xyz = np.asarray(positions(n), dtype=np.float64) if model in DISTANCE_MODELS else None
    dep = np.asarray(depths(n), dtype=np.float64) if model == "DD3" else None
    if model == "SBM":
        table = np.asarray(params["pathways"], dtype=np.float64)
    elif model == "DD2_block_pre":
        rules = np.asarray(params["pathways"], dtype=np.float64)
        amp, decay = rules[:, 0], rules[:, 1]
    elif model == "DD2_block":
        rules = np.asarray(params["pathways"], dtype=np.float64)
        amp, decay = rules[:, :, 0], rules[:, :, 1]
    if model in DISTANCE_MODELS:
        from scipy.spatial.distance import cdist

    def probability_block(r0: int, r1: int):
        if model == "SBM":
            return np.take(table[types[r0:r1]], types, axis=1)
        d = cdist(xyz[r0:r1], xyz)
        if model == "DD2":
            np.multiply(d, -params["b"], out=d)
            np.exp(d, out=d)
            np.multiply(d, params["a"], out=d)
            return d
        if model == "DD3":
            delta = dep[r0:r1, None] - dep[None, :]
            below = delta < 0
            a1, b1, a2, b2 = params["a1"], params["b1"], params["a2"], params["b2"]
            a = np.where(below, a1, a2)
            b = np.where(below, b1, b2)
            ties = delta == 0  # equal depths: the product rule, at half strength
            if ties.any():
                a[ties] = a1 * a2 * 0.5
                b[ties] = b1 + b2
        elif model == "DD2_block_pre":
            a = amp[types[r0:r1]][:, None]
            b = decay[types[r0:r1]][:, None]
        else:
            a = np.take(amp[types[r0:r1]], types, axis=1)
            b = np.take(decay[types[r0:r1]], types, axis=1)
        np.multiply(d, b, out=d)
        np.negative(d, out=d)
        np.exp(d, out=d)
        np.multiply(d, a, out=d)
        return d

    def sample():
        rng = np.random.default_rng(PEER_SEED)
        row_parts, col_parts = [], []
        for r0 in range(0, n, rows_per_block):
            r1 = min(n, r0 + rows_per_block)
            draws = rng.random((r1 - r0, n))
            if model == "ER":
                keep = draws < params["p"]
            else:
                keep = draws < probability_block(r0, r1)
            local = np.arange(r1 - r0)
            keep[local, r0 + local] = False  # no self-loops
            block_rows, block_cols = np.nonzero(keep)
            block_rows += r0
            row_parts.append(block_rows)
            col_parts.append(block_cols)
        rows = np.concatenate(row_parts) if row_parts else np.empty(0, dtype=np.intp)
        cols = np.concatenate(col_parts) if col_parts else np.empty(0, dtype=np.intp)
        return rows.tolist(), cols.tolist()

    return sample


def run_peer(job: dict) -> dict:
    tool, workload, n, params = job["tool"], job["workload"], job["n"], job["params"]
    model = WORKLOADS[workload][0]
    extra = {}
    if tool == "numpy":
        import numpy  # noqa: F401  (a missing package is reported by the caller)

        if model in DISTANCE_MODELS:
            import scipy  # noqa: F401
        call = numpy_sampler(workload, n, params, job.get("numpy_block_elements", 1 << 20))
        try:
            from threadpoolctl import threadpool_info

            extra["threadpools"] = [
                {key: pool.get(key) for key in ("internal_api", "version", "num_threads", "architecture")}
                for pool in threadpool_info()
            ]
        except ImportError:
            extra["threadpools"] = "threadpoolctl not installed"
    elif tool == "igraph":
        import igraph

        if model == "ER":
            def call():
                graph = igraph.Graph.Erdos_Renyi(n=n, p=params["p"], directed=True, loops=False)
                return _split_pairs(graph.get_edgelist())
        else:
            counts = job["type_counts"]

            def call():
                graph = igraph.Graph.SBM(params["pathways"], counts, directed=True)
                return _split_pairs(graph.get_edgelist())
    elif tool == "networkit":
        import networkit

        networkit.engineering.setNumberOfThreads(job["threads"])
        extra["networkit_threads"] = networkit.engineering.getMaxNumberOfThreads()

        def call():
            graph = networkit.generators.ErdosRenyiGenerator(n, params["p"], directed=True, selfLoops=False).generate()
            return _split_pairs(graph.iterEdges())
    elif tool == "networkx":
        import networkx

        def call():
            graph = networkx.gnp_random_graph(n, params["p"], seed=PEER_SEED, directed=True)
            return _split_pairs(graph.edges())
    else:
        raise ValueError(f"unknown tool {tool}")
    record = measure(call, n, job["repeat"], job["budget"])
    record.update(extra)
    return record


def child_main(argv: list[str]) -> None:
    job = json.loads(argv[1])
    try:
        runner = {"korvex": run_korvex, "korvex_scale": run_korvex_scale}.get(job["tool"], run_peer)
        record = runner(job)
    except ImportError as missing:
        record = {"skipped": f"not installed: {missing.name or missing}"}
    print(json.dumps(record))


if __name__ == "__main__":
    child_main(sys.argv)
