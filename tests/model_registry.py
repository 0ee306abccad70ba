"""The models as the tests, the known-answer generator and the benchmarks see them.

One entry per model, in the order the module registers them. An entry names the model's
parameters between `n` and the run settings, each with its kind (KINDS: how it converts,
what it is typed as, what a short one is), its pure-Python reference (tests/reference.py),
and the inputs the tests call it with:

- `example(nodes)`: a valid call on given nodes (`Nodes`), with edges for n > 1;
- `cases()`: (label, inputs) that reach every branch of the probability, which
  tests/test_models.py compares with the reference edge for edge;
- `pinned(grid)`: (label, inputs, threads, seeds) calls whose edges
  tests/data/known_answers.json holds; `grid` is the generator's integer-formula inputs;
- `rules`: for each way the model decides the pair (0, 1) of two nodes, the inputs that
  make it decide by a given probability (or amplitude and decay rate), for the tests of
  decisions on and one ulp beside a draw.

Inputs are the model inputs alone: a tuple (n, parameter, ...). The run settings are added
by `call` (any module's, such as korvex_scale's keywords `workers`, `threads`, `seed1`,
`seed2`, ...), `run` (korvex's threads, seed1, seed2) and `expected` (the reference's), so
that every module is called with the very same inputs.
"""

import math
import random
from dataclasses import dataclass, field
from typing import Callable

import reference

NAN = math.nan
INF = math.inf

# How a parameter converts and is checked: "double" a Python float (a probability or an
# amplitude), "decay" a float that multiplies a distance; "table" a probability per
# (source type, target type); "rules" an (a, b) pair per source type; "rule_table" an
# (a, b) pair per type pair; "types" a type 0..255 per node; "xyz" a position per node;
# "depths" a depth per node.
KINDS = ("double", "decay", "table", "rules", "rule_table", "types", "xyz", "depths")
SCALAR_KINDS = ("double", "decay")
NODE_KINDS = ("types", "xyz", "depths")  # one entry per node: an input shorter than n is refused
TABLE_KINDS = ("table", "rules", "rule_table")  # indexed by node type


@dataclass(frozen=True)
class PairRule:
    """One way a model decides the pair (0, 1) of a two-node graph. `inputs(p)` for a
    probability model, `inputs(a, b, xyz)` for a distance model; `halved` when the rule is
    ((a1 * a2) * exp(d * -(b1 + b2))) * 0.5, given as a1 = a, a2 = 1, b1 = b2 = b / 2."""

    name: str
    model: str
    inputs: Callable
    distance: bool = True
    halved: bool = False

    def combine(self, e, a):
        """The probability from exp's value e and the amplitude a, as the model rounds it."""
        return (a * 1.0 * e) * 0.5 if self.halved else e * a

    def decay_used(self, b):
        return b / 2 + b / 2 if self.halved else b


@dataclass(frozen=True)
class Model:
    name: str
    parameters: tuple  # ((name, kind), ...), the inputs between n and the run settings
    reference: Callable
    example: Callable  # Nodes -> inputs
    cases: Callable  # () -> [(label, inputs)]
    pinned: Callable  # grid -> [(label, inputs, threads, seeds)]
    rules: tuple = field(default=())

    @property
    def names(self):
        return [name for name, _ in self.parameters]

    def kind(self, parameter):
        return dict(self.parameters, n="int32")[parameter]

    def keywords(self, inputs):
        """The inputs by parameter name."""
        return dict(zip(["n", *self.names], inputs))

    def empty(self, n=0):
        """Inputs with nothing in any list: valid for n <= 1."""
        return (n, *(0.5 if kind in SCALAR_KINDS else [] for _, kind in self.parameters))


def call(module, model, inputs, *settings, **keyword_settings):
    """The model's function of `module`, given the model inputs by position and then the
    module's own run settings (korvex: threads, seed1, seed2; korvex_scale: keywords only)."""
    return getattr(module, model.name)(*inputs, *settings, **keyword_settings)


