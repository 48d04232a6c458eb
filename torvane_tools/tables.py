"""Quartet and quintet tables in the layouts of the tools downstream, whole or slice by slice.

A table object knows its rows (ranks of the native all-subset table, or listed subsets), counts any
range of them with one native call, and lays the counts out as columns; `csv_chunks` turns a table into
CSV text slice by slice on worker threads, so memory stays bounded however many rows there are.
"""
from typing import Any, Dict, Generator, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from . import codes, columns as col, csv_text
from .errors import UsageError
from .loading import Trees, as_tree_set, load_trees
from .parallel import ordered_map, workers_for
from .taxa import TaxonIndex, table_taxa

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
# Text of one piece laid out by a worker, padding included: small enough to keep many in flight.
SLICE_BYTES = 16 << 20
MIN_SLICE_ROWS = 1 << 12
MAX_SLICE_ROWS = 1 << 18


def subsets_count(taxa: int, size: int) -> int:
    count = 1
    for taken in range(size):
        count = count * (taxa - taken) // (taken + 1)
    return count


class Outline:
    """What laying a table out needs to know of its trees, without them: the taxon names in id order
    and the number of trees. A table of an outline lays out counts made elsewhere (on a cluster)."""

    def __init__(self, taxa: Sequence[str], trees: int) -> None:
        self.names = list(taxa)
        self.trees = trees

    def taxa(self) -> List[str]:
        return list(self.names)

    def __len__(self) -> int:
        return self.trees


class Table:
    """Rows counted by `count(start, stop, threads)` and laid out by `columns`."""

    rows = 0

    def __init__(self, trees: Union[torvane.TreeSet, Outline]) -> None:
        self.trees = trees
        self.names = col.TaxonNames(trees.taxa())

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        raise NotImplementedError

    def tree_set(self) -> torvane.TreeSet:
        """The trees that count(...) counts; a table of an Outline has none."""
        if isinstance(self.trees, Outline):
            raise TypeError("a table of an Outline lays out counts made elsewhere; it counts nothing itself")
        return self.trees

    def kept(self, counted: Tuple[np.ndarray, ...]) -> Optional[np.ndarray]:
        """Which counted rows `columns` lays out, as a mask; None for every one."""
        return None

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        raise NotImplementedError

    def row_bytes(self) -> int:
        """Width of one padded CSV row, roughly, to size the slices."""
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
        return int(self.names.cells.dtype.itemsize) + 1


class QuartetTable(Table):
    """Every quartet of the given taxa (ids in table order), in lexicographic order of positions, or
    the quartets of the given ascending `ranks` in that order.

    qind=True (snaq layout only) is PhyloNetworks' table as its writeTableCF writes it: a first
    column qind, the quartet's number, the quartets in PhyloNetworks' order (colexicographic: by
    the last taxon first, then the third, ...; qind is the rank in it plus 1), those no tree resolves
    kept with zeros, and ngenes written as a float.
    """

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
        self.text = csv_text.NumberText(len(trees), 3 * self.rows)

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

        ranks = np.arange(start, stop, dtype=np.int64) if self.ranks is None else self.ranks[start:stop]
        order = "colexicographic" if self.qind else "lexicographic"
        ids = np.asarray(self.taxa, dtype=np.int32)[subsets_of_ranks(ranks, len(self.taxa), 4, order)]
        counts = self.tree_set().tally_quartets(ids, threads=threads)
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

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, counts = counted[:2]
        taxa = ["t1", "t2", "t3", "t4"]
        if self.qind:
            resolved = counts[:, :3].sum(axis=1)
            # A quartet no tree resolves keeps its row, its CFs 0 as PhyloNetworks leaves them; its
            # own text renders the numbers, whose integers would otherwise share cells with floats.
            return [
                Ordinals(["qind"], counted[2]),
                col.Taxa(taxa, ids, self.names),
                JuliaShares(SNAQ_LABELS, counts[:, :3], np.maximum(resolved, 1), self.text),
                col.Numbers(["ngenes"], resolved[:, None].astype(np.float64), self.text),
            ]
        kept = self.kept(counted)
        if kept is not None:
            resolved = counts[:, :3].sum(axis=1)
            return [
                col.Taxa(taxa, ids[kept], self.names),
                col.Shares(SNAQ_LABELS, counts[kept, :3], resolved[kept], self.text),
                col.Numbers(["ngenes"], resolved[kept, None], self.text),
            ]
        if self.layout == "mscquartets":
            # MSCquartets' quartetTable: 1 to 4 are the row's taxa in the order of the taxon columns,
            # 1234 the trees that leave them unresolved; trees lacking one are not counted.
            table_names = [self.names.names[id] for id in self.taxa]
            return [col.Membership(table_names, self.position_of[ids]), col.Numbers(QUARTET_LABELS + ["1234"], counts[:, :4], self.text)]
        return [col.Taxa(taxa, ids, self.names), col.Numbers(QUARTET_LABELS + ["unresolved", "lacking"], counts, self.text)]

    def row_bytes(self) -> int:
        if self.layout == "mscquartets":
            return 2 * len(self.taxa) + 4 * 21
        return 4 * self.name_bytes + 5 * 21


