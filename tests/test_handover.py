"""The hand-over of the workers' buffers to Python: node ints are shared and correctly
counted, and the lists keep the workers' order, on both sides of the size from which
several threads fill the lists (2**17 edges, PARALLEL_FILL_EDGES in module/handover.hpp)."""

import collections
import subprocess
import sys
import textwrap

import korvex
import pytest

import reference


PARALLEL_FILL_EDGES = 2**17


@pytest.mark.parametrize("n, p, threads", [
    (700, 0.2, 3),       # 98,000 edges, filled on the calling thread, which counts the uses while filling
    (4000, 1e-4, 3),     # few edges for many nodes: counted first, only the used ints made
    (1100, 0.9, 4),      # 1.09 M edges: four fill threads, each counting its own uses
])
def test_equal_nodes_share_one_correctly_counted_int(n, p, threads):
    result = korvex.ER(n, p, threads, 3, 4)
    assert result == reference.ER(n, p, threads, 3, 4)
    rows, cols = result["row"], result["col"]
    edges = len(rows)
    # three of the most used nodes that are not among the interpreter's cached small ints,
    # as new ints of our own
    counts = collections.Counter(rows + cols)
    values = [int(str(v)) for v, _ in counts.most_common() if v >= 300][:3]
    del counts
    assert len(values) == 3
    for value in values:
        entries = [x for x in rows + cols if x == value]
        assert len(entries) > 1 and all(x is entries[0] for x in entries)
        occurrences = len(entries)
        shared = entries[0]
        del entries
        # one reference per list entry, plus `shared` and getrefcount's argument
        assert sys.getrefcount(shared) == occurrences + 2
        del shared
    assert (edges >= PARALLEL_FILL_EDGES) == (n == 1100)


def complete_graph(n, threads):
    sources = [r for k in range(threads) for r in range(k, n, threads)]
    return ([r for r in sources for _ in range(n - 1)], [c for r in sources for c in range(n) if c != r])


@pytest.mark.parametrize("n, threads", [(362, 3), (363, 3), (363, 1), (1500, 7), (1500, 200)])
def test_complete_graphs_around_the_parallel_fill(n, threads):
    # 362 * 361 edges stay under the size from which threads fill the lists, 363 * 362 are
    # just above it; with 200 threads the fill takes fewer parts than there are workers.
    result = korvex.ER(n, 1.0, threads, 1, 2)
    rows, cols = complete_graph(n, threads)
    assert result["row"] == rows
    assert result["col"] == cols
    node = result["col"][n - 2]  # node n - 1, as the target of node 0's last edge
    assert node == n - 1
    assert all(x is node for x in result["row"] + result["col"] if x == n - 1)
    # n - 1 entries in each list, plus `node` and getrefcount's argument
    assert sys.getrefcount(node) == 2 * (n - 1) + 2
    del result
    assert sys.getrefcount(node) == 2  # the result held every other reference


def test_fill_slices_cross_empty_buffers():
    # Only the even rows keep edges (workers 0, 2, 4); the fill's equal slices of about
    # 2 M entries each start and end inside buffers and pass over the empty ones.
    n, threads = 2000, 6
    result = korvex.SBM(n, [[1.0, 1.0], [0.0, 0.0]], [i % 2 for i in range(n)], threads, 1, 2)
    sources = [r for k in range(0, threads, 2) for r in range(k, n, threads)]
    assert result["row"] == [r for r in sources for _ in range(n - 1)]
    assert result["col"] == [c for r in sources for c in range(n) if c != r]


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


def test_parallel_fill_of_few_edges_for_many_nodes():
    # 140,000 edges on 20,000 nodes with 4 threads: four fill threads, while the calling
    # thread counts the uses (four count tables of n would be large next to the lists)
    # and makes only the ints of nodes that occur.
    n, threads = 20000, 4
    result = korvex.ER(n, 3.5e-4, threads, 3, 4)
    rows, cols = result["row"], result["col"]
    assert PARALLEL_FILL_EDGES <= len(rows) == len(cols) and 4 * n > len(rows) // 2
    assert result == korvex.ER(n, 3.5e-4, threads, 3, 4)
    # grouped by worker: worker k's rows are k, k + 4, ... in increasing order
    workers = [row % threads for row in rows]
    assert workers == sorted(workers) and all(a <= b for a, b in zip(rows, rows[1:]) if a % 4 == b % 4)
    assert all(row != col for row, col in zip(rows, cols))
    counts = collections.Counter(rows + cols)
    values = [int(str(v)) for v, _ in counts.most_common() if v >= 300][:3]
    del counts
    for value in values:
        entries = [x for x in rows + cols if x == value]
        assert len(entries) > 1 and all(x is entries[0] for x in entries)
        occurrences, shared = len(entries), entries[0]
        del entries
        assert sys.getrefcount(shared) == occurrences + 2
        del shared
