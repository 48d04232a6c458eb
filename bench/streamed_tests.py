"""`torvane tests TABLE -o tested.csv` on generated quartet tables of growing size: the table is tested a
block of rows at a time, so its peak memory stays the same whatever the rows.

    python bench/streamed_tests.py [--rows 1000000,10000000] [--whole-rows 1000000] [--threads 1] [--keep DIR]

Writes each table (taxon1..taxon4, 12|34, 13|24, 14|23, 1234: the first quartets of 150 taxa in
lexicographic order, counts of 0 to 39 each drawn at random) into a temporary folder (or --keep DIR),
then prints Markdown: per table its rows and size, and the wall time and peak resident memory of a
fresh `torvane tests` process writing its tests as CSV (on --threads threads). For comparison, the same
of a fresh process reading the whole table at once, test_table(TABLE), at --whole-rows rows (0: none).
Figures only: nothing is asserted. The 10^7-row table takes about 330 MB of disk and its output 1.2 GB.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="1000000,10000000", help="comma-separated table sizes")
    parser.add_argument("--whole-rows", type=int, default=1000000, help="the whole-table reading's size (0: none)")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--keep", help="write the tables here and keep them")
    args = parser.parse_args()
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
