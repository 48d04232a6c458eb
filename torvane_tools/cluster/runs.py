"""Quartet and quintet tables made on a Dask cluster, equal to one machine's to the last count.

    from distributed import Client
    import torvane_tools.dask
    from torvane_tools.cluster import reductions

    client = Client("tcp://scheduler:8786")
    frame = torvane_tools.dask.cf_table("/shared/genetrees.tre")   # lazy: cf_table's frame once computed
    torvane_tools.dask.cf_table("/shared/genetrees.tre", output="/shared/cf")  # Parquet, written now
    density = torvane_tools.dask.reduce_quartets("/shared/genetrees.tre", reductions.simplex_histogram)
    taxa, d = torvane_tools.dask.streamed_nanuq_distances("/shared/genetrees.tre", seed=1, test_seed=1)  # tested and judged there

The table's rows, in rank order, are cut into slices, one task each. A worker process loads the file
with its first task and keeps it for the later ones (torvane_tools.reading.tree_cache), so each worker reads
the file once. With shards=N the trees are cut as well, into N ranges of consecutive lines: each task
then counts one slice over one shard, and the shards' counts of a slice are summed exactly (int64),
so that no worker ever holds more than a shard or two of a collection too large for one. Shard i's
tasks go to one worker (worker i mod the worker count) while it is there, so that a worker loads its
own shards once and works through them one after another.

A frame's partitions are tasks of dask.dataframe.from_map, with the slices' ranks as known divisions:
counted when computed (head() counts the first slice alone), and handed back as arrays or
Arrow-backed columns, never pickled row by row. A reduction's slices are reduced on
their workers and summed there; only the sum comes back.

A worker lost mid-run loses only the tasks it held, which Dask runs again on the others, from the file:
the table is the same. A task that fails on bad input fails the run with the input's error; the file is
read once before any counting starts, so a missing or unreadable file fails at once.

Needs the `dask` extra: pip install 'torvane[dask]' (Dask's distributed scheduler, dask.dataframe,
pandas and pyarrow). Dask's types are partial, and absent where the extra is not installed, so its
modules are `Any` here: the type check is the same with or without them.
"""
import asyncio
import contextlib
import copy
import importlib
import math
import operator
import os
import shutil
import uuid
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import torvane

from . import tasks, tree_shards
from ..statistics import nanuq, quartet_ranks, tinnik
from ..reading import tree_cache
from ..errors import InputError, MissingExtra, UsageError, checked_threads
from ..moved import renamed_keywords
from ..reading.loading import Path, Trees
from ..tables.counting import CALL_BYTES, MIN_CALL_ROWS, QuartetTable, QuintetTable, Table, counted_bytes, subset_ids
from ..reading.options import ReadOptions, read_options
from ..reading.outline import Outline
from ..reading.taxa import TaxonIndex
from ..statistics.quartet_testing import (
    METHODS,
    SMALL,
    PreparedTests,
    _choice,
    bootstrap_p_values,
    prepare_tests,
    resolved,
)
from ..statistics.tested import significance
from ..statistics.tested_rows import TestedRows, distinct_counts

EXTRA = "pip install 'torvane[dask]'"


def _imported(name: str) -> Any:
    try:
        return importlib.import_module(name)
    except ImportError as error:
        missing = getattr(error, "name", None) or name
        raise MissingExtra(
            "torvane_tools.dask needs Dask's distributed scheduler, dask.dataframe, pandas and pyarrow; "
            "{} is not installed: {}".format(missing, EXTRA),
            name=missing,
        ) from None


# pandas and pyarrow first: dask.dataframe needs them and, without them, fails naming neither.
pandas = _imported("pandas")
pyarrow = _imported("pyarrow")
distributed = _imported("distributed")
dd = _imported("dask.dataframe")
dask = _imported("dask")

# A function of a slice's (ids, counts) to a small array; the slices' arrays are summed.
Reducer = Callable[[np.ndarray, np.ndarray], np.ndarray]

# Rows of one task: at least 128 per pair of the table's taxa, so that laying out the pair depth rows
# of its trees (a fixed cost of every call, about that of 14 rows per pair) stays near a tenth of it;
# at most CALL_BYTES of counts; else about TASKS_PER_THREAD tasks for each thread of the cluster, which
# keeps every thread busy to the end and limits what a lost worker takes with it.
ROWS_PER_PAIR = 128
TASKS_PER_THREAD = 4
# Arrays summed by one task of a reduction.
SUM_FAN_IN = 8
# How long a run waits for the first worker of a cluster that has none.
WORKER_WAIT = 60.0


class Collection(NamedTuple):
    """Trees ready for a run: what the layout needs of them, and the source of every shard (or the
    whole file, or the TreeSet sent to the workers)."""

    outline: Outline
    sources: List[Any]
    name: str


