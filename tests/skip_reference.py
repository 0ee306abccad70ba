"""A deliberately simple pure-Python model of the skip method (README.md, "The skip
stream"), written from that definition: the block streams, the jumps' own logarithm and the
trees of targets shared by all models; ER's and SBM's runs per row and class, with the
carry; and the distance models' stream (DD2, DD3, DD2_block_pre, DD2_block): row groups
whose candidates come from bounds of pairs of boxes, each row's own segment of its block's
stream and its own rate bins on its group's candidates, dense decisions for near targets
and binned runs for far ones. Python ints model the 64-bit generator, Python floats are
IEEE doubles rounded one operation at a time, and math.log1p / math.exp / math.sqrt are the
C library's. Every model returns {"row": [...], "col": [...]} over all blocks, or over the
blocks [first, stop) given as `blocks`.

The distance models take `params`, which overrides their constants (DEFAULTS): for the
study of their values (bench/dd_leaf_*), for the variant that bins each candidate once by
its group's rate ("row_rates": False) and for the tests' deliberate faults. The defaults
are the definition's.
"""

import math

from reference import MASK64, MULTIPLIER, dd3_probability, decayed, distance, exp, next_u32, pcg32_seeded

BLOCK_ROWS = 1024
BLOCK_SEED_STEP = 0x9E3779B97F4A7C15
LEAF_NODES = 16


