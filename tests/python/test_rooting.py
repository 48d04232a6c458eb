"""Rooting a species tree by quintets: the partial orders against the coalescent, the costs against a
plain evaluation of their definitions, the sampling's coverage, the published example, the command."""
import ast
import csv
import itertools
import math
import random
import re
import subprocess
import sys

import numpy as np
import pytest
from datafiles import shared

from torvane_tools.phylogeny import quintet_orders as orders
from torvane_tools.errors import InputError, UsageError
from torvane_tools.phylogeny.rooting import (
    edge_costs,
    linear_quintets,
    rooting,
    root_species_tree,
    sampled_quintets,
    shape_threshold,
)
from torvane_tools.phylogeny.unrooted_tree import canonical_tree

PEER = "peer_expectations/quintet-rooting/rooted_quintet_positions.csv"
AVIAN = "((((((BUCRH,MANVI),HALLE),((EGRGA,PELCR),PYGAD)),(CUCCA,TAUER)),COLLI),TINMA)"


# --- small rooted trees as nested tuples of leaf names -------------------------------------------

def nested(newick):
    """A Newick text (lengths and labels of internal nodes dropped) as nested tuples of names."""
    text = re.sub(r"\[[^\]]*\]", "", newick).strip().rstrip(";")
    text = re.sub(r":[^,()]*", "", text)
    text = re.sub(r"\)[^,()]+", ")", text)
    text = re.sub(r"([^(),]+)", lambda m: repr(m.group(1).strip()), text)
    return ast.literal_eval(text)


def clades(tree):
    """The set of clades (frozensets of names) of a nested tree, the whole tree's included."""
    found = set()

    def walk(node):
        if isinstance(node, str):
            return frozenset([node])
        below = frozenset().union(*(walk(child) for child in node))
        found.add(below)
        return below

    walk(tree)
    return found


def splits(tree):
    """The nontrivial unrooted splits of a nested tree, each as the side without the first name."""
    everyone = max(clades(tree), key=len)
    first = min(everyone)
    return {side if first not in side else everyone - side for side in clades(tree) if 1 < len(side) < len(everyone) - 1}


def unrooted_code(tree):
    """Quintet code (torvane's order) of a nested tree over the names '1'..'5'."""
    wanted = {frozenset(side) for side in splits(tree)}
    wanted = {side if len(side) == 2 else frozenset("12345") - side for side in wanted}
    for code, ((p, q), _, (r, s)) in enumerate(orders.QUINTET_TOPOLOGIES):
        if {frozenset((str(p + 1), str(q + 1))), frozenset((str(r + 1), str(s + 1)))} == wanted:
            return code
    raise AssertionError(tree)


def restricted(tree, keep):
    """The nested rooted tree restricted to the names in `keep`."""
    if isinstance(tree, str):
        return tree if tree in keep else None
    kids = [kid for kid in (restricted(child, keep) for child in tree) if kid is not None]
    if not kids:
        return None
    return kids[0] if len(kids) == 1 else tuple(kids)


def rootings(tree):
    """Every rooting of the unrooted tree a nested binary tree stands for: (clade below, rooted tree)."""
    adjacency = {}
    counter = itertools.count()

    def build(node):
        me = node if isinstance(node, str) else "#{}".format(next(counter))
        adjacency.setdefault(me, [])
        if not isinstance(node, str):
            for child in node:
                kid = build(child)
                adjacency[me].append(kid)
                adjacency[kid].append(me)
        return me

    root = build(tree)
    if len(adjacency[root]) == 2:  # unroot: join the root's two children
        a, b = adjacency.pop(root)
        adjacency[a] = [b if x == root else x for x in adjacency[a]]
        adjacency[b] = [a if x == root else x for x in adjacency[b]]

    def hang(node, came):
        kids = [kid for kid in adjacency[node] if kid != came]
        return node if not kids else tuple(hang(kid, node) for kid in kids)

    edges = {frozenset((a, b)) for a in adjacency for b in adjacency[a]}
    for edge in sorted(edges, key=sorted):
        a, b = sorted(edge)
        below = hang(b, a)
        yield frozenset(str_leaves(below)), (hang(a, b), below)


def str_leaves(tree):
    return {tree} if isinstance(tree, str) else set().union(*(str_leaves(child) for child in tree))


