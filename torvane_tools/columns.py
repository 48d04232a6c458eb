"""The columns of a table slice and how each becomes DataFrame columns or CSV cells.

A table slice is a list of these; every one has one row per table row and knows its labels, its
arrays (one per label) and its CSV pieces (see csv_text.rows).
"""
from typing import Dict, List, Sequence, Union

import numpy as np

from . import csv_text


class TaxonNames:
    """The names of a collection's taxa, indexed by taxon id, as Python strings and as CSV cells."""

    def __init__(self, taxa: Sequence[str]) -> None:
        self.names = list(taxa)
        self.objects = np.array(self.names, dtype=object)
        self.cells = csv_text.text_cells(self.names)


class Taxa:
    """Columns of taxon names (t1, t2, ...) from a (k, m) array of taxon ids."""

    def __init__(self, labels: Sequence[str], ids: np.ndarray, names: TaxonNames) -> None:
        self.labels = list(labels)
        self.ids = ids
        self.names = names

    def arrays(self) -> List[np.ndarray]:
        return [self.names.objects[self.ids[:, slot]] for slot in range(len(self.labels))]

    def pieces(self) -> List[np.ndarray]:
        return [self.names.cells[self.ids]]


class Numbers:
    """Columns of counts or shares from a (k, m) array."""

    def __init__(self, labels: Sequence[str], values: np.ndarray, text: csv_text.NumberText) -> None:
        self.labels = list(labels)
        self.values = values
        self.text = text

    def arrays(self) -> List[np.ndarray]:
        return [self.values[:, column] for column in range(len(self.labels))]

    def pieces(self) -> List[np.ndarray]:
        return [self.text.cells(self.values)]


class Shares:
    """Columns of shares counts / totals from a (k, m) array of counts and k totals."""

    def __init__(self, labels: Sequence[str], counts: np.ndarray, totals: np.ndarray, text: csv_text.NumberText) -> None:
        self.labels = list(labels)
        self.counts = counts
        self.totals = totals
        self.text = text

    def arrays(self) -> List[np.ndarray]:
        shares = self.counts / self.totals[:, None]
        return [shares[:, column] for column in range(len(self.labels))]

    def pieces(self) -> List[np.ndarray]:
        return [self.text.share_cells(self.counts, self.totals)]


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

    def pieces(self) -> List[np.ndarray]:
        return [csv_text.membership_text(self.positions, len(self.labels))]


Column = Union[Taxa, Numbers, Shares, Membership]


def labels(columns: Sequence[Column]) -> List[str]:
    return [label for column in columns for label in column.labels]


def csv_rows(columns: Sequence[Column]) -> bytes:
    return csv_text.rows([piece for column in columns for piece in column.pieces()])


def arrays(columns: Sequence[Column]) -> Dict[str, np.ndarray]:
    """Label -> array, in column order."""
    named: Dict[str, np.ndarray] = {}
    for column in columns:
        named.update(zip(column.labels, column.arrays()))
    return named
