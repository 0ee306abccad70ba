"""korvex_scale: korvex's six random directed graph models as NumPy arrays.

The same models and random streams as the ``korvex`` module, with the edges returned as
two int32 arrays in a `Graph`, any number of random streams (workers) scheduled over any
number of threads, the interpreter lock released while the workers run, shards of a
graph computed separately, Ctrl-C and progress reports during a call.

With the same ``workers``, ``seed1`` and ``seed2``, every function returns exactly the
edges, in the same order, of the ``korvex`` function of the same name called with
``threads=workers``, whatever ``threads`` is here.
"""

from __future__ import annotations

import textwrap
from collections.abc import Callable, Sequence
from importlib.metadata import PackageNotFoundError, version
from typing import TYPE_CHECKING, Any, Literal, SupportsFloat, SupportsIndex, SupportsInt, TypeVar

from . import _api
from ._dask import to_dask
from ._graph import Graph
from ._parquet import read_parquet, to_parquet

if TYPE_CHECKING:
    import numpy.typing

    Array = numpy.typing.NDArray[Any]
else:  # the annotations resolve at run time too, without importing NumPy
    Array = Any

Int = SupportsInt | SupportsIndex
Float = SupportsFloat | SupportsIndex
Positions = Sequence[Sequence[Float]] | Array
Types = Sequence[Int] | Array
Values = Sequence[Float] | Array
Pair = tuple[Float, Float] | Sequence[Float]
Method = Literal["exact", "skip"]
Shard = tuple[SupportsIndex, SupportsIndex | None] | None
Progress = bool | Callable[[int, int], object]

try:
    __version__ = version("korvex")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = ["ER", "SBM", "DD2", "DD3", "DD2_block_pre", "DD2_block", "Graph", "to_parquet", "read_parquet",
           "to_dask", "__version__"]

_F = TypeVar("_F", bound=Callable[..., Graph])

_KEYWORDS = """\
    workers : int, optional
        The number of random streams T (exact method only; default: `threads`). Worker
        ``k`` samples the source nodes ``k, k + T, k + 2T, ...`` from its own stream,
        exactly as korvex's worker ``k`` of ``threads = T`` does. Any number of workers
        runs on any number of threads; a worker's buffer exists only once it starts.
    threads : int, optional
        The number of operating-system threads (default: the CPUs this process may use).
        It never changes the edges.
    seed1, seed2 : int, optional
        Any integers from 0 to 2**64 - 1. Each one left out is drawn once per call from
        the operating system's entropy (``os.urandom``) and recorded on the result.
    shard : (int, int or None), optional
        ``(first, stop)``: compute only the parts ``first .. stop - 1`` (``stop`` None:
        up to the last part), their edges in part order. For the exact method a part is
        a worker, so the graph has `workers` parts; for the skip method a part is a
        block of 1,024 rows. Default: the whole graph.
    method : {"exact", "skip"}, default "exact"
        ``"exact"`` reproduces korvex's streams. ``"skip"`` visits only a few pairs per
        kept edge (work in proportion to the edges, not the pairs), uses each probability
        at double precision and draws from a stream of its own, the same edges for any
        ``threads`` and shards (README.md, "The skip method").
    progress : bool or callable, default False
        True shows a tqdm bar when tqdm is installed, else a line on standard error; a
        callable is called as ``progress(done, total)`` on the calling thread (in rows
        of the selected parts swept so far, 0 while the skip method builds its targets
        and lists), and an exception it raises stops the call and propagates.

    Returns
    -------
    Graph
        The edges as ``row`` and ``col`` int32 arrays, with ``n``, ``workers``,
        ``seed1``, ``seed2``, ``method``, ``parts`` and ``shard``.

    Raises
    ------
    TypeError
        An argument of the wrong type: every input korvex refuses is refused alike, and
        integer keywords take integers only (no floats).
    ValueError
        `workers` or `threads` below 1, a `shard` outside ``[0, parts]`` or reversed, an
        unknown `method`, `workers` with ``method="skip"``, or model inputs shorter than
        the model reads.
    KeyboardInterrupt
        On Ctrl-C during the call; every thread is joined and every buffer freed first.
"""


def _documented(function: _F) -> _F:
    """Completes a model's docstring with the keywords every model shares, indented like
    the marker line (the compiler dedents docstrings from Python 3.13 on)."""
    own = function.__doc__
    if own is None:  # python -OO drops docstrings
        return function
    before, marker, after = own.partition("{keywords}")
    indent = before[len(before.rstrip(" ")):]
    shared = textwrap.indent(textwrap.dedent(_KEYWORDS), indent).lstrip(" ")
    function.__doc__ = before + shared + ("\n" + after.lstrip("\n") if after.strip() else "")
    return function


@_documented
def ER(n: Int, p: Float, *, workers: SupportsIndex | None = None, threads: SupportsIndex | None = None,
       seed1: SupportsIndex | None = None, seed2: SupportsIndex | None = None, shard: Shard = None,
       method: Method = "exact", progress: Progress = False) -> Graph:
    """Erdős–Rényi: every ordered pair of distinct nodes is an edge with probability `p`.

    Parameters
    ----------
    n : int
        The number of nodes.
    p : float
        The probability of each edge; 1 or more keeps every pair, 0, less or NaN none.
    {keywords}
    Examples
    --------
    >>> import korvex_scale
    >>> g = korvex_scale.ER(1000, 0.01, seed1=42, seed2=54)
    >>> g.row.dtype, g.n
    (dtype('int32'), 1000)
    """
    return _api.sample("ER", n, (p,), workers=workers, threads=threads, seed1=seed1, seed2=seed2, shard=shard,
                       method=method, progress=progress)


