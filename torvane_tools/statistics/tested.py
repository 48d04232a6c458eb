"""A table of tested quartets, read into arrays: taxon ids, resolved counts and p-values per row.

Two layouts are read. torvane's: columns t1,t2,t3,t4 (taxon names; taxon1..taxon4 too), 12|34,13|24,14|23
(resolved counts, 1 to 4 being t1..t4 of the row), then p-value columns (p_T3, p_star, p_cut, cut_index).
MSCquartets' pTable: one 0/1 column per taxon before 12|34, the row's taxa being its 1 columns in
column order, then the counts and p_T3, p_star, p_cut, cutindex. Either as CSV (.gz too) or Parquet.
"""
import csv
import gzip
import math
import re
from typing import IO, Any, Dict, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from ..errors import InputError, UsageError

TAXON_LABELS = ("t1", "t2", "t3", "t4")
# The name columns of tables written elsewhere, read as t1..t4.
OTHER_TAXON_LABELS = ("taxon1", "taxon2", "taxon3", "taxon4")
NAME_LABELS = TAXON_LABELS + OTHER_TAXON_LABELS
COUNT_LABELS = ("12|34", "13|24", "14|23")
# MSCquartets' name for the cut test's topology column, and ours.
CUT_LABELS = ("cut_index", "cutindex")
# The tests' columns a table may hold, all read (and checked) when present.
TEST_LABELS = ("p_T3", "p_T1", "p_star", "p_cut", "cut_index")


class TableColumns(Dict[str, np.ndarray]):
    """The columns of a table read from a file, which names the file and line in messages."""

    source: Optional[str] = None


class TestedQuartets(NamedTuple):
    """The arrays of a tested table. quartets holds each row's four taxon ids in the row's own
    order (the order 12|34.. refer to); taxa names the ids."""

    taxa: List[str]
    quartets: np.ndarray  # (k, 4) int32
    counts: np.ndarray  # (k, 3) float64
    values: Dict[str, np.ndarray]  # p-value and cut-index columns asked for, float64
    where: Any  # row number -> how to name that row in a message


def significance(name: str, value: Any) -> float:
    """A test level: a number from 0 to 1, else a UsageError naming the argument."""
    try:
        level = float(value)
    except (TypeError, ValueError):
        raise UsageError("{} must be a number from 0 to 1, got {!r}".format(name, value)) from None
    if not 0.0 <= level <= 1.0:
        raise UsageError("{} must be from 0 to 1, got {}".format(name, value))
    return level


