"""TINNIK's tree of blobs: MSCquartets' tree of the yeast gene trees, distance trees of random trees with their
short edges contracted, and the command's --tree and --b-quartets files."""
import random
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")
treeswift = pytest.importorskip("treeswift")
pytest.importorskip("pandas")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools.statistics.tree_of_blobs import distance_tree_text  # noqa: E402

from datafiles import BUNDLED, shared  # noqa: E402

YEAST = BUNDLED / "yeast_rokas2003.tre"
# MSCquartets 3.3's TINNIK(yeast gene trees) at its defaults (alpha 0.05, beta 0.80, T3, delta 2).
MSCQUARTETS_YEAST = "(Calb:11,(Sbay:15,((Scer:6,Spar:6):6,Smik:10):9,Skud:15):10,Scas:11,Sklu:11);"


def splits(newick):
    """Each edge of an unrooted tree as (the side without the first taxon in sorted order, length)."""
    tree = treeswift.read_tree_newick(newick)
    leaves = sorted(leaf.label for leaf in tree.traverse_leaves())
    below = {}
    for node in tree.traverse_postorder():
        below[node] = frozenset([node.label]) if node.is_leaf() else frozenset().union(*(below[c] for c in node.children))
    found = {}
    for node in tree.traverse_preorder():
        if node.is_root():
            continue
        side = below[node] if leaves[0] not in below[node] else frozenset(leaves) - below[node]
        found[side] = found.get(side, 0.0) + (node.edge_length or 0.0)  # a root of degree 2 joins two edges
    return found


def test_the_yeast_tree_of_blobs_is_mscquartets_from_the_trees_and_from_its_table():
    from_trees = torvane_tools.tinnik_tree_of_blobs(torvane_tools.test_table(str(YEAST)))
    assert from_trees == MSCQUARTETS_YEAST
    table = torvane_tools.read_tested_table(str(shared("peer_expectations/yeast-rokas2003__pTableYeastRokas.csv")))
    assert splits(torvane_tools.tinnik_tree_of_blobs(table)) == splits(MSCQUARTETS_YEAST)


def random_unrooted(rng, taxa):
    """A random binary tree with random lengths, some inner ones short, and its path-length matrix."""
    names = ["t{}".format(i) for i in range(taxa)]
    nodes = ["{}:{}".format(name, rng.choice([0.5, 1.25, 3.0])) for name in names]
    while len(nodes) > 3:
        a, b = rng.sample(range(len(nodes)), 2)
        joined = "({},{}):{}".format(nodes[a], nodes[b], rng.choice([0.25, 1.0, 2.5, 4.0]))
        nodes = [node for index, node in enumerate(nodes) if index not in (a, b)] + [joined]
    newick = "({});".format(",".join(nodes))
    tree = treeswift.read_tree_newick(newick)
    distances = tree.distance_matrix(leaf_labels=True)
    matrix = np.array([[distances[a][b] if a != b else 0.0 for b in names] for a in names])
    return names, matrix, newick


@pytest.mark.parametrize("taxa,seed", [(4, 1), (7, 2), (12, 3), (25, 4)])
@pytest.mark.parametrize("delta", [0.0, 2.0])
def test_a_tree_distance_gives_back_its_tree_with_edges_under_delta_contracted(taxa, seed, delta):
    names, matrix, newick = random_unrooted(random.Random(seed), taxa)
    expected = {}
    for side, length in splits(newick).items():
        inner = 1 < len(side) < taxa - 1
        if not inner or length >= delta:
            expected[side] = length if length >= delta else 0.0
    got = splits(distance_tree_text(names, matrix, delta))
    assert got.keys() == expected.keys()
    assert all(got[side] == pytest.approx(length, abs=1e-9) for side, length in expected.items())


@pytest.mark.parametrize("taxa,matrix,delta,message", [
    (["a", "b"], [[0, 1], [1, 0]], 2.0, "at least 3 taxa"),
    (["a", "b", "c"], np.ones((2, 2)), 2.0, "not 3 x 3"),
    (["a", "b", "c"], [[0, 1, 1], [1, 0, 1], [1, 1, 0]], float("nan"), "delta must be a finite"),
    (["a", "b", "c"], [[0, 1, 2], [1, 0, 1], [1, 1, 0]], 2.0, "not symmetric"),
    (["a", "b", "c"], [[0, 1, np.inf], [1, 0, 1], [np.inf, 1, 0]], 2.0, "not finite"),
])
def test_what_is_not_a_distance_matrix_of_three_or_more_taxa_is_refused(taxa, matrix, delta, message):
    with pytest.raises(ValueError, match=message):  # UsageError, or the native check's ValueError
        distance_tree_text(taxa, np.asarray(matrix, dtype=float), delta)


def test_names_that_newick_cannot_hold_bare_are_quoted():
    names = ["it's", "a b", "c", "d"]
    matrix = np.array([[0, 2, 3, 3], [2, 0, 3, 3], [3, 3, 0, 2], [3, 3, 2, 0]], dtype=float)
    text = distance_tree_text(names, matrix, 0.0)
    assert text.startswith("('it''s':")
    assert sorted(torvane.TreeSet.from_newick([text]).taxa()) == sorted(names)


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def test_the_command_writes_the_tree_and_the_b_quartets_of_one_spreading(tmp_path):
    tree, b, distances = tmp_path / "blobs.tre", tmp_path / "b.csv", tmp_path / "d.nex"
    done = torvane_command("tinnik", YEAST, "-o", distances, "--tree", tree, "--b-quartets", b, "--quiet")
    assert done.returncode == 0, done.stderr
    assert tree.read_text() == MSCQUARTETS_YEAST + "\n"
    tested = torvane_tools.test_table(str(YEAST))
    flags = torvane_tools.tinnik_b_quartets(tested)
    lines = b.read_text().splitlines()
    assert lines[0] == "t1,t2,t3,t4"
    quartets = tested[["t1", "t2", "t3", "t4"]].astype(str).values.tolist()
    assert lines[1:] == [",".join(row) for row, flag in zip(quartets, flags) if flag] and len(lines) > 1
    # A larger delta contracts more of the tree: at 10 only the edges of 10 or more stay.
    done = torvane_command("tinnik", YEAST, "-o", distances, "--tree", tree, "--delta", "10", "--quiet")
    assert done.returncode == 0, done.stderr
    assert [side for side, length in splits(tree.read_text()).items() if 1 < len(side) < 7] == [
        frozenset(["Sbay", "Scer", "Spar", "Smik", "Skud"])]


def test_the_tree_file_may_not_be_the_input(tmp_path):
    copy = tmp_path / "trees.tre"
    copy.write_bytes(YEAST.read_bytes())
    done = torvane_command("tinnik", copy, "-o", tmp_path / "d.nex", "--tree", copy, "--quiet")
    assert done.returncode == 2 and "refusing to write over it" in done.stderr
    assert copy.read_bytes() == YEAST.read_bytes()

