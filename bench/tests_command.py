"""`torvane tests FILE -o x.csv` next to the library call it is built on, and next to the command's
Python CSV writer of before.

    python bench/tests_command.py [--data DIR] [--file REL] [--threads 1,4,0] [--repeat N] [--skip-before]

Prints Markdown: for each --threads value (0: every usable core), the wall time and peak resident
memory of fresh processes: the library call alone (test_table(FILE, threads=N)), the command writing
the CSV natively (as it does now), and the library call followed by the writer the command had before
(every cell formatted by Python, kept here as it was); the ratios to the library call; whether the two
CSV files are the same bytes; the runs alternate. Then, in the bench's own process, alternating,
test_table and the command's writing of the table it returns; and the floor of the writing, the same
bytes written from memory to a new file in the same folder. Every run writes a new file. Each figure is
the best of --repeat runs (peak memory: of the same run; 3 runs at least in this process).
Figures only: nothing is asserted.
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile
import time

# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import required_data_dir  # noqa: E402

LIBRARY_CALL = "from torvane_tools import test_table; test_table({path!r}, threads={threads})"

# The command's CSV path before its rows were native: the library call, every column as a numpy array
# (the categorical names as objects), then every cell formatted by Python, 65,536 rows at a time.
BEFORE = """
import numpy as np
from torvane_tools import test_table
from torvane_tools.tables.csv_text import header, quoted
from torvane_tools.tables.output import output_file

table = test_table({path!r}, threads={threads})
columns = {{label: np.asarray(table[label]) for label in table}}
labels = list(columns)
rows = len(columns[labels[0]])
block = 1 << 16
with output_file({out!r}, [{path!r}]) as sink:
    sink.write(header(labels))
    for start in range(0, rows, block):
        texts = []
        for label in labels:
            values = columns[label][start:start + block]
            if values.dtype.kind in "iub":
                texts.append([str(int(v)) for v in values])
            elif values.dtype.kind == "f":
                texts.append([repr(float(v)) for v in values])
            else:
                texts.append([quoted(str(v)) for v in values])
        sink.write("".join(",".join(row) + "\\n" for row in zip(*texts)).encode("utf-8"))
"""


def measured(command):
    """(seconds, peak resident MB) of one fresh process running `command`."""
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    process.returncode = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
    if process.returncode != 0:
        raise SystemExit("failed ({}): {}".format(process.returncode, " ".join(command)))
    return seconds, usage.ru_maxrss / 1024.0  # ru_maxrss is in KiB on Linux


def best(command, repeat, removed=None):
    """The best of `repeat` runs; `removed`, a file taken away before each, so that every run writes a
    new file (replacing one frees the old one's pages, a cost of its own)."""
    runs = []
    for _ in range(repeat):
        if removed is not None and os.path.exists(removed):
            os.remove(removed)
        runs.append(measured(command))
    return min(runs)


def write_floor(path, repeat):
    """Seconds to write the bytes of `path`, held in memory, to a new file beside it, 8 MB a call."""
    with open(path, "rb") as source:
        text = source.read()
    copy = path + ".copy"
    seconds = []
    for _ in range(repeat):
        started = time.perf_counter()
        with open(copy, "wb") as out:
            for first in range(0, len(text), 8 << 20):
                out.write(text[first:first + (8 << 20)])
        seconds.append(time.perf_counter() - started)
        os.remove(copy)
    return min(seconds), len(text)


def in_process(path, threads, out, repeat):
    """(library seconds, writing seconds) in this process, best of `repeat` each, alternating: test_table
    from the file, and the command's writing of its table (its columns as run_tests lays them out)."""
    import numpy as np

    from torvane_tools import test_table
    from torvane_tools.statistics.tested import TAXON_LABELS
    from torvane_tools.statistics.tested_text import write_tested_csv

    library, writing = [], []
    for _ in range(repeat):
        started = time.perf_counter()
        table = test_table(path, threads=threads)
        library.append(time.perf_counter() - started)
        columns = {label: table[label] if label in TAXON_LABELS else np.asarray(table[label]) for label in table}
        if os.path.exists(out):
            os.remove(out)
        started = time.perf_counter()
        write_tested_csv(columns, out, threads, lambda rows: None)
        writing.append(time.perf_counter() - started)
        del table, columns
    return min(library), min(writing)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="the shared data folder (default: found as the tests find it)")
    parser.add_argument("--file", default="1kp-plants/1KP-genetrees.tre", help="gene trees, relative to --data")
    parser.add_argument("--threads", default="1,4,0", help="comma-separated --threads values (0: every core)")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--skip-before", action="store_true", help="leave out the Python writer of before")
    args = parser.parse_args()
    path = os.path.join(str(required_data_dir(args.data)), args.file)
    python = sys.executable
    print("# `torvane tests {} -o x.csv`, {} usable cores\n".format(args.file, len(os.sched_getaffinity(0))))
    print("Fresh processes, best of {}: wall seconds and peak resident MB.\n".format(args.repeat))
    print("| threads | library call s | MB | command s | MB | command / library | before s | MB | before / library | same bytes |")
    print("|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|")
    with tempfile.TemporaryDirectory() as folder:
        now_csv, before_csv = os.path.join(folder, "now.csv"), os.path.join(folder, "before.csv")
        for threads in (int(value) for value in args.threads.split(",")):
            runs = {"library": [python, "-c", LIBRARY_CALL.format(path=path, threads=threads)],
                    "command": [python, "-m", "torvane_tools", "tests", path, "-o", now_csv, "--threads", str(threads),
                                "--quiet"]}
            if not args.skip_before:
                runs["before"] = [python, "-c", BEFORE.format(path=path, threads=threads, out=before_csv)]
            outputs = {"command": now_csv, "before": before_csv}
            # The runs alternate, so that a change in the machine's load falls on all of them alike.
            found = {name: [] for name in runs}
            for _ in range(args.repeat):
                for name, command in runs.items():
                    found[name].append(best(command, 1, outputs.get(name)))
            library, command = min(found["library"]), min(found["command"])
            cells = ["{}".format(threads or "every"), "{:.2f}".format(library[0]), "{:,.0f}".format(library[1]),
                     "{:.2f}".format(command[0]), "{:,.0f}".format(command[1]), "{:.2f}".format(command[0] / library[0])]
            if args.skip_before:
                cells += ["", "", "", ""]
            else:
                before = min(found["before"])
                cells += ["{:.2f}".format(before[0]), "{:,.0f}".format(before[1]), "{:.2f}".format(before[0] / library[0]),
                          "yes" if filecmp.cmp(now_csv, before_csv, shallow=False) else "NO"]
            print("| " + " | ".join(cells) + " |", flush=True)
        print("\nIn this process, alternating, best of {}: test_table, then the command's writing of its table.\n".format(
            max(3, args.repeat)))
        print("| threads | test_table s | writing s | (test_table + writing) / test_table |\n|--:|--:|--:|--:|")
        for threads in (int(value) for value in args.threads.split(",")):
            library, writing = in_process(path, threads, now_csv, max(3, args.repeat))
            print("| {} | {:.2f} | {:.2f} | {:.2f} |".format(threads or "every", library, writing, (library + writing) / library),
                  flush=True)
        floor, size = write_floor(now_csv, max(3, args.repeat))
        print("\nThe floor of the writing: {:,.0f} MB of CSV written from memory to a new file in the same folder "
              "in {:.2f} s.".format(size / 1e6, floor))


if __name__ == "__main__":
    main()
