"""The skip method's graphs follow the models' probabilities, used at double precision.

As in tests/test_statistics.py, every count S of kept edges over a class of pairs is a sum
of independent 0/1 decisions with probabilities computed here from the inputs, clamp(p, 0,
1) with NaN -> 0 and nothing rounded to 2^-24 (mean mu, variance var), checked against
Bernstein's inequality P(|S - mu| >= t) <= 2 exp(-t^2 / (2 (var + t/3))) with t chosen so
that the right side is 1e-10: each check passes a fresh seed with probability at least
1 - 1e-10, and the whole file (about 65,000 checks, most of them per row or per part of a
class) with probability above 1 - 7e-6. The degree distributions against the exact stream's are
two-sample Kolmogorov-Smirnov tests on independent, identically distributed degrees,
refused below a p-value of 1e-10 (conservative for integer data). The seeds are fixed.
"""

import math
import random

import numpy as np
import pytest

import korvex_scale
import skip_reference

FALSE_ALARM = 1e-10
LOG_TERM = math.log(2 / FALSE_ALARM)

pytestmark = pytest.mark.heavy


def bernstein_radius(variance):
    a = LOG_TERM / 3
    return a + math.sqrt(a * a + 2 * LOG_TERM * variance)


def assert_counts(observed, probabilities, what):
    """observed[k] against the Bernoulli sums of probabilities[k] (arrays of counts and of
    summed p and p (1 - p) per class)."""
    mean, variance = probabilities
    radius = np.array([bernstein_radius(v) for v in np.ravel(variance)]).reshape(np.shape(variance))
    bad = np.abs(np.asarray(observed) - mean) >= radius
    assert not bad.any(), (f"{what}: classes {np.argwhere(bad)[:5].tolist()} kept "
                           f"{np.asarray(observed)[bad][:5]} edges, expected {np.asarray(mean)[bad][:5]} "
                           f"+- {radius[bad][:5]}")


def clamped(p):
    p = np.where(np.isnan(p), 0.0, p)
    return np.clip(p, 0.0, 1.0)


def distances(xyz):
    xyz = np.asarray(xyz, dtype=float)
    with np.errstate(invalid="ignore", over="ignore"):
        d = xyz[:, None, :] - xyz[None, :, :]
        return np.sqrt((d[..., 0] ** 2 + d[..., 1] ** 2) + d[..., 2] ** 2)


def decayed(a, b, d):
    with np.errstate(invalid="ignore", over="ignore"):
        return np.exp(d * -b) * a


def class_sums(p, labels, classes):
    """Per class label of the pairs: (sum p, sum p (1 - p)), the diagonal left out."""
    n = len(p)
    off = ~np.eye(n, dtype=bool)
    mean = np.bincount(labels[off], weights=p[off], minlength=classes)
    variance = np.bincount(labels[off], weights=(p * (1 - p))[off], minlength=classes)
    return mean, variance


def kept_per_class(graph, labels, classes):
    return np.bincount(labels[graph.row, graph.col], minlength=classes)


SEEDS = [(1, 2), (2**64 - 1, 17), (99, 2**63)]


@pytest.mark.parametrize("seeds", SEEDS)
@pytest.mark.parametrize("n, p", [(3000, 0.003), (2000, 0.02), (500, 0.9), (40000, 1e-9), (3000, 1e-5)])
def test_er_overall_and_per_row(n, p, seeds):
    graph = korvex_scale.ER(n, p, method="skip", seed1=seeds[0], seed2=seeds[1])
    pairs = n * (n - 1)
    # 1e-9 would be 2^-24 in the exact stream: 95 edges expected there, 1.6 here.
    assert_counts([len(graph)], ([pairs * p], [pairs * p * (1 - p)]), "ER overall")
    if n <= 3000:
        per_row = np.bincount(graph.row, minlength=n)
        assert_counts(per_row, (np.full(n, (n - 1) * p), np.full(n, (n - 1) * p * (1 - p))), "ER per row")


@pytest.mark.parametrize("seeds", SEEDS)
def test_sbm_per_type_pair(seeds):
    n, types = 3000, 4
    rng = random.Random(seeds[0] % 1000)
    mtypes = np.array([rng.randrange(types) for _ in range(n)])
    table = [[0.01, 1e-4, 0.3, 0.0], [1.0, 0.002, 1e-7, 0.05], [0.5, 0.0, 0.001, 2.0], [math.nan, 0.1, 0.02, 1e-3]]
    graph = korvex_scale.SBM(n, table, mtypes.tolist(), method="skip", seed1=seeds[0], seed2=seeds[1])
    p = clamped(np.asarray(table)[mtypes[:, None], mtypes[None, :]])
    labels = mtypes[:, None] * types + mtypes[None, :]
    assert_counts(kept_per_class(graph, labels, types * types), class_sums(p, labels, types * types),
                  "SBM per type pair")


