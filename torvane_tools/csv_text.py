"""CSV text of a table slice, built with numpy operations over whole columns, never a loop per row.

Every cell becomes a fixed-width byte string padded with NUL bytes; the row is the cells side by side
with the separators, and dropping every NUL byte of the slice at once leaves the CSV text. Numbers are
rendered once per distinct value (see NumberText).
"""
import threading
from typing import Dict, Iterable, Optional, Sequence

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


class NumberText:
    """Cells of the numbers of one table: each distinct value is rendered once (repr: the shortest
    text that reads back as the same number) and kept for the later slices, which worker threads
    may lay out at once (a dict is safe under the interpreter lock; a value two threads render
    both times is the same text).

    Shares count / total with totals up to `fraction_limit` (the trees) come from a table of every
    such fraction, made on first use when the table has rows enough to pay for it: an index into it
    replaces the sort and the lookups of each slice.
    """

    def __init__(self, fraction_limit: int = 0, rows: int = 0) -> None:
        self.texts: Dict[object, str] = {}
        entries = (fraction_limit + 1) * (fraction_limit + 2) // 2
        self.fraction_limit = fraction_limit if entries <= min(rows, MAX_FRACTIONS) else None
        self.fractions: Optional[np.ndarray] = None
        self.lock = threading.Lock()

    def cells(self, values: np.ndarray) -> np.ndarray:
        """Cells of an array of numbers, of the same shape."""
        distinct, where = np.unique(values.reshape(-1), return_inverse=True)
        texts = self.texts
        rendered = []
        for value in distinct.tolist():
            text = texts.get(value)
            if text is None:
                text = repr(value)
                if len(texts) < MAX_TEXTS:
                    texts[value] = text
            rendered.append(text)
        # numpy encodes the ASCII texts to bytes itself, faster than .encode() one by one.
        return np.array(rendered, dtype=bytes)[where.reshape(-1)].reshape(values.shape)

    def share_cells(self, counts: np.ndarray, totals: np.ndarray) -> np.ndarray:
        """Cells of counts / totals[:, None] for a (k, m) array of counts and k totals."""
        if self.fraction_limit is None:
            return self.cells(counts / totals[:, None])
        totals = totals.astype(np.int64)[:, None]
        cells: np.ndarray = self._fraction_table()[totals * (totals + 1) // 2 + counts]
        return cells

    def _fraction_table(self) -> np.ndarray:
        with self.lock:
            if self.fractions is None:
                # Entry total * (total + 1) / 2 + count, for 0 <= count <= total; 0 / 0 is nan, as in numpy.
                limit = self.fraction_limit or 0
                totals = np.repeat(np.arange(limit + 1), np.arange(1, limit + 2))
                counts = np.arange(len(totals)) - totals * (totals + 1) // 2
                with np.errstate(invalid="ignore"):
                    self.fractions = np.array(list(map(repr, (counts / totals).tolist())), dtype=bytes)
            return self.fractions


# About 40 MB of fraction cells at most; beyond that the distinct values of each slice are cheaper.
MAX_FRACTIONS = 1 << 21
# Rendered numbers kept for later slices, at most.
MAX_TEXTS = 1 << 21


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
    return bytes(flat[flat != 0].tobytes())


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
