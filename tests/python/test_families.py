"""Gene-family trees: rooting and D/S tagging against every rooting of small random trees, and the
decomposition into single-copy trees against a plain statement of DISCO's rule and DISCO's own output."""
import random
import re
import subprocess
import sys

import pytest

from torvane_tools import InputError, UsageError
from torvane_tools.phylogeny.families import (
    CRandom,
    decompose,
    iter_tagged,
    parse_newick,
    read_families,
    species_mapper,
    tag_duplications,
)

from datafiles import shared

# ---- a plain reference over nested tuples: a leaf is its species, an internal node a pair -------------


def random_family(rng, leaves, species):
    """A random rooted binary tree of `leaves` leaves, each a species drawn from `species`."""
    nodes = [rng.choice(species) for _ in range(leaves)]
    while len(nodes) > 1:
        a, b = rng.sample(range(len(nodes)), 2)
        joined = (nodes[a], nodes[b])
        nodes = [node for index, node in enumerate(nodes) if index not in (a, b)] + [joined]
    return nodes[0]


def text_of(tree):
    return tree if isinstance(tree, str) else "({},{})".format(text_of(tree[0]), text_of(tree[1]))


def species_below(tree):
    return {tree} if isinstance(tree, str) else species_below(tree[0]) | species_below(tree[1])


def cost(tree):
    """ASTRAL-Pro's and DISCO's duplication-and-loss count of a rooted tree."""
    if isinstance(tree, str):
        return 0
    a, b = species_below(tree[0]), species_below(tree[1])
    here = 0 if not a & b else 1 if a == b else 2 if (a | b) in (a, b) else 3
    return here + cost(tree[0]) + cost(tree[1])


def preorder(tree):
    """(node, parent index) in the order the Newick text names them."""
    out = []

    def walk(node, up):
        out.append((node, up))
        at = len(out) - 1
        if not isinstance(node, str):
            walk(node[0], at)
            walk(node[1], at)

    walk(tree, -1)
    return out


def rooted_at(tree, edge):
    """The tree rooted on the edge above node `edge` (text order), children ordered as DISCO orders them."""
    nodes = preorder(tree)
    if edge == 0:
        return tree
    children = {index: [] for index in range(len(nodes))}
    for index, (_, up) in enumerate(nodes):
        if up >= 0:
            children[up].append(index)

    def down(index):
        node = nodes[index][0]
        return node if isinstance(node, str) else (down(children[index][0]), down(children[index][1]))

    def up_from(index, came_from):
        # The node entered from its child `came_from`: its other child first, then its parent.
        other = [child for child in children[index] if child != came_from][0]
        parent = nodes[index][1]
        if parent < 0:
            return down(other)
        return (down(other), up_from(parent, index))

    return (down(edge), up_from(nodes[edge][1], edge))


def candidate_edges(tree):
    """DISCO's candidates in its order: the root edge, then the internal nodes below the root's
    children in a walk that visits the last child first."""
    nodes = preorder(tree)
    children = {index: [] for index in range(len(nodes))}
    for index, (_, up) in enumerate(nodes):
        if up >= 0:
            children[up].append(index)
    if not children[0]:
        return [0]
    a, b = children[0]
    first = a if children[a] else b if children[b] else 0
    order, stack = [], [0]
    while stack:
        index = stack.pop()
        order.append(index)
        stack.extend(children[index])
    return [first] + [index for index in order if children[index] and index != 0 and nodes[index][1] != 0]


def disco_reference(tree, min_species, keep_largest):
    """DISCO's decomposition: root at the first least-cost candidate, then cut each duplication's
    child of fewer species (the second on a tie) in post-order."""
    edges = candidate_edges(tree)
    costs = [cost(rooted_at(tree, edge)) for edge in edges]
    rooted = rooted_at(tree, edges[costs.index(min(costs))])
    parts = []

    def cut(node):
        if isinstance(node, str):
            return node
        kept = [cut(node[0]), cut(node[1])]
        a, b = species_below(node[0]), species_below(node[1])
        if a & b:
            drop = 0 if len(a) < len(b) else 1
            parts.append(kept[drop])
            return kept[1 - drop]
        return tuple(kept)

    main = cut(rooted)
    chosen = [main] if keep_largest else parts + [main]
    return [part for part in chosen if len(leaves_of(part)) >= min_species]


