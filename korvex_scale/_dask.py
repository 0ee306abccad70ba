"""Dask: the files of a Parquet folder as tasks on a cluster, and the folder as a dask.dataframe."""

from __future__ import annotations

import os
import uuid
from typing import Any, Callable

from ._parquet import load_manifest, read_edge_file, require, write_edge_file


def write_on_cluster(client: Any, call: tuple[Any, ...], todo: list[tuple[str, int, int]],
                     finish: Callable[[dict[str, Any]], None]) -> None:
    """Write the files `todo` as tasks on `client`'s cluster; `finish(entry)` as each completes.

    The inputs go to the cluster once (scattered) and every task refers to them. A worker
    process that dies takes its running tasks with it; the scheduler runs them again
    elsewhere (up to its `allowed-failures`), and since a file appears only once complete
    and its edges depend only on the arguments, a rerun writes the same file. The first
    task that fails cancels the rest and its exception is raised here.
    """
    distributed = require("distributed")
    folder, model, n, inputs, options = call
    [shared_inputs] = client.scatter([inputs], hash=False)
    run = uuid.uuid4().hex[:12]
    futures = [client.submit(write_edge_file, folder, name, model, n, shared_inputs, options,
                             first, stop, key=f"korvex_scale-{run}-{name}", pure=False)
               for name, first, stop in todo]
    try:
        for future in distributed.as_completed(futures):
            finish(future.result())
    except BaseException:
        client.cancel(futures)
        raise
    finally:
        client.cancel([shared_inputs])


def _edge_frame(folder: str, entry: dict[str, Any]) -> Any:
    return read_edge_file(folder, entry).to_pandas()


def to_dask(path: str | os.PathLike[str]) -> Any:
    """The edges stored in the folder `path` as a ``dask.dataframe``, one partition per file.

    Columns ``row`` and ``col`` (int32), partitions in part order. The manifest must list
    every file (else FileNotFoundError naming the first missing one); each partition checks
    its file against the manifest when it is read, and a corrupt one raises ValueError
    naming it.
    """
    require("pyarrow")
    pd = require("pandas")
    dd = require("dask.dataframe")
    folder, manifest = load_manifest(path)
    entries = manifest["files"]
    meta = pd.DataFrame({"row": pd.Series([], dtype="int32"), "col": pd.Series([], dtype="int32")})
    if not entries:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_map(_edge_frame, [str(folder)] * len(entries), entries, meta=meta,
                       label="korvex-edges", enforce_metadata=False)
