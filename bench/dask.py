"""The quartet table on a Dask cluster against one machine: the 1KP gene trees (424 trees, 103 taxa,
4.4 million quartets), on a LocalCluster of 1, 2 and 4 worker processes of one thread each.

    python bench/dask.py [--data DIR] [--workers 1,2,4] [--repeats 2] [--simulated]

Prints a Markdown table to standard output, progress to standard error. One machine is
TreeSet.quartet_table on the loaded trees, on one thread and on every core. Each cluster row is a
whole run from the file's path: torvane_tools.dask reads the file on the cluster, counts the slices
and brings them back as

- frame: quartet_table(...).compute(), the pandas DataFrame in this process;
- arrays: the counted arrays in rank order, as `torvane quartets --scheduler` reads them;
- parquet: quartet_table(..., output=folder), the table written by the workers;
- shards: the frame with the trees cut into one shard per worker.

"first" is the first run on fresh workers (their imports and the file's load included), "best" the
fastest of the later runs, which find the trees loaded. speed-up is the one-thread call's time over
best; overhead is best minus the one-thread time divided by the workers (the time over a perfect
split of the one-thread call). Every table is checked against TreeSet.quartet_table; figures are
reported, never asserted. Needs the dask extra: pip install '.[dask]'.

--simulated adds a table sized to take about a minute on one worker: every quartet of 200 taxa
(64.7 million) over 1,000 random trees (random joins of pairs, the coalescent's topologies), written
by the workers as Parquet, once per cluster; it is checked by its row count and the sums of its
count columns against TreeSet.quartet_table counted slice by slice.
"""

import argparse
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

import distributed  # noqa: E402
import torvane  # noqa: E402
import torvane_tools.dask as on_dask  # noqa: E402
from torvane_tools.tables import QuartetTable  # noqa: E402

FILE = "1kp-plants/1KP-genetrees.tre"


def progress(*parts):
    print(*parts, file=sys.stderr, flush=True)


def default_data_dir():
    for candidate in (os.environ.get("TORVANE_DATA"), "/work/shared/data", os.path.join(REPO_ROOT, "..", "shared", "data")):
        if candidate and os.path.isdir(candidate):
            return os.path.abspath(candidate)
    return None


def timed(run):
    started = time.perf_counter()
    result = run()
    return time.perf_counter() - started, result


def frame_arrays(frame):
    ids = np.stack([frame[slot].cat.codes.to_numpy() for slot in ("t1", "t2", "t3", "t4")], axis=1)
    return ids, frame.iloc[:, 4:].to_numpy()


def by_frame(path, client, shards=None):
    return frame_arrays(on_dask.quartet_table(path, client=client, format="counts", shards=shards).compute())


def by_arrays(path, client):
    collection = on_dask.open_collection(client, path)
    table = QuartetTable(collection.outline, list(range(len(collection.outline.names))), "counts")
    blocks = list(on_dask.TableRun(client, collection, table, None, 1).counted())
    return np.concatenate([block[0] for block in blocks]), np.concatenate([block[1] for block in blocks])


def by_parquet(path, client):
    import pandas

    folder = os.path.join(tempfile.mkdtemp(prefix="torvane-bench-"), "cf")
    try:
        on_dask.quartet_table(path, client=client, format="counts", output=folder)
        return frame_arrays(pandas.read_parquet(folder))
    finally:
        shutil.rmtree(os.path.dirname(folder))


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


def column_sums(folder):
    import pyarrow.parquet

    rows, sums = 0, None
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".parquet"):
            continue
        part = pyarrow.parquet.read_table(os.path.join(folder, name))
        # The four taxon columns, the counts, then the rank (the frame's index).
        counts = np.stack([part.column(name).to_numpy() for name in part.column_names[4:] if name != "rank"], axis=1)
        rows += len(counts)
        sums = counts.sum(axis=0) if sums is None else sums + counts.sum(axis=0)
    return rows, sums


