"""The tasks of a table made on Dask: plain functions that workers run, of small arguments.

A source of trees is a TreeSource (a file or a shard of one, loaded once per worker process through
tree_cache) or a TreeSet sent to the workers. A table is named by a TableRecipe and rebuilt on the
worker from it, so that the counting and the layout are those of torvane_tools.tables.counting, the same as
on one machine. A partition of the table is the rows [start, stop) of its rank order; it goes back as
the counted arrays, as a pandas DataFrame, into a Parquet file of the output folder, or reduced
to a small array by a function (see torvane_tools.cluster.reductions).
"""
import os
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from ..tables import columns as col
from ..reading import tree_cache
from . import tree_shards
from ..errors import InputError
from ..reading.options import ReadOptions
from ..reading.outline import Outline
from ..tables.counting import QuartetTable, QuintetTable, Table
from ..tables.writing import arrow_table, import_pyarrow, number_labels, row_group_rows

Trees = Union[torvane.TreeSet, tree_cache.TreeSource]
Counted = Tuple[np.ndarray, ...]

RANK = "rank"


class TableRecipe(NamedTuple):
    """Which table: quartets (size 4) in a layout, or quintets (size 5) with or without profiles,
    over the taxa with these ids in row order, or over the listed subsets given beside it."""

    size: int
    taxa: Optional[Tuple[int, ...]]
    layout: str
    profile: bool

    @staticmethod
    def of(table: Table) -> "TableRecipe":
        if isinstance(table, QuartetTable):
            return TableRecipe(4, tuple(table.taxa), table.layout, False)
        assert isinstance(table, QuintetTable)
        return TableRecipe(5, None if table.taxa is None else tuple(table.taxa), "counts", table.profile)

    def table(self, trees: Union[torvane.TreeSet, Outline], subsets: Optional[np.ndarray] = None) -> Table:
        if self.size == 4:
            assert self.taxa is not None
            return QuartetTable(trees, self.taxa, self.layout)
        return QuintetTable(trees, taxa=self.taxa, subsets=subsets, profile=self.profile)


class Delivery(NamedTuple):
    """What a partition task returns: "arrays" (the counted arrays), "frame" (a pandas DataFrame
    indexed by rank), "parquet" (the rows written into `folder` as an Arrow table; the task returns
    their number) or "reduced" (what `reducer(ids, counts)` makes of the counted arrays).
    outline: the names and the tree count the layout needs."""

    kind: str
    outline: Optional[Outline] = None
    folder: Optional[str] = None
    part_digits: int = 1
    reducer: Optional[Callable[[np.ndarray, np.ndarray], np.ndarray]] = None
    categories: bool = False


class ShardOutline(NamedTuple):
    """A shard's taxa in order of first appearance, its trees and its lines, or the loader's message
    (its line numbers counted from the shard's first line) when the shard does not read as trees."""

    taxa: List[str]
    trees: int
    lines: int
    error: Optional[str]


def file_facts(path: str, name: str) -> tree_shards.FileFacts:
    return tree_shards.file_facts(path, name)


def describe(path: str, name: str, reading: ReadOptions) -> Tuple[tree_cache.TreeSource, List[str], int]:
    """The source of a whole file, its taxa and its tree count; the trees stay loaded for this
    worker's later tasks."""
    source = tree_cache.TreeSource(tree_shards.file_facts(path, name, measure=False), reading)
    trees = tree_cache.trees_for(source)
    return source, trees.taxa(), len(trees)


def shard_outline(source: tree_cache.TreeSource) -> ShardOutline:
    """The outline of a shard, loaded without being kept: the later tasks load it with every taxon
    of the file numbered first."""
    assert source.shard is not None
    text = tree_shards.shard_text(source.facts, *source.shard)
    lines = tree_shards.line_count(text)
    try:
        trees = tree_cache.shard_trees(source, text)
    except InputError as error:
        return ShardOutline([], 0, lines, str(error))
    return ShardOutline(trees.taxa(), len(trees), lines, None)


def count(trees: Trees, recipe: TableRecipe, subsets: Optional[np.ndarray], start: int, stop: int, threads: int) -> Counted:
    """Rows [start, stop) of the table over the given trees (all of them, or one shard's)."""
    tree_set = trees if isinstance(trees, torvane.TreeSet) else tree_cache.trees_for(trees)
    return recipe.table(tree_set, subsets).count(start, stop, threads)


