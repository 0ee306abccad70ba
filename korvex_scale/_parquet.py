"""A graph as a folder of Parquet files with a manifest: written whole or resumed, read back.

The folder holds

- ``manifest.json``: the call (model, n, method, workers, seeds, the package version, the
  layout of parts into files), a hash of every input, and one entry per complete file: its
  parts, edge count, size and checksum;
- ``inputs.npz``: the inputs themselves, in the form the samplers were given them, so the
  folder reproduces itself;
- ``part-NNNNNN.parquet``: int32 columns ``row`` and ``col``, file i holding the parts
  ``[i * parts_per_file, (i + 1) * parts_per_file)`` in part order.

Every file (manifest and inputs included) is written under a temporary name, flushed to
disk and renamed into place only when complete, so a crash leaves either the old file or
the new one. A file enters the manifest only after its rename, so the manifest never lists
a file that is not complete; a complete file that the manifest does not list yet (the run
stopped in between) is simply written again by the next call.
"""

from __future__ import annotations

import hashlib
import importlib
import inspect
import json
import math
import operator
import os
import sys
import time
import uuid
from pathlib import Path
from typing import Any, Callable

from ._api import default_threads

MANIFEST = "manifest.json"
INPUTS = "inputs.npz"
FORMAT = "korvex_scale parquet folder"
FORMAT_VERSION = 1
INSTALL_HINT = 'pip install "korvex[scale]"'
CHECKSUM = "blake2b-256"
# Rows of a Parquet row group: the writer encodes one group at a time, so this bounds the
# memory it adds to the edges themselves.
ROW_GROUP = 1 << 20
# The manifest is rewritten at most this often while files complete (and always at the end):
# rewriting it after each of 10^4 small files would cost more than the files.
MANIFEST_INTERVAL = 1.0
_TEMP_PREFIX = ".tmp-"

# Inputs that hold one entry per node: the samplers read only the first n, so only those
# are stored and hashed (longer inputs give the same graph). Value: dtype, trailing shape.
_PER_NODE = {"xyz": ("float64", (3,)), "depths": ("float64", ()), "mtypes": ("uint8", ())}
# Tables of parameters by node type, stored as float64 arrays (rows of unequal length
# padded with NaN: entries no pair selects are never read).
_TABLES = ("pathways",)


def require(module: str) -> Any:
    """Import an optional dependency, or raise ImportError naming the extra that brings it."""
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(
            f"korvex_scale needs {module.split('.')[0]} for this: {INSTALL_HINT}") from error


def package_version() -> str:
    import korvex_scale

    return str(korvex_scale.__version__)


# ---------------------------------------------------------------------------------------
# Models and their inputs, as the package's public functions define them

def model_function(model: str) -> Callable[..., Any]:
    """The sampler of the model named `model`, or ValueError naming `model`."""
    import korvex_scale

    function = getattr(korvex_scale, model, None) if isinstance(model, str) else None
    if function is None or model.startswith("_") or not _is_sampler(function):
        names = ", ".join(sorted(n for n in dir(korvex_scale)
                                 if not n.startswith("_") and _is_sampler(getattr(korvex_scale, n))))
        raise ValueError(f"model must be the name of one of korvex_scale's models ({names}), not {model!r}")
    sampler: Callable[..., Any] = function
    return sampler


def _is_sampler(function: Any) -> bool:
    try:
        parameters = list(inspect.signature(function).parameters)
    except (TypeError, ValueError):
        return False
    return bool(parameters) and parameters[0] == "n" and "shard" in parameters


def input_names(function: Callable[..., Any]) -> list[str]:
    """The model inputs of a sampler: its positional parameters after `n`."""
    parameters = inspect.signature(function).parameters.values()
    return [p.name for p in parameters
            if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)][1:]


def _padded_table(value: Any) -> Any:
    """A nested sequence of floats as one float64 array, short rows padded with NaN."""
    import numpy as np

    try:
        return np.array(value, dtype=np.float64)
    except ValueError:
        pass
    items = [_padded_table(item) for item in value]
    depth = max((item.ndim for item in items), default=0)
    shape = [max((item.shape[d] if item.ndim > d else 0 for item in items), default=0)
             for d in range(depth)]
    table = np.full([len(items), *shape], np.nan)
    for i, item in enumerate(items):
        index: tuple[int | slice, ...] = (i, *(slice(0, length) for length in item.shape))
        table[index] = item
    return table


