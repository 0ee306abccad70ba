"""``python -m korvex_scale MODEL N [SCALARS ...] [--INPUT FILE.npy ...] --out DIR``: a graph
into a folder of Parquet files, for batch jobs.

Exit status, for job scripts:

- 0: the folder holds the whole graph (written now, or found complete);
- 1: the run stopped on an error (a full disk, a worker that died too often, out of
  memory); what was complete is kept, and the same command resumes;
- 2: the command is wrong (arguments, inputs the model refuses, or a folder holding
  another graph): running it again will not help;
- 3: the optional dependencies are missing (``pip install "korvex[scale]"``);
- 130 / 143: interrupted by SIGINT / SIGTERM (as Slurm sends at its time limit); what was
  complete is kept, and the same command resumes.

Every message starts with ``korvex_scale:`` and goes to standard error, except the one
line of a success, which goes to standard output.
"""

from __future__ import annotations

import argparse
import signal
import sys
from pathlib import Path
from typing import Any, NoReturn

EXIT_DONE, EXIT_FAILED, EXIT_USAGE, EXIT_MISSING, EXIT_INTERRUPTED, EXIT_TERMINATED = 0, 1, 2, 3, 130, 143


class Terminated(BaseException):
    """SIGTERM, raised where the interpreter sees it (also inside a sampler's call)."""


def _on_sigterm(signum: int, frame: Any) -> NoReturn:
    raise Terminated


def _parser(models: list[str]) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m korvex_scale",
        description="Sample a graph of one of korvex_scale's models into a folder of Parquet files "
                    "(int32 columns row and col) with a manifest; run again to resume.",
        epilog="Scalars are the model's float inputs in order (ER: p; DD2: a b; DD3: a1 b1 a2 b2). "
               "Array inputs come from .npy files: --pathways, --mtypes, --xyz, --depths. "
               "Exit status: 0 complete, 1 failed (run again to resume), 2 wrong command, "
               "3 missing dependencies, 130/143 interrupted (run again to resume).")
    parser.add_argument("model", choices=models, help="the model's name")
    parser.add_argument("n", type=int, help="the number of nodes")
    parser.add_argument("scalars", nargs="*", type=float, metavar="SCALAR",
                        help="the model's scalar inputs, in order")
    for name in ("pathways", "mtypes", "xyz", "depths"):
        parser.add_argument(f"--{name}", type=Path, metavar="FILE.npy", help=f"{name} from a .npy file")
    parser.add_argument("--out", type=Path, required=True, metavar="DIR", help="the folder to write or resume")
    parser.add_argument("--method", default="exact", choices=["exact", "skip"])
    parser.add_argument("--workers", type=int, help="random streams of the exact method (default: threads)")
    parser.add_argument("--threads", type=int, help="threads per file (default: all CPUs here; 1 per task on a cluster)")
    parser.add_argument("--seed1", type=int)
    parser.add_argument("--seed2", type=int)
    parser.add_argument("--parts-per-file", type=int, metavar="K")
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument("--scheduler", metavar="ADDRESS", help="write the files as tasks on this Dask scheduler")
    cluster.add_argument("--scheduler-file", type=Path, metavar="FILE",
                         help="the same, with the scheduler's address from its scheduler file")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar on standard error")
    return parser


def _fail(status: int, message: str) -> int:
    print(f"korvex_scale: {message}", file=sys.stderr, flush=True)
    return status


def _arguments(model: str, names: list[str], options: argparse.Namespace) -> list[Any]:
    """The model's inputs in order: scalars from the command line, arrays from .npy files."""
    import numpy as np

    from ._parquet import _PER_NODE, _TABLES

    arrays = [name for name in names if name in _PER_NODE or name in _TABLES]
    scalars = [name for name in names if name not in arrays]
    if len(options.scalars) != len(scalars):
        raise ValueError(f"{model} takes {len(scalars)} scalar input(s) ({' '.join(scalars) or 'none'}), "
                         f"{len(options.scalars)} given")
    given = iter(options.scalars)
    values: list[Any] = []
    for name in names:
        if name in scalars:
            values.append(next(given))
            continue
        path = getattr(options, name)
        if path is None:
            raise ValueError(f"{model} needs --{name} FILE.npy")
        try:
            values.append(np.load(path, allow_pickle=False))
        except (OSError, ValueError) as error:
            raise ValueError(f"--{name} {path}: not a readable .npy file ({error})") from None
    for name in ("pathways", "mtypes", "xyz", "depths"):
        if name not in arrays and getattr(options, name) is not None:
            raise ValueError(f"{model} takes no --{name}")
    return values


def main(argv: list[str] | None = None) -> int:
    import korvex_scale

    from . import _parquet

    models = [name for name in korvex_scale.__all__ if _parquet._is_sampler(getattr(korvex_scale, name))]
    options = _parser(models).parse_args(argv)
    previous = signal.signal(signal.SIGTERM, _on_sigterm)
    client = None
    try:
        names = _parquet.input_names(_parquet.model_function(options.model))
        inputs = _arguments(options.model, names, options)
        if options.scheduler or options.scheduler_file:
            distributed = _parquet.require("distributed")
            client = (distributed.Client(options.scheduler) if options.scheduler
                      else distributed.Client(scheduler_file=str(options.scheduler_file)))
        manifest = korvex_scale.to_parquet(
            options.out, options.model, options.n, *inputs, workers=options.workers, method=options.method,
            seed1=options.seed1, seed2=options.seed2, threads=options.threads, client=client,
            parts_per_file=options.parts_per_file, progress=not options.no_progress)
    except ImportError as error:
        return _fail(EXIT_MISSING, str(error))
    except (ValueError, TypeError, FileExistsError) as error:
        return _fail(EXIT_USAGE, f"{error}")
    except KeyboardInterrupt:
        return _fail(EXIT_INTERRUPTED, f"interrupted; complete files are kept in {options.out}, "
                                       "the same command resumes")
    except Terminated:
        return _fail(EXIT_TERMINATED, f"terminated; complete files are kept in {options.out}, "
                                      "the same command resumes")
    except Exception as error:  # any failure of the run: the folder stays resumable
        return _fail(EXIT_FAILED, f"{type(error).__name__}: {error}; complete files are kept in "
                                  f"{options.out}, the same command resumes")
    finally:
        signal.signal(signal.SIGTERM, previous)
        if client is not None:
            client.close()
    print(f"korvex_scale: {options.out} complete: {manifest['edges']} edges in {len(manifest['files'])} "
          f"files ({options.model}, n={manifest['n']}, method={manifest['method']}, "
          f"seed1={manifest['seed1']}, seed2={manifest['seed2']})", flush=True)
    return EXIT_DONE


if __name__ == "__main__":
    sys.exit(main())
