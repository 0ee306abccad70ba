"""korvex_scale._native, the layer the korvex_scale package is built on: the same edges as
korvex for every model, kernel and (workers, threads), parts and their concatenation,
the interpreter lock released, Ctrl-C and progress exceptions seen while a call runs
(also during the hand-over), nothing left behind by interrupted calls, refused threads,
and the native layer's own checks."""

import concurrent.futures
import hashlib
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import korvex
import korvex_scale._native as native
import numpy as np
import pytest

import reference
from conftest import SANITIZER
from kernel_names import KERNEL_NAMES
from model_registry import NAMES

MODELS = NAMES
# Every kernel in the normal build; under a sanitizer (many times slower) the default one
# only (the empty KORVEX_KERNEL: the widest the CPU has), which the sanitizer stages also
# run korvex's own comparisons with.
KERNELS = ([os.environ["KORVEX_KERNEL"]] if os.environ.get("KORVEX_KERNEL")
           else [""] if SANITIZER else KERNEL_NAMES)
AUTO = 2**64 - 1


def model_args(name, n):
    """Inputs under which every model keeps some pairs and drops others."""
    xyz = [(float(i % 13), 0.5 * (i % 7), 0.25 * (i % 5)) for i in range(n)]
    types = [i % 3 for i in range(n)]
    return {
        "ER": (0.2,),
        "SBM": ([[0.3, 0.05, 0.6], [0.1, 0.0, 0.9], [1.0, 0.2, 0.4]], types),
        "DD2": (0.9, 0.3, xyz),
        "DD3": (0.9, 0.3, 0.7, 0.2, xyz, [float(i % 4) for i in range(n)]),
        "DD2_block_pre": ([(0.9, 0.3), (0.5, 0.1), (1.0, 0.6)], types, xyz),
        "DD2_block": ([[(0.9, 0.3), (0.5, 0.1), (1.0, 0.6)]] * 2 + [[(0.2, 0.0), (0.8, 0.4), (0.6, 0.2)]], types, xyz),
    }[name]


def scale(name, n, args, workers, threads, seeds=(1, 2), shard=None, progress=None, method="exact"):
    first, stop = shard if shard is not None else (0, workers)
    return getattr(native, name)(n, *args, method, workers, threads, *seeds, first, stop, progress)


def as_arrays(result):
    return np.asarray(result["row"], dtype=np.int32), np.asarray(result["col"], dtype=np.int32)


def assert_same_edges(got, expected):
    (row, col), (want_row, want_col) = got, expected
    assert row.dtype == np.int32 and col.dtype == np.int32
    assert row.flags.c_contiguous and col.flags.c_contiguous and row.shape == col.shape
    assert np.array_equal(row, want_row) and np.array_equal(col, want_col)


def digest(row, col):
    return hashlib.sha256(np.ascontiguousarray(row).tobytes() + b"|" + np.ascontiguousarray(col).tobytes()).hexdigest()


# The folder children start in: the one `-c` puts first on sys.path, and not the
# repository root, whose korvex_scale/ is the uncompiled source.
TESTS = Path(__file__).resolve().parent


def child(script, *argv, timeout=300, **options):
    """Runs a script in a fresh interpreter, started in the tests' folder."""
    options.setdefault("cwd", TESTS)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *argv], capture_output=True,
                          text=True, timeout=timeout, **options)


def task_ids():
    return set(os.listdir("/proc/self/task"))


def threads_started_since(before):
    """This process's threads that were not among `before` (task ids). Threads of other
    tests may end meanwhile, and a joined thread can still be listed for a moment (it
    wakes its joiner before the kernel removes it), so the list is read again for up to
    5 s until it is empty; a thread left running stays listed."""
    deadline = time.monotonic() + 5
    while (started := task_ids() - before) and time.monotonic() < deadline:
        time.sleep(0.01)
    return started


# --- the same edges as korvex ------------------------------------------------------------

# (n, workers, threads): one worker; more threads than workers; more workers than
# threads; equal; 1,024 workers on 4 threads, most of them with rows.
SCHEDULES = [(300, 1, 1), (300, 1, 4), (300, 4, 1), (300, 3, 3), (300, 7, 2), (1100, 1024, 4)]


