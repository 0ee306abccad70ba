"""Worker threads that cannot start, and memory that runs out just as they start.

A refused start ends the call with RuntimeError, also when billions of threads are asked
for, and leaves no thread and no memory behind. A thread started with almost no memory
left (glibc reuses the stack of an earlier thread, so the start itself succeeds) must not
need any: its first use of the C++ runtime's per-thread state would end the process.
Every call below ends with MemoryError, RuntimeError or the exact result, and a call
after the limit is lifted is exact. Each case runs in its own child process. (A fill
thread of the hand-over that cannot start: test_limits_during_a_parallel_hand_over.)"""

import collections
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import reference
from test_faults import run_script
from test_resource_faults import script

pytestmark = pytest.mark.unsanitized

N = 700
XYZ = [(float(i % 9), float(i % 7) * 0.5, float(i % 11) * 0.25) for i in range(N)]
TYPES = [i % 3 for i in range(N)]
TABLE = [[0.5, 0.1, 0.9], [0.2, 0.6, 0.0], [1.0, 0.3, 0.4]]
CALLS = {
    "ER": ("ER", (N, 0.5)),
    "SBM": ("SBM", (N, TABLE, TYPES)),
    "DD2": ("DD2", (N, 0.9, 0.2, XYZ)),
}
HEADROOMS_KIB = range(0, 1025, 64)

CHILD = textwrap.dedent(
    """
    import gc, hashlib, json, os, resource, sys, korvex
    name, args, threads, warm, headroom = json.loads(sys.argv[1])

    def digest(result):
        return hashlib.sha256(json.dumps(result).encode()).hexdigest()

    def outcome():
        try:
            return digest(getattr(korvex, name)(*args, threads, 1, 2))
        except (MemoryError, RuntimeError) as error:
            return type(error).__name__

    if warm:  # leaves a finished thread's stack for the next start to reuse
        korvex.ER(50, 0.5, threads, 1, 2)
    gc.collect()
    vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (vm + headroom, resource.RLIM_INFINITY))
    first = outcome()
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(first)
    print(outcome())
    """
)


def digest(result):
    return hashlib.sha256(json.dumps(result).encode()).hexdigest()


def run_child(job):
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(job)], capture_output=True, text=True, timeout=300)
    return job, done.returncode, done.stdout.split(), done.stderr


@pytest.fixture(scope="module")
def expected():
    return {(model, threads): digest(getattr(reference, name)(*args, threads, 1, 2))
            for model, (name, args) in CALLS.items() for threads in (2, 4)}


def test_the_first_thread_start_under_an_exhausted_limit_is_not_fatal():
    # Reused stack, no memory at all: the threads start, and the call must still end in
    # an exception of its own.
    script = textwrap.dedent(
        """
        import os, resource, gc, korvex
        korvex.ER(50, 0.5, 2, 1, 2); gc.collect()
        vm = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
        resource.setrlimit(resource.RLIMIT_AS, (vm, resource.RLIM_INFINITY))
        try:
            korvex.DD2(1500, 0.9, 0.01, [(0.0, 0.0, 0.0)] * 1500, 2, 1, 2)
            print("returned")
        except (MemoryError, RuntimeError) as error:
            print(type(error).__name__)
        """
    )
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() in (["MemoryError"], ["RuntimeError"]), done.stdout


def test_limits_just_above_the_process_size(expected):
    jobs = [(name, args, threads, warm, headroom << 10)
            for model, (name, args) in CALLS.items() for threads in (2, 4) for warm in (False, True)
            for headroom in HEADROOMS_KIB]
    outcomes = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, len(os.sched_getaffinity(0)))) as pool:
        for (name, args, threads, warm, headroom), returncode, lines, stderr in pool.map(run_child, jobs):
            case = (name, threads, warm, headroom)
            assert returncode == 0, (case, stderr[-2000:])
            assert len(lines) == 2, (case, lines, stderr[-2000:])
            exact = expected[(name, threads)]
            assert lines[0] in ("MemoryError", "RuntimeError", exact), case
            assert lines[1] == exact, case
            outcomes["exact" if lines[0] == exact else lines[0]] += 1
    # The limits do bite: workers ran out of memory on started threads, and starts were refused.
    assert outcomes["MemoryError"] > 0 and outcomes["RuntimeError"] > 0, outcomes


