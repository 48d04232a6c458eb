"""Tables counted over a file block by block, and `torvane info`: time and peak memory, printed.

    python bench/streaming.py [--data DIR] [--repeat N] [--trees N] [--taxa N] [--listed N] [--skip-simulated]

Prints Markdown: `torvane info` on the 84,800 song-mammals bootstrap trees; `torvane quartets` on the same
file read block by block (the default) next to `--in-memory`, both as fresh processes, with the peak
resident memory of each (the kernel's ru_maxrss of the child) and whether their outputs are the same bytes;
then a simulated file of --taxa taxa x --trees trees (default 1,000 x 100,000, written by
bench/cpp/make_trees.cpp into a temporary folder and deleted afterwards) counted as the quartet table of
--listed of its taxa, block by block, with the time of the reading pass that finds the names alone.
Figures only: nothing is asserted.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import required_data_dir  # noqa: E402


BOOTSTRAP = "song-mammals/song_mammals.424genes.bs-trees.tre.gz"
HERE = os.path.dirname(os.path.abspath(__file__))




def measured(command, stdout=subprocess.DEVNULL):
    """(seconds, peak RSS in MB) of one child process run to its end."""
    started = time.perf_counter()
    child = subprocess.Popen(command, stdout=stdout)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("bench/streaming.py: {} failed ({})".format(" ".join(command), child.returncode))
    return seconds, usage.ru_maxrss / 1024.0


def best(command, repeat):
    runs = [measured(command) for _ in range(repeat)]
    return min(s for s, _ in runs), max(m for _, m in runs)


def torvane(*args):
    return [sys.executable, "-m", "torvane_tools"] + [str(a) for a in args]


def make_trees(folder, trees, taxa):
    maker = os.path.join(folder, "make_trees")
    compiler = os.environ.get("CXX", "c++")
    subprocess.run([compiler, "-O2", "-std=c++20", os.path.join(HERE, "cpp", "make_trees.cpp"), "-o", maker], check=True)
    path = os.path.join(folder, "simulated.tre")
    started = time.perf_counter()
    subprocess.run([maker, path, str(trees), str(taxa), "7"], check=True)
    return path, time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--trees", type=int, default=100_000)
    parser.add_argument("--taxa", type=int, default=1000)
    parser.add_argument("--listed", type=int, default=50)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--skip-simulated", action="store_true")
    args = parser.parse_args()
    bootstrap = os.path.join(str(required_data_dir(args.data)), BOOTSTRAP)
    with tempfile.TemporaryDirectory(prefix="torvane-streaming-") as folder:
        print("## torvane info and quartets on {} ({} trees, 37 taxa)\n".format(BOOTSTRAP, "84,800"))
        print("| run | seconds (best of {}) | peak RSS MB |".format(args.repeat))
        print("|---|---:|---:|")
        seconds, peak = best(torvane("info", bootstrap), args.repeat)
        print("| `torvane info` | {:.2f} | {:.0f} |".format(seconds, peak))
        outputs = {}
        for label, extra in (("block by block (default)", []), ("--in-memory", ["--in-memory"])):
            out = os.path.join(folder, "cf{}.csv".format(len(outputs)))
            outputs[label] = out
            seconds, peak = best(torvane("quartets", bootstrap, "-o", out, "-q", "--threads", args.threads, *extra), args.repeat)
            print("| `torvane quartets` {} | {:.2f} | {:.0f} |".format(label, seconds, peak))
        with open(outputs["block by block (default)"], "rb") as one, open(outputs["--in-memory"], "rb") as other:
            print("\nSame output bytes: {}\n".format("yes" if one.read() == other.read() else "NO"))
        if args.skip_simulated:
            return
        path, made = make_trees(folder, args.trees, args.taxa)
        size = os.path.getsize(path)
        print("## {:,} simulated trees of {:,} taxa ({:.2f} GB of text, written in {:.0f} s), quartets of {} listed taxa\n".format(
            args.trees, args.taxa, size / 1e9, made, args.listed))
        listed = ",".join("taxon{:04d}".format(i * (args.taxa // args.listed)) for i in range(args.listed))
        names = [sys.executable, "-c", "import torvane, sys; print(torvane.TreeSet.read_names(sys.argv[1])[1])", path]
        print("| run | seconds | peak RSS MB |")
        print("|---|---:|---:|")
        seconds, peak = measured(names)
        print("| reading pass alone (TreeSet.read_names) | {:.1f} | {:.0f} |".format(seconds, peak))
        out = os.path.join(folder, "simulated.csv")
        seconds, peak = measured(torvane("quartets", path, "--taxa", listed, "--format", "counts", "-o", out, "-q", "--threads", args.threads))
        with open(out, "rb") as table:
            rows = sum(1 for _ in table) - 1
        print("| `torvane quartets --taxa (50) --format counts --threads {}` block by block | {:.1f} | {:.0f} |".format(args.threads, seconds, peak))
        print("\n{:,} rows written.".format(rows))
        os.remove(path)
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