def canonical_inputs(n: int, names: list[str], values: tuple[Any, ...]) -> dict[str, Any]:
    """The inputs as NumPy values that give the sampler the same graph (already checked by it)."""
    import numpy as np

    canonical: dict[str, Any] = {}
    for name, value in zip(names, values, strict=True):
        if name in _PER_NODE:
            dtype, trailing = _PER_NODE[name]
            array = np.asarray(value)[:max(n, 0)]
            canonical[name] = np.ascontiguousarray(array.astype(dtype).reshape(-1, *trailing))
        elif name in _TABLES:
            canonical[name] = np.ascontiguousarray(_padded_table(value))
        else:
            canonical[name] = np.float64(float(value))
    return canonical


def input_hash(array: Any) -> str:
    digest = hashlib.blake2b(digest_size=32)
    digest.update(f"{array.dtype.str} {array.shape}\n".encode())
    digest.update(memoryview(array).cast("B") if array.ndim else array.tobytes())
    return digest.hexdigest()


def _describe_input(name: str, array: Any) -> dict[str, Any]:
    entry: dict[str, Any] = {"name": name, "dtype": str(array.dtype), "shape": list(array.shape),
                             "hash": input_hash(array)}
    if array.ndim == 0:
        value = float(array)
        entry["value"] = value if math.isfinite(value) else repr(value)
    return entry


# ---------------------------------------------------------------------------------------
# Files written whole or not at all

def _fsync_directory(folder: Path) -> None:
    if os.name == "nt":  # directories cannot be opened for fsync there; renames are durable
        return
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def temporary_name(folder: Path, name: str) -> Path:
    return folder / f"{_TEMP_PREFIX}{uuid.uuid4().hex}-{name}"


def publish(temporary: Path, final: Path) -> None:
    """Flush a completely written file to disk and give it its final name."""
    descriptor = os.open(temporary, os.O_RDWR)  # Windows flushes only what it may write
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)
    os.replace(temporary, final)
    _fsync_directory(final.parent)


def write_whole(final: Path, write: Callable[[Any], None]) -> None:
    """Write a file through `write(binary file)` under a temporary name, then publish it."""
    temporary = temporary_name(final.parent, final.name)
    try:
        with open(temporary, "wb") as stream:
            write(stream)
        publish(temporary, final)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


def file_checksum(path: Path) -> tuple[str, int]:
    digest = hashlib.blake2b(digest_size=32)
    size = 0
    with open(path, "rb") as stream:
        while chunk := stream.read(1 << 22):
            digest.update(chunk)
            size += len(chunk)
    return digest.hexdigest(), size


# ---------------------------------------------------------------------------------------
# One file of edges: the unit of work, run in this process or as a Dask task

def write_edge_file(folder: str, name: str, model: str, n: int, inputs: tuple[Any, ...],
                    options: dict[str, Any], first: int, stop: int,
                    progress: Callable[[int, int], None] | None = None) -> dict[str, Any]:
    """Sample the parts [first, stop) and write them as the Parquet file `name` in `folder`.

    Returns the file's manifest entry. The file appears under its name only when complete.
    """
    pa = require("pyarrow")
    pq = require("pyarrow.parquet")
    graph = model_function(model)(n, *inputs, shard=(first, stop), progress=progress or False,
                                  **options)
    edges = len(graph.row)
    table = pa.table({"row": pa.array(graph.row, type=pa.int32()),
                      "col": pa.array(graph.col, type=pa.int32())})
    del graph
    directory = Path(folder)
    temporary = temporary_name(directory, name)
    try:
        pq.write_table(table, str(temporary), row_group_size=ROW_GROUP, compression="zstd",
                       use_dictionary=False,
                       column_encoding={"row": "DELTA_BINARY_PACKED", "col": "DELTA_BINARY_PACKED"})
        del table
        checksum, size = file_checksum(temporary)
        publish(temporary, directory / name)
    except OSError as error:
        temporary.unlink(missing_ok=True)
        message = (f"{directory / name}: writing the file of parts {_parts_text({'parts': [first, stop]})} "
                   f"failed: {error.strerror or error}")
        raise (OSError(error.errno, message) if error.errno is not None else OSError(message)) from error
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    return {"name": name, "parts": [first, stop], "edges": edges, "bytes": size, "checksum": checksum}