def test_limits_during_a_parallel_hand_over():
    # 1.09 M edges: four fill threads copy into the lists once the workers are done. Over
    # this range of limits the workers' thread starts, their buffers, the lists and the
    # fill threads' starts each run out in some cases; a refused fill thread leaves its
    # part to the calling thread (tests/native/test_run_workers.cpp shows that alone), so
    # every call ends in MemoryError, RuntimeError or the exact result.
    name, args, threads = "ER", (1100, 0.9), 4
    exact = digest(reference.ER(*args, threads, 1, 2))
    jobs = [(name, args, threads, warm, headroom << 20) for warm in (False, True) for headroom in range(0, 321, 16)]
    outcomes = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, len(os.sched_getaffinity(0)))) as pool:
        for (_, _, _, warm, headroom), returncode, lines, stderr in pool.map(run_child, jobs):
            case = (warm, headroom)
            assert returncode == 0, (case, stderr[-2000:])
            assert len(lines) == 2 and lines[1] == exact, (case, lines, stderr[-2000:])
            assert lines[0] in ("MemoryError", "RuntimeError", exact), case
            outcomes["exact" if lines[0] == exact else lines[0]] += 1
    assert outcomes["MemoryError"] > 0 and outcomes["exact"] > 0, outcomes


def test_refused_thread_start_gives_runtime_error():
    # Each thread reserves its stack from the limited address space; after a few dozen
    # the system refuses to start another while the earlier ones run.
    lines = run_script(
        """
        limit_address_space(256 << 20)
        print(outcome(lambda: korvex.ER(2000, 0.01, 5000, 1, 2)))
        unlimit()
        print(thread_count())
        print(korvex.ER(2000, 0.01, 64, 1, 2) == korvex.ER(2000, 0.01, 64, 1, 2))
        """
    )
    assert lines[0] == "RuntimeError: Resource temporarily unavailable"
    assert lines[1:] == ["1", "True"]


@pytest.mark.parametrize("threads", [2**31 - 1, 2**29])
def test_absurd_thread_counts_fail_at_the_first_refused_thread(threads):
    # Storage is made worker by worker, so this neither commits memory for every
    # requested worker nor runs out of it before the system refuses a thread. The child's
    # peak is its own memory's high-water mark (VmHWM, kB): Linux carries ru_maxrss over
    # from the forking parent, so a test process grown past 512 MiB would be counted.
    lines = run_script(
        f"""
        limit_address_space(1 << 30)
        print(outcome(lambda: korvex.ER(0, 0.5, {threads}, 1, 2)))
        unlimit()
        print(thread_count())
        peak = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
        print(peak < (512 << 10))
        """
    )
    assert lines == ["RuntimeError: Resource temporarily unavailable", "1", "True"]


def test_repeated_refused_thread_starts():
    lines = run_script(script("""

        outcomes = set()
        for i in range(12):
            limit_address_space(256 << 20)
            outcomes.add(outcome(lambda: korvex.SBM(500, [[0.1]], [0] * 500, 5000, 1, 2)))
            unlimit()
            if i == 2:
                warm = rss_kb()
        print(sorted(outcomes))
        print(rss_kb() - warm)
        print(thread_count(), small_calls_are_right())
        """))
    assert lines[0] == "['RuntimeError: Resource temporarily unavailable']"
    assert int(lines[1]) < 8 * 1024, f"RSS grew by {lines[1]} kB over 9 refused calls"
    assert lines[2] == "1 True"