@_documented
def SBM(n: Int, pathways: Sequence[Sequence[Float]] | Array, mtypes: Types, *,
        workers: SupportsIndex | None = None, threads: SupportsIndex | None = None,
        seed1: SupportsIndex | None = None, seed2: SupportsIndex | None = None, shard: Shard = None,
        method: Method = "exact", progress: Progress = False) -> Graph:
    """Stochastic block model: the edge i -> j has probability ``pathways[mtypes[i]][mtypes[j]]``.

    Parameters
    ----------
    n : int
        The number of nodes.
    pathways : sequence of sequences of float, or 2-d array
        ``pathways[s][t]``: the probability of an edge from a node of type ``s`` to one
        of type ``t``.
    mtypes : sequence of int, or integer array
        The type of every node, 0 to 255 (at least `n` entries).
    {keywords}"""
    return _api.sample("SBM", n, (pathways, mtypes), workers=workers, threads=threads, seed1=seed1, seed2=seed2,
                       shard=shard, method=method, progress=progress)


@_documented
def DD2(n: Int, a: Float, b: Float, xyz: Positions, *, workers: SupportsIndex | None = None,
        threads: SupportsIndex | None = None, seed1: SupportsIndex | None = None,
        seed2: SupportsIndex | None = None, shard: Shard = None, method: Method = "exact",
        progress: Progress = False) -> Graph:
    """Distance-dependent: the edge i -> j has probability ``a * exp(-b * d_ij)``.

    ``d_ij`` is the Euclidean distance between ``xyz[i]`` and ``xyz[j]``.

    Parameters
    ----------
    n : int
        The number of nodes.
    a : float
        The amplitude.
    b : float
        The decay rate per unit of distance.
    xyz : sequence of (x, y, z), or array of shape (n, 3)
        The position of every node (at least `n` entries).
    {keywords}"""
    return _api.sample("DD2", n, (a, b, xyz), workers=workers, threads=threads, seed1=seed1, seed2=seed2,
                       shard=shard, method=method, progress=progress)


@_documented
def DD3(n: Int, a1: Float, b1: Float, a2: Float, b2: Float, xyz: Positions, depths: Values, *,
        workers: SupportsIndex | None = None, threads: SupportsIndex | None = None,
        seed1: SupportsIndex | None = None, seed2: SupportsIndex | None = None, shard: Shard = None,
        method: Method = "exact", progress: Progress = False) -> Graph:
    """Distance-dependent with a direction given by depth.

    The edge i -> j has probability ``a1 * exp(-b1 * d_ij)`` when ``depths[i] < depths[j]``,
    ``a2 * exp(-b2 * d_ij)`` when ``depths[i] > depths[j]``, and half the product of both
    (``0.5 * a1 * a2 * exp(-(b1 + b2) * d_ij)``) when the depths are equal or their
    difference is NaN.

    Parameters
    ----------
    n : int
        The number of nodes.
    a1, b1 : float
        Amplitude and decay rate towards larger depths.
    a2, b2 : float
        Amplitude and decay rate towards smaller depths.
    xyz : sequence of (x, y, z), or array of shape (n, 3)
        The position of every node (at least `n` entries).
    depths : sequence of float, or array
        The depth of every node (at least `n` entries).
    {keywords}"""
    return _api.sample("DD3", n, (a1, b1, a2, b2, xyz, depths), workers=workers, threads=threads, seed1=seed1,
                       seed2=seed2, shard=shard, method=method, progress=progress)


@_documented
def DD2_block_pre(n: Int, pathways: Sequence[Pair] | Array, mtypes: Types, xyz: Positions, *,
                  workers: SupportsIndex | None = None, threads: SupportsIndex | None = None,
                  seed1: SupportsIndex | None = None, seed2: SupportsIndex | None = None, shard: Shard = None,
                  method: Method = "exact", progress: Progress = False) -> Graph:
    """Distance-dependent by source type: ``a * exp(-b * d_ij)`` with ``(a, b) = pathways[mtypes[i]]``.

    Parameters
    ----------
    n : int
        The number of nodes.
    pathways : sequence of (a, b), or array of shape (types, 2)
        Amplitude and decay rate for the edges leaving a node of each type.
    mtypes : sequence of int, or integer array
        The type of every node, 0 to 255 (at least `n` entries).
    xyz : sequence of (x, y, z), or array of shape (n, 3)
        The position of every node (at least `n` entries).
    {keywords}"""
    return _api.sample("DD2_block_pre", n, (pathways, mtypes, xyz), workers=workers, threads=threads,
                       seed1=seed1, seed2=seed2, shard=shard, method=method, progress=progress)


@_documented
def DD2_block(n: Int, pathways: Sequence[Sequence[Pair]] | Array, mtypes: Types, xyz: Positions, *,
              workers: SupportsIndex | None = None, threads: SupportsIndex | None = None,
              seed1: SupportsIndex | None = None, seed2: SupportsIndex | None = None, shard: Shard = None,
              method: Method = "exact", progress: Progress = False) -> Graph:
    """Distance-dependent by pair of types: ``a * exp(-b * d_ij)`` with
    ``(a, b) = pathways[mtypes[i]][mtypes[j]]``.

    Parameters
    ----------
    n : int
        The number of nodes.
    pathways : sequence of sequences of (a, b), or array of shape (types, types, 2)
        Amplitude and decay rate for the edges from each source type to each target type.
    mtypes : sequence of int, or integer array
        The type of every node, 0 to 255 (at least `n` entries).
    xyz : sequence of (x, y, z), or array of shape (n, 3)
        The position of every node (at least `n` entries).
    {keywords}"""
    return _api.sample("DD2_block", n, (pathways, mtypes, xyz), workers=workers, threads=threads, seed1=seed1,
                       seed2=seed2, shard=shard, method=method, progress=progress)
