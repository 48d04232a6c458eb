"""Weighted quartet tables against the unweighted table of the same trees, side by side in one run.

    python bench/weighted_quartets.py [--data DIR] [--repeat N] [--callgrind]

For the 1KP gene trees (every quartet of 103 taxa, 424 trees) and the paleognath intron trees (aBayes
supports, 5,016 trees), on one thread and on every core: the streamed unweighted table
(TreeSet.stream_quartet_table) and the streamed weighted table in each weighting
(TreeSet.stream_weighted_quartet_table), best of N, with their ratio; then the 1KP table on one core with
each build of the kernels this processor runs (TORVANE_CPU, one process each, pinned to one core where
taskset can); then `torvane quartets --weights hybrid` end to end. `--callgrind` adds the weighing kernel's
instructions per (quartet, tree) under callgrind, each weighting and build (valgrind runs no AVX-512), on the
first 30 of 1KP's taxa: the module's hottest function there, which is the kernel. Figures are reported, never
asserted.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The bench helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from peerbench.timing import best_seconds  # noqa: E402
from shared_data import required_data_dir  # noqa: E402

# One build's 1KP figures on one thread, in a process of its own (TORVANE_CPU is read once a process).
ONE_CORE = """
import sys
sys.path.insert(0, sys.argv[3])
import torvane
from peerbench.timing import best_seconds
path, repeat = sys.argv[1], int(sys.argv[2])
names = torvane.TreeSet.read_names(path)[0]
plain = best_seconds(lambda: torvane.TreeSet.stream_quartet_table(path, names=names, threads=1), repeat)
times = [best_seconds(lambda: torvane.TreeSet.stream_weighted_quartet_table(
    path, names=names, weights=weights, support_range=(0.0, 100.0), threads=1), repeat)
    for weights in ("support", "length", "hybrid")]
print(" | ".join(["{:.3f}".format(plain)] + ["{:.3f} ({:.1f}x)".format(t, t / plain) for t in times]))
"""

# The weighing kernel's instructions under callgrind: one table of 30 taxa.
COUNTED = """
import sys, torvane
path = sys.argv[1]
names = torvane.TreeSet.read_names(path)[0]
torvane.TreeSet.stream_weighted_quartet_table(path, names[:30], names=names, weights=sys.argv[2],
                                              support_range=(0.0, 100.0), threads=1)
"""

FILES = [("1kp-plants/1KP-genetrees.tre", (0.0, 100.0)), ("paleognaths-cloutier2019/intron_abayes_gene_trees_sorted.tre", (0.333, 1.0))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="the shared data folder")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each call; the best is shown (default 3)")
    parser.add_argument("--callgrind", action="store_true", help="also count the kernel's instructions under callgrind")
    options = parser.parse_args()
    data = required_data_dir(options.data)
    import torvane

    print("| trees | threads | unweighted s | support s | length s | hybrid s | hybrid / unweighted |")
    print("|---|--:|--:|--:|--:|--:|--:|")
    for name, scale in FILES:
        path = str(data / name)
        names, trees = torvane.TreeSet.read_names(path)
        for threads in (1, 0):
            plain = best_seconds(lambda: torvane.TreeSet.stream_quartet_table(path, names=names, threads=threads), options.repeat)
            weighted = {
                weights: best_seconds(lambda: torvane.TreeSet.stream_weighted_quartet_table(
                    path, names=names, weights=weights, support_range=scale, threads=threads), options.repeat)
                for weights in ("support", "length", "hybrid")
            }
            print("| {} ({} taxa, {} trees) | {} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.1f}x |".format(
                os.path.basename(path), len(names), trees, threads or "all", plain, weighted["support"], weighted["length"],
                weighted["hybrid"], weighted["hybrid"] / plain))
    path = str(data / FILES[0][0])
    one_core_per_build(path, options.repeat)
    if options.callgrind:
        instructions_per_quartet_and_tree(path)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "weighted.csv")
        command = [sys.executable, "-m", "torvane_tools", "quartets", path, "--weights", "hybrid", "--threads", "0", "-q", "-o", out]
        seconds = best_seconds(lambda: subprocess.run(command, check=True), options.repeat)
        print("\n`torvane quartets 1KP-genetrees.tre --weights hybrid --threads 0 -o FILE`: {:.2f} s, {:.0f} MB of CSV".format(
            seconds, os.path.getsize(out) / 1e6))


def runnable_sets():
    import torvane

    return list(torvane.cpu_config()["runnable_batch_kernels"])


def one_core_per_build(path, repeat):
    pin = ["taskset", "-c", "0"] if shutil.which("taskset") else []
    helpers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python")
    print("\n1KP on one core, per build (`TORVANE_CPU`):\n")
    print("| build | unweighted s | support s | length s | hybrid s |")
    print("|---|--:|--:|--:|--:|")
    for name in runnable_sets():
        done = subprocess.run(pin + [sys.executable, "-c", ONE_CORE, path, str(repeat), helpers], check=True,
                              stdout=subprocess.PIPE, universal_newlines=True, env=dict(os.environ, TORVANE_CPU=name))
        print("| {} | {} |".format(name, done.stdout.strip()))


def instructions_per_quartet_and_tree(path):
    import torvane

    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        print("\n(no valgrind: no instruction counts)")
        return
    trees = torvane.TreeSet.read_names(path)[1]
    cells = 27405 * trees  # every quartet of 30 taxa, each tree
    print("\nWeighing kernel, callgrind instructions per (quartet, tree), 30 of 1KP's taxa:\n")
    print("| build | support | length | hybrid |")
    print("|---|--:|--:|--:|")
    with tempfile.TemporaryDirectory() as folder:
        for name in [n for n in runnable_sets() if n != "avx512"]:
            counts = []
            for weights in ("support", "length", "hybrid"):
                out = os.path.join(folder, "{}.{}".format(name, weights))
                subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, sys.executable, "-c",
                                COUNTED, path, weights], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=dict(os.environ, TORVANE_CPU=name))
                annotated = subprocess.run(["callgrind_annotate", out], check=True, stdout=subprocess.PIPE,
                                           universal_newlines=True).stdout
                hottest = next(line for line in annotated.splitlines() if "torvane.abi3" in line and "%" in line)
                counts.append(int(hottest.split()[0].replace(",", "")) / cells)
            print("| {} | {:.2f} | {:.2f} | {:.2f} |".format(name, *counts))


if __name__ == "__main__":
    main()
