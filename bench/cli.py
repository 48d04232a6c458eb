"""End-to-end time of the `torvane quartets` command, next to the library call it is built on.

    python bench/cli.py [--data DIR] [--repeat N]

Prints Markdown: the all-quartet SNaQ table of the 1KP gene trees written to a file with --threads 0,
and the same library call (load + TreeSet.quartet_table) in this process; then, on the song-mammals
gene trees and their bootstrap replicates, the command against a fresh Python process that makes the
library call alone, both end to end (interpreter start and numpy import included in each), and the
ratio of the two. Each figure is the best of --repeat runs. Figures only: nothing is asserted.
"""
import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

import torvane

FILES = {
    "1kp": "1kp-plants/1KP-genetrees.tre",
    "song-mammals": "song-mammals/song_mammals.424.gene.tre",
    "song-mammals bootstrap": "song-mammals/song_mammals.424genes.bs-trees.tre.gz",
}
LIBRARY_CALL = "import torvane; t = torvane.TreeSet({path!r}); t.quartet_table(sorted(t.taxa()), threads={threads})"


def data_folder(given):
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (given, os.environ.get("TORVANE_DATA"), "/work/shared/data", os.path.join(here, "..", "..", "shared", "data")):
        if candidate and os.path.isdir(candidate):
            return candidate
    sys.exit("bench/cli.py: no data folder; give --data DIR")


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="the shared gene-tree folder")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    data = data_folder(args.data)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cf.csv")
        kp = os.path.join(data, FILES["1kp"])
        whole = command_seconds(kp, out, 0, args.repeat)
        call = library_call_seconds(kp, 0, args.repeat)
        trees = torvane.TreeSet(kp)
        print("## torvane quartets on 1KP, --threads 0 ({} cores)\n".format(os.cpu_count()))
        print("{} trees, {} taxa, {:,} quartets; the SNaQ table written: {:,.0f} MB\n".format(
            len(trees), len(trees.taxa()), len(trees.taxa()) * (len(trees.taxa()) - 1) * (len(trees.taxa()) - 2) * (len(trees.taxa()) - 3) // 24,
            os.path.getsize(out) / 1e6))
        print("| what | seconds |\n|---|--:|")
        print("| `torvane quartets 1KP-genetrees.tre -o cf.csv --threads 0`, end to end | {:.2f} |".format(whole))
        print("| library call alone in this process: TreeSet + quartet_table(threads=0) | {:.2f} |".format(call))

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
