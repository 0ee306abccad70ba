"""The grouped stream's prototype (bench/dd_leaf_prototype.cpp) beside the landed skip method
(korvex_scale.DD2(..., method="skip", threads=1)) on the same positions, interleaved, both
pinned to one CPU: DD2 with n nodes uniform in the unit cube, a = 1,
b = (8 pi n / degree)^(1/3) (the cube's faces lower the degree actually sampled).

    g++ -O2 -mavx2 -ffp-contract=off -std=c++20 -I. bench/dd_leaf_prototype.cpp -o /tmp/dd_leaf_prototype
    .venv/bin/python bench/dd_leaf_bench.py /tmp/dd_leaf_prototype --n 200000 --degree 50 250 --rounds 3 --cpu 7
        [/tmp/other_build ...] [--no-landed] [--config 64,24 64,16,0 ...]    (group,near_bin[,row_rates] of the prototype; default 64,24:
                                         row rates, the definition; row_rates 0: the group's rates)

Per round and degree: the landed method once (ns per kept edge), then each configuration
(its own line of phases and counts), each line with the one-minute load average.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import korvex_scale


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="+", help="one or more builds of the prototype (old and new), run in turn")
    parser.add_argument("--n", type=int, default=200_000)
    parser.add_argument("--degree", type=float, nargs="+", default=[50, 250])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=1, help="prototype runs per configuration and round")
    parser.add_argument("--cpu", type=int, default=7)
    parser.add_argument("--config", nargs="+", default=["64,24"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-landed", action="store_true", help="leave out the landed method (prototype builds only)")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    xyz = np.random.default_rng(args.seed).uniform(0.0, 1.0, (args.n, 3))
    print(f"n {args.n}, cpu {args.cpu} of {os.cpu_count()}, {open('/proc/cpuinfo').read().split('model name')[1].split(':')[1].splitlines()[0].strip()}")
    with tempfile.TemporaryDirectory() as folder:
        for round_ in range(args.rounds):
            for degree in args.degree:
                b = (8 * math.pi * args.n / degree) ** (1 / 3)
                path = os.path.join(folder, f"input-{degree}.bin")
                with open(path, "wb") as f:
                    f.write(f"{args.n} {1.0!r} {b!r} {args.seed} {round_ + 5}\n".encode())
                    f.write(np.ascontiguousarray(xyz, dtype=np.float64).tobytes())
                if not args.no_landed:
                    start = time.perf_counter()
                    g = korvex_scale.DD2(args.n, 1.0, b, xyz, method="skip", threads=1, seed1=args.seed, seed2=round_ + 5)
                    seconds = time.perf_counter() - start
                    print(f"round {round_} degree {degree:g}: landed skip {seconds * 1e9 / len(g):.1f} ns/edge "
                          f"({len(g)} edges, {seconds:.3f} s) load {load():.1f}", flush=True)
                    del g
                else:
                    print(f"round {round_} degree {degree:g} load {load():.1f}", flush=True)
                for binary, config in ((binary, config) for config in args.config for binary in args.binary):
                    group, near_bin, *rest = config.split(",")
                    row_rates = rest[0] if rest else "1"
                    out = subprocess.run(["taskset", "-c", str(args.cpu), binary, "bench", path,
                                          str(args.repeats), group, near_bin, "1", row_rates],
                                         check=True, capture_output=True, text=True).stdout
                    print(f"[{binary}] " + out.rstrip() + f"  load {load():.1f}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