class Ordinals(col.Numbers):
    """A column of distinct whole numbers (row numbers), rendered by numpy at once: a cache of texts
    would never be hit."""

    def __init__(self, labels: Sequence[str], values: np.ndarray) -> None:
        super().__init__(labels, values, csv_text.NumberText())

    def pieces(self) -> List[np.ndarray]:
        # Digit by digit, left-aligned in a fixed width whose padding (zero bytes) the rows drop.
        values = self.values.reshape(-1)
        width = len(str(int(values.max()))) if len(values) else 1
        lengths = np.ones(len(values), dtype=np.int64)
        for exponent in range(1, width):
            lengths += values >= 10 ** exponent
        digits = np.zeros((len(values), width), dtype=np.uint8)
        for place in range(width):
            power = lengths - 1 - place
            shown = power >= 0
            digits[shown, place] = (values[shown] // 10 ** power[shown]) % 10 + ord("0")
        return [digits.view("S{}".format(width)).reshape(self.values.shape)]


class JuliaShares(col.Shares):
    """Shares as Julia prints a Float64, so that a table diffs cleanly against one PhyloNetworks wrote:
    the shortest text that reads back, as Python's repr, but 5.0e-5 where repr writes 5e-05."""

    def pieces(self) -> List[np.ndarray]:
        cells = super().pieces()[0]
        # repr writes an exponent for a share below 1e-4 only.
        exponent = (self.counts > 0) & (self.counts * 10000 < self.totals[:, None])
        if exponent.any():
            cells = cells.astype("S{}".format(cells.dtype.itemsize + 2))
            cells[exponent] = [_julia_exponent(cell) for cell in cells[exponent].tolist()]
        return [cells]


def _julia_exponent(cell: bytes) -> bytes:
    mantissa, exponent = cell.split(b"e")
    return mantissa + (b"" if b"." in mantissa else b".0") + b"e" + str(int(exponent)).encode()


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
        self.text = csv_text.NumberText()
        self.rows = len(subsets) if subsets is not None else subsets_count(len(self.taxa or ()), 5)

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        trees = self.tree_set()
        if self.subsets is not None:
            ids = self.subsets[start:stop]
            counts = trees.tally_quintets(ids, threads=threads)
        else:
            ids, counts = trees.quintet_table(self.taxa, start=start, stop=stop, threads=threads)
        if self.profile:
            return ids, counts, trees.coalescence_profiles(ids, threads=threads)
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
            col.Numbers(QUINTET_LABELS + ["unresolved", "lacking"], counts, self.text),
        ]
        if self.profile:
            laid_out.append(col.Numbers(PROFILE_LABELS, counted[2], self.text))
        return laid_out

    def row_bytes(self) -> int:
        return 5 * self.name_bytes + 17 * 8 + (len(PROFILE_LABELS) * 25 if self.profile else 0)


def counted_bytes(table: Table) -> int:
    """Bytes of the arrays count(...) returns per row."""
    return sum(array.dtype.itemsize * array.shape[1] for array in table.nothing())