def random_binary(rng, names):
    nodes = list(names)
    while len(nodes) > 1:
        a, b = sorted(rng.sample(range(len(nodes)), 2), reverse=True)
        joined = (nodes.pop(a), nodes.pop(b))
        nodes.append(joined)
    return nodes[0]


def newick_of(tree, rng=None, lengths=False):
    if isinstance(tree, str):
        return tree
    kids = list(tree)
    if rng is not None:
        rng.shuffle(kids)
    return "(" + ",".join(newick_of(kid, rng, lengths) + (":{}".format(rng.randint(1, 9)) if lengths else "") for kid in kids) + ")"


# --- the base positions and partial orders -------------------------------------------------------

def peer_rows():
    with open(str(shared(PEER)), newline="") as table:
        for row in csv.DictReader(table):
            tree = nested(row["rooted_quintet"])
            yield row["shape"], tree, [int(row["position_{}".format(i)]) for i in range(15)]


def test_rooted_quintets_match_the_published_base_positions():
    seen = set()
    for shape, tree, positions in peer_rows():
        root_side = min(tree, key=lambda side: "1" in str_leaves(side))
        split = orders.normalised(orders.mask([int(name) - 1 for name in str_leaves(root_side)]))
        key = (unrooted_code(tree), split)
        ours_shape, ours = orders.ROOTED_QUINTETS[key]
        assert orders.SHAPE_NAMES[ours_shape] == shape
        assert positions[0] == ours[0] == key[0]
        for members in orders.CLASSES[ours_shape]:  # equal up to order within each class, where costs cannot tell
            assert sorted(positions[i] for i in members) == sorted(ours[i] for i in members), (shape, tree)
        seen.add(key)
    assert len(seen) == 105 == len(orders.ROOTED_QUINTETS)


def simulated_frequencies(rng, species, internal, genes):
    """Topology frequencies (by code) of gene trees drawn under the coalescent in a rooted five-taxon
    species tree over '1'..'5'; internal[clade] is each internal branch's length in coalescent units."""
    counts = np.zeros(15)

    def lineages(node):
        if isinstance(node, str):
            return [node]
        pool = lineages(node[0]) + lineages(node[1])
        length = internal.get(frozenset(str_leaves(node)), math.inf)
        time = 0.0
        while len(pool) > 1:
            k = len(pool)
            time += rng.expovariate(k * (k - 1) / 2)
            if time > length:
                break
            a, b = sorted(rng.sample(range(k), 2), reverse=True)
            pool.append((pool.pop(a), pool.pop(b)))
        return pool

    for _ in range(genes):
        counts[unrooted_code(lineages(species)[0])] += 1
    return counts / genes


CANONICAL = {orders.CATERPILLAR: (((("1", "2"), "3"), "4"), "5"),
             orders.PSEUDO_CATERPILLAR: ((("1", "2"), ("3", "4")), "5"),
             orders.BALANCED: ((("1", "2"), "3"), ("4", "5"))}


@pytest.mark.parametrize("shape", sorted(CANONICAL))
@pytest.mark.parametrize("draw", [1, 2])
def test_partial_orders_hold_under_the_coalescent(shape, draw):
    rng = random.Random(31 * shape + draw)
    species = CANONICAL[shape]
    internal = {side: rng.uniform(0.05, 1.2) for side in clades(species) if 1 < len(side) < 5}
    genes = 60000
    p = simulated_frequencies(rng, species, internal, genes)
    w = p[list(orders.CANONICAL_POSITIONS[shape])]
    noise = lambda i, j: 5 * math.sqrt((w[i] + w[j]) / genes) + 1e-9  # noqa: E731
    classes = orders.CLASSES[shape]
    for members in classes:
        for i, j in itertools.combinations(members, 2):
            assert abs(w[i] - w[j]) < noise(i, j), (shape, members, w)
    for a, b in orders.INEQUALITIES[shape]:
        for i in classes[a]:
            for j in classes[b]:
                assert w[i] - w[j] > -noise(i, j), (shape, a, b, w)
    # The orders say something: the top class stands clear of the bottom one.
    assert w[classes[0][0]] - w[classes[-1][0]] > noise(classes[0][0], classes[-1][0])


# --- costs against the definitions -------------------------------------------------------------