def run(model, inputs, threads, seed1, seed2, module=None):
    """korvex's result (or that of a module with the same run settings)."""
    if module is None:
        import korvex as module
    return call(module, model, inputs, threads, seed1, seed2)


def expected(model, inputs, threads, seed1, seed2):
    return model.reference(*inputs, threads, seed1, seed2)


# Seed pairs used across the comparisons: zero, small, one below the automatic value on
# both sides, and arbitrary large values.
SEEDS = [(0, 0), (42, 54), (2**64 - 2, 2**64 - 2), (12345678901234567890, 987654321), (7, 2**63 + 7)]
THREADS = (1, 2, 3, 7, 8, 30)


def compare(model, inputs, threads=THREADS, seeds=SEEDS[:3]):
    """The module against the reference, edge for edge, for every thread count and seed pair."""
    model = MODELS[model] if isinstance(model, str) else model
    for count in threads:
        for seed1, seed2 in seeds:
            want = expected(model, inputs, count, seed1, seed2)
            assert run(model, inputs, count, seed1, seed2) == want, (model.name, inputs[0], count, seed1, seed2)


# ---- node inputs ------------------------------------------------------------------------

def positions(n, seed, spread=10.0, special=()):
    """Points in a cube of side `spread`; node 3 sits on node 1 and every seventh node
    after it on the node two before (d = 0); the special values replace the x coordinate
    of nodes 1, 6, 11, ..."""
    rng = random.Random(seed)
    points = [(rng.uniform(0, spread), rng.uniform(0, spread), rng.uniform(0, spread)) for _ in range(n)]
    for i in range(3, n, 7):
        points[i] = points[i - 2]
    for i, value in zip(range(1, n, 5), special):
        points[i] = (value, points[i][1], points[i][2])
    return points


def cycling_types(n, count, step=7, offset=3):
    return [(i * step + offset) % count for i in range(n)]


@dataclass(frozen=True)
class Nodes:
    """What every model may read of n nodes: their positions, types (below `type_count`)
    and depths."""

    n: int
    xyz: list
    types: list
    depths: list
    type_count: int = 2

    @staticmethod
    def line(n):
        """Nodes on a line, all of type 0, depths 0, 1, 2 repeating."""
        return Nodes(n, [(float(i), 0.0, 0.0) for i in range(n)], [0] * n, [float(i % 3) for i in range(n)], 1)


SPECIAL_COORDINATES = [(), (NAN,), (INF, -INF), (1e308, -1e308)]
SIZES = (0, 1, 2, 9, 40, 71)


# ---- ER ---------------------------------------------------------------------------------

def _er_pinned(g):
    calls = [
        ("ER n 0", [0, 0.5], 3, (1, 2)),
        ("ER n 1", [1, 1.0], 1, (1, 2)),
        ("ER n 4", [4, 0.5], 1, g.PUBLISHED),
        ("ER n 4", [4, 0.5], 2, g.PUBLISHED),
        ("ER n 5, more workers than rows", [5, 0.5], 40, g.PUBLISHED),
        ("ER n 23", [23, 0.3], 3, (0, 0)),
        ("ER n 23, p 1 - 2^-25", [23, 1 - 2.0**-25], 7, g.BELOW_AUTO),
        ("ER n 30, p 2^-26 (only a draw of 0 passes)", [30, 2.0**-26], 2, g.TOP_BIT),
        ("ER n 6, p NaN", [6, NAN], 2, (3, 4)),
        ("ER n 6, p -0.5", [6, -0.5], 2, (3, 4)),
        ("ER n 6, p 2", [6, 2.0], 2, (3, 4)),
        ("ER n 150, p 0.5 + 2^-30", [150, 0.5 + 2.0**-30], 5, (3, 4)),
        ("ER n 200", [200, 0.05], 1, g.LARGE),
        ("ER n 200", [200, 0.05], 4, g.PUBLISHED),
    ]
    return calls


