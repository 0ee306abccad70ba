"""The skip method's preparation before its first row (the targets' trees, for the distance
models also the candidate lists): its time with no block selected (shard (0, 0), one
thread), and how soon Ctrl-C ends a whole call at given moments of it.

    .venv/bin/python bench/skip_preparation.py DD2 1e7 --interrupt-at 0.3,1,3,6,9

Inputs: about one node per unit of volume and a steep decay (few edges), or SBM with small
block probabilities; one JSON line per run."""

import argparse
import json
import os
import signal
import sys
import threading
import time

import korvex_scale

# The inputs of the tests of the same preparation.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from test_skip import preparation_inputs as inputs  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", choices=["DD2", "DD2_block", "SBM"])
    parser.add_argument("n", type=float)
    parser.add_argument("--repeat", type=int, default=1, help="preparation-only runs")
    parser.add_argument("--interrupt-at", default="", help="seconds into a whole call (two threads), comma-separated")
    arguments = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    n = int(arguments.n)
    call, given = getattr(korvex_scale, arguments.model), inputs(arguments.model, n)
    prepared = []
    for _ in range(arguments.repeat):
        start = time.monotonic()
        call(n, *given, method="skip", threads=1, shard=(0, 0))
        prepared.append(round(time.monotonic() - start, 3))
    latency = {}
    for at in filter(None, arguments.interrupt_at.split(",")):
        sent = []

        def interrupt():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        timer = threading.Timer(float(at), interrupt)
        try:
            timer.start()
            call(n, *given, method="skip", threads=2, seed1=1, seed2=2)
            latency[at] = "returned"
        except KeyboardInterrupt:
            latency[at] = round(time.monotonic() - sent[0], 3)
        finally:
            timer.cancel()  # a call that returned first is not interrupted afterwards
    print(json.dumps({"model": arguments.model, "n": n, "prepared": prepared, "interrupt_latency": latency,
                      "load": os.getloadavg()[0]}))


if __name__ == "__main__":
    main()