def brute_cost(w, shape, cost, coef, abratio, estimated):
    classes, inequalities = orders.CLASSES[shape], orders.INEQUALITIES[shape]
    total = 0.0
    for members in classes:
        inv = sum(abs(w[i] - w[j]) for i in members for j in members)
        total += inv / len(members) if cost == "qr" else abratio * inv
    for a, b in inequalities:
        ineq = sum(max(w[j] - w[i], 0.0) for i in classes[a] for j in classes[b])
        total += ineq / len(classes[a]) if cost == "qr" else ineq
    if cost == "star" and estimated != shape:
        total += coef
    return total


def brute_shape(u, genes, sampled):
    s = sorted(u)
    threshold = 2 * math.sqrt(math.log(30 * genes * sampled) / (2 * genes))
    if s[6] - s[5] < threshold:
        return orders.PSEUDO_CATERPILLAR
    return orders.BALANCED if s[8] - s[7] < threshold else orders.CATERPILLAR


def shaped_frequencies(rng, count):
    """Frequencies that are shares of each quintet's genes, with ties, a third of them of each shape
    QR-STAR reads: scattered (pseudo-caterpillar), nine clear of six zeros (caterpillar), and four of
    those nine equal (balanced)."""
    raw = rng.random((count, 15)) ** 8
    levels = np.array([1.0, 1.1, 2.2, 2.3, 2.4, 2.5, 2.6, 2.7, 2.8])
    for row in range(count):
        if row % 3:
            order = rng.permutation(15)
            raw[row, order[:6]] = 0.0
            raw[row, order[6:]] = levels + 0.05 * rng.random(9)
            if row % 3 == 2:
                raw[row, order[6:10]] = 1.0
    genes = rng.integers(15000, 20000, count)
    return np.round(raw / raw.sum(axis=1, keepdims=True) * genes[:, None]) / genes[:, None], genes


def test_shape_threshold_is_the_published_formula():
    assert shape_threshold(np.array([1000.0]), 2000)[0] == pytest.approx(2 * math.sqrt(math.log(30 * 1000 * 2000) / 2000))


@pytest.mark.parametrize("taxa,seed", [(5, 0), (6, 1), (7, 2), (8, 3)])
@pytest.mark.parametrize("cost,coef,abratio", [("qr", 0.0, 0.0), ("star", 0.01, 0.0), ("star", 0.3, 0.7)])
def test_edge_costs_match_the_definitions(taxa, seed, cost, coef, abratio):
    rng = random.Random(seed)
    names = ["t{}".format(i) for i in range(taxa)]
    rng.shuffle(names)
    species = random_binary(rng, names)
    tree = canonical_tree(newick_of(species, rng) + ";")
    quintets = np.array(list(itertools.combinations(range(taxa), 5)), dtype=np.int64)
    for row in quintets:
        rng.shuffle(row)  # slots in any order
    frequencies, genes = shaped_frequencies(np.random.default_rng(seed), len(quintets))
    got = edge_costs(tree, quintets, frequencies, cost=cost, coef=coef, abratio=abratio, genes=genes, sampled=len(quintets))
    ours = {frozenset(tree.clade(int(node))): value for node, value in zip(tree.candidates, got)}
    everyone = frozenset(names)
    peer = {(unrooted_code(t), frozenset(str_leaves(min(t, key=lambda side: "1" in str_leaves(side))))): (s, pos)
            for s, t, pos in peer_rows()}
    assert len(ours) == 2 * taxa - 3
    for below, _ in rootings(species):
        expected = 0.0
        for index, row in enumerate(quintets):
            label = {tree.names[rank]: str(slot + 1) for slot, rank in enumerate(row)}
            whole = restricted(rerooted(species, below), set(label))
            relabelled = relabel(whole, label)
            root_side = frozenset(str_leaves(min(relabelled, key=lambda part: "1" in str_leaves(part))))
            shape_name, positions = peer[(unrooted_code(relabelled), root_side)]
            shape = orders.SHAPE_NAMES.index(shape_name)
            w = [frequencies[index][code] for code in positions]
            expected += brute_cost(w, shape, cost, coef, abratio, brute_shape(frequencies[index], genes[index], len(quintets)))
        key = below if min(names) not in below else everyone - below
        assert ours[key] == pytest.approx(expected, rel=1e-9, abs=1e-9)


def rerooted(tree, below):
    """The nested tree rooted on the edge above the clade `below`."""
    for clade, rooted in rootings(tree):
        if clade == below:
            return rooted
    raise AssertionError(below)


