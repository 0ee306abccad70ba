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


def _plain(value):
    """Only values whose repr is the value itself may key the cache below."""
    if value is None or type(value) in (bool, int, float, str):
        return True
    return type(value) in (list, tuple) and all(_plain(item) for item in value)


def _cache_reference_models(folder):
    """scripts/test.sh runs the reference comparisons once per stage and kernel against the
    same pure-Python reference, whose large cases take most of a run's time: with
    KORVEX_REFERENCE_CACHE set (a folder of its own, emptied at the start of every run), each
    reference model's result is stored there the first time a run computes it, keyed by
    tests/reference.py's own text and the arguments, and read back by the later stages."""
    import functools
    import hashlib
    import inspect
    import json

    import reference

    source = Path(reference.__file__).read_bytes()
    folder.mkdir(parents=True, exist_ok=True)

    def cached(function):
        @functools.wraps(function)
        def call(*args):
            if not _plain(args):
                return function(*args)
            key = hashlib.sha256(source + function.__name__.encode() + repr(args).encode()).hexdigest()
            path = folder / f"{key}.json"
            try:
                return json.loads(path.read_text())
            except (OSError, ValueError):
                pass
            result = function(*args)
            partial = path.with_suffix(f".{os.getpid()}.part")
            partial.write_text(json.dumps(result))
            os.replace(partial, path)
            return result
        return call

    # The models are the functions that end in (threads, seed1, seed2), as the module's do.
    for name, function in list(vars(reference).items()):
        if inspect.isfunction(function) and list(inspect.signature(function).parameters)[-3:] == [
                "threads", "seed1", "seed2"]:
            setattr(reference, name, cached(function))


if os.environ.get("KORVEX_REFERENCE_CACHE"):
    _cache_reference_models(Path(os.environ["KORVEX_REFERENCE_CACHE"]))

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
