"""Quartet concordance factors of bootstrap trees, with intervals over the replicates.

Every tree belongs to one replicate: replicate r holds one bootstrap tree of each gene. A table is
counted per replicate (its trees loaded alone, all replicates numbering the taxa alike), and each
quartet gets the CF of all the bootstrap trees together and the quantiles of its replicates' CFs, in
the layout of TICR / BUCKy tables that PhyloNetworks' readtableCF reads (CF12_34, CF12_34_lo,
CF12_34_hi, ...).

How the trees of one file are ordered:

- gene-major: the trees of gene 1 (replicates 1..R), then those of gene 2, ...; replicate r is lines
  r, R + r, 2R + r, ... RAxML's and IQ-TREE's per-gene bootstrap files concatenated give this order.
- replicate-major: replicate 1 (genes 1..G), then replicate 2, ...; replicate r is lines
  (r - 1)G + 1 to rG.

A list of files, one per gene each holding R trees, takes tree r of every file as replicate r.
"""
import gzip
import os
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from ..tables import columns as col
from ..errors import InputError, UsageError, checked_threads
from ..moved import renamed_keywords
from ..reading.loading import Path
from ..tables.parallel import ordered_map, workers_for
from ..tables.counting import QuartetTable, SNAQ_LABELS, Table, as_frame, subsets_count
from ..reading.options import ReadOptions
from ..reading.outline import Outline

ORDERS = ("gene-major", "replicate-major")
# Counts of every replicate held at once (replicates x rows x 3 topologies, 4 bytes each: 256 MB):
# a table whose counts fit is counted as its replicates are loaded, their trees dropped; a larger
# one keeps the trees and is counted and given its intervals this many counts at a time.
REPLICATE_CELLS = 1 << 26
# Rows whose intervals one worker computes at a time, and at most as many rows times replicates:
# each worker holds a few float copies of its rows' replicate counts (about 25 MB).
INTERVAL_ROWS = 1 << 10
INTERVAL_CELLS = 1 << 18
INTERVAL_LABELS = [label + suffix for label in SNAQ_LABELS for suffix in ("", "_lo", "_hi")]


def read_lines(path: Path) -> List[str]:
    """The lines of a tree file, gzip-compressed or not; a last empty line is no tree."""
    with open(path, "rb") as raw:
        packed = raw.read(2) == b"\x1f\x8b"
    from ..reading.gzip_faults import told_as_input_errors

    opened = gzip.open(path, "rb") if packed else open(path, "rb")
    with told_as_input_errors(os.fspath(path)), opened as source:
        data = source.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise InputError("{}: not valid UTF-8 at byte {}".format(os.fspath(path), error.start)) from None
    return text.splitlines()


def replicate_lines(
    trees: Union[Path, Sequence[Path]],
    replicates: int,
    order: str = "gene-major",
    resample_genes: bool = False,
    seed: Optional[int] = None,
) -> Tuple[List[List[str]], int]:
    """(the Newick lines of each replicate, genes): the trees of every replicate, gene by gene."""
    if replicates < 1:
        raise UsageError("--bootstrap needs 1 replicate or more, got {}".format(replicates))
    if order not in ORDERS:
        raise UsageError("unknown order '{}'; the orders are {}".format(order, ", ".join(ORDERS)))
    by_gene: List[List[str]]
    if isinstance(trees, (str, bytes, os.PathLike)):
        lines = read_lines(trees)
        if len(lines) % replicates:
            raise InputError(
                "{}: {:,} trees are not {:,} replicates of the same genes (one tree of each gene per replicate)".format(
                    os.fspath(trees), len(lines), replicates))
        genes = len(lines) // replicates
        if order == "gene-major":
            by_gene = [lines[gene * replicates:(gene + 1) * replicates] for gene in range(genes)]
        else:
            by_gene = [lines[gene::genes] for gene in range(genes)]
    else:
        by_gene = []
        for path in trees:
            lines = read_lines(path)
            if len(lines) != replicates:
                raise InputError("{}: {:,} trees, expected one per replicate ({:,})".format(os.fspath(path), len(lines), replicates))
            by_gene.append(lines)
        genes = len(by_gene)
        if genes == 0:
            raise UsageError("no gene files given")
    if resample_genes:
        # The multilocus bootstrap: each replicate draws its genes with replacement.
        draws = np.random.default_rng(seed).integers(0, genes, size=(replicates, genes))
        return [[by_gene[gene][r] for gene in draws[r].tolist()] for r in range(replicates)], genes
    return [[by_gene[gene][r] for gene in range(genes)] for r in range(replicates)], genes