def relabel(tree, label):
    return label[tree] if isinstance(tree, str) else tuple(relabel(child, label) for child in tree)


def edge_facts(newick):
    """{split (the side without the first taxon): (support label, length)} of a Newick text, the two
    edges at a root of two children reported under the one split they make."""
    tokens = re.findall(r"\(|\)|,|:[^(),:;]*|;|[^(),:;]+", newick)
    at = 0

    def node():
        nonlocal at
        kids, label, length = [], "", None
        if tokens[at] == "(":
            at += 1
            kids.append(node())
            while tokens[at] == ",":
                at += 1
                kids.append(node())
            at += 1  # ")"
        if at < len(tokens) and tokens[at] not in "(),;" and not tokens[at].startswith(":"):
            label = tokens[at]
            at += 1
        if at < len(tokens) and tokens[at].startswith(":"):
            length = float(tokens[at][1:])
            at += 1
        return kids, label, length

    root = node()
    facts = {}

    def walk(tree):
        kids, label, length = tree
        below = frozenset().union(*(walk(kid) for kid in kids)) if kids else frozenset([label])
        facts.setdefault(below, []).append((label if kids else "", length))
        return below

    everyone = walk(root)
    first = min(everyone)
    merged = {}
    for side, seen in facts.items():
        if side == everyone:
            continue
        key = side if first not in side else everyone - side
        merged.setdefault(key, []).extend(seen)
    return {side: (max(label for label, _ in seen), sum(length for _, length in seen)) for side, seen in merged.items()}


def test_rooted_output_keeps_every_edge_support_and_length():
    text = "(((a:1,b:2)91:3,(c:4,'d e':5)82:6)73:7,(e:8,f:9)64:10,g:11)root:12;"
    tree = canonical_tree(text)
    written = edge_facts(text)
    for node in tree.candidates:
        rooted = tree.rooted_newick(int(node))
        assert edge_facts(rooted) == written, rooted
        assert canonical_tree(rooted).names == tree.names


# --- sampling ----------------------------------------------------------------------------------

def around(tree, node):
    """The taxon sets of the subtrees around the edge above a candidate node of a CanonicalTree."""
    newick = tree.tree
    edge = int(tree.edge[node])
    pieces = []
    for end in newick.ends[edge]:
        for other in newick.edges_at[end]:
            if other == edge:
                continue
            pieces.append(side_of(newick, newick.other(other, end), end))
        if len(newick.edges_at[end]) == 1:
            pieces.append({newick.labels[end]})
    return pieces


def side_of(newick, top, away):
    found, stack = set(), [(top, away)]
    while stack:
        node, came = stack.pop()
        kids = [newick.other(e, node) for e in newick.edges_at[node] if newick.other(e, node) != came]
        if not kids:
            found.add(newick.labels[node])
        stack.extend((kid, node) for kid in kids)
    return found


@pytest.mark.parametrize("taxa,seed", [(5, 0), (9, 1), (40, 2)])
def test_linear_sampling_covers_every_edge(taxa, seed):
    rng = random.Random(seed)
    tree = canonical_tree(newick_of(random_binary(rng, ["x{}".format(i) for i in range(taxa)]), rng) + ";")
    rows = linear_quintets(tree, np.random.default_rng(seed))
    assert rows.shape == (2 * taxa - 3, 5)
    for node, row in zip(tree.candidates, rows):
        names = {tree.names[rank] for rank in row}
        assert len(names) == 5
        pieces = around(tree, int(node))
        assert len(pieces) in (3, 4) and all(piece & names for piece in pieces), (node, pieces, names)
    again = linear_quintets(tree, np.random.default_rng(seed))
    assert (again == rows).all()


def test_exhaustive_triplet_and_listed_sampling():
    tree = canonical_tree("((a,b),(c,d),((e,f),(g,h)));")
    rng = np.random.default_rng(0)
    every = sampled_quintets(tree, "exhaustive", rng)
    assert len({tuple(row) for row in every}) == len(every) == 56
    triplets = sampled_quintets(tree, "triplet", rng)
    assert {tuple(row[:3]) for row in triplets} == set(itertools.combinations(range(8), 3))
    assert all(len(set(row)) == 5 for row in triplets)
    with pytest.raises(UsageError, match="limit"):
        sampled_quintets(tree, "exhaustive", rng, limit=55)
    assert sampled_quintets(tree, [["h", "a", "c", "e", "g"]], rng).tolist() == [[7, 0, 2, 4, 6]]
    for bad in ([["a", "a", "c", "e", "g"]], [["a", "b", "c", "e", "zz"]], [["a", "b", "c"]]):
        with pytest.raises(InputError):
            sampled_quintets(tree, bad, rng)