ER = Model(
    name="ER",
    parameters=(("p", "double"),),
    reference=reference.ER,
    example=lambda nodes: (nodes.n, 0.5),
    # tests/test_er.py compares ER over every seed pair and up to 40 threads.
    cases=lambda: [],
    pinned=_er_pinned,
    rules=(PairRule("ER", "ER", lambda p: [2, p], distance=False),),
)


# ---- SBM --------------------------------------------------------------------------------

SBM_TABLES = {
    "special probabilities": [[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]],
    "ragged rows": [[0.2, 0.5], [0.7, 0.1, 0.9], [0.4, 0.4, 0.6, 0.99]],  # types 0 and 1 only
    "one probability": [[0.05] * 5 for _ in range(5)],
    "near certain and infinite": [[1 - 2.0**-25, 2.0**-26, INF], [0.999, 0.001, 0.5], [0.1, 0.2, 0.3]],
    # more types than one vector register of thresholds holds
    "20 types": [[((s * 13 + t * 7) % 11) / 10 for t in range(20)] for s in range(20)],
}


def _sbm_cases():
    cases = []
    for label, table in SBM_TABLES.items():
        count = min(len(row) for row in table)
        for n in (0, 1, 2, 9, 19, 33, 40, 71):
            cases.append((f"{label}, n {n}", (n, table, cycling_types(n, count))))
    return cases


def _sbm_pinned(g):
    special = [[0.3, 0.9, 0.0], [-1.0, NAN, 2.0], [0.5 + 2.0**-30, 1e-9, 1.0]]
    five = [[((s * 13 + t * 7) % 11) / 10 for t in range(5)] for s in range(5)]
    ragged = [[0.2, 0.5], [0.7, 0.1, 0.9]]
    return [
        ("SBM n 19, special probabilities", [19, special, g.node_types(19, 3)], 1, g.PUBLISHED),
        ("SBM n 19, special probabilities", [19, special, g.node_types(19, 3)], 3, (0, 0)),
        ("SBM n 12, ragged table", [12, ragged, g.node_types(12, 2)], 2, g.TOP_BIT),
        ("SBM n 150, 5 types", [150, five, g.node_types(150, 5)], 1, g.PUBLISHED),
        ("SBM n 150, 5 types", [150, five, g.node_types(150, 5)], 4, g.LARGE),
    ]


SBM = Model(
    name="SBM",
    parameters=(("pathways", "table"), ("mtypes", "types")),
    reference=reference.SBM,
    example=lambda nodes: (nodes.n, [[0.5, 0.9], [0.2, 0.7]][: nodes.type_count], nodes.types),
    cases=_sbm_cases,
    pinned=_sbm_pinned,
    # source type 1, target type 0
    rules=(PairRule("SBM", "SBM", lambda p: [2, [[0.2, 0.4], [p, 0.6]], [1, 0]], distance=False),),
)


# ---- DD2 --------------------------------------------------------------------------------

# (a, b): certain, impossible and growing probabilities, NaN and infinite parameters,
# products that underflow or overflow.
DECAYS = [
    (0.9, 0.3), (1.0, 0.0), (2.0, 0.05), (2.0, 0.5), (0.5, -0.2), (1.0, -800.0), (0.5, 1e300), (1e300, 50.0),
    (0.0, 1.0), (-1.0, 0.1), (0.8, INF), (0.8, -INF), (NAN, 0.1), (0.7, NAN), (INF, 0.1), (5e-324, -1.0),
    (1e-300, 1e-3), (0.3, 1e-300), (0.6, 1e6),
]


def _dd2_cases():
    cases = [(f"a {a} b {b}, n {n}", (n, a, b, positions(n, n))) for a, b in DECAYS for n in SIZES]
    cases += [(f"a {a} b {b}, n 17, x {special}", (17, a, b, positions(17, 3, special=special)))
              for special in SPECIAL_COORDINATES[1:] for a, b in DECAYS]
    xyz = positions(30, 5)
    xyz[2], xyz[5], xyz[7], xyz[8] = (NAN, 0.0, 0.0), (INF, 1.0, 1.0), (1e200, -1e200, 0.0), (-INF, 0.0, 0.0)
    cases += [(f"a {a} b {b}, non-finite and huge coordinates", (30, a, b, xyz))
              for a, b in [(0.9, 0.3), (0.9, -0.3), (2.0, 0.0), (0.9, 1e-200)]]
    return cases


