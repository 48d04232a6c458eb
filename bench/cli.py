"""End-to-end time of the `torvane quartets` command, next to the library call it is built on, and
the table writers' speeds.

    python bench/cli.py [--data DIR] [--repeat N] [--skip-profiles]

Prints Markdown: the all-quartet SNaQ table of the 1KP gene trees written to a file with --threads 0,
and the same library call (load + TreeSet.quartet_table) in this process and in a fresh one, and the
ratios; the native
CSV formatter's MB/s of text on one thread and on every core for each layout, the .csv.gz writer's
MB/s of text on every core, and Parquet's µs per row on every quartet of 200 taxa over 1,000 random
trees (the counting done before the clock starts in those three); `torvane quintets --profile` on the
song-mammals gene trees: the counting, the writing and the time Ctrl-C takes to end the run while it
writes; then, on the song-mammals gene trees and their bootstrap replicates, the command against a
fresh Python process that makes the library call alone, both end to end (interpreter start and numpy
import included in each), and the ratio of the two. Each figure is the best of --repeat runs (one run
for the song-mammals profiles). Figures only: nothing is asserted.
"""
import argparse
import glob
import gzip
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import torvane
from torvane_tools.tables import counting as tables, writing
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import required_data_dir  # noqa: E402


FILES = {
    "1kp": "1kp-plants/1KP-genetrees.tre",
    "song-mammals": "song-mammals/song_mammals.424.gene.tre",
    "song-mammals bootstrap": "song-mammals/song_mammals.424genes.bs-trees.tre.gz",
}
LIBRARY_CALL = "import torvane; t = torvane.TreeSet({path!r}); t.quartet_table(sorted(t.taxa()), threads={threads})"




def best(seconds_of_one_run, repeat):
    return min(seconds_of_one_run() for _ in range(repeat))


def timed_process(command):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def command_seconds(path, out, threads, repeat):
    command = [sys.executable, "-m", "torvane_tools", "quartets", path, "-o", out, "--threads", str(threads), "--quiet"]
    return best(lambda: timed_process(command), repeat)


def library_process_seconds(path, threads, repeat):
    command = [sys.executable, "-c", LIBRARY_CALL.format(path=path, threads=threads)]
    return best(lambda: timed_process(command), repeat)


def library_call_seconds(path, threads, repeat):
    def once():
        started = time.perf_counter()
        trees = torvane.TreeSet(path)
        trees.quartet_table(sorted(trees.taxa()), threads=threads)
        return time.perf_counter() - started

    return best(once, repeat)


def plain_copy(path, folder):
    """TreeSet(path) reads plain Newick only: a .gz file is decompressed first (outside the timing)."""
    if not path.endswith(".gz"):
        return path
    plain = os.path.join(folder, os.path.basename(path)[: -len(".gz")])
    with gzip.open(path, "rb") as packed, open(plain, "wb") as out:
        shutil.copyfileobj(packed, out)
    return plain


def sorted_ids(trees):
    names = trees.taxa()
    return sorted(range(len(names)), key=names.__getitem__)


def formatter_rows(table, counted, repeat):
    """(text MB, seconds on one thread, seconds on every core) of the CSV rows of `counted`."""
    one = best(lambda: timed(lambda: table.csv_rows(counted)), repeat)
    size = len(table.csv_rows(counted))
    every = best(lambda: timed(lambda: sum(len(text) for _, text in tables.csv_chunks(table, 0, [counted]))), repeat)
    return size / 1e6, one, every


def timed(work):
    started = time.perf_counter()
    work()
    return time.perf_counter() - started