def cube(n, seed, side=10.0):
    rng = np.random.default_rng(seed)
    return rng.uniform(0, side, size=(n, 3))


BINS = 10


def distance_bins(d):
    finite = np.isfinite(d)
    edges = np.quantile(d[finite & (d > 0)], np.linspace(0, 1, BINS + 1)[1:-1])
    return np.where(finite, np.searchsorted(edges, np.where(finite, d, 0)), BINS)  # the last: not finite


@pytest.mark.parametrize("seeds", SEEDS)
@pytest.mark.parametrize("a, b", [(0.9, 1.0), (3.0, 0.8), (0.002, -0.2), (0.05, 0.0), (1.0, 3.0)])
def test_dd2_per_distance_bin(a, b, seeds):
    n = 2500
    xyz = cube(n, seeds[1] % 1000)
    xyz[7] = [np.inf, 0.0, 0.0]
    graph = korvex_scale.DD2(n, a, b, xyz, method="skip", seed1=seeds[0], seed2=seeds[1])
    d = distances(xyz)
    labels = distance_bins(d)
    p = clamped(decayed(a, b, d))
    assert_counts(kept_per_class(graph, labels, BINS + 1), class_sums(p, labels, BINS + 1), "DD2 per distance bin")
    per_row = np.bincount(graph.row, minlength=n)
    off = ~np.eye(n, dtype=bool)
    assert_counts(per_row, ((p * off).sum(1), (p * (1 - p) * off).sum(1)), "DD2 per row")


@pytest.mark.parametrize("seeds", SEEDS)
def test_dd3_per_depth_sign_and_distance_bin(seeds):
    n = 2500
    xyz = cube(n, seeds[0] % 1000, side=8.0)
    rng = np.random.default_rng(seeds[1] % 1000)
    depths = rng.integers(0, 4, size=n).astype(float)
    depths[5] = np.nan
    a1, b1, a2, b2 = 0.9, 0.8, 2.0, 1.5
    graph = korvex_scale.DD3(n, a1, b1, a2, b2, xyz, depths, method="skip", seed1=seeds[0], seed2=seeds[1])
    d = distances(xyz)
    delta = depths[:, None] - depths[None, :]
    sign = np.where(delta < 0, 0, np.where(delta > 0, 1, 2))
    with np.errstate(invalid="ignore", over="ignore"):
        p = np.where(sign == 0, decayed(a1, b1, d),
                     np.where(sign == 1, decayed(a2, b2, d), ((a1 * a2) * np.exp(d * -(b1 + b2))) * 0.5))
    p = clamped(p)
    labels = sign * (BINS + 1) + distance_bins(d)
    classes = 3 * (BINS + 1)
    assert_counts(kept_per_class(graph, labels, classes), class_sums(p, labels, classes),
                  "DD3 per depth sign class and distance bin")


@pytest.mark.parametrize("seeds", SEEDS)
def test_block_models_per_type_pair_and_distance_bin(seeds):
    n, types = 2000, 3
    xyz = cube(n, seeds[0] % 1000, side=8.0)
    rng = np.random.default_rng(seeds[1] % 1000)
    mtypes = rng.integers(0, types, size=n)
    pair_rules = np.array([[(0.9, 1.0), (2.0, 0.7), (0.01, -0.1)], [(0.3, 0.0), (1.0, 2.0), (0.5, 1.2)],
                           [(0.0, 1.0), (0.8, 0.5), (1.5, 3.0)]])
    source_rules = pair_rules[:, 1]
    d = distances(xyz)
    labels = (mtypes[:, None] * types + mtypes[None, :]) * (BINS + 1) + distance_bins(d)
    classes = types * types * (BINS + 1)
    calls = {
        "DD2_block": (pair_rules.tolist(), pair_rules[mtypes[:, None], mtypes[None, :]]),
        "DD2_block_pre": (source_rules.tolist(), np.broadcast_to(source_rules[mtypes][:, None, :], (n, n, 2))),
    }
    for name, (table, rules) in calls.items():
        graph = getattr(korvex_scale, name)(n, table, mtypes.tolist(), xyz, method="skip", seed1=seeds[0],
                                            seed2=seeds[1])
        p = clamped(decayed(rules[..., 0], rules[..., 1], d))
        assert_counts(kept_per_class(graph, labels, classes), class_sums(p, labels, classes),
                      f"{name} per type pair and distance bin")


