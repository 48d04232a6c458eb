"""The quartet hypothesis tests on every quartet of the 1KP gene trees, and their cost per row
beside a scipy implementation of the same formulas.

    OPENBLAS_NUM_THREADS=1 python bench/quartet_tests.py [TREES]

Prints (never asserts): the time from the file to p_T3, p_star and p_cut for every quartet on one
core and on every usable core, in its steps (count, distinct rows, tests), the tests in the blocks a
progress bar follows beside one call, and for each test the
cost per distinct row natively and with scipy (scipy.integrate.quad and scipy.optimize.brentq at
their default tolerances, close to R's integrate and uniroot that MSCquartets uses), on the same
sample of distinct rows, with the ratio. Each native figure is the best of three runs.
"""
import math
import os
import sys
import time

import numpy as np

import torvane
import torvane_tools
from torvane_tools import _native
from torvane_tools.statistics import quartet_testing as qt
from torvane_tools.tables.parallel import usable_cores
# The bench helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from peerbench.timing import best_seconds  # noqa: E402
from shared_data import required_data_dir  # noqa: E402

SAMPLE = 60


# --- scipy, one row at a time, as MSCquartets computes them ----------------------------------------

def scipy_tests():
    from scipy import integrate, optimize, special, stats

    erfc, erf = special.erfc, special.erf

    def t3_mean(mu, n):
        phi = min((4 * n + 3 * mu ** 2 - mu * math.sqrt(8 * n + 9 * mu ** 2)) / (4 * (n + mu ** 2)), 1)
        a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
        b = (math.pi / 2 - a) / 2
        f = lambda y: y / math.sqrt(2 * math.pi) * (  # noqa: E731
            math.exp(-((y - mu) ** 2) / 2) * erf(y / math.tan(b) / math.sqrt(2))
            + math.exp(-((y + mu * math.sin(a)) ** 2) / 2)
            * (erf((y / math.tan(a) + mu * math.cos(a)) / math.sqrt(2)) + erf((y * math.tan(a + b) - mu * math.cos(a)) / math.sqrt(2))))
        return integrate.quad(f, 0, np.inf)[0]

    def g(o, e):
        return sum(2 * x * math.log(x / y) for x, y in zip(o, e) if x > 0)

    def t3(obs):
        o = sorted(obs, reverse=True)
        n = round(sum(o))
        e = [o[0], (n - o[0]) / 2, (n - o[0]) / 2]
        phi0 = 3 * (n - o[0]) / (2 * n)
        mu0 = max(0, math.sqrt(2 * n) * (1 - phi0) / math.sqrt(phi0 * (3 - 2 * phi0)))
        if mu0 <= 3 * math.sqrt(3) / (2 * math.sqrt(2 * math.pi)):
            mu = 0.0
        else:
            low, high = t3_mean(0, n) - mu0, t3_mean(mu0, n) - mu0
            mu = mu0 if np.sign(low) == np.sign(high) else optimize.brentq(lambda m: t3_mean(m, n) - mu0, 0, mu0)
        phi = (4 * n + 3 * mu ** 2 - mu * math.sqrt(8 * n + 9 * mu ** 2)) / (4 * (n + mu ** 2))
        a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
        b = (math.pi / 2 - a) / 2
        c, s = mu * math.cos(a), mu * math.sin(a)
        density = lambda x: (1 / (2 * math.sqrt(2 * math.pi * x))) * (  # noqa: E731
            math.exp(-x / 2) * erfc((math.sqrt(x) * math.tan(b) - mu) / math.sqrt(2))
            + math.exp(-((math.sqrt(x) - c) ** 2) / 2) * erfc((math.sqrt(x) * math.tan(b) + s) / math.sqrt(2))
            + math.exp(-((math.sqrt(x) + c) ** 2) / 2) * erfc((math.sqrt(x) * math.tan(a) + s) / math.sqrt(2)))
        stat = g(o, e)
        return 1.0 if stat == 0 else min(1.0, integrate.quad(density, stat, np.inf)[0])

    def star(obs):
        return stats.chisquare(obs).pvalue

    def cut(obs):
        n = sum(obs)
        z = lambda v: 0.0 if v == 0 else math.log(v)  # noqa: E731
        top = int(np.argmax([obs[i] * z(2 * obs[i]) + (n - obs[i]) * z(n - obs[i]) for i in range(3)]))
        o = [obs[top]] + [obs[i] for i in range(3) if i != top]
        e = [o[0], (n - o[0]) / 2, (n - o[0]) / 2]
        phi = 3 * (n - e[0]) / (2 * n)
        mu = math.sqrt(2 * n) * (1 - phi) / math.sqrt(phi * (3 - 2 * phi))
        a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
        b = (math.pi / 2 - phi) / 2
        c, s = mu * math.cos(a), mu * math.sin(a)
        density = lambda x: (1 / (2 * math.sqrt(2 * math.pi * x))) * (  # noqa: E731
            math.exp(-x / 2) * (erfc((math.sqrt(x) * math.tan(a + b) + mu) / math.sqrt(2)) + erfc((math.sqrt(x) * math.tan(a + b) - mu) / math.sqrt(2)))
            + math.exp(-((math.sqrt(x) + c) ** 2) / 2) * (erfc((math.sqrt(x) / math.tan(a) - s) / math.sqrt(2)) + erfc((math.sqrt(x) / math.tan(b) + s) / math.sqrt(2)))
            + math.exp(-((math.sqrt(x) - c) ** 2) / 2) * (erfc((math.sqrt(x) / math.tan(a) + s) / math.sqrt(2)) + erfc((math.sqrt(x) / math.tan(b) - s) / math.sqrt(2))))
        stat = g(o, e)
        return 1.0 if stat == 0 else min(1.0, integrate.quad(density, stat, np.inf)[0])

    return {"T3": t3, "star": star, "cut": cut}


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else str(required_data_dir() / "1kp-plants" / "1KP-genetrees.tre")
    if not os.path.isfile(path):
        print("no file {}: give the path of a gene-tree file".format(path))
        return
    cores = usable_cores()
    trees = torvane.TreeSet.load(path)
    print("{}: {} trees, {} taxa".format(os.path.basename(path), len(trees), len(trees.taxa())))

    for threads, label in ((1, "one core"), (0, "all cores ({})".format(cores))):
        steps = {}

        def run():
            started = time.perf_counter()
            _, counted = trees.quartet_table(threads=threads)
            steps["count"] = time.perf_counter() - started
            counts = qt.resolved(counted[:, :4])
            started = time.perf_counter()
            tests = qt.quartet_tests(counts, threads=threads)
            steps["tests"] = time.perf_counter() - started
            steps["rows"] = len(counts)
            return tests

        total = best_seconds(run, repeats=2)
        print("{:>22}: {:.2f} s from the loaded trees to p_T3, p_star, p_cut of {:,} quartets "
              "(counting {:.2f} s, tests {:.2f} s)".format(label, total, steps["rows"], steps["count"], steps["tests"]))
        started = time.perf_counter()
        torvane_tools.test_table(path, threads=threads)
        print("{:>22}  test_table(path), names columns and frame included: {:.2f} s".format("", time.perf_counter() - started))

    _, counted = trees.quartet_table(threads=0)
    counts = qt.resolved(counted[:, :4])
    started = time.perf_counter()
    distinct, _ = qt._distinct_rows(counts[counts.sum(axis=1) > 0], sort=True)
    print("distinct rows: {:,} of {:,} ({:.2f} s to find)".format(len(distinct), len(counts), time.perf_counter() - started))

    data = np.ascontiguousarray(distinct).tobytes()
    for mask, name in ((1, "T3"), (2, "star"), (4, "cut")):
        seconds = best_seconds(lambda: _native.quartet_test_rows(data, 0, 0, 0, 0.0, 1, mask))
        print("native {:>4}, one core: {:.2f} us per distinct row".format(name, seconds / len(distinct) * 1e6))

    # The tests of a table run in blocks of distinct rows, so that a progress bar follows them: beside one call.
    blocks = qt.TEST_BLOCK_ROWS

    def prepared(block, threads):
        qt.TEST_BLOCK_ROWS = block
        try:
            return qt.prepare_tests(counts, None, 0, 0, 0, 0.0, threads)
        finally:
            qt.TEST_BLOCK_ROWS = blocks

    for threads, label in ((1, "one core"), (0, "all cores")):
        whole = best_seconds(lambda: prepared(len(counts), threads))
        blocked = best_seconds(lambda: prepared(blocks, threads))
        print("prepare_tests of every quartet, {}: one call {:.3f} s, blocks of {:,} rows {:.3f} s ({:+.1%})".format(
            label, whole, blocks, blocked, blocked / whole - 1))

    # The sample: distinct rows on the asymptotic path of every test, where the cost is.
    rng = np.random.default_rng(1)
    results = _native.quartet_test_rows(data, 0, 0, 0, 0.0, 1)
    n = distinct.sum(axis=1)
    minor = (n - distinct[:, 0]) / 2  # distinct rows are sorted: the T3 test's smaller expected count
    cut_top = np.take_along_axis(distinct, results[:, 3:4].astype(np.int64), axis=1)[:, 0]
    cut_minor = np.minimum(cut_top, (n - cut_top) / 2)
    usable = np.flatnonzero((n >= 30) & (minor >= 5) & (cut_minor >= 5) & (results[:, 6] == 0) & (results[:, 7] == 0)
                            & (results[:, 0] < 1) & (results[:, 2] < 1))
    sample = distinct[rng.choice(usable, size=min(SAMPLE, len(usable)), replace=False)]
    sample_data = np.ascontiguousarray(sample).tobytes()
    reference = scipy_tests()
    print("scipy against native on {} distinct rows of the asymptotic path:".format(len(sample)))
    for mask, name, column in ((1, "T3", 0), (2, "star", 1), (4, "cut", 2)):
        native = best_seconds(lambda: _native.quartet_test_rows(sample_data, 0, 0, 0, 0.0, 1, mask)) / len(sample)
        started = time.perf_counter()
        values = [reference[name](list(row)) for row in sample]
        slow = (time.perf_counter() - started) / len(sample)
        ours = _native.quartet_test_rows(sample_data, 0, 0, 0, 0.0, 1, mask)[:, column]
        differ = np.max(np.abs(ours / np.asarray(values) - 1))
        print("  {:>4}: native {:9.2f} us, scipy {:9.1f} us per row: {:7.0f}x; largest relative difference {:.1e}".format(
            name, native * 1e6, slow * 1e6, slow / native, differ))


if __name__ == "__main__":
    main()