def tested_quartets(tests: Any, needed: Sequence[str] = (), source: Optional[str] = None) -> TestedQuartets:
    """The arrays of a tested table (a DataFrame, or a mapping of label -> column) in either layout,
    with the p-value columns `needed` and any others it holds, checked: four distinct taxa a row, counts that are numbers
    of 0 or more, p-values from 0 to 1, cut indices 1 to 3. A fault raises InputError naming the row. A quartet no
    tree resolves (its three counts 0) is the one exception: the tests leave it untested, its p-values NaN and its
    cut index 0, and so it reads (a NaN cut index reads as 0).
    nanuq_distances and tinnik_distances take the result too: read once, it need not be read again
    for other levels."""
    if isinstance(tests, TestedQuartets):
        missing = [label for label in needed if label not in tests.values]
        if missing:
            raise InputError("no column {}{}".format(missing[0], _hint(missing[0])))
        return tests
    columns = _columns(tests)
    labels = list(columns)
    source = source if source is not None else getattr(tests, "source", None)
    where = _namer(source)
    named = name_labels(labels)
    if named is not None:
        taxa, quartets = _named_taxa([columns[label] for label in named], where)
    elif "12|34" in columns and labels.index("12|34") >= 4:
        taxa = [str(label) for label in labels[: labels.index("12|34")]]
        quartets = _indicator_taxa([columns[label] for label in taxa], where)
    else:
        raise InputError("{}no taxon columns: expected t1,t2,t3,t4 or MSCquartets' 0/1 column per taxon before 12|34".format(
            "" if source is None else source + ": "))
    values = {}
    present = [label for label in TEST_LABELS if label not in needed and _find(columns, label) is not None]
    for label in list(COUNT_LABELS) + list(needed) + present:
        found = _find(columns, label)
        if found is None:
            raise InputError("{}no column {}{}".format("" if source is None else source + ": ", label, _hint(label)))
        values[label] = _floats(columns[found], label, where)
        if len(values[label]) != len(quartets):
            raise InputError("{}column {} has {:,} values for {:,} rows".format(
                "" if source is None else source + ": ", found, len(values[label]), len(quartets)))
    counts = np.empty((3, len(quartets))).T  # each column contiguous
    for place, label in enumerate(COUNT_LABELS):
        counts[:, place] = values.pop(label)
    # The smallest and largest values settle most columns in two passes that allocate nothing (a NaN
    # makes both NaN); only a column that fails them is looked at row by row.
    if len(counts) and not counts.min() >= 0:
        row, place = np.argwhere(~(counts >= 0))[0]
        raise InputError("{}: {} is {}: a count must be a number of 0 or more".format(where(row), COUNT_LABELS[place], _shown(counts[row, place])))
    untested: Optional[np.ndarray] = None
    for label, column in list(values.items()):
        if label == "cut_index":
            low, high, what = 1.0, 3.0, "1, 2 or 3"
        else:
            low, high, what = 0.0, 1.0, "a p-value from 0 to 1"
        if not len(column) or (column.min() >= low and column.max() <= high and (label != "cut_index" or _whole(column))):
            continue
        bad = ~((column >= low) & (column <= high))
        if label == "cut_index":
            bad |= column != np.round(column)
        if untested is None:
            untested = counts.sum(axis=1) == 0
        # A quartet no tree resolves is not tested: its p-values are NaN and its cut index 0 (or NaN), as
        # the tests leave them; NANUQ and TINNIK read that as no evidence.
        blank = untested & np.isnan(column)
        if label == "cut_index":
            blank |= untested & (column == 0)
        bad &= ~blank
        if bad.any():
            row = int(np.flatnonzero(bad)[0])
            raise InputError("{}: {} is {}: expected {}".format(where(row), label, _shown(column[row]), what))
        if label == "cut_index":
            values[label] = np.where(blank, 0.0, column)
    return TestedQuartets(taxa, quartets, counts, values, where)


def name_labels(labels: Sequence[str]) -> Optional[Sequence[str]]:
    """The four name columns of a table's labels (t1..t4, else taxon1..taxon4), or None."""
    for named in (TAXON_LABELS, OTHER_TAXON_LABELS):
        if all(label in labels for label in named):
            return named
    return None


def _whole(column: np.ndarray) -> bool:
    """Whether every value of a column of numbers from 1 to 3 is a whole number."""
    return bool(np.array_equal(column.astype(np.int8), column))


def read_tested_table(path: str) -> TableColumns:
    """The columns of a tested-table file (CSV, .gz, Parquet), as label -> array (see read_columns)."""
    labels, arrays = read_columns(path)
    repeated = next((label for place, label in enumerate(labels) if label in labels[:place]), None)
    if repeated is not None:
        raise InputError("{}: two columns are named '{}'".format(path, repeated))
    columns = TableColumns(zip(labels, arrays))
    columns.source = path
    return columns


PARQUET_MAGIC = b"PAR1"


def is_parquet(path: str) -> bool:
    """Whether the file starts as a Parquet file does, whatever its name."""
    with open(path, "rb") as probe:
        return probe.read(4) == PARQUET_MAGIC


def read_columns(path: str) -> Tuple[List[str], List[Any]]:
    """The labels and columns of a table file: Parquet (needs pyarrow) or CSV, .gz too (read_csv_columns)."""
    from ..reading.gzip_faults import told_as_input_errors

    with told_as_input_errors(path):
        parquet = is_parquet(path)
    if not parquet:
        return read_csv_columns(path)
    return read_parquet_columns(path)


def table_labels(path: str) -> Optional[List[str]]:
    """The column labels of a table file (a Parquet file's schema, a CSV file's first line), or None
    for a file that is neither (gene trees)."""
    from ..reading.gzip_faults import told_as_input_errors

    with told_as_input_errors(path):
        if is_parquet(path):
            from ..tables.writing import import_pyarrow

            pyarrow = import_pyarrow("reading")
            try:
                return [str(name) for name in pyarrow.parquet.read_schema(path).names]
            except (pyarrow.ArrowException, OSError) as error:
                raise InputError("{}: not a readable Parquet file: {}".format(path, str(error).strip().splitlines()[0])) from None
        try:
            with _text(path) as stream:
                first = stream.readline(1 << 20)
        except UnicodeDecodeError:
            return None
    if "," not in first:
        return None
    return [label for label in next(csv.reader([first]), [])]


