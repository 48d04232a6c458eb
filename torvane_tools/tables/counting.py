"""Quartet and quintet tables in the layouts of the tools downstream, whole or slice by slice.

A table object knows its rows (ranks of the native all-subset table, or listed subsets), counts any
range of them with one native call, and lays the counts out as columns; `csv_chunks` turns a table into
CSV text slice by slice on worker threads, so memory stays bounded however many rows there are.
"""
from typing import TYPE_CHECKING, Any, Callable, Dict, Generator, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from .. import _native
from . import codes, columns as col, csv_text
from ..errors import UsageError, checked_threads
from ..reading.loading import Trees, as_tree_set, load_with
from ..reading.options import ReadOptions, read_options
from ..reading.outline import Outline
from .parallel import ordered_map, workers_for
from ..reading.taxa import TaxonIndex, table_taxa

if TYPE_CHECKING:
    from ..reading.streaming import TreeFile

QUARTET_FORMATS = ("snaq", "mscquartets", "counts")

QUARTET_LABELS = [codes.quartet_label(code) for code in range(len(codes.QUARTET_SPLITS))]
QUINTET_LABELS = [codes.quintet_label(code) for code in range(len(codes.QUINTET_TOPOLOGIES))]
# PhyloNetworks' readtableCF names: CF12_34 is the share of trees showing t1t2|t3t4.
SNAQ_LABELS = ["CF" + label.replace("|", "_") for label in QUARTET_LABELS]
# The coalescence profile: the share of trees per topology, then per topology each pair's share of
# the summed path lengths (p:12|3|45 and 12|3|45:d12 for the pair of slots 1 and 2).
PROFILE_LABELS = ["p:" + label for label in QUINTET_LABELS] + [
    "{}:d{}{}".format(label, p + 1, q + 1) for label in QUINTET_LABELS for p, q in codes.PATH_PAIRS
]

# Rows of one native call: about a thousand per pair of taxa makes the pair depth layout a few
# percent of the call, within CALL_BYTES of arrays (the profiles take 1,320 bytes a row).
ROWS_PER_PAIR = 1 << 10
MIN_CALL_ROWS = 1 << 12
CALL_BYTES = 128 << 20
# Text of one piece a worker formats (and compresses): small enough to keep many in flight and to
# be done within a few tens of milliseconds, which is how long Ctrl-C waits for the running ones.
SLICE_BYTES = 2 << 20
MIN_SLICE_ROWS = 1 << 8
MAX_SLICE_ROWS = 1 << 18


def subsets_count(taxa: int, size: int) -> int:
    count = 1
    for taken in range(size):
        count = count * (taxa - taken) // (taken + 1)
    return count


class Table:
    """Rows counted by `count(start, stop, threads)` and laid out by `columns`."""

    rows = 0

    def __init__(self, trees: Union[torvane.TreeSet, Outline]) -> None:
        self.trees = trees
        self.names = col.TaxonNames(trees.taxa())

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        raise NotImplementedError

    def tree_set(self) -> Union[torvane.TreeSet, "TreeFile"]:
        """The trees that count(...) counts: a TreeSet, or a TreeFile (an Outline that counts by
        reading its file block by block); a table of a bare Outline has none."""
        if type(self.trees) is Outline:
            raise TypeError("a table of an Outline lays out counts made elsewhere; it counts nothing itself")
        return self.trees  # type: ignore[return-value]

    def loaded(self) -> torvane.TreeSet:
        """The trees in memory, for counts that a TreeFile does not stream."""
        trees = self.tree_set()
        if not isinstance(trees, torvane.TreeSet):
            raise UsageError("listed subsets and coalescence profiles need the trees in memory: give a TreeSet")
        return trees

    def kept(self, counted: Tuple[np.ndarray, ...]) -> Optional[np.ndarray]:
        """Which counted rows `columns` lays out, as a mask; None for every one."""
        return None

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        raise NotImplementedError

    def csv_rows(self, counted: Tuple[np.ndarray, ...]) -> bytearray:
        """The CSV lines of the counted rows that `columns` lays out."""
        return col.csv_rows(self.columns(counted))

    def row_bytes(self) -> int:
        """Width of one CSV row, roughly, to size the slices."""
        raise NotImplementedError

    def labels(self) -> List[str]:
        return col.labels(self.columns(self.nothing()))

    def nothing(self) -> Tuple[np.ndarray, ...]:
        """What count returns for no rows."""
        raise NotImplementedError

    @property
    def taxon_count(self) -> int:
        """The taxa the rows draw on."""
        raise NotImplementedError

    @property
    def name_bytes(self) -> int:
        return self.names.widest_cell + 1