def cf_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    client: Any = None,
    format: str = "snaq",
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    output: Optional[Path] = None,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
    categories: bool = False,
) -> Any:
    """The table torvane_tools.cf_table gives, made on a Dask cluster: frame.compute() equals
    cf_table(trees, taxa, format=format) column for column (names, order, dtypes, values), indexed
    by each row's rank (`rank`) where cf_table counts 0, 1, ...; snaq leaves out the quartets no
    tree resolves, so its ranks have gaps. reset_index(drop=True) gives cf_table's frame exactly.

    trees: the path of a tree file, as the workers see it (a relative path is taken from this
    process's current directory), or a torvane.TreeSet, which is sent to every worker.
    client: the distributed.Client that reads the file's names now (and writes `output`); None for
    the default client, as Dask's own functions take it.
    taxa: names in the order the rows follow; None (default) for every taxon sorted by name. Rows
    are the quartets of positions in `taxa`, in lexicographic order.
    format: "snaq" (default), "mscquartets" or "counts", the layouts of cf_table and
    `torvane quartets --format`.
    slice_size: rows per partition (default: sized to the table and the cluster's threads).
    shards: cut the trees into this many shards of consecutive lines, counted apart and summed; for
    collections too large for one worker's memory. As many shards as workers (or a multiple) suits
    best. Not for Nexus files or a TreeSet.
    threads: threads of one task's native call on its worker, 1 by default, 0 for every core of the worker. Dask
    runs a worker's tasks side by side on its own threads (`dask worker --nthreads`), so 1 (the
    default) suits workers with a thread per core.
    output: a folder to write the table to as Parquet files, one per slice, in rank order
    (part.0000.parquet, ...), each built from the counted arrays as torvane_tools.write_cf_table
    builds one machine's file (the same schema: taxon columns dictionary-encoded); it must not exist
    or be empty, every worker must reach it, and it appears whole or not at all. Written at once;
    returns its path then.
    contract_support, contract_length, support_field, repeated_labels: as for TreeSet.load.
    categories: taxon columns categorical over the collection's taxa (codes = taxon ids) in place of
    strings: a frame several times smaller to hold and to bring back.

    Returns a lazy dask DataFrame of one partition per slice, in rank order with known divisions:
    nothing is counted until it is computed (frame.head() counts the first slice alone), on the
    default scheduler or with client.compute(frame). Or the output folder. Raises as cf_table
    does, and the loader's error for an unreadable file, at once: the file is read for its names here.
    """
    threads = checked_threads(threads)
    running = _ready(client)
    collection = open_collection(running, trees, shards=shards, contract_support=contract_support, contract_length=contract_length,
                                 support_field=support_field, repeated_labels=repeated_labels)
    table = QuartetTable(collection.outline, _table_taxa(collection, taxa, 4), format)
    return _finish(TableRun(running, collection, table, slice_size, threads, categories), output)


def quintet_table(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    client: Any = None,
    subsets: Optional[Sequence[Sequence[str]]] = None,
    profile: bool = False,
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    output: Optional[Path] = None,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
    categories: bool = False,
) -> Any:
    """The counts of every quintet of `taxa` (default every taxon sorted by name), or of the listed
    `subsets` (rows of five names, in their slot order), made on a Dask cluster: once computed, the
    frame torvane_tools.quintet_table gives, indexed by rank.

    profile=True adds the 165 values of the coalescence profile; they are shares, not counts, and
    cannot be summed over shards, so not with `shards`. Every other argument, the result and the
    errors are as for cf_table.

    threads: the threads of one task's native call on its worker, 1 by default (a worker runs several tasks at
    once), 0 for every core of the worker; the answer is the same for any number."""
    threads = checked_threads(threads)
    if profile and shards is not None:
        raise UsageError("coalescence profiles are shares, not counts: they cannot be summed over tree shards")
    if subsets is not None and taxa is not None:
        raise UsageError("give taxa or subsets, not both")
    running = _ready(client)
    collection = open_collection(running, trees, shards=shards, contract_support=contract_support, contract_length=contract_length,
                                 support_field=support_field, repeated_labels=repeated_labels)
    if subsets is not None:
        table: Table = QuintetTable(collection.outline, subsets=subset_ids(collection.outline, subsets), profile=profile)
    else:
        table = QuintetTable(collection.outline, taxa=_table_taxa(collection, taxa, 5), profile=profile)
    return _finish(TableRun(running, collection, table, slice_size, threads, categories), output)


