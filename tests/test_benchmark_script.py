"""The benchmark script still runs and reports sane figures (tiny size, korvex only).

This checks the script, not speed: no figure is compared with a time limit.
"""

import json
import math
import subprocess
import sys
from pathlib import Path

import pytest

from model_registry import NAMES

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402

N = 200
THREADS = 2
WORKLOADS = list(harness.WORKLOADS)


def test_every_model_has_a_workload():
    assert sorted({model for model, _ in harness.WORKLOADS.values()}) == sorted(NAMES)


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench") / "figures.json"
    done = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "benchmark.py"), "--sizes", str(N), "--no-peers",
         "--threads", str(THREADS), "--repeat", "1", "--json", str(out)],
        capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(out.read_text()), done.stdout


def korvex_records(data):
    return {(r["workload"], r["threads"]): r for r in data["records"] if r["tool"] == "korvex"}


def test_one_korvex_record_per_workload_and_thread_count(report):
    data, _ = report
    records = korvex_records(data)
    assert sorted(records) == sorted((w, t) for w in WORKLOADS for t in (1, THREADS))
    assert all(r["n"] == N for r in records.values())
    assert not [r for r in data["records"] if r["tool"] not in ("korvex", "korvex_scale")], "--no-peers still ran peers"


@pytest.mark.parametrize("workload", WORKLOADS)
def test_korvex_scale_rows_count_the_edges_of_korvex_at_the_same_thread_count(report, workload):
    data, _ = report
    scale = {r["threads"]: r for r in data["records"] if r["tool"] == "korvex_scale" and r["workload"] == workload}
    assert sorted(scale) == [1, THREADS]
    lists = korvex_records(data)
    for threads, record in scale.items():
        assert "failed" not in record and "skipped" not in record, record
        assert math.isfinite(record["time_s"]) and record["time_s"] > 0
        assert record["edges"] == lists[(workload, threads)]["edges"]
    if workload.startswith("ER"):
        assert math.isfinite(scale[THREADS]["edge_cost_ns_per_edge"])


@pytest.mark.parametrize("workload", WORKLOADS)
@pytest.mark.parametrize("threads", [1, THREADS])
def test_figures_are_positive_and_finite(report, workload, threads):
    record = korvex_records(report[0])[(workload, threads)]
    assert "failed" not in record and "skipped" not in record, record
    for key in ("time_s", "ns_per_pair_per_thread", "edges_per_s", "lists_estimate_s", "mean_out_degree"):
        assert math.isfinite(record[key]) and record[key] > 0, (key, record[key])
    assert record["peak_rss_growth_bytes"] >= 0
    assert record["candidate_pairs"] == N * (N - 1)
    assert record["ns_per_pair_per_thread"] == pytest.approx(record["time_s"] * threads * 1e9 / (N * (N - 1)))
    assert record["edges_per_s"] == pytest.approx(record["edges"] / record["time_s"])


@pytest.mark.parametrize("workload", WORKLOADS)
@pytest.mark.parametrize("threads", [1, THREADS])
def test_edge_counts_are_plausible(report, workload, threads):
    record = korvex_records(report[0])[(workload, threads)]
    edges, expected = record["edges"], record["expected_edges"]
    if record["model"] == "ER":
        # The expectation is checked independently of the script, and the count against
        # the binomial spread (6 standard deviations).
        p = record["params"]["p"]
        assert expected == pytest.approx(N * (N - 1) * p)
        assert abs(edges - expected) <= 6 * math.sqrt(N * (N - 1) * p * (1 - p))
    else:
        assert 0.7 * expected <= edges <= 1.3 * expected, (edges, expected)
    if record["model"] in harness.DISTANCE_MODELS:
        # Decay calibrated to a mean out-degree of 0.2 (n - 1) at this size.
        assert 0.7 * 0.2 * (N - 1) <= record["mean_out_degree"] <= 1.3 * 0.2 * (N - 1)


@pytest.mark.parametrize("workload", WORKLOADS)
@pytest.mark.parametrize("threads", [1, THREADS])
def test_array_conversion_figures(report, workload, threads):
    pytest.importorskip("numpy")
    record = korvex_records(report[0])[(workload, threads)]
    assert math.isfinite(record["arrays_s"]) and record["arrays_s"] > 0, record.get("arrays_note")
    assert record["arrays_ns_per_edge"] == pytest.approx(record["arrays_s"] * 1e9 / record["edges"])


def test_machine_info_and_table(report):
    data, stdout = report
    assert data["machine"]["nproc"] >= 1 and data["machine"]["cpu_model"]
    assert data["machine"]["packages"]["korvex"]
    assert any(line.startswith("workload") and "arrays s" in line for line in stdout.splitlines())
    for workload in WORKLOADS:
        assert workload in stdout


# bench/skip.py: one child measurement per tool of korvex_scale, on a tiny workload; the
# edges it reports are the call's own.
@pytest.mark.parametrize("job", [
    {"tool": "skip", "model": "ER", "n": 3000, "threads": 2, "repeat": 2, "p": 0.001},
    {"tool": "exact", "model": "ER", "n": 3000, "threads": 2, "repeat": 1, "p": 0.001},
    {"tool": "skip", "model": "DD2", "n": 3000, "threads": 2, "repeat": 1, "degree": 20.0},
    {"tool": "skip", "model": "SBM", "n": 20000, "threads": 2, "repeat": 1},
])
def test_skip_benchmark_child_measures_the_call(job):
    import korvex_scale

    sys.path.insert(0, str(ROOT / "bench"))
    import skip as skip_bench

    done = subprocess.run([sys.executable, str(ROOT / "bench" / "skip.py"), "--child", json.dumps(job)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    assert figures["seconds"] > 0 and math.isfinite(figures["seconds"])
    if job["model"] == "ER":
        args = (job["n"], job["p"])
    elif job["model"] == "SBM":
        args = (job["n"], *skip_bench.sbm_inputs(job["n"]))
    else:
        args = (job["n"], 1.0, skip_bench.dd2_decay(job["n"], job["degree"]), skip_bench.unit_cube(job["n"]))
    expected = getattr(korvex_scale, job["model"])(*args, method=job["tool"], threads=job["threads"],
                                                    seed1=skip_bench.SEEDS[0],
                                                    seed2=skip_bench.SEEDS[1])
    assert figures["edges"] == len(expected) > 0


# bench/skip_preparation.py: the preparation's time per run and the interrupted calls' outcome.
def test_skip_preparation_benchmark_reports_its_runs():
    import json
    import subprocess

    done = subprocess.run([sys.executable, str(ROOT / "bench" / "skip_preparation.py"), "DD2", "3000", "--repeat", "2",
                           "--interrupt-at", "0,5"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    report = json.loads(done.stdout)
    assert report["model"] == "DD2" and report["n"] == 3000
    assert len(report["prepared"]) == 2 and all(0 < seconds < 60 for seconds in report["prepared"])
    # A call of 3000 nodes is over long before 5 s; one signalled at once may end either way.
    assert report["interrupt_latency"]["5"] == "returned"
    assert report["interrupt_latency"]["0"] == "returned" or 0 <= report["interrupt_latency"]["0"] < 60
