"""`torvane tests TABLE -o tested.csv` on generated quartet tables of growing size, and `torvane tests TREES`
on real gene trees: the table is tested (the trees' quartets counted and tested) a block of rows at a
time, so its peak memory stays the same whatever the rows.

    python bench/streamed_tests.py [--rows 1000000,10000000] [--whole-rows 1000000] [--threads 1] [--keep DIR]
                                   [--trees] [--data DIR] [--skip-201] [--limit-gib G]

Writes each table (taxon1..taxon4, 12|34, 13|24, 14|23, 1234: the first quartets of 150 taxa in
lexicographic order, counts of 0 to 39 each drawn at random) into a temporary folder (or --keep DIR),
then prints Markdown: per table its rows and size, and the wall time and peak resident memory of a
fresh `torvane tests` process writing its tests as CSV (on --threads threads). For comparison, the same
of a fresh process reading the whole table at once, test_table(TABLE), at --whole-rows rows (0: none).
Figures only: nothing is asserted. The 10^7-row table takes about 330 MB of disk and its output 1.2 GB.

With --trees, the tables are left out (unless --rows is given too) and gene trees of the shared data
folder (--data, else found as the tests find it) are tested instead, each figure from a child process
pinned to one core with --threads 1, under an address-space limit (--limit-gib, default 8): 1KP (103
taxa, 424 trees, 4.4 million quartets) by `torvane tests TREES -o tested.csv`, streamed, beside the
whole-table route the command took before (test_table, then its CSV written whole); aster-sim201 (201
taxa, 50 trees, 66 million quartets, about 10 GB of CSV) streamed, its output to standard output,
dropped (--skip-201 leaves it out).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

TAXA = 150
BLOCK = 1 << 20
# The whole-table route of `torvane tests TREES`: test_table, then every column written at once.
WHOLE_TREES = """\
import sys
import numpy
import torvane_tools
from torvane_tools.statistics.tested_text import write_tested_csv
table = torvane_tools.test_table(sys.argv[1], threads=1)
write_tested_csv({label: table[label] if label in ("t1", "t2", "t3", "t4") else numpy.asarray(table[label]) for label in table},
                 sys.argv[2], 1, lambda rows: None, [sys.argv[1]])
"""


def write_table(path, rows, seed=1):
    """A quartet table of `rows` rows, MSCquartets' taxon1..taxon4 layout with counts, written natively."""
    import pandas

    from torvane_tools.statistics.streamed_networks import lexicographic_quartets
    from torvane_tools.statistics.tested_text import csv_blocks

    names = pandas.Index(["taxon{:03d}".format(n) for n in range(TAXA)], dtype=object)
    rng = np.random.default_rng(seed)
    written = 0
    with open(path, "wb") as out:
        out.write(b"taxon1,taxon2,taxon3,taxon4,12|34,13|24,14|23,1234\n")
        for quartets in lexicographic_quartets(TAXA, BLOCK):
            quartets = quartets[:rows - written]
            counts = rng.integers(0, 40, size=(len(quartets), 4))
            columns = {"taxon{}".format(slot + 1): pandas.Categorical.from_codes(quartets[:, slot], categories=names) for slot in range(4)}
            for place, label in enumerate(("12|34", "13|24", "14|23", "1234")):
                columns[label] = counts[:, place]
            for _, text in csv_blocks(columns, 0):
                out.write(text)
            written += len(quartets)
            if written >= rows:
                break


def measured(command):
    """(seconds, peak resident MB) of one fresh process running `command`."""
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        raise SystemExit("failed ({}): {}".format(status, " ".join(command)))
    return seconds, usage.ru_maxrss / 1024.0  # ru_maxrss is in KiB on Linux


def pinned_measure(command, limit):
    """(seconds, peak resident MB, None or why it failed) of a child process on one core, its address
    space limited to `limit` bytes; its standard output is dropped."""
    import resource

    def pinned():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})

    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    started = time.perf_counter()
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=pinned, env=environment)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - started
        errors.seek(0)
        lines = errors.read().decode("utf-8", "replace").strip().splitlines()
    failed = not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
    return seconds, usage.ru_maxrss / 1024.0, ("failed ({}): {}".format(status, lines[-1] if lines else "") if failed else None)


