# The extension module's interface, as korvex_scale._api calls it: one function per model,
# the model's inputs as korvex takes them, then the resolved keywords.
from collections.abc import Callable
from typing import Any

import numpy
import numpy.typing

_Arrays = tuple[numpy.typing.NDArray[numpy.int32], numpy.typing.NDArray[numpy.int32]]
_Progress = Callable[[int, int], object] | None

def part_count(method: str, n: Any, workers: int) -> int: ...
def ER(n: Any, p: Any, method: str, workers: int, threads: int, seed1: int, seed2: int, first: int, stop: int,
       progress: _Progress) -> _Arrays: ...
def SBM(n: Any, pathways: Any, mtypes: Any, method: str, workers: int, threads: int, seed1: int, seed2: int,
        first: int, stop: int, progress: _Progress) -> _Arrays: ...
def DD2(n: Any, a: Any, b: Any, xyz: Any, method: str, workers: int, threads: int, seed1: int, seed2: int,
        first: int, stop: int, progress: _Progress) -> _Arrays: ...
def DD3(n: Any, a1: Any, b1: Any, a2: Any, b2: Any, xyz: Any, depths: Any, method: str, workers: int,
        threads: int, seed1: int, seed2: int, first: int, stop: int, progress: _Progress) -> _Arrays: ...
def DD2_block_pre(n: Any, pathways: Any, mtypes: Any, xyz: Any, method: str, workers: int, threads: int,
                  seed1: int, seed2: int, first: int, stop: int, progress: _Progress) -> _Arrays: ...
def DD2_block(n: Any, pathways: Any, mtypes: Any, xyz: Any, method: str, workers: int, threads: int,
              seed1: int, seed2: int, first: int, stop: int, progress: _Progress) -> _Arrays: ...
