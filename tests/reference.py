"""A deliberately simple pure-Python model of korvex's sampling.

Written from the model definitions, not from the C++ code: Python ints model the
64-bit generator, Python floats are IEEE doubles rounded one operation at a time, and
math.exp / math.sqrt are the C library's. Every function returns the same
{"row": [...], "col": [...]} dict the module returns.
"""

import math

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1
MULTIPLIER = 6364136223846793005
AUTO_SEED = MASK64


def pcg32_seeded(seed, sequence):
    increment = ((sequence << 1) | 1) & MASK64
    state = 0
    state = (state * MULTIPLIER + increment) & MASK64
    state = (state + seed) & MASK64
    state = (state * MULTIPLIER + increment) & MASK64
    return [state, increment]


def next_u32(rng):
    old = rng[0]
    rng[0] = (old * MULTIPLIER + rng[1]) & MASK64
    xorshifted = (((old >> 18) ^ old) >> 27) & MASK32
    rot = old >> 59
    return ((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & MASK32


def uniform_draw(rng):
    return (next_u32(rng) >> 8) * 2.0**-24


def _wrap_i32(value):
    value &= MASK32
    return value - (1 << 32) if value >= 1 << 31 else value


def worker_seeds(seed1, seed2, threads):
    """Explicit seeds only: the automatic ones come from the clock and thread identity."""
    assert seed1 != AUTO_SEED and seed2 != AUTO_SEED
    return [((seed1 + _wrap_i32(2354 * k)) & MASK64, (seed2 + _wrap_i32(5223 * k)) & MASK64)
            for k in range(threads)]


def sweep(n, threads, seed1, seed2, probability):
    rows, cols = [], []
    for k, (seed, sequence) in enumerate(worker_seeds(seed1, seed2, threads)):
        rng = pcg32_seeded(seed, sequence)
        for row in range(k, n, threads):
            for col in range(n):
                if col == row:
                    continue
                u = uniform_draw(rng)
                p = probability(row, col)
                if p > u:
                    rows.append(row)
                    cols.append(col)
    return {"row": rows, "col": cols}


def exp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def distance(P, Q):
    dx = P[0] - Q[0]
    dy = P[1] - Q[1]
    dz = P[2] - Q[2]
    return math.sqrt((dx * dx + dy * dy) + dz * dz)


def decayed(a, b, d):
    return exp(d * -b) * a


def ER(n, p, threads, seed1, seed2):
    p = float(p)
    return sweep(n, threads, seed1, seed2, lambda i, j: p)


def SBM(n, pathways, mtypes, threads, seed1, seed2):
    return sweep(n, threads, seed1, seed2, lambda i, j: float(pathways[mtypes[i]][mtypes[j]]))


def DD2(n, a, b, xyz, threads, seed1, seed2):
    a, b = float(a), float(b)
    return sweep(n, threads, seed1, seed2, lambda i, j: decayed(a, b, distance(xyz[i], xyz[j])))


def dd3_probability(a1, b1, a2, b2, xyz, depths):
    """DD3's p(i, j), for the exact sweep here and the skip method's reference."""
    a1, b1, a2, b2 = map(float, (a1, b1, a2, b2))

    def probability(i, j):
        delta = depths[i] - depths[j]
        d = distance(xyz[i], xyz[j])
        if delta < 0:
            return decayed(a1, b1, d)
        if delta > 0:
            return decayed(a2, b2, d)
        return ((a1 * a2) * exp(d * -(b1 + b2))) * 0.5

    return probability


def DD3(n, a1, b1, a2, b2, xyz, depths, threads, seed1, seed2):
    return sweep(n, threads, seed1, seed2, dd3_probability(a1, b1, a2, b2, xyz, depths))


def DD2_block_pre(n, pathways, mtypes, xyz, threads, seed1, seed2):
    def probability(i, j):
        a, b = pathways[mtypes[i]]
        return decayed(float(a), float(b), distance(xyz[i], xyz[j]))

    return sweep(n, threads, seed1, seed2, probability)


def DD2_block(n, pathways, mtypes, xyz, threads, seed1, seed2):
    def probability(i, j):
        a, b = pathways[mtypes[i]][mtypes[j]]
        return decayed(float(a), float(b), distance(xyz[i], xyz[j]))

    return sweep(n, threads, seed1, seed2, probability)


def seed_with_first_draw(m, sequence):
    """A seed whose stream (with this sequence) gives m * 2^-24 as its first draw.

    Chooses the state right after seeding so that the rotation is 0 and the xorshifted
    word is m << 8, then inverts the seeding step.
    """
    target = m << 8
    state = 0  # bits 59..63 (the rotation) stay 0, bits 0..26 are free
    for i in range(58, 26, -1):
        bit = ((target >> (i - 27)) & 1) ^ ((state >> (i + 18)) & 1 if i + 18 < 64 else 0)
        state |= bit << i
    increment = ((sequence << 1) | 1) & MASK64
    inverse = pow(MULTIPLIER, -1, 1 << 64)
    seed = (((state - increment) * inverse) - increment) & MASK64
    rng = pcg32_seeded(seed, sequence)
    assert uniform_draw(rng) == m * 2.0**-24
    return seed


def amplitude_giving(target, e, combine):
    """An amplitude a with combine(e, a) == target exactly, or None."""
    a = target / combine(e, 1.0)
    for _ in range(64):
        value = combine(e, a)
        if value == target:
            return a
        a = math.nextafter(a, math.inf if value < target else 0.0)
    return None