class QuartetTable(Table):
    """Every quartet of the given taxa (ids in table order), in lexicographic order of positions; or
    the rows of `ranks` only (a sample, in rank order). qind=True (snaq only) lays out PhyloNetworks'
    writeTableCF table instead: its colexicographic row order and numbering, every quartet kept."""

    def __init__(
        self,
        trees: Union[torvane.TreeSet, Outline],
        taxa: Sequence[int],
        layout: str = "snaq",
        ranks: Optional[np.ndarray] = None,
        qind: bool = False,
    ) -> None:
        super().__init__(trees)
        if layout not in QUARTET_FORMATS:
            raise UsageError("unknown table format '{}'; the formats are {}".format(layout, ", ".join(QUARTET_FORMATS)))
        if qind and layout != "snaq":
            raise UsageError("qind numbers the rows of the snaq layout, not of '{}'".format(layout))
        self.taxa = list(taxa)
        self.layout = layout
        self.ranks = ranks
        self.qind = qind
        self.rows = subsets_count(len(self.taxa), 4) if ranks is None else len(ranks)
        self.position_of = np.full(len(self.names.names), -1, dtype=np.int32)
        self.position_of[self.taxa] = np.arange(len(self.taxa), dtype=np.int32)

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        if self.ranks is None and not self.qind:
            return self.tree_set().quartet_table(self.taxa, start=start, stop=stop, threads=threads)
        if self.ranks is None:
            # The colexicographic order is the lexicographic order of the taxa taken backwards, read
            # from its end: the native table of the reversed taxa, rows and slots turned round
            # (which maps each split code onto itself).
            ids, counts = self.tree_set().quartet_table(self.taxa[::-1], start=self.rows - stop, stop=self.rows - start, threads=threads)
            ranks = np.arange(start, stop, dtype=np.int64)
            return np.ascontiguousarray(ids[::-1, ::-1]), np.ascontiguousarray(counts[::-1]), ranks[:, None] + 1
        from .sampling import subsets_of_ranks

        ranks = self.ranks[start:stop]
        order = "colexicographic" if self.qind else "lexicographic"
        ids = np.asarray(self.taxa, dtype=np.int32)[subsets_of_ranks(ranks, len(self.taxa), 4, order)]
        counts = self.loaded().tally_quartets(ids, threads=threads)
        return (ids, counts, ranks[:, None] + 1) if self.qind else (ids, counts)

    def nothing(self) -> Tuple[np.ndarray, ...]:
        empty = np.empty((0, 4), dtype=np.int32), np.empty((0, 5), dtype=np.int64)
        return empty + (np.empty((0, 1), dtype=np.int64),) if self.qind else empty

    @property
    def taxon_count(self) -> int:
        return len(self.taxa)

    def kept(self, counted: Tuple[np.ndarray, ...]) -> Optional[np.ndarray]:
        if self.layout != "snaq" or self.qind:
            return None
        # SNaQ's CFs are shares of the trees that resolve the quartet; none resolving it: no row.
        kept: np.ndarray = counted[1][:, :3].sum(axis=1) > 0
        return kept

    def csv_rows(self, counted: Tuple[np.ndarray, ...]) -> bytearray:
        if self.layout != "snaq" or self.qind:
            return super().csv_rows(counted)
        # The rows `kept` and `columns` choose, from views of the counts: no copy of them is made.
        ids, counts = counted
        resolved = counts[:, :3]
        groups = [col.Taxa([], ids, self.names).text(), ("shares", resolved, None), ("sums", resolved)]
        return _native.csv_rows(groups, keep=resolved)

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, counts = counted[:2]
        taxa = ["t1", "t2", "t3", "t4"]
        if self.qind:
            resolved = counts[:, :3].sum(axis=1)
            # A quartet no tree resolves keeps its row, its CFs 0 as PhyloNetworks leaves them.
            return [
                col.Numbers(["qind"], counted[2]),
                col.Taxa(taxa, ids, self.names),
                JuliaShares(SNAQ_LABELS, counts[:, :3], np.maximum(resolved, 1)),
                col.Numbers(["ngenes"], resolved[:, None].astype(np.float64)),
            ]
        kept = self.kept(counted)
        if kept is not None:
            resolved = counts[:, :3].sum(axis=1)
            return [
                col.Taxa(taxa, ids[kept], self.names),
                col.Shares(SNAQ_LABELS, counts[kept, :3], resolved[kept]),
                col.Numbers(["ngenes"], resolved[kept, None]),
            ]
        if self.layout == "mscquartets":
            # MSCquartets' quartetTable: 1 to 4 are the row's taxa in the order of the taxon columns,
            # 1234 the trees that leave them unresolved; trees lacking one are not counted.
            table_names = [self.names.names[id] for id in self.taxa]
            return [col.Membership(table_names, self.position_of[ids]), col.Numbers(QUARTET_LABELS + ["1234"], counts[:, :4])]
        return [col.Taxa(taxa, ids, self.names), col.Numbers(QUARTET_LABELS + ["unresolved", "lacking"], counts)]

    def row_bytes(self) -> int:
        if self.layout == "mscquartets":
            return 2 * len(self.taxa) + 4 * 21
        return 4 * self.name_bytes + 5 * 21