def _dd2_pinned(g):
    return [
        ("DD2 n 40", [40, 0.9, 0.3, g.positions(40, 1)], 1, g.PUBLISHED),
        ("DD2 n 40", [40, 0.9, 0.3, g.positions(40, 1)], 3, g.BELOW_AUTO),
        ("DD2 n 40, growing with distance", [40, 0.05, -0.2, g.positions(40, 2)], 2, (0, 0)),
        ("DD2 n 120", [120, 2.0, 0.5, g.positions(120, 3)], 6, g.LARGE),
        ("DD2 n 120", [120, 0.7, 0.2, g.positions(120, 4)], 1, (0, 0)),
        ("DD2 n 8, coincident positions, a 1", [8, 1.0, 7.0, g.coincident(8)], 2, (3, 4)),
        ("DD2 n 8, coincident positions, a 0.6", [8, 0.6, 7.0, g.coincident(8)], 2, (3, 4)),
        ("DD2 n 8, coincident positions, b inf", [8, 1.0, INF, g.coincident(8)], 2, (3, 4)),
    ]


DD2 = Model(
    name="DD2",
    parameters=(("a", "double"), ("b", "decay"), ("xyz", "xyz")),
    reference=reference.DD2,
    example=lambda nodes: (nodes.n, 0.9, 0.3, nodes.xyz),
    cases=_dd2_cases,
    pinned=_dd2_pinned,
    rules=(PairRule("DD2", "DD2", lambda a, b, xyz: [2, a, b, xyz]),),
)


# ---- DD3 --------------------------------------------------------------------------------

DD3_PARAMETERS = [  # (a1, b1, a2, b2)
    (0.9, 0.2, 0.6, 0.4), (0.9, 0.3, 0.4, 0.1), (1.0, 0.0, 1.0, 0.0), (1.0, 0.0, 2.0, 0.5), (-0.8, 0.1, -0.9, 0.05),
    (0.5, -0.1, 0.6, 0.2), (0.7, INF, 0.8, -INF), (0.9, 0.1, 0.8, INF), (2.0, -1.0, 0.3, 1.0), (NAN, 0.1, 0.5, 0.1),
    (0.5, 1e-300, 0.5, -1e-300), (1e-200, 0.1, 1e-200, 0.1), (3.0, 0.05, 3.0, 0.05),
]
DEPTH_SETS = {
    "depths 0 to 3, one NaN": lambda i: NAN if i == 6 else float(i % 4),
    "zeros, infinities, NaN": lambda i: [0.0, -0.0, INF, -INF, NAN, 1.0][i % 6],
    "equal depths": lambda i: 2.5,  # only the equal-depth rule
}
# Depths compare through their ranks: +0 and -0 tie, infinities tie with themselves (their
# difference is NaN), subnormals and huge values keep their order.
AWKWARD_DEPTHS = [0.0, -0.0, INF, -INF, NAN, 5e-324, -5e-324, 1e308, -1e308, 1.0, 1.0 + 2.0**-52]


def _dd3_cases():
    first = next(iter(DEPTH_SETS.values()))
    cases = [(f"{parameters}, n {n}", (n, *parameters, positions(n, n + 1), [first(i) for i in range(n)]))
             for parameters in DD3_PARAMETERS for n in SIZES]
    cases += [(f"{parameters}, n 18, {label}, x {special}",
               (18, *parameters, positions(18, 5, special=special), [depth(i) for i in range(18)]))
              for parameters in DD3_PARAMETERS for label, depth in DEPTH_SETS.items()
              for special in SPECIAL_COORDINATES[:2]]
    depths = [AWKWARD_DEPTHS[(i * 7) % len(AWKWARD_DEPTHS)] for i in range(40)]
    cases.append(("awkward depths", (40, 0.9, 0.3, 0.4, 0.1, positions(40, 12), depths)))
    return cases