def check_edge_file(folder: str, entry: dict[str, Any]) -> str | None:
    """None if the file matches its manifest entry, else what is wrong with it."""
    path = Path(folder) / entry["name"]
    try:
        checksum, size = file_checksum(path)
    except FileNotFoundError:
        return "is missing"
    if size != entry["bytes"]:
        return f"has {size} bytes, the manifest says {entry['bytes']}"
    if checksum != entry["checksum"]:
        return f"does not match its checksum ({CHECKSUM})"
    return None


def read_edge_file(folder: str, entry: dict[str, Any]) -> Any:
    """The file's table after checking it against its manifest entry (errors name the file)."""
    pa = require("pyarrow")
    pq = require("pyarrow.parquet")
    path = Path(folder) / entry["name"]
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        raise FileNotFoundError(f"{path}: the file of parts {_parts_text(entry)} is missing") from None
    checksum = hashlib.blake2b(data, digest_size=32).hexdigest()
    if len(data) != entry["bytes"] or checksum != entry["checksum"]:
        raise ValueError(f"{path}: the file of parts {_parts_text(entry)} is corrupt: "
                         f"{len(data)} bytes (the manifest says {entry['bytes']}) "
                         f"and another {CHECKSUM} checksum than the manifest's")
    table = pq.read_table(pa.BufferReader(data))
    expected = pa.schema([("row", pa.int32()), ("col", pa.int32())])
    if not table.schema.remove_metadata().equals(expected) or table.num_rows != entry["edges"]:
        raise ValueError(f"{path}: holds {table.num_rows} rows of {table.schema.names}, "
                         f"the manifest says {entry['edges']} edges of int32 row and col")
    return table


def _parts_text(entry: dict[str, Any]) -> str:
    first, stop = entry["parts"]
    return f"{first}" if stop == first + 1 else f"{first}..{stop - 1}"


# ---------------------------------------------------------------------------------------
# The folder: its plan, its manifest

def file_names(files: int) -> list[str]:
    width = max(6, len(str(files - 1)))
    return [f"part-{i:0{width}d}.parquet" for i in range(files)]


def plan_files(parts: int, parts_per_file: int) -> list[tuple[str, int, int]]:
    files = math.ceil(parts / parts_per_file)
    return [(name, i * parts_per_file, min(parts, (i + 1) * parts_per_file))
            for i, name in enumerate(file_names(files))]


def read_manifest(folder: Path) -> dict[str, Any] | None:
    path = folder / MANIFEST
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    try:
        manifest = json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{path}: not a manifest of korvex_scale ({error})") from None
    if not isinstance(manifest, dict) or manifest.get("format") != FORMAT:
        raise ValueError(f"{path}: not a manifest of korvex_scale")
    if manifest.get("format_version") != FORMAT_VERSION:
        raise ValueError(f"{path}: format version {manifest.get('format_version')!r}, "
                         f"this korvex_scale reads {FORMAT_VERSION}")
    return manifest


def write_manifest(folder: Path, manifest: dict[str, Any]) -> None:
    text = json.dumps(manifest, indent=1, allow_nan=False) + "\n"
    write_whole(folder / MANIFEST, lambda stream: stream.write(text.encode("utf-8")))


# What makes two calls the same graph (besides the inputs' hashes): a folder holding one
# of them refuses the other.
_IDENTITY = ("model", "n", "method", "workers", "seed1", "seed2", "parts", "version")


def _differences(old: dict[str, Any], new: dict[str, Any]) -> list[str]:
    found = [f"{key} is {old.get(key)!r} there, {new[key]!r} here"
             for key in _IDENTITY if old.get(key) != new[key]]
    old_inputs = {i["name"]: i["hash"] for i in old.get("inputs", [])}
    new_inputs = {i["name"]: i["hash"] for i in new["inputs"]}
    if list(old_inputs) != list(new_inputs):
        found.append(f"inputs are {list(old_inputs)} there, {list(new_inputs)} here")
    else:
        found += [f"input {name} differs" for name in new_inputs if old_inputs[name] != new_inputs[name]]
    return found