@pytest.mark.parametrize("kernel", KERNELS)
@pytest.mark.parametrize("name", MODELS)
def test_the_edges_of_korvex_for_every_schedule(monkeypatch, kernel, name):
    monkeypatch.setenv("KORVEX_KERNEL", kernel)
    try:
        korvex.ER(3, 0.5, 1, 1, 2)
    except ValueError as lacking:
        pytest.skip(str(lacking))
    for n, workers, threads in SCHEDULES:
        args = model_args(name, n)
        for seeds in [(1, 2), (2**64 - 2, 12345678901234567890)]:
            expected = as_arrays(getattr(korvex, name)(n, *args, workers, *seeds))
            assert_same_edges(scale(name, n, args, workers, threads, seeds), expected)


@pytest.mark.parametrize("seeds", [(AUTO, AUTO), (AUTO, 5), (7, AUTO)])
def test_every_value_is_an_explicit_seed(monkeypatch, seeds):
    # korvex takes 2**64 - 1 for "automatic"; here it is a seed like any other, derived
    # as the reference derives every explicit one.
    monkeypatch.setattr(reference, "AUTO_SEED", None)
    n, p, workers = 60, 0.3, 3
    expected = as_arrays(reference.ER(n, p, workers, *seeds))
    for threads in (1, 2):
        assert_same_edges(scale("ER", n, (p,), workers, threads, seeds), expected)
    assert_same_edges(scale("ER", n, (p,), workers, 2, seeds), scale("ER", n, (p,), workers, 1, seeds))


def test_65536_workers():
    # Workers from n on have no rows; each part still has its slot and its seed. With
    # n < workers, part k is row k alone.
    n, p, workers = 300, 0.1, 65536
    row, col = as_arrays(reference.ER(n, p, workers, 3, 4))
    assert_same_edges(scale("ER", n, (p,), workers, 15, (3, 4)), (row, col))
    tail = row >= 250
    assert_same_edges(scale("ER", n, (p,), workers, 15, (3, 4), shard=(250, workers)), (row[tail], col[tail]))


# --- parts ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name", MODELS)
def test_shards_concatenate_to_the_whole(name):
    n, workers = 200, 10
    args = model_args(name, n)
    whole = scale(name, n, args, workers, 3)
    for a, b in [(3, 7), (0, 10), (5, 5), (0, 1), (9, 10)]:
        pieces = [scale(name, n, args, workers, threads, shard=shard)
                  for shard, threads in [((0, a), 2), ((a, b), 4), ((b, workers), 1)]]
        joined = tuple(np.concatenate([piece[i] for piece in pieces]) for i in (0, 1))
        assert_same_edges(joined, whole)
    # a shard of one part is that worker's edges: its rows only
    row, _ = scale(name, n, args, workers, 2, shard=(4, 5))
    assert row.size > 0 and np.all(row % workers == 4)
    empty = scale(name, n, args, workers, 2, shard=(6, 6))
    assert empty[0].shape == (0,) and empty[0].dtype == np.int32


def test_part_count():
    assert native.part_count("exact", 100, 7) == 7
    assert native.part_count("exact", 0, 65536) == 65536
    with pytest.raises(ValueError, match="workers must be at least 1"):
        native.part_count("exact", 100, 0)
    # The skip method's parts are blocks of 1,024 rows; workers is not read.
    assert native.part_count("skip", 100, 4) == 1
    assert native.part_count("skip", 2049, 0) == 3
    with pytest.raises(ValueError, match="method must be 'exact' or 'skip'"):
        native.part_count("Skip", 100, 4)


# --- the native layer's own checks, and korvex's -------------------------------------------

BAD_CALLS = [
    (dict(workers=0), ValueError, "workers must be at least 1"),
    (dict(workers=-3), ValueError, "workers must be at least 1"),
    (dict(threads=0), ValueError, "threads must be at least 1"),
    (dict(shard=(-1, 2)), ValueError, "first and stop must satisfy"),
    (dict(shard=(3, 2)), ValueError, "first and stop must satisfy"),
    (dict(shard=(0, 5)), ValueError, "first and stop must satisfy"),
    (dict(method="skip "), ValueError, "method must be 'exact' or 'skip'"),
    (dict(method="EXACT"), ValueError, "method must be 'exact'"),
    (dict(progress=3), TypeError, "progress must be None or a callable"),
    (dict(n=2**31 - 1, workers=2), ValueError, "n - 1 \\+ workers must not exceed 2147483647"),
]


@pytest.mark.parametrize("change, error, message", BAD_CALLS)
def test_refused_arguments(change, error, message):
    call = dict(n=50, workers=4, threads=2, shard=None, progress=None, method="exact") | change
    n = call.pop("n")
    with pytest.raises(error, match=message):
        scale("ER", n, (0.5,), call.pop("workers"), call.pop("threads"), **call)