def partition(
    trees: Trees, recipe: TableRecipe, subsets: Optional[np.ndarray], start: int, stop: int, threads: int, delivery: Delivery, number: int
) -> Any:
    """Rows [start, stop) counted over the whole collection and delivered."""
    return deliver(count(trees, recipe, subsets, start, stop, threads), recipe, subsets, start, delivery, number)


def combine(partials: Sequence[Counted], recipe: TableRecipe, subsets: Optional[np.ndarray], start: int, delivery: Delivery, number: int) -> Any:
    """The counts of one partition over every shard, summed in int64 (exactly), and delivered.

    Every shard numbers the file's taxa alike, so their rows name the same subsets in the same order."""
    ids, total = partials[0][0], partials[0][1].copy()
    for other in partials[1:]:
        if not np.array_equal(other[0], ids):
            raise RuntimeError("the shards' rows name different subsets")  # a fault of ours, never of the input
        total += other[1]
    return deliver((ids, total), recipe, subsets, start, delivery, number)


class PartitionWork(NamedTuple):
    """Partition `number` of a table, rows [start, stop), of one source of trees (the whole file or a
    TreeSet) or of shards, counted apart and summed. `key` names its result; shard i's counting prefers worker `workers[i mod
    len(workers)]` (the workers there when the run began) and runs in round i // len(workers), so a
    worker goes through its own shards one after another. `partitions` orders the rounds."""

    recipe: TableRecipe
    start: int
    stop: int
    threads: int
    number: int
    partitions: int
    key: str
    workers: Tuple[str, ...]


def submitted(client: Any, work: PartitionWork, sources: Sequence[Any], delivery: Delivery, subsets: Any) -> Any:
    """The future of the partition delivered, on `client`; earlier partitions run first. The one place
    the tasks of a partition are made, for the client's runs and for a lazy frame's sharded partition
    (from its worker). sources: the sources of trees, or futures of them; subsets: None, the listed
    subsets or a future of them."""
    if len(sources) == 1:
        return client.submit(partition, sources[0], work.recipe, subsets, work.start, work.stop, work.threads, delivery,
                             work.number, key=work.key, priority=-work.number, pure=False)
    # Summing frees the partial counts: it goes before any further counting.
    return client.submit(combine, shard_counts(client, work, sources, subsets), work.recipe, subsets, work.start, delivery, work.number,
                         key=work.key, priority=1, pure=False)


def shard_counts(client: Any, work: PartitionWork, sources: Sequence[Any], subsets: Any) -> List[Any]:
    """The futures of the partition's rows counted over each shard, each on its shard's worker while
    that worker is there (another one else)."""
    workers = work.workers
    partials = []
    for shard, source in enumerate(sources):
        round_number = shard // len(workers) if workers else 0
        partials.append(client.submit(
            count, source, work.recipe, subsets, work.start, work.stop, work.threads,
            key="{}-shard-{}".format(work.key, shard), priority=-(round_number * work.partitions + work.number),
            workers=[workers[shard % len(workers)]] if workers else None, allow_other_workers=bool(workers), pure=False,
        ))
    return partials


def frame_partition(work: PartitionWork, delivery: Delivery, subsets: Any, subsets_key: Optional[str], *sources: Trees) -> Any:
    """A lazy frame's partition (the function dask.dataframe.from_map maps over the partitions): rows
    counted here over the whole file, or over the shards on their own workers, whose counts this
    task gathers and sums. subsets: the listed subsets (from the future named `subsets_key`). The
    sources and the subsets are arguments of their own: a future there is one the task waits for."""
    if len(sources) == 1:
        return partition(sources[0], work.recipe, subsets, work.start, work.stop, work.threads, delivery, work.number)
    import distributed  # type: ignore[import-untyped,import-not-found,unused-ignore]

    # Out of the worker's thread pool while it waits, so that the shards' counting has the threads.
    with distributed.worker_client() as client:
        listed: Any = None if subsets_key is None else distributed.Future(subsets_key, client)
        partials = client.gather(shard_counts(client, work, sources, listed))
    return combine(partials, work.recipe, subsets, work.start, delivery, work.number)