def read_parquet_columns(path: str) -> Tuple[List[str], List[Any]]:
    """The labels and columns of a Parquet table: a column of strings (dictionary-coded or not) as a
    pandas categorical Series (an object array of names without pandas), a column of numbers as a
    float or integer array (a missing value NaN)."""
    from ..tables.writing import import_pyarrow

    pyarrow = import_pyarrow("reading")
    try:
        table = pyarrow.parquet.read_table(path)
    except (pyarrow.ArrowException, OSError) as error:
        raise InputError("{}: not a readable Parquet file: {}".format(path, str(error).strip().splitlines()[0])) from None
    return [str(name) for name in table.column_names], parquet_arrays(pyarrow, table.columns)


def parquet_arrays(pyarrow: Any, chunks: Sequence[Any]) -> List[Any]:
    """The columns (chunked arrays) of a Parquet table as read_parquet_columns gives them."""
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        pandas = None
    columns: List[Any] = []
    for column in chunks:
        kind = column.type
        if pyarrow.types.is_dictionary(kind) or pyarrow.types.is_string(kind) or pyarrow.types.is_large_string(kind):
            coded = column.cast(pyarrow.string()).dictionary_encode().combine_chunks() if not pyarrow.types.is_dictionary(kind) \
                else column.combine_chunks()
            names = coded.dictionary.to_pylist()
            codes = coded.indices.fill_null(-1).to_numpy(zero_copy_only=False).astype(np.int64)
            if pandas is not None:
                columns.append(pandas.Series(pandas.Categorical.from_codes(codes, categories=pandas.Index(names, dtype=object))))
            else:
                named = np.array(names + [math.nan], dtype=object)
                columns.append(named[codes])
        elif pyarrow.types.is_integer(kind) or pyarrow.types.is_floating(kind) or pyarrow.types.is_boolean(kind):
            columns.append(column.to_numpy())
        else:
            columns.append(np.array(column.to_pylist(), dtype=object))
    return columns


def read_column_blocks(path: str, rows: int) -> Iterator[Tuple[int, List[str], List[Any]]]:
    """(first row, labels, columns) of a table file `rows` rows at a time, the columns as read_columns
    reads them: Parquet by record batches, CSV (.gz too) by chunks. At least one block, empty for a
    table of no rows."""
    from ..reading.gzip_faults import told_as_input_errors

    with told_as_input_errors(path):
        parquet = is_parquet(path)
    if parquet:
        from ..tables.writing import import_pyarrow

        pyarrow = import_pyarrow("reading")
        try:
            source = pyarrow.parquet.ParquetFile(path)
            labels = [str(name) for name in source.schema_arrow.names]
            start = 0
            for batch in source.iter_batches(batch_size=rows):
                # As a table, so that its columns convert as a whole file's (chunked, nulls and all).
                yield start, labels, parquet_arrays(pyarrow, pyarrow.Table.from_batches([batch]).columns)
                start += batch.num_rows
        except (pyarrow.ArrowException, OSError) as error:
            raise InputError("{}: not a readable Parquet file: {}".format(path, str(error).strip().splitlines()[0])) from None
        if not start:
            yield 0, labels, read_parquet_columns(path)[1]
        return
    try:
        with told_as_input_errors(path):
            yield from _csv_blocks(path, rows)
    except UnicodeDecodeError:
        raise InputError("{}: not a text table (not UTF-8)".format(path)) from None


# Cells of a number column that read as missing (NaN), as R and pandas write them.
MISSING = ["NA", "NaN", "nan", ""]


