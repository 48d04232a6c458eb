"""The quartet table on a Dask cluster against one machine: the 1KP gene trees (424 trees, 103 taxa,
4.4 million quartets), on a LocalCluster of 1, 2 and 4 worker processes of one thread each.

    python bench/dask.py [--data DIR] [--workers 1,2,4] [--repeats 2] [--simulated]

Prints a Markdown table to standard output, progress to standard error. One machine is
TreeSet.quartet_table on the loaded trees, on one thread and on every core. Each cluster row is a
whole run from the file's path: torvane_tools.dask reads the file on the cluster, counts the slices
and brings them back as

- frame: quartet_table(path).compute(), the pandas DataFrame of cf_table(path) in this process;
- frame, counts, categories=True: the counts layout with categorical taxon columns;
- arrays: the counted arrays in rank order, as `torvane quartets --scheduler` reads them;
- parquet: quartet_table(..., output=folder), the table written by the workers;
- shards: the frame with the trees cut into one shard per worker.

One machine's rows: TreeSet.quartet_table, cf_table, and the counts table written as Parquet as
`torvane quartets -o x.parquet` writes it (the Parquet parts are checked against that file).

"first" is the first run on fresh workers (their imports and the file's load included), "best" the
fastest of the later runs, which find the trees loaded. speed-up is the one-thread call's time over
best; overhead is best minus the one-thread time divided by the workers (the time over a perfect
split of the one-thread call). Every table is checked against TreeSet.quartet_table; figures are
reported, never asserted. Needs the dask extra: pip install '.[dask]'.

--simulated adds a table sized to take several seconds on one worker: every quartet of 200 taxa
(64.7 million) over 1,000 random trees (random joins of pairs, the coalescent's topologies), written
by the workers as Parquet, 1 + repeats times per cluster (first and best, and their speed-ups over
one worker), against one machine's counts + Parquet on 4 threads; it is checked by its row count
and the sums of its count columns. On the largest cluster it is also reduced to the simplex plot's
histogram (checked against the one-machine reduction), to NANUQ's distances (counted, tested and
judged on the workers; checked against nanuq_distances(test_table(trees)) on one machine) and, for
the cost of counting alone, to a row count. The largest cluster runs twice: with the environment
Dask's nanny gives its workers, which sets MALLOC_TRIM_THRESHOLD_=65536, and without it.

Every row ends with the machine's one-minute load average as the row finished: the workers share the
cores with whatever else runs, so compare rows of one run.
"""

import argparse
import contextlib
import logging
import os
import random
import shutil
import sys
import tempfile
import time

import numpy as np

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
# This file's folder is first on the path when it runs as a script, and its name would hide Dask's.
sys.path[:] = [REPO_ROOT] + [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != BENCH_DIR]

import dask  # noqa: E402
import distributed  # noqa: E402
import torvane  # noqa: E402
import torvane_tools.dask as on_dask  # noqa: E402
from torvane_tools.cluster import runs  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools.cluster import reductions  # noqa: E402
from torvane_tools.tables.counting import QuartetTable  # noqa: E402
from torvane_tools.reading.taxa import table_taxa  # noqa: E402
from torvane_tools.tables.writing import write_table  # noqa: E402
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import shared_data_dir  # noqa: E402


FILE = "1kp-plants/1KP-genetrees.tre"


def progress(*parts):
    print(*parts, file=sys.stderr, flush=True)




def timed(run):
    started = time.perf_counter()
    result = run()
    return time.perf_counter() - started, result


def by_frame(path, client, shards=None):
    """The default table (cf_table's: snaq, taxa sorted by name) as a pandas DataFrame here."""
    return on_dask.cf_table(path, client=client, shards=shards).compute().reset_index(drop=True)


def by_categories(path, client):
    """The counts layout with categorical taxon columns."""
    return on_dask.cf_table(path, client=client, format="counts", categories=True).compute()


