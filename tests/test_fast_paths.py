"""The fast sweeps' own structure, edge for edge against the pure-Python reference: more
types than a kernel's register tables hold, type values renumbered for the tables, rows
longer than a chunk of draws, and the choice of kernel. (Every model's branches are
compared in tests/test_models.py.) scripts/test.sh runs this file once per kernel
(KORVEX_KERNEL)."""

import korvex
import pytest

import reference
from kernel_names import KERNEL_NAMES
from model_registry import compare, positions

# 40 types: more than the register tables of any kernel hold (32), read lane by lane.
# Types 3, 77, 200 and 255 of a 256-type table are renumbered 0 ... 3 for the kernels' tables.
FEW_LARGE_TYPES = [[3, 77, 200, 255][(i * 5) % 4] for i in range(50)]
TYPE_TABLE_CASES = {
    "SBM, 40 types": (90, [[((s * 7 + t) % 11) / 10 for t in range(40)] for s in range(40)],
                      [(i * 3) % 40 for i in range(90)]),
    "DD2_block, 40 types": (90, [[((s + t) % 10 / 10, 0.1 * (1 + (s * t) % 3)) for t in range(40)] for s in range(40)],
                            [(i * 3) % 40 for i in range(90)], positions(90, 9)),
    "SBM, four large types": (50, [[((s + 3 * t) % 13) / 12 for t in range(256)] for s in range(256)],
                              FEW_LARGE_TYPES),
    "DD2_block, four large types": (50, [[(0.3 + ((s + t) % 7) / 10, 0.05 * (1 + (s * t) % 5)) for t in range(256)]
                                         for s in range(256)], FEW_LARGE_TYPES, positions(50, 4)),
}


@pytest.mark.parametrize("case", list(TYPE_TABLE_CASES))
def test_type_tables_beyond_the_registers(case):
    compare(case.split(",")[0], TYPE_TABLE_CASES[case], threads=(1, 2, 3, 7))


def worker_edges(n, threads, k, seed1, seed2, probability):
    """Reference edges of worker k alone (the module lists them grouped by worker)."""
    seed, sequence = reference.worker_seeds(seed1, seed2, threads)[k]
    rng = reference.pcg32_seeded(seed, sequence)
    edges = []
    for row in range(k, n, threads):
        for col in range(n):
            if col != row and probability(row, col) > reference.uniform_draw(rng):
                edges.append((row, col))
    return edges


LONG_XYZ = positions(2100, 1, spread=100.0)
LONG_ROWS = {  # model -> (inputs, the probability of (i, j))
    "ER": ((2100, 0.3), lambda i, j: 0.3),
    "DD2": ((2100, 0.9, 0.05, LONG_XYZ),
            lambda i, j: reference.decayed(0.9, 0.05, reference.distance(LONG_XYZ[i], LONG_XYZ[j]))),
}


@pytest.mark.parametrize("model", list(LONG_ROWS))
def test_long_rows_cross_draw_chunks(model):
    # Rows longer than one chunk of draws (2048 candidates), n - 1 not a multiple of any
    # lane count; worker 60 has a row (2060) whose own index lies in the second chunk.
    inputs, probability = LONG_ROWS[model]
    n, threads = inputs[0], 1000
    result = getattr(korvex, model)(*inputs, threads, 3, 4)
    edges = list(zip(result["row"], result["col"]))
    for k in (0, 60, 999):
        assert [e for e in edges if e[0] % threads == k] == worker_edges(n, threads, k, 3, 4, probability)


def test_unknown_kernel_name_is_refused(monkeypatch):
    monkeypatch.setenv("KORVEX_KERNEL", "sse9")
    names = ", ".join(KERNEL_NAMES[:-1]) + " or " + KERNEL_NAMES[-1]  # "plain, scalar, avx2 or avx512"
    with pytest.raises(ValueError, match=f"KORVEX_KERNEL must be {names}, not sse9$"):
        korvex.ER(5, 0.5, 1, 1, 2)
    monkeypatch.setenv("KORVEX_KERNEL", "plain")
    assert korvex.ER(5, 0.5, 1, 1, 2) == reference.ER(5, 0.5, 1, 1, 2)