def linear_quantiles(values: np.ndarray, quantiles: Sequence[float]) -> np.ndarray:
    """numpy's default ("linear", Hyndman & Fan type 7) quantiles of each row of `values` (k, n),
    NaN entries left out; a row of NaN only gives NaN. Returns (len(quantiles), k).

    np.nanquantile does the same row by row in Python; this sorts once (NaN last) and interpolates
    every row at once, with numpy's own interpolation formula so that the results agree exactly."""
    ordered = np.sort(values, axis=1)
    present = (~np.isnan(ordered)).sum(axis=1)
    out = np.full((len(quantiles), len(values)), np.nan)
    rows = np.nonzero(present)[0]
    last = present[rows] - 1
    for which, quantile in enumerate(quantiles):
        position = last * quantile
        below = np.floor(position).astype(np.intp)
        above = np.minimum(below + 1, last)
        fraction = position - below
        low, high = ordered[rows, below], ordered[rows, above]
        step = high - low
        # numpy's lerp: from the nearer end, so that fraction 1 gives `high` exactly.
        out[which, rows] = np.where(fraction >= 0.5, high - step * (1 - fraction), low + step * fraction)
    return out


class BootstrapTable(Table):
    """Every quartet of the taxa (ids in table order), laid out with its CF over all the bootstrap
    trees and the interval of its replicates' CFs; quartets no bootstrap tree resolves are left out.

    The replicates' counts are held whole only when they fit in REPLICATE_CELLS; otherwise each
    replicate's trees are kept and count(start, stop) counts every replicate's rows REPLICATE_CELLS at
    a time, keeping only their CFs and intervals."""

    def __init__(
        self,
        names: Sequence[str],
        taxa: Sequence[int],
        replicates: Union[Sequence[torvane.TreeSet], Tuple[np.ndarray, np.ndarray]],
        interval: float,
    ) -> None:
        """replicates: the trees of each replicate, loaded with the same taxon ids (`names`), or the
        whole table's (ids, (replicates, rows, 3) counts)."""
        self.whole = replicates if isinstance(replicates, tuple) else None
        self.replicates = [] if isinstance(replicates, tuple) else list(replicates)
        self.replicate_total = len(replicates[1]) if isinstance(replicates, tuple) else len(self.replicates)
        super().__init__(Outline(names, self.replicate_total))
        self.taxa = list(taxa)
        self.rows = subsets_count(len(self.taxa), 4)
        tail = (1 - interval) / 2
        self.quantiles = (tail, 1 - tail)

    @property
    def replicate_counts(self) -> np.ndarray:
        """(replicates, rows, 3) counts of the three topologies per replicate, the whole table
        (counted again at every access when it is not held): for small tables only."""
        return self.counted(0, self.rows, 1)[1]

    def counted(self, start: int, stop: int, workers: int, into: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
        """(ids, counts) of rows start..stop-1: int32 (k, 4) and the (replicates, k, 3) counts, written
        to `into` (an int32 array of that shape or larger in k) when they are counted."""
        if self.whole is not None:
            return self.whole[0][start:stop], self.whole[1][:, start:stop]
        rows = stop - start
        counts = np.empty((len(self.replicates), rows, 3), dtype=np.int32) if into is None else into[:, :rows]
        # Runs of replicates per task: one task per replicate would cost more than its native call.
        run = max(1, len(self.replicates) // (4 * workers))

        def count(first: int) -> np.ndarray:
            ids = np.empty((0, 4), dtype=np.int32)
            for replicate in range(first, min(first + run, len(self.replicates))):
                ids, counted = self.replicates[replicate].quartet_table(self.taxa, start=start, stop=stop, threads=1)
                counts[replicate] = counted[:, :3]
            return ids

        # Every replicate numbers the taxa alike, so any one's ids are the rows'.
        ids = list(ordered_map(count, range(0, len(self.replicates), run), workers))
        return ids[0], counts

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        workers = workers_for(threads)
        step = max(1, REPLICATE_CELLS // (3 * self.replicate_total))
        ids: List[np.ndarray] = [np.empty((0, 4), dtype=np.int32)]
        values: List[np.ndarray] = [np.empty((0, 9))]
        totals: List[np.ndarray] = [np.empty(0)]
        # One buffer for every slice, so that its pages are mapped once.
        buffer = None if self.whole is not None else np.empty((self.replicate_total, min(step, stop - start), 3), dtype=np.int32)
        for first in range(start, stop, step):
            part_ids, counts = self.counted(first, min(first + step, stop), workers, buffer)
            ids.append(part_ids)
            for block_values, total in self.intervals(counts, workers):
                values.append(block_values)
                totals.append(total)
        return np.concatenate(ids), np.concatenate(values), np.concatenate(totals)[:, None]

    def intervals(self, counts: np.ndarray, workers: int) -> Iterator[Tuple[np.ndarray, np.ndarray]]:
        """block(...) of the (replicates, k, 3) counts, blocks of rows on worker threads (numpy's sort
        releases the lock), which also bounds the float copies of the replicate counts."""
        per_block = max(1, min(INTERVAL_ROWS, INTERVAL_CELLS // self.replicate_total))
        return ordered_map(lambda row: self.block(counts[:, row:row + per_block]), range(0, counts.shape[1], per_block), workers)

    def block(self, replicate_counts: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """(CFs and intervals, trees that resolve the quartet) of rows whose (replicates, k, 3) counts are given."""
        counts = replicate_counts.astype(np.float64)  # (R, k, 3)
        resolved = counts.sum(axis=2)
        total = resolved.sum(axis=0)
        with np.errstate(invalid="ignore", divide="ignore"):
            pooled = counts.sum(axis=0) / total[:, None]
            shares = counts / resolved[:, :, None]  # NaN where a replicate resolves nothing
        values = np.empty((counts.shape[1], 9))
        for topology in range(3):
            low, high = linear_quantiles(shares[:, :, topology].T, self.quantiles)
            values[:, 3 * topology] = pooled[:, topology]
            values[:, 3 * topology + 1] = low
            values[:, 3 * topology + 2] = high
        return values, total

    def nothing(self) -> Tuple[np.ndarray, ...]:
        return np.empty((0, 4), dtype=np.int32), np.empty((0, 9)), np.empty((0, 1))

    @property
    def taxon_count(self) -> int:
        return len(self.taxa)

    def kept(self, counted: Tuple[np.ndarray, ...]) -> Optional[np.ndarray]:
        kept: np.ndarray = counted[2][:, 0] > 0
        return kept

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, values, total = counted
        kept = total[:, 0] > 0
        return [col.Taxa(["t1", "t2", "t3", "t4"], ids[kept], self.names), col.Numbers(INTERVAL_LABELS, values[kept])]

    def row_bytes(self) -> int:
        return 4 * self.name_bytes + 9 * 25


def count_replicates(
    trees: Union[Path, Sequence[Path]],
    replicates: int,
    *,
    order: str = "gene-major",
    interval: float = 0.95,
    taxa: Optional[Sequence[str]] = None,
    threads: int = 0,
    resample_genes: bool = False,
    seed: Optional[int] = None,
    replicates_out: Optional[str] = None,
    reading: ReadOptions = ReadOptions(),
    advance: Any = None,
    inputs: Sequence[Optional[str]] = (),
) -> BootstrapTable:
    """The bootstrap table of the trees, every replicate loaded (on `threads` worker threads, one
    replicate each) and counted, at once when every replicate's counts fit in REPLICATE_CELLS, else
    as the table's rows are asked for; with `replicates_out`, replicate r's SNaQ table is written to
    DIR/replicate<r>.csv (r from 1) as it is loaded, none of them being one of the tree files or
    `inputs` (checked before anything is read or written). `advance(1)` after each replicate."""
    if not 0 < interval < 1:
        raise UsageError("the interval is a probability between 0 and 1, got {}".format(interval))
    files = [trees] if isinstance(trees, (str, bytes, os.PathLike)) else list(trees)
    read: List[Optional[str]] = [os.fsdecode(path) for path in files]
    read += inputs
    if replicates_out is not None:
        from ..tables.output import check_output

        for replicate in range(replicates):
            check_output(replicate_path(replicates_out, replicate), read)
    by_replicate, genes = replicate_lines(trees, replicates, order, resample_genes, seed)
    options = reading.native()
    source = trees if isinstance(trees, (str, bytes, os.PathLike)) else "the gene files"

    def load(lines: List[str], names: Optional[List[str]]) -> torvane.TreeSet:
        try:
            return torvane.TreeSet.from_newick(lines, taxa=names, **options)
        except InputError as error:
            raise InputError("{}: {}".format(os.fspath(source), error)) from None

    # Every replicate numbers the names as the first one does; a name the first lacks is found when
    # its replicate is loaded, and then every replicate is loaded again with the names of them all.
    names = load(by_replicate[0], None).taxa()
    if taxa is not None and not set(taxa) <= set(names):
        # A named taxon the first replicate lacks: the names of every replicate, to check it against.
        names = list(dict.fromkeys(name for lines in by_replicate for name in load(lines, None).taxa()))
    if replicates_out is not None:
        os.makedirs(replicates_out, exist_ok=True)

    def load_all(names: List[str], told: Any) -> Tuple[List[int], Union[List[torvane.TreeSet], Tuple[np.ndarray, np.ndarray]], List[str]]:
        """(the table's taxon ids, the replicates for BootstrapTable, the names they hold beyond
        `names` in replicate order): every replicate loaded, its SNaQ table written when asked;
        when every replicate's counts fit in REPLICATE_CELLS, they are counted here and the trees
        dropped."""
        table_ids = table_order(names, taxa, source)
        rows = subsets_count(len(table_ids), 4)
        whole = np.empty((replicates, rows, 3), dtype=np.int32) if replicates * rows * 3 <= REPLICATE_CELLS else None

        def load_one(replicate: int) -> Tuple[torvane.TreeSet, np.ndarray]:
            tree_set = load(by_replicate[replicate], names)
            ids = np.empty((0, 4), dtype=np.int32)
            if whole is not None or replicates_out is not None:
                ids, counts = tree_set.quartet_table(table_ids, threads=1)
                if whole is not None:
                    whole[replicate] = counts[:, :3]
                if replicates_out is not None:
                    write_replicate(replicate_path(replicates_out, replicate), tree_set, table_ids, ids, counts, read)
            return tree_set, ids

        loaded = []
        ids = np.empty((0, 4), dtype=np.int32)
        extra: Dict[str, None] = {}
        for replicate, (tree_set, replicate_ids) in enumerate(ordered_map(load_one, range(replicates), workers_for(threads))):
            extra.update(dict.fromkeys(tree_set.taxa()[len(names):]))
            if whole is None:
                loaded.append(tree_set)
            elif replicate == 0:
                ids = replicate_ids
            if told is not None:
                told(1)
        return table_ids, loaded if whole is None else (ids, whole), list(extra)

    table_ids, loaded, extra = load_all(names, advance)
    if extra:
        names = names + extra
        table_ids, loaded, _ = load_all(names, None)
    return BootstrapTable(names, table_ids, loaded, interval)


def table_order(names: List[str], taxa: Optional[Sequence[str]], source: Any) -> List[int]:
    if taxa is None:
        return sorted(range(len(names)), key=names.__getitem__)
    from ..reading.taxa import TaxonIndex

    return TaxonIndex(Outline(names, 0), source=os.fspath(source)).table(taxa, 4)


def replicate_path(folder: str, replicate: int) -> str:
    """Where replicate `replicate` (from 0) of --replicates-out goes."""
    return os.path.join(folder, "replicate{}.csv".format(replicate + 1))


def write_replicate(path: str, tree_set: torvane.TreeSet, table_ids: Sequence[int], ids: np.ndarray, counts: np.ndarray,
                    inputs: Sequence[Optional[str]]) -> None:
    from ..tables.writing import write_table

    write_table(QuartetTable(tree_set, table_ids, "snaq"), path, 1, [(ids, counts)], inputs=inputs)


@renamed_keywords(genes_resampled="resample_genes")
def bootstrap_cf_table(
    trees: Union[Path, Sequence[Path]],
    replicates: int,
    *,
    order: str = "gene-major",
    interval: float = 0.95,
    taxa: Optional[Sequence[str]] = None,
    threads: int = 0,
    resample_genes: bool = False,
    seed: Optional[int] = None,
    replicates_out: Optional[str] = None,
) -> Any:
    """The quartet CFs of bootstrap trees with their intervals over the replicates, as a table.

    trees: one file of every gene's bootstrap trees, in `order` ("gene-major": gene by gene, each
    gene's `replicates` trees together; "replicate-major": replicate by replicate), or a list of
    files, one per gene, each holding `replicates` trees. Replicate r holds tree r of every gene;
    resample_genes=True makes each replicate draw its genes with replacement instead (seeded by
    `seed`), tree r of each drawn gene.

    Columns t1..t4, then per topology CF12_34, CF12_34_lo, CF12_34_hi (13|24 and 14|23 alike): the
    share of all the bootstrap trees that resolve the quartet showing it, and the (1 - interval)/2
    and (1 + interval)/2 quantiles of the replicates' shares (numpy's default "linear" method),
    over the replicates that resolve the quartet. Quartets no tree resolves are left out. taxa:
    names in row order (default every taxon sorted by name). replicates_out: a folder to write
    each replicate's SNaQ table to (replicate1.csv, ...). Returns a pandas DataFrame when pandas is
    installed, else a dict of numpy columns. Raises InputError for files whose trees do not split
    into the replicates, UsageError for bad arguments.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    table = count_replicates(
        trees, replicates, order=order, interval=interval, taxa=taxa, threads=threads,
        resample_genes=resample_genes, seed=seed, replicates_out=replicates_out,
    )
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))

