"""The tasks of a table made on Dask: plain functions that workers run, of small arguments.

A source of trees is a TreeSource (a file or a shard of one, loaded once per worker process through
tree_cache) or a TreeSet sent to the workers. A table is named by a TableRecipe and rebuilt on the
worker from it, so that the counting and the layout are those of torvane_tools.tables, the same as
on one machine. A partition of the table is the rows [start, stop) of its rank order; it goes back as
the counted arrays, as a pandas DataFrame, or into a Parquet file of the output folder.
"""
import os
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from . import columns as col, tree_cache, tree_shards
from .tables import Outline, QuartetTable, QuintetTable, Table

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
    indexed by rank) or "parquet" (the DataFrame written into `folder`; the task returns its rows).
    outline: the names and the tree count the layout needs; schema: the Parquet files' schema."""

    kind: str
    outline: Optional[Outline] = None
    folder: Optional[str] = None
    part_digits: int = 1
    schema: Any = None


class ShardOutline(NamedTuple):
    """A shard's taxa in order of first appearance, its trees and its lines, or the loader's message
    (its line numbers counted from the shard's first line) when the shard does not read as trees."""

    taxa: List[str]
    trees: int
    lines: int
    error: Optional[str]


def file_facts(path: str, name: str) -> tree_shards.FileFacts:
    return tree_shards.file_facts(path, name)


def describe(
    path: str, name: str, contract_support: Optional[float], contract_length: Optional[float]
) -> Tuple[tree_cache.TreeSource, List[str], int]:
    """The source of a whole file, its taxa and its tree count; the trees stay loaded for this
    worker's later tasks."""
    source = tree_cache.TreeSource(tree_shards.file_facts(path, name, measure=False), contract_support, contract_length)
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
    except ValueError as error:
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


def deliver(counted: Counted, recipe: TableRecipe, subsets: Optional[np.ndarray], start: int, delivery: Delivery, number: int) -> Any:
    if delivery.kind == "arrays":
        return counted
    assert delivery.outline is not None
    frame = partition_frame(recipe.table(delivery.outline, subsets), counted, start)
    if delivery.kind == "frame":
        return frame
    assert delivery.folder is not None
    write_part(frame, delivery.folder, part_name(number, delivery.part_digits), delivery.schema)
    return len(frame)


def partition_frame(table: Table, counted: Counted, start: int) -> Any:
    """The rows as the table lays them out, in a pandas DataFrame indexed by their ranks.

    Taxon columns are categorical over the collection's taxa (their codes are the taxon ids), which
    keeps a table of millions of rows small and its Parquet files dictionary-encoded."""
    import pandas  # type: ignore[import-untyped,import-not-found,unused-ignore]

    ranks = np.arange(start, start + len(counted[0]), dtype=np.int64)
    kept = table.kept(counted)
    if kept is not None:
        ranks = ranks[kept]
    named = {}
    for column in table.columns(counted):
        if isinstance(column, col.Taxa):
            for slot, label in enumerate(column.labels):
                named[label] = pandas.Categorical.from_codes(column.ids[:, slot], categories=column.names.names)
        else:
            named.update(zip(column.labels, column.arrays()))
    return pandas.DataFrame(named, index=pandas.Index(ranks, name=RANK))


def part_name(number: int, digits: int) -> str:
    """part.00003.parquet: names that sort as the partitions do, for any reader of the folder."""
    return "part.{:0{}d}.parquet".format(number, digits)


def write_part(frame: Any, folder: str, name: str, schema: Any) -> None:
    """One Parquet file, written under a hidden name and renamed: a worker lost while writing leaves
    no half-written part under the final name (readers of the folder skip hidden files)."""
    import pyarrow  # type: ignore[import-untyped,import-not-found,unused-ignore]
    import pyarrow.parquet  # type: ignore[import-untyped,import-not-found,unused-ignore]

    temporary = os.path.join(folder, ".{}.{}.partial".format(name, os.urandom(4).hex()))
    pyarrow.parquet.write_table(pyarrow.Table.from_pandas(frame, schema=schema, preserve_index=True), temporary)
    os.replace(temporary, os.path.join(folder, name))
