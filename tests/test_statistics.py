"""The sampled graphs follow the models' probabilities.

Every check compares a count S, a sum of independent 0/1 decisions with known
probabilities (mean mu, variance var), against Bernstein's inequality
    P(|S - mu| >= t) <= 2 exp(-t^2 / (2 (var + t/3))),
with t chosen so that the right side is 1e-10. That bound is exact, not an
approximation, so each check passes a fresh seed with probability at least 1 - 1e-10,
and the whole file (under 200 checks) with probability above 1 - 2e-8. The seeds are
fixed, so the runs are repeatable; the bounds are still the ones any seed must meet.

A pair's true probability is the draw's quantised one: min(1, ceil(2^24 P) / 2^24) for
P > 0, else 0.
"""

import math
import random

import korvex
import numpy as np
import pytest

FALSE_ALARM = 1e-10
LOG_TERM = math.log(2 / FALSE_ALARM)

pytestmark = pytest.mark.heavy


def quantised(p):
    if not p > 0:
        return 0.0
    return min(1.0, math.ceil(p * 2**24) / 2**24)


def bernstein_radius(variance):
    # Solves t^2 / (2 (variance + t/3)) = LOG_TERM for t.
    a = LOG_TERM / 3
    return a + math.sqrt(a * a + 2 * LOG_TERM * variance)


def assert_count(observed, mean, variance, what):
    t = bernstein_radius(variance)
    assert abs(observed - mean) < t, f"{what}: {observed} edges, expected {mean:.1f} +- {t:.1f}"


def sum_of_bernoulli(probabilities):
    q = np.asarray(probabilities, dtype=float)
    return q.sum(), (q * (1 - q)).sum()


@pytest.mark.parametrize("n, p, threads, seeds", [
    (2000, 0.01, 4, (1, 2)),
    (500, 0.5, 3, (2**64 - 2, 17)),
    (300, 0.97, 1, (99, 2**63)),
    # A probability below 2^-24 acts as 2^-24: 95 edges expected, not 1.6.
    (40000, 1e-9, 8, (5, 6)),
])
def test_er_edge_count(n, p, threads, seeds):
    pairs = n * (n - 1)
    q = quantised(p)
    edges = len(korvex.ER(n, p, threads, *seeds)["row"])
    assert_count(edges, pairs * q, pairs * q * (1 - q), f"ER({n}, {p})")


def test_er_tiny_probability_is_not_taken_literally():
    # The check above would also pass 1.6 expected edges only if its bound were loose.
    n, p = 40000, 1e-9
    pairs = n * (n - 1)
    assert bernstein_radius(pairs * quantised(p)) < pairs * quantised(p) - pairs * p


def test_sbm_block_densities():
    rng = random.Random(3)
    n = 1500
    types = [rng.randrange(3) for _ in range(n)]
    table = [[0.02, 0.3, 0.0], [0.001, 0.5, 0.9], [1e-7, 0.05, 0.75]]
    result = korvex.SBM(n, table, types, 4, 11, 12)
    t = np.array(types)
    counts = np.zeros((3, 3), dtype=np.int64)
    np.add.at(counts, (t[result["row"]], t[result["col"]]), 1)
    sizes = np.bincount(t, minlength=3)
    for s in range(3):
        for u in range(3):
            pairs = sizes[s] * (sizes[u] - (s == u))
            q = quantised(table[s][u])
            assert_count(counts[s, u], pairs * q, pairs * q * (1 - q), f"block ({s}, {u})")


def positions(n, seed, scale):
    rng = random.Random(seed)
    return [(rng.uniform(0, scale), rng.uniform(0, scale), rng.uniform(0, scale / 4)) for _ in range(n)]


def pair_arrays(xyz):
    P = np.array(xyz)
    n = len(P)
    diff = P[:, None, :] - P[None, :, :]
    d = np.sqrt((diff[..., 0] ** 2 + diff[..., 1] ** 2) + diff[..., 2] ** 2)
    off_diagonal = ~np.eye(n, dtype=bool)
    return d, off_diagonal


def quantise_array(p):
    q = np.ceil(np.clip(p, 0, 1) * 2**24) / 2**24
    return np.where(p > 0, np.minimum(q, 1.0), 0.0)


def edge_matrix(result, n):
    edges = np.zeros((n, n), dtype=bool)
    edges[result["row"], result["col"]] = True
    return edges


