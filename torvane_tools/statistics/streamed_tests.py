"""The tests of a quartet table read from a file, or counted from gene trees, a block of rows at a time,
in memory bounded whatever its rows.

Each block (CSV or gzip chunks, Parquet record batches; from trees, a range of quartet ranks counted
over the trees) is read or counted as test_table reads or counts a whole table, tested and handed on,
and dropped before the next. The rows are those of test_table(source, ...) exactly, for any block size:

- the native tests of a row depend on the row alone;
- the seeded bootstrap draws from one generator over the table's distinct rows, every tree test's in
  order of first appearance and then every cut test's in that order (quartet_testing.PreparedTests): a
  tree test's row is drawn when it first appears, block after block, which is that order; a cut test's
  draws can only come once every tree test's are drawn, so a block that needs one is held back, the
  rest of the table read for its tree tests' draws, the cut tests' drawn, and the table read again from
  that block on (from trees, the held-back blocks are counted again: counting is cheap). Blocks handed
  on before it are final, so output already written stays.

Only the bootstrapped rows' p-values are kept from block to block (and, from trees, whose distinct rows
are few, the native tests of each distinct row, which later blocks look up). Holm's adjustment needs every p-value
of the table at once, so test_table(holm=True) is not streamed.

    from torvane_tools.statistics.streamed_tests import streamed_test_table
    for block in streamed_test_table("quartets.csv", seed=1):
        ...  # a dict of test_table's columns, for the block's rows
"""
import gzip
import os
from typing import Any, Callable, Dict, Iterable, Iterator, Optional, Sequence, Tuple

import numpy as np

from . import tested
from ..errors import UsageError, checked_threads
from ..reading.options import ReadOptions, read_options
from ..progress import showing
from .tested_rows import TestedRows
from .quartet_testing import (COUNT_LABELS, SeededDraws, _test_options, is_table_source, keyed_counts,
                              plain_branch_length, prepare_tests, quartets_of_columns, resolved, species_topologies,
                              taxon_columns, tested_trees)

# Rows of a block: about 200 bytes a row as read and tested, 50 MB a block.
BLOCK_ROWS = 1 << 18


# Counted blocks from the block numbered `first` on: (first row, taxon codes (k, 4), names of the
# codes, counts (k, 4 or more: 12|34, 13|24, 14|23, unresolved, ...)).
CountedBlocks = Iterator[Tuple[int, np.ndarray, Any, np.ndarray]]


class _TableRows:
    """The blocks of a table file, read as test_table reads a whole table."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.rows: Optional[int] = None  # told by table_rows where a bar wants it

    def blocks(self, block_rows: int, first: int) -> CountedBlocks:
        place_of = tested._namer(self.path)
        for number, (start, labels, arrays) in enumerate(tested.read_column_blocks(self.path, block_rows)):
            if number < first:
                continue

            def where(row: int, start: int = start) -> str:
                return str(place_of(start + row))

            codes, names, counts4 = quartets_of_columns(labels, arrays, self.path, where)
            del arrays
            yield start, codes, names, counts4


class _TreeRows:
    """The blocks of the quartet table of gene trees (loaded as test_table loads them), each range of
    quartet ranks counted when it is asked for."""

    def __init__(self, source: Any, taxa: Optional[Sequence[str]], reading: ReadOptions, threads: int) -> None:
        self.trees, self.tested = tested_trees(source, taxa, reading)
        every = self.trees.taxa()
        self.names = [every[i] for i in self.tested]
        self.code_of = np.zeros(len(every), dtype=np.int32)
        self.code_of[self.tested] = np.arange(len(self.tested), dtype=np.int32)
        n = len(self.tested)
        self.rows: Optional[int] = n * (n - 1) * (n - 2) * (n - 3) // 24
        self.threads = threads

    def blocks(self, block_rows: int, first: int) -> CountedBlocks:
        assert self.rows is not None
        for start in range(first * block_rows, self.rows, block_rows):
            ids, counted = self.trees.quartet_table(self.tested, start=start, stop=start + block_rows, threads=self.threads)
            yield start, self.code_of[ids], self.names, counted


class _TableTests:
    """One streamed run over a table file or trees: its blocks read or counted, tested and their
    bootstraps drawn in order."""

    def __init__(self, source: Any, tree_test: str, method: str, lambda_: float, species_tree: Optional[str], omit: bool,
                 small: str, seed: Any, threads: int, plain_length: bool, block_rows: int) -> None:
        self.model, self.method, self.small, self.lam = _test_options(tree_test, method, small, lambda_)
        if tree_test != "T1" and species_tree is not None:
            raise UsageError("species_tree is the tree of tree_test='T1', not of {!r}".format(tree_test))
        if tree_test == "T1" and species_tree is None:
            raise UsageError("tree_test='T1' needs species_tree, the species tree in Newick")
        if isinstance(block_rows, bool) or not isinstance(block_rows, int) or block_rows < 1:
            raise UsageError("block_rows must be a whole number of 1 or more, got {!r}".format(block_rows))
        self.source, self.species_tree, self.omit = source, species_tree, omit
        # Distinct rows of counted trees are few and shared by most blocks: each is tested once. Their
        # taxon columns are categoricals over the tested taxa, as test_table gives them.
        self.known = TestedRows() if isinstance(source, _TreeRows) else None
        self.threads, self.plain_length, self.block_rows = threads, plain_length, block_rows
        # The bootstrap's p-values by distinct row, and the cut test's rows still to draw.
        self.draws = SeededDraws(self.model, self.lam, np.random.default_rng(seed))

    def blocks(self, untested: int = 0) -> Iterator[Tuple[Optional[Dict[str, Any]], int]]:
        """Each block's columns and rows, in order, the columns None for a block that waits on the cut
        test's draws; the first `untested` blocks are read past, not yielded."""
        for start, codes, names, counts4 in self.source.blocks(self.block_rows, untested):
            counts = resolved(counts4[:, :4], omit=self.omit)
            del counts4
            yield self._tested(codes, names, counts, start), len(codes)

    def _tested(self, codes: np.ndarray, names: Any, counts: np.ndarray, start: int) -> Optional[Dict[str, Any]]:
        species = None
        if self.species_tree is not None:
            species = species_topologies(self.species_tree, np.array(names, dtype=object)[codes], start)
        array, keyed = keyed_counts(counts, self.model, self.lam, species, start)
        with showing(False):  # the run shows its own bar, over the table's rows
            prepared = prepare_tests(array, keyed, self.model, self.method, self.small, self.lam, self.threads, self.known)
        tree_rows, cut_rows = prepared.pending
        tree_p = self.draws.tree_p_values(prepared.distinct[tree_rows], prepared.results[tree_rows, 5])
        cut_p = self.draws.cut_p_values(prepared.distinct[cut_rows])
        if np.isnan(cut_p).any():
            return None
        prepared.fill(tree_p, cut_p)
        columns: Dict[str, Any] = taxon_columns(codes, names, categorical=self.known is not None)
        for index, label in enumerate(COUNT_LABELS):
            columns[label] = counts[:, index]
        columns.update(prepared.columns())
        if self.plain_length:
            columns["branch_length_plain"] = plain_branch_length(counts, None if species is None else species - 1)
        return columns

