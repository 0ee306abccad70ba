"""The skip method's pure-Python reference for the distance models (tests/skip_reference.py)
against the probabilities computed from the inputs.

Each statistical case samples a model over several seeds and counts kept pairs per bin of
p (half octaves of p, pairs of p = 0 and p = 1 in bins of their own), against Σp and
Σp(1 − p) over all ordered pairs of the same bins (neighbouring bins pooled until they expect
10 edges). A case fails when a bin of zero variance
is not met exactly (every pair of p = 1 kept, none of p = 0), when the total's |z| exceeds
5.0 (two-sided false-alarm rate 5.7e-7), or when chi² over the bins has a survival
probability below 1e-6. With the 28 checks of clean streams here a run fails with probability
below 5e-5. The fault cases check that the same test rejects a stream whose bounds are not
≥ p, and one whose rates are rounded down a bin instead of up.
"""

import math
import random
from fractions import Fraction

import pytest

import skip_reference
from reference import dd3_probability, decayed, distance

Z_LIMIT = 5.0
CHI2_SURVIVAL = 1e-6
P_BINS = 48
POOLED_MEAN = 10.0  # bins of p pooled until they expect this many edges (chi² needs it)


def chi2_survival(x, dof):
    """P(chi²_dof > x), by the regularized upper incomplete gamma function (series / fraction)."""
    a, y = dof / 2.0, x / 2.0
    if y <= 0:
        return 1.0
    if y < a + 1:  # series for the lower function
        term = total = 1.0 / a
        k = a
        while term > total * 1e-15:
            k += 1
            term *= y / k
            total += term
        return max(0.0, 1.0 - total * math.exp(-y + a * math.log(y) - math.lgamma(a)))
    # Lentz's continued fraction for the upper function
    b, c, d = y + 1 - a, 1e300, 1.0 / (y + 1 - a)
    h = d
    for i in range(1, 10000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = 1e-300 if abs(d) < 1e-300 else d
        c = b + an / c
        c = 1e-300 if abs(c) < 1e-300 else c
        d = 1.0 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < 1e-15:
            break
    return math.exp(-y + a * math.log(y) - math.lgamma(a)) * h


def p_bin(p):
    if not p > 0:
        return 0
    if p >= 1:
        return 1
    return 2 + min(P_BINS - 3, int(-math.log2(p) * 2))


def distribution_check(sample, n, probability, seeds):
    """(failures, summary): kept pairs per bin of p against the inputs' Σp over the seeds."""
    mean = [0.0] * P_BINS
    variance = [0.0] * P_BINS
    pairs = {}
    for i in range(n):
        for j in range(n):
            if i != j:
                p = probability(i, j)
                p = 0.0 if not p > 0 else min(p, 1.0)
                k = p_bin(p)
                pairs[(i, j)] = k
                mean[k] += p
                variance[k] += p * (1 - p)
    kept = [0] * P_BINS
    for seed in seeds:
        g = sample(seed)
        assert len(set(zip(g["row"], g["col"]))) == len(g["row"]), "a pair kept twice"
        assert list(zip(g["row"], g["col"])) == sorted(zip(g["row"], g["col"])), "not sorted by (row, col)"
        for i, j in zip(g["row"], g["col"]):
            assert (i, j) in pairs, f"an edge that is no pair: {(i, j)}"
            kept[pairs[(i, j)]] += 1
    s = len(seeds)
    failures = []
    pooled = []  # (kept, mean, variance) of consecutive bins pooled until 10 edges are expected
    for k in range(P_BINS):
        m, v = mean[k] * s, variance[k] * s
        if v <= 0:
            if kept[k] != round(m):
                failures.append(f"bin {k}: kept {kept[k]}, exactly {m} expected")
            continue
        if pooled and pooled[-1][1] < POOLED_MEAN:
            last = pooled.pop()
            pooled.append((last[0] + kept[k], last[1] + m, last[2] + v))
        else:
            pooled.append((kept[k], m, v))
    if len(pooled) > 1 and pooled[-1][1] < POOLED_MEAN:
        last = pooled.pop()
        before = pooled.pop()
        pooled.append(tuple(x + y for x, y in zip(before, last)))
    chi2 = sum((c - m) ** 2 / v for c, m, v in pooled)
    dof = len(pooled)
    total_kept = sum(kept)
    total_mean = sum(mean) * s
    total_variance = sum(variance) * s
    z = (total_kept - total_mean) / math.sqrt(total_variance) if total_variance > 0 else 0.0
    survival = chi2_survival(chi2, dof) if dof else 1.0
    if abs(z) > Z_LIMIT:
        failures.append(f"total z {z:+.2f}")
    if survival < CHI2_SURVIVAL:
        failures.append(f"chi2 {chi2:.1f} on {dof} bins (survival {survival:.2e})")
    return failures, f"kept {total_kept} expected {total_mean:.1f} z {z:+.2f} chi2 {chi2:.1f}/{dof}"


def uniform_points(n, seed, side=1.0):
    rng = random.Random(seed)
    return [(rng.random() * side, rng.random() * side, rng.random() * side) for _ in range(n)]


def hostile_points(n, seed):
    """Uniform points, some with a NaN or an infinite coordinate."""
    points = uniform_points(n, seed)
    rng = random.Random(seed + 1)
    non_finite = [math.nan, math.inf, -math.inf]
    for i in rng.sample(range(n), n // 8):
        p = list(points[i])
        p[rng.randrange(3)] = rng.choice(non_finite)
        points[i] = tuple(p)
    return points


def degree_rate(n, degree):
    return (8 * math.pi * n / degree) ** (1 / 3)


# Parameters that send almost every pair to the far runs (only rate-1 leaves dense, row
# groups of 16): at the sizes a pure-Python test affords, the definition's own parameters
# decide most pairs densely.
FAR = {"near_bin": 0, "group": 16}
GROUP_RATES = {"row_rates": False}  # the variant that takes the group's rates for its rows


def dd2_case(n, a, b, xyz, params=None):
    return (n, lambda seed: skip_reference.DD2(n, a, b, xyz, seed, 99, params=params),
            lambda i, j: decayed(a, b, distance(xyz[i], xyz[j])))


def dd3_case(n, params=None):
    xyz = uniform_points(n, 5)
    rng = random.Random(6)
    depths = [float(rng.randrange(4)) for _ in range(n)]
    a1, b1, a2, b2 = 0.9, degree_rate(n, 25), 0.5, 0.6 * degree_rate(n, 25)
    return (n, lambda seed: skip_reference.DD3(n, a1, b1, a2, b2, xyz, depths, seed, 3, params=params),
            dd3_probability(a1, b1, a2, b2, xyz, depths))


def block_pre_case(n, params=None):
    xyz = uniform_points(n, 7)
    rng = random.Random(8)
    mtypes = [rng.randrange(3) for _ in range(n)]
    pathways = [(1.0, degree_rate(n, 20)), (0.3, 0.5 * degree_rate(n, 20)), (2.0, 2 * degree_rate(n, 20))]

    def probability(i, j):
        a, b = pathways[mtypes[i]]
        return decayed(a, b, distance(xyz[i], xyz[j]))

    return n, lambda seed: skip_reference.DD2_block_pre(n, pathways, mtypes, xyz, seed, 4, params=params), probability


def block_case(n, params=None):
    xyz = uniform_points(n, 9)
    rng = random.Random(10)
    mtypes = [rng.randrange(3) for _ in range(n)]
    base = degree_rate(n, 20)
    pathways = [[(0.9, base), (0.2, 0.3 * base), (1.0, 0.0)],
                [(0.05, -1.0), (1.0, 2 * base), (0.5, base)],
                [(0.7, base), (0.0, base), (3.0, 1.5 * base)]]

    def probability(i, j):
        a, b = pathways[mtypes[i]][mtypes[j]]
        return decayed(a, b, distance(xyz[i], xyz[j]))

    return n, lambda seed: skip_reference.DD2_block(n, pathways, mtypes, xyz, seed, 5, params=params), probability


CASES = {
    "DD2 uniform, degree 20": lambda: dd2_case(500, 1.0, degree_rate(500, 20), uniform_points(500, 1)),
    "DD2 a 0.3, degree 60": lambda: dd2_case(400, 0.3, degree_rate(400, 200), uniform_points(400, 2)),
    "DD2 nearly flat (tight bounds)": lambda: dd2_case(200, 0.1, 0.3, uniform_points(200, 3)),
    "DD3 with equal depths": lambda: dd3_case(300),
    "DD2_block_pre": lambda: block_pre_case(300),
    "DD2_block (b = 0, b < 0, a = 0, a > 1 among the rules)": lambda: block_case(300),
    "b = 0": lambda: dd2_case(150, 0.2, 0.0, uniform_points(150, 4)),
    "b < 0": lambda: dd2_case(200, 1e-3, -2.0, uniform_points(200, 5)),
    "a > 1": lambda: dd2_case(300, 3.0, degree_rate(300, 20), uniform_points(300, 6)),
    "p >= 1 everywhere": lambda: dd2_case(120, 2.0, 0.0, uniform_points(120, 7)),
    "all nodes at one point": lambda: dd2_case(150, 0.4, 3.0, [(0.5, -2.0, 7.0)] * 150),
    "NaN and infinite positions, b > 0": lambda: dd2_case(300, 1.0, degree_rate(300, 20), hostile_points(300, 8)),
    "NaN and infinite positions, b < 0": lambda: dd2_case(120, 0.01, -1.0, hostile_points(120, 9)),
    "n = 2": lambda: dd2_case(2, 0.6, 1.0, [(0.0, 0.0, 0.0), (0.3, 0.4, 0.0)]),
    "n = 5, every pair": lambda: dd2_case(5, 0.8, 2.0, uniform_points(5, 10)),
    "DD2 degree 20, far runs": lambda: dd2_case(500, 1.0, degree_rate(500, 20), uniform_points(500, 1), FAR),
    "DD3, far runs": lambda: dd3_case(300, FAR),
    "DD2_block_pre, far runs": lambda: block_pre_case(300, FAR),
    "DD2_block, far runs": lambda: block_case(300, FAR),
    "DD2 nearly flat, far runs": lambda: dd2_case(200, 0.1, 0.3, uniform_points(200, 3), FAR),
    "NaN and infinite positions, b > 0, far runs": lambda: dd2_case(300, 1.0, degree_rate(300, 20),
                                                                    hostile_points(300, 8), FAR),
    "DD2 degree 20, group rates": lambda: dd2_case(500, 1.0, degree_rate(500, 20), uniform_points(500, 1),
                                                   GROUP_RATES),
    "NaN and infinite positions, b < 0, group rates": lambda: dd2_case(120, 0.01, -1.0, hostile_points(120, 9),
                                                                       GROUP_RATES),
    "DD2_block, group rates, far runs": lambda: block_case(300, {**FAR, **GROUP_RATES}),
    "spread over a cube of side 1e6": lambda: dd2_case(300, 1.0, degree_rate(300, 20) * 1e-6,
                                                       uniform_points(300, 11, 1e6)),
}
SEEDS = {"n = 2": 400, "n = 5, every pair": 200, "p >= 1 everywhere": 1}


@pytest.mark.parametrize("name", list(CASES))
def test_kept_pairs_match_the_probabilities(name):
    n, sample, probability = CASES[name]()
    failures, summary = distribution_check(sample, n, probability, range(SEEDS.get(name, 6)))
    assert not failures, f"{name}: {failures} ({summary})"


def test_every_pair_of_five_nodes_is_kept_at_its_rate():
    """Per pair, not per bin: 20 pairs over 600 seeds, chi² on 20 degrees of freedom."""
    n, sample, probability = dd2_case(5, 0.8, 2.0, [(0.0, 0.0, 0.0), (0.2, 0.1, 0.0), (0.9, 0.5, 0.1),
                                                    (0.4, 0.4, 0.4), (1.5, 0.0, 0.0)])
    seeds = 600
    counts = {}
    for seed in range(seeds):
        g = sample(seed)
        for pair in zip(g["row"], g["col"]):
            counts[pair] = counts.get(pair, 0) + 1
    chi2, dof = 0.0, 0
    for i in range(n):
        for j in range(n):
            if i != j:
                p = probability(i, j)
                chi2 += (counts.get((i, j), 0) - seeds * p) ** 2 / (seeds * p * (1 - p))
                dof += 1
    assert chi2_survival(chi2, dof) > CHI2_SURVIVAL, (chi2, dof)


def test_one_node_has_no_edges():
    assert skip_reference.DD2(1, 1.0, 1.0, [(0.0, 0.0, 0.0)], 1, 2) == {"row": [], "col": []}
    assert skip_reference.DD2(0, 1.0, 1.0, [], 1, 2) == {"row": [], "col": []}


def test_the_decision_compares_with_a_uniform_of_unlimited_precision():
    """Fed fixed outputs, a decision equals x > 0.m1 m2 m3 ... (base 2^32) computed in fractions,
    ties included (x made to share its leading words with the draw)."""
    rng = random.Random(12)
    for trial in range(3000):
        words = [rng.getrandbits(32) for _ in range(40)]
        kind = trial % 3
        if kind == 0:
            x = rng.random()
        elif kind == 1:  # ties the first word
            x = (words[0] + rng.random()) / 2**32
        else:  # ties the first two words: exactly representable only for some; use 52 bits
            x = float(Fraction(words[0] * 2**20 + (words[1] >> 12), 2**52) + Fraction(rng.getrandbits(20), 2**84))
        feed = iter(words)
        decision, remainder = skip_reference.first_decision(x, next(feed))
        if decision is None:
            decision = skip_reference.resolve(remainder, lambda: next(feed))
        u_low = sum(Fraction(w, 2 ** (32 * (i + 1))) for i, w in enumerate(words))
        # x has at most 53 significant bits above 2^-1074, so 40 words decide it
        assert decision == (Fraction(x) > u_low), (trial, x)


def test_rate_bins_round_up():
    rng = random.Random(13)
    for _ in range(20000):
        r = rng.random() ** rng.choice([1, 5, 40, 300])
        if not r > 0:
            continue
        k = skip_reference.bin_of(r)
        assert skip_reference.bin_rate(k) >= r
        if k < skip_reference.K_MAX:
            assert skip_reference.bin_rate(k + 1) < r
    for k in range(0, 200):
        assert skip_reference.bin_of(skip_reference.bin_rate(k)) == k
    assert skip_reference.bin_of(1.0) == 0 and skip_reference.bin_of(5e-324) == skip_reference.K_MAX



def test_the_eighths_are_the_least_doubles_above_the_powers():
    """E[j] >= 2^(-j/8) > the double below E[j], in exact arithmetic (E[j]^8 against 2^-j)."""
    for j, e in enumerate(skip_reference.EIGHTHS):
        power = Fraction(1, 2**j)
        assert Fraction(e) ** 8 >= power and Fraction(math.nextafter(e, 0.0)) ** 8 < power, j

# A flat model whose bound is tight: p = a for every pair, a just below the bin rate T[26]
# (rates rounded down a bin then fall 8 % short of p), and the uniform model of degree 20.
TIGHT_A = skip_reference.bin_rate(26) * (1 - 2.0**-30)
FAULTS = {
    "bounds a quarter of p, flat": ({"rate_scale": 0.25}, 6, lambda p: dd2_case(150, TIGHT_A, 0.0, uniform_points(150, 4), p)),
    "rates rounded down a bin, flat": ({"bin_shift": 1}, 6, lambda p: dd2_case(150, TIGHT_A, 0.0, uniform_points(150, 4), p)),
    "bounds a quarter of p, degree 20": ({"rate_scale": 0.25}, 16,
                                          lambda p: dd2_case(500, 1.0, degree_rate(500, 20), uniform_points(500, 1), p)),
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_the_check_sees_a_deliberate_fault(fault):
    params, seeds, case = FAULTS[fault]
    n, sample, probability = case(params)
    failures, summary = distribution_check(sample, n, probability, range(seeds))
    assert failures, f"{fault} passed unnoticed: {summary}"
    n, sample, probability = case(None)  # the same case without the fault passes
    failures, summary = distribution_check(sample, n, probability, range(seeds))
    assert not failures, f"{fault}, without the fault: {failures} ({summary})"


def lists_of_every_row(n, xyz, a, b, params):
    """(row, near positions, [(k0, positions)]) for every row, as the sweep reads them."""
    full = {**skip_reference.DEFAULTS, **params}
    classes = skip_reference.whole_targets(n, xyz)
    order = classes[0][1]

    def bound(tau, c, gbox, box):
        return skip_reference.rule_bound(a, b, gbox, box)

    out = []
    for box, begin, end in skip_reference.row_groups(classes[0], full["group"]):
        found = skip_reference.candidates(box, 0, classes, bound, full)
        for row in order[begin:end]:
            if full["row_rates"]:
                out.append((row, *skip_reference.row_lists(list(xyz[row]), 0, found, bound, full)))
            else:
                out.append((row, *skip_reference.group_rate_lists(found, full)))
    placed = {row for row, _, _ in out}
    for row in range(n):
        if row not in placed:
            point = list(xyz[row])
            found = skip_reference.candidates((point, point), 0, classes, bound, full)
            out.append((row, *skip_reference.group_rate_lists(found, full)))
    return order, out


@pytest.mark.parametrize("params", [{}, FAR, GROUP_RATES, {**FAR, **GROUP_RATES}],
                         ids=["definition", "far runs", "group rates", "group rates, far runs"])
@pytest.mark.parametrize("b", [20.0, 0.0, -1.5])
def test_every_pair_lies_in_one_entry_and_a_run_never_undersamples(params, b):
    """Each pair of p > 0 is in exactly one near entry or far run, and clamp(p) <= T[k0] in its run."""
    n, a = 300, 0.7
    xyz = hostile_points(n, 14)
    order, rows = lists_of_every_row(n, xyz, a, b, params)
    for row, near, runs in rows:
        seen = [0] * n
        for begin, end in near:
            for position in range(begin, end):
                seen[order[position]] += 1
        for k0, ranges in runs:
            for begin, end in ranges:
                for position in range(begin, end):
                    col = order[position]
                    seen[col] += 1
                    p = decayed(a, b, distance(xyz[row], xyz[col]))
                    assert not (p > skip_reference.bin_rate(k0)) or col == row, (row, col, p, k0)
        for col in range(n):
            p = decayed(a, b, distance(xyz[row], xyz[col]))
            assert seen[col] <= 1, (row, col)
            assert seen[col] == 1 or not p > 0 or col == row, (row, col, p)


def test_a_row_segment_starts_where_the_block_stream_gets_after_its_outputs():
    from reference import next_u32, pcg32_seeded
    rng = pcg32_seeded(123, 456)
    ahead = skip_reference.advanced(rng, 1000)
    for _ in range(1000):
        next_u32(rng)
    assert ahead == rng
    assert skip_reference.advanced(rng, 0) == rng
