"""ER and the pair sweep, edge for edge against the pure-Python reference."""

import math

import korvex
import pytest

import reference
from conftest import INF, NAN
from model_registry import SEEDS

P_VALUES = [0.0, -0.5, NAN, 1.0, INF, 2.0, 1e-9, 2.0**-26, 0.5 + 2.0**-30, 0.3, 0.93, 1 - 2.0**-25]


@pytest.mark.parametrize("p", P_VALUES)
@pytest.mark.parametrize("seed1, seed2", SEEDS)
def test_er_matches_reference(p, seed1, seed2):
    for n in (0, 1, 2, 5, 23):
        for threads in (1, 2, 3, 7, 40):
            expected = reference.ER(n, p, threads, seed1, seed2)
            assert korvex.ER(n, p, threads, seed1, seed2) == expected, (n, threads)


@pytest.mark.parametrize(
    "args, row, col",
    [
        ((4, 0.5, 1, 42, 54), [0, 3, 3], [2, 1, 2]),
        ((4, 0.5, 2, 42, 54), [0, 1, 3, 3], [2, 3, 0, 1]),
        ((3, 1.0, 2, 1, 1), [0, 0, 2, 2, 1, 1], [1, 2, 0, 1, 0, 2]),
    ]
    + [((4, 0.5, t, 42, 54), [0, 1, 3], [2, 3, 1]) for t in (4, 5, 8, 100)],
)
def test_er_known_results(args, row, col):
    assert korvex.ER(*args) == {"row": row, "col": col}


@pytest.mark.parametrize("p", [1.0, 1 - 2.0**-25, 2.0, INF])
def test_certain_probabilities_give_the_complete_graph(p):
    n, threads = 31, 4
    result = korvex.ER(n, p, threads, 5, 6)
    expected = [(r, c) for k in range(threads) for r in range(k, n, threads) for c in range(n) if c != r]
    assert list(zip(result["row"], result["col"])) == expected


@pytest.mark.parametrize("p", [0.0, -1.0, -INF, NAN])
def test_impossible_probabilities_give_no_edges(p):
    assert korvex.ER(50, p, 3, 1, 2) == {"row": [], "col": []}


def test_draw_exactly_on_the_probability():
    # A stream whose first draw is exactly 0.5 decides the candidate (0, 1) first.
    seed = reference.seed_with_first_draw(0x800000, 11)
    first_edge = lambda p: (0, 1) in zip(*korvex.ER(2, p, 1, seed, 11).values())
    assert not first_edge(0.5)  # strict comparison
    assert first_edge(math.nextafter(0.5, 1.0))
    assert first_edge(0.5 + 2.0**-30)  # lost if p were narrowed to single precision
    assert not first_edge(math.nextafter(0.5, 0.0))


def test_tiny_probabilities_act_as_one_step_of_the_draw():
    # Only a draw of 0 is below p in (0, 2^-24]; a constructed stream shows it.
    seed = reference.seed_with_first_draw(0, 4)
    for p in (1e-300, 1e-9, 2.0**-24):
        assert korvex.ER(2, p, 1, seed, 4)["row"][:1] == [0]
    assert korvex.ER(2, 0.0, 1, seed, 4)["row"] == []


def test_edges_are_grouped_by_worker_in_sweep_order():
    n = 40
    result = korvex.ER(n, 0.3, 2, 9, 9)
    pairs = list(zip(result["row"], result["col"]))
    sources = [r for r, _ in pairs]
    first_odd = next(i for i, r in enumerate(sources) if r % 2)
    assert all(r % 2 == 0 for r in sources[:first_odd])
    assert all(r % 2 == 1 for r in sources[first_odd:])
    for part in (pairs[:first_odd], pairs[first_odd:]):
        assert part == sorted(part)
    assert all(r != c and 0 <= c < n for r, c in pairs)