# What korvex refuses, refused with the same exception and message.
KORVEX_REFUSALS = [
    ("DD2", 300, (0.9, 0.2, [(0.0, 0.0, 0.0)] * 100)),
    ("SBM", 300, ([[0.1]], [i % 3 for i in range(300)])),
    ("DD3", 10, (0.9, 0.2, 0.8, 0.3, [(0.0, 0.0, 0.0)] * 10, [1.0] * 3)),
    ("DD2", 3, (0.9, 0.2, [(0.0, 0.0, 0.0)] * 3 + [(1.0, 2.0)])),
    ("DD2_block", 3, ([[(0.9, 0.2)], [(0.9, 0.2, 0.1)]], [0, 1, 0], [(0.0, 0.0, 0.0)] * 3)),
    ("SBM", 3, ([[0.5]], [0] * 1000 + [256])),
    ("ER", 10, ("half",)),
]


@pytest.mark.parametrize("name, n, args", KORVEX_REFUSALS)
def test_what_korvex_refuses_is_refused_alike(name, n, args):
    with pytest.raises(Exception) as by_korvex:
        getattr(korvex, name)(n, *args, 2, 1, 2)
    with pytest.raises(type(by_korvex.value)) as by_scale:
        scale(name, n, args, 2, 2)
    # pybind11's message for arguments no overload takes goes on with each module's signature
    assert str(by_scale.value).splitlines()[0] == str(by_korvex.value).splitlines()[0]


def test_kernel_choice_is_refused_alike(monkeypatch):
    monkeypatch.setenv("KORVEX_KERNEL", "sse9")
    with pytest.raises(ValueError) as by_korvex:
        korvex.ER(10, 0.5, 2, 1, 2)
    assert "KORVEX_KERNEL must be " + ", ".join(KERNEL_NAMES[:-1]) + " or " + KERNEL_NAMES[-1] in str(by_korvex.value)
    with pytest.raises(ValueError) as by_scale:
        scale("ER", 10, (0.5,), 2, 2)
    assert str(by_scale.value) == str(by_korvex.value)


# --- the result ----------------------------------------------------------------------------

def test_the_arrays_are_new_and_writable():
    row, col = scale("ER", 400, (0.3,), 4, 4)
    assert row.flags.owndata and col.flags.owndata and row.flags.writeable
    assert not np.shares_memory(row, col)
    row[:] = 0  # the caller's to change
    assert np.array_equal(scale("ER", 400, (0.3,), 4, 4)[1], col)


@pytest.mark.parametrize("n, p, workers", [(0, 0.5, 3), (1, 0.5, 3), (2, 1.0, 5), (100, 0.0, 4)])
def test_graphs_without_edges_or_rows(n, p, workers):
    row, col = scale("ER", n, (p,), workers, 2)
    expected = as_arrays(korvex.ER(n, p, workers, 1, 2))
    assert_same_edges((row, col), expected)


def test_large_results_are_copied_by_several_threads():
    # Above the serial threshold, with parts of very different sizes and many pieces.
    n, workers = 2000, 5
    for threads in (1, 3, 15):
        assert_same_edges(scale("ER", n, (0.6,), workers, threads), as_arrays(korvex.ER(n, 0.6, workers, 1, 2)))


# --- progress ------------------------------------------------------------------------------

SLOW_N = 50000


def slow_call(progress, threads=2, workers=None):
    # About a second on two threads (AVX-512): 2.5 * 10^9 candidate pairs, few kept.
    return scale("ER", SLOW_N, (1e-5,), workers or threads, threads, progress=progress)


