"""Type information for the torvane extension module."""

import os
import pathlib
import sys
from typing import Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

if sys.version_info >= (3, 8):
    from typing import final
else:
    from typing_extensions import final

from typing import type_check_only

__all__ = ["TreeSet"]

_Names4 = Tuple[str, str, str, str]
_Names5 = Tuple[str, str, str, str, str]
# Rows of taxon names or ids, or a 2-D integer array of ids.
_Subsets = Union[Iterable[Sequence[Union[str, int]]], numpy.typing.NDArray[numpy.integer]]
_Counts = numpy.typing.NDArray[numpy.int64]
_Members = numpy.typing.NDArray[numpy.int32]

@final
class TreeSet:
    """A tree file loaded and indexed once; trees are numbered from 0 in file order."""

    def __new__(cls, path: Union[str, pathlib.Path]) -> "TreeSet": ...
    @classmethod
    def from_newick(
        cls,
        text: Union[str, bytes, bytearray, Iterable[str]],
        *,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
    ) -> "TreeSet": ...
    @classmethod
    def load(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        *,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
    ) -> "TreeSet": ...
    def __len__(self) -> int: ...
    def __getitem__(self, id: int) -> "SingleTree": ...
    def __iter__(self) -> Iterator["SingleTree"]: ...
    def taxa(self) -> List[str]: ...
    def tally_single_quintet(self, names: _Names5) -> List[int]: ...
    def tally_single_quartet(self, names: _Names4) -> List[int]: ...
    def coalesence_times_by_topology(self, names: _Names5) -> List[float]: ...
    def tally_quartets(self, subsets: _Subsets, *, threads: int = 1) -> _Counts:
        """Quartet counts of many subsets: shape (k, 5), codes 0-2, unresolved, lacking a taxon."""
    def tally_quintets(self, subsets: _Subsets, *, threads: int = 1) -> _Counts:
        """Quintet counts of many subsets: shape (k, 17), codes 0-14, unresolved, lacking a taxon."""
    def coalescence_profiles(self, subsets: _Subsets, *, threads: int = 1) -> numpy.typing.NDArray[numpy.float64]:
        """Row i is coalesence_times_by_topology of row i: shape (k, 165)."""
    def quartet_table(
        self,
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
    ) -> Tuple[_Members, _Counts]:
        """Every quartet of `taxa` (default all) in lexicographic order, rows start..stop: (ids, counts)."""
    def quintet_table(
        self,
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
    ) -> Tuple[_Members, _Counts]:
        """Every quintet of `taxa` (default all) in lexicographic order, rows start..stop: (ids, counts)."""

# Not a module attribute at run time: SingleTree objects come only from
# TreeSet subscripts and iteration.
@final
@type_check_only
class SingleTree:
    def retrieve_quintet_type(self, names: _Names5) -> Optional[int]: ...
    def retrieve_quartet_type(self, names: _Names4) -> Optional[int]: ...
    def retrieve_all_pairs_distance(self, names: _Names5) -> Optional[List[float]]: ...