def weighted_frame_partition(start: int, stop: int, *args: Any) -> Any:
    """A lazy weighted frame's partition: rows [start, stop) of a weighted table, weighed on the worker
    from the file it reads, as a pandas DataFrame indexed by rank."""
    from ..tables.weighted import WeightedFile, WeightedQuartetTable

    path, outline, options, taxa, weights, support, threads, categories = args
    table = WeightedQuartetTable(WeightedFile(path, outline=outline, **options), taxa, weights, support)
    return partition_frame(table, table.count(start, stop, threads), start, categories)


def held(value: Any) -> Any:
    """The value itself: a task whose result is data this process sent. Unlike scattered data, which
    dies with the worker that holds it, the scheduler keeps the task and runs it again elsewhere."""
    return value


def summed(arrays: Sequence[np.ndarray]) -> np.ndarray:
    """The arrays added up, in their order."""
    total = np.array(arrays[0], copy=True)
    for other in arrays[1:]:
        total += other
    return total


def deliver(counted: Counted, recipe: TableRecipe, subsets: Optional[np.ndarray], start: int, delivery: Delivery, number: int) -> Any:
    if delivery.kind == "arrays":
        return counted
    if delivery.kind == "reduced":
        assert delivery.reducer is not None
        return delivery.reducer(counted[0], counted[1])
    assert delivery.outline is not None
    table = recipe.table(delivery.outline, subsets)
    if delivery.kind == "frame":
        return partition_frame(table, counted, start, delivery.categories)
    assert delivery.folder is not None
    return write_part(table, counted, delivery.folder, part_name(number, delivery.part_digits))


def taxon_dtype() -> Any:
    """The dtype pandas gives a column of names: its pyarrow-backed strings where it infers them
    (pandas 3), else object; the taxon columns of torvane_tools.cf_table have it."""
    import pandas  # type: ignore[import-untyped,import-not-found,unused-ignore]

    return pandas.DataFrame({"t": np.array(["t"], dtype=object)})["t"].dtype


def partition_frame(table: Table, counted: Counted, start: int, categories: bool = False) -> Any:
    """The rows as torvane_tools.cf_table lays them out, in a pandas DataFrame indexed by their ranks;
    with `categories`, taxon columns are categorical over the collection's taxa (codes = taxon ids).

    Names in pyarrow-backed strings are taken from the names by the taxon ids in Arrow, one buffer
    per column, which is also how they travel to the client: never a Python string per row."""
    import pandas  # type: ignore[import-untyped,import-not-found,unused-ignore]

    ranks = np.arange(start, start + len(counted[0]), dtype=np.int64)
    kept = table.kept(counted)
    if kept is not None:
        ranks = ranks[kept]
    dtype = taxon_dtype()
    arrow = getattr(dtype, "storage", None) == "pyarrow"
    if arrow:
        pyarrow = import_pyarrow()
        dictionary = pyarrow.array(table.names.names, pyarrow.string())
    named = {}
    for column in table.columns(counted):
        if isinstance(column, col.Taxa) and categories:
            for slot, label in enumerate(column.labels):
                named[label] = pandas.Categorical.from_codes(column.ids[:, slot], categories=column.names.names)
        elif isinstance(column, col.Taxa) and arrow:
            for slot, label in enumerate(column.labels):
                named[label] = pandas.array(dictionary.take(np.ascontiguousarray(column.ids[:, slot])), dtype=dtype)
        else:
            named.update(zip(column.labels, column.arrays()))
    return pandas.DataFrame(named, index=pandas.Index(ranks, name=RANK))


def part_name(number: int, digits: int) -> str:
    """part.00003.parquet: names that sort as the partitions do, for any reader of the folder."""
    return "part.{:0{}d}.parquet".format(number, digits)


def write_part(table: Table, counted: Counted, folder: str, name: str) -> int:
    """One Parquet file of the rows, built from the arrays as torvane_tools.tables.writing builds one
    machine's file (same schema, row groups, statistics), written under a hidden name and renamed: a
    worker lost while writing leaves no half-written part under the final name (readers of the
    folder skip hidden files). Returns the rows written."""
    pyarrow = import_pyarrow()
    dictionary = pyarrow.array(table.names.names, pyarrow.string())
    rows = arrow_table(table, counted, dictionary)
    temporary = os.path.join(folder, ".{}.{}.partial".format(name, os.urandom(4).hex()))
    pyarrow.parquet.write_table(rows, temporary, row_group_size=row_group_rows(table), write_statistics=number_labels(table))
    os.replace(temporary, os.path.join(folder, name))
    return int(rows.num_rows)
