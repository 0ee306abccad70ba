"""
Python interface for random models
"""
from __future__ import annotations
import collections.abc
import typing
import numpy
import numpy.typing
__all__: list[str] = ['DD2', 'DD2_block', 'DD2_block_pre', 'DD3', 'ER', 'SBM']
def DD2(n: typing.SupportsInt | typing.SupportsIndex, a: typing.SupportsFloat | typing.SupportsIndex, b: typing.SupportsFloat | typing.SupportsIndex, xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a spatial graph whose connection probability decays exponentially with
    distance: the edge i -> j has probability a * exp(-b * d_ij).

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    a : float
        Amplitude: the probability at distance 0.
    b : float
        Decay rate per unit of distance.
    xyz : array_like, shape (n, 3)
        Position (x, y, z) of every node: a sequence of n sequences of exactly three
        numbers, or an array of shape (n, 3) of a bool, integer or float dtype (complex is
        refused). Rows beyond the first n are ignored.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1, or ``xyz`` holds fewer
        than n positions. Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    d_ij is the Euclidean distance between xyz[i] and xyz[j], computed as
    sqrt((dx*dx + dy*dy) + dz*dz) in double precision, and each probability one rounded
    double operation at a time: ``exp(d * -b) * a``.

    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import numpy as np, korvex
    >>> xyz = np.array([[0, 0, 0], [1, 0, 0], [0, 2, 0], [5, 5, 5]], dtype=float)
    >>> korvex.DD2(4, 0.9, 0.5, xyz, threads=1, seed1=3, seed2=4)
    {'row': [1, 1, 2, 2], 'col': [0, 2, 0, 1]}
    """
def DD2_block(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[collections.abc.Sequence[tuple[typing.SupportsFloat | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a spatial graph whose decay rule depends on the pair of node types: the
    edge i -> j has probability a * exp(-b * d_ij) with
    (a, b) = pathways[mtypes[i]][mtypes[j]].

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    pathways : array_like, shape (k, k, 2)
        Rule (a, b), amplitude and decay rate, by source type s and target type t in
        ``pathways[s][t]``: a sequence of rows of pairs (rows may differ in length) or an
        array of shape (k, k, 2) of a bool, integer or float dtype (complex is refused).
        Read are the rows of the types among mtypes[:n], and in each the pairs of those
        types (its own type only if two nodes have it); everything else is ignored.
    mtypes : array_like of int, shape (n,)
        Type of every node, each an integer 0 .. 255: a sequence of ints or a bool or
        integer array. Floats (also a float array, even of whole numbers), complex numbers
        and values outside 0 .. 255 are refused. Entries beyond the first n are ignored.
    xyz : array_like, shape (n, 3)
        Position (x, y, z) of every node: a sequence of n sequences of exactly three
        numbers, or an array of shape (n, 3) of a bool, integer or float dtype (complex is
        refused). Rows beyond the first n are ignored.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1, or ``mtypes`` holds
        fewer than n entries, or ``pathways`` lacks the row of a type among mtypes[:n] or in
        it the pair of a type paired with it, or ``xyz`` holds fewer than n positions.
        Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    d_ij is the Euclidean distance between xyz[i] and xyz[j], computed as
    sqrt((dx*dx + dy*dy) + dz*dz) in double precision, and each probability one rounded
    double operation at a time: ``exp(d * -b) * a``.

    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import korvex
    >>> xyz = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 2.0, 0.0), (5.0, 5.0, 5.0)]
    >>> rules = [[(0.9, 0.5), (0.0, 0.0)], [(0.3, 0.1), (1.0, 0.0)]]
    >>> korvex.DD2_block(4, rules, [0, 1, 0, 1], xyz, threads=1, seed1=3, seed2=4)
    {'row': [1, 1, 2, 3], 'col': [2, 3, 0, 1]}
    """
def DD2_block_pre(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[tuple[typing.SupportsFloat | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a spatial graph whose decay rule depends on the source node's type: the
    edge i -> j has probability a * exp(-b * d_ij) with (a, b) = pathways[mtypes[i]].

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    pathways : array_like, shape (k, 2)
        Rule (a, b), amplitude and decay rate, for the edges out of a node of each type:
        a sequence of pairs of numbers or an array of shape (k, 2) of a bool, integer or
        float dtype (complex is refused). Read are the rows of the types among mtypes[:n].
    mtypes : array_like of int, shape (n,)
        Type of every node, each an integer 0 .. 255: a sequence of ints or a bool or
        integer array. Floats (also a float array, even of whole numbers), complex numbers
        and values outside 0 .. 255 are refused. Entries beyond the first n are ignored.
    xyz : array_like, shape (n, 3)
        Position (x, y, z) of every node: a sequence of n sequences of exactly three
        numbers, or an array of shape (n, 3) of a bool, integer or float dtype (complex is
        refused). Rows beyond the first n are ignored.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1, or ``mtypes`` holds
        fewer than n entries, or ``pathways`` lacks the row of a type among mtypes[:n], or
        ``xyz`` holds fewer than n positions. Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    d_ij is the Euclidean distance between xyz[i] and xyz[j], computed as
    sqrt((dx*dx + dy*dy) + dz*dz) in double precision, and each probability one rounded
    double operation at a time: ``exp(d * -b) * a``.

    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import korvex
    >>> xyz = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 2.0, 0.0), (5.0, 5.0, 5.0)]
    >>> rules = [(0.9, 0.5), (0.3, 0.1)]
    >>> korvex.DD2_block_pre(4, rules, [0, 1, 0, 1], xyz, threads=1, seed1=3, seed2=4)
    {'row': [1, 2, 2], 'col': [2, 0, 1]}
    """
def DD3(n: typing.SupportsInt | typing.SupportsIndex, a1: typing.SupportsFloat | typing.SupportsIndex, b1: typing.SupportsFloat | typing.SupportsIndex, a2: typing.SupportsFloat | typing.SupportsIndex, b2: typing.SupportsFloat | typing.SupportsIndex, xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], depths: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a spatial graph with a direction given by depth: pairs going to a larger
    depth use (a1, b1), pairs going to a smaller one (a2, b2).

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    a1, b1 : float
        Amplitude and decay rate of an edge i -> j with depths[i] < depths[j]:
        probability a1 * exp(-b1 * d_ij).
    a2, b2 : float
        Amplitude and decay rate of an edge with depths[i] > depths[j]:
        probability a2 * exp(-b2 * d_ij). At equal depths (or a NaN difference) the
        probability is (a1 * a2 / 2) * exp(-(b1 + b2) * d_ij).
    xyz : array_like, shape (n, 3)
        Position (x, y, z) of every node: a sequence of n sequences of exactly three
        numbers, or an array of shape (n, 3) of a bool, integer or float dtype (complex is
        refused). Rows beyond the first n are ignored.
    depths : array_like of float, shape (n,)
        Depth of every node: a sequence of numbers or a 1-d array of a bool, integer or
        float dtype (complex is refused). Only the sign of depths[i] - depths[j] matters;
        entries beyond the first n are ignored.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1, or ``xyz`` holds fewer
        than n positions, or ``depths`` fewer than n depths. Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    d_ij is the Euclidean distance between xyz[i] and xyz[j], computed as
    sqrt((dx*dx + dy*dy) + dz*dz) in double precision, and each probability one rounded
    double operation at a time: ``exp(d * -b1) * a1``, ``exp(d * -b2) * a2``, and at
    equal depths ``((a1 * a2) * exp(d * -(b1 + b2))) * 0.5``.

    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import korvex
    >>> xyz = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 2.0, 0.0), (5.0, 5.0, 5.0)]
    >>> depths = [0, 1, 1, 2]  # a1 = 1.0 towards larger depths, a2 = 0.1 back
    >>> korvex.DD3(4, 1.0, 0.2, 0.1, 0.2, xyz, depths, threads=1, seed1=7, seed2=4)
    {'row': [0, 0, 2], 'col': [1, 2, 3]}
    """
def ER(n: typing.SupportsInt | typing.SupportsIndex, p: typing.SupportsFloat | typing.SupportsIndex, threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a directed Erdős–Rényi graph: every ordered pair of distinct nodes is an edge
    with probability p, independently.

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    p : float
        Probability of every ordered pair (i, j), i != j.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1. Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    The expected number of edges is n * (n - 1) * p, up to the resolution below.

    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import korvex
    >>> korvex.ER(6, 0.3, threads=1, seed1=1, seed2=2)
    {'row': [0, 0, 1, 1, 1, 3, 3, 4, 4, 4], 'col': [1, 5, 2, 4, 5, 1, 2, 0, 2, 3]}
    >>> korvex.ER(6, 0.3, threads=2, seed1=1, seed2=2)  # another sample: even sources first
    {'row': [0, 0, 2, 2, 2, 1, 1, 1, 3, 5], 'col': [1, 5, 1, 4, 5, 3, 4, 5, 0, 2]}
    """
def SBM(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    """
    Sample a directed stochastic block model: the edge i -> j has probability
    pathways[mtypes[i]][mtypes[j]].

    Parameters
    ----------
    n : int
        Number of nodes, a signed 32-bit integer; the nodes are 0 .. n - 1. With n <= 1
        (zero and negative included) the result has no edges.
    pathways : array_like, shape (k, k)
        Probability table by node type: ``pathways[s][t]`` is the probability of an edge
        from a node of type s to a node of type t. A sequence of rows (rows may differ in
        length) or a 2-d array of a bool, integer or float dtype (complex is refused).
        Read are the rows of the types among mtypes[:n], and in each the entries of those
        types (its own type only if two nodes have it); everything else is ignored.
    mtypes : array_like of int, shape (n,)
        Type of every node, each an integer 0 .. 255: a sequence of ints or a bool or
        integer array. Floats (also a float array, even of whole numbers), complex numbers
        and values outside 0 .. 255 are refused. Entries beyond the first n are ignored.
    threads : int
        Number of workers, at least 1: worker k takes the source nodes k, k + threads,
        k + 2 * threads, ...; all but one run on new threads, the last on the calling
        thread. Each worker draws from its own stream, so another count gives another
        sample of the same model, not a reordering of the same edges.
    seed1, seed2 : int, optional
        Seed and stream selector, 0 .. 2**64 - 1. With both given, the result is a pure
        function of the arguments, ``threads`` included. The default,
        18446744073709551615, seeds ``seed1`` from the wall clock (every call a new sample)
        and ``seed2`` from the calling thread's identity.

    Returns
    -------
    dict[str, list[int]]
        A new dict ``{"row": sources, "col": targets}`` of two lists of equal length:
        position i of both is the directed edge row[i] -> col[i], zero-based node indices.
        There are no self-loops and no duplicate edges. Edges are grouped by worker: all of
        worker 0 (its source nodes in increasing order, each one's targets in increasing
        order), then worker 1, and so on; with ``threads=1`` they are sorted by (row, col).
        Another ``threads`` gives another sample, not just another order.

    Raises
    ------
    TypeError
        An argument does not convert: a float for an integer parameter (even 10.0 or
        numpy.float32(10): a NumPy scalar counts as its Python value), an integer out of its
        range (a negative seed), a complex number, a str, a wrong length of a position or a
        pair. Nothing runs.
    ValueError
        ``threads`` is below 1 or n - 1 + threads exceeds 2**31 - 1, or ``mtypes`` holds
        fewer than n entries, or ``pathways`` lacks the row of a type among mtypes[:n] or in
        it the entry of a type paired with it. Nothing runs.
    MemoryError
        The edges do not fit in memory.
    RuntimeError
        The operating system refuses to start a worker thread.

    Notes
    -----
    Each candidate pair is decided by one 24-bit uniform draw, u = m * 2**-24 with m an
    integer 0 .. 2**24 - 1, and kept when u < p. Probabilities are therefore resolved to
    2**-24: a pair is kept with probability ceil(p * 2**24) / 2**24, capped at 1, so any
    0 < p <= 2**-24 (about 6.0e-8) keeps a pair with probability 2**-24. For example
    ``ER(3000, 1e-9, ...)`` has 3000 * 2999 = 8,997,000 pairs and keeps about
    8,997,000 * 2**-24 = 0.54 edges per call, where 8,997,000 * 1e-9 = 0.009 would be
    expected. A probability of 1 or more keeps every pair; 0, a negative value or NaN none.
    Parameters are never validated: they enter the formula unchanged.

    Examples
    --------
    >>> import korvex
    >>> table = [[0.9, 0.1], [0.0, 0.5]]
    >>> korvex.SBM(6, table, [0, 0, 0, 1, 1, 1], threads=1, seed1=1, seed2=2)
    {'row': [0, 0, 1, 1, 2, 4], 'col': [1, 2, 0, 2, 1, 3]}
    """
