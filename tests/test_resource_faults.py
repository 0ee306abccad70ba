"""Resource faults at every stage of a call, the calls that follow them, and the memory
of a process that keeps failing. The address-space limits run in child processes."""

import textwrap
from pathlib import Path

import pytest

import reference
from test_faults import run_script

# A complete graph on 1500 nodes: 2,248,500 edges, 18 MB of native buffers and 36 MB
# of Python lists.
COMPLETE = "korvex.ER(1500, 1.0, {threads}, 5, 6)"
SMALL_CHECK = """
import ctypes

def rss_kb():
    # Free memory that the allocator keeps in its per-thread arenas is handed back
    # first; memory still allocated (a leak) stays.
    ctypes.CDLL(None).malloc_trim(0)
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def small_calls_are_right():
    return (korvex.ER(40, 0.3, 3, 1, 2) == reference.ER(40, 0.3, 3, 1, 2)
            and korvex.DD2(30, 0.9, 0.1, XYZ, 4, 7, 8) == reference.DD2(30, 0.9, 0.1, XYZ, 4, 7, 8))
"""
HEADER = """
import sys, time
sys.path.insert(0, {tests!r})
import reference
XYZ = [(float(i % 7), float(i % 5), 0.5 * i) for i in range(30)]
""" + SMALL_CHECK


def script(body):
    return HEADER.format(tests=str(Path(__file__).parent)) + textwrap.dedent(body)


@pytest.mark.unsanitized
@pytest.mark.parametrize("threads", [1, 3])
def test_limits_from_worker_to_hand_over(threads):
    # Sweeping the limit moves the failure from the workers' buffers through the merge
    # to the Python lists; every outcome is the full result or MemoryError, and the
    # process goes on with one thread and correct results.
    call = COMPLETE.format(threads=threads)
    lines = run_script(script(f"""
        expected = {call}
        expected_edges = len(expected["row"])
        assert expected_edges == 1500 * 1499
        del expected
        seen = []
        for headroom_mb in (*range(4, 64, 2), 100, 400):
            limit_address_space(headroom_mb << 20)
            try:
                result = {call}
                outcome = "returned"
                whole = len(result["row"]) == len(result["col"]) == expected_edges
                del result
            except (MemoryError, RuntimeError) as error:
                outcome, whole = type(error).__name__ + "(" + str(error).replace(" ", "_") + ")", True
            unlimit()
            seen.append(outcome)
            print(outcome, whole, thread_count(), small_calls_are_right())
        """))
    outcomes = [line.split()[0] for line in lines]
    assert all(line.split()[1:] == ["True", "1", "True"] for line in lines), lines
    # PyList_New failing is reported by the binding layer as this RuntimeError.
    list_failure = "RuntimeError(Could_not_allocate_list_object!)"
    assert set(outcomes) <= {"returned", "MemoryError(std::bad_alloc)", "MemoryError()", list_failure}, outcomes
    # The native side (std::bad_alloc) ran out, and the largest limit let the call
    # through. Whether some limit in between fails while the lists are built depends on
    # whether the allocator can reuse the heap of earlier calls; a fresh process that
    # always fails there is in test_handover.py.
    assert "MemoryError(std::bad_alloc)" in outcomes, outcomes
    assert outcomes[-1] == "returned", outcomes


@pytest.mark.unsanitized
@pytest.mark.parametrize("call, headroom_mb", [
    ("korvex.ER(8000, 1.0, 4, 1, 2)", 60),  # workers, started threads included
    ("korvex.ER(2500, 1.0, 2, 5, 6)", 70),  # near the hand-over: 50 MB native, 2 x 50 MB of lists
])
def test_repeated_out_of_memory_does_not_grow_the_process(call, headroom_mb):
    lines = run_script(script(f"""

        outcomes = set()
        for i in range(30):
            limit_address_space({headroom_mb} << 20)
            outcomes.add(outcome(lambda: {call}).split(":")[0])
            unlimit()
            if i == 4:
                warm = rss_kb()
        print(sorted(outcomes))
        print(rss_kb() - warm)
        print(thread_count(), small_calls_are_right())
        """))
    assert lines[0] in ("['MemoryError']", "['MemoryError', 'RuntimeError']"), lines[0]
    assert int(lines[1]) < 8 * 1024, f"RSS grew by {lines[1]} kB over 25 failing calls"
    assert lines[2] == "1 True"


