"""CSV text of a table slice, built with numpy operations over whole columns, never a loop per row.

Every cell becomes a fixed-width byte string padded with NUL bytes; the row is the cells side by side
with the separators, and dropping every NUL byte of the slice at once leaves the CSV text. Numbers are
written through their distinct values only: a slice of counts holds few of them, and a fraction of
two counts of at most a few thousand trees even fewer.
"""
from typing import Callable, Iterable, Optional, Sequence

import numpy as np

SEPARATOR = ord(",")
NEWLINE = ord("\n")


def quoted(text: str) -> str:
    """A cell as RFC 4180 writes it: in double quotes, inner quotes doubled, when it needs them."""
    if any(special in text for special in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def header(labels: Iterable[str]) -> bytes:
    return (",".join(quoted(label) for label in labels) + "\n").encode("utf-8")


def text_cells(texts: Sequence[str]) -> np.ndarray:
    """Quoted UTF-8 cells of the given texts, to be indexed by position (taxon names by id)."""
    return np.array([quoted(text).encode("utf-8") for text in texts], dtype=bytes)


def number_cells(values: np.ndarray, render: Callable[[object], str] = repr) -> np.ndarray:
    """Cells of an array of numbers, same shape: repr gives the shortest text that reads back exactly."""
    distinct, where = np.unique(values.reshape(-1), return_inverse=True)
    return _rendered(distinct.tolist(), render)[where.reshape(-1)].reshape(values.shape)


def _rendered(values: Sequence[object], render: Callable[[object], str]) -> np.ndarray:
    # numpy encodes the ASCII texts to bytes itself, faster than .encode() one by one.
    return np.array(list(map(render, values)), dtype=bytes)


class FractionCells:
    """Cells of the fractions count / total of counts up to `limit`, from a table of every such
    fraction made once when that is cheaper than rendering each slice's distinct values (`rows`
    cells to render at most): an index into it replaces a sort per slice."""

    def __init__(self, limit: int, rows: int) -> None:
        entries = (limit + 1) * (limit + 2) // 2
        self.table: Optional[np.ndarray] = None
        if entries <= min(rows, MAX_FRACTIONS):
            # Entry total * (total + 1) / 2 + count, for 0 <= count <= total; 0 / 0 is nan, as in numpy.
            totals = np.repeat(np.arange(limit + 1), np.arange(1, limit + 2))
            counts = np.arange(entries) - totals * (totals + 1) // 2
            with np.errstate(invalid="ignore"):
                self.table = _rendered((counts / totals).tolist(), repr)

    def cells(self, counts: np.ndarray, totals: np.ndarray) -> np.ndarray:
        """Cells of counts / totals[:, None] for a (k, m) array of counts and k totals."""
        if self.table is None:
            return number_cells(counts / totals[:, None])
        totals = totals.astype(np.int64)[:, None]
        return self.table[totals * (totals + 1) // 2 + counts]


# About 40 MB of cells; beyond that distinct values per slice are cheaper.
MAX_FRACTIONS = 1 << 21


def rows(pieces: Sequence[np.ndarray]) -> bytes:
    """The CSV rows of one slice.

    Each piece is either a 2-D array of byte strings, one cell per column, or a 2-D uint8 array of
    text laid out already (its own separators inside, NUL bytes as padding) that fills one cell's
    place. All pieces have one row per table row.
    """
    count = len(pieces[0])
    if count == 0:
        return b""
    widths = [_width(piece) for piece in pieces]
    text = np.zeros((count, sum(widths)), dtype=np.uint8)
    column = 0
    for piece, width in zip(pieces, widths):
        block = text[:, column:column + width]
        if piece.dtype.kind == "S":
            cells, size = piece.shape[1], piece.dtype.itemsize
            # Splits only the last axis of a slice of a C-ordered array: a view, never a copy.
            block = block.reshape(count, cells, size + 1)
            block[:, :, :size] = np.ascontiguousarray(piece).view(np.uint8).reshape(count, cells, size)
            block[:, :, size] = SEPARATOR
        else:
            block[:, :-1] = piece
            block[:, -1] = SEPARATOR
        column += width
    text[:, -1] = NEWLINE
    flat = text.reshape(-1)
    return flat[flat != 0].tobytes()


def _width(piece: np.ndarray) -> int:
    """Bytes a piece takes in the padded row, its separators included."""
    if piece.dtype.kind == "S":
        return int(piece.shape[1]) * (piece.dtype.itemsize + 1)
    return int(piece.shape[1]) + 1


def membership_text(members: np.ndarray, taxa: int) -> np.ndarray:
    """The 0/1 columns of every taxon, '1' where the row holds it, as one laid-out piece."""
    count = len(members)
    text = np.empty((count, 2 * taxa - 1), dtype=np.uint8)
    text[:, 0::2] = ord("0")
    text[:, 1::2] = SEPARATOR
    rows_of = np.repeat(np.arange(count), members.shape[1])
    text[rows_of, 2 * members.reshape(-1).astype(np.intp)] = ord("1")
    return text