def streamed_test_table(
    source: Any,
    *,
    taxa: Optional[Sequence[str]] = None,
    tree_test: str = "T3",
    method: str = "MLest",
    lambda_: float = 0.0,
    species_tree: Optional[str] = None,
    omit: bool = False,
    small: str = "table",
    seed: Any = None,
    threads: int = 0,
    plain_length: bool = False,
    block_rows: int = BLOCK_ROWS,
    progress: Optional[Callable[[int, int], object]] = None,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> "TestedBlocks":
    """The rows of test_table(source, ...), `block_rows` at a time, as dicts of test_table's columns (the
    taxon columns as object arrays of names; from trees, pandas categoricals over the tested taxa where
    pandas is installed, as test_table gives them), at least one. source: a quartet table file (any layout
    test_table reads: CSV, .gz or Parquet), or gene trees (a tree file or a TreeSet; every quartet of
    `taxa`, counted a block of quartet ranks at a time). The arguments are test_table's, without holm.

    progress(rows, again) is told of each block's rows as they are tested, and once, with again > 0, of
    the rows the cut test's bootstrap has to test a second time (those past the blocks handed on)."""
    reading = read_options(contract_support=contract_support, contract_length=contract_length, keep_zero_length=keep_zero_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    threads = checked_threads(threads)
    rows: Any = _TableRows(os.fspath(source)) if is_table_source(source, taxa, reading) else _TreeRows(source, taxa, reading, threads)
    run = _TableTests(rows, tree_test, method, lambda_, species_tree, omit, small, seed, threads, plain_length, block_rows)
    return TestedBlocks(rows.rows, _streamed_blocks(run, progress))


class TestedBlocks:
    """The blocks of streamed_test_table, in order; `rows` the source's rows where known before any
    block is read (trees: every quartet of the tested taxa), else None."""

    def __init__(self, rows: Optional[int], blocks: Iterator[Dict[str, Any]]) -> None:
        self.rows = rows
        self._blocks = blocks

    def __iter__(self) -> "TestedBlocks":
        return self

    def __next__(self) -> Dict[str, Any]:
        return next(self._blocks)


def _streamed_blocks(run: _TableTests, progress: Optional[Callable[[int, int], object]]) -> Iterator[Dict[str, Any]]:
    """The blocks of a run, as streamed_test_table hands them on (its calls and errors are made first:
    this generator starts once the source is open and its rows known)."""
    tell = progress if progress is not None else (lambda rows, again: None)
    handed, held = 0, 0
    for columns, rows in run.blocks():
        if columns is not None and not held:
            handed += 1
            tell(rows, 0)
            yield columns
        else:
            # From here on the blocks are read for their tree tests' draws only.
            held += rows
            tell(rows, 0)
    if not held:
        return
    run.draws.draw_cut()
    tell(0, held)
    for columns, rows in run.blocks(untested=handed):
        if columns is not None:
            tell(rows, 0)
            yield columns


def table_rows(path: str) -> Optional[int]:
    """The rows of a table file, for a progress bar: a Parquet file's count, a CSV file's lines past
    the header (blank ones too); None where it cannot be told."""
    try:
        if tested.is_parquet(path):
            from ..tables.writing import import_pyarrow

            return int(import_pyarrow("reading").parquet.ParquetFile(path).metadata.num_rows)
        lines, ended = 0, True
        with (gzip.open(path, "rb") if tested._packed(path) else open(path, "rb")) as stream:
            for chunk in iter(lambda: stream.read(1 << 22), b""):
                lines += chunk.count(b"\n")
                ended = chunk.endswith(b"\n")
        return max(lines + (0 if ended else 1) - 1, 0)
    except (OSError, EOFError, ValueError):
        return None


def write_test_blocks(blocks: Iterable[Dict[str, Any]], path: Optional[str], threads: int, inputs: Sequence[Optional[str]] = ()) -> None:
    """Blocks of a tested table (dicts of columns, the same labels in each) as one table at `path`
    (None or '-': stdout): Parquet for a name ending in .parquet (the name columns dictionary-coded),
    else CSV as write_tested_csv writes it (gzip members for .gz)."""
    from ..tables.output import output_file

    if path is not None and path.endswith(".parquet"):
        from ..tables.writing import import_pyarrow

        pyarrow = import_pyarrow()
        with output_file(path, inputs, compress=False) as sink:
            writer = None
            try:
                for columns in blocks:
                    table = pyarrow.Table.from_arrays([_parquet_array(pyarrow, values) for values in columns.values()], names=list(columns))
                    if writer is None:
                        writer = pyarrow.parquet.ParquetWriter(sink, table.schema)
                    writer.write_table(table)
            finally:
                if writer is not None:
                    writer.close()
        return
    from ..tables import csv_text
    from .tested_text import csv_blocks
    from ..tables.writing import gzip_member

    packed = path is not None and path.endswith(".gz")
    with output_file(path, inputs, compress=False) as sink:
        for number, columns in enumerate(blocks):
            if not number:
                header = csv_text.header(columns)
                sink.write(gzip_member(bytearray(header)) if packed else header)
            texts = csv_blocks(columns, threads, gzip_member if packed else None)
            try:
                for _, text in texts:
                    sink.write(text)
            finally:
                texts.close()  # stops the worker threads at once on an error


def _parquet_array(pyarrow: Any, values: Any) -> Any:
    if getattr(values.dtype, "name", None) == "category":
        return pyarrow.DictionaryArray.from_arrays(np.asarray(values.codes, dtype=np.int32),
                                                   pyarrow.array([str(name) for name in values.categories], pyarrow.string()))
    if values.dtype.kind == "O":
        return pyarrow.array([str(name) for name in values], pyarrow.string()).dictionary_encode()
    return pyarrow.array(np.ascontiguousarray(values))


def write_streamed_tests(source: str, output: Optional[str], *, alpha: Optional[float] = None, beta: Optional[float] = None,
                         show: bool = False, threads: int = 0, inputs: Sequence[Optional[str]] = (), **options: Any) -> None:
    """What `torvane tests TREES|TABLE` writes: the blocks of streamed_test_table(source, **options) at
    `output` (write_test_blocks), with reject_tree (p-value below alpha) and reject_star (p_star at
    most beta) where those are given, and a bar over the rows tested when `show`."""
    from ..progress import progress_bar

    tree_label = "p_" + options.get("tree_test", "T3")

    def judged(blocks: Iterator[Dict[str, Any]]) -> Iterator[Dict[str, Any]]:
        for columns in blocks:
            if alpha is not None:
                columns["reject_tree"] = (columns[tree_label] < alpha).astype(np.int64)
            if beta is not None:
                columns["reject_star"] = (columns["p_star"] <= beta).astype(np.int64)
            yield columns

    # The bar's total is set once the source is open: a tree file's rows are known only then.
    told: Dict[str, Any] = {}

    def advance(rows: int, again: int) -> None:
        bar = told["bar"]
        if again and getattr(bar, "total", None) is not None:
            bar.total += again
        bar.update(rows)

    blocks = streamed_test_table(source, threads=threads, progress=advance, **options)
    total = blocks.rows if blocks.rows is not None else table_rows(source)
    with progress_bar((total or 0) if show else 0, "rows", enabled=show, description="testing") as told["bar"]:
        write_test_blocks(judged(blocks), output, threads, inputs)