def _dd3_pinned(g):
    rules = [0.9, 0.2, 0.6, 0.4]
    return [
        ("DD3 n 40", [40, *rules, g.positions(40, 5), g.layered_depths(40)], 1, g.PUBLISHED),
        ("DD3 n 40", [40, *rules, g.positions(40, 5), g.layered_depths(40)], 4, (0, 0)),
        ("DD3 n 120", [120, 1.5, 0.3, 0.8, 0.6, g.positions(120, 6), g.layered_depths(120)], 3, g.LARGE),
        ("DD3 n 9, coincident positions", [9, 1.0, 3.0, 0.8, 2.0, g.coincident(9), g.layered_depths(9)], 2,
         g.TOP_BIT),
    ]


DD3 = Model(
    name="DD3",
    parameters=(("a1", "double"), ("b1", "decay"), ("a2", "double"), ("b2", "decay"), ("xyz", "xyz"),
                ("depths", "depths")),
    reference=reference.DD3,
    example=lambda nodes: (nodes.n, 0.9, 0.3, 0.7, 0.2, nodes.xyz, nodes.depths),
    cases=_dd3_cases,
    pinned=_dd3_pinned,
    rules=(
        PairRule("DD3 depth rising", "DD3", lambda a, b, xyz: [2, a, b, 0.4, 0.4, xyz, [0.0, 1.0]]),
        PairRule("DD3 depth falling", "DD3", lambda a, b, xyz: [2, 0.4, 0.4, a, b, xyz, [1.0, 0.0]]),
        PairRule("DD3 equal depths", "DD3", lambda a, b, xyz: [2, a, b / 2, 1.0, b / 2, xyz, [0.5, 0.5]],
                 halved=True),
    ),
)


# ---- DD2_block_pre ----------------------------------------------------------------------

# (a, b) rules of the block models
BLOCK_RULES = [(0.9, 0.3), (1.0, 0.0), (2.0, 0.1), (0.4, -0.5), (0.0, 0.0), (0.0, 0.5), (-1.0, 0.2), (0.8, INF),
               (NAN, 0.1), (NAN, 1.0), (3.0, 0.7), (0.8, 1e-300), (0.4, INF)]
BLOCK_SIZES = (0, 1, 2, 9, 16, 29, 40, 71)


def _dd2_block_pre_cases():
    return [(f"n {n}, x {special}", (n, BLOCK_RULES, cycling_types(n, len(BLOCK_RULES), 5, 1),
                                     positions(n, n + 2, special=special)))
            for n in BLOCK_SIZES for special in SPECIAL_COORDINATES[:2]]


def _dd2_block_pre_pinned(g):
    rules = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [0.8, 1e-300]]
    return [
        ("DD2_block_pre n 40", [40, rules, g.node_types(40, 5), g.positions(40, 7)], 1, g.PUBLISHED),
        ("DD2_block_pre n 40", [40, rules, g.node_types(40, 5), g.positions(40, 7)], 2, g.TOP_BIT),
        ("DD2_block_pre n 120", [120, rules, g.node_types(120, 5), g.positions(120, 8)], 5, g.LARGE),
    ]


DD2_block_pre = Model(
    name="DD2_block_pre",
    parameters=(("pathways", "rules"), ("mtypes", "types"), ("xyz", "xyz")),
    reference=reference.DD2_block_pre,
    example=lambda nodes: (nodes.n, [(0.9, 0.3), (0.6, 0.1)][: nodes.type_count], nodes.types, nodes.xyz),
    cases=_dd2_block_pre_cases,
    pinned=_dd2_block_pre_pinned,
    rules=(PairRule("DD2_block_pre", "DD2_block_pre", lambda a, b, xyz: [2, [[0.3, 0.3], [a, b]], [1, 0], xyz]),),
)


