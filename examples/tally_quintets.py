"""Tally the unrooted quintet topologies of five taxa over a file of gene trees.

    python examples/tally_quintets.py [TREE_FILE [T1 T2 T3 T4 T5]]

Without arguments it reads the bundled example, 1,000 simulated gene trees
on t1..t9, and tallies t1..t5.
"""

import pathlib
import sys

import torvane

# The shape of each quintet code over the argument slots 0..4.
QUINTET_SHAPES = [
    "((0,1),2,(3,4))", "((0,1),3,(2,4))", "((0,1),4,(2,3))",
    "((0,2),1,(3,4))", "((0,2),3,(1,4))", "((0,2),4,(1,3))",
    "((0,3),1,(2,4))", "((0,3),2,(1,4))", "((0,3),4,(1,2))",
    "((0,4),1,(2,3))", "((0,4),2,(1,3))", "((0,4),3,(1,2))",
    "((1,2),0,(3,4))", "((1,3),0,(2,4))", "((1,4),0,(2,3))",
]


def main(argv):
    path = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).with_name("gene_trees_t1_t9.tre")
    names = tuple(argv[2:7]) if len(argv) >= 7 else ("t1", "t2", "t3", "t4", "t5")
    trees = torvane.TreeSet(path)
    counts = trees.tally_single_quintet(names)
    print("{} trees, {} taxa; quintet tally of {}".format(len(trees), len(trees.taxa()), ", ".join(names)))
    print("{} trees hold all five and resolve them".format(sum(counts)))
    for code, count in sorted(enumerate(counts), key=lambda item: -item[1]):
        shape = "".join(names[int(c)] if c.isdigit() else c for c in QUINTET_SHAPES[code])
        print("  code {:2d}  {:<24} {:6d}".format(code, shape, count))


if __name__ == "__main__":
    main(sys.argv)
