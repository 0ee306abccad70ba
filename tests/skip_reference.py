"""A deliberately simple pure-Python model of the skip method (README.md, "The skip
stream"): the same block streams, trees of targets, jumps and acceptances, written from
that definition. Python ints model the 64-bit generator, Python floats are IEEE doubles
rounded one operation at a time, and math.log1p / math.exp / math.sqrt are the C library's
(the jumps' logarithm is the stream's own series, jump_log). Every function returns
{"row": [...], "col": [...]} over all blocks, or over the blocks [first, stop) given as
`blocks`.
"""

import math

from reference import MASK64, dd3_probability, decayed, distance, exp, next_u32, pcg32_seeded

BLOCK_ROWS = 1024
BLOCK_SEED_STEP = 0x9E3779B97F4A7C15
LEAF_NODES = 16
RUN_VISITS = 1.0
BOUND_MARGIN = 1.0 + 2.0**-32


def block_count(n):
    return -(-n // BLOCK_ROWS) if n > 0 else 0


def block_stream(seed1, seed2, block):
    return pcg32_seeded((seed1 + block * BLOCK_SEED_STEP) & MASK64, seed2)


def bits_53(rng):
    high = next_u32(rng) >> 5
    low = next_u32(rng) >> 6
    return (high << 26) | low


def uniform_53(rng):
    return bits_53(rng) * 2.0**-53


SQRT_HALF = float.fromhex("0x1.6a09e667f3bcdp-1")
LN2 = float.fromhex("0x1.62e42fefa39efp-1")
LOG_COEFFICIENTS = [1.0 / (2 * i + 3) for i in range(9)]


def jump_log(rng):
    """log(v) of the jump draw v = K * 2^-53, K = 2^53 - m, by the stream's own series."""
    x = float(2**53 - bits_53(rng))
    fraction, width = math.frexp(x)  # x = fraction * 2^width, fraction in [1/2, 1)
    if fraction < SQRT_HALF:
        f, e = fraction * 2.0, width - 1
    else:
        f, e = fraction, width
    s = (f - 1.0) / (f + 1.0)
    c = LOG_COEFFICIENTS
    z = s * s
    z2 = z * z
    z4 = z2 * z2
    z8 = z4 * z4
    low = (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z)
    high = (c[4] + c[5] * z) + z2 * (c[6] + c[7] * z)
    q = (low + z4 * high) + z8 * c[8]
    t = s + s
    return (e - 53) * LN2 + (t + (t * z) * q)


def clamped(p):
    if not p > 0:
        return 0.0
    return p if p < 1 else 1.0


def geometric_run(rng, rate, length, carry=None):
    """The visited positions of a run, in order; the caller's acceptance draws for a
    position happen before the next jump is drawn. With `carry` (ER's and SBM's runs), a
    jump that ends the run carries the rest of its logarithm into the block's next run that
    draws: carry[0] is that logarithm, or None when nothing is carried."""
    if not rate > 0 or length <= 0:
        return
    if rate >= 1:
        yield from range(length)
        return
    log_miss = math.log1p(-rate)
    per_miss = 1.0 / log_miss
    position = 0
    while True:
        if carry is not None and carry[0] is not None:
            log_v = carry[0]
            carry[0] = None
        else:
            log_v = jump_log(rng)
        jump = log_v * per_miss
        left = length - position
        if not jump < left:
            if carry is not None:
                rest = log_v - float(left) * log_miss
                carry[0] = rest if rest < 0 else 0.0
            return
        position += int(jump)
        yield position
        position += 1
        if position >= length:
            return


# Targets: a class is (type, nodes, tree, unplaced_root); a tree node is
# [begin, end, second, box], box None (not finite) or (low, high).

def is_finite(p):
    return all(math.isfinite(c) for c in p)


def box_of(members, xyz):
    low, high = list(xyz[members[0]]), list(xyz[members[0]])
    for node in members[1:]:
        for axis in range(3):
            v = xyz[node][axis]
            if v < low[axis]:
                low[axis] = v
            if v > high[axis]:
                high[axis] = v
    return (low, high)


def build_tree(nodes, begin, end, xyz, tree):
    box = box_of(nodes[begin:end], xyz)
    index = len(tree)
    tree.append([begin, end, 0, box])
    if end - begin <= LEAF_NODES:
        nodes[begin:end] = sorted(nodes[begin:end])
        return
    low, high = box
    axis = 0
    for a in (1, 2):
        if high[a] - low[a] > high[axis] - low[axis]:
            axis = a
    nodes[begin:end] = sorted(nodes[begin:end], key=lambda i: (xyz[i][axis], i))
    middle = begin + (end - begin) // 2
    build_tree(nodes, begin, middle, xyz, tree)
    tree[index][2] = len(tree)
    build_tree(nodes, middle, end, xyz, tree)


def target_class(node_type, members, xyz):
    tree = []
    if xyz is None:
        return (node_type, members, [[0, len(members), 0, None]], -1)
    placed = [i for i in members if is_finite(xyz[i])]
    unplaced = [i for i in members if not is_finite(xyz[i])]
    nodes = placed + unplaced
    if placed:
        build_tree(nodes, 0, len(placed), xyz, tree)
    unplaced_root = -1
    if unplaced:
        unplaced_root = len(tree)
        tree.append([len(placed), len(nodes), 0, None])
    return (node_type, nodes, tree, unplaced_root)


def whole_targets(n, xyz):
    return [target_class(0, list(range(n)), xyz)]


def targets_by_type(n, mtypes, xyz):
    return [target_class(t, [i for i in range(n) if mtypes[i] == t], xyz)
            for t in sorted(set(mtypes[:n]))]


def box_distance(source, box, b):
    if box is None:
        return math.inf
    low, high = box
    gap = []
    for axis in range(3):
        x = source[axis]
        if b < 0:
            to_low, to_high = abs(x - low[axis]), abs(x - high[axis])
            gap.append(to_low if to_low > to_high else to_high)
        elif x < low[axis]:
            gap.append(low[axis] - x)
        elif x > high[axis]:
            gap.append(x - high[axis])
        else:
            gap.append(0.0 if x == x else x)
    return math.sqrt((gap[0] * gap[0] + gap[1] * gap[1]) + gap[2] * gap[2])


def box_decay(a, b, source, box):
    return decayed(a, b, box_distance(source, box, b))


def sweep(n, classes, exact, bound, probability, seed1, seed2, blocks=None):
    """bound(row, type, box) and probability(row, col) as the model defines them."""
    rows, cols = [], []
    if n < 2:
        return {"row": rows, "col": cols}
    first, stop = blocks if blocks is not None else (0, block_count(n))
    for block in range(first, stop):
        rng = block_stream(seed1, seed2, block)
        carry = [None]  # ER's and SBM's carried jump logarithm: none at a block's start
        for row in range(block * BLOCK_ROWS, min(n, (block + 1) * BLOCK_ROWS)):
            kept = []
            for node_type, nodes, tree, unplaced_root in classes:
                if len(nodes) == 1 and nodes[0] == row:
                    continue
                stack = []
                if unplaced_root >= 0:
                    stack.append(unplaced_root)
                if unplaced_root != 0:
                    stack.append(0)
                while stack:
                    index = stack.pop()
                    begin, end, second, box = tree[index]
                    value = bound(row, node_type, box)
                    rate = clamped(value) if exact else clamped(value * BOUND_MARGIN)
                    if not rate > 0:
                        continue
                    count = end - begin
                    if second != 0 and rate * count > RUN_VISITS:
                        stack.append(second)
                        stack.append(index + 1)
                        continue
                    run = geometric_run(rng, rate, count, carry if exact else None)
                    for position in run:
                        col = nodes[begin + position]
                        if col == row:
                            continue
                        if not exact:
                            u = uniform_53(rng)
                            if not u < clamped(probability(row, col)) / rate:
                                continue
                        kept.append(col)
            kept.sort()
            rows.extend([row] * len(kept))
            cols.extend(kept)
    return {"row": rows, "col": cols}


def ER(n, p, seed1, seed2, blocks=None):
    p = float(p)
    return sweep(n, whole_targets(n, None), True, lambda i, t, box: p, None, seed1, seed2, blocks)


def SBM(n, pathways, mtypes, seed1, seed2, blocks=None):
    def bound(i, t, box):
        return float(pathways[mtypes[i]][t])

    return sweep(n, targets_by_type(n, mtypes, None), True, bound, None, seed1, seed2, blocks)


def DD2(n, a, b, xyz, seed1, seed2, blocks=None):
    a, b = float(a), float(b)
    return sweep(n, whole_targets(n, xyz), False, lambda i, t, box: box_decay(a, b, xyz[i], box),
                 lambda i, j: decayed(a, b, distance(xyz[i], xyz[j])), seed1, seed2, blocks)


def DD3(n, a1, b1, a2, b2, xyz, depths, seed1, seed2, blocks=None):
    a1, b1, a2, b2 = map(float, (a1, b1, a2, b2))

    def bound(i, t, box):
        equal = ((a1 * a2) * exp(box_distance(xyz[i], box, b1 + b2) * -(b1 + b2))) * 0.5
        return max(clamped(box_decay(a1, b1, xyz[i], box)), clamped(box_decay(a2, b2, xyz[i], box)), clamped(equal))

    probability = dd3_probability(a1, b1, a2, b2, xyz, depths)
    return sweep(n, whole_targets(n, xyz), False, bound, probability, seed1, seed2, blocks)


def DD2_block_pre(n, pathways, mtypes, xyz, seed1, seed2, blocks=None):
    def rule(i):
        a, b = pathways[mtypes[i]]
        return float(a), float(b)

    return sweep(n, whole_targets(n, xyz), False, lambda i, t, box: box_decay(*rule(i), xyz[i], box),
                 lambda i, j: decayed(*rule(i), distance(xyz[i], xyz[j])), seed1, seed2, blocks)


def DD2_block(n, pathways, mtypes, xyz, seed1, seed2, blocks=None):
    def rule(i, t):
        a, b = pathways[mtypes[i]][t]
        return float(a), float(b)

    return sweep(n, targets_by_type(n, mtypes, xyz), False, lambda i, t, box: box_decay(*rule(i, t), xyz[i], box),
                 lambda i, j: decayed(*rule(i, mtypes[j]), distance(xyz[i], xyz[j])), seed1, seed2, blocks)