# ---- DD2_block --------------------------------------------------------------------------

def _dd2_block_cases():
    table = [[BLOCK_RULES[(s * 3 + t) % len(BLOCK_RULES)] for t in range(4)] for s in range(4)]
    cases = [(f"n {n}, x {special}", (n, table, cycling_types(n, 4, 3, 2), positions(n, n + 3, special=special)))
             for n in BLOCK_SIZES for special in SPECIAL_COORDINATES[:2]]
    twenty = [[(0.2 + ((s + 2 * t) % 7) / 8, 0.05 * (1 + (s * t) % 4)) for t in range(20)] for s in range(20)]
    cases.append(("20 types", (71, twenty, cycling_types(71, 20, 7, 0), positions(71, 10))))
    return cases


def _dd2_block_pinned(g):
    pairs = [[0.9, 0.3], [2.0, 0.1], [0.0, 0.5], [0.5, -0.2], [1.0, 0.0], [0.4, INF], [0.8, 1e-300]]
    table = [[pairs[(s * 3 + t) % len(pairs)] for t in range(3)] for s in range(3)]
    return [
        ("DD2_block n 40", [40, table, g.node_types(40, 3), g.positions(40, 9)], 1, g.PUBLISHED),
        ("DD2_block n 40", [40, table, g.node_types(40, 3), g.positions(40, 9)], 3, (0, 0)),
        ("DD2_block n 120", [120, table, g.node_types(120, 3), g.positions(120, 10)], 4, g.LARGE),
    ]


DD2_block = Model(
    name="DD2_block",
    parameters=(("pathways", "rule_table"), ("mtypes", "types"), ("xyz", "xyz")),
    reference=reference.DD2_block,
    example=lambda nodes: (nodes.n, [[(0.9, 0.3), (0.6, 0.1)], [(0.5, 0.2), (1.0, 0.5)]][: nodes.type_count],
                           nodes.types, nodes.xyz),
    cases=_dd2_block_cases,
    pinned=_dd2_block_pinned,
    rules=(PairRule("DD2_block", "DD2_block",
                    lambda a, b, xyz: [2, [[[0.3, 0.3], [a, b]], [[0.1, 0.1], [0.2, 0.2]]], [0, 1], xyz]),),
)


# ---- the registry -----------------------------------------------------------------------

MODELS = {model.name: model for model in (ER, SBM, DD2, DD3, DD2_block_pre, DD2_block)}
NAMES = list(MODELS)
RULES = {rule.name: rule for model in MODELS.values() for rule in model.rules}

# The decisions beside a draw pinned in tests/data/known_answers.json, in the file's
# order: (rule, m) decides by the draw m * 2^-24; distance rules add the distance d and
# the decay rate b, chosen so that an amplitude exists on and one ulp to either side.
PINNED_DECISIONS = [
    ("ER", 0x800000), ("SBM", 0xABCDEF),
    ("DD2", 0x800000, 1.0, 0.5), ("DD2_block_pre", 2**14, 40.0, 0.2), ("DD2_block", 1, 0.25, 2.0),
    ("DD3 depth rising", 0xABCDEF, 3.7, 0.01), ("DD3 depth falling", 33, 2.0**0.5, 1.0),
    ("DD3 equal depths", 1000, 1.0, 0.5),
]


def table_parameter(model):
    """The name of the model's parameter indexed by node type, or None."""
    return next((name for name, kind in model.parameters if kind in TABLE_KINDS), None)


def example_nodes(n, seed=1, type_count=2):
    """Random nodes with edges to spare: positions in a cube of side 10, types below
    type_count, depths 0 to 3."""
    rng = random.Random(seed)
    return Nodes(n, positions(n, seed), [rng.randrange(type_count) for _ in range(n)],
                 [float(rng.randrange(4)) for _ in range(n)], type_count)
