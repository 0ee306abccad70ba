"""
Python interface for random models
"""
from __future__ import annotations
import collections.abc
import typing
import numpy
import numpy.typing
__all__: list[str] = ['DD2', 'DD2_block', 'DD2_block_pre', 'DD3', 'ER', 'SBM']
def DD2(n: typing.SupportsInt | typing.SupportsIndex, a: typing.SupportsFloat | typing.SupportsIndex, b: typing.SupportsFloat | typing.SupportsIndex, xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
def DD2_block(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[collections.abc.Sequence[tuple[typing.SupportsFloat | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
def DD2_block_pre(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[tuple[typing.SupportsFloat | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
def DD3(n: typing.SupportsInt | typing.SupportsIndex, a1: typing.SupportsFloat | typing.SupportsIndex, b1: typing.SupportsFloat | typing.SupportsIndex, a2: typing.SupportsFloat | typing.SupportsIndex, b2: typing.SupportsFloat | typing.SupportsIndex, xyz: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]] | numpy.typing.NDArray[typing.Any], depths: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
def ER(n: typing.SupportsInt | typing.SupportsIndex, p: typing.SupportsFloat | typing.SupportsIndex, threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
def SBM(n: typing.SupportsInt | typing.SupportsIndex, pathways: collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex]] | numpy.typing.NDArray[typing.Any], mtypes: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] | numpy.typing.NDArray[typing.Any], threads: typing.SupportsInt | typing.SupportsIndex, seed1: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615, seed2: typing.SupportsInt | typing.SupportsIndex = 18446744073709551615) -> dict[str, list[int]]:
    ...
