"""Argument handling shared by the six sampling functions: one path from the keywords to the
native call, for every model."""

from __future__ import annotations

import importlib
import operator
import os
import sys
from collections.abc import Callable
from typing import Any

from ._graph import Graph

def _compiled_module_present() -> bool:
    import importlib.machinery

    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    return any(name.startswith("_native") and name.endswith(suffixes) for name in os.listdir(os.path.dirname(__file__)))


try:
    from . import _native
except ImportError as error:
    if _compiled_module_present():
        raise  # the module's own refusal (a sub-interpreter, another Python's build)
    # Typically the source folder of a clone shadowing the installed package.
    raise ImportError(f"korvex_scale's compiled module _native is not in {os.path.dirname(__file__)}: install "
                      "korvex (pip install .) and import korvex_scale from outside its source folder") from error

METHODS = ("exact", "skip")
INT32_MAX = 2**31 - 1
SEED_LIMIT = 2**64

ProgressCallback = Callable[[int, int], object]


def default_threads() -> int:
    """The CPUs this process may run on (its affinity mask where the system has one)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def as_index(name: str, value: Any) -> int:
    """An integer keyword: any object with __index__ (bools and NumPy integers included).
    Floats are refused with TypeError as korvex refuses them, and so are other numbers that
    only convert through __int__ (korvex would truncate them)."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None


def count(name: str, value: Any) -> int:
    number = as_index(name, value)
    if number > INT32_MAX:
        # korvex's own thread count is a 32-bit int: refused as it refuses one.
        raise TypeError(f"{name} must be at most {INT32_MAX}, got {number}")
    if number < 1:
        raise ValueError(f"{name} must be at least 1, got {number}")
    return number


def seed(name: str, value: Any) -> int:
    """An explicit seed (every value 0 .. 2**64 - 1), or one drawn from the system's entropy."""
    if value is None:
        return int.from_bytes(os.urandom(8), "little")
    number = as_index(name, value)
    if not 0 <= number < SEED_LIMIT:
        # The same exception type as korvex's seeds outside the 64-bit range.
        raise TypeError(f"{name} must be an integer from 0 to 2**64 - 1, got {number}")
    return number


def resolve_method(method: Any) -> str:
    if not isinstance(method, str) or method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, METHODS))}, got {method!r}")
    return method


def resolve_shard(shard: Any, parts: int) -> tuple[int, int]:
    if shard is None:
        return 0, parts
    try:
        first, stop = shard
    except (TypeError, ValueError):
        raise TypeError(f"shard must be None or a pair (first, stop), got {shard!r}") from None
    first = as_index("shard's first part", first)
    stop = parts if stop is None else as_index("shard's stop", stop)
    if not 0 <= first <= stop <= parts:
        raise ValueError(f"shard must satisfy 0 <= first <= stop <= {parts} (the number of parts), "
                         f"got ({first}, {stop})")
    return first, stop


def node_count(n: Any) -> int:
    """n as the native call converted it (only reached once that conversion succeeded)."""
    try:
        return operator.index(n)
    except TypeError:
        return int(n)


class TextProgress:
    """A plain progress line on standard error, for when tqdm is not installed."""

    def __init__(self, label: str) -> None:
        self.label = label
        self.shown = -1

    def __call__(self, done: int, total: int) -> None:
        percent = 100 * done // total if total else 100
        if percent != self.shown:
            self.shown = percent
            sys.stderr.write(f"\r{self.label}: {done:,}/{total:,} rows ({percent}%)")
            sys.stderr.flush()

    def close(self) -> None:
        if self.shown >= 0:
            sys.stderr.write("\n")
            sys.stderr.flush()


class BarProgress:
    """A tqdm bar, opened at the first report, when the total is known."""

    def __init__(self, tqdm: Any, label: str) -> None:
        self.tqdm, self.label, self.bar, self.shown = tqdm, label, None, 0

    def __call__(self, done: int, total: int) -> None:
        if self.bar is None:
            self.bar = self.tqdm(total=total, desc=self.label, unit="rows", unit_scale=True)
        self.bar.update(done - self.shown)
        self.shown = done

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def progress_reporter(progress: Any, label: str) -> tuple[ProgressCallback | None, Callable[[], None]]:
    """The callable the native side calls with (done, total), and what closes it afterwards."""
    nothing: Callable[[], None] = lambda: None  # noqa: E731
    if progress is False or progress is None:
        return None, nothing
    if progress is True:
        try:
            tqdm = importlib.import_module("tqdm.auto").tqdm
        except ImportError:
            text = TextProgress(label)
            return text, text.close
        bar = BarProgress(tqdm, label)
        return bar, bar.close
    if callable(progress):
        return progress, nothing
    raise TypeError(f"progress must be True, False or a callable(done, total), got {type(progress).__name__}")


def require_numpy(model: str) -> None:
    """The result's arrays are NumPy's: say how to get it before anything runs."""
    try:
        importlib.import_module("numpy")
    except ImportError as error:
        raise ImportError(f'korvex_scale.{model} returns NumPy arrays and needs NumPy: pip install "korvex[scale]"') \
            from error


def sample(model: str, n: Any, inputs: tuple[Any, ...], *, workers: Any, threads: Any, seed1: Any, seed2: Any,
           shard: Any, method: Any, progress: Any) -> Graph:
    """Validate the keywords, run `model` natively and wrap its arrays in a Graph."""
    require_numpy(model)
    method = resolve_method(method)
    threads = default_threads() if threads is None else count("threads", threads)
    if method == "skip":
        if workers is not None:
            raise ValueError("workers applies to method='exact' only; the skip method's parts are row blocks")
        streams = 1
    else:
        streams = threads if workers is None else count("workers", workers)
    first_seed, second_seed = seed("seed1", seed1), seed("seed2", seed2)
    try:
        parts = _native.part_count(method, n, streams)
    except TypeError:
        # method and streams are checked ints and strs by now: n is what did not convert.
        raise TypeError(f"{model}(): n must be a 32-bit integer, got {n!r}") from None
    first, stop = resolve_shard(shard, parts)
    report, close = progress_reporter(progress, f"korvex_scale.{model}")
    try:
        row, col = getattr(_native, model)(n, *inputs, method, streams, threads, first_seed, second_seed,
                                           first, stop, report)
    finally:
        close()
    return Graph(row, col, node_count(n), streams if method == "exact" else None, first_seed, second_seed,
                 method, parts, (first, stop))