def read_csv_columns(path: str) -> Tuple[List[str], List[np.ndarray]]:
    """The labels and the columns of a CSV file (.gz too) in the file's order, a label that repeats
    kept at each place. Names (columns t1..t4, taxon1..taxon4) are read as strings, only an empty one missing;
    another column's cell NA, NaN, nan or empty is missing (NaN). Blank lines are skipped; a
    message names the file line of a row through file_line. Through pandas where it is installed
    (fast on millions of rows), else through the csv module."""
    from ..reading.gzip_faults import told_as_input_errors

    try:
        with told_as_input_errors(path):
            return _read_csv(path)
    except UnicodeDecodeError:
        raise InputError("{}: not a text table (not UTF-8)".format(path)) from None


def _read_csv(path: str) -> Tuple[List[str], List[np.ndarray]]:
    _, labels, columns = next(_csv_blocks(path, None))
    return labels, columns


def _csv_blocks(path: str, rows: Optional[int]) -> Iterator[Tuple[int, List[str], List[np.ndarray]]]:
    """The CSV table in blocks of `rows` rows (None: one block), at least one."""
    with _text(path) as stream:
        header = next(csv.reader(stream), None)
    if not header:
        raise InputError("{}: the file is empty".format(path))
    labels = [label.strip() for label in header]
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        pandas = None
    if pandas is not None:
        names = {raw: [""] for raw, label in zip(header, labels) if label in NAME_LABELS}

        def read(chunks: Optional[int]) -> Any:
            return pandas.read_csv(path, dtype={label: object for label in names}, keep_default_na=False,
                                   na_values={label: names.get(label, MISSING) for label in header},
                                   compression="gzip" if _packed(path) else None, encoding="utf-8", chunksize=chunks)

        try:
            start, blocks = 0, 0
            frames: Any = read(rows) if rows is not None else [read(None)]
            try:
                for frame in frames:
                    yield start, labels, [frame.iloc[:, place].to_numpy() for place in range(len(labels))]
                    start, blocks = start + len(frame), blocks + 1
            finally:
                if rows is not None:
                    frames.close()
            if not blocks:
                # No rows: one empty block, its columns typed as the whole reading types them.
                frame = read(None)
                yield 0, labels, [frame.iloc[:, place].to_numpy() for place in range(len(labels))]
        except pandas.errors.EmptyDataError:
            raise InputError("{}: the file is empty".format(path)) from None
        except pandas.errors.ParserError as error:
            raise InputError("{}: does not read as a CSV table: {}".format(path, str(error).strip().splitlines()[-1])) from None
        return
    with _text(path) as stream:
        records = csv.reader(stream)
        next(records)
        start = 0
        cells: List[List[str]] = [[] for _ in header]
        for record in records:
            if not record:
                continue
            if len(record) != len(header):
                raise InputError("{}:{}: expected {} fields, got {}".format(path, records.line_num, len(header), len(record)))
            for column, cell in zip(cells, record):
                column.append(cell)
            if rows is not None and len(cells[0]) == rows:
                yield start, labels, _csv_arrays(labels, cells)
                start += rows
                cells = [[] for _ in header]
    if not start or cells[0]:
        yield start, labels, _csv_arrays(labels, cells)


def _csv_arrays(labels: List[str], cells: List[List[str]]) -> List[np.ndarray]:
    columns = []
    for label, column in zip(labels, cells):
        array = np.array(column, dtype=object)
        if label not in NAME_LABELS:
            array[np.isin(array, MISSING)] = math.nan
        elif len(array):
            array[array == ""] = math.nan
        columns.append(array)
    return columns


def file_line(path: str, row: int) -> int:
    """The line of a CSV file (.gz too) where its data row `row` (from 0; blank lines skipped, as the
    readers skip them) starts: only for a message, since it reads the file again."""
    with _text(path) as stream:
        rows = csv.reader(stream)
        next(rows, None)
        start = rows.line_num + 1
        seen = -1
        for record in rows:
            if record:
                seen += 1
                if seen == row:
                    return start
            start = rows.line_num + 1
    return row + 2


def _packed(path: str) -> bool:
    with open(path, "rb") as probe:
        return probe.read(2) == b"\x1f\x8b"


def _text(path: str) -> IO[str]:
    if _packed(path):
        return gzip.open(path, "rt", encoding="utf-8-sig", newline="")
    return open(path, encoding="utf-8-sig", newline="")


