"""The README's recipes, run as written: each code block of the section on NumPy, SciPy,
networkx and igraph is taken from README.md and executed, and what it builds is checked
against the sampled edges."""

import re
from pathlib import Path

import korvex
import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
SECTION = "## From the result to NumPy, SciPy, networkx and igraph"


def recipe_blocks():
    text = README.read_text()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return re.findall(r"```python\n(.*?)```", text[start:end], flags=re.S)


# Graphs swapped in for the set-up's example: many isolated nodes, and no edge at all.
GRAPHS = {
    "example": None,
    "sparse": lambda n: korvex.ER(n, 0.3 / n, 2, 3, 4),
    "empty": lambda n: korvex.ER(n, 0.0, 2, 3, 4),
}


def run_recipes(*needles, graph="example"):
    """Executes the set-up block, the NumPy block and the blocks containing each needle,
    on the set-up's graph or on one of GRAPHS."""
    blocks = recipe_blocks()
    chosen = [b for needle in needles for b in blocks[2:] if needle in b]
    assert len(chosen) == len(needles), "a recipe went missing from README.md"
    namespace: dict = {}
    exec(compile(blocks[0], str(README), "exec"), namespace)
    if GRAPHS[graph]:
        namespace["g"] = GRAPHS[graph](namespace["n"])
    for block in [blocks[1]] + chosen:
        exec(compile(block, str(README), "exec"), namespace)
    return namespace


def isolated(g, n):
    return n - len(set(g["row"]) | set(g["col"]))


def test_the_section_holds_all_recipes():
    blocks = recipe_blocks()
    assert len(blocks) == 5
    for needle in ("import korvex", "import numpy", "import scipy", "import networkx", "import igraph"):
        assert sum(needle in b for b in blocks) == 1, needle


@pytest.mark.parametrize("graph", GRAPHS)
def test_numpy_recipe(graph):
    np = pytest.importorskip("numpy")
    ns = run_recipes(graph=graph)
    g, n = ns["g"], ns["n"]
    pairs = list(zip(g["row"], g["col"]))
    assert len(pairs) > n or graph != "example", "the example graph should have edges"
    for name in ("row", "col"):
        assert ns[name].dtype == np.int32 and ns[name].tolist() == g[name], name
    assert ns["edges"].shape == (len(pairs), 2)
    assert [tuple(e) for e in ns["edges"].tolist()] == pairs
    adjacency = ns["adjacency"]
    assert adjacency.shape == (n, n) and int(adjacency.sum()) == len(pairs)
    assert set(zip(*(a.tolist() for a in np.nonzero(adjacency)))) == set(pairs)


def test_numpy_recipe_holds_the_largest_node_index():
    pytest.importorskip("numpy")
    largest = 2**31 - 2  # n is a signed 32-bit int
    assert run_recipes()["node_array"]([largest, 0, largest - 1]).tolist() == [largest, 0, largest - 1]


@pytest.mark.parametrize("graph", GRAPHS)
def test_scipy_recipe(graph):
    np = pytest.importorskip("numpy")
    pytest.importorskip("scipy")
    ns = run_recipes("import scipy", graph=graph)
    g, n, csr = ns["g"], ns["n"], ns["csr"]
    assert csr.shape == (n, n) and csr.nnz == len(g["row"])
    assert (csr.toarray() == ns["adjacency"]).all()
    assert ns["out_degree"].tolist() == np.bincount(g["row"], minlength=n).tolist()
    for i in sorted(set(g["row"]))[:3]:
        targets = csr.indices[csr.indptr[i]:csr.indptr[i + 1]].tolist()
        assert targets == [c for r, c in zip(g["row"], g["col"]) if r == i]


@pytest.mark.parametrize("graph", GRAPHS)
def test_networkx_recipe(graph):
    pytest.importorskip("numpy")
    nx = pytest.importorskip("networkx")
    ns = run_recipes("import networkx", graph=graph)
    g, n, G = ns["g"], ns["n"], ns["G"]
    assert G.is_directed() and sorted(G.nodes()) == list(range(n))
    assert sorted(G.edges()) == sorted(zip(g["row"], g["col"]))
    assert nx.number_of_isolates(G) == isolated(g, n)
    assert isolated(g, n) > 0 or graph == "example"


@pytest.mark.parametrize("graph", GRAPHS)
def test_igraph_recipe(graph):
    pytest.importorskip("numpy")
    pytest.importorskip("igraph")
    ns = run_recipes("import igraph", graph=graph)
    g, n, h = ns["g"], ns["n"], ns["h"]
    assert h.is_directed() and h.vcount() == n
    assert h.get_edgelist() == list(zip(g["row"], g["col"]))
    assert h.degree().count(0) == isolated(g, n)