def reduce_quartets(
    trees: Trees,
    reducer: Reducer,
    *,
    client: Any = None,
    taxa: Optional[Sequence[str]] = None,
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> np.ndarray:
    """What the quartet table of `taxa` reduces to, reduced on the cluster: each task applies
    `reducer(ids, counts)` to its slice (the arrays of TreeSet.quartet_table: (k, 4) taxon ids in
    table order, (k, 5) counts 12|34, 13|24, 14|23, unresolved, lacking) and the workers add the
    slices' arrays up, so only the sum comes back. For a reducer of whole numbers (the functions of
    torvane_tools.cluster.reductions: simplex_histogram, winner_counts) it equals
    reducer(*trees.quartet_table(taxa)) on one machine exactly. The reducer must pickle (a module's
    function, or a functools.partial of one) and be importable on the workers.

    taxa: names in row order, default every taxon sorted by name; every other argument as for
    cf_table, which raises as this does. Computed at once, on `client` or the default client.

    threads: the threads of one task's native call on its worker, 1 by default (a worker runs several tasks at
    once), 0 for every core of the worker; the answer is the same for any number."""
    threads = checked_threads(threads)
    running = _ready(client)
    collection = open_collection(running, trees, shards=shards, contract_support=contract_support, contract_length=contract_length,
                                 support_field=support_field, repeated_labels=repeated_labels)
    table = QuartetTable(collection.outline, _table_taxa(collection, taxa, 4), "counts")
    return TableRun(running, collection, table, slice_size, threads).reduced(reducer)


def streamed_nanuq_distances(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    alpha: float = 0.05,
    beta: float = 0.80,
    seed: Any = None,
    test_seed: Any = None,
    client: Any = None,
    omit: bool = False,
    method: str = "MLest",
    lambda_: float = 0.0,
    small: str = "table",
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> nanuq.Distances:
    """NANUQ's distances of every quartet of `taxa` (default every taxon), counted, tested and judged
    on the cluster: equal to torvane_tools.nanuq_distances(torvane_tools.test_table(trees, taxa=taxa,
    seed=test_seed, omit=omit, method=method, lambda_=lambda_, small=small), alpha, beta, seed) exactly,
    for any slices or shards. Only what the slices reduce to comes to this process: the rows the
    seeded bootstrap tests (each once), each slice's number of ties and the n x n sums.

    seed: NANUQ's tie-breaking seed; test_seed: the tests' bootstrap seed (None: fresh entropy, as
    for test_table); both an int, a SeedSequence or None. The tests' other options as for
    test_table (the T3 tree test). A file's trees are read as test_table reads them: branches of
    length 0 contracted unless contract_length is given or keep_zero_length=True. Every other
    argument as for reduce_quartets. Returns (taxa, matrix), the taxa sorted by name.

    threads: the threads of one task's native call on its worker, 1 by default (a worker runs several tasks at
    once), 0 for every core of the worker; the answer is the same for any number."""
    threads = checked_threads(threads)
    reading = read_options(contract_support=contract_support, contract_length=contract_length, keep_zero_length=keep_zero_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    loading = _network_loading(trees, reading)
    return NetworkRun("nanuq", trees, taxa, alpha, beta, "T3", seed, test_seed, client, omit, method, lambda_, small, slice_size,
                      shards, threads, loading).distances()


@renamed_keywords(test="tree_test")
def streamed_tinnik_distances(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    alpha: float = 0.05,
    beta: float = 0.80,
    tree_test: str = "T3",
    seed: Any = None,
    test_seed: Any = None,
    client: Any = None,
    omit: bool = False,
    method: str = "MLest",
    lambda_: float = 0.0,
    small: str = "table",
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> nanuq.Distances:
    """TINNIK's distances of every quartet of `taxa`, counted, tested and judged on the cluster: equal
    to torvane_tools.tinnik_distances(torvane_tools.test_table(trees, taxa=taxa, seed=test_seed, ...),
    alpha, beta, tree_test, seed) exactly. The workers send each quartet's first verdict (a B-quartet, or
    the T-quartet's split: a byte) and its place; the inference rules spread the B-quartets here, and
    the workers' n x n sums are corrected for the quartets they made B. seed: TINNIK's tie-breaking
    seed (T3); every other argument as for streamed_nanuq_distances.

    threads: the threads of one task's native call on its worker, 1 by default (a worker runs several tasks at
    once), 0 for every core of the worker; the answer is the same for any number."""
    distances: nanuq.Distances = streamed_tinnik(
        trees, taxa, alpha=alpha, beta=beta, tree_test=tree_test, seed=seed, test_seed=test_seed, client=client, omit=omit, method=method,
        lambda_=lambda_, small=small, slice_size=slice_size, shards=shards, threads=threads, contract_support=contract_support,
        contract_length=contract_length, keep_zero_length=keep_zero_length, support_field=support_field,
        repeated_labels=repeated_labels).distances
    return distances


def _network_loading(trees: Trees, reading: ReadOptions) -> ReadOptions:
    """How the distances load a tree file: as test_table loads it, zero-length branches contracted
    unless kept (MSCquartets' quartetTable(epsilon = 0)); a TreeSet is counted as it was loaded."""
    if isinstance(trees, torvane.TreeSet):
        if reading.keep_zero_length:
            raise UsageError("keep_zero_length applies to a tree file; a TreeSet is counted as it was loaded")
        return reading
    return reading.for_layout("mscquartets")


def streamed_tinnik(
    trees: Trees,
    taxa: Optional[Sequence[str]] = None,
    *,
    alpha: float = 0.05,
    beta: float = 0.80,
    tree_test: str = "T3",
    seed: Any = None,
    test_seed: Any = None,
    client: Any = None,
    omit: bool = False,
    method: str = "MLest",
    lambda_: float = 0.0,
    small: str = "table",
    slice_size: Optional[int] = None,
    shards: Optional[int] = None,
    threads: int = 1,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> Any:
    """tinnik_distances' distance and TINNIK's B-quartets, as streamed_networks.streamed_tinnik gives
    them on one machine (a StreamedTinnik: .distances, .b_quartets a bool per quartet of the taxa by
    colex rank, .positions; streamed_networks.b_quartet_rows lists them as tinnik(test_table(...))
    does). The rules spread the B-quartets in this process, which holds a byte per quartet."""
    threads = checked_threads(threads)
    if tree_test not in tinnik.TESTS:
        raise UsageError("tree_test must be 'cut' or 'T3', got {!r}".format(tree_test))
    from ..statistics.streamed_networks import StreamedTinnik

    reading = read_options(contract_support=contract_support, contract_length=contract_length, keep_zero_length=keep_zero_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    loading = _network_loading(trees, reading)
    run = NetworkRun(tree_test, trees, taxa, alpha, beta, tree_test, seed, test_seed, client, omit, method, lambda_, small, slice_size,
                     shards, threads, loading)
    distances = run.distances()
    assert run.b_quartets is not None  # set by every TINNIK run
    return StreamedTinnik(distances, run.b_quartets, run.positions)


def _table_taxa(collection: Collection, taxa: Optional[Sequence[str]], size: int) -> List[int]:
    return TaxonIndex(collection.outline, source=collection.name).table(taxa, size)


def _finish(run: "TableRun", output: Optional[Path]) -> Any:
    return run.frame() if output is None else run.write_parquet(output)


def _ready(client: Any) -> Any:
    """The client to run on, once its cluster has a worker."""
    if client is None:
        try:
            client = distributed.default_client()
        except ValueError:
            raise UsageError("no Dask client: pass client=distributed.Client(ADDRESS), or make one first") from None
    if not client.nthreads():
        try:
            client.wait_for_workers(1, timeout=WORKER_WAIT)
        except (TimeoutError, asyncio.TimeoutError):
            raise TimeoutError("no Dask worker joined the scheduler at {} in {:g} s".format(client.scheduler.address, WORKER_WAIT)) from None
    return client


@contextlib.contextmanager
def connected(address: str) -> Iterator[Any]:
    """A Client of the scheduler at `address` for the length of the block, as `--scheduler` uses it."""
    comm = importlib.import_module("distributed.comm")
    try:
        # Checked first: a Client that fails on the address waits a minute to close when collected.
        comm.registry.get_backend(comm.parse_address(address)[0])
    except ValueError as error:
        raise UsageError("--scheduler {}: {}".format(address, error)) from None
    try:
        client = distributed.Client(address, set_as_default=False)
    except (OSError, asyncio.TimeoutError) as error:
        raise OSError("cannot reach the Dask scheduler at {}: {}".format(address, error)) from None
    try:
        yield _ready(client)
    finally:
        client.close()


def open_collection(
    client: Any,
    trees: Trees,
    *,
    shards: Optional[int] = None,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> Collection:
    """Reads the file once on the cluster (one worker, or one per shard in parallel) for its taxa and
    trees, or sends a TreeSet to every worker."""
    if shards is not None and (isinstance(shards, bool) or not isinstance(shards, int) or shards < 1):
        raise UsageError("shards must be a whole number of 1 or more, got {!r}".format(shards))
    reading = read_options(contract_support=contract_support, contract_length=contract_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    if isinstance(trees, torvane.TreeSet):
        if shards is not None:
            raise UsageError("tree shards cut a file; a TreeSet is counted whole")
        if reading.given():
            raise UsageError("branches are contracted while a file loads; this TreeSet is loaded already")
        return Collection(Outline(trees.taxa(), len(trees)), [_broadcast(client, trees)], "the trees")
    name = os.fspath(trees)
    path = os.path.abspath(name)
    key = _token()
    if shards is None:
        described = client.submit(tasks.describe, path, name, reading, key="torvane-file-" + key, pure=False)
        source, taxa, count = described.result()
        return Collection(Outline(taxa, count), [source], name)
    facts = client.submit(tasks.file_facts, path, name, key="torvane-file-" + key, pure=False).result()
    refusal = tree_shards.nexus_refusal(facts)
    if refusal is not None:
        raise UsageError(refusal)
    ranges = tree_shards.shard_ranges(facts, shards)
    plain = [tree_cache.TreeSource(facts, reading, shard) for shard in ranges]
    outlines = client.gather(
        [client.submit(tasks.shard_outline, source, key="torvane-shard-{}-{}".format(key, number), pure=False) for number, source in enumerate(plain)]
    )
    lines_before = 0
    for outline in outlines:
        if outline.error is not None:
            raise InputError("{}: {}".format(name, tree_shards.shifted_lines(outline.error, lines_before)))
        lines_before += outline.lines
    # First appearance over the shards in file order is first appearance over the whole file.
    order: Dict[str, None] = {}
    for outline in outlines:
        order.update(dict.fromkeys(outline.taxa))
    taxa = tuple(order)
    sources = [source._replace(taxa=taxa) for source in plain]
    return Collection(Outline(list(taxa), sum(outline.trees for outline in outlines)), sources, name)


def _sent(client: Any, value: Any, what: str) -> Any:
    """A future of `value` that outlives any worker: a task holding it, which the scheduler runs again
    should the worker with its result die (scattered data would die with it, and scattering to a
    worker that died a moment before, which the scheduler has not heard of yet, fails)."""
    return client.submit(tasks.held, value, key="torvane-{}-{}".format(what, _token()), pure=False)


# Tries of a broadcast whose workers keep dying under it, and the longest pause between two.
BROADCAST_TRIES = 20
BROADCAST_PAUSE_SECONDS = 1.0


def _broadcast(client: Any, value: Any) -> Any:
    """`value` scattered to every worker (too large to go through the scheduler as a task), sent again
    while a worker dies under the sending: once the scheduler has heard of the death, the workers it
    sends to are alive. A copy on each worker outlives any one of them."""
    import time

    for attempt in range(BROADCAST_TRIES):
        try:
            return client.scatter(value, broadcast=True, hash=False)
        except distributed.comm.CommClosedError:
            if attempt == BROADCAST_TRIES - 1:
                raise
            time.sleep(min(BROADCAST_PAUSE_SECONDS, 0.05 * 2 ** attempt))
    raise AssertionError("unreachable")


class TableRun:
    """One table's tasks on a cluster: its slices, submitted and delivered in rank order."""

    def __init__(
        self, client: Any, collection: Collection, table: Table, slice_size: Optional[int], threads: int, categories: bool = False
    ) -> None:
        if slice_size is not None and (isinstance(slice_size, bool) or not isinstance(slice_size, int) or slice_size < 1):
            raise UsageError("slice_size must be a whole number of 1 or more, got {!r}".format(slice_size))
        threads = checked_threads(threads)
        self.client = client
        self.collection = collection
        self.table = table
        self.recipe = tasks.TableRecipe.of(table)
        self.threads = threads
        self.categories = categories
        listed = getattr(table, "subsets", None)
        self.subsets = None if listed is None else _sent(client, listed, "subsets")
        threads_of = client.nthreads()
        # Shard i's tasks prefer worker i mod the workers, of those there when the run begins.
        self.workers = sorted(threads_of)
        self.cluster_threads = sum(threads_of.values())
        size = slice_size if slice_size is not None else default_slice_size(table, self.cluster_threads)
        self.cuts = list(range(0, table.rows, size)) + [table.rows] if table.rows else [0, 0]
        self.token = _token()
        self.kind = "quartets" if self.recipe.size == 4 else "quintets"

    @property
    def partitions(self) -> int:
        return len(self.cuts) - 1

    def work(self, number: int) -> tasks.PartitionWork:
        """Which rows partition `number` counts, and on which workers."""
        return tasks.PartitionWork(self.recipe, self.cuts[number], self.cuts[number + 1], self.threads,
                                   number, self.partitions, "torvane-{}-{}-{}".format(self.kind, self.token, number), tuple(self.workers))

    def submit(self, number: int, delivery: tasks.Delivery) -> Any:
        """The future of partition `number`; earlier partitions run first."""
        return tasks.submitted(self.client, self.work(number), self.collection.sources, delivery, self.subsets)

    def frame(self) -> Any:
        """The table as a dask DataFrame of one partition per slice, none computed yet, its divisions
        the slices' first ranks (and the last rank): a partition is one task of dask.dataframe.from_map
        (over the shards, one that gathers the shards' counts from their workers), so that head()
        counts the first slice alone and a selection of ranks the slices that hold them."""
        delivery = tasks.Delivery("frame", self.collection.outline, categories=self.categories)
        subsets_key = None if self.subsets is None else self.subsets.key
        return _from_map(tasks.frame_partition, [self.work(number) for number in range(self.partitions)],
                           args=(delivery, self.subsets, subsets_key, *self.collection.sources), meta=self.meta(), divisions=_divisions(self.cuts),
                           label="torvane-{}-{}".format(self.kind, self.token), enforce_metadata=False)

    def meta(self) -> Any:
        return tasks.partition_frame(self.table, self.table.nothing(), 0, self.categories)

    def write_parquet(self, output: Path) -> str:
        """Writes every partition into a hidden folder beside `output`, renamed to it at the end."""
        target = os.path.abspath(os.fspath(output))
        if os.path.lexists(target) and not (os.path.isdir(target) and not os.listdir(target)):
            raise FileExistsError(17, "exists and is not an empty folder", os.fspath(output))
        parent, name = os.path.split(target)
        folder = os.path.join(parent, ".{}.{}.partial".format(name, os.urandom(4).hex()))
        try:
            os.mkdir(folder)
        except OSError as error:
            raise type(error)(error.errno, error.strerror, os.fspath(output)) from None
        try:
            delivery = tasks.Delivery("parquet", self.collection.outline, folder, len(str(self.partitions - 1)))
            futures = [self.submit(number, delivery) for number in range(self.partitions)]
            self._wait(futures)
            for leftover in os.listdir(folder):
                if leftover.startswith("."):  # a part whose worker was lost while writing it
                    os.remove(os.path.join(folder, leftover))
            os.replace(folder, target)
        except BaseException:
            shutil.rmtree(folder, ignore_errors=True)
            raise
        return os.fspath(output)

    def reduced(self, reducer: Reducer) -> np.ndarray:
        """The sum of reducer(ids, counts) over the partitions, summed on the workers SUM_FAN_IN at a
        time until one array is left, which alone comes back."""
        delivery = tasks.Delivery("reduced", reducer=reducer)
        level = [self.submit(number, delivery) for number in range(self.partitions)]
        every = list(level)
        depth = 0
        try:
            while len(level) > 1:
                depth += 1
                level = [
                    self.client.submit(tasks.summed, level[first:first + SUM_FAN_IN], priority=1, pure=False,
                                       key="torvane-sum-{}-{}-{}".format(self.token, depth, first))
                    for first in range(0, len(level), SUM_FAN_IN)
                ]
                every += level
            result: np.ndarray = level[0].result()
        except BaseException:
            self.client.cancel(every)
            raise
        return result

    def counted(self, window: Optional[int] = None) -> Iterator[Tuple[np.ndarray, ...]]:
        """The counted arrays of every partition in rank order, with at most `window` partitions
        under way or waiting on the workers (default: two per thread of the cluster)."""
        if window is None:
            window = max(2, 2 * self.cluster_threads)
        delivery = tasks.Delivery("arrays")
        pending: List[Any] = []
        submitted = 0
        try:
            for number in range(self.partitions):
                while submitted < self.partitions and submitted < number + window:
                    pending.append(self.submit(submitted, delivery))
                    submitted += 1
                head = pending.pop(0)
                counted = head.result()
                head.release()
                for later in pending:
                    if later.status == "error":
                        later.result()
                yield counted
        finally:
            if pending:
                self.client.cancel(pending)

    def _wait(self, futures: List[Any]) -> None:
        """Until every future is done; the first error cancels the rest and is raised."""
        try:
            for done in distributed.as_completed(futures):
                if done.status != "finished":
                    done.result()
        except BaseException:
            self.client.cancel(futures)
            raise


def default_slice_size(table: Table, threads: int) -> int:
    pairs = table.taxon_count * (table.taxon_count - 1) // 2
    floor = max(MIN_CALL_ROWS, ROWS_PER_PAIR * pairs)
    ceiling = CALL_BYTES // counted_bytes(table)
    wanted = -(-table.rows // (TASKS_PER_THREAD * max(1, threads)))
    size = max(1, min(ceiling, max(floor, wanted)))
    # A table of a round of the cluster's threads or more is cut into whole rounds of them, so that the
    # last round leaves no thread idle (27 slices on 4 threads: a last round of 3); the slices get
    # smaller by less than a round's share, for less than a round's fixed costs more.
    slices = -(-table.rows // size)
    threads = max(1, threads)
    if slices < threads:
        return size
    return -(-table.rows // (-(-slices // threads) * threads))


def _from_map(function: Callable[..., Any], *iterables: Sequence[Any], **options: Any) -> Any:
    """dask.dataframe.from_map as it is, without Dask's conversion of string columns: the taxon
    columns already have the dtype pandas gives names (as cf_table's), which Dask would change."""
    with dask.config.set({"dataframe.convert-string": False}):
        return dd.from_map(function, *iterables, **options)


def _divisions(cuts: List[int]) -> Optional[Tuple[int, ...]]:
    """A frame's divisions from its slices' bounds: each slice's first rank, and the last rank (a
    slice of the snaq layout may leave out ranks, never hold one outside its bounds)."""
    return tuple(cuts[:-1]) + (cuts[-1] - 1,) if cuts[-1] else None


def _token() -> str:
    return uuid.uuid4().hex


@renamed_keywords(support="support_range")
def weighted_quartet_table(
    trees: Path,
    taxa: Optional[Sequence[str]] = None,
    *,
    client: Any = None,
    weights: str = "hybrid",
    support_range: Any = "bootstrap",
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
    slice_size: Optional[int] = None,
    threads: int = 1,
    categories: bool = False,
) -> Any:
    """The table torvane_tools.weighted_cf_table gives, weighed on a Dask cluster: a lazy DataFrame of
    one partition per slice of ranks, indexed by rank; reset_index(drop=True) of the computed frame
    is weighted_cf_table(trees, taxa, weights=weights, support_range=support_range) exactly. Each task reads the
    file block by block on its worker and weighs its slice (weighing costs many times counting, so
    large weighted tables gain from a cluster). trees: the path of a tree file every worker can read
    (a relative path is taken from this process's current directory); it is read for its names on a
    worker now. client, taxa, slice_size, threads, categories: as for cf_table; weights,
    support_range, support_field: as for weighted_cf_table."""
    threads = checked_threads(threads)
    from ..tables import weighted

    running = _ready(client)
    path = os.path.abspath(os.fspath(trees))
    reading = read_options(support_field=support_field, repeated_labels=repeated_labels)
    outline = running.submit(weighted.file_outline, path, reading, pure=False).result()
    file = weighted.WeightedFile(path, outline=outline, **reading.weighed())
    table = weighted.WeightedQuartetTable(file, TaxonIndex(file, source=os.fspath(trees)).table(taxa, 4), weights, support_range)
    if slice_size is not None and (isinstance(slice_size, bool) or not isinstance(slice_size, int) or slice_size < 1):
        raise UsageError("slice_size must be a whole number of 1 or more, got {!r}".format(slice_size))
    size = slice_size or default_slice_size(table, sum(running.nthreads().values()))
    cuts = list(range(0, table.rows, size)) + [table.rows] if table.rows else [0, 0]
    meta = tasks.partition_frame(table, table.nothing(), 0, categories)
    return _from_map(tasks.weighted_frame_partition, cuts[:-1], cuts[1:], args=(path, outline, reading.weighed(), table.taxa, weights, support_range, threads, categories),
                       meta=meta, divisions=_divisions(cuts), label="torvane-weighted-" + _token(), enforce_metadata=False)


# --- NANUQ and TINNIK distances, reduced over the slices -----------------------------------------------
#
# A slice's randomness is the one thing that ties it to the others. The tests' bootstrap draws from one
# generator over the table's distinct rows in order of first appearance, so the workers send the rows it
# needs and the client draws them in slice order; the tie-breaking draws 3 numbers per tied row in row
# order, so a slice's draws start after its earlier slices' ties, where its worker jumps the generator.


class NetworkOptions(NamedTuple):
    """What a worker needs to test and judge a slice: each collection taxon id's place among the tested
    taxa sorted by name (as the distances number them), the tests' options and the levels."""

    kind: str  # "nanuq", or TINNIK's test: "T3" or "cut"
    places: np.ndarray
    omit: bool
    method: int
    small: int
    lam: float
    threads: int
    alpha: float
    beta: float


class TestedSlice(NamedTuple):
    """A slice's quartets (the collection's taxon ids, in table order), and its tests before the bootstrap: of each
    distinct row of counts (in order of first appearance; `inverse` names each row's), its resolved
    counts and tests. Verdicts are functions of a row's counts and p-values, so each distinct row is
    judged once and its verdict spread over its rows."""

    quartets: np.ndarray
    inverse: np.ndarray
    counts: np.ndarray
    prepared: PreparedTests


class JudgedSlice(NamedTuple):
    """A slice's quartets (taxon ids) and verdicts before its ties are broken: NANUQ's verdict codes,
    or TINNIK's first B-quartets and each row's largest (or cut) column; the rows whose ties draw,
    and what the draws decide among (NANUQ: those rows' counts; TINNIK: their tied columns)."""

    quartets: np.ndarray
    verdict: np.ndarray
    tied_rows: np.ndarray
    tied: np.ndarray
    topology: Optional[np.ndarray] = None


def tested_slice(counted: Tuple[np.ndarray, ...], options: NetworkOptions, start: int) -> TestedSlice:
    ids, counts = counted[0], counted[1]
    rows, inverse = distinct_counts(counts)
    resolved_counts = resolved(rows, omit=options.omit)
    if options.lam == -1.0:
        zero = np.flatnonzero((resolved_counts == 0).any(axis=1) & (resolved_counts.sum(axis=1) > 0))
        if len(zero):
            row = start + int(np.argmax(inverse == zero[0]))
            raise ValueError("row {}: a zero count, for which the statistic with lambda_=-1 is undefined".format(row))
    known = _known_tests.setdefault((options.method, options.small, options.lam), TestedRows())
    prepared = prepare_tests(resolved_counts, None, 0, options.method, options.small, options.lam, options.threads, known)
    return TestedSlice(ids, inverse, resolved_counts, prepared)


# Per worker process, the native tests of the distinct rows its slices held, by the tests' options: the
# same few thousand rows come back slice after slice. Bounded by the distinct rows of the tables seen.
_known_tests: Dict[Tuple[int, int, float], TestedRows] = {}


def pending_rows(tested: TestedSlice, cut: bool) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The distinct rows the bootstrap tests, in order of first appearance: the tree test's with their
    estimates, and the cut test's (for TINNIK's cut test only: its draws come after the tree test's)."""
    tree_rows, cut_rows = tested.prepared.pending
    distinct, results = tested.prepared.distinct, tested.prepared.results
    return distinct[tree_rows], results[tree_rows, 5], distinct[cut_rows] if cut else distinct[:0]


def judged_slice(tested: TestedSlice, found: Tuple[Dict[bytes, float], Dict[bytes, float]], options: NetworkOptions) -> JudgedSlice:
    """The slice's tests with the bootstrap's p-values in, and its verdicts up to the ties. Tasks leave
    their inputs as they found them (Dask may run one again on them): the tests are filled in a copy."""
    prepared = copy.copy(tested.prepared)
    prepared.results = prepared.results.copy()
    tree_rows, cut_rows = prepared.pending
    tree_p = np.array([found[0][row.tobytes()] for row in prepared.distinct[tree_rows]], dtype=np.float64)
    cut_p = np.array([found[1].get(row.tobytes(), math.nan) for row in prepared.distinct[cut_rows]], dtype=np.float64)
    prepared.fill(tree_p, cut_p)
    columns = prepared.columns()
    counts, inverse = tested.counts, tested.inverse
    if options.kind == "nanuq":
        verdict, close = nanuq.settled_verdicts(counts, columns["p_T3"], columns["p_star"], options.alpha, options.beta)
        return JudgedSlice(tested.quartets, verdict[inverse], *_rows_of(close, inverse, counts))
    start = tinnik.start_b(columns["p_" + options.kind], columns["p_star"], options.alpha, options.beta)[inverse]
    if options.kind == "cut":
        return JudgedSlice(tested.quartets, start, np.zeros(0, dtype=np.intp), np.zeros((0, 3), dtype=bool),
                           (columns["cut_index"].astype(np.int64) - 1)[inverse])
    choice, several, tied = tinnik.leaders(counts)
    every_tied = np.zeros((len(counts), 3), dtype=bool)
    every_tied[several] = tied
    return JudgedSlice(tested.quartets, start, *_rows_of(several, inverse, every_tied), choice[inverse])


def _rows_of(chosen: np.ndarray, inverse: np.ndarray, values: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The rows (in row order) whose distinct row is one of `chosen`, and their distinct rows' values."""
    marked = np.zeros(len(values), dtype=bool)
    marked[chosen] = True
    rows = np.flatnonzero(marked[inverse])
    return rows, values[inverse[rows]]


def tie_count(judged: JudgedSlice) -> int:
    return len(judged.tied_rows)


def generator_at(seed: Any, draws: int) -> np.random.Generator:
    """default_rng(seed) after `draws` numbers: PCG64 jumps there at once."""
    bits = np.random.PCG64(seed)
    bits.advance(draws)
    return np.random.Generator(bits)


def nanuq_sums(judged: JudgedSlice, places: np.ndarray, seed: Any, ties_before: int, taxa: int) -> np.ndarray:
    """The slice's n x n NANUQ sums over the places of its taxa (`places`: each taxon id's place among
    the sorted taxa), its ties broken by the draws after the earlier slices' ties."""
    verdict = judged.verdict.copy()
    if len(judged.tied_rows):
        nanuq.break_ties(verdict, judged.tied_rows, judged.tied, generator_at(seed, 3 * ties_before))
    return nanuq.placed_pair_sums(judged.quartets, places, verdict, nanuq.VERDICT_WEIGHTS, taxa)


def tinnik_parts(judged: JudgedSlice, places: np.ndarray, seed: Any, ties_before: int, taxa: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The slice's n x n TINNIK sums of its first B-quartets, and per row its colex rank and verdict
    code: 0 for a B-quartet, else its split as tinnik's canonical place (1 to 3)."""
    assert judged.topology is not None
    topology = judged.topology.copy()
    if len(judged.tied_rows):
        tinnik.pick_tied(topology, judged.tied_rows, judged.tied, generator_at(seed, 3 * ties_before))
    topology = topology + 1
    b = judged.verdict
    sums = nanuq.placed_pair_sums(judged.quartets, places, np.where(b, 0, topology), tinnik.WEIGHTS, taxa)
    quartets = places[judged.quartets]
    ranks = quartet_ranks.colex_rank(quartet_ranks.sort4(quartets), quartet_ranks.binomials(max(taxa, 4)))
    code = np.where(b, 0, tinnik._canonical(quartets, topology)).astype(np.int8)
    return sums, ranks, code


class NetworkRun:
    """One NANUQ or TINNIK reduction on a cluster: the slices counted and tested, the bootstrap drawn
    here, the verdicts judged and summed on the workers."""

    def __init__(self, kind: str, trees: Trees, taxa: Optional[Sequence[str]], alpha: float, beta: float, test: str, seed: Any,
                 test_seed: Any, client: Any, omit: bool, method: str, lambda_: float, small: str, slice_size: Optional[int],
                 shards: Optional[int], threads: int, loading: ReadOptions) -> None:
        self.alpha = significance("alpha", alpha)
        self.beta = significance("beta", beta)
        method_code = _choice(method, METHODS, "method")
        small_code = _choice(small, SMALL, "small")
        self.lam = float(lambda_)
        if not math.isfinite(self.lam):
            raise ValueError("lambda_ must be a finite number, got {!r}".format(lambda_))
        # A SeedSequence is what default_rng makes of an int (or of None: fresh entropy, drawn once here).
        self.seed = seed if isinstance(seed, np.random.SeedSequence) else np.random.SeedSequence(seed)
        self.test_seed = test_seed
        running = _ready(client)
        collection = open_collection(running, trees, shards=shards, **loading.native())
        tested = _table_taxa(collection, taxa, 4)
        names = collection.outline.names
        self.taxa = sorted(names[i] for i in tested)
        place = {name: number for number, name in enumerate(self.taxa)}
        places = np.zeros(len(names), dtype=np.int32)
        places[tested] = [place[names[i]] for i in tested]
        # Each tested taxon's place in the sorted taxa, in table order; TINNIK's B-quartets once known.
        self.positions = places[tested]
        self.b_quartets: Optional[np.ndarray] = None
        self.kind = kind
        self.options = NetworkOptions(kind, places, omit, method_code, small_code, self.lam, threads, self.alpha, self.beta)
        self.run = TableRun(running, collection, QuartetTable(collection.outline, tested, "counts"), slice_size, threads)
        self.client = running
        # The futures of the stage under way, cancelled if the run fails; each stage's inputs are let go
        # once it is submitted, so that the workers hold two stages' slices at most.
        self.live: List[Any] = []
        self.submitted = 0

    def submit(self, function: Callable[..., Any], *args: Any, key: str) -> Any:
        self.submitted += 1
        return self.client.submit(function, *args, key="torvane-{}-{}-{}".format(key, self.run.token, self.submitted), pure=False)

    def stage(self, futures: List[Any]) -> List[Any]:
        self.live = list(futures)
        return futures

    def distances(self) -> nanuq.Distances:
        try:
            return nanuq.Distances(self.taxa, self._matrix())
        except BaseException:
            self.client.cancel(self.live)
            raise
        finally:
            self.live = []

    def _matrix(self) -> np.ndarray:
        run, options = self.run, self.options
        arrays = tasks.Delivery("arrays")
        counted = self.stage([run.submit(number, arrays) for number in range(run.partitions)])
        tested = self.stage([self.submit(tested_slice, part, options, run.cuts[number], key="tested") for number, part in enumerate(counted)])
        del counted
        cut = self.kind == "cut"
        pending = self.client.gather([self.submit(pending_rows, part, cut, key="pending") for part in tested])
        found = _sent(self.client, self._bootstrapped(pending), "found")
        judged = self.stage([self.submit(judged_slice, part, found, options, key="judged") for part in tested])
        del tested
        ties = self.client.gather([self.submit(tie_count, part, key="ties") for part in judged])
        before = np.concatenate([[0], np.cumsum(ties)[:-1]]).astype(np.int64).tolist() if ties else []
        taxa = len(self.taxa)
        if self.kind == "nanuq":
            sums = self.stage([self.submit(nanuq_sums, part, options.places, self.seed, offset, taxa, key="sums") for part, offset in zip(judged, before)])
            del judged
            return nanuq.finished_distance(self._summed(sums))
        parts = self.stage([self.submit(tinnik_parts, part, options.places, self.seed, offset, taxa, key="parts") for part, offset in zip(judged, before)])
        del judged
        sums = [self.submit(operator.getitem, part, 0, key="sums") for part in parts]
        marks = self.stage(sums + [self.submit(_marks, part, key="marks") for part in parts])[len(sums):]
        del parts
        return self._tinnik_distance(self._summed(sums), self.client.gather(marks))

    def _bootstrapped(self, pending: List[Tuple[np.ndarray, np.ndarray, np.ndarray]]) -> Tuple[Dict[bytes, float], Dict[bytes, float]]:
        """The bootstrap p-value of each distinct pending row, drawn in the slices' order, a row at its
        first appearance, from one generator: the one machine's order and draws."""
        tree: Dict[bytes, Tuple[np.ndarray, float]] = {}
        cut: Dict[bytes, np.ndarray] = {}
        for tree_rows, phi, cut_rows in pending:
            for row, estimate in zip(tree_rows, phi):
                tree.setdefault(row.tobytes(), (row, float(estimate)))
            for row in cut_rows:
                cut.setdefault(row.tobytes(), row)
        tree_p, cut_p = bootstrap_p_values(
            np.array([row for row, _ in tree.values()]).reshape(-1, 3), np.array([estimate for _, estimate in tree.values()]),
            np.array(list(cut.values())).reshape(-1, 3), 0, self.lam, self.test_seed)
        return dict(zip(tree, tree_p.tolist())), dict(zip(cut, cut_p.tolist()))

    def _summed(self, level: List[Any]) -> np.ndarray:
        """The arrays added up on the workers SUM_FAN_IN at a time; the sum alone comes back."""
        while len(level) > 1:
            level = [self.submit(tasks.summed, level[first:first + SUM_FAN_IN], key="sum") for first in range(0, len(level), SUM_FAN_IN)]
            self.live += level
        total: np.ndarray = level[0].result()
        return total

    def _tinnik_distance(self, sums: np.ndarray, marks: List[Tuple[np.ndarray, np.ndarray]]) -> np.ndarray:
        """The B-quartets spread by TINNIK's rules, and the sums corrected for those the rules made B: a
        B-quartet adds 1 to the two pairs its split kept together, where a T-quartet added 0."""
        taxa = len(self.taxa)
        choose = quartet_ranks.binomials(max(taxa, 4))
        every = int(choose[taxa, 4])
        canonical = np.zeros(every, dtype=np.int8)
        for ranks, code in marks:
            canonical[ranks] = code
        from ..statistics.streamed_networks import b_quartet_distance

        distance, self.b_quartets = b_quartet_distance(sums, canonical, taxa)
        return distance


def _marks(parts: Tuple[np.ndarray, np.ndarray, np.ndarray]) -> Tuple[np.ndarray, np.ndarray]:
    return parts[1], parts[2]