def _columns(tests: Any) -> Mapping[str, Any]:
    if hasattr(tests, "columns") and hasattr(tests, "__getitem__") and not isinstance(tests, Mapping):
        # Name columns stay Series: a categorical or string column has codes of its own.
        return {str(label): tests[label] if str(label) in NAME_LABELS or not hasattr(tests[label], "to_numpy")
                else tests[label].to_numpy() for label in tests.columns}
    if isinstance(tests, Mapping):
        return {str(label): column for label, column in tests.items()}
    raise UsageError("the tested table must be a DataFrame or a mapping of column name -> values, got {}".format(type(tests).__name__))


def _namer(source: Optional[str]) -> Any:
    if source is None:
        return lambda row: "row {}".format(int(row) + 1)
    return lambda row: "{}:{}".format(source, _line_of(source, int(row)))


def _line_of(source: str, row: int) -> int:
    try:
        return file_line(source, row)
    except (OSError, EOFError, UnicodeDecodeError, csv.Error):
        return row + 2  # not a file that can be read again: the line it would be without blank lines


def _find(columns: Mapping[str, Any], label: str) -> Optional[str]:
    for name in CUT_LABELS if label == "cut_index" else (label,):
        if name in columns:
            return name
    return None


def _hint(label: str) -> str:
    if label in ("p_T3", "p_star", "p_cut", "cut_index"):
        return " (the tested table needs the {} test's results: `torvane tests` writes them)".format(
            {"p_T3": "T3", "p_star": "star", "p_cut": "cut", "cut_index": "cut"}[label])
    return ""


def _shown(value: float) -> str:
    return "missing" if math.isnan(value) else repr(float(value))


# A number as a CSV table writes one (spaces around it allowed, as pandas reads them); Python's
# float() also reads '1_0', as 10, which no CSV writer means as a number.
CSV_NUMBER = re.compile(r"\s*[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf|infinity|nan)\s*", re.IGNORECASE)


def _floats(column: Any, label: str, where: Any) -> np.ndarray:
    array = np.asarray(column)
    if array.dtype.kind in "fiub":
        return np.asarray(array, dtype=np.float64)
    for row, cell in enumerate(array):
        if isinstance(cell, str):
            if CSV_NUMBER.fullmatch(cell):
                continue
        elif isinstance(cell, (int, float, np.integer, np.floating)) and not isinstance(cell, (bool, np.bool_)):
            continue
        raise InputError("{}: {} is '{}': not a number".format(where(row), label, cell))
    return array.astype(np.float64)


def _named_taxa(columns: List[Any], where: Any) -> Tuple[List[str], np.ndarray]:
    """Taxon ids for the four name columns, the taxa sorted by name (as MSCquartets and `torvane
    quartets` sort them). The (k, 4) result is a transposed (4, k) array: each slot contiguous."""
    rows = len(columns[0])
    for label, column in zip(TAXON_LABELS, columns):
        if len(column) != rows:
            raise InputError("column {} has {:,} values for {:,} rows".format(label, len(column), rows))
    quartets = np.empty((4, rows), dtype=np.int32).T
    if rows == 0:
        return [], quartets
    coded = [_codes(column, where) for column in columns]
    taxa = sorted(set().union(*(names for _, names in coded)))
    number = {name: place for place, name in enumerate(taxa)}
    for slot, (code, names) in enumerate(coded):
        ids = [number[name] for name in names]
        if ids == list(range(ids[0], ids[0] + len(ids))):
            # Names in sorted order, as categories are: an id is the code plus the first one's id.
            np.add(code, ids[0], out=quartets[:, slot], dtype=np.int32, casting="unsafe")
        else:
            lookup = np.array(ids, dtype=np.int32)
            for start in range(0, rows, CHECK_ROWS):
                quartets[start:start + CHECK_ROWS, slot] = lookup.take(code[start:start + CHECK_ROWS])
    row = _repeated_row(quartets)
    if row is not None:
        raise InputError("{}: the four taxa must differ, got {}".format(where(row), ",".join(taxa[t] for t in quartets[row])))
    return taxa, quartets


# Rows converted or checked at a time: the temporaries stay in the processor's cache.
CHECK_ROWS = 1 << 16


def _repeated_row(quartets: np.ndarray) -> Optional[int]:
    """The first row that names a taxon twice, or None."""
    for start in range(0, len(quartets), CHECK_ROWS):
        a, b, c, d = (quartets[start:start + CHECK_ROWS, slot] for slot in range(4))
        repeated = a == b
        for first, second in ((a, c), (a, d), (b, c), (b, d), (c, d)):
            repeated |= first == second
        if repeated.any():
            return start + int(np.flatnonzero(repeated)[0])
    return None


