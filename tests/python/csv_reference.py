"""The CSV writer torvane_tools had before its rows were formatted natively, kept as the tests'
reference: numpy operations over whole columns, numbers rendered by Python's repr.

Every cell becomes a fixed-width byte string padded with NUL bytes; the row is the cells side by side
with the separators, and dropping every NUL byte of the slice at once leaves the CSV text. Numbers are
rendered once per distinct value (see NumberText).
"""
import threading
from typing import Dict, Iterable, List, Sequence, Tuple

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

    Shares count / total (totals up to `limit`, the trees) come from rows of every fraction of one
    total, made when a slice first meets that total, unless they would cost more to render than
    the table's `shares` themselves: an index into them replaces the sort and lookups per slice.
    """

    def __init__(self, limit: int = 0, shares: int = 0) -> None:
        self.texts: Dict[object, str] = {}
        self.shares = shares
        # fractions[offset_of[total] + count] is the cell of count / total; -1: no row yet.
        self.offset_of = np.full(limit + 1 if limit < MAX_FRACTIONS else 0, -1, dtype=np.int64)
        self.fractions = np.empty(0, dtype="S1")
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
        """Cells of counts / totals[:, None] for a (k, m) array of counts and k totals > 0."""
        offset_of, fractions = self._rows_for(totals)
        offsets = offset_of[totals] if len(offset_of) else np.full(len(totals), -1)
        if len(offsets) and offsets.min() < 0:
            return self.cells(counts / totals[:, None])
        cells: np.ndarray = fractions[offsets[:, None] + counts]
        return cells

    def _rows_for(self, totals: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """The rows, with new ones for the totals of a slice when they pay."""
        with self.lock:
            if len(self.offset_of) == 0 or len(totals) == 0:
                return self.offset_of, self.fractions
            distinct = np.unique(totals)
            new = distinct[self.offset_of[distinct] < 0]
            size = int((new + 1).sum())
            if len(new) and len(self.fractions) + size <= min(self.shares, MAX_FRACTIONS):
                denominators = np.repeat(new, new + 1)
                numerators = np.arange(size) - np.repeat(np.cumsum(new + 1) - (new + 1), new + 1)
                rendered = np.array(list(map(repr, (numerators / denominators).tolist())), dtype=bytes)
                offset_of = self.offset_of.copy()
                offset_of[new] = len(self.fractions) + np.cumsum(new + 1) - (new + 1)
                # New arrays, never changed in place: a thread still reading the old ones is safe.
                self.fractions = np.concatenate([self.fractions, rendered])
                self.offset_of = offset_of
            return self.offset_of, self.fractions


# About 40 MB of fraction cells at most.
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


def column_pieces(columns: Sequence[object]) -> List[np.ndarray]:
    """The pieces of torvane_tools.tables.columns objects, as that writer laid each kind out, with one
    mending: each column renders its numbers with a NumberText of its own. The writer shared one per
    table, whose dict took 0.0 for 0 and 1.0 for 1, so a profile's 0.0 came out as '0' after the
    counts' 0 (and a count as '1.0' after a profile's 1.0)."""
    from torvane_tools.tables import columns as col

    pieces = []
    for column in columns:
        if isinstance(column, col.Taxa):
            pieces.append(text_cells(column.names.names)[column.ids])
        elif isinstance(column, col.Numbers):
            pieces.append(NumberText().cells(column.values))
        elif isinstance(column, col.Shares):
            limit = int(column.totals.max()) if len(column.totals) else 0
            pieces.append(NumberText(limit, column.counts.size).share_cells(column.counts, column.totals))
        else:
            pieces.append(membership_text(column.positions, len(column.labels)))
    return pieces


def csv_rows(columns: Sequence[object]) -> bytes:
    return rows(column_pieces(columns))
