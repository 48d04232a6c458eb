"""The gathering of a quartet table's counts for the tests, in numpy and natively, on every quartet of
the 1KP gene trees, one core, side by side in one run.

    python bench/test_gathering.py [TREES]

Prints (never asserts), each the best of three runs: the gathering alone, from TreeSet.quartet_table's
counts to the distinct rows the tests see, as quartet_tests does it in numpy (resolved(), the checks
of the counts and their sums, the rows no tree resolves left out, the native distinct-row hash over the
rest) and as test_table of a TreeSet does it now (one native pass: resolved, sorted, hashed); then the
tests of the loaded trees both ways (quartet_tests(resolved(counts)), what test_table did before, and
test_table itself with its name columns and frame), with the native tests' own time, and whether the
two give the same frame.
"""
import os
import sys

import numpy as np

import torvane
import torvane_tools
from torvane_tools import _native
from torvane_tools.statistics import quartet_testing as qt

# The bench helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from peerbench.timing import best_seconds  # noqa: E402
from shared_data import required_data_dir  # noqa: E402


def numpy_gathering(counted):
    array = qt._counts_array(qt.resolved(counted[:, :4]), 3, "counts")
    qt._check_totals(array.sum(axis=1))
    kept = array.sum(axis=1) > 0
    return qt._distinct_rows(array if kept.all() else array[kept], sort=True)


def native_gathering(counted):
    whole = np.ascontiguousarray(counted, dtype=np.int64)
    return _native.resolved_distinct_rows(whole.tobytes(), whole.shape[1], False)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else str(required_data_dir() / "1kp-plants" / "1KP-genetrees.tre")
    trees = torvane.TreeSet.load(path)
    # test_table's taxa: sorted by name.
    taxa = sorted(range(len(trees.taxa())), key=lambda taxon: trees.taxa()[taxon])
    _, counted = trees.quartet_table(taxa, threads=1)
    print("{}: {} trees, {} taxa, {:,} quartets, one core".format(os.path.basename(path), len(trees), len(trees.taxa()), len(counted)))
    print("| step | numpy gathering | native gathering |")
    print("|---|---:|---:|")
    old, new = numpy_gathering(counted)[0], native_gathering(counted)[1]
    print("| gathering alone, {:,} distinct rows (the same both ways: {}) | {:.3f} s | {:.3f} s |".format(
        len(new), "yes" if np.array_equal(old, new) else "NO", best_seconds(lambda: numpy_gathering(counted)), best_seconds(lambda: native_gathering(counted))))
    kernel = best_seconds(lambda: _native.quartet_test_rows(np.ascontiguousarray(new).tobytes(), 0, 0, 0, 0.0, 1), repeats=1)
    frames = {}

    def before():
        frames["before"] = qt.quartet_tests(qt.resolved(trees.quartet_table(taxa, threads=1)[1][:, :4]), seed=1, threads=1)

    def now():
        frames["now"] = torvane_tools.test_table(trees, seed=1, threads=1)

    seconds = best_seconds(before, repeats=2), best_seconds(now, repeats=2)
    same = all(np.array_equal(frames["before"][label].to_numpy(), frames["now"][label].to_numpy(), equal_nan=True)
               for label in frames["before"].columns)
    print("| counts, tests and frame from the loaded trees (native tests alone: {:.3f} s; the same p-values: {}) | {:.3f} s | {:.3f} s |".format(
        kernel, "yes" if same else "NO", *seconds))


if __name__ == "__main__":
    main()