def by_arrays(path, client):
    collection = runs.open_collection(client, path)
    table = QuartetTable(collection.outline, list(range(len(collection.outline.names))), "counts")
    blocks = list(runs.TableRun(client, collection, table, None, 1).counted())
    return np.concatenate([block[0] for block in blocks]), np.concatenate([block[1] for block in blocks])


def parquet_parts(folder):
    import pyarrow
    import pyarrow.parquet

    return pyarrow.concat_tables([pyarrow.parquet.read_table(os.path.join(folder, name)) for name in sorted(os.listdir(folder))])


def by_parquet(path, client, folder):
    """The counts table written by the workers into `folder` (removed first)."""
    shutil.rmtree(folder, ignore_errors=True)
    on_dask.cf_table(path, client=client, format="counts", output=folder)
    return folder


def one_machine_parquet(trees, path, threads):
    """TreeSet.quartet_table and the Parquet write of `torvane quartets -o x.parquet`, on one machine."""
    write_table(QuartetTable(trees, table_taxa(trees, None, 4), "counts"), path, threads)


def nothing(ids, counts):
    """A reduction that keeps nothing but the row count: the cost of counting alone."""
    return np.array([len(ids)], dtype=np.int64)


def one_machine_nanuq(trees):
    """nanuq_distances(test_table(trees)) on one machine, the seeds of the cluster's run, counted and
    tested a slice at a time (streamed_nanuq_distances gives those distances exactly): the whole
    tested table of 64.7 million quartets would take many gigabytes."""
    return torvane_tools.streamed_nanuq_distances(trees, seed=1, test_seed=1)


