"""SBM block densities of a sampled graph against the probability table.

    python examples/sbm_blocks.py [--n 3000] [--threads N] [--seed 1] [--out sbm_blocks.png]

Nodes get one of five types with unequal block sizes. The density of block (s, t) is the
number of edges from a type-s node to a type-t node divided by the number of such ordered
pairs (n_s·n_t, or n_s·(n_s − 1) on the diagonal, as there are no self-loops). The figure
shows the table, the sampled densities and their deviation from the table in binomial
standard errors (blocks of probability zero must stay empty); the largest is printed.
"""

import argparse
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from numpy.typing import NDArray

import korvex
from node_arrays import node_array

TABLE = [
    [0.12, 0.02, 0.00, 0.05, 0.01],
    [0.03, 0.20, 0.04, 0.00, 0.02],
    [0.00, 0.06, 0.08, 0.10, 0.00],
    [0.07, 0.00, 0.01, 0.15, 0.03],
    [0.02, 0.02, 0.02, 0.02, 0.30],
]
SHARES = [0.35, 0.25, 0.2, 0.15, 0.05]


def block_densities(mtypes: NDArray[np.uint8], result: dict[str, list[int]], types: int) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    sizes = np.bincount(mtypes, minlength=types).astype(np.float64)
    pairs = np.outer(sizes, sizes) - np.diag(sizes)
    edges = np.zeros((types, types))
    np.add.at(edges, (mtypes[node_array(result["row"])], mtypes[node_array(result["col"])]), 1)
    return edges / pairs, pairs


def heatmap(ax, values: NDArray[np.float64], title: str, vmin: float, vmax: float, cmap: str = "viridis",
            digits: int = 3) -> None:
    image = ax.imshow(values, cmap=cmap, vmin=vmin, vmax=vmax)
    for (s, t), v in np.ndenumerate(values):
        text = "—" if np.isnan(v) else f"{v:.{digits}f}"
        light = cmap == "viridis" and v < vmin + 0.6 * (vmax - vmin)
        ax.text(t, s, text, ha="center", va="center", fontsize=8, color="w" if light else "k")
    ax.set_title(title)
    ax.set_xlabel("target type")
    ax.set_ylabel("source type")
    ax.set_xticks(range(len(values)))
    ax.set_yticks(range(len(values)))
    plt.colorbar(image, ax=ax, fraction=0.046)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=3000)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="sbm_blocks.png")
    args = parser.parse_args()
    n, types = args.n, len(TABLE)

    rng = np.random.default_rng(args.seed)
    mtypes: NDArray[np.uint8] = rng.choice(types, size=n, p=SHARES).astype(np.uint8)
    # Node types as a uint8 array: accepted as it is, copied from its buffer. (A float
    # array would be refused, as a list of floats is.)
    result = korvex.SBM(n, TABLE, mtypes, args.threads, args.seed, 0)
    density, pairs = block_densities(mtypes, result, types)
    table = np.array(TABLE)

    error = np.sqrt(table * (1 - table) / pairs)
    nonzero = table > 0
    worst = float(np.max(np.abs(density - table)[nonzero] / error[nonzero]))
    print(f"SBM n = {n}: {len(result['row'])} edges; largest deviation {worst:.2f} standard errors; "
          f"edges in zero blocks: {int(round((density * pairs)[~nonzero].sum()))}")

    fig, (ax_table, ax_sample, ax_z) = plt.subplots(1, 3, figsize=(16, 4.8))
    vmax = float(table.max())
    heatmap(ax_table, table, "probability table", 0.0, vmax)
    heatmap(ax_sample, density, f"sampled block densities (n = {n}, {len(result['row'])} edges)", 0.0, vmax)
    z = np.full_like(table, np.nan)
    z[nonzero] = (density - table)[nonzero] / error[nonzero]
    heatmap(ax_z, z, "(sampled − table) / standard error", -4.0, 4.0, cmap="RdBu_r", digits=1)
    fig.tight_layout()
    fig.savefig(args.out, dpi=110)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