def simulated_rows(workers_list):
    """The simulated table's rows of the printed table, and any disagreements."""
    folder = tempfile.mkdtemp(prefix="torvane-bench-")
    try:
        path = os.path.join(folder, "random_200x1000.tre")
        progress("writing 1,000 random trees on 200 taxa")
        random_trees(path, 200, 1000)
        trees = torvane.TreeSet(path)
        quartets = 200 * 199 * 198 * 197 // 24
        step = 8_000_000
        expected = sum(trees.quartet_table(start=start, stop=min(start + step, quartets), threads=0)[1].sum(axis=0)
                       for start in range(0, quartets, step))
        one_thread, _ = timed(lambda: trees.quartet_table(stop=quartets // 20, threads=1))
        one_thread *= 20
        rows = [("200 taxa x 1,000 trees, one machine, 1 thread (from 1/20 of the table)", "", "{:.1f}".format(one_thread), "1.0", "")]
        disagreements = []
        for workers in workers_list:
            progress("200 x 1,000 on a LocalCluster of {} workers".format(workers))
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                          silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
                output = os.path.join(folder, "cf-{}".format(workers))
                seconds, _ = timed(lambda: on_dask.quartet_table(path, client=client, format="counts", output=output))
                written, sums = column_sums(output)
                if written != quartets or not np.array_equal(sums, expected):
                    disagreements.append("200 x 1,000, {} workers".format(workers))
                shutil.rmtree(output)
            rows.append(("200 taxa x 1,000 trees, Dask, {} worker{}, parquet".format(workers, "s" if workers > 1 else ""),
                         "{:.1f}".format(seconds), "", "{:.1f}".format(one_thread / seconds),
                         "{:.1f}".format(seconds - one_thread / workers)))
        return rows, disagreements
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=default_data_dir(), help="the folder of the real gene-tree files")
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
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    one_thread = min(timed(lambda: trees.quartet_table(threads=1))[0] for _ in range(args.repeats))
    every_core = min(timed(lambda: trees.quartet_table(threads=0))[0] for _ in range(args.repeats))
    rows = [("one machine, 1 thread", "", "{:.2f}".format(one_thread), "1.0", ""),
            ("one machine, {} threads".format(cores), "", "{:.2f}".format(every_core), "{:.1f}".format(one_thread / every_core), "")]
    disagreements = []
    for workers in [int(count) for count in args.workers.split(",")]:
        progress("starting a LocalCluster of {} workers".format(workers))
        started = time.perf_counter()
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                      silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
            progress("  up in {:.1f} s".format(time.perf_counter() - started))
            kinds = [("frame", lambda: by_frame(path, client)), ("arrays", lambda: by_arrays(path, client)),
                     ("parquet", lambda: by_parquet(path, client)),
                     ("shards", lambda: by_frame(path, client, shards=workers))]
            for kind, run in kinds:
                progress("  {}".format(kind))
                samples = []
                for _ in range(1 + args.repeats):
                    seconds, (ids, counts) = timed(run)
                    samples.append(seconds)
                    if not (np.array_equal(ids, expected[0]) and np.array_equal(counts, expected[1])):
                        disagreements.append("{} workers, {}".format(workers, kind))
                best = min(samples[1:])
                rows.append(("Dask, {} worker{}, {}".format(workers, "s" if workers > 1 else "", kind), "{:.2f}".format(samples[0]),
                             "{:.2f}".format(best), "{:.1f}".format(one_thread / best), "{:.2f}".format(best - one_thread / workers)))
    if args.simulated:
        simulated, failed = simulated_rows([int(count) for count in args.workers.split(",")])
        rows += simulated
        disagreements += failed
    print("1KP quartet table: {:,} trees, {} taxa, {:,} quartets; {} usable cores\n".format(
        len(trees), len(trees.taxa()), len(expected[0]), cores))
    print("| run | first s | best s | speed-up | overhead s |")
    print("|---|---:|---:|---:|---:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    for disagreement in disagreements:
        print("DISAGREEMENT: {} differs from TreeSet.quartet_table".format(disagreement))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
