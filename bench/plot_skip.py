"""Time against p for ER at n = 10^5, from the figures of one `bench/skip.py --sweep` run.

    .venv/bin/python bench/skip.py --repeat 5 --sweep --pin 7 --json /tmp/skip.json
    .venv/bin/python bench/plot_skip.py /tmp/skip.json --out bench/skip_time_against_p.svg

One line per tool and thread count (korvex_scale's skip and exact methods, KaGen, NetworKit),
each point the best of the run's repeats; where the run measured a point twice (p = 10^-4 is
in the main table and in the sweep), the lower is drawn. The machine and the load averages
the run recorded go in the title. Needs matplotlib (`pip install ".[examples]"`).
"""

from __future__ import annotations

import argparse
import json
import sys

N = 10**5

LABELS = {"skip": "korvex_scale, skip", "exact": "korvex_scale, exact", "kagen": "KaGen", "networkit": "NetworKit"}
STYLES = {"skip": "o-", "exact": "s-", "kagen": "^--", "networkit": "v:"}


def series(rows: list[dict]) -> dict[tuple[str, int], dict[float, float]]:
    """(tool, threads) -> {p: best seconds} for ER at n = 10^5, builds other than the run's own left out."""
    lines: dict[tuple[str, int], dict[float, float]] = {}
    for row in rows:
        if row.get("model") != "ER" or row.get("n") != N or "seconds" not in row or row.get("build"):
            continue
        points = lines.setdefault((row["tool"], row["threads"]), {})
        p = row["p"]
        points[p] = min(points.get(p, float("inf")), row["seconds"])
    return lines


def plot(figures: dict, out: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    lines = series(figures["rows"])
    if not lines:
        raise SystemExit("no ER rows at n = 10^5 in the figures: run bench/skip.py with --sweep")
    fig, ax = plt.subplots(figsize=(7.5, 5))
    for (tool, threads), points in sorted(lines.items()):
        ps = sorted(points)
        label = f"{LABELS.get(tool, tool)}, {threads} thread{'s' if threads > 1 else ''}"
        if tool == "kagen":
            label = f"{LABELS[tool]} (one process)"
        ax.plot(ps, [points[p] for p in ps], STYLES.get(tool, "x-"), label=label,
                linewidth=2.2 if tool == "skip" else 1.2)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("p (directed G(n, p), n = 100,000: about p·10^10 edges)")
    ax.set_ylabel("seconds per call (best of the repeats)")
    machine = figures.get("cpu") or f"{figures.get('cpus', '?')} CPUs"
    load = figures.get("load_start")
    loads = f"load {load:.1f} → {figures['load']:.1f}" if load is not None else f"load {figures.get('load', 0):.1f}"
    ax.set_title(f"ER, n = 10^5: time against p\n{machine}, {figures.get('cpus', '?')} CPUs, {loads}", fontsize=10)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("figures", help="the JSON file of bench/skip.py --json")
    parser.add_argument("--out", default="skip_time_against_p.svg")
    args = parser.parse_args(argv)
    with open(args.figures) as source:
        plot(json.load(source), args.out)
    print(f"wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
