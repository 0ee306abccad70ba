"""No native memory leaks on any path of a call, checked by LeakSanitizer in the
AddressSanitizer stage: a child process runs successful calls and every kind of refused
call, then asks the leak checker for unreachable blocks. (Out-of-memory paths cannot run
here: under AddressSanitizer a failed operator new aborts instead of throwing; their
memory is checked by RSS in tests/test_resource_faults.py.) The interpreter allocates through malloc
(PYTHONMALLOC=malloc), so the checker sees every pointer that Python objects hold."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytestmark = pytest.mark.address_sanitizer

SCRIPT = textwrap.dedent(
    """
    import ctypes, sys
    import korvex
    from model_registry import MODELS, example_nodes, run

    libc = ctypes.CDLL(None)
    leak_check = libc.__lsan_do_recoverable_leak_check
    leak_check.restype = ctypes.c_int

    XYZ = [(float(i % 9), float(i % 4), 0.25 * i) for i in range(400)]
    TYPES = [i % 3 for i in range(400)]

    NODES = example_nodes(300)

    def calls():
        for threads, model in enumerate(MODELS.values(), start=1):
            run(model, model.example(NODES), threads, 1, 2)
        korvex.ER(50, 0.5, 3)  # automatic seeds
        refused = [
            lambda: korvex.ER(10, 0.5, 0, 1, 2),  # threads below 1
            lambda: korvex.ER(2**31 - 1, 0.5, 2, 1, 2),  # row index would overflow
            lambda: korvex.DD2(300, 0.9, 0.2, XYZ[:100], 2, 1, 2),  # short input
            lambda: korvex.SBM(300, [[0.1]], TYPES, 2, 1, 2),  # type without a row
            lambda: korvex.DD2(3, 0.9, 0.2, XYZ + [(1.0, 2.0)], 2, 1, 2),  # conversion fails at the end
            lambda: korvex.DD2_block(3, [[(0.9, 0.2)], [(0.9, 0.2, 0.1)]], TYPES, XYZ, 2, 1, 2),
            lambda: korvex.SBM(3, [[0.5]], [0] * 1000 + [256], 2, 1, 2),
        ]
        for call in refused:
            try:
                call()
            except (ValueError, TypeError, MemoryError):
                pass
            else:
                raise AssertionError("expected a failure")

    import numpy as np
    import korvex_scale

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    # Skip calls stopped while they build their targets and lists (their first report
    # comes 50 ms into a preparation of a few tenths of a second here).
    XYZ_LARGE = np.random.default_rng(1).random((200_000, 3)) * 60.0
    TYPES_LARGE = (np.arange(200_000) % 3).astype(np.uint8)

    def stopped_preparations():
        for call in (lambda: korvex_scale.DD2(200_000, 0.9, 10.0, XYZ_LARGE, method="skip", threads=2,
                                              progress=stop),
                     lambda: korvex_scale.DD2_block(200_000, [[(0.9, 10.0)] * 3] * 3, TYPES_LARGE, XYZ_LARGE,
                                                    method="skip", threads=2, progress=stop)):
            try:
                call()
            except Stop:
                pass
            else:
                raise AssertionError("expected a stop")

    def all_calls():
        calls()
        stopped_preparations()

    all_calls()
    print("after one round", leak_check(), flush=True)
    for _ in range(5):
        all_calls()
    print("after six rounds", leak_check(), flush=True)

    # The checker itself: a block nothing points to is reported.
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc(4096)
    print("planted", leak_check(), flush=True)
    """
)


def test_no_leaks_on_any_path(tmp_path):
    suppressions = tmp_path / "lsan.supp"
    # A frame object the interpreter creates for a traceback is referenced only from
    # its frame stack, which lives in memory the checker does not scan.
    suppressions.write_text("leak:_PyFrame_New_NoTrack\n")
    env = dict(os.environ)
    env["PYTHONMALLOC"] = "malloc"
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=1:leak_check_at_exit=0"
    env["LSAN_OPTIONS"] = f"suppressions={suppressions}:print_suppressions=0"
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env, timeout=600,
                          cwd=Path(__file__).parent)
    assert done.returncode == 0, done.stderr[-6000:]
    assert done.stdout.splitlines() == ["after one round 0", "after six rounds 0", "planted 1"], done.stderr[-6000:]