def test_progress_counts_rows_up_to_the_total():
    seen = []
    slow_call(lambda done, total: seen.append((done, total)), workers=8)
    assert len(seen) >= 2, seen
    assert {total for _, total in seen} == {SLOW_N}
    dones = [done for done, _ in seen]
    assert dones == sorted(dones) and dones[-1] == SLOW_N and dones[0] < SLOW_N
    # rows are counted as they finish, not whole parts (of SLOW_N / 8 rows) at a time
    assert any(done % (SLOW_N // 8) for done in dones[:-1]), dones
    seen.clear()
    scale("ER", 10, (0.5,), 4, 2, shard=(1, 3), progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (5, 5)  # rows 1, 5, 9 and 2, 6


def test_an_exception_in_the_progress_callable_ends_the_call():
    calls = []

    def progress(done, total):
        calls.append(time.monotonic())
        if len(calls) == 2:
            raise ZeroDivisionError("from progress")

    # Once first, so that whatever the process starts lazily on a first call of this kind
    # (a library's thread pool) is counted before.
    with pytest.raises(ZeroDivisionError):
        slow_call(progress, threads=2)
    calls.clear()
    before = task_ids()
    start = time.monotonic()
    with pytest.raises(ZeroDivisionError, match="from progress"):
        slow_call(progress, threads=2)
    assert len(calls) == 2
    assert not threads_started_since(before)  # every thread joined
    assert_same_edges(scale("ER", 300, (0.2,), 3, 3), as_arrays(korvex.ER(300, 0.2, 3, 1, 2)))
    assert calls[0] - start < 1.0


# --- the interpreter lock ------------------------------------------------------------------

def counted_during(call):
    counting, count = threading.Event(), [0]

    def count_up():
        counting.set()
        while counting.is_set():
            count[0] += 1

    counter = threading.Thread(target=count_up)
    counter.start()
    counting.wait()
    time.sleep(0.01)
    at_start = count[0]
    call()
    during = count[0] - at_start
    counting.clear()
    counter.join()
    return during


def test_the_lock_is_released_while_the_workers_run():
    held = counted_during(lambda: korvex.ER(SLOW_N, 1e-5, 2, 1, 2))
    released = counted_during(lambda: slow_call(None))
    # korvex holds the lock, so the counter runs at most until the call takes it
    assert released > 20 * held, (held, released)


# --- Ctrl-C --------------------------------------------------------------------------------

INTERRUPTED = """
    import os, sys, threading, time
    import numpy as np
    import korvex, korvex_scale._native as native
    n, p, workers, threads = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    at_handover = sys.argv[5] == "1"
    swept = []
    tasks = len(os.listdir("/proc/self/task"))  # NumPy's own threads included

    def progress(done, total):
        if done == total:
            swept.append(True)
            if at_handover:
                print("handover", flush=True)

    print("ready", flush=True)
    try:
        native.ER(n, p, "exact", workers, threads, 1, 2, 0, workers, progress)
        print("returned", flush=True)
    except KeyboardInterrupt:
        caught = time.monotonic()
        print("interrupted", caught, bool(swept), flush=True)
    # healthy afterwards: one thread, and exact results
    row, col = native.ER(300, 0.2, "exact", 3, 3, 1, 2, 0, 3, None)
    expected = korvex.ER(300, 0.2, 3, 1, 2)
    ok = row.tolist() == expected["row"] and col.tolist() == expected["col"]
    print("healthy", ok and len(os.listdir("/proc/self/task")) == tasks, flush=True)
"""


def interrupt_child(n, p, workers, threads, at_handover, delay):
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED), str(n), str(p), str(workers),
                                str(threads), "1" if at_handover else "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, cwd=TESTS)
    marker = "handover" if at_handover else "ready"
    assert process.stdout.readline().split() == ["ready"]
    if at_handover:
        assert process.stdout.readline().split() == [marker]
    time.sleep(delay)
    sent = time.monotonic()
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=300)
    assert process.returncode == 0, err[-3000:]
    lines = [line.split() for line in out.splitlines()]
    assert lines[-1] == ["healthy", "True"], (lines, err[-2000:])
    assert lines[0][0] == "interrupted", lines
    return float(lines[0][1]) - sent, lines[0][2] == "True"


@pytest.mark.unsanitized
def test_ctrl_c_while_the_workers_run():
    # 10^10 candidate pairs: minutes on four threads. The interrupt must come within
    # moments (the driver looks every 50 ms; the parts stop between rows).
    latency, swept = interrupt_child(100000, 1e-6, 4, 4, False, 0.3)
    assert not swept
    assert latency < 2.0, latency


@pytest.mark.unsanitized
def test_ctrl_c_during_the_hand_over():
    # 5 * 10^7 edges (400 MB of buffers) handed over by one thread. One part's pages move
    # in a few milliseconds, before the signal would arrive; four parts on one thread
    # shift three of them first, which takes tens of milliseconds: the interrupt arrives
    # within the hand-over.
    latency, swept = interrupt_child(10000, 0.5, 4, 1, True, 0.0)
    assert swept
    assert latency < 2.0, latency


# --- nothing left behind -------------------------------------------------------------------

LEAKS = """
    import os, sys, threading
    import numpy as np
    import korvex_scale._native as native

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    def rss():
        return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def interrupted_calls(count):
        # Each call (4 * 10^8 pairs, a few tenths of a second) has some MB in its buffers
        # by the time the progress callable stops it.
        for _ in range(count):
            try:
                native.ER(20000, 0.01, "exact", 4, 2, 1, 2, 0, 4, stop)
            except Stop:
                pass
            else:
                raise AssertionError("not interrupted")

    def on_threads(total):
        with __import__("concurrent.futures").futures.ThreadPoolExecutor(10) as pool:
            list(pool.map(interrupted_calls, [total // 10] * 10))

    tasks = len(os.listdir("/proc/self/task"))  # NumPy's own threads included
    on_threads(100)
    before = rss()
    on_threads(1000)
    after = rss()
    # On older interpreters a joined Python thread can still be listed for a moment (join
    # returns before the system thread ends): a thread left running stays counted.
    import time
    deadline = time.monotonic() + 5
    while len(os.listdir("/proc/self/task")) > tasks and time.monotonic() < deadline:
        time.sleep(0.01)
    print(after - before, len(os.listdir("/proc/self/task")) - tasks)
"""


@pytest.mark.unsanitized
def test_a_thousand_interrupted_calls_leave_nothing_behind():
    done = child(LEAKS)
    assert done.returncode == 0, done.stderr[-3000:]
    grown, tasks = map(int, done.stdout.split())
    assert tasks == 0
    # a leaked buffer per call would be gigabytes
    assert grown < 64 << 20, grown


# --- refused threads -----------------------------------------------------------------------

REFUSED = """
    import gc, hashlib, json, os, resource, sys
    import numpy as np
    import korvex_scale._native as native
    n, p, workers, threads, warm, headroom = json.loads(sys.argv[1])

    def outcome():
        try:
            row, col = native.ER(n, p, "exact", workers, threads, 1, 2, 0, workers, None)
            return hashlib.sha256(row.tobytes() + b"|" + col.tobytes()).hexdigest()
        except (MemoryError, RuntimeError) as error:
            return type(error).__name__

    if warm:  # leaves finished threads' stacks for later starts to reuse
        native.ER(50, 0.5, "exact", threads, threads, 1, 2, 0, threads, None)
    gc.collect()
    tasks = len(os.listdir("/proc/self/task"))  # NumPy's own threads included
    vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (vm + headroom, resource.RLIM_INFINITY))
    first = outcome()
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(first, outcome(), len(os.listdir("/proc/self/task")) - tasks)
"""


@pytest.mark.unsanitized
def test_refused_threads_and_memory_give_clean_errors():
    # Over this range of limits thread starts, buffers, the arrays and the copy's thread
    # starts each run out in some cases; every call ends in MemoryError, RuntimeError or
    # the exact result, and the next one, without the limit, is exact.
    n, p = 1100, 0.9
    jobs = [(n, p, workers, threads, warm, headroom << 20) for workers, threads in [(4, 4), (64, 3)]
            for warm in (False, True) for headroom in range(0, 129, 8)]
    exact = {workers: digest(*as_arrays(korvex.ER(n, p, workers, 1, 2))) for workers in (4, 64)}
    outcomes = {}

    def run(job):
        return job, child(REFUSED, json.dumps(job))

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, len(os.sched_getaffinity(0)))) as pool:
        for job, done in pool.map(run, jobs):
            assert done.returncode == 0, (job, done.stderr[-2000:])
            first, second, tasks = done.stdout.split()
            assert first in ("MemoryError", "RuntimeError", exact[job[2]]), job
            assert second == exact[job[2]] and tasks == "0", (job, done.stdout)
            outcome = "exact" if first == exact[job[2]] else first
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
    # the limits do bite: thread starts were refused, and memory ran out
    assert outcomes.get("RuntimeError", 0) > 0 and outcomes.get("MemoryError", 0) > 0, outcomes


# --- the benchmark script ------------------------------------------------------------------

def test_the_bench_script_runs(tmp_path):
    script = Path(__file__).resolve().parent.parent / "bench" / "scale.py"
    out = tmp_path / "scale.json"
    done = subprocess.run([sys.executable, str(script), "--only", "edge_cost,arrays,workers,large", "--repeat", "1",
                           "--n", "600", "--large-n", "3000", "--degree", "50", "--json", str(out)],
                          capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(out.read_text())
    assert report["edge_cost"]["edges"] > 0 and report["edge_cost"]["peak_bytes_per_edge"] > 0
    assert report["arrays"]["speedup"] > 0 and report["workers"]["ratio"] > 0
    assert 0 < report["large"]["edges"] < 3000 * 2999