def random_trees_file(path, taxa, trees, seed):
    """Random rooted binary trees over `taxa` names, built by joining random pairs."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        for _ in range(trees):
            nodes = ["t{}".format(i) for i in range(taxa)]
            while len(nodes) > 1:
                a, b = sorted(rng.sample(range(len(nodes)), 2))
                joined = "({},{})".format(nodes[a], nodes[b])
                nodes[a] = joined
                nodes.pop(b)
            out.write(nodes[0] + ";\n")
    return path


def writers(data, folder, repeat):
    kp = torvane.TreeSet(os.path.join(data, FILES["1kp"]))
    song = torvane.TreeSet(os.path.join(data, FILES["song-mammals"]))
    cases = [("{} (1KP, first 2M rows)".format(layout), tables.QuartetTable(kp, sorted_ids(kp), layout), 2_000_000)
             for layout in tables.QUARTET_FORMATS]
    cases.append(("quintets (song-mammals, first 1M rows)", tables.QuintetTable(song, taxa=sorted_ids(song)), 1_000_000))
    cases.append(("quintets --profile (song-mammals, first 20,000 rows)", tables.QuintetTable(song, taxa=sorted_ids(song), profile=True), 20_000))
    print("\n## Table text, {} usable cores\n".format(len(os.sched_getaffinity(0))))
    print("Native CSV rows of counted arrays (counting not timed); .csv.gz: formatted and compressed "
          "(zlib level {}) on the workers, written to a file.\n".format(writing.GZIP_LEVEL))
    print("| layout | text MB | 1 thread MB/s | every core MB/s | .csv.gz MB/s of text | gzip size |\n|---|--:|--:|--:|--:|--:|")
    for name, table, rows in cases:
        counted = table.count(0, min(rows, table.rows), 0)
        size, one, every = formatter_rows(table, counted, repeat)
        out = os.path.join(folder, "table.csv.gz")
        packed = best(lambda: timed(lambda: writing.write_table(table, out, 0, [counted])), repeat)
        print("| {} | {:,.0f} | {:,.0f} | {:,.0f} | {:,.0f} | {:.0%} |".format(
            name, size, size / one, size / every, size / packed, os.path.getsize(out) / (size * 1e6)))

    try:
        import pyarrow  # noqa: F401
    except ImportError:
        print("\nParquet: pyarrow is not installed")
        return
    simulated = torvane.TreeSet(random_trees_file(os.path.join(folder, "sim.tre"), 200, 1000, 7))
    table = tables.QuartetTable(simulated, list(range(200)), "snaq")
    blocks, rows = [], 0
    for counted in tables.counted_blocks(table, 0):
        blocks.append(counted)
        rows += len(counted[0])
        if rows >= 8_000_000:
            break
    out = os.path.join(folder, "table.parquet")
    print("\n## Parquet, SNaQ table of 200 taxa × 1,000 random trees ({:,} rows), first {:,} rows\n".format(table.rows, rows))
    print("| threads | µs per row | bytes per row |\n|--:|--:|--:|")
    for threads in (1, 0):
        seconds = best(lambda: timed(lambda: writing.write_parquet(table, out, threads, blocks)), repeat)
        print("| {} | {:.3f} | {:.2f} |".format(threads or "every core", seconds / rows * 1e6, os.path.getsize(out) / rows))


def profiles(data, folder):
    """Counting and writing of `torvane quintets --profile` on song-mammals, and Ctrl-C while it writes."""
    path = os.path.join(data, FILES["song-mammals"])
    song = torvane.TreeSet(path)
    table = tables.QuintetTable(song, taxa=sorted_ids(song), profile=True)
    started = time.perf_counter()
    blocks = list(tables.counted_blocks(table, 0))
    counting = time.perf_counter() - started
    print("\n## torvane quintets --profile on song-mammals ({:,} rows, --threads 0)\n".format(table.rows))
    print("| what | seconds | text MB/s |\n|---|--:|--:|")
    print("| counting (quintet_table + coalescence_profiles) | {:.2f} | |".format(counting))
    for name in ("profiles.csv", "profiles.csv.gz"):
        out = os.path.join(folder, name)
        seconds = timed(lambda: writing.write_table(table, out, 0, blocks))
        size = os.path.getsize(out) if not name.endswith(".gz") else sum(len(t) for _, t in tables.csv_chunks(table, 0, blocks))
        print("| writing {} ({:,.0f} MB of text) | {:.2f} | {:,.0f} |".format(name, size / 1e6, seconds, size / 1e6 / seconds))
        os.remove(out)
    blocks.clear()  # the counted arrays, a gigabyte and more, before the runs below
    for phase, name in (("counting", "profiles.csv"), ("writing", "profiles.csv"), ("writing", "profiles.csv.gz"),
                        ("writing", "profiles.parquet")):
        out = os.path.join(folder, name)
        running = subprocess.Popen([sys.executable, "-m", "torvane_tools", "quintets", path, "--profile", "-o", out,
                                    "--threads", "0", "--quiet"], stderr=subprocess.DEVNULL)
        if phase == "counting":
            time.sleep(1.0)  # loaded, and counting the first block of rows (about 4 s)
        while phase == "writing" and not any(os.path.getsize(p) > 50 << 20 for p in glob.glob(os.path.join(folder, ".*.partial"))):
            if running.poll() is not None:
                break
            time.sleep(0.005)
        running.send_signal(signal.SIGINT)
        sent = time.perf_counter()
        status = running.wait()
        print("| Ctrl-C while {} {}: exit {} after | {:.3f} | |".format(phase, name, status, time.perf_counter() - sent))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="the shared gene-tree folder")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-profiles", action="store_true", help="leave out the song-mammals profiles (a minute, 1.5 GB of disk)")
    args = parser.parse_args()
    data = str(required_data_dir(args.data))
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cf.csv")
        kp = os.path.join(data, FILES["1kp"])
        whole = command_seconds(kp, out, 0, args.repeat)
        call = library_call_seconds(kp, 0, args.repeat)
        fresh = library_process_seconds(kp, 0, args.repeat)
        trees = torvane.TreeSet(kp)
        print("## torvane quartets on 1KP, --threads 0 ({} cores)\n".format(os.cpu_count()))
        print("{} trees, {} taxa, {:,} quartets; the SNaQ table written: {:,.0f} MB\n".format(
            len(trees), len(trees.taxa()), len(trees.taxa()) * (len(trees.taxa()) - 1) * (len(trees.taxa()) - 2) * (len(trees.taxa()) - 3) // 24,
            os.path.getsize(out) / 1e6))
        print("| what | seconds |\n|---|--:|")
        print("| `torvane quartets 1KP-genetrees.tre -o cf.csv --threads 0`, end to end | {:.2f} |".format(whole))
        print("| library call alone in this process: TreeSet + quartet_table(threads=0) | {:.2f} |".format(call))
        print("| ratio | {:.1f}× |".format(whole / call))
        print("| the same call in a fresh process (interpreter start and numpy import included) | {:.2f} |".format(fresh))
        print("| ratio of the command to it | {:.1f}× |".format(whole / fresh))
        writers(data, folder, args.repeat)
        if not args.skip_profiles:
            profiles(data, folder)

        print("\n## Overhead of the command over the library call, song-mammals\n")
        print("Both end to end as fresh processes; the library process only counts, the command also writes the table.\n")
        print("| file | trees | threads | library process s | command s | overhead |\n|---|--:|--:|--:|--:|--:|")
        for name in ("song-mammals", "song-mammals bootstrap"):
            path = plain_copy(os.path.join(data, FILES[name]), folder)
            count = len(torvane.TreeSet(path))
            for threads in (1, 0):
                library = library_process_seconds(path, threads, args.repeat)
                command = command_seconds(path, out, threads, args.repeat)
                print("| {} | {:,} | {} | {:.3f} | {:.3f} | {:+.0%} |".format(name, count, threads, library, command, command / library - 1))


if __name__ == "__main__":
    main()
