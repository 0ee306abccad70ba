"""The hand-over of the workers' buffers to Python: node ints are shared and correctly
counted, and the lists keep the workers' order."""

import subprocess
import sys
import textwrap

import korvex
import pytest

import reference


def test_equal_nodes_share_one_correctly_counted_int():
    n, threads = 700, 3
    result = korvex.ER(n, 0.2, threads, 3, 4)
    assert result == reference.ER(n, 0.2, threads, 3, 4)
    rows, cols = result["row"], result["col"]
    for value in (300, 450, 699):  # not among the interpreter's cached small ints
        entries = [x for x in rows + cols if x == value]
        assert len(entries) > 10 and all(x is entries[0] for x in entries)
        occurrences = len(entries)
        shared = entries[0]
        del entries
        # one reference per list entry, plus `shared` and getrefcount's argument
        assert sys.getrefcount(shared) == occurrences + 2
        del shared


@pytest.mark.parametrize("threads", [1, 3])
def test_large_buffers_grow_in_place(threads):
    # Millions of edges per worker: the buffers move from the heap to their own
    # mappings and grow there.
    n = 2100
    result = korvex.ER(n, 1.0, threads, 1, 2)
    rows, cols = result["row"], result["col"]
    assert len(rows) == len(cols) == n * (n - 1)
    expected_rows = [r for k in range(threads) for r in range(k, n, threads) for _ in range(n - 1)]
    assert rows == expected_rows
    assert cols[: 2 * (n - 1)] == list(range(1, n)) + [c for c in range(n) if c != threads]
    assert cols[-3:] == [n - 4, n - 3, n - 2]


@pytest.mark.unsanitized
def test_memory_error_while_building_the_lists():
    # The buffers fit under the limit; the first list does not.
    script = textwrap.dedent(
        """
        import os, resource, korvex
        vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (vm + (700 << 20), resource.RLIM_INFINITY))
        try:
            korvex.ER(6000, 1.0, 1, 1, 2)
            print("returned")
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(korvex.ER(3, 1.0, 2, 1, 1))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["MemoryError", "{'row': [0, 0, 2, 2, 1, 1], 'col': [1, 2, 0, 1, 0, 2]}"]