def block_count(n):
    return -(-n // BLOCK_ROWS) if n > 0 else 0


def block_stream(seed1, seed2, block):
    return pcg32_seeded((seed1 + block * BLOCK_SEED_STEP) & MASK64, seed2)


def bits_53(rng):
    high = next_u32(rng) >> 5
    low = next_u32(rng) >> 6
    return (high << 26) | low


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
    """The visited positions of a run, in order. With `carry` (ER's and SBM's runs), a jump
    that ends the run carries the rest of its logarithm into the block's next run that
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


# ---- ER and SBM: one run per row and class ----------------------------------------------

def run_sweep(n, classes, rate_of, seed1, seed2, blocks):
    """classes: (type, nodes in increasing order); rate_of(row, type) the probability."""
    rows, cols = [], []
    if n < 2:
        return {"row": rows, "col": cols}
    first, stop = blocks if blocks is not None else (0, block_count(n))
    for block in range(first, stop):
        rng = block_stream(seed1, seed2, block)
        carry = [None]  # the carried jump logarithm: none at a block's start
        for row in range(block * BLOCK_ROWS, min(n, (block + 1) * BLOCK_ROWS)):
            kept = []
            for node_type, nodes in classes:
                if len(nodes) == 1 and nodes[0] == row:
                    continue
                for position in geometric_run(rng, clamped(rate_of(row, node_type)), len(nodes), carry):
                    if nodes[position] != row:
                        kept.append(nodes[position])
            kept.sort()
            rows.extend([row] * len(kept))
            cols.extend(kept)
    return {"row": rows, "col": cols}


def ER(n, p, seed1, seed2, blocks=None):
    p = float(p)
    return run_sweep(n, [(0, list(range(n)))], lambda i, t: p, seed1, seed2, blocks)


def SBM(n, pathways, mtypes, seed1, seed2, blocks=None):
    classes = [(t, [i for i in range(n) if mtypes[i] == t]) for t in sorted(set(mtypes[:n]))]
    return run_sweep(n, classes, lambda i, t: float(pathways[mtypes[i]][t]), seed1, seed2, blocks)


# ---- Trees of positions -----------------------------------------------------------------
# A class is (type, nodes, tree, unplaced_root); a tree node is [begin, end, second, box]
# over nodes[begin:end], second the index of its second child (0 for a leaf), box None
# (the unplaced leaf) or (low, high).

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
    return [target_class(t, [i for i in range(n) if mtypes[i] == t], xyz) for t in sorted(set(mtypes[:n]))]


# ---- The distance models ----------------------------------------------------------------

DEFAULTS = {
    "row_rates": True,    # each row's own rates on its group's candidates; False: the group's rates
    "group": 64,          # nodes of a row group, at most
    "near_bin": 24,       # leaves of bin <= near_bin (rates >= 1/8) are decided densely
    "run_visits": 1.0,    # a node that is not a leaf is a candidate when T[k] * count <= this
    "merge_visits": 1.0,  # a far run takes in lower bins while they add at most this many visits
    "margin": 1.0 + 2.0**-32,
    "rate_scale": 1.0,    # 1 in the definition; a deliberate fault otherwise (bounds not >= p)
    "bin_shift": 0,       # 0 in the definition; 1 rounds rates down a bin (a deliberate fault)
}

K_MAX = 8000
ROW_SEGMENT = 2**40  # outputs of the block's stream that each row of the block owns
EIGHTHS = [float.fromhex(h) for h in (
    "0x1p+0", "0x1.d5818dcfba488p-1", "0x1.ae89f995ad3aep-1", "0x1.8ace5422aa0dcp-1",
    "0x1.6a09e667f3bcdp-1", "0x1.4bfdad5362a28p-1", "0x1.306fe0a31b716p-1", "0x1.172b83c7d517bp-1")]
TWO_32 = 4294967296.0


def bin_rate(k):
    """T[k] = E[k mod 8] * 2^-(k div 8)."""
    return math.ldexp(EIGHTHS[k % 8], -(k // 8))


def bin_of(r):
    """The largest k <= K_MAX with T[k] >= r, for r in (0, 1]."""
    if r >= 1.0:
        return 0
    _, e = math.frexp(r)  # r in [2^(e-1), 2^e)
    q = -e
    if q >= K_MAX // 8:
        return K_MAX
    j = 0
    for candidate in range(1, 9):
        value = math.ldexp(EIGHTHS[candidate] if candidate < 8 else 0.5, -q)
        if value >= r:
            j = candidate
    return min(K_MAX, 8 * q + j)


def larger(a, b):
    """std::max(a, b): b if a < b, else a."""
    return b if a < b else a


def box_pair_distance(group_box, box, b):
    """d-bar between a row group's box (or a row's point as a box) and a target box (None:
    the unplaced leaf)."""
    if box is None:
        return math.inf
    (gl, gh), (tl, th) = group_box, box
    gaps = []
    for axis in range(3):
        if b < 0:
            far_high, far_low = abs(th[axis] - gl[axis]), abs(gh[axis] - tl[axis])
            gaps.append(far_high if far_high > far_low else far_low)
        else:
            gaps.append(larger(tl[axis] - gh[axis], larger(gl[axis] - th[axis], 0.0)))
    return math.sqrt((gaps[0] * gaps[0] + gaps[1] * gaps[1]) + gaps[2] * gaps[2])


def rule_bound(a, b, group_box, box):
    return decayed(a, b, box_pair_distance(group_box, box, b))


def advanced(rng, steps):
    """The generator `steps` outputs further on: the LCG step composed with itself."""
    multiplier, increment = 1, 0  # the map s -> multiplier * s + increment, so far the identity
    power_m, power_c = MULTIPLIER, rng[1]
    while steps:
        if steps & 1:
            multiplier, increment = (power_m * multiplier) & MASK64, (power_m * increment + power_c) & MASK64
        power_m, power_c = (power_m * power_m) & MASK64, (power_m * power_c + power_c) & MASK64
        steps >>= 1
    return [(multiplier * rng[0] + increment) & MASK64, rng[1]]


# Decisions: keep iff U < x for U = 0.m1 m2 ... in base 2^32, one output at once.

def first_decision(x, m):
    """(True or False, None), or (None, remainder) for a tie."""
    scaled = x * TWO_32
    if scaled >= m + 1:
        return True, None
    if scaled <= m:
        return False, None
    return None, scaled - m


def resolve(remainder, next_output):
    """A tied decision's rest: next_output() gives the row's next 32-bit outputs."""
    while True:
        kept, remainder = first_decision(remainder, next_output())
        if kept is not None:
            return kept


def row_groups(row_tree, group):
    """The row groups of the row tree's placed part: (box, begin, end) in the tree's order."""
    _, _, tree, unplaced_root = row_tree
    groups = []
    if unplaced_root == 0:
        return groups
    stack = [0]
    while stack:
        index = stack.pop()
        begin, end, second, box = tree[index]
        if end - begin <= group or second == 0:
            groups.append((box, begin, end))
            continue
        stack.append(second)
        stack.append(index + 1)
    return groups


def binned(rate, params):
    """The bin of a rate > 0 (with the tests' deliberate faults, when asked for)."""
    return min(K_MAX, bin_of(rate * params["rate_scale"]) + params["bin_shift"])


def candidates(group_box, row_type, classes, bound, params):
    """A group's candidates, in walk order: (leaf?, range, class type, box, bin of the group's rate)."""
    found = []
    offset = 0
    for class_type, nodes, tree, unplaced_root in classes:
        stack = []
        if unplaced_root >= 0:
            stack.append(unplaced_root)
        if unplaced_root != 0:
            stack.append(0)
        while stack:
            index = stack.pop()
            begin, end, second, box = tree[index]
            r = clamped(bound(row_type, class_type, group_box, box) * params["margin"])
            if not r > 0:
                continue
            k = binned(r, params)
            if second == 0 or bin_rate(k) * (end - begin) <= params["run_visits"]:
                found.append((second == 0, (offset + begin, offset + end), class_type, box, k))
            else:
                stack.append(second)
                stack.append(index + 1)
        offset += len(nodes)
    return found


def lists_of(entries, params):
    """(near ranges, far runs) of entries (leaf?, range, bin); a run is (k0, ranges)."""
    near = [span for leaf, span, k in entries if leaf and k <= params["near_bin"]]
    far = [(k, span) for leaf, span, k in entries if not (leaf and k <= params["near_bin"])]
    far.sort(key=lambda entry: entry[0])  # stable
    runs = []
    i = 0
    while i < len(far):
        k0 = far[i][0]
        ranges = []
        while i < len(far) and far[i][0] == k0:
            ranges.append(far[i][1])
            i += 1
        taken = 0
        while i < len(far):
            k, j, count = far[i][0], i, 0
            while j < len(far) and far[j][0] == k:
                count += far[j][1][1] - far[j][1][0]
                j += 1
            if not bin_rate(k0) * (taken + count) <= params["merge_visits"]:
                break
            ranges.extend(span for _, span in far[i:j])
            taken += count
            i = j
        runs.append((k0, ranges))
    return near, runs


def row_lists(point, row_type, found, bound, params):
    """A row's lists from its group's candidates, by the row's own rates (the definition)."""
    entries = []
    for leaf, span, class_type, box, _ in found:
        r = clamped(bound(row_type, class_type, (point, point), box) * params["margin"])
        if r > 0:
            entries.append((leaf, span, binned(r, params)))
    return lists_of(entries, params)


def group_rate_lists(found, params):
    """The lists of the variant "group rates": each candidate at its group's bin."""
    return lists_of([(leaf, span, k) for leaf, span, _, _, k in found], params)


def run_visits(rng, k0, ranges):
    """The visited positions (target order) of a far run, in order."""
    length = sum(end - begin for begin, end in ranges)
    visited = geometric_run(rng, bin_rate(k0), length)
    # Positions of the concatenation to positions of the target order.
    out, start, r = [], 0, 0
    for position in visited:
        while position >= start + (ranges[r][1] - ranges[r][0]):
            start += ranges[r][1] - ranges[r][0]
            r += 1
        out.append(ranges[r][0] + position - start)
    return out


def row_cols(row, self_position, lists, order, probability, rng):
    near, runs = lists
    kept, ties = [], []

    def decide(col, x):
        decision, remainder = first_decision(x, next_u32(rng))
        if decision:
            kept.append(col)
        elif decision is None:
            ties.append((col, remainder))

    for begin, end in near:
        for position in range(begin, end):
            if position != self_position:
                col = order[position]
                decide(col, clamped(probability(row, col)))
    visits = []
    for k0, ranges in runs:
        visits.extend((position, k0) for position in run_visits(rng, k0, ranges) if position != self_position)
    for position, k0 in visits:
        col = order[position]
        decide(col, clamped(probability(row, col)) / bin_rate(k0))
    for col, remainder in ties:
        if resolve(remainder, lambda: next_u32(rng)):
            kept.append(col)
    return sorted(kept)


def distance_sweep(n, xyz, classes, row_tree, row_type, bound, probability, seed1, seed2, blocks, params):
    """bound(row type, class type, box, target box) and probability(row, col) as the model
    defines them; row_tree the tree of all n nodes as one class."""
    params = {**DEFAULTS, **(params or {})}
    rows, cols = [], []
    if n < 2:
        return {"row": rows, "col": cols}
    order = [node for _, nodes, _, _ in classes for node in nodes]
    place = {node: position for position, node in enumerate(order)}
    group_of = {}
    row_nodes = row_tree[1]
    for g, (box, begin, end) in enumerate(row_groups(row_tree, params["group"])):
        for node in row_nodes[begin:end]:
            group_of[node] = (g, box)
    lists = {}
    first, stop = blocks if blocks is not None else (0, block_count(n))
    for block in range(first, stop):
        block_rng = block_stream(seed1, seed2, block)
        for row in range(block * BLOCK_ROWS, min(n, (block + 1) * BLOCK_ROWS)):
            rng = advanced(block_rng, (row - block * BLOCK_ROWS) * ROW_SEGMENT)
            tau = row_type(row)
            point = list(xyz[row])
            if row in group_of:
                g, box = group_of[row]
                if (g, tau) not in lists:
                    lists[(g, tau)] = candidates(box, tau, classes, bound, params)
                found = lists[(g, tau)]
            else:  # an unplaced row: its own group, its point as the box
                found = candidates((point, point), tau, classes, bound, params)
            if params["row_rates"]:
                chosen = row_lists(point, tau, found, bound, params)
            else:
                chosen = group_rate_lists(found, params)
            kept = row_cols(row, place[row], chosen, order, probability, rng)
            rows.extend([row] * len(kept))
            cols.extend(kept)
    return {"row": rows, "col": cols}


def DD2(n, a, b, xyz, seed1, seed2, blocks=None, params=None):
    a, b = float(a), float(b)
    classes = whole_targets(n, xyz)
    return distance_sweep(n, xyz, classes, classes[0], lambda i: 0,
                          lambda tau, c, gbox, box: rule_bound(a, b, gbox, box),
                          lambda i, j: decayed(a, b, distance(xyz[i], xyz[j])), seed1, seed2, blocks, params)


def DD3(n, a1, b1, a2, b2, xyz, depths, seed1, seed2, blocks=None, params=None):
    a1, b1, a2, b2 = map(float, (a1, b1, a2, b2))

    def bound(tau, c, gbox, box):
        equal = ((a1 * a2) * exp(box_pair_distance(gbox, box, b1 + b2) * -(b1 + b2))) * 0.5
        return max(clamped(rule_bound(a1, b1, gbox, box)), clamped(rule_bound(a2, b2, gbox, box)), clamped(equal))

    classes = whole_targets(n, xyz)
    return distance_sweep(n, xyz, classes, classes[0], lambda i: 0, bound,
                          dd3_probability(a1, b1, a2, b2, xyz, depths), seed1, seed2, blocks, params)


def DD2_block_pre(n, pathways, mtypes, xyz, seed1, seed2, blocks=None, params=None):
    def rule(tau):
        a, b = pathways[tau]
        return float(a), float(b)

    classes = whole_targets(n, xyz)
    return distance_sweep(n, xyz, classes, classes[0], lambda i: mtypes[i],
                          lambda tau, c, gbox, box: rule_bound(*rule(tau), gbox, box),
                          lambda i, j: decayed(*rule(mtypes[i]), distance(xyz[i], xyz[j])),
                          seed1, seed2, blocks, params)


def DD2_block(n, pathways, mtypes, xyz, seed1, seed2, blocks=None, params=None):
    def rule(tau, c):
        a, b = pathways[tau][c]
        return float(a), float(b)

    return distance_sweep(n, xyz, targets_by_type(n, mtypes, xyz), whole_targets(n, xyz)[0], lambda i: mtypes[i],
                          lambda tau, c, gbox, box: rule_bound(*rule(tau, c), gbox, box),
                          lambda i, j: decayed(*rule(mtypes[i], mtypes[j]), distance(xyz[i], xyz[j])),
                          seed1, seed2, blocks, params)