class JuliaShares(col.Shares):
    """Shares as Julia prints a Float64, so that a table diffs cleanly against one PhyloNetworks wrote:
    the shortest text that reads back, as Python's repr, but 5.0e-5 where repr writes 5e-05. The
    distinct shares of a table are few (a count and a total of at most the number of trees), so each
    is written once here and the rows refer to its text, as they refer to taxon names."""

    def text(self) -> col.TextGroup:
        totals = np.broadcast_to(self.totals[:, None], self.counts.shape)
        pairs = np.stack([self.counts.reshape(-1), totals.reshape(-1)], axis=1).astype(np.int64)
        if len(pairs) == 0:
            return ("taxa", np.empty(self.counts.shape, dtype=np.int32), b"", np.empty(0, dtype=np.int64))
        distinct, which = np.unique(pairs, axis=0, return_inverse=True)
        cells = [_julia_float(repr(count / total)).encode() for count, total in distinct.tolist()]
        ends = np.cumsum([len(cell) for cell in cells], dtype=np.int64)
        return ("taxa", which.reshape(self.counts.shape).astype(np.int32), b"".join(cells), ends)


def _julia_float(text: str) -> str:
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    return mantissa + ("" if "." in mantissa else ".0") + "e" + str(int(exponent))


class QuintetTable(Table):
    """Every quintet of the given taxa (ids in table order), or the listed (k, 5) subsets of ids."""

    def __init__(
        self,
        trees: Union[torvane.TreeSet, Outline],
        taxa: Optional[Sequence[int]] = None,
        subsets: Optional[np.ndarray] = None,
        profile: bool = False,
    ) -> None:
        super().__init__(trees)
        self.taxa = None if taxa is None else list(taxa)
        self.subsets = subsets
        self.profile = profile
        self.rows = len(subsets) if subsets is not None else subsets_count(len(self.taxa or ()), 5)

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        if self.subsets is not None:
            ids = self.subsets[start:stop]
            counts = self.loaded().tally_quintets(ids, threads=threads)
        else:
            ids, counts = self.tree_set().quintet_table(self.taxa, start=start, stop=stop, threads=threads)
        if self.profile:
            return ids, counts, self.loaded().coalescence_profiles(ids, threads=threads)
        return ids, counts

    def nothing(self) -> Tuple[np.ndarray, ...]:
        empty = np.empty((0, 5), dtype=np.int32), np.empty((0, 17), dtype=np.int64)
        return empty + (np.empty((0, len(PROFILE_LABELS))),) if self.profile else empty

    @property
    def taxon_count(self) -> int:
        if self.subsets is not None:
            return len(np.unique(self.subsets))
        return len(self.taxa or ())

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, counts = counted[:2]
        laid_out: List[col.Column] = [
            col.Taxa(["t1", "t2", "t3", "t4", "t5"], ids, self.names),
            col.Numbers(QUINTET_LABELS + ["unresolved", "lacking"], counts),
        ]
        if self.profile:
            laid_out.append(col.Numbers(PROFILE_LABELS, counted[2]))
        return laid_out

    def row_bytes(self) -> int:
        return 5 * self.name_bytes + 17 * 8 + (len(PROFILE_LABELS) * 25 if self.profile else 0)