def leaves_of(tree):
    return [tree] if isinstance(tree, str) else leaves_of(tree[0]) + leaves_of(tree[1])


def splits_of_nested(tree):
    everything = frozenset(leaves_of(tree))
    found = set()

    def walk(node):
        below = frozenset(leaves_of(node))
        if 1 < len(below) < len(everything) - 1:
            found.add(min(below, everything - below, key=sorted))
        if not isinstance(node, str):
            walk(node[0])
            walk(node[1])

    walk(tree)
    return everything, frozenset(found)


def splits_of_text(text):
    """(leaf labels, nontrivial splits) of a Newick tree of distinct labels, read as unrooted."""
    tree = parse_newick(text)
    labels = [tree.label[node] for node in tree.leaves()]
    assert len(labels) == len(set(labels)), "a label repeats in " + text
    below = [frozenset()] * len(tree.parent)
    for node in reversed(range(len(tree.parent))):
        below[node] = frozenset([tree.label[node]]) if not tree.children[node] else frozenset().union(*(below[c] for c in tree.children[node]))
    everything = below[0]
    found = {min(below[node], everything - below[node], key=sorted) for node in range(1, len(below))
             if 1 < len(below[node]) < len(everything) - 1}
    return everything, frozenset(found)


def random_families(seed, count):
    rng = random.Random(seed)
    return [random_family(rng, rng.randint(1, 9), ["A", "B", "C", "D", "E"][:rng.randint(1, 5)]) for _ in range(count)]


# ---- tagging --------------------------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(4))
def test_rooting_is_the_first_least_cost_edge_of_every_rooting(seed):
    families = random_families(seed, 150)
    tagged = tag_duplications(text_of(tree) + ";" for tree in families)
    for tree, tagging in zip(families, tagged):
        edges = candidate_edges(tree)
        costs = [cost(rooted_at(tree, edge)) for edge in edges]
        every_edge = [cost(rooted_at(tree, edge)) for edge in range(len(preorder(tree)))]
        assert tagging.score == min(costs) >= min(every_edge), text_of(tree)
        assert tagging.root_edge == edges[costs.index(min(costs))], text_of(tree)
        # The rooted tree is the input rooted there, in DISCO's child order, each node tagged by its children.
        expected = rooted_at(tree, tagging.root_edge)
        assert re.sub(r"\)[DS]", ")", tagging.newick()) == text_of(expected) + ";"
        tags = [node for node in preorder(expected) if not isinstance(node[0], str)]
        got = [tagging.duplication[node] for node in range(len(tagging.left)) if tagging.left[node] >= 0]
        assert got == [bool(species_below(node[0]) & species_below(node[1])) for node, _ in tags]
        assert tagging.duplications == sum(got)


@pytest.mark.parametrize("seed", [7, 233])
def test_astral_pro_rooting_is_a_least_cost_edge_of_all(seed):
    families = random_families(seed, 200)
    tagged = iter_tagged((text_of(tree) + ";" for tree in families), astral_seed=seed)
    ties = 0
    for tree, tagging in zip(families, tagged):
        every_edge = [cost(rooted_at(tree, edge)) for edge in range(len(preorder(tree)))]
        assert tagging.score == min(every_edge) == cost(rooted_at(tree, tagging.root_edge)), text_of(tree)
        ties += every_edge.count(min(every_edge)) > 1
    assert ties > 20


def test_c_library_draws():
    # glibc's rand() after srand(1) and srand(233).
    assert CRandom(1).draw() == 1804289383
    draws = CRandom(233)
    assert [draws.draw() for _ in range(3)] == [2119191493, 490991862, 1073400032]


