"""Fixed cost of one call into torvane from Python, next to an empty Python call.

    python bench/call_overhead.py

The SingleTree queries and the tallies run on a file of one tree, so what is
printed is the cost of crossing into the module, converting the names and
building the result; the last line sets the coalescence profile's cost per
tree against the quintet tally's on the bundled example. Each figure is the
best of nine timings.
"""

import os
import pathlib
import tempfile
import timeit

import torvane

NAMES = ("t1", "t2", "t3", "t4", "t5")
EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "gene_trees_t1_t9.tre"


def best_ns(call, number):
    return min(timeit.repeat(call, number=number, repeat=9)) / number * 1e9


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "one.nwk")
        with open(path, "w") as out:
            out.write("((t1:1,t2:1):1,t3:1,(t4:1,t5:1):1);\n")
        one = torvane.TreeSet(path)
    tree = one[0]
    rows = [
        ("empty Python call", lambda: None, 200000),
        ("SingleTree.retrieve_quintet_type", lambda: tree.retrieve_quintet_type(NAMES), 200000),
        ("SingleTree.retrieve_quartet_type", lambda: tree.retrieve_quartet_type(NAMES[:4]), 200000),
        ("SingleTree.retrieve_all_pairs_distance", lambda: tree.retrieve_all_pairs_distance(NAMES), 200000),
        ("tally_single_quintet, one tree", lambda: one.tally_single_quintet(NAMES), 200000),
        ("tally_single_quartet, one tree", lambda: one.tally_single_quartet(NAMES[:4]), 200000),
        ("coalesence_times_by_topology, one tree", lambda: one.coalesence_times_by_topology(NAMES), 50000),
    ]
    print("| call | ns per call |")
    print("|---|--:|")
    for label, call, number in rows:
        print("| {} | {:,.0f} |".format(label, best_ns(call, number)))

    trees = torvane.TreeSet(EXAMPLE)
    tally = best_ns(lambda: trees.tally_single_quintet(NAMES), 2000) / len(trees)
    profile = best_ns(lambda: trees.coalesence_times_by_topology(NAMES), 2000) / len(trees)
    print()
    print("bundled example, {} trees: quintet tally {:.0f} ns a tree, coalescence profile {:.0f} ns a tree ({:.2f}x)".format(
        len(trees), tally, profile, profile / tally))


if __name__ == "__main__":
    main()