@pytest.mark.unsanitized  # AddressSanitizer's quarantine holds freed memory
def test_repeated_conversion_and_precondition_failures_do_not_grow_the_process():
    # Failing argument conversion (a bad last element after 5,000 good ones, an mtypes
    # entry that is no int) and a short input refused before sampling, 150 times each.
    lines = run_script(script("""

        long_bad = [(0.0, 1.0, 2.0)] * 5000 + [(0.0, 1.0)]
        short = [(0.0, 1.0, 2.0)] * 5000
        for i in range(150):
            for call in (lambda: korvex.DD2(3, 1.0, 1.0, long_bad, 2, 1, 2),
                         lambda: korvex.DD2_block(6000, [[(1.0, 1.0)]], [0] * 6000, short, 2, 1, 2),
                         lambda: korvex.SBM(10, [[0.5] * 100] * 100, list(range(200)) * 10 + [1.5], 2, 1, 2)):
                assert outcome(call).split(":")[0] in ("TypeError", "ValueError")
            if i == 20:
                warm = rss_kb()
        print(rss_kb() - warm)
        print(small_calls_are_right())
        """))
    assert int(lines[0]) < 8 * 1024, f"RSS grew by {lines[0]} kB over 390 failing calls"
    assert lines[1] == "True"


@pytest.mark.parametrize("threads", [2000])
def test_threads_far_above_the_core_count(threads):
    # Workers past the last row keep nothing, yet every thread is started and joined.
    import korvex

    xyz = [(float(i % 11), float(i % 13), 0.1 * i) for i in range(60)]
    assert korvex.ER(60, 0.3, threads, 1, 2) == reference.ER(60, 0.3, threads, 1, 2)
    assert korvex.DD2(60, 0.9, 0.2, xyz, threads, 3, 4) == reference.DD2(60, 0.9, 0.2, xyz, threads, 3, 4)
    # n above the thread count, too: every worker gets a row.
    big = 2100
    result = korvex.ER(big, 0.002, threads, 5, 6)
    sources = result["row"]
    assert sources == sorted(sources, key=lambda r: r % threads)
    sample = [r for r in range(0, big, 97)]
    got = {r: [c for rr, c in zip(result["row"], result["col"]) if rr == r] for r in sample}
    for r in sample:
        seed, sequence = reference.worker_seeds(5, 6, threads)[r % threads]
        rng = reference.pcg32_seeded(seed, sequence)
        # Worker r % threads sweeps its earlier rows first; skip their draws.
        for _ in range(r // threads * (big - 1)):
            reference.next_u32(rng)
        expected = [c for c in range(big) if c != r and 0.002 > reference.uniform_draw(rng)]
        assert got[r] == expected, r


@pytest.mark.unsanitized
@pytest.mark.parametrize("threads, headroom_mb", [(1, 100), (1, 150), (2, 150), (2, 200)])
def test_first_failure_in_a_fresh_process_is_an_exception(threads, headroom_mb):
    # A thread's first C++ exception allocates its exception state; with memory already
    # exhausted the C runtime would end the process ("cannot allocate memory for
    # thread-local data") instead. Nothing may have thrown in this process before.
    lines = run_script(script(f"""
        limit_address_space({headroom_mb} << 20)
        print(outcome(lambda: korvex.ER(2000, 1.0, {threads}, 5, 6)).split(":")[0])
        unlimit()
        print(thread_count(), korvex.ER(3, 1.0, 2, 1, 1)["row"])
        """))
    assert lines[0] in ("MemoryError", "RuntimeError", "returned"), lines
    assert lines[1] == "1 [0, 0, 2, 2, 1, 1]"