def test_a_leaf_beside_the_root_is_no_candidate_unless_it_is_the_root_edge():
    # Rooted on the leaf E, the tree costs 1; DISCO, never rooting on a leaf's edge, settles for 2.
    tagging, = tag_duplications(["((A,B),((A,B),E));"])
    assert (tagging.score, tagging.duplications) == (2, 1)
    tagging, = tag_duplications(["(E,((A,B),(A,B)));"])
    assert (tagging.score, tagging.newick()) == (1, "(((A,B)S,(A,B)S)D,E)S;")


@pytest.mark.parametrize("polytomy, resolved", [
    ("(A,B,C,D);", "(A,(B,(D,C)));"),
    ("((A,B,C,D),E);", "((A,((D,C),B)),E);"),
    ("(((A,B)));", "(A,B);"),
])
def test_polytomies_are_resolved_as_disco_resolves_them(polytomy, resolved):
    def shape(text):
        return tag_duplications([text])[0].newick().replace(":0.0", "")

    assert shape(polytomy) == shape(resolved)


def test_lengths_are_kept_the_root_edge_halved_and_the_old_root_suppressed():
    # Rooted above (A,A), which costs 3 where the input's root costs 4; the old root's two edges join.
    tagging, = tag_duplications(["(((A:1,A:2):3,B:4):5,(C:6,B:7):8);"])
    assert (tagging.score, tagging.root_edge) == (3, 2)
    assert tagging.newick() == "((A:1.0,A:2.0)D:1.5,(B:4.0,(C:6.0,B:7.0)S:13.0)D:1.5)S;"


@pytest.mark.parametrize("options, labels, species", [
    ({}, ["Homo_sapiens_1"], ["Homo_sapiens_1"]),
    ({"delimiter": "_"}, ["Homo_sapiens_1", "Pan_2"], ["Homo", "Pan"]),
    ({"delimiter": "_", "field": "last"}, ["Homo_sapiens_1", "Pan_2"], ["Homo_sapiens", "Pan"]),
    ({"delimiter": "|"}, ["HUMAN|g1|x"], ["HUMAN"]),
    ({"species_map": {"g1": "HUMAN", "g2": "HUMAN"}}, ["g1", "g2", "g3"], ["HUMAN", "HUMAN", None]),
    ({"delimiter": "_"}, ["nodelimiter", "_leading"], [None, None]),
])
def test_species_of_labels(options, labels, species):
    of = species_mapper(**options)
    assert [of(label) for label in labels] == species


def test_labels_without_species_are_named_in_the_error(tmp_path):
    with pytest.raises(InputError, match=r"tree 2: 2 label\(s\) map to no species: 'b1', 'c1'"):
        tag_duplications(["((a_1,a_2),b_1);", "((a_1,b1),(c1,a_2));"], species_delimiter="_")
    mapping = tmp_path / "map.txt"
    mapping.write_text("HUMAN:g1,g2\nMOUSE:g3\n")
    assert tag_duplications(["((g1,g3),g2);"], species_map=str(mapping))[0].species == ["HUMAN", "MOUSE"]
    with pytest.raises(InputError, match="'g4'"):
        tag_duplications(["((g1,g3),g4);"], species_map=str(mapping))
    with pytest.raises(UsageError):
        species_mapper(delimiter="_", species_map={})
    with pytest.raises(UsageError):
        species_mapper(field="middle")


@pytest.mark.parametrize("text", ["((A,B);", "(A,B));", "(A,B)C,D;", "(A:x,B);", "();", "(A,B)(C,D);"])
def test_malformed_newick_is_an_input_error(text):
    with pytest.raises(InputError):
        list(read_families([text]))


def test_trees_may_span_lines_and_hold_comments_and_quotes(tmp_path):
    path = tmp_path / "families.tre"
    path.write_text("[a comment]((A:1,\n'B b':2)0.9:1,\n(A,C));\n\n(X,Y);\n")
    trees = list(read_families(str(path)))
    assert len(trees) == 2
    assert sorted(trees[0].label[node] for node in trees[0].leaves()) == ["A", "A", "B b", "C"]
    assert tag_duplications(str(path))[0].newick().count("'B b'") == 1