def test_tied_edges_tie_exactly_and_follow_the_seed(avian):
    species, genes = avian
    one = [["TINMA", "COLLI", "CUCCA", "HALLE", "PYGAD"]]  # one quintet: seven costs over 17 edges
    orders_seen = set()
    for seed in range(8):
        found = rooting(str(species), str(genes), sampling=one, seed=seed)
        assert len(set(found.costs.tolist())) == 7
        orders_seen.add(tuple(found.order))
        again = rooting(str(species), str(genes), sampling=one, seed=seed)
        assert (again.order == found.order).all()
    assert len(orders_seen) > 1


# --- the published example and what the input's writing must not change ----------------------

@pytest.fixture(scope="module")
def avian():
    return shared("qr-avian/avian-species-10.tre"), shared("qr-avian/avian-genes-10.tre")


def rewritten(newick, rng):
    """The same unrooted tree, rooted elsewhere and with children shuffled (lengths dropped)."""
    rooted = nested(newick)
    edges = list(rootings(rooted))
    _, chosen = edges[rng.randrange(len(edges))]
    return newick_of(chosen, rng) + ";"


@pytest.mark.parametrize("cost", ["qr", "star"])
def test_avian_example_roots_on_tinma_however_written(avian, cost):
    species, genes = avian
    text = species.read_text()
    first = rooting(str(species), str(genes), cost=cost, sampling="exhaustive", seed=3)
    assert clades(nested(first.newick)) == clades(nested(AVIAN))
    assert first.ranking_rows()[0][2] == "TINMA"
    rng = random.Random(5)
    for clade, rooted in rootings(nested(text)):
        again = rooting(newick_of(rooted, rng) + ";", str(genes), cost=cost, sampling="exhaustive", seed=3)
        assert again.ranking_rows() == first.ranking_rows()
        assert clades(nested(again.newick)) == clades(nested(AVIAN))
    linear = [rooting(rewritten(text, rng), str(genes), cost=cost, seed=11).ranking_rows() for _ in range(3)]
    assert linear[0] == linear[1] == linear[2]


def test_root_species_tree_returns_text_and_ranking(avian):
    species, genes = avian
    pytest.importorskip("pandas")
    newick, ranking = root_species_tree(str(species), str(genes), sampling="exhaustive", seed=0, threads=1)
    assert newick.startswith("(") and newick.endswith(");") and "TINMA:10.6689945" in newick
    assert list(ranking.columns) == ["rank", "cost", "side_1", "side_2"] and len(ranking) == 17
    assert ranking["cost"].is_monotonic_increasing and ranking["side_1"][0] == "TINMA"
    shares, _ = root_species_tree(str(species), str(genes), sampling="exhaustive", normalize="all", cost="qr")
    assert clades(nested(shares)) == clades(nested(AVIAN))


def test_gene_trees_given_loaded(avian):
    import torvane

    species, genes = avian
    loaded = torvane.TreeSet.load(str(genes))
    by_path = rooting(str(species), str(genes), sampling="exhaustive", seed=2)
    assert rooting(str(species), loaded, sampling="exhaustive", seed=2).ranking_rows() == by_path.ranking_rows()
    # Gene trees without TINMA: the quintets that hold it are left out, the others score as before.
    others = set(by_path.tree.names) - {"TINMA"}
    pruned = torvane.TreeSet.from_newick([newick_of(restricted(nested(line), others)) + ";" for line in genes.read_text().splitlines()])
    assert "TINMA" not in pruned.taxa() and len(pruned) == 1000
    without = rooting(str(species), pruned, sampling="exhaustive", seed=2, cost="qr")  # QR: no |Q| in the cost
    kept = ~np.isin(by_path.quintets, [by_path.tree.names.index("TINMA")]).any(axis=1)
    names = by_path.tree.names
    alone = rooting(str(species), str(genes), sampling=[[names[r] for r in row] for row in by_path.quintets[kept]], seed=2,
                    cost="qr")
    assert without.costs.tolist() == pytest.approx(alone.costs.tolist(), abs=1e-12)


