"""Resident bytes per node of a loaded TreeSet on every real gene-tree file, and its load speed.

    python bench/memory_per_node.py [--data DIR] [--cache DIR] [--baseline DIR] [--repeats N] [FILE ...]

Each figure comes from a fresh interpreter: resident memory (VmRSS) after
`TreeSet(path)` minus before, over the file's nodes as the benchmark's own scan
counts them ('(' + ',' + 1 per line). The first load of a process also pays
once for the module's code pages and for the heap the loader's working arrays
leave behind, which dominates files of a few tens of thousands of nodes; the
"more" column is the cost of one more TreeSet of the same file: the growth
from the second to the sixth loaded in one process, over four (the memory
each further collection takes). With --baseline, a folder holding another
build of the module (for instance a copy of an older torvane.abi3.so), both builds
are measured on each file in the same run, their loads alternating. FILE
arguments (paths relative to the data folder) narrow the run to those files.
Prints a Markdown table to standard output and progress to standard error.
"""

import argparse
import os
import statistics
import subprocess
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH_DIR, "python"))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH_DIR), "tests", "support"))

from peerbench import datasets, side_by_side  # noqa: E402
from shared_data import shared_data_dir  # noqa: E402


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", help="files relative to the data folder (default: every real file)")
    parser.add_argument("--data", default=shared_data_dir() and str(shared_data_dir()),
                        help="folder of real gene-tree files (default: %(default)s)")
    parser.add_argument("--cache", default=os.path.join(BENCH_DIR, ".cache"),
                        help="decompressed files and scans (default: %(default)s)")
    parser.add_argument("--baseline", metavar="DIR", help="a folder holding another build of the module")
    parser.add_argument("--repeats", type=int, default=4, help="load samples per build and file (default: 4)")
    return parser.parse_args()


# Loads the file six times in this fresh interpreter and prints the growth
# of resident memory from the second load to the sixth, over four.
MORE_PROBE = """
import gc, sys, torvane
def resident():
    with open("/proc/self/status") as stream:
        return next(int(line.split()[1]) * 1024 for line in stream if line.startswith("VmRSS:"))
kept = [torvane.TreeSet(sys.argv[1]) for _ in range(2)]
gc.collect()
before = resident()
kept.extend(torvane.TreeSet(sys.argv[1]) for _ in range(4))
gc.collect()
print((resident() - before) // 4)
"""


def one_more(path, nodes, module_dir):
    """Resident bytes per node of one more TreeSet of `path` in a process that holds two."""
    environment = side_by_side._environment(module_dir)
    done = subprocess.run([sys.executable, "-c", MORE_PROBE, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=environment)
    if done.returncode != 0:
        raise RuntimeError("the probe failed on {}: {}".format(path, done.stderr.strip().splitlines()[-1:]))
    return int(done.stdout) / max(nodes, 1)


def current_only(path, nodes, repeats):
    memory = side_by_side._run([sys.executable, side_by_side.MEMORY_PROBE, "torvane", path, "0"], None)
    load = side_by_side.measure_current(path, repeats)
    load["bytes_per_node"] = (memory["rss_after"] - memory["rss_before"]) / max(nodes, 1)
    return {"current": load}


def main():
    arguments = parse_arguments()
    if not arguments.data or not os.path.isdir(arguments.data):
        print("no data folder ({}); give one with --data".format(arguments.data), file=sys.stderr)
        return 2
    chosen = datasets.real_datasets(arguments.data, arguments.cache, arguments.files or None)
    builds = ["current"]
    if arguments.baseline:
        builds = ["baseline", "current"]
        print("baseline: {}".format(side_by_side.module_file(arguments.baseline)), file=sys.stderr)
    print("current: {}".format(side_by_side.module_file(None)), file=sys.stderr)
    header = ["file", "MB", "nodes"]
    for build in builds:
        header += ["{} B/node".format(build), "{} more B/node".format(build), "{} MB/s".format(build)]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    ratios = {build: [] for build in builds}
    directories = {"baseline": arguments.baseline, "current": None}
    for dataset in chosen:
        datasets.scanned(dataset, arguments.cache)
        print("measuring {}".format(dataset.name), file=sys.stderr, flush=True)
        if arguments.baseline:
            figures = side_by_side.measure(dataset.path, dataset.nodes, arguments.baseline, arguments.repeats)
        else:
            figures = current_only(dataset.path, dataset.nodes, arguments.repeats)
        row = [dataset.name, "{:.2f}".format(dataset.file_bytes / 1e6), "{:,}".format(dataset.nodes)]
        for build in builds:
            speed = dataset.file_bytes / 1e6 / figures[build]["median_seconds"]
            ratios[build].append(figures[build]["bytes_per_node"])
            more = one_more(dataset.path, dataset.nodes, directories[build])
            row += ["{:.1f}".format(figures[build]["bytes_per_node"]), "{:.1f}".format(more), "{:.0f}".format(speed)]
        print("| " + " | ".join(row) + " |", flush=True)
    for build in builds:
        print("\n{}: bytes per node median {:.1f}, worst {:.1f}".format(
            build, statistics.median(ratios[build]), max(ratios[build])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