def random_trees(path, taxa, trees, seed=1):
    """Writes `trees` random rooted binary trees on `taxa` leaves: pairs joined at random, as the
    coalescent joins lineages."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        for _ in range(trees):
            nodes = ["s{}".format(leaf) for leaf in range(taxa)]
            while len(nodes) > 1:
                first, second = sorted(rng.sample(range(len(nodes)), 2))
                joined = "({},{})".format(nodes[first], nodes.pop(second))
                nodes[first] = joined
            out.write(nodes[0] + ";\n")


def column_sums(table):
    """Rows and the sums of the count columns of a counts table read from Parquet."""
    counts = np.stack([table.column(name).to_numpy() for name in table.column_names[4:]], axis=1)
    return len(counts), counts.sum(axis=0)


# The glibc setting Dask's nanny puts in its workers' environment (distributed.nanny.pre-spawn-environ).
TRIM = "MALLOC_TRIM_THRESHOLD_"


@contextlib.contextmanager
def worker_trim(value):
    """Workers started in the block get TRIM=value (None: not set; "default": Dask's own value)."""
    saved = os.environ.pop(TRIM, None)  # the nanny copies its value into this process's environment
    try:
        if value == "default":
            yield
        else:
            with dask.config.set({"distributed.nanny.pre-spawn-environ." + TRIM: value}):
                yield
    finally:
        os.environ.pop(TRIM, None)
        if saved is not None:
            os.environ[TRIM] = saved


def load():
    return "{:.1f}".format(os.getloadavg()[0])


def simulated_rows(workers_list, repeats):
    """The simulated table's rows of the printed table, and any disagreements. Each cluster writes the
    table 1 + repeats times (first: fresh workers, their imports and the file's load included); the
    largest also reduces it, once with Dask's default worker environment and once without TRIM."""
    import pyarrow.parquet

    folder = tempfile.mkdtemp(prefix="torvane-bench-")
    try:
        path = os.path.join(folder, "random_200x1000.tre")
        progress("writing 1,000 random trees on 200 taxa")
        random_trees(path, 200, 1000)
        trees = torvane.TreeSet(path)
        alone_path = os.path.join(folder, "alone.parquet")
        progress("200 x 1,000, one machine, 4 threads, Parquet")
        alone = min(timed(lambda: one_machine_parquet(trees, alone_path, 4))[0] for _ in range(repeats))
        expected = column_sums(pyarrow.parquet.read_table(alone_path))
        expected_histogram = reductions.simplex_histogram(*trees.quartet_table(table_taxa(trees, None, 4), threads=0))
        progress("200 x 1,000, one machine, NANUQ distances")
        expected_network = one_machine_nanuq(trees)
        rows = [("200 taxa x 1,000 trees, one machine, 4 threads, counts + parquet", "", "{:.1f}".format(alone), "", "", load())]
        disagreements = []
        one_worker = None
        largest = max(workers_list)
        runs = [(workers, "default") for workers in workers_list] + [(largest, None)]
        for workers, trim in runs:
            setting = "" if trim == "default" else ", {} unset".format(TRIM)
            progress("200 x 1,000 on a LocalCluster of {} workers{}".format(workers, setting))
            with worker_trim(trim), distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                                             silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
                output = os.path.join(folder, "cf-{}".format(workers))
                samples = []
                for _ in range(1 + repeats):
                    seconds, _ = timed(lambda: by_parquet(path, client, output))
                    samples.append(seconds)
                    found = column_sums(parquet_parts(output))
                    if found[0] != expected[0] or not np.array_equal(found[1], expected[1]):
                        disagreements.append("200 x 1,000, {} workers{}, parquet".format(workers, setting))
                    shutil.rmtree(output)
                first, best = samples[0], min(samples[1:])
                one_worker = one_worker or (first, best)
                rows.append(("200 x 1,000, Dask, {} worker{}{}, parquet".format(workers, "s" if workers > 1 else "", setting),
                             "{:.2f}".format(first), "{:.2f}".format(best),
                             "{:.2f} first, {:.2f} best vs 1 worker".format(one_worker[0] / first, one_worker[1] / best),
                             "{:.2f}x one machine".format(best / alone), load()))
                if workers != largest:
                    continue
                progress("  reductions on {} workers{}".format(workers, setting))
                counting = min(timed(lambda: on_dask.reduce_quartets(path, nothing, client=client))[0] for _ in range(repeats))
                rows.append(("200 x 1,000, Dask, {} workers{}, counting alone (reduce to a row count)".format(workers, setting), "",
                             "{:.2f}".format(counting), "", "", load()))
                if trim == "default":
                    histogram_seconds, histogram = timed(lambda: on_dask.reduce_quartets(path, reductions.simplex_histogram, client=client))
                    if not np.array_equal(histogram, expected_histogram):
                        disagreements.append("200 x 1,000, simplex histogram")
                    rows.append(("200 x 1,000, Dask, {} workers, simplex histogram".format(workers), "", "{:.2f}".format(histogram_seconds),
                                 "", "{:.2f}x counting alone".format(histogram_seconds / counting), load()))
                progress("  NANUQ distances on {} workers{}".format(workers, setting))
                network = [timed(lambda: on_dask.streamed_nanuq_distances(path, client=client, seed=1, test_seed=1)) for _ in range(1 + repeats)]
                if not all(np.array_equal(found.matrix, expected_network.matrix) for _, found in network):
                    disagreements.append("200 x 1,000, {} workers{}, NANUQ distances".format(workers, setting))
                nanuq_best = min(seconds for seconds, _ in network[1:])
                rows.append(("200 x 1,000, Dask, {} workers{}, NANUQ distances (count, test, judge, sum)".format(workers, setting),
                             "{:.2f}".format(network[0][0]), "{:.2f}".format(nanuq_best), "",
                             "{:.2f}x counting alone".format(nanuq_best / counting), load()))
        return rows, disagreements
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=shared_data_dir() and str(shared_data_dir()), help="the folder of the real gene-tree files")
    parser.add_argument("--workers", default="1,2,4", help="worker counts of the clusters, comma-separated")
    parser.add_argument("--repeats", type=int, default=2, help="runs of each kind after the first")
    parser.add_argument("--simulated", action="store_true",
                        help="also the 200-taxon x 1,000-tree table, about a minute on one worker")
    args = parser.parse_args()
    if args.data is None or not os.path.isfile(os.path.join(args.data, FILE)):
        sys.exit("bench/dask.py: {} not found; give --data".format(FILE))
    path = os.path.join(args.data, FILE)
    trees = torvane.TreeSet(path)
    expected = trees.quartet_table()
    expected_frame = torvane_tools.cf_table(trees)
    expected_sorted = trees.quartet_table(table_taxa(trees, None, 4))
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    one_thread = min(timed(lambda: trees.quartet_table(threads=1))[0] for _ in range(args.repeats))
    every_core = min(timed(lambda: trees.quartet_table(threads=0))[0] for _ in range(args.repeats))
    frame_alone = min(timed(lambda: torvane_tools.cf_table(trees, threads=0))[0] for _ in range(args.repeats))
    scratch = tempfile.mkdtemp(prefix="torvane-bench-")
    alone_path = os.path.join(scratch, "alone.parquet")
    parquet_alone = min(timed(lambda: one_machine_parquet(trees, alone_path, 4))[0] for _ in range(args.repeats))
    import pyarrow.parquet

    expected_parquet = pyarrow.parquet.read_table(alone_path)
    rows = [("one machine, 1 thread", "", "{:.2f}".format(one_thread), "1.0", "", load()),
            ("one machine, {} threads".format(cores), "", "{:.2f}".format(every_core), "{:.1f}".format(one_thread / every_core), "", load()),
            ("one machine, cf_table, {} threads".format(cores), "", "{:.2f}".format(frame_alone), "", "", load()),
            ("one machine, counts + parquet, 4 threads", "", "{:.2f}".format(parquet_alone), "", "", load())]
    disagreements = []
    for workers in [int(count) for count in args.workers.split(",")]:
        progress("starting a LocalCluster of {} workers".format(workers))
        started = time.perf_counter()
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                      silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
            progress("  up in {:.1f} s".format(time.perf_counter() - started))
            folder = os.path.join(scratch, "cf")
            kinds = [
                ("frame", lambda: by_frame(path, client), lambda frame: frame.equals(expected_frame)),
                ("frame, counts, categories=True", lambda: by_categories(path, client),
                 lambda frame: np.array_equal(frame.iloc[:, 4:].to_numpy(), expected_sorted[1])),
                ("arrays", lambda: by_arrays(path, client),
                 lambda found: np.array_equal(found[0], expected[0]) and np.array_equal(found[1], expected[1])),
                ("parquet", lambda: by_parquet(path, client, folder), lambda written: parquet_parts(written).equals(expected_parquet)),
                ("shards", lambda: by_frame(path, client, shards=workers), lambda frame: frame.equals(expected_frame)),
            ]
            for kind, run, check in kinds:
                progress("  {}".format(kind))
                samples = []
                for _ in range(1 + args.repeats):
                    seconds, found = timed(run)
                    samples.append(seconds)
                    if not check(found):
                        disagreements.append("{} workers, {}".format(workers, kind))
                best = min(samples[1:])
                rows.append(("Dask, {} worker{}, {}".format(workers, "s" if workers > 1 else "", kind), "{:.2f}".format(samples[0]),
                             "{:.2f}".format(best), "{:.1f}".format(one_thread / best), "{:.2f}".format(best - one_thread / workers), load()))
    shutil.rmtree(scratch)
    if args.simulated:
        simulated, failed = simulated_rows([int(count) for count in args.workers.split(",")], max(1, args.repeats))
        rows += simulated
        disagreements += failed
    print("1KP quartet table: {:,} trees, {} taxa, {:,} quartets; {} usable cores\n".format(
        len(trees), len(trees.taxa()), len(expected[0]), cores))
    print("| run | first s | best s | speed-up | overhead s | load |")
    print("|---|---:|---:|---:|---:|---:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    for disagreement in disagreements:
        print("DISAGREEMENT: {} differs from TreeSet.quartet_table".format(disagreement))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