@pytest.mark.parametrize("seeds", SEEDS)
def test_carried_jumps_keep_every_place_at_its_probability(seeds):
    # ER's and SBM's runs hand the rest of their ending jump to the next run: classes of
    # low and high rates in turn (a carry that kept too much would start the next class's
    # run too late, one that kept too little too early), rates 0 and 1 between and a type
    # met once. Kept edges per (row type, col type, tenth of the col's place in its type)
    # against the sums of p, and ER's per tenth of the cols.
    n, types = 6000, 6
    rng = random.Random(seeds[1] % 1000)
    mtypes = np.array([rng.randrange(types - 1) for _ in range(n)])
    mtypes[rng.randrange(n)] = types - 1
    table = [[2e-4, 0.05, 0.0, 1e-3, 0.3, 0.2], [0.01, 1e-5, 0.1, 1.0, 3e-4, 0.5],
             [1.0, 2e-3, 5e-324, 0.02, 0.0, 0.1], [1e-4, 0.6, 0.002, 5e-5, 0.04, 1.0],
             [0.3, 0.0, 0.7, 1e-300, 0.008, 0.0], [0.5, 0.5, 0.5, 0.5, 0.5, 0.5]]
    graph = korvex_scale.SBM(n, table, mtypes.tolist(), method="skip", seed1=seeds[0], seed2=seeds[1])
    p = clamped(np.asarray(table)[mtypes[:, None], mtypes[None, :]])
    place = np.zeros(n, dtype=int)
    for t in range(types):
        members = np.flatnonzero(mtypes == t)
        place[members] = np.arange(len(members)) * 10 // len(members)
    labels = (mtypes[:, None] * types + mtypes[None, :]) * 10 + place[None, :]
    classes = types * types * 10
    assert_counts(kept_per_class(graph, labels, classes), class_sums(p, labels, classes), "SBM per type pair and place")
    graph = korvex_scale.ER(n, 1e-3, method="skip", seed1=seeds[0], seed2=seeds[1])
    labels = np.broadcast_to(np.arange(n) * 10 // n, (n, n))
    assert_counts(kept_per_class(graph, labels, 10), class_sums(np.full((n, n), 1e-3), labels, 10), "ER per place")


@pytest.mark.parametrize("n, p", [(3000, 2.0**-7), (20000, 2.0**-12)])
def test_er_degrees_are_distributed_as_the_exact_streams(n, p):
    # p is a multiple of 2^-24, so the exact stream's draws give it exactly.
    stats = pytest.importorskip("scipy.stats")
    skip = korvex_scale.ER(n, p, method="skip", seed1=5, seed2=6)
    exact = korvex_scale.ER(n, p, method="exact", seed1=5, seed2=6)
    for side in ("row", "col"):
        ours = np.bincount(getattr(skip, side), minlength=n)
        theirs = np.bincount(getattr(exact, side), minlength=n)
        assert stats.ks_2samp(ours, theirs).pvalue > FALSE_ALARM, side


def test_sbm_degrees_are_distributed_as_the_exact_streams():
    stats = pytest.importorskip("scipy.stats")
    n = 4000
    mtypes = [i % 2 for i in range(n)]
    table = [[2.0**-6, 2.0**-9], [2.0**-10, 0.0]]
    skip = korvex_scale.SBM(n, table, mtypes, method="skip", seed1=7, seed2=8)
    exact = korvex_scale.SBM(n, table, mtypes, method="exact", seed1=7, seed2=8)
    for side in ("row", "col"):
        for node_type in (0, 1):
            # Degrees of the nodes of one type: independent and identically distributed.
            ours = np.bincount(getattr(skip, side), minlength=n)[node_type::2]
            theirs = np.bincount(getattr(exact, side), minlength=n)[node_type::2]
            assert stats.ks_2samp(ours, theirs).pvalue > FALSE_ALARM, (side, node_type)


def test_the_reference_is_in_the_statistics_too():
    # The reference follows the same definition: a moderate graph of it, per distance bin.
    n = 300
    xyz = cube(n, 3, side=4.0)
    result = skip_reference.DD2(n, 0.8, 1.0, xyz.tolist(), 9, 10)
    d = distances(xyz)
    labels = distance_bins(d)
    p = clamped(decayed(0.8, 1.0, d))

    class Graph:
        row = np.array(result["row"], dtype=int)
        col = np.array(result["col"], dtype=int)

    assert_counts(kept_per_class(Graph, labels, BINS + 1), class_sums(p, labels, BINS + 1), "reference per bin")
