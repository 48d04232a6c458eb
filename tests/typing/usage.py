"""Type-checked with mypy in CI: the stubs must accept real use and reject misuse."""

import pathlib
import pickle
from typing import List, Optional

import numpy
import numpy.typing

import torvane
import torvane_tools

trees = torvane.TreeSet(pathlib.Path("examples/gene_trees_t1_t9.tre"))
taxa: List[str] = trees.taxa()
counts: List[int] = trees.tally_single_quintet(("t1", "t2", "t3", "t4", "t5"))
quartets: List[int] = trees.tally_single_quartet(("t1", "t2", "t3", "t4"))
profile: List[float] = trees.coalesence_times_by_topology(("t1", "t2", "t3", "t4", "t5"))
size: int = len(trees)
for tree in trees:
    code: Optional[int] = tree.retrieve_quintet_type(("t1", "t2", "t3", "t4", "t5"))
    distances: Optional[List[float]] = trees[0].retrieve_all_pairs_distance(names=("t1", "t2", "t3", "t4", "t5"))

table: numpy.typing.NDArray[numpy.int64] = trees.tally_quartets([("t1", "t2", "t3", "t4")], threads=0)
table = trees.tally_quintets(numpy.array([[0, 1, 2, 3, 4]]))
members, table = trees.quartet_table(["t1", "t2", "t3", "t4", "t5"], start=2, stop=None)
members, table = trees.quintet_table(threads=2)
shares: numpy.typing.NDArray[numpy.float64] = trees.coalescence_profiles([(0, 1, 2, 3, 4)])
from_text: torvane.TreeSet = torvane.TreeSet.from_newick("((t1,t2),t3,(t4,t5));\n")
from_lines = torvane.TreeSet.from_newick(["(t1,t2);", "(t2,t3);"], strict=False)
from_bytes = torvane.TreeSet.from_newick(b"(t1,t2);", contract_support=10)
loaded_file: torvane.TreeSet = torvane.TreeSet.load("examples/gene_trees_t1_t9.tre", contract_length=0.0)
loaded_path = torvane.TreeSet.load(pathlib.Path("examples/gene_trees_t1_t9.tre"), strict=True)
seeded = torvane.TreeSet.from_newick(["(t1,t2);"], taxa=("t2", "t1"))
copied: torvane.TreeSet = pickle.loads(pickle.dumps(seeded))

trees.tally_single_quintet(("t1", "t2", "t3", "t4"))  # type: ignore[arg-type]
trees.tally_quartets([("t1", "t2", "t3", "t4")], 2)  # type: ignore[call-arg]
torvane.TreeSet(b"examples/gene_trees_t1_t9.tre")  # type: ignore[arg-type]
torvane.TreeSet.load(b"examples/gene_trees_t1_t9.tre")  # type: ignore[arg-type]
torvane.TreeSet.from_newick([1, 2])  # type: ignore[list-item]
torvane.TreeSet.load("examples/gene_trees_t1_t9.tre", taxa=[1])  # type: ignore[list-item]
torvane.TreeSet.load("examples/gene_trees_t1_t9.tre", True)  # type: ignore[arg-type, call-arg]
torvane.TreeSet.from_newick("(a,b);", contract_support="10")  # type: ignore[arg-type]


topology: str = torvane_tools.quintet_topology(0, ("a", "b", "c", "d", "e"))
split: str = torvane_tools.quartet_split(2, ["a", "b", "c", "d"])
cf = torvane_tools.cf_table(trees, ["t1", "t2", "t3", "t4"], format="mscquartets", threads=0)
quintets = torvane_tools.quintet_table("examples/gene_trees_t1_t9.tre", subsets=[("t1", "t2", "t3", "t4", "t5")], profile=True)
loaded: torvane.TreeSet = torvane_tools.load_trees(pathlib.Path("examples/gene_trees_t1_t9.tre"))
torvane_tools.quintet_topology("0", ("a", "b", "c", "d", "e"))  # type: ignore[arg-type]
torvane_tools.cf_table(trees, threads="all")  # type: ignore[arg-type]