def tree_figures(args):
    """The tests of real gene trees, streamed and (1KP) whole, one core each."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
    from shared_data import required_data_dir

    data = str(required_data_dir(args.data))
    limit = int(args.limit_gib * (1 << 30))
    tests = [sys.executable, "-m", "torvane_tools", "tests"]
    plants = os.path.join(data, "1kp-plants", "1KP-genetrees.tre")
    with tempfile.TemporaryDirectory(prefix="torvane-streamed-tree-tests-") as folder:
        out = os.path.join(folder, "tested.csv")
        runs = [("1KP, 103 taxa, 4.4 M quartets", "`torvane tests TREES -o tested.csv --threads 1`, streamed",
                 tests + [plants, "-o", out, "--threads", "1", "-q"]),
                ("1KP, 103 taxa, 4.4 M quartets", "test_table(TREES), then its CSV written whole (the route before)",
                 [sys.executable, "-c", WHOLE_TREES, plants, out])]
        if not args.skip_201:
            runs.append(("aster-sim201, 201 taxa, 66 M quartets", "`torvane tests TREES --threads 1 > /dev/null`, streamed",
                         tests + [os.path.join(data, "aster-sim201", "estimatedgenetre.nw"), "--threads", "1", "-q"]))
        print("\n| trees | run (one core, limit {:g} GiB) | time | peak | outcome |".format(args.limit_gib))
        print("|---|---|---:|---:|---|")
        for trees, name, command in runs:
            seconds, peak, failure = pinned_measure(command, limit)
            print("| {} | {} | {:.1f} s | {:.0f} MB | {} |".format(trees, name, seconds, peak, failure or "ok"), flush=True)
            if os.path.exists(out):
                os.remove(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", help="comma-separated table sizes (default 1000000,10000000; none with --trees)")
    parser.add_argument("--whole-rows", type=int, default=1000000, help="the whole-table reading's size (0: none)")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--keep", help="write the tables here and keep them")
    parser.add_argument("--trees", action="store_true", help="test the shared gene trees (1KP, aster-sim201)")
    parser.add_argument("--data", help="with --trees: the shared data folder")
    parser.add_argument("--skip-201", action="store_true", help="with --trees: leave out the 201-taxon file")
    parser.add_argument("--limit-gib", type=float, default=8, help="with --trees: address-space limit of each child (default 8)")
    args = parser.parse_args()
    if args.trees:
        tree_figures(args)
        if args.rows is None:
            return
    args.rows = args.rows or "1000000,10000000"
    folder = args.keep or tempfile.mkdtemp(prefix="torvane-streamed-tests-")
    os.makedirs(folder, exist_ok=True)
    try:
        print("| rows | table | run | time | peak |")
        print("|---:|---:|---|---:|---:|")
        sizes = [int(text) for text in args.rows.split(",")]
        for rows in sorted(set(sizes + ([args.whole_rows] if args.whole_rows else []))):
            path = os.path.join(folder, "table{}.csv".format(rows))
            if not os.path.exists(path):
                write_table(path, rows)
            size = "{:.0f} MB".format(os.path.getsize(path) / 1e6)
            out = os.path.join(folder, "tested.csv")
            runs = []
            if rows in sizes:
                runs.append(("`torvane tests -o tested.csv`, streamed",
                             [sys.executable, "-m", "torvane_tools", "tests", path, "-o", out, "--quiet", "--threads", str(args.threads)]))
            if rows == args.whole_rows:
                runs.append(("`test_table(TABLE)`, whole", [sys.executable, "-c", "from torvane_tools import test_table; "
                                                            "test_table({!r}, threads={})".format(path, args.threads)]))
            for name, command in runs:
                seconds, peak = measured(command)
                print("| {:,} | {} | {} | {:.1f} s | {:.0f} MB |".format(rows, size, name, seconds, peak), flush=True)
                if os.path.exists(out):
                    os.remove(out)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