# ---- decomposition --------------------------------------------------------------------------------------


@pytest.mark.parametrize("keep_largest", [False, True])
@pytest.mark.parametrize("min_species", [1, 4])
def test_decomposition_follows_disco_rule(keep_largest, min_species):
    families = random_families(10 + min_species, 400)
    for tree in families:
        got = decompose([text_of(tree) + ";"], min_species=min_species, keep_largest=keep_largest)
        expected = disco_reference(tree, min_species, keep_largest)
        assert [splits_of_text(text) for text in got] == [splits_of_nested(part) for part in expected], text_of(tree)


def test_every_leaf_lands_in_one_single_copy_tree():
    families = random_families(99, 300)
    for tree in families:
        parts = decompose([text_of(tree) + ";"], min_species=1)
        labels = [splits_of_text(text)[0] for text in parts]  # asserts each part single-copy
        assert sum(len(part) for part in labels) == len(leaves_of(tree))
        # A family of one copy a species is its own single part.
        if len(set(leaves_of(tree))) == len(leaves_of(tree)):
            assert len(parts) == 1


def test_decomposition_of_multitree_equals_disco_tree_for_tree():
    families = shared("aster-multicopy26/multitree.nw")
    expected = [line for line in shared("peer_expectations/multicopy/disco-1.4.0-multitree.trees").read_text().splitlines() if line.strip()]
    got = decompose(str(families))
    assert len(got) == len(expected) == 2783
    for index, (mine, theirs) in enumerate(zip(got, expected)):
        assert splits_of_text(mine) == splits_of_text(theirs), index


# ---- the commands ---------------------------------------------------------------------------------------


def run(*args, **options):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


def test_commands_write_what_the_functions_give(tmp_path):
    families = tmp_path / "families.tre"
    texts = [text_of(tree).replace("A", "A_1").replace("B", "B_2").replace("C", "C_3").replace("D", "D_4").replace("E", "E_5") + ";"
             for tree in random_families(5, 60)]
    families.write_text("\n".join(texts) + "\n")
    done = run("tag", families, "-d", "_", "-o", tmp_path / "rooted.tre")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "rooted.tre").read_text() == "".join(t.newick() + "\n" for t in tag_duplications(texts, species_delimiter="_"))
    done = run("tag", families, "-d", "_", "--rooting", "astral-pro")
    assert done.stdout == "".join(t.newick() + "\n" for t in tag_duplications(texts, species_delimiter="_", astral_seed=233))
    done = run("decompose", families, "-d", "_", "--min-species", "3", "--keep-largest")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "".join(text + "\n" for text in decompose(texts, 3, True, species_delimiter="_"))
    assert "60 families" in done.stderr and "fewer than 3 species" in done.stderr


@pytest.mark.parametrize("args, status, message", [
    (["decompose", "FAMILIES", "-d", "_"], 1, "map to no species: 'b1'"),
    (["decompose", "FAMILIES", "-d", "_", "--strict"], 1, "tree 2: 2 species, fewer than the 4"),
    (["tag", "FAMILIES", "--species-field", "last"], 2, "--species-field needs --species-delimiter"),
    (["decompose", "FAMILIES", "--min-species", "0"], 2, "expected 1 or more"),
    (["tag", "FAMILIES", "-d", ""], 2, "the delimiter is empty"),
    (["decompose", "FAMILIES", "-o", "FAMILIES"], 2, "is the input"),
])
def test_command_errors(tmp_path, args, status, message):
    families = tmp_path / "families.tre"
    families.write_text("((a_1,a_2),(b_1,c_1),d_1);\n(a_1,(b_1,a_2));\n((a_1,b1),c_1);\n")
    out = tmp_path / "out.tre"
    if "-o" not in args:
        args = args + ["-o", out]
    done = run(*[families if arg == "FAMILIES" else arg for arg in args])
    # A failed run leaves no output file, nor a partial one.
    assert (done.returncode, done.stdout, sorted(path.name for path in tmp_path.iterdir())) == (status, "", ["families.tre"])
    assert message in done.stderr and "Traceback" not in done.stderr