@pytest.mark.parametrize("species,genes,error", [
    ("((a,b),(c,d),(e,f,g));", "((a,b),(c,d),((e,f),g));", "not binary"),
    ("((a,b),(c,d),((e,a),g));", "((a,b),(c,d),((e,f),g));", "repeats"),
    ("((a,b),(c,d));", "((a,b),(c,d));", "at least five"),
    ("((a,b),(c,d),((e,f),g));", "((a,b),(c,d),((e,f),(g,zz)));", "lacks"),
    ("((a,b),(c,d),((e,f),g)));", "((a,b),(c,d),((e,f),g));", "unbalanced"),
    ("((a,b),(c,d),((e,f),g)); (a,b,c);", "((a,b),(c,d),((e,f),g));", "more than one"),
])
def test_unusable_trees_are_refused(tmp_path, species, genes, error):
    path = tmp_path / "genes.tre"
    path.write_text(genes + "\n")
    with pytest.raises(InputError, match=error):
        rooting(species, str(path))


def test_bad_options_are_refused(avian):
    species, genes = avian
    for options in ({"cost": "astral"}, {"sampling": "random"}, {"normalize": "some"}):
        with pytest.raises(UsageError):
            rooting(str(species), str(genes), **options)


# --- the command --------------------------------------------------------------------------------

def torvane(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def test_command_writes_the_rooted_tree_and_the_ranking(avian, tmp_path):
    species, genes = avian
    done = torvane("root", species, genes, "--sampling", "exhaustive", "--cost", "qr", "--rank", tmp_path / "rank.csv")
    assert done.returncode == 0, done.stderr
    assert clades(nested(done.stdout.strip())) == clades(nested(AVIAN))
    with open(str(tmp_path / "rank.csv"), newline="") as table:
        rows = list(csv.reader(table))
    assert rows[0] == ["rank", "cost", "side_1", "side_2"] and len(rows) == 18 and rows[1][2] == "TINMA"
    expected = rooting(str(species), str(genes), cost="qr", sampling="exhaustive").ranking_rows()
    assert [float(row[1]) for row in rows[1:]] == [row[1] for row in expected]
    out = tmp_path / "rooted.tre"
    assert torvane("root", species, genes, "-o", out, "--seed", "2", "--threads", "2", "--quiet").returncode == 0
    assert clades(nested(out.read_text())) == clades(nested(AVIAN))
    listed = tmp_path / "quintets.txt"
    listed.write_text("# taxa\nTINMA,COLLI,CUCCA,HALLE,PYGAD\nTINMA\tCOLLI\tBUCRH\tMANVI\tEGRGA\n")
    done = torvane("root", species, genes, "--quintets", listed, "--normalize", "all", "--seed", "4", "--rank", "-")
    expected = rooting(str(species), str(genes), sampling=[["TINMA", "COLLI", "CUCCA", "HALLE", "PYGAD"],
                                                          ["TINMA", "COLLI", "BUCRH", "MANVI", "EGRGA"]],
                       normalize="all", seed=4)
    ranks = list(csv.reader(done.stdout.splitlines()[:18]))[1:]
    assert done.returncode == 0 and [float(row[1]) for row in ranks] == expected.costs[expected.order].tolist()
    assert done.stdout.splitlines()[18] == expected.newick


def test_command_errors(avian, tmp_path):
    species, genes = avian
    bad = tmp_path / "bad.tre"
    bad.write_text("((a,b),(c,d),(e,f,g));\n")
    out = tmp_path / "never.tre"
    failed = torvane("root", bad, genes, "-o", out)
    assert failed.returncode == 1 and "not binary" in failed.stderr and "Traceback" not in failed.stderr
    assert not out.exists()
    assert torvane("root", species, genes, "--cost", "nope").returncode == 2
    limited = torvane("root", species, genes, "--sampling", "exhaustive", "--max-quintets", "10")
    assert limited.returncode == 2 and "limit" in limited.stderr
    assert torvane("root", species, genes, "-o", genes).returncode == 2
    both = torvane("root", species, genes, "--quintets", species, "--sampling", "linear")
    assert both.returncode == 2 and "does not go with" in both.stderr
