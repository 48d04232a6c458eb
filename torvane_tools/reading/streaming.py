"""Tables counted over a tree file without keeping its trees in memory.

A TreeFile stands where a TreeSet would for the table writers: it knows the file's taxon names and
number of trees (one reading pass that indexes nothing), and each quartet_table / quintet_table call
reads the file again, indexing and counting one block of trees at a time, so memory holds the rows
asked for and one block however many trees the file holds. The answers are those of TreeSet.load's.
"""
import os
from typing import Callable, Optional, Sequence, Tuple

import numpy as np
import torvane

from ..errors import InputError
from .loading import Path, named
from .options import read_options
from .outline import Outline


class TreeFile(Outline):
    """A tree file read block by block: reading options as for TreeSet.load, `block_trees` the most
    trees a block holds (None for the native default)."""

    def __init__(
        self,
        path: Path,
        *,
        contract_support: Optional[float] = None,
        contract_length: Optional[float] = None,
        support_field: Optional[int] = None,
        repeated_labels: Optional[str] = None,
        block_trees: Optional[int] = None,
    ) -> None:
        self.path = os.fspath(path)
        self.reading = read_options(contract_support=contract_support, contract_length=contract_length,
                                    support_field=support_field, repeated_labels=repeated_labels)
        self.block_trees = block_trees
        try:
            names, trees = torvane.TreeSet.read_names(self.path, **self.reading.native())
        except InputError as error:
            raise named(self.path, error) from None
        super().__init__(names, trees)

    def quartet_table(
        self, taxa: Optional[Sequence[int]] = None, *, start: int = 0, stop: Optional[int] = None, threads: int = 1
    ) -> Tuple[np.ndarray, np.ndarray]:
        """TreeSet.quartet_table of the file's trees, counted block by block."""
        return self._table(torvane.TreeSet.stream_quartet_table, taxa, start, stop, threads)

    def quintet_table(
        self, taxa: Optional[Sequence[int]] = None, *, start: int = 0, stop: Optional[int] = None, threads: int = 1
    ) -> Tuple[np.ndarray, np.ndarray]:
        """TreeSet.quintet_table of the file's trees, counted block by block."""
        return self._table(torvane.TreeSet.stream_quintet_table, taxa, start, stop, threads)

    def _table(
        self, method: Callable[..., Tuple[np.ndarray, np.ndarray]], taxa: Optional[Sequence[int]], start: int, stop: Optional[int], threads: int
    ) -> Tuple[np.ndarray, np.ndarray]:
        try:
            return method(
                self.path,
                taxa,
                names=self.names,
                start=start,
                stop=stop,
                threads=threads,
                block_trees=self.block_trees,
                **self.reading.native(),
            )
        except InputError as error:
            raise named(self.path, error) from None
