"""Empirical connection probability against distance for DD2 and DD3, next to the model's curve.

    python examples/distance_probability.py [--n 2000] [--threads N] [--seed 1] [--out distance_probability.png]

Nodes are placed uniformly in a cube; every ordered pair is binned by its distance, and the
fraction of pairs in a bin that became edges is plotted with its standard error under the model.
For DD3 the pairs are split by how the source's depth compares with the target's, since
each case has its own rule. The largest deviation from the model, in standard errors, is
printed for every curve.
"""

import argparse
import os
from collections.abc import Callable

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from numpy.typing import NDArray

import korvex
from node_arrays import node_array

SIDE = 100.0
BINS = np.linspace(0.0, 60.0, 25)


def pair_distances(xyz: NDArray[np.float64]) -> NDArray[np.float64]:
    """Distance matrix (row = source, col = target)."""
    diff = xyz[:, None, :] - xyz[None, :, :]
    return np.sqrt((diff**2).sum(axis=-1))


def empirical(distance: NDArray[np.float64], is_edge: NDArray[np.bool_], candidates: NDArray[np.bool_],
              model: Callable[[NDArray[np.float64]], NDArray[np.float64]]):
    """Per distance bin: mean distance, fraction of candidate pairs that are edges, its standard error
    and its deviation from the model in standard errors. The model's expectation and variance
    in a bin are summed over the bin's own pairs, each pair being one Bernoulli draw."""
    d = distance[candidates]
    p = model(d)
    pairs, _ = np.histogram(d, BINS)
    edges, _ = np.histogram(d[is_edge[candidates]], BINS)
    expected, _ = np.histogram(d, BINS, weights=p)
    variance, _ = np.histogram(d, BINS, weights=p * (1 - p))
    keep = pairs >= 30
    total, _ = np.histogram(d, BINS, weights=d)
    centre = total / np.maximum(pairs, 1)  # mean distance of the bin's pairs
    fraction = edges[keep] / pairs[keep]
    error = np.sqrt(variance[keep]) / pairs[keep]
    # The normal approximation behind a deviation in standard errors needs enough expected
    # edges and non-edges in a bin.
    testable = (expected >= 10) & (pairs - expected >= 10)
    z = (edges[testable] - expected[testable]) / np.sqrt(variance[testable])
    return centre[keep], fraction, error, (float(np.max(np.abs(z), initial=0.0)), int(testable.sum()))


def adjacency(n: int, result: dict[str, list[int]]) -> NDArray[np.bool_]:
    is_edge = np.zeros((n, n), dtype=bool)
    is_edge[node_array(result["row"]), node_array(result["col"])] = True
    return is_edge


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2000)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="distance_probability.png")
    args = parser.parse_args()
    n = args.n

    rng = np.random.default_rng(args.seed)
    xyz = rng.uniform(0.0, SIDE, (n, 3))
    depths = rng.integers(0, 3, n).astype(np.float64)  # three layers, so equal depths are common
    distance = pair_distances(xyz)
    off_diagonal = ~np.eye(n, dtype=bool)

    a, b = 0.8, 0.06
    a1, b1, a2, b2 = 0.9, 0.05, 0.6, 0.12
    # NumPy arrays go in as they are (float64 ones are copied straight from their buffer).
    dd2 = korvex.DD2(n, a, b, xyz, args.threads, args.seed, 2)
    dd3 = korvex.DD3(n, a1, b1, a2, b2, xyz, depths, args.threads, args.seed, 3)

    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8), sharey=True)
    curve = np.linspace(0.0, BINS[-1], 200)

    d, p, err, worst = empirical(distance, adjacency(n, dd2), off_diagonal, lambda x: a * np.exp(-b * x))
    left.errorbar(d, p, yerr=err, fmt="o", ms=4, color="C0", label="sampled")
    left.plot(curve, a * np.exp(-b * curve), color="k", lw=1.2, label=f"{a}·exp(−{b}·d)")
    print(f"DD2: largest deviation {worst[0]:.2f} standard errors over {worst[1]} bins")
    left.set_title(f"DD2, n = {n}: {len(dd2['row'])} edges")

    is_edge = adjacency(n, dd3)
    delta = depths[:, None] - depths[None, :]
    rules = [
        ("source shallower", delta < 0, lambda x: a1 * np.exp(-b1 * x), f"{a1}·exp(−{b1}·d)", "C1"),
        ("source deeper", delta > 0, lambda x: a2 * np.exp(-b2 * x), f"{a2}·exp(−{b2}·d)", "C2"),
        ("equal depth", (delta == 0) & off_diagonal, lambda x: a1 * a2 * np.exp(-(b1 + b2) * x) / 2,
         f"{a1}·{a2}·exp(−{b1 + b2:g}·d)/2", "C3"),
    ]
    for label, mask, model, formula, colour in rules:
        d, p, err, worst = empirical(distance, is_edge, mask, model)
        right.errorbar(d, p, yerr=err, fmt="o", ms=4, color=colour, label=label)
        right.plot(curve, model(curve), color=colour, lw=1.2, label=formula)
        print(f"DD3 {label}: largest deviation {worst[0]:.2f} standard errors over {worst[1]} bins")
    right.set_title(f"DD3, n = {n}, depths in 3 layers: {len(dd3['row'])} edges")

    for ax in (left, right):
        ax.set_xlabel("distance d between source and target")
        ax.set_xlim(0, BINS[-1])
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    left.set_ylabel("fraction of ordered pairs that are edges")
    fig.tight_layout()
    fig.savefig(args.out, dpi=110)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