def counted_bytes(table: Table) -> int:
    """Bytes of the arrays count(...) returns per row."""
    return sum(array.dtype.itemsize * array.shape[1] for array in table.nothing())


def rows_per_call(table: Table) -> int:
    """Rows of one native call: each first lays out the LCA depths of every pair of its taxa in every
    tree, a cost that only pays off over many rows, so the calls are few and large."""
    pairs = table.taxon_count * (table.taxon_count - 1) // 2
    return max(MIN_CALL_ROWS, min(CALL_BYTES // counted_bytes(table), ROWS_PER_PAIR * pairs))


def counted_blocks(table: Table, threads: int, rows: Optional[int] = None) -> Iterator[Tuple[np.ndarray, ...]]:
    """The counted rows of the whole table in table order, `rows` (default rows_per_call) at a time."""
    per_call = rows or rows_per_call(table)
    for start in range(0, table.rows, per_call):
        yield table.count(start, min(start + per_call, table.rows), threads)


def csv_chunks(
    table: Table,
    threads: int,
    blocks: Optional[Iterable[Tuple[np.ndarray, ...]]] = None,
    pack: Optional[Callable[[bytearray], bytes]] = None,
) -> Generator[Tuple[int, Union[bytes, bytearray]], None, None]:
    """(rows counted, CSV text) piece by piece, in table order.

    The native calls count on `threads` threads here; their rows are then cut into pieces of about
    SLICE_BYTES of text that worker threads format natively (and `pack`, when given, compresses
    there), all of them busy and the memory in flight bounded by the workers and the pieces.
    `blocks`, when given, are the counted rows in table order, made elsewhere (by a cluster), in
    place of the calls.
    """
    workers = workers_for(threads)
    per_call = rows_per_call(table)
    per_piece = max(MIN_SLICE_ROWS, min(MAX_SLICE_ROWS, SLICE_BYTES // table.row_bytes(), -(-min(per_call, table.rows) // workers)))

    def pieces() -> Iterator[Tuple[np.ndarray, ...]]:
        for counted in counted_blocks(table, threads, per_call) if blocks is None else blocks:
            for first in range(0, len(counted[0]), per_piece):
                yield tuple(array[first:first + per_piece] for array in counted)

    def text(counted: Tuple[np.ndarray, ...]) -> Tuple[int, Union[bytes, bytearray]]:
        rows = table.csv_rows(counted)
        return len(counted[0]), rows if pack is None else pack(rows)

    return ordered_map(text, pieces(), workers)


def csv_header(table: Table) -> bytes:
    return csv_text.header(table.labels())


def as_frame(named: Dict[str, np.ndarray]) -> Any:
    """A pandas DataFrame of the columns when pandas is installed, else the label -> array dict."""
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        return named
    return pandas.DataFrame(named)


def check_seed(sample: Optional[int], seed: Optional[int]) -> None:
    """A seed draws a sample: without one it would change nothing."""
    if sample is None and seed is not None:
        raise UsageError("a seed draws a sample: it needs a sample size")


def sampled_ranks(size: int, taxa: int, sample: Optional[int], seed: Optional[int]) -> Optional[np.ndarray]:
    """The ranks of a random `sample` of the size-subsets of `taxa` taxa, or None for every one."""
    check_seed(sample, seed)
    if sample is None:
        return None
    if isinstance(sample, bool) or not isinstance(sample, int) or sample < 1:
        raise UsageError("the sample size must be a whole number of 1 or more, got {!r}".format(sample))
    from .sampling import sample_ranks

    total = subsets_count(taxa, size)
    return None if sample >= total else sample_ranks(total, sample, seed)


def cf_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    format: str = "snaq",
    threads: int = 0,
    qind: bool = False,
    sample: Optional[int] = None,
    seed: Optional[int] = None,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
) -> Any:
    """The table of every quartet of `taxa`, in one of the layouts `torvane quartets` writes.

    trees: a torvane.TreeSet or the path of a tree file. taxa: names, in the order the rows follow;
    None (default) for every taxon, sorted by name as PhyloNetworks and MSCquartets sort them.
    Rows are the quartets of positions in `taxa`, in lexicographic order; each row's t1..t4 follow
    that order. format:

    - "snaq": t1..t4, CF12_34, CF13_24, CF14_23, ngenes: the shares of the ngenes trees that resolve
      the quartet, which show t1t2|t3t4, t1t3|t2t4, t1t4|t2t3; quartets no tree resolves are left out.
    - "mscquartets": one 0/1 column per taxon, then the counts 12|34, 13|24, 14|23 and 1234
      (unresolved), 1 to 4 being the row's taxa in column order; trees lacking a taxon are not counted.
    - "counts": t1..t4, the counts 12|34, 13|24, 14|23, unresolved, lacking; each row sums to len(trees).

    qind=True (snaq only): PhyloNetworks' writeTableCF table: a first column qind, PhyloNetworks'
    row order and numbering, quartets no tree resolves kept with zeros, ngenes as floats.
    sample=N: N quartets drawn uniformly without replacement (all of them when N is at least their
    number), reproducible with `seed`, in the table's row order.
    contract_support, contract_length: as TreeSet.load, for a path. "mscquartets" loads a path with
    contract_length=0 (zero-length branches as polytomies, as MSCquartets' quartetTable with
    epsilon = 0) unless contract_length is given or keep_zero_length=True; a TreeSet is counted as
    it was loaded.

    threads: worker threads, 0 (the default) for every usable core, the answer the same for any number.
    Returns a pandas DataFrame when pandas is installed, else a dict of numpy columns in order. Raises InputError (a ValueError) for a taxon not
    in the trees, UsageError (a ValueError) for a taxon given twice, fewer than four or an unknown
    format, and what loading a path raises. A path is read block by block (torvane_tools.reading.streaming),
    never held whole in memory, unless a sample is drawn: the answer is the same, and the file may be
    larger than memory.
    """
    threads = checked_threads(threads)
    reading = read_options(contract_support=contract_support, contract_length=contract_length, keep_zero_length=keep_zero_length)
    table = quartet_table_of(trees, taxa, format, qind=qind, sample=sample, seed=seed, reading=reading)
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))


def quartet_table_of(
    trees: Trees,
    taxa: Optional[Sequence[str]],
    layout: str,
    *,
    qind: bool = False,
    sample: Optional[int] = None,
    seed: Optional[int] = None,
    reading: ReadOptions = ReadOptions(),
) -> QuartetTable:
    """The table cf_table lays out: of a path (read block by block, or loaded whole for a sample) or
    of a TreeSet (counted as it was loaded)."""
    source: Union[torvane.TreeSet, "TreeFile"]
    for_layout = reading.for_layout(layout)
    if isinstance(trees, torvane.TreeSet):
        if reading.contract_support is not None or reading.contract_length is not None:
            raise UsageError("branches are contracted as trees are read: give the file's path, not a TreeSet")
        source = trees
    elif sample is not None:
        source = load_with(trees, for_layout)
    else:
        source = streamed(trees, for_layout)
    chosen = table_taxa(source, taxa, 4)
    return QuartetTable(source, chosen, layout, ranks=sampled_ranks(4, len(chosen), sample, seed), qind=qind)


def quintet_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    subsets: Optional[Sequence[Sequence[str]]] = None,
    profile: bool = False,
    threads: int = 0,
    sample: Optional[int] = None,
    seed: Optional[int] = None,
) -> Any:
    """Quintet counts of every 5-subset of `taxa` or of the listed `subsets`, as `torvane quintets` writes them.

    Columns t1..t5, then one count per quintet code labelled by its topology over the slots 1 to 5
    ('12|3|45' is ((t1,t2),t3,(t4,t5)); see torvane_tools.tables.codes), unresolved and lacking; each row sums
    to len(trees). profile=True adds the 165 values of coalescence_profiles: p:<topology> the share of
    the counted trees, <topology>:d<ij> pair ij's share of that topology's summed path lengths.
    taxa: names in row order, default every taxon sorted by name; subsets: rows of five names, in
    their own slot order (not with taxa). sample=N: N quintets of `taxa` drawn uniformly without
    replacement, reproducible with `seed`, in row order. Returns and raises as cf_table does; a path
    is read block by block as cf_table reads it, unless subsets, profile or a sample are given, which
    load it into memory.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    table = quintet_table_of(trees, taxa, subsets, profile, sample=sample, seed=seed)
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))


def quintet_table_of(
    trees: Trees,
    taxa: Optional[Sequence[str]],
    subsets: Optional[Sequence[Sequence[str]]],
    profile: bool,
    *,
    sample: Optional[int] = None,
    seed: Optional[int] = None,
) -> QuintetTable:
    """The table a path (read block by block, unless subsets, profiles or a sample need it loaded) or
    a TreeSet gives."""
    check_seed(sample, seed)
    if subsets is None and not profile and sample is None:
        source = streamed(trees)
        return QuintetTable(source, taxa=table_taxa(source, taxa, 5))
    tree_set = as_tree_set(trees)
    if subsets is not None:
        if taxa is not None:
            raise UsageError("give taxa or subsets, not both")
        if sample is not None:
            raise UsageError("a sample is drawn from the subsets of taxa, not from listed subsets")
        return QuintetTable(tree_set, subsets=subset_ids(tree_set, subsets), profile=profile)
    return sampled_quintets(tree_set, table_taxa(tree_set, taxa, 5), profile, sample, seed)


def sampled_quintets(
    trees: Union[torvane.TreeSet, Outline], taxa: Sequence[int], profile: bool, sample: Optional[int], seed: Optional[int]
) -> "QuintetTable":
    """The quintet table of `taxa`, or of a random sample of its rows (as listed subsets, in row order)."""
    ranks = sampled_ranks(5, len(taxa), sample, seed)
    if ranks is None:
        return QuintetTable(trees, taxa=taxa, profile=profile)
    from .sampling import subsets_of_ranks

    ids = np.asarray(taxa, dtype=np.int32)[subsets_of_ranks(ranks, len(taxa), 5)]
    return QuintetTable(trees, subsets=ids, profile=profile)


def streamed(trees: Trees, reading: ReadOptions = ReadOptions()) -> Union[torvane.TreeSet, "TreeFile"]:
    """A TreeSet as it is; a path as a TreeFile, read block by block (with the `reading` options)
    when counted."""
    from ..reading.streaming import TreeFile

    return trees if isinstance(trees, torvane.TreeSet) else TreeFile(trees, **reading.native())


def subset_ids(trees: Union[torvane.TreeSet, Outline], subsets: Sequence[Sequence[str]]) -> np.ndarray:
    """A (k, 5) int32 array of the taxon ids of rows of five distinct names."""
    index = TaxonIndex(trees)
    ids = np.empty((len(subsets), 5), dtype=np.int32)
    for row, names in enumerate(subsets):
        where = "subsets[{}]: ".format(row)
        if len(names) != 5:
            raise UsageError("{}a quintet needs 5 taxa, got {}".format(where, len(names)))
        ids[row] = index.ids(names, where)
    return ids
