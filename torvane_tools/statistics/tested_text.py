"""A tested quartet table as CSV text, as `torvane tests` writes it: the rows formatted natively
(torvane_tools._native.csv_rows) block by block on worker threads, so that the text of a few blocks is
all the memory the writing takes beside the table.

Name columns are written from codes into their distinct names (a categorical's own codes; the names of
a table read from a file are coded first), quoted as the other tables quote them; integer and boolean
columns in decimal; real columns as Python's repr writes them ('nan', 'inf' included).
"""
from typing import Any, Callable, Dict, Generator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..tables import csv_text
from ..tables.columns import TaxonNames
from ..tables.output import output_file
from ..tables.parallel import ordered_map, workers_for
from ..tables.writing import gzip_member

# Rows formatted by one native call: a few megabytes of text, done in a few milliseconds.
BLOCK_ROWS = 1 << 16

# What one column gives each block's native call: the group's kind, its whole array (sliced and cast
# to `cell` per block), and what follows the array in the group (the name cells of a name column).
Column = Tuple[str, Any, type, Tuple[Any, ...]]


def name_codes(values: Any) -> Tuple[np.ndarray, List[str]]:
    """Codes of a column of names into its distinct names: a categorical's own, else the names in order
    of first appearance."""
    if getattr(getattr(values, "dtype", None), "name", None) == "category":
        categorical = getattr(values, "cat", values)
        return np.asarray(categorical.codes), [str(name) for name in categorical.categories]
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        found: Dict[Any, int] = {}
        codes = np.fromiter((found.setdefault(name, len(found)) for name in values), np.int64, len(values))
        return codes, [str(name) for name in found]
    codes, distinct = pandas.factorize(np.asarray(values, dtype=object))
    return codes, [str(name) for name in distinct]


def text_column(values: Any) -> Column:
    kind = getattr(getattr(values, "dtype", None), "kind", "O")
    if getattr(values.dtype, "name", None) == "category" or kind in "OUS":
        codes, names = name_codes(values)
        cells = TaxonNames(names)
        return "taxa", codes, np.int32, (cells.cell_text, cells.cell_ends)
    if kind in "iub":
        return "integers", np.asarray(values), np.int64, ()
    return "reals", np.asarray(values), np.float64, ()


def csv_blocks(
    columns: Mapping[str, Any], threads: int, pack: Optional[Callable[[bytearray], bytes]] = None
) -> Generator[Tuple[int, Union[bytes, bytearray]], None, None]:
    """(rows, CSV lines) of the columns' rows, BLOCK_ROWS at a time, in order; `pack`, when given,
    turns each block's text into what is written (compresses it) on the worker that formatted it."""
    laid = [text_column(values) for values in columns.values()]
    rows = len(laid[0][1]) if laid else 0

    def text(start: int) -> Tuple[int, Union[bytes, bytearray]]:
        stop = min(start + BLOCK_ROWS, rows)
        groups = [(kind, array[start:stop].astype(cell, copy=False)) + rest for kind, array, cell, rest in laid]
        written = _native.csv_rows(groups)
        return stop - start, written if pack is None else pack(written)

    return ordered_map(text, range(0, rows, BLOCK_ROWS), workers_for(threads))


def write_tested_csv(
    columns: Mapping[str, Any],
    path: Optional[str],
    threads: int,
    progress: Callable[[int], object],
    inputs: Sequence[Optional[str]] = (),
) -> None:
    """The columns as CSV at `path` (None or '-': stdout; gzip members compressed on the workers for a
    name ending in .gz), a header of their labels first; `progress` is told the rows of every block."""
    packed = path is not None and path.endswith(".gz")
    with output_file(path, inputs, compress=False) as sink:
        header = csv_text.header(columns)
        sink.write(gzip_member(bytearray(header)) if packed else header)
        blocks = csv_blocks(columns, threads, gzip_member if packed else None)
        try:
            for rows, text in blocks:
                sink.write(text)
                progress(rows)
        finally:
            blocks.close()  # stops the worker threads at once on an error