class _Progress:
    """Parts done, reported to a tqdm bar, a plain line on stderr or a callable."""

    def __init__(self, progress: Any, total: int, done: int) -> None:
        self.total, self.done = total, done
        self.callback = progress if callable(progress) else None
        self.bar = None
        self.plain = False
        if progress is True:
            try:
                tqdm = importlib.import_module("tqdm.auto").tqdm
            except ImportError:
                self.plain = True
            else:
                self.bar = tqdm(total=total, initial=done, unit="part", file=sys.stderr,
                                bar_format="{l_bar}{bar}| {n:.0f}/{total_fmt} parts [{elapsed}<{remaining}]")
        elif progress is not False and not callable(progress):
            raise TypeError(f"progress must be False, True or a callable, not {progress!r}")
        self.report(0.0)
        if self.callback is not None:
            self.callback(done, total)

    def within(self, parts: int) -> Callable[[int, int], None] | None:
        """A sampler's progress callable moving the bar through a file of `parts` parts."""
        if self.bar is None:
            return None

        def update(done: int, total: int) -> None:
            self.report(parts * done / total if total else 0.0)
        return update

    def report(self, partial: float) -> None:
        if self.bar is not None:
            self.bar.n = self.done + partial
            self.bar.refresh()

    def advance(self, parts: int) -> None:
        self.done += parts
        self.report(0.0)
        if self.callback is not None:
            self.callback(self.done, self.total)
        if self.plain:
            print(f"korvex_scale: {self.done}/{self.total} parts", file=sys.stderr, flush=True)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def to_parquet(path: str | os.PathLike[str], model: str, n: int, *inputs: Any,
               workers: int | None = None, method: str = "exact", seed1: int | None = None,
               seed2: int | None = None, threads: int | None = None, client: Any = None,
               parts_per_file: int | None = None, progress: Any = False) -> dict[str, Any]:
    """Sample a graph into the folder `path` as Parquet files; resume an unfinished folder.

    Parameters
    ----------
    path : folder to write; created if missing. A folder that already holds a graph is
        resumed when this call describes the same graph (files that are complete and
        match their checksums are kept, the others written again) and refused with
        ValueError otherwise. A non-empty folder without a manifest is refused with
        FileExistsError.
    model : the model's name, ``"ER"``, ``"SBM"``, ``"DD2"``, ``"DD3"``,
        ``"DD2_block_pre"`` or ``"DD2_block"``.
    n, *inputs : as for the model's function (``korvex_scale.DD2(n, a, b, xyz)``).
    workers, method, seed1, seed2 : as for the model's function. Left at None on a folder
        that holds a graph, they take the folder's values, so the same command resumes;
        on a new folder the seeds are drawn from the operating system and recorded, and
        `workers` (exact method) is `threads`, or with `client` the cluster's threads.
    threads : OS threads per file. Without `client`: default all CPUs this process may
        use. With `client`: per task, default 1 (each Dask worker thread runs one task).
    client : a ``dask.distributed.Client``: every file is a task on its cluster (the inputs
        are scattered once), which must see `path` at the same name (a shared file system).
        Without it the files are made here one after another, each by all `threads`, so
        memory stays at about one file's edges (8 bytes each) plus the inputs.
    parts_per_file : parts per file. Default: without `client`, `threads`, so that each
        file keeps every thread busy; with it, as many as give at least four files per
        thread of the cluster (one part per file for the exact method's default workers);
        on a folder that holds a graph, the folder's.
    progress : False, True (a tqdm bar on stderr, or a plain line per file without tqdm)
        or a callable ``progress(done, total)`` counting parts written (those found
        complete included), called in this thread.

    Returns
    -------
    dict
        The manifest, as written to ``path/manifest.json``.
    """
    require("numpy")
    require("pyarrow.parquet")
    if client is not None:
        require("distributed")
    function = model_function(model)
    names = input_names(function)
    if len(inputs) != len(names):
        raise TypeError(f"{model} takes n and {len(names)} inputs ({', '.join(names)}), "
                        f"{len(inputs)} were given")
    if parts_per_file is not None and (isinstance(parts_per_file, bool) or not isinstance(parts_per_file, int)):
        raise TypeError(f"parts_per_file must be an int or None, not {type(parts_per_file).__name__}")
    if parts_per_file is not None and parts_per_file < 1:
        raise ValueError(f"parts_per_file must be at least 1, not {parts_per_file}")

    folder = Path(os.fspath(path)).absolute()
    existing = read_manifest(folder) if folder.is_dir() else None
    if existing is None and folder.is_dir() and any(
            not entry.name.startswith(_TEMP_PREFIX) for entry in folder.iterdir()):
        raise FileExistsError(f"{folder}: not empty and holds no graph (no {MANIFEST}); "
                              "give an empty or new folder")
    if existing is not None:  # what the call leaves out is the folder's
        seed1 = existing["seed1"] if seed1 is None else seed1
        seed2 = existing["seed2"] if seed2 is None else seed2
        if workers is None and method == "exact" and existing.get("method") == "exact":
            workers = existing["workers"]
        if parts_per_file is None:
            parts_per_file = existing["parts_per_file"]

    # The sampler checks every argument (and draws missing seeds) on a call of no parts.
    local_threads = threads if threads is not None else default_threads()
    if workers is None and method == "exact" and client is not None:
        workers = max(1, sum(client.nthreads().values()))  # a stream per thread of the cluster
    probe = function(n, *inputs, workers=workers, threads=local_threads, seed1=seed1, seed2=seed2,
                     shard=(0, 0), method=method)
    canonical = canonical_inputs(n, names, inputs)
    local_threads = operator.index(local_threads)  # checked by the sampler
    if parts_per_file is None and client is None:
        parts_per_file = local_threads  # each file keeps every thread busy
    elif parts_per_file is None:
        # At least four files per thread of the cluster, so that the tasks balance, and
        # no smaller: every call prepares its model's tables (the skip method's cells) anew.
        parts_per_file = max(1, probe.parts // (4 * max(1, sum(client.nthreads().values()))))
    manifest: dict[str, Any] = {
        "format": FORMAT, "format_version": FORMAT_VERSION, "package": "korvex",
        "version": package_version(), "model": model, "n": n, "method": probe.method,
        "workers": probe.workers, "seed1": probe.seed1, "seed2": probe.seed2,
        "parts": probe.parts, "parts_per_file": parts_per_file,
        "inputs": [_describe_input(name, canonical[name]) for name in names],
        "inputs_file": None, "checksum": CHECKSUM, "complete": False, "edges": None, "files": [],
    }
    if existing is not None:
        wrong = _differences(existing, manifest)
        if existing.get("parts_per_file") != parts_per_file:
            wrong.append(f"parts_per_file is {existing.get('parts_per_file')!r} there, {parts_per_file!r} here")
        if wrong:
            raise ValueError(f"{folder} holds another graph: " + "; ".join(wrong)
                             + ". Give a new folder, or the arguments written in its manifest")

    folder.mkdir(parents=True, exist_ok=True)
    _remove_temporary_files(folder)
    manifest["inputs_file"] = _inputs_file(folder, canonical, existing)
    plan = plan_files(probe.parts, parts_per_file)
    kept = _complete_files(folder, existing, plan, client)
    manifest["files"] = [kept[name] for name, _, _ in plan if name in kept]
    todo = [(name, first, stop) for name, first, stop in plan if name not in kept]
    if not todo:
        _mark_complete(manifest)
    if manifest != existing:
        write_manifest(folder, manifest)
    if not todo:
        return manifest

    options = {"workers": probe.workers, "seed1": probe.seed1, "seed2": probe.seed2,
               "method": probe.method,
               "threads": local_threads if client is None else (1 if threads is None else local_threads)}
    folder_text, call_inputs = str(folder), tuple(canonical[name] for name in names)
    call = (folder_text, model, n, call_inputs, options)
    done_entries = dict(kept)
    state = {"written": time.monotonic(), "pending": False}

    def finish(entry: dict[str, Any]) -> None:
        done_entries[entry["name"]] = entry
        bar.advance(entry["parts"][1] - entry["parts"][0])
        state["pending"] = True
        if time.monotonic() - state["written"] >= MANIFEST_INTERVAL:
            flush()

    def flush() -> None:
        manifest["files"] = [done_entries[name] for name, _, _ in plan if name in done_entries]
        write_manifest(folder, manifest)
        state["written"], state["pending"] = time.monotonic(), False

    bar = _Progress(progress, probe.parts, sum(e["parts"][1] - e["parts"][0] for e in kept.values()))
    try:
        if client is None:
            for name, first, stop in todo:
                finish(write_edge_file(folder_text, name, model, n, call_inputs, options, first,
                                       stop, progress=bar.within(stop - first)))
        else:
            from ._dask import write_on_cluster
            write_on_cluster(client, call, todo, finish)
    finally:
        bar.close()
        if state["pending"]:
            flush()
    _mark_complete(manifest)
    write_manifest(folder, manifest)
    # What a task left when its worker process died while writing (the task ran again).
    _remove_temporary_files(folder)
    return manifest


def _remove_temporary_files(folder: Path) -> None:
    """Remove the unfinished files of earlier runs (only one run writes a folder at a time)."""
    for stale in folder.glob(f"{_TEMP_PREFIX}*"):
        stale.unlink(missing_ok=True)


def _mark_complete(manifest: dict[str, Any]) -> None:
    manifest["complete"] = True
    manifest["edges"] = sum(entry["edges"] for entry in manifest["files"])


def _inputs_file(folder: Path, canonical: dict[str, Any], existing: dict[str, Any] | None) -> dict[str, Any]:
    """Write inputs.npz unless the folder has it intact; its manifest entry."""
    import numpy as np

    path = folder / INPUTS
    recorded = existing.get("inputs_file") if existing else None
    if recorded and path.exists() and file_checksum(path) == (recorded["checksum"], recorded["bytes"]):
        kept: dict[str, Any] = recorded
        return kept
    write_whole(path, lambda stream: np.savez(stream, **canonical))
    checksum, size = file_checksum(path)
    return {"name": INPUTS, "bytes": size, "checksum": checksum}


def _complete_files(folder: Path, existing: dict[str, Any] | None, plan: list[tuple[str, int, int]],
                    client: Any) -> dict[str, dict[str, Any]]:
    """The manifest's entries of files that are on disk and match their checksums."""
    if not existing:
        return {}
    planned = {name: [first, stop] for name, first, stop in plan}
    listed = [entry for entry in existing.get("files", [])
              if planned.get(entry.get("name")) == entry.get("parts")]
    if client is None:
        verdicts = [check_edge_file(str(folder), entry) for entry in listed]
    else:
        verdicts = client.gather(client.map(check_edge_file, [str(folder)] * len(listed), listed,
                                            pure=False))
    return {entry["name"]: entry for entry, verdict in zip(listed, verdicts) if verdict is None}


def load_manifest(path: str | os.PathLike[str]) -> tuple[Path, dict[str, Any]]:
    """The folder and its manifest, checked to describe a complete graph."""
    folder = Path(os.fspath(path)).absolute()
    manifest = read_manifest(folder)
    if manifest is None:
        raise FileNotFoundError(f"{folder}: no {MANIFEST}; not a graph written by korvex_scale.to_parquet")
    listed = {entry["name"]: entry for entry in manifest["files"]}
    for name, first, stop in plan_files(manifest["parts"], manifest["parts_per_file"]):
        entry = listed.get(name)
        if entry is None or entry["parts"] != [first, stop]:
            state = "missing" if not (folder / name).exists() else "not recorded as complete"
            raise FileNotFoundError(
                f"{folder / name}: the file of parts {_parts_text({'parts': [first, stop]})} is {state}; "
                "run the same to_parquet call (or command) again to complete the folder")
    return folder, manifest


def read_parquet(path: str | os.PathLike[str]) -> Any:
    """The graph stored in the folder `path` by ``to_parquet``, as a ``korvex_scale.Graph``.

    Every file is checked against the manifest (size, checksum, edge count); a missing or
    corrupt file raises FileNotFoundError or ValueError naming it. Memory: the result's
    8 bytes per edge plus one file.
    """
    np = require("numpy")
    require("pyarrow.parquet")
    folder, manifest = load_manifest(path)
    total = sum(entry["edges"] for entry in manifest["files"])
    row = np.empty(total, dtype=np.int32)
    col = np.empty(total, dtype=np.int32)
    at = 0
    for entry in manifest["files"]:
        table = read_edge_file(str(folder), entry)
        edges = table.num_rows
        for target, column in ((row, "row"), (col, "col")):
            offset = at
            for chunk in table.column(column).chunks:
                target[offset:offset + len(chunk)] = chunk.to_numpy(zero_copy_only=False)
                offset += len(chunk)
        at += edges
        del table
    return make_graph(row, col, manifest)


def make_graph(row: Any, col: Any, manifest: dict[str, Any]) -> Any:
    import korvex_scale

    return korvex_scale.Graph(row, col, manifest["n"], manifest["workers"], manifest["seed1"],
                              manifest["seed2"], manifest["method"], manifest["parts"],
                              (0, manifest["parts"]))
