import math
import os
import signal
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

# The tests exercise the installed packages. `python -m pytest` from the repository root
# puts the root first on sys.path, where the source folder korvex_scale/ would shadow the
# installed package (it has no compiled korvex_scale._native).
REPO = Path(__file__).resolve().parent.parent
sys.path[:] = [entry for entry in sys.path if Path(entry or ".").resolve() != REPO]
sys.path.insert(0, str(Path(__file__).parent))

NAN = math.nan
INF = math.inf

# A run started in the background of a non-interactive shell inherits SIGINT ignored, and
# so would every child process a test starts: the children that test Ctrl-C could then not
# be interrupted. A handled signal is reset to its default in a new program.
signal.signal(signal.SIGINT, signal.default_int_handler)

# "address" or "thread" while scripts/test.sh runs the suite against a sanitizer build.
SANITIZER = os.environ.get("KORVEX_SANITIZER", "")

# Property tests: "ci" (the default) replays the same examples on every run, so a run is
# repeatable and its length fixed; KORVEX_HYPOTHESIS_PROFILE=explore searches afresh.
settings.register_profile(
    "ci",
    derandomize=True,
    database=None,
    max_examples=120,
    deadline=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile("explore", max_examples=2000, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.load_profile(os.environ.get("KORVEX_HYPOTHESIS_PROFILE", "ci"))


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "unsanitized: needs the normal build (an address-space limit cannot work under a sanitizer, "
        "whose shadow memory reserves terabytes), or checks nothing native (builds, the type checker); "
        "skipped in the sanitizer stages",
    )
    config.addinivalue_line("markers", "address_sanitizer: runs only in the AddressSanitizer stage")
    config.addinivalue_line(
        "markers", "heavy: samples hundreds of millions of pairs for statistics; skipped in the sanitizer stages")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if SANITIZER and ("unsanitized" in item.keywords or "heavy" in item.keywords):
            item.add_marker(pytest.mark.skip(reason=f"not meaningful under the {SANITIZER} sanitizer"))
        if SANITIZER != "address" and "address_sanitizer" in item.keywords:
            item.add_marker(pytest.mark.skip(reason="needs the AddressSanitizer build (scripts/test.sh)"))
