"""NANUQ and TINNIK distances of a 1KP-sized tested quartet table: every quartet of 103 taxa.

    python bench/nanuq.py [--taxa N] [--repeats R] [--trees FILE]

The table is synthetic (numpy only, no trees): names as object columns t1..t4 as torvane's tables
hold them, resolved counts of 100 trees, and p-values. Two kinds are timed:
- "random": every p-value uniform, so about 10% of the quartets start as B-quartets and TINNIK's
  rules spread them through nearly all of the table (its worst case);
- "tree-like": counts from a caterpillar species tree, and one blob: the quartets within 30 of the
  taxa (0.6% of them) reject the tree test, a set the rules leave as it is.
Prints a Markdown table of the best of R runs (wall and CPU seconds): the table read into arrays (tested_quartets), each
distance as a whole call (its own reading of the table included; NANUQ on a dict of numpy columns
and on DataFrames whose name columns are categorical or pandas strings), and NANUQ again on the
table already read, as a change of levels reruns it; NANUQ also on a DataFrame as test_table
makes it, categorical over every taxon. TINNIK's inference rules alone, for both tests, as numpy rounds
(bench/tinnik_numpy_rules.py, the way torvane_tools spread them before) beside the native closure on the
same B-quartets and splits by colex rank, and natively from the table's rows as tinnik_b_quartets runs it
(their ranks found too), and whether all three reach the same B-quartets. --trees FILE adds the rules on
the tested table of a gene-tree file (test_table(trees, seed=1); the 1KP file for 1KP's own figures).
Figures are printed, never asserted.
"""
import argparse
import itertools
import os
import sys
import time

import numpy as np

from torvane_tools.statistics import quartet_ranks, tinnik
from torvane_tools.statistics.nanuq import nanuq_distances
from torvane_tools.statistics.tested import tested_quartets
from torvane_tools.statistics.tinnik import tinnik_distances
from tinnik_numpy_rules import numpy_spread


BLOB = 30


def all_quartets(n):
    """Every 4-subset of range(n) in lexicographic order, as a (C(n,4), 4) array."""
    return np.array(list(itertools.combinations(range(n), 4)), dtype=np.int32)


def synthetic(n, kind, seed=1):
    rng = np.random.default_rng(seed)
    ids = all_quartets(n)
    k = len(ids)
    names = np.array(["taxon{:03d}".format(i) for i in range(n)], dtype=object)
    table = {"t{}".format(slot + 1): names[ids[:, slot]] for slot in range(4)}
    if kind == "random":
        counts = rng.multinomial(100, [1 / 3] * 3, size=k).astype(float)
        p_T3, p_star, p_cut = rng.random(k), rng.random(k), rng.random(k)
    else:
        # A caterpillar species tree on taxa 0..n-1 (every a<b<c<d shows ab|cd) with one blob: the
        # quartets within its first BLOB taxa reject the tree tests.
        counts = rng.multinomial(100, [0.8, 0.1, 0.1], size=k).astype(float)
        blob = ids[:, 3] < BLOB
        p_T3 = np.where(blob, 1e-6, 0.5 + 0.5 * rng.random(k))
        p_star = 1e-30 * rng.random(k)
        p_cut = p_T3.copy()
    for label, column in zip(("12|34", "13|24", "14|23"), counts.T):
        table[label] = column
    table.update(p_T3=p_T3, p_star=p_star, p_cut=p_cut, cut_index=np.argmax(counts, axis=1) + 1.0)
    return table


def best(call, repeats):
    """The best wall time of the runs and the CPU time of that run (steadier on a busy machine)."""
    times = []
    for _ in range(repeats):
        started, used = time.perf_counter(), time.process_time()
        call()
        times.append((time.perf_counter() - started, time.process_time() - used))
    return min(times)


def rule_inputs(table, test):
    """The table read as tinnik_b_quartets reads it: its rows, each row's split in its own order and
    its B-quartets at the start, and the splits and B-quartets by colex rank."""
    read = tested_quartets(table, ("p_cut", "cut_index", "p_star") if test == "cut" else ("p_T3", "p_star"))
    if test == "cut":
        topology = read.values["cut_index"].astype(np.int64)
    else:
        topology = tinnik.largest(read.counts, np.random.default_rng(1)) + 1
    start = tinnik.start_b(read.values["p_" + test], read.values["p_star"], 0.05, 0.95)
    n = len(read.taxa)
    ranks = quartet_ranks.colex_rank(quartet_ranks.sort4(read.quartets), quartet_ranks.binomials(n))
    b = np.zeros(len(ranks), dtype=bool)
    b[ranks] = start
    canonical = np.zeros(len(ranks), dtype=np.int8)
    canonical[ranks] = tinnik._canonical(read.quartets, topology)
    return read, topology, start, ranks, canonical, b


