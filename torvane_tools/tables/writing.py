"""Writing a table where the user names it, by the name's ending: CSV text (stdout, '-' or a file),
gzip-compressed CSV (.gz) or Parquet (.parquet).

The CSV rows are formatted natively on worker threads; a .gz file is a series of gzip members, one per
piece of text, each compressed on the worker that formatted it (gzip readers read concatenated members
as one stream). Parquet is built from the counted arrays with pyarrow, without pandas: taxon columns
are dictionary arrays over the taxon names, whose indices are the taxon ids the arrays hold already.
"""
import zlib
from typing import Any, Callable, Iterable, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from . import columns as col
from ..errors import MissingExtra, checked_threads
from ..reading.loading import Trees
from .output import output_file
from .parallel import ordered_map, workers_for
from .counting import Table, counted_blocks, counted_bytes, csv_chunks, csv_header, quartet_table_of, quintet_table_of

# zlib's fastest level: the numbers of a table compress to about a fifth of the text even so, at
# several times the speed of gzip's default level 6.
GZIP_LEVEL = 1
# Rows of every Parquet row group but the last, whatever the sizes of the counting calls: at most
# ROW_GROUP_ROWS, fewer (a power of two) where the arrays of that many would pass ROW_GROUP_BYTES, so
# that one group is written within a Ctrl-C's patience (a profile row holds 1,476 bytes: 4,096 a group).
ROW_GROUP_ROWS = 1 << 17
ROW_GROUP_BYTES = 8 << 20

Blocks = Optional[Iterable[Tuple[np.ndarray, ...]]]
Progress = Callable[[int], object]


def gzip_member(text: bytearray) -> bytes:
    """`text` as one whole gzip member; zlib releases the interpreter lock while it compresses."""
    packer = zlib.compressobj(GZIP_LEVEL, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return packer.compress(text) + packer.flush()


def write_table(
    table: Table,
    path: Optional[str],
    threads: int,
    blocks: Blocks = None,
    progress: Optional[Progress] = None,
    inputs: Sequence[Optional[str]] = (),
) -> None:
    """Writes the table to `path` (None or '-': stdout) as its ending says; `blocks` are counted rows
    made elsewhere (see csv_chunks), `progress` is told the rows of every piece written; `inputs`, the
    files the run reads, are refused as the output (see output.output_file)."""
    if path is not None and path.endswith(".parquet"):
        write_parquet(table, path, threads, blocks, progress, inputs)
        return
    packed = path is not None and path.endswith(".gz")
    with output_file(path, inputs, compress=False) as sink:
        header = csv_header(table)
        sink.write(gzip_member(bytearray(header)) if packed else header)
        chunks = csv_chunks(table, threads, blocks, gzip_member if packed else None)
        try:
            for rows, text in chunks:
                sink.write(text)
                if progress is not None:
                    progress(rows)
        finally:
            chunks.close()  # stops the worker threads at once on an error


def import_pyarrow(doing: str = "writing") -> Any:
    try:
        import pyarrow  # type: ignore[import-untyped,import-not-found,unused-ignore]
        import pyarrow.parquet  # type: ignore[import-untyped,import-not-found,unused-ignore]
    except ImportError:
        raise MissingExtra("{} Parquet needs pyarrow: pip install pyarrow".format(doing)) from None
    return pyarrow


def arrow_table(table: Table, counted: Tuple[np.ndarray, ...], dictionary: Any) -> Any:
    """The counted rows as a pyarrow Table with the table's columns; `dictionary` is the string
    array of the taxon names, shared by every taxon column."""
    pyarrow = import_pyarrow()
    arrays: List[Any] = []
    for column in table.columns(counted):
        if isinstance(column, col.Taxa):
            arrays += [pyarrow.DictionaryArray.from_arrays(np.ascontiguousarray(column.ids[:, slot]), dictionary)
                       for slot in range(len(column.labels))]
        else:
            arrays += [pyarrow.array(np.ascontiguousarray(values)) for values in column.arrays()]
    return pyarrow.Table.from_arrays(arrays, names=table.labels())


def row_group_rows(table: Table) -> int:
    rows = ROW_GROUP_ROWS
    while rows > 1024 and rows * counted_bytes(table) > ROW_GROUP_BYTES:
        rows //= 2
    return rows


def number_labels(table: Table) -> List[str]:
    """The labels of the columns that are not taxa."""
    return [label for column in table.columns(table.nothing()) if not isinstance(column, col.Taxa) for label in column.labels]


def write_parquet(
    table: Table,
    path: str,
    threads: int,
    blocks: Blocks = None,
    progress: Optional[Progress] = None,
    inputs: Sequence[Optional[str]] = (),
) -> None:
    """The table as one Parquet file in row groups of row_group_rows(table) rows. Worker threads turn
    pieces of the counted rows into Arrow tables while this thread encodes the ones before; the pieces
    are regrouped, so the groups do not depend on how the rows were counted."""
    pyarrow = import_pyarrow()
    dictionary = pyarrow.array(table.names.names, pyarrow.string())
    schema = arrow_table(table, table.nothing(), dictionary).schema
    group = row_group_rows(table)

    def pieces() -> Iterator[Tuple[np.ndarray, ...]]:
        for counted in counted_blocks(table, threads) if blocks is None else blocks:
            for first in range(0, len(counted[0]), group):
                yield tuple(array[first:first + group] for array in counted)

    def converted(counted: Tuple[np.ndarray, ...]) -> Tuple[int, Any]:
        return len(counted[0]), arrow_table(table, counted, dictionary)

    # Min/max statistics of the numbers only: those of the taxon columns (strings, through their
    # dictionaries) would cost a third of the writing and prune nothing in rows of every taxon.
    numbers = number_labels(table)
    with output_file(path, inputs, compress=False) as sink:
        writer = pyarrow.parquet.ParquetWriter(sink, schema, write_statistics=numbers)
        converting = ordered_map(converted, pieces(), workers_for(threads))
        try:
            waiting: List[Any] = []
            waiting_rows = 0
            for rows, batch in converting:
                waiting.append(batch)
                waiting_rows += batch.num_rows
                if waiting_rows >= group:
                    joined = pyarrow.concat_tables(waiting)
                    writer.write_table(joined.slice(0, group), row_group_size=group)
                    waiting, waiting_rows = [joined.slice(group)], waiting_rows - group
                if progress is not None:
                    progress(rows)
            if waiting_rows:
                writer.write_table(pyarrow.concat_tables(waiting), row_group_size=group)
        finally:
            converting.close()
            writer.close()


def write_cf_table(
    trees: Trees, path: str, taxa: Optional[Sequence[str]] = None, *, format: str = "snaq", threads: int = 0
) -> None:
    """Writes the table cf_table returns to `path`, as `torvane quartets -o path` does: CSV, CSV
    compressed for a name ending in .gz, Parquet (needs pyarrow) for one ending in .parquet. The file
    appears whole or not at all. threads: as for cf_table, for the counting and the writing."""
    threads = checked_threads(threads)
    write_table(quartet_table_of(trees, taxa, format), path, threads)


def write_quintet_table(
    trees: Trees,
    path: str,
    taxa: Optional[Sequence[str]] = None,
    *,
    subsets: Optional[Sequence[Sequence[str]]] = None,
    profile: bool = False,
    threads: int = 0,
) -> None:
    """Writes the table quintet_table returns to `path`, as `torvane quintets -o path` does; the file
    types are those of write_cf_table.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    write_table(quintet_table_of(trees, taxa, subsets, profile), path, threads)