def csv_chunks(
    table: Table, threads: int, blocks: Optional[Iterable[Tuple[np.ndarray, ...]]] = None
) -> Generator[Tuple[int, bytes], None, None]:
    """(rows counted, CSV text) piece by piece, in table order.

    Each native call first lays out the LCA depths of every pair of its taxa in every tree, a cost
    that only pays off over many rows, so the calls are few and large (on `threads` threads, here);
    their rows are then cut into pieces of at most SLICE_BYTES of text that worker threads lay out,
    all of them busy and the memory in flight bounded by the workers and the pieces. `blocks`, when
    given, are the counted rows in table order, made elsewhere (by a cluster), in place of the calls.
    """
    workers = workers_for(threads)
    pairs = table.taxon_count * (table.taxon_count - 1) // 2
    per_call = max(MIN_CALL_ROWS, min(CALL_BYTES // counted_bytes(table), ROWS_PER_PAIR * pairs))
    per_piece = max(MIN_SLICE_ROWS, min(MAX_SLICE_ROWS, SLICE_BYTES // table.row_bytes(), -(-min(per_call, table.rows) // workers)))

    def calls() -> Iterator[Tuple[np.ndarray, ...]]:
        for start in range(0, table.rows, per_call):
            yield table.count(start, min(start + per_call, table.rows), threads)

    def pieces() -> Iterator[Tuple[np.ndarray, ...]]:
        for counted in calls() if blocks is None else blocks:
            for first in range(0, len(counted[0]), per_piece):
                yield tuple(array[first:first + per_piece] for array in counted)

    def text(counted: Tuple[np.ndarray, ...]) -> Tuple[int, bytes]:
        return len(counted[0]), col.csv_rows(table.columns(counted))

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


def quartet_contraction(layout: str, contract_length: Optional[float], keep_zero_length: bool) -> Optional[float]:
    """The contract_length a quartet table of `layout` loads its trees with: MSCquartets' layout
    contracts branches of length 0 or less by default, as its quartetTable(epsilon = 0) does."""
    if keep_zero_length and contract_length is not None:
        raise UsageError("keeping zero-length branches and contracting branches by length contradict each other")
    if layout == "mscquartets" and contract_length is None and not keep_zero_length:
        return 0.0
    return contract_length


def sampled_ranks(size: int, taxa: int, sample: Optional[int], seed: Optional[int]) -> Optional[np.ndarray]:
    """The ranks of a random `sample` of the size-subsets of `taxa` taxa, or None for every one."""
    if sample is None:
        if seed is not None:
            raise UsageError("a seed draws a sample: it needs a sample size")
        return None
    if isinstance(sample, bool) or not isinstance(sample, int) or sample < 1:
        raise UsageError("the sample size must be a whole number of 1 or more, got {!r}".format(sample))
    from .sampling import sample_ranks

    total = subsets_count(taxa, size)
    return None if sample >= total else sample_ranks(total, sample, seed)


def _tree_set_for(trees: Trees, contract_support: Optional[float], contract_length: Optional[float]) -> torvane.TreeSet:
    if isinstance(trees, torvane.TreeSet):
        if contract_support is not None or contract_length is not None:
            raise UsageError("branches are contracted as trees are read: give the file's path, not a TreeSet")
        return trees
    return load_trees(trees, contract_support=contract_support, contract_length=contract_length)


def cf_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    format: str = "snaq",
    threads: int = 1,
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

    threads: worker threads, 0 for every usable core. Returns a pandas DataFrame when pandas is
    installed, else a dict of numpy columns in order. Raises InputError (a ValueError) for a taxon not
    in the trees, UsageError (a ValueError) for a taxon given twice, fewer than four or an unknown
    format, and what loading a path raises.
    """
    if not isinstance(trees, torvane.TreeSet):
        contract_length = quartet_contraction(format, contract_length, keep_zero_length)
    tree_set = _tree_set_for(trees, contract_support, contract_length)
    chosen = table_taxa(tree_set, taxa, 4)
    table = QuartetTable(tree_set, chosen, format, ranks=sampled_ranks(4, len(chosen), sample, seed), qind=qind)
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))


def quintet_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    subsets: Optional[Sequence[Sequence[str]]] = None,
    profile: bool = False,
    threads: int = 1,
    sample: Optional[int] = None,
    seed: Optional[int] = None,
) -> Any:
    """Quintet counts of every 5-subset of `taxa` or of the listed `subsets`, as `torvane quintets` writes them.

    Columns t1..t5, then one count per quintet code labelled by its topology over the slots 1 to 5
    ('12|3|45' is ((t1,t2),t3,(t4,t5)); see torvane_tools.codes), unresolved and lacking; each row sums
    to len(trees). profile=True adds the 165 values of coalescence_profiles: p:<topology> the share of
    the counted trees, <topology>:d<ij> pair ij's share of that topology's summed path lengths.
    taxa: names in row order, default every taxon sorted by name; subsets: rows of five names, in
    their own slot order (not with taxa). sample=N: N quintets of `taxa` drawn uniformly without
    replacement, reproducible with `seed`, in row order. Returns and raises as cf_table does.
    """
    tree_set = as_tree_set(trees)
    if subsets is not None:
        if taxa is not None:
            raise UsageError("give taxa or subsets, not both")
        if sample is not None:
            raise UsageError("a sample is drawn from the subsets of taxa, not from listed subsets")
        listed = subset_ids(tree_set, subsets)
        table = QuintetTable(tree_set, subsets=listed, profile=profile)
    else:
        table = sampled_quintets(tree_set, table_taxa(tree_set, taxa, 5), profile, sample, seed)
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))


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