def rule_rows(kind, table, repeats):
    """The rules as numpy rounds and natively on the same input, for both tests, as table rows: by
    colex rank, and from the rows as they are, as tinnik_b_quartets runs them (ranking included)."""
    rows = len(table["t1"])
    for test in ("T3", "cut"):
        print("  TINNIK's rules, {}".format(test), file=sys.stderr, flush=True)
        read, topology, start, ranks, canonical, b_start = rule_inputs(table, test)
        n = len(read.taxa)
        found = {}

        def by_rank(rules, label):
            def call():
                b = b_start.copy()
                rules(canonical, b, n)
                found[label] = b[ranks]
            return call

        def from_rows():
            found["native, from the rows"] = tinnik._spread_rows(read, topology, start)

        for label, call, runs in (("numpy rounds (before)", by_rank(numpy_spread, "numpy rounds (before)"), 1),
                                  ("native closure, by rank", by_rank(tinnik.spread, "native closure, by rank"), repeats),
                                  ("native, from the rows", from_rows, repeats)):
            seconds, cpu = best(call, runs)
            print("| {} | {:,} | TINNIK's rules alone, {}: {} | {:.3f} | {:.3f} |".format(kind, rows, test, label, seconds, cpu), flush=True)
        same = "yes" if len(set(b.tobytes() for b in found.values())) == 1 else "NO"
        print("| {} | {:,} | TINNIK's rules, {}: B-quartets at the start, after; the same all three ways | {:.2%}, {:.2%}; {} | |".format(
            kind, rows, test, start.mean(), found["native, from the rows"].mean(), same), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--taxa", type=int, default=103)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--trees", help="a gene-tree file whose tested table the rules are also timed on")
    args = parser.parse_args()
    tested_quartets(synthetic(5, "random"), ("p_T3", "p_star"))  # pandas and numpy imported before any timing
    print("| table | quartets | step | seconds | CPU seconds |")
    print("|---|---:|---|---:|---:|")
    for kind in ("tree-like", "random"):
        print("building the {} table of {} taxa".format(kind, args.taxa), file=sys.stderr, flush=True)
        table = synthetic(args.taxa, kind)
        rows = len(table["t1"])
        read = tested_quartets(table, ("p_T3", "p_star"))
        steps = [
            ("table read into arrays", lambda: tested_quartets(table, ("p_T3", "p_star")), args.repeats),
            ("NANUQ distances", lambda: nanuq_distances(table, 0.05, 0.95, seed=1), args.repeats),
            ("NANUQ distances, table already read", lambda: nanuq_distances(read, 0.01, 0.95, seed=1), args.repeats),
            ("TINNIK distances, T3", lambda: tinnik_distances(table, 0.05, 0.95, tree_test="T3", seed=1), 1),
            ("TINNIK distances, cut", lambda: tinnik_distances(table, 0.05, 0.95, tree_test="cut"), 1),
        ]
        try:
            import pandas

            for names in ("category", "str"):
                frame = pandas.DataFrame(table).astype({label: names for label in ("t1", "t2", "t3", "t4")})
                steps.insert(3, ("NANUQ distances, DataFrame, names as {}".format(names),
                                 lambda frame=frame: nanuq_distances(frame, 0.05, 0.95, seed=1), args.repeats))
            # As test_table makes it: every column categorical over all the taxa, in table order.
            taxa = sorted(set(table["t1"]) | set(table["t4"]))
            frame = pandas.DataFrame(table).astype({label: pandas.CategoricalDtype(taxa) for label in ("t1", "t2", "t3", "t4")})
            steps.insert(3, ("NANUQ distances, DataFrame as test_table makes it (categories: every taxon)",
                             lambda frame=frame: nanuq_distances(frame, 0.05, 0.95, seed=1), args.repeats))
        except ImportError:
            pass
        for step, call, repeats in steps:
            print("  " + step, file=sys.stderr, flush=True)
            seconds, cpu = best(call, repeats)
            print("| {} | {:,} | {} | {:.3f} | {:.3f} |".format(kind, rows, step, seconds, cpu), flush=True)
        rule_rows(kind, table, args.repeats)
    if args.trees:
        import torvane
        from torvane_tools import test_table

        print("testing the quartets of " + args.trees, file=sys.stderr, flush=True)
        tested = test_table(torvane.TreeSet(args.trees), seed=1)
        table = {label: tested[label].to_numpy() for label in tested.columns}
        kind = os.path.basename(args.trees)
        for step, call in (("TINNIK distances, T3", lambda: tinnik_distances(tested, 0.05, 0.95, tree_test="T3", seed=1)),
                           ("TINNIK distances, cut", lambda: tinnik_distances(tested, 0.05, 0.95, tree_test="cut"))):
            seconds, cpu = best(call, args.repeats)
            print("| {} | {:,} | {} | {:.3f} | {:.3f} |".format(kind, len(tested), step, seconds, cpu), flush=True)
        rule_rows(kind, table, args.repeats)


if __name__ == "__main__":
    main()
