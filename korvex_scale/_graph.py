"""The result of a korvex_scale call: the edges as two NumPy arrays and how they were made."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal

if TYPE_CHECKING:
    import numpy
    import numpy.typing

    Int32Array = numpy.typing.NDArray[numpy.int32]


def _require(module: str, purpose: str, install: str) -> Any:
    """Import `module` for `purpose`, or say what to install."""
    import importlib

    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(f"{purpose} needs {install}: pip install {install}") from error


class Graph:
    """A sampled directed graph: edge ``k`` goes from ``row[k]`` to ``col[k]``.

    Returned by the six sampling functions; it holds no Python object per edge.

    Attributes
    ----------
    row, col : numpy.ndarray of numpy.int32
        Source and target of every edge, C-contiguous and of the same length, in the
        order the parts produced them (part by part, each part in its sweep order).
    n : int
        The number of nodes; node indices run from 0 to ``n - 1``.
    workers : int or None
        The number of random streams of the exact method (None for the skip method).
    seed1, seed2 : int
        The seeds the call used, drawn from the operating system when left out: passing
        them back with the same other arguments reproduces the edges exactly.
    method : str
        ``"exact"`` or ``"skip"``.
    parts : int
        The number of parts of the whole graph for these arguments (for the exact method
        a part is a worker), not only of the shard computed.
    shard : tuple of int
        ``(first, stop)``: the parts ``first .. stop - 1`` whose edges these are.
        ``(0, parts)`` is the whole graph.

    Notes
    -----
    ``len(graph)`` is the number of edges. The conversions `to_scipy`, `to_networkx` and
    `to_igraph` import their library when called, so none of them is needed otherwise.
    """

    __slots__ = ("row", "col", "n", "workers", "seed1", "seed2", "method", "parts", "shard")

    row: Int32Array
    col: Int32Array
    n: int
    workers: int | None
    seed1: int
    seed2: int
    method: str
    parts: int
    shard: tuple[int, int]

    def __init__(self, row: Int32Array, col: Int32Array, n: int, workers: int | None, seed1: int, seed2: int,
                 method: str, parts: int, shard: tuple[int, int]) -> None:
        self.row = row
        self.col = col
        self.n = n
        self.workers = workers
        self.seed1 = seed1
        self.seed2 = seed2
        self.method = method
        self.parts = parts
        self.shard = shard

    def __len__(self) -> int:
        return len(self.row)

    def __repr__(self) -> str:
        workers = "" if self.workers is None else f" workers={self.workers}"
        return (f"<korvex_scale.Graph n={self.n} edges={len(self)} method={self.method!r}{workers} "
                f"seed1={self.seed1} seed2={self.seed2} shard={self.shard} of {self.parts} parts>")

    def to_scipy(self, format: Literal["csr", "coo"] = "csr") -> Any:
        """The adjacency matrix as a SciPy sparse array.

        Parameters
        ----------
        format : {"csr", "coo"}, default "csr"
            ``"csr"`` for a ``scipy.sparse.csr_array``, ``"coo"`` for a ``coo_array``.

        Returns
        -------
        scipy.sparse.csr_array or scipy.sparse.coo_array
            Shape ``(n, n)``, dtype int8, a 1 at ``(row[k], col[k])`` for every edge.

        Raises
        ------
        ValueError
            If `format` is neither ``"csr"`` nor ``"coo"``.
        ImportError
            If SciPy is not installed.
        """
        if format not in ("csr", "coo"):
            raise ValueError(f"format must be 'csr' or 'coo', got {format!r}")
        sparse = _require("scipy.sparse", "Graph.to_scipy", "scipy")
        import numpy

        ones = numpy.ones(len(self.row), dtype=numpy.int8)
        matrix = sparse.coo_array((ones, (self.row, self.col)), shape=(self.n, self.n))
        return matrix.tocsr() if format == "csr" else matrix

    def to_networkx(self) -> Any:
        """The graph as a ``networkx.DiGraph`` with all `n` nodes, isolated ones included.

        Raises
        ------
        ImportError
            If networkx is not installed.
        """
        networkx = _require("networkx", "Graph.to_networkx", "networkx")
        graph = networkx.DiGraph()
        graph.add_nodes_from(range(self.n))
        graph.add_edges_from(zip(self.row.tolist(), self.col.tolist()))
        return graph

    def to_igraph(self) -> Any:
        """The graph as a directed ``igraph.Graph`` with `n` vertices.

        Raises
        ------
        ImportError
            If python-igraph is not installed.
        """
        igraph = _require("igraph", "Graph.to_igraph", "igraph")
        return igraph.Graph(n=self.n, edges=list(zip(self.row.tolist(), self.col.tolist())), directed=True)