def _codes(column: Any, where: Any) -> Tuple[np.ndarray, List[str]]:
    """Codes of a column's names and the name of each code (a name may have several codes).

    A pandas categorical column brings its codes; any other column is factorized by value."""
    dtype = getattr(column, "dtype", None)
    if getattr(dtype, "name", None) == "category":
        code = np.asarray(column.cat.codes)
        names = list(column.cat.categories)
        if (code < 0).any():
            raise InputError("{}: a taxon name is missing".format(where(int(np.flatnonzero(code < 0)[0]))))
        return code, [str(name) for name in names]
    if hasattr(column, "to_numpy") and not dtype == np.dtype(object):
        return _named_codes(*_factorize(column), where)
    array = np.ascontiguousarray(column)
    if array.dtype == np.dtype(object):
        shared = _identity_codes(array)
        if shared is not None:
            return _named_codes(*shared, where)
    return _named_codes(*_factorize(array), where)


# Distinct objects past which a column is taken to hold a string object per cell, as a CSV reader
# makes them, and is factorized by value instead.
SHARED_OBJECTS = 1 << 16


def _identity_codes(array: np.ndarray) -> Optional[Tuple[np.ndarray, List[Any]]]:
    """Codes of an object column by object: names taken from one list by taxon ids (as tables
    made from trees hold them) are a few objects, and their addresses hash as integers, several
    times faster than strings. None without pandas or where the column holds too many objects."""
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        return None
    if not len(array):
        return None
    import ctypes

    # The cells of an object array are the addresses of its objects: read them as integers. The
    # array holds every object it names for as long as this runs.
    addresses = np.ctypeslib.as_array((ctypes.c_ssize_t * len(array)).from_address(array.ctypes.data))
    code, uniques = pandas.factorize(addresses)
    if len(uniques) > SHARED_OBJECTS:
        return None
    some_cell = np.empty(len(uniques), dtype=np.intp)
    some_cell[code] = np.arange(len(code))
    return code, list(array[some_cell])


def _named_codes(code: np.ndarray, values: Sequence[Any], where: Any) -> Tuple[np.ndarray, List[str]]:
    for place, value in enumerate(values):
        if not isinstance(value, str) and (value is None or value != value):
            raise InputError("{}: a taxon name is missing".format(where(int(np.flatnonzero(code == place)[0]))))
    return code, [str(value) for value in values]


def _factorize(array: Any) -> Tuple[np.ndarray, Sequence[Any]]:
    """Codes of an array's values and the values: pandas' hash table where installed, else sorting."""
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        uniques, inverse = np.unique(array.astype(str) if array.dtype == object else array, return_inverse=True)
        return inverse.reshape(-1), list(uniques)
    code, uniques = pandas.factorize(array, use_na_sentinel=False) if _sentinel_keyword(pandas) else pandas.factorize(array)
    return code, list(uniques)


def _sentinel_keyword(pandas: Any) -> bool:
    """pandas 1.5 and later can keep missing values as values of their own (use_na_sentinel=False)."""
    version = tuple(int(part) for part in re.findall(r"\d+", pandas.__version__)[:2])
    return version >= (1, 5)


def _indicator_taxa(columns: List[Any], where: Any) -> np.ndarray:
    """Taxon ids from MSCquartets' 0/1 columns: each row's four 1 columns, in column order."""
    rows = len(columns[0]) if columns else 0
    for column in columns:
        if len(column) != rows:
            raise InputError("the taxon columns have {:,} and {:,} values".format(rows, len(column)))
    flags = np.column_stack([_floats(column, "taxon", where) for column in columns]) if rows else np.zeros((0, len(columns)))
    bad = ~np.isin(flags, (0.0, 1.0)).all(axis=1) | (flags.sum(axis=1) != 4)
    if bad.any():
        row = int(np.flatnonzero(bad)[0])
        raise InputError("{}: the taxon columns must hold four 1s and 0s elsewhere".format(where(row)))
    return np.nonzero(flags)[1].reshape(-1, 4).astype(np.int32)
