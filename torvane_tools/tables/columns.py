"""The columns of a table slice and how each becomes DataFrame columns, CSV text or Arrow arrays.

A table slice is a list of these; every one has one row per table row and knows its labels, its
arrays (one per label) and its group of CSV columns for the native writer (see csv_rows).
"""
from typing import Any, Dict, List, Sequence, Tuple, Union

import numpy as np

from .. import _native
from . import csv_text

# A group of CSV columns as torvane_tools._native.csv_rows takes it: (kind, array, ...).
TextGroup = Tuple[Any, ...]


class TaxonNames:
    """The names of a collection's taxa, indexed by taxon id, as Python strings and as CSV cells."""

    def __init__(self, taxa: Sequence[str]) -> None:
        self.names = list(taxa)
        self.objects = np.array(self.names, dtype=object)
        cells = [csv_text.quoted(name).encode("utf-8") for name in self.names]
        # The CSV cells end to end, cell i ending at cell_ends[i].
        self.cell_text = b"".join(cells)
        self.cell_ends = np.cumsum([len(cell) for cell in cells], dtype=np.int64)
        self.widest_cell = max((len(cell) for cell in cells), default=0)


class Taxa:
    """Columns of taxon names (t1, t2, ...) from a (k, m) array of taxon ids."""

    def __init__(self, labels: Sequence[str], ids: np.ndarray, names: TaxonNames) -> None:
        self.labels = list(labels)
        self.ids = ids
        self.names = names

    def arrays(self) -> List[np.ndarray]:
        return [self.names.objects[self.ids[:, slot]] for slot in range(len(self.labels))]

    def text(self) -> TextGroup:
        return ("taxa", self.ids, self.names.cell_text, self.names.cell_ends)


class Numbers:
    """Columns of counts or shares from a (k, m) array."""

    def __init__(self, labels: Sequence[str], values: np.ndarray) -> None:
        self.labels = list(labels)
        self.values = values

    def arrays(self) -> List[np.ndarray]:
        return [self.values[:, column] for column in range(len(self.labels))]

    def text(self) -> TextGroup:
        if self.values.dtype.kind == "f":
            return ("reals", self.values.astype(np.float64, copy=False))
        return ("integers", self.values.astype(np.int64, copy=False))


class Shares:
    """Columns of shares counts / totals from a (k, m) array of counts and k totals."""

    def __init__(self, labels: Sequence[str], counts: np.ndarray, totals: np.ndarray) -> None:
        self.labels = list(labels)
        self.counts = counts
        self.totals = totals

    def arrays(self) -> List[np.ndarray]:
        shares = self.counts / self.totals[:, None]
        return [shares[:, column] for column in range(len(self.labels))]

    def text(self) -> TextGroup:
        return ("shares", self.counts.astype(np.int64, copy=False), self.totals.astype(np.int64, copy=False))


class Membership:
    """One 0/1 column per taxon of the table, labelled by its name: 1 where the row holds the taxon.

    `positions` (k, m) are positions in `labels`, not taxon ids.
    """

    def __init__(self, labels: Sequence[str], positions: np.ndarray) -> None:
        self.labels = list(labels)
        self.positions = positions

    def arrays(self) -> List[np.ndarray]:
        flags = np.zeros((len(self.positions), len(self.labels)), dtype=np.int8)
        flags[np.arange(len(self.positions))[:, None], self.positions] = 1
        return [flags[:, column] for column in range(len(self.labels))]

    def text(self) -> TextGroup:
        return ("members", self.positions.astype(np.int32, copy=False), len(self.labels))


Column = Union[Taxa, Numbers, Shares, Membership]


def labels(columns: Sequence[Column]) -> List[str]:
    return [label for column in columns for label in column.labels]


def csv_rows(columns: Sequence[Column]) -> bytearray:
    """The CSV lines of the rows, formatted natively with the interpreter lock released."""
    return _native.csv_rows([column.text() for column in columns])


def arrays(columns: Sequence[Column]) -> Dict[str, np.ndarray]:
    """Label -> array, in column order."""
    named: Dict[str, np.ndarray] = {}
    for column in columns:
        named.update(zip(column.labels, column.arrays()))
    return named