DISTANCE_BINS = [0, 0.5, 1, 2, 3, 4, 6, 9, 1e9]


def check_by_distance(edges, probability, d, mask, what):
    for lo, hi in zip(DISTANCE_BINS, DISTANCE_BINS[1:]):
        in_bin = mask & (d >= lo) & (d < hi)
        if not in_bin.any():
            continue
        mean, variance = sum_of_bernoulli(probability[in_bin])
        assert_count(edges[in_bin].sum(), mean, variance, f"{what}, distance in [{lo}, {hi})")


def test_dd2_connection_probability_by_distance():
    n, a, b = 700, 0.8, 0.45
    xyz = positions(n, 5, 12.0)
    d, pairs = pair_arrays(xyz)
    edges = edge_matrix(korvex.DD2(n, a, b, xyz, 3, 21, 22), n)
    probability = quantise_array(a * np.exp(-b * d))
    check_by_distance(edges, probability, d, pairs, "DD2")
    # The bins' empirical rate follows a*exp(-b*d) at the bin's mean distance, too.
    near = pairs & (d < 1.0)
    assert abs(edges[near].mean() - probability[near].mean()) < 0.02


def test_dd3_three_depth_rules():
    n, a1, b1, a2, b2 = 700, 0.9, 0.2, 0.4, 0.6
    xyz = positions(n, 6, 10.0)
    rng = random.Random(7)
    depths = [rng.choice([0.0, -0.0, 1.0, 2.0, 2.0, 3.5, math.inf]) for _ in range(n)]
    d, pairs = pair_arrays(xyz)
    edges = edge_matrix(korvex.DD3(n, a1, b1, a2, b2, xyz, depths, 4, 31, 32), n)
    z = np.array(depths)
    with np.errstate(invalid="ignore"):
        delta = z[:, None] - z[None, :]
    rules = {
        "source shallower": (delta < 0, a1 * np.exp(-b1 * d)),
        "source deeper": (delta > 0, a2 * np.exp(-b2 * d)),
        "equal depths": (~(delta < 0) & ~(delta > 0), a1 * a2 * np.exp(-(b1 + b2) * d) * 0.5),
    }
    for name, (selected, p) in rules.items():
        check_by_distance(edges, quantise_array(p), d, pairs & selected, f"DD3 {name}")
    # Pairs of equal infinite depth (a NaN difference) follow the equal-depth rule.
    both_infinite = pairs & np.isinf(z)[:, None] & np.isinf(z)[None, :]
    mean, variance = sum_of_bernoulli(quantise_array(rules["equal depths"][1])[both_infinite])
    assert_count(edges[both_infinite].sum(), mean, variance, "DD3 equal infinite depths")


def worker_decisions(result, n, threads):
    """decisions[k, i]: whether worker k's i-th candidate became an edge."""
    rows = np.array(result["row"])
    cols = np.array(result["col"])
    per_worker = n // threads * (n - 1)
    decisions = np.zeros((threads, per_worker), dtype=bool)
    position = cols - (cols > rows)
    decisions[rows % threads, (rows // threads) * (n - 1) + position] = True
    return decisions


@pytest.mark.parametrize("p", [0.5, 0.03])
@pytest.mark.parametrize("seeds", [(1, 2), (2**64 - 2, 2**64 - 2)])
def test_neighbouring_worker_streams_are_independent(p, seeds):
    # Workers k and k + 1 differ by 2354 in seed and 5223 in stream selector. Their
    # decisions on the same candidate index (and one index apart) must agree only as
    # often as independent decisions do: q^2 of the time.
    n, threads = 1600, 8
    q = quantised(p)
    decisions = worker_decisions(korvex.ER(n, p, threads, *seeds), n, threads)
    for k in range(threads - 1):
        x, y = decisions[k], decisions[k + 1]
        for lag in (-1, 0, 1):
            a, b = (x[lag:], y[: len(y) - lag]) if lag >= 0 else (x[:lag], y[-lag:])
            both = int(np.count_nonzero(a & b))
            trials = len(a)
            assert_count(both, trials * q * q, trials * q * q * (1 - q * q), f"workers {k}, {k + 1}, lag {lag}")
        assert_count(int(x.sum()), len(x) * q, len(x) * q * (1 - q), f"worker {k} alone")
