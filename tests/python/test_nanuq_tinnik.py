"""NANUQ and TINNIK distances of tested quartet tables, their files, and the tested simplex plot.

The distances are checked against slow references that follow MSCquartets' quartetNetworkDist,
TINNIKdist and BQinference quartet by quartet, on MSCquartets' own tested yeast table and on small
hand-made tables.
"""
import csv
import itertools
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane_tools  # noqa: E402
from torvane_tools import InputError, UsageError  # noqa: E402
from torvane_tools.statistics.distance_output import nexus_text, phylip_text  # noqa: E402

from datafiles import random_tree, shared  # noqa: E402

SPLITS = ("12|34", "13|24", "14|23")
YEAST_LEVELS = [(0.05, 0.80), (0.05, 0.95), (0.5, 1e-20), (1e-7, 0.95), (0.9, 1e-45), (0.0, 0.0)]


def yeast_path():
    return shared("peer_expectations/yeast-rokas2003__pTableYeastRokas.csv")


def yeast_ptable():
    """MSCquartets' published table as it is: taxon names, and rows of floats by column name."""
    with open(str(yeast_path())) as handle:
        rows = list(csv.reader(handle))
    header = rows[0]
    taxa = header[: header.index("12|34")]
    return taxa, [dict(zip(header, map(float, row))) for row in rows[1:]]


def as_columns(taxa, rows, shuffle=None):
    """The rows in torvane's layout (t1..t4 names). With a numpy Generator `shuffle`, the rows come in
    random order and each row's taxa in a random order, its counts and cut index following them."""
    order = list(range(len(rows))) if shuffle is None else list(shuffle.permutation(len(rows)))
    out = {label: [] for label in ("t1", "t2", "t3", "t4") + SPLITS + ("p_T3", "p_star", "p_cut", "cut_index")}
    for index in order:
        row = rows[index]
        four = [taxon for number, taxon in enumerate(taxa) if row[taxon] == 1]
        slots = [0, 1, 2, 3] if shuffle is None else list(shuffle.permutation(4))
        for label, slot in zip(("t1", "t2", "t3", "t4"), slots):
            out[label].append(four[slot])
        for split, label in enumerate(SPLITS):
            first, second = [(0, 1), (0, 2), (0, 3)][split]
            out[label].append(row[SPLITS[split_of(slots[first], slots[second])]])
        cut = int(row["cutindex"])
        # Split c pairs slot i with slot i ^ c: the new first slot's partner names the new cut index.
        out["cut_index"].append(float(slots.index(slots[0] ^ cut)))
        for label in ("p_T3", "p_star", "p_cut"):
            out[label].append(row[label])
    return {label: np.array(values, dtype=object if label[0] == "t" and len(label) == 2 else float) for label, values in out.items()}


def split_of(first, second):
    """The split (0: 12|34, 1: 13|24, 2: 14|23) that keeps two slots together."""
    return {frozenset((0, 1)): 0, frozenset((2, 3)): 0, frozenset((0, 2)): 1, frozenset((1, 3)): 1,
            frozenset((0, 3)): 2, frozenset((1, 2)): 2}[frozenset((first, second))]


def nanuq_reference(taxa, rows, alpha, beta):
    """quartetNetworkDist, quartet by quartet. It refuses a table whose answer hangs on a tie."""
    n = len(taxa)
    q = np.zeros((n, n))
    for row in rows:
        t = [i for i, taxon in enumerate(taxa) if row[taxon] == 1]
        counts = [row[s] for s in SPLITS]
        if row["p_star"] > beta:
            for i in t:
                for j in t:
                    q[i, j] += 1
            continue
        order = sorted(range(3), key=lambda s: -counts[s])
        major, middle, minor = order
        blocks = [([t[0], t[1]], [t[2], t[3]]), ([t[0], t[2]], [t[1], t[3]]), ([t[0], t[3]], [t[1], t[2]])]
        if row["p_T3"] > alpha:
            assert counts[major] != counts[middle], "a tie decides this quartet"
            chosen, weight = [major], 1.0
        else:
            assert len(set(counts)) == 3, "a tie decides this quartet"
            chosen, weight = [major, middle], 0.5
        for s in chosen:
            ones, others = blocks[s]
            for i in ones:
                for j in others:
                    q[i, j] += weight
    q = q + q.T
    q = 2 * q + 2 * n - 4
    np.fill_diagonal(q, 0.0)
    return q


def b_reference(taxa, initial, topology):
    """BQinference: the two rules applied to every pair of B-quartets that share three taxa, pass
    after pass, until a pass changes nothing. Quartets are sorted tuples; topology[q] is 1, 2 or 3
    (12|34, 13|24, 14|23 over the sorted four)."""
    b = set(initial)

    def cherry(quartet, x, y):
        places = sorted((quartet.index(x), quartet.index(y)))
        return places in ([[0, 1], [2, 3]], [[0, 2], [1, 3]], [[0, 3], [1, 2]])[topology[quartet] - 1]

    changed = True
    while changed:
        changed = False
        for q1, q2 in itertools.permutations(sorted(b), 2):
            common = sorted(set(q1) & set(q2))
            if len(common) != 3:
                continue
            (x,), (y,) = set(q1) - set(q2), set(q2) - set(q1)
            sets = [tuple(sorted((x, y) + pair)) for pair in itertools.combinations(common, 2)]
            if all(s in b for s in sets):
                continue
            if any(s in b for s in sets) or any(not cherry(s, x, y) for s in sets):
                b.update(sets)
                changed = True
    return b


def tinnik_reference(taxa, rows, alpha, beta, test):
    """TINNIKdist on MSCquartets' table: initial B-quartets, BQinference, then the distance."""
    n = len(taxa)
    quartets = [tuple(i for i, taxon in enumerate(taxa) if row[taxon] == 1) for row in rows]
    if test == "cut":
        topology = {q: int(row["cutindex"]) for q, row in zip(quartets, rows)}
    else:
        topology = {q: int(np.argmax([row[s] for s in SPLITS])) + 1 for q, row in zip(quartets, rows)}
    initial = [q for q, row in zip(quartets, rows) if row["p_" + test] < alpha or row["p_star"] > beta]
    b = b_reference(taxa, initial, topology)
    d = np.zeros((n, n))
    for q in quartets:
        if q in b:
            for i in q:
                for j in q:
                    d[i, j] += 1
        else:
            ones = [q[0], q[topology[q]]]
            others = [t for t in q if t not in ones]
            for i in ones:
                for j in others:
                    d[i, j] += 1
                    d[j, i] += 1
    d = 2 * d + 2 * n - 4
    np.fill_diagonal(d, 0.0)
    return d, b


@pytest.mark.parametrize("alpha,beta", YEAST_LEVELS)
def test_nanuq_on_the_yeast_table_follows_mscquartets_quartet_by_quartet(alpha, beta):
    taxa, rows = yeast_ptable()
    expected = nanuq_reference(taxa, rows, alpha, beta)
    names, matrix = torvane_tools.nanuq_distances(torvane_tools.read_tested_table(str(yeast_path())), alpha, beta, seed=1)
    assert names == taxa
    assert np.array_equal(matrix, expected)
    assert np.array_equal(matrix, matrix.T) and not matrix.diagonal().any()
    read = torvane_tools.tested_quartets(torvane_tools.read_tested_table(str(yeast_path())))
    assert np.array_equal(torvane_tools.nanuq_distances(read, alpha, beta).matrix, expected)
    # The same quartets in torvane's layout, rows and taxa within rows in random order.
    shuffled = as_columns(taxa, rows, shuffle=np.random.default_rng(7))
    names, again = torvane_tools.nanuq_distances(shuffled, alpha, beta, seed=2)
    order = [names.index(taxon) for taxon in taxa]
    assert np.array_equal(again[np.ix_(order, order)], expected)


# Five taxa, every quartet of the tree ((A,B),C,(D,E)) with its counts clear: a tree metric by hand.
CATERPILLAR = {"ABCD": (90, 5, 5), "ABCE": (90, 5, 5), "ABDE": (90, 5, 5), "ACDE": (90, 5, 5), "BCDE": (90, 5, 5)}
CATERPILLAR_DISTANCES = [[0, 6, 10, 12, 12], [6, 0, 10, 12, 12], [10, 10, 0, 10, 10], [12, 12, 10, 0, 6], [12, 12, 10, 6, 0]]


def hand_table(quartets, p_T3=1.0, p_star=0.0):
    out = {label: [] for label in ("t1", "t2", "t3", "t4") + SPLITS}
    for four, counts in quartets.items():
        for label, taxon in zip(("t1", "t2", "t3", "t4"), four):
            out[label].append(taxon)
        for label, count in zip(SPLITS, counts):
            out[label].append(float(count))
    out["p_T3"] = [p_T3] * len(quartets)
    out["p_star"] = [p_star] * len(quartets)
    return {label: np.array(values) for label, values in out.items()}


@pytest.mark.parametrize("quartets,p_T3,p_star,expected", [
    (CATERPILLAR, 1.0, 0.0, CATERPILLAR_DISTANCES),
    (CATERPILLAR, 1.0, 1.0, [[0 if i == j else 6 + 4 * 3 for j in range(5)] for i in range(5)]),  # every quartet a star
    ({"ABCD": (10, 5, 1)}, 0.5, 0.0, [[0, 4, 6, 6], [4, 0, 6, 6], [6, 6, 0, 4], [6, 6, 4, 0]]),  # tree AB|CD
    ({"ABCD": (10, 5, 1)}, 0.01, 0.0, [[0, 5, 5, 6], [5, 0, 6, 5], [5, 6, 0, 5], [6, 5, 5, 0]]),  # cycle, 14|23 the minor
    ({"ABCD": (1, 5, 10)}, 0.01, 0.0, [[0, 6, 5, 5], [6, 0, 5, 5], [5, 5, 0, 6], [5, 5, 6, 0]]),  # cycle, 12|34 the minor
])
def test_nanuq_distances_of_hand_made_tables(quartets, p_T3, p_star, expected):
    names, matrix = torvane_tools.nanuq_distances(hand_table(quartets, p_T3, p_star), alpha=0.05, beta=0.95)
    assert names == sorted(names)
    assert matrix.tolist() == expected


@pytest.mark.parametrize("counts,p_T3,outcomes", [
    ((50, 50, 2), 1.0, 2),  # a tree: the tied largest decide
    ((50, 50 + 1e-6, 2), 1.0, 2),  # closer than MSCquartets' noise is a tie too
    ((30, 30, 30), 1.0, 3),
    ((90, 5, 5), 1.0, 1),  # tied smallest do not matter to a tree
    ((50, 10, 10), 0.0, 2),  # a cycle: the tied smallest decide
    ((50, 50, 2), 0.0, 1),  # tied largest do not matter to a cycle
])
def test_ties_are_broken_at_random_where_they_matter_and_the_seed_repeats_the_choice(counts, p_T3, outcomes):
    table = hand_table({"ABCD": counts}, p_T3=p_T3)
    seen = {}
    for seed in range(200):
        matrix = torvane_tools.nanuq_distances(table, seed=seed).matrix
        seen.setdefault(tuple(matrix[0, 1:]), []).append(seed)
        assert np.array_equal(torvane_tools.nanuq_distances(table, seed=seed).matrix, matrix)
    assert len(seen) == outcomes
    assert all(len(seeds) > 200 / outcomes / 2 for seeds in seen.values())


def test_ties_drawn_block_by_block_are_those_of_one_draw(monkeypatch):
    """Rows go in blocks; the noise of each block's tied rows continues the one stream."""
    from torvane_tools.statistics import nanuq

    rng = np.random.default_rng(8)
    # Every 4 of 11 taxa, each row's taxa in an order of its own.
    quartets = np.array([rng.permutation(four) for four in itertools.combinations(range(11), 4)])
    rows = len(quartets)
    names = np.array(list("ABCDEFGHIJK"), dtype=object)
    table = {"t{}".format(slot + 1): names[quartets[:, slot]] for slot in range(4)}
    table.update(zip(SPLITS, rng.integers(0, 4, size=(3, rows)).astype(float)))
    table.update(p_T3=rng.random(rows), p_star=rng.random(rows))
    whole = torvane_tools.nanuq_distances(table, seed=5).matrix
    monkeypatch.setattr(nanuq, "BLOCK_ROWS", 7)
    assert np.array_equal(torvane_tools.nanuq_distances(table, seed=5).matrix, whole)
    assert not np.array_equal(torvane_tools.nanuq_distances(table, seed=6).matrix, whole)


def test_tinnik_picks_one_of_tied_largest_counts_at_random_for_t3():
    table = hand_table({"ABCD": (50, 50 - 1e-5, 2)}, p_T3=1.0)
    seen = {tuple(torvane_tools.tinnik_distances(table, seed=seed).matrix[0]) for seed in range(60)}
    assert seen == {(0.0, 4.0, 6.0, 6.0), (0.0, 6.0, 4.0, 6.0)}  # AB|CD or AC|BD as the T-quartet
    assert np.array_equal(torvane_tools.tinnik_distances(table, seed=3).matrix, torvane_tools.tinnik_distances(table, seed=3).matrix)


@pytest.mark.parametrize("names", [None, "category", "str", "every taxon, unsorted", "a string object per cell"])
def test_dataframes_give_the_same_distances(names):
    pandas = pytest.importorskip("pandas")
    taxa, rows = yeast_ptable()
    frame = pandas.DataFrame(as_columns(taxa, rows, shuffle=np.random.default_rng(4)))
    labels = ("t1", "t2", "t3", "t4")
    if names == "every taxon, unsorted":
        frame = frame.astype({label: pandas.CategoricalDtype(taxa[::-1]) for label in labels})
    elif names == "a string object per cell":
        frame = frame.astype({label: object for label in labels})
        for label in labels:
            frame[label] = np.array(["".join(list(name)) for name in frame[label]], dtype=object)
    elif names is not None:
        frame = frame.astype({label: names for label in labels})
    names, matrix = torvane_tools.nanuq_distances(frame)
    assert names == taxa and np.array_equal(matrix, nanuq_reference(taxa, rows, 0.05, 0.80))
    names, matrix = torvane_tools.tinnik_distances(frame, tree_test="cut")
    assert names == taxa and np.array_equal(matrix, tinnik_reference(taxa, rows, 0.05, 0.80, "cut")[0])


def test_without_pandas_the_table_reads_and_the_distances_agree(monkeypatch):
    taxa, rows = yeast_ptable()
    expected = nanuq_reference(taxa, rows, 0.05, 0.80)
    shuffled = as_columns(taxa, rows, shuffle=np.random.default_rng(2))
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert np.array_equal(torvane_tools.nanuq_distances(torvane_tools.read_tested_table(str(yeast_path()))).matrix, expected)
    names, matrix = torvane_tools.nanuq_distances(shuffled)
    assert names == taxa and np.array_equal(matrix, expected)


@pytest.mark.parametrize("taxa,seed", [(5, 1), (5, 2), (6, 3), (6, 4), (7, 5), (7, 6), (8, 7)])
@pytest.mark.parametrize("share", [0.1, 0.3])
def test_b_quartet_inference_reaches_the_closure_of_the_two_rules(taxa, seed, share):
    rng = np.random.default_rng(seed)
    names = ["x{}".format(i) for i in range(taxa)]
    quartets = list(itertools.combinations(range(taxa), 4))
    initial = [q for q in quartets if rng.random() < share]
    topology = {q: int(rng.integers(1, 4)) for q in quartets}
    order = rng.permutation(len(quartets))
    table = {"t{}".format(slot + 1): np.array([names[quartets[i][slot]] for i in order], dtype=object) for slot in range(4)}
    for label in SPLITS:
        table[label] = np.full(len(quartets), 10.0)
    table["p_cut"] = np.array([0.0 if quartets[i] in initial else 1.0 for i in order])
    table["cut_index"] = np.array([float(topology[quartets[i]]) for i in order])
    table["p_star"] = np.zeros(len(quartets))
    found = torvane_tools.tinnik_b_quartets(table, alpha=0.5, beta=0.5, tree_test="cut")
    expected = b_reference(names, initial, topology)
    # The table lists the taxa sorted, so taxon ids are the numbers in the names.
    assert {quartets[i] for i, b in zip(order, found) if b} == expected


@pytest.mark.parametrize("b,topology,spreads", [
    # Two B-quartets of a 5-set; the three others pair x=4 and y=3 as a cherry: nothing to infer.
    ({(0, 1, 2, 3), (0, 1, 2, 4)}, {(0, 1, 3, 4): 1, (0, 2, 3, 4): 1, (1, 2, 3, 4): 1}, False),
    # One of the three does not pair them (rule 1): all five are B.
    ({(0, 1, 2, 3), (0, 1, 2, 4)}, {(0, 1, 3, 4): 2, (0, 2, 3, 4): 1, (1, 2, 3, 4): 1}, True),
    # Three B-quartets (rule 2): all five are B.
    ({(0, 1, 2, 3), (0, 1, 2, 4), (0, 1, 3, 4)}, {(0, 2, 3, 4): 1, (1, 2, 3, 4): 1}, True),
    # A single B-quartet spreads nowhere.
    ({(0, 1, 2, 3)}, {}, False),
])
def test_b_quartet_rules_on_five_taxa(b, topology, spreads):
    quartets = list(itertools.combinations(range(5), 4))
    table = {"t{}".format(slot + 1): np.array(["abcde"[q[slot]] for q in quartets], dtype=object) for slot in range(4)}
    for label in SPLITS:
        table[label] = np.full(5, 10.0)
    table["p_cut"] = np.array([0.0 if q in b else 1.0 for q in quartets])
    table["cut_index"] = np.array([float(topology.get(q, 1)) for q in quartets])
    table["p_star"] = np.zeros(5)
    found = torvane_tools.tinnik_b_quartets(table, alpha=0.5, beta=0.5, tree_test="cut")
    assert found.tolist() == [spreads or q in b for q in quartets]


def closure_by_five_sets(n, initial, split):
    """The rules read per 5-set, pass after pass over every 5-set until none changes: three or four of
    its quartets B make all five B; so do two, those without x and without y, when one of the three
    others has a split (the place 1..3 of the smallest taxon's partner; 0 pairs none) not pairing x, y."""
    b = set(initial)

    def pairs(quartet, x, y):
        place = split[quartet]
        if place not in (1, 2, 3):
            return False
        rest = [t for t in quartet if t not in (quartet[0], quartet[place])]
        return {x, y} in ({quartet[0], quartet[place]}, set(rest))

    changed = True
    while changed:
        changed = False
        for five in itertools.combinations(range(n), 5):
            quartets = [five[:k] + five[k + 1:] for k in range(5)]
            held = [q in b for q in quartets]
            if sum(held) in (0, 1, 5):
                continue
            if sum(held) == 2:
                x, y = (five[k] for k in range(5) if held[k])
                if all(pairs(q, x, y) for q, h in zip(quartets, held) if not h):
                    continue
            b.update(quartets)
            changed = True
    return b


def tree_splits(rng, n):
    """The split of every 4 of n taxa on a random rooted binary tree, as tinnik's places (1 to 3): a
    cluster of the tree holding two of the four pairs them."""
    quartets = np.array(list(itertools.combinations(range(n), 4)))
    place = np.zeros(len(quartets), dtype=np.int64)
    nodes = [np.eye(n, dtype=bool)[i] for i in range(n)]
    while len(nodes) > 2:
        a, b = sorted(rng.choice(len(nodes), 2, replace=False))
        cluster = nodes[a] | nodes[b]
        nodes = [node for i, node in enumerate(nodes) if i not in (a, b)] + [cluster]
        inside = cluster[quartets]
        two = inside.sum(axis=1) == 2
        # The smallest taxon's partner is the other one on its side of the cluster.
        same = inside == inside[:, :1]
        same[:, 0] = False
        place[two] = np.argmax(same[two], axis=1)
    return dict(zip(map(tuple, quartets.tolist()), place.tolist()))


def b_quartet_table(kind, n, seed):
    """(initial B-quartets, split of each quartet), the B-quartets strays at random, about n of them:
    with a tree's splits and a blob of 6 taxa all B ("tree-like"), or with splits at random, a few
    pairing none ("random")."""
    rng = np.random.default_rng(seed)
    quartets = list(itertools.combinations(range(n), 4))
    initial = [q for q, stray in zip(quartets, rng.random(len(quartets)) < n / len(quartets)) if stray]
    if kind == "tree-like":
        split = tree_splits(rng, n)
        blob = set(rng.choice(n, min(n, 6), replace=False).tolist())
        initial += [q for q in quartets if blob.issuperset(q)]
    else:
        split = dict(zip(quartets, rng.choice(4, len(quartets), p=[0.05, 0.95 / 3, 0.95 / 3, 0.95 / 3]).tolist()))
    return initial, split


def native_closure(n, initial, split):
    """tinnik.spread over the quartets by colex rank."""
    from torvane_tools.statistics import quartet_ranks, tinnik

    quartets = list(itertools.combinations(range(n), 4))
    ranks = quartet_ranks.colex_rank(np.array(quartets, dtype=np.int64), quartet_ranks.binomials(n))
    canonical = np.zeros(len(quartets), dtype=np.int8)
    canonical[ranks] = [split[q] for q in quartets]
    b = np.zeros(len(quartets), dtype=bool)
    start = set(initial)
    b[ranks] = [q in start for q in quartets]
    tinnik.spread(canonical, b, n)
    return {q for q, found in zip(quartets, b[ranks]) if found}


@pytest.mark.parametrize("kind", ["tree-like", "random"])
@pytest.mark.parametrize("n,seed", [(6, 1), (9, 2), (9, 3), (13, 4), (13, 5), (20, 6), (20, 7), (20, 8)])
def test_native_rules_reach_the_closure_read_per_five_set(kind, n, seed):
    initial, split = b_quartet_table(kind, n, seed)
    assert native_closure(n, initial, split) == closure_by_five_sets(n, initial, split)


@pytest.mark.parametrize("seed", [1, 2])
def test_native_rules_over_more_taxa_than_a_word_reach_the_closure_of_the_two_rules(seed):
    """70 taxa, the bit sets two words: a blob that straddles taxon 64 and B-quartets with three of its
    taxa, against BQinference's pairs."""
    n = 70
    rng = np.random.default_rng(seed)
    _, split = b_quartet_table("tree-like", n, seed)
    blob = [60, 62, 63, 64, 66, 69]
    initial = list(itertools.combinations(blob, 4))
    initial += [tuple(sorted(rng.choice(blob, 3, replace=False).tolist() + [int(rng.integers(0, 60))])) for _ in range(8)]
    assert native_closure(n, initial, split) == b_reference(list(range(n)), initial, split)


@pytest.mark.parametrize("test", ["cut", "T3"])
@pytest.mark.parametrize("alpha,beta", [(0.05, 0.80), (0.5, 1e-20), (1e-3, 1e-12), (0.95, 0.95)])
def test_tinnik_on_the_yeast_table_follows_mscquartets(test, alpha, beta):
    taxa, rows = yeast_ptable()
    expected, b = tinnik_reference(taxa, rows, alpha, beta, test)
    names, matrix = torvane_tools.tinnik_distances(torvane_tools.read_tested_table(str(yeast_path())), alpha, beta, tree_test=test)
    assert names == taxa and np.array_equal(matrix, expected)
    shuffled = as_columns(taxa, rows, shuffle=np.random.default_rng(11))
    names, again = torvane_tools.tinnik_distances(shuffled, alpha, beta, tree_test=test)
    order = [names.index(taxon) for taxon in taxa]
    assert np.array_equal(again[np.ix_(order, order)], expected)


@pytest.mark.parametrize("change,error,message", [
    (lambda t: t.pop("p_star"), InputError, "no column p_star"),
    (lambda t: t["13|24"].__setitem__(4, -1.0), InputError, "row 5: 13|24 is -1.0"),
    (lambda t: t["12|34"].__setitem__(2, np.nan), InputError, "row 3: 12|34 is missing"),
    (lambda t: t["p_T3"].__setitem__(6, 1.5), InputError, "row 7: p_T3 is 1.5"),
    (lambda t: t["t2"].__setitem__(0, t["t1"][0]), InputError, "row 1: the four taxa must differ"),
    # NaN p-values and cut index 0 are those of a quartet no tree resolves, refused on a counted row.
    (lambda t: t["p_star"].__setitem__(6, np.nan), InputError, "row 7: p_star is missing"),
    (lambda t: t["cut_index"].__setitem__(3, 0.0), InputError, "row 4: cut_index is 0.0: expected 1, 2 or 3"),
])
def test_tables_that_cannot_be_used_are_refused_naming_the_row(change, error, message):
    table = as_columns(*yeast_ptable())
    change(table)
    with pytest.raises(error, match=re.escape(message)):
        torvane_tools.nanuq_distances(table)


@pytest.mark.parametrize("call,message", [
    (lambda t: torvane_tools.nanuq_distances(t, alpha=1.5), "alpha must be from 0 to 1"),
    (lambda t: torvane_tools.nanuq_distances(t, beta=-0.1), "beta must be from 0 to 1"),
    (lambda t: torvane_tools.tinnik_distances(t, tree_test="T1"), "tree_test must be 'cut' or 'T3'"),
])
def test_bad_levels_and_tests_are_usage_errors(call, message):
    with pytest.raises(UsageError, match=re.escape(message)):
        call(as_columns(*yeast_ptable()))


def test_tinnik_needs_every_quartet_once():
    table = as_columns(*yeast_ptable())
    short = {label: column[1:] for label, column in table.items()}
    with pytest.raises(InputError, match="a row for each 4 of the 8 taxa, 70 rows; the table has 69"):
        torvane_tools.tinnik_distances(short)
    doubled = {label: np.concatenate([column[:1], column[1:]]) for label, column in table.items()}
    doubled["t1"][1], doubled["t2"][1], doubled["t3"][1], doubled["t4"][1] = (table[k][0] for k in ("t1", "t2", "t3", "t4"))
    with pytest.raises(InputError, match="row 2: the taxa of row 1 again"):
        torvane_tools.tinnik_distances(doubled)


def read_nexus(text):
    """Taxa and matrix of a NEXUS TAXA + DISTANCES (labels left, diagonal, both triangles) file."""
    tokens = re.findall(r"'(?:[^']|'')*'|[^\s;]+|;", text)
    words = [token[1:-1].replace("''", "'") if token.startswith("'") else token for token in tokens]
    upper = [word.upper() for word in words]
    start = upper.index("TAXLABELS") + 1
    taxa = words[start:upper.index(";", start)]
    assert "NTAX={}".format(len(taxa)) in upper
    assert upper[upper.index("FORMAT"):upper.index("FORMAT") + 4] == ["FORMAT", "LABELS=LEFT", "DIAGONAL", "TRIANGLE=BOTH"]
    start = upper.index("MATRIX") + 1
    cells = words[start:upper.index(";", start)]
    rows = [cells[i:i + len(taxa) + 1] for i in range(0, len(cells), len(taxa) + 1)]
    assert [row[0] for row in rows] == taxa
    return taxa, np.array([[float(value) for value in row[1:]] for row in rows])


def read_phylip(text):
    lines = text.splitlines()
    n = int(lines[0])
    rows = [line.split() for line in lines[1:]]
    assert len(rows) == n
    return [row[0] for row in rows], np.array([[float(v) for v in row[1:]] for row in rows])


@pytest.mark.parametrize("taxa", [["Calb", "Sbay", "Scas", "Scer"], ["A b", "it's", "x(1)", "plain_name.2"]])
def test_distance_files_read_back(taxa):
    rng = np.random.default_rng(3)
    matrix = rng.integers(1, 50, size=(4, 4)).astype(float)
    matrix = matrix + matrix.T
    matrix[0, 1] = matrix[1, 0] = 12.5
    np.fill_diagonal(matrix, 0)
    assert read_nexus(nexus_text(taxa, matrix)) == (taxa, pytest.approx(matrix))
    names, back = read_nexus(nexus_text(taxa, matrix))
    assert names == taxa and np.array_equal(back, matrix)
    if any(" " in name for name in taxa):
        with pytest.raises(InputError, match="a PHYLIP name cannot be empty or hold spaces"):
            phylip_text(taxa, matrix)
    else:
        names, back = read_phylip(phylip_text(taxa, matrix))
        assert names == taxa and np.array_equal(back, matrix)
        assert phylip_text(taxa, matrix).splitlines()[1].startswith("Calb      0 ")  # strict PHYLIP's 10 columns


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)


@pytest.mark.parametrize("command,options,reader", [
    ("nanuq", ["--alpha", "0.5", "--beta", "1e-20", "--seed", "4"], read_nexus),
    ("nanuq", ["--format", "phylip"], read_phylip),
    ("tinnik", ["--tree-test", "cut", "--alpha", "0.01", "--beta", "1e-12"], read_nexus),
    ("tinnik", ["--alpha", "0.5", "--format", "phylip"], read_phylip),
])
def test_commands_write_the_distances_of_the_yeast_table(command, options, reader, tmp_path):
    taxa, rows = yeast_ptable()
    out = tmp_path / "distances.out"
    done = torvane_command(command, yeast_path(), "-o", out, *options)
    assert done.returncode == 0 and done.stdout == "" and done.stderr == "", done.stderr
    level = dict(zip(options[::2], options[1::2]))
    alpha = float(level.get("--alpha", 0.05))
    if command == "nanuq":
        expected = nanuq_reference(taxa, rows, alpha, float(level.get("--beta", 0.80)))
    else:
        expected = tinnik_reference(taxa, rows, alpha, float(level.get("--beta", 0.80)), level.get("--tree-test", "T3"))[0]
    names, matrix = reader(out.read_text())
    assert names == taxa and np.array_equal(matrix, expected)


def test_several_levels_give_one_matrix_each_from_one_reading(tmp_path):
    taxa, rows = yeast_ptable()
    levels = [(0.01, 0.8), (0.05, 0.95), (0.5, 1e-20)]
    table = torvane_tools.read_tested_table(str(yeast_path()))
    from torvane_tools.statistics.nanuq import nanuq_distances_at

    for (alpha, beta), (names, matrix) in zip(levels, nanuq_distances_at(table, levels, seed=3)):
        assert names == taxa and np.array_equal(matrix, torvane_tools.nanuq_distances(table, alpha, beta, seed=3).matrix)
        assert np.array_equal(matrix, nanuq_reference(taxa, rows, alpha, beta))
    done = torvane_command("nanuq", yeast_path(), "-o", tmp_path / "nanuq.nex", "--alpha", "0.01,0.05,0.5",
                           "--beta", "0.8,0.95,1e-20")
    assert done.returncode == 0, done.stderr
    # The names MSCquartets' NANUQdist gives its files (R's paste0 of the levels).
    written = sorted(path.name for path in tmp_path.iterdir())
    assert written == ["nanuq_alpha0.01_beta0.8.nex", "nanuq_alpha0.05_beta0.95.nex", "nanuq_alpha0.5_beta1e-20.nex"]
    for alpha, beta in levels:
        names, matrix = read_nexus((tmp_path / "nanuq_alpha{}_beta{}.nex".format(alpha, beta)).read_text())
        assert np.array_equal(matrix, nanuq_reference(taxa, rows, alpha, beta))
    for options, message in ((["--alpha", "0.01,0.05"], "as many levels"), (["--alpha", "0.01,0.05", "--beta", "0.8,0.9"],
                                                                            "name them with -o")):
        done = torvane_command("nanuq", yeast_path(), *options)
        assert done.returncode == 2 and message in done.stderr


@pytest.mark.parametrize("command,change,status,message", [
    (["nanuq", "--alpha", "1.5"], None, 2, "argument --alpha: expected a number from 0 to 1, got 1.5"),
    (["tinnik", "--beta", "x"], None, 2, "argument --beta: expected a number from 0 to 1, got 'x'"),
    (["nanuq"], lambda header, rows: (header[:-1], [row[:-1] for row in rows]), 1, "no column p_star"),
    (["tinnik", "--tree-test", "cut"], lambda header, rows: (header, rows[:3] + [rows[3][:8] + ["-2"] + rows[3][9:]] + rows[4:]),
     1, ":5: 12|34 is -2.0: a count must be a number of 0 or more"),
    (["nanuq"], lambda header, rows: (header, rows[:9] + [rows[9][:10] + ["NaN"] + rows[9][11:]] + rows[10:]), 1,
     ":11: 14|23 is missing"),
])
def test_commands_refuse_bad_input_in_one_line_and_write_nothing(command, change, status, message, tmp_path):
    table = yeast_path()
    if change is not None:
        with open(str(table)) as handle:
            header, *rows = list(csv.reader(handle))
        header, rows = change(header, rows)
        table = tmp_path / "changed.csv"
        with open(str(table), "w", newline="") as handle:
            csv.writer(handle).writerows([header] + rows)
    out = tmp_path / "distances.nex"
    done = torvane_command(command[0], table, "-o", out, *command[1:])
    assert done.returncode == status
    assert message in done.stderr and "Traceback" not in done.stderr
    assert done.stderr.count("\n") == (1 if status == 1 else done.stderr.count("\n"))
    assert not out.exists() and list(tmp_path.glob(".*partial")) == []


def test_nanuq_outline_is_drawn_where_splitspy_is_installed(tmp_path):
    picture = tmp_path / "outline.png"
    done = torvane_command("nanuq", yeast_path(), "-o", tmp_path / "d.nex", "--outline", picture)
    try:
        import matplotlib  # noqa: F401
        import splitspy  # noqa: F401
    except ImportError:
        assert done.returncode == 1 and "pip install 'torvane[network]'" in done.stderr
        assert not (tmp_path / "d.nex").exists()
        return
    assert done.returncode == 0, done.stderr
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


COLOURS = {"blue": (0.0, 0.0, 1.0), "red": (1.0, 0.0, 0.0), "goldenrod": (0.855, 0.647, 0.125), "darkgreen": (0.0, 0.392, 0.0)}


def test_tested_simplex_colours_each_verdict_where_its_points_are(tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib.image

    rng = np.random.default_rng(5)
    # Each verdict's quartets near a place of its own: blue at corner 12|34 (bottom left), red at 13|24
    # (bottom right), goldenrod at 14|23 (top), dark green at the centre.
    places = {"blue": ((90, 5, 5), 0.9, 0.01), "red": ((5, 90, 5), 0.01, 0.01), "goldenrod": ((5, 5, 90), 0.9, 0.99),
              "darkgreen": ((34, 33, 33), 0.01, 0.99)}
    rows = [["t1", "t2", "t3", "t4"] + list(SPLITS) + ["p_T3", "p_star"]]
    for colour, (counts, p_T3, p_star) in places.items():
        for number in range(40):
            jitter = rng.integers(0, 4, size=3)
            rows.append(["a", "b", "c", "d"] + [str(c + j) for c, j in zip(counts, jitter)] + [str(p_T3), str(p_star)])
    table = tmp_path / "tested.csv"
    with open(str(table), "w", newline="") as handle:
        csv.writer(handle).writerows(rows)
    picture = tmp_path / "tests.png"
    done = torvane_command("simplex", table, "--tests", "--alpha", "0.05", "--beta", "0.95", "-o", picture)
    assert done.returncode == 0, done.stderr
    image = matplotlib.image.imread(str(picture))[..., :3]
    height, width = image.shape[:2]
    centres = {}
    for colour, rgb in COLOURS.items():
        match = (np.abs(image - np.array(rgb)) < 0.03).all(axis=2)
        match[: int(0.3 * height), : int(0.4 * width)] = False  # the legend
        ys, xs = np.nonzero(match)
        assert len(xs) > 20, colour
        centres[colour] = (xs.mean() / width, ys.mean() / height)
    assert centres["blue"][0] < centres["darkgreen"][0] < centres["red"][0]
    assert centres["goldenrod"][1] < centres["darkgreen"][1] < centres["blue"][1]
    assert abs(centres["blue"][1] - centres["red"][1]) < 0.02
    # At levels where no tree test rejects, there is no red and no dark green.
    done = torvane_command("simplex", table, "--tests", "--alpha", "0", "--beta", "0.95", "-o", picture)
    image = matplotlib.image.imread(str(picture))[..., :3]
    for colour in ("red", "darkgreen"):
        match = (np.abs(image - np.array(COLOURS[colour])) < 0.03).all(axis=2)
        match[: int(0.3 * height), : int(0.4 * width)] = False
        assert not match.any(), colour


@pytest.mark.parametrize("command", ["nanuq", "tinnik"])
def test_distance_commands_have_help_with_an_example(command):
    done = torvane_command(command, "--help")
    assert done.returncode == 0 and "example:\n  torvane " + command in done.stdout


@pytest.mark.parametrize("command", ["nanuq", "tinnik"])
def test_an_output_that_is_the_input_table_is_refused_before_anything_is_written(tmp_path, command):
    table = tmp_path / "tested.csv"
    table.write_bytes(yeast_path().read_bytes())
    before = table.read_bytes()
    done = torvane_command(command, table, "-o", table)
    assert done.returncode == 2 and "is the input" in done.stderr and table.read_bytes() == before


# --- Quartets that no tree resolves -------------------------------------------------------------------


def write_trees_apart(path):
    """Trees on A,C,D,E,F and trees on B,C,D,E,F: no tree holds A and B, so no tree resolves the six
    quartets with both."""
    import random

    rng = random.Random(11)
    with open(str(path), "w") as out:
        for number in range(24):
            out.write(random_tree(rng, ["A" if number % 2 else "B", "C", "D", "E", "F"]) + "\n")
    return path


def as_evidence_of_a_star(table, rows):
    """The table with the given rows' p-values those of a star that no test rejects."""
    changed = {label: np.array(table[label]) for label in table.columns}
    for label in ("p_T3", "p_star", "p_cut"):
        changed[label][rows] = 1.0
    changed["cut_index"][rows] = 1
    return changed


def test_quartets_no_tree_resolves_are_untested_and_count_as_stars_and_b_quartets(tmp_path):
    """MSCquartets stops on such a quartet; here its tests are NaN (neither null rejected) and the
    distances read it as a star (NANUQ) and a B-quartet (TINNIK), from Python and from the commands."""
    trees = write_trees_apart(tmp_path / "apart.tre")
    tested = torvane_tools.test_table(str(trees), seed=2)
    untested = np.flatnonzero((tested[list(SPLITS)].to_numpy().sum(axis=1) == 0))
    both = np.flatnonzero((tested[["t1", "t2", "t3", "t4"]].astype(str).to_numpy() == "A").any(axis=1)
                          & (tested[["t1", "t2", "t3", "t4"]].astype(str).to_numpy() == "B").any(axis=1))
    assert untested.tolist() == both.tolist() and len(untested) == 6
    for label in ("p_T3", "p_star", "p_cut", "branch_length"):
        assert np.isnan(tested[label].to_numpy()[untested]).all() and not np.isnan(np.delete(tested[label].to_numpy(), untested)).any()
    assert (tested["cut_index"].to_numpy()[untested] == 0).all()
    star = as_evidence_of_a_star(tested, untested)
    for level in ((0.05, 0.95), (0.5, 0.2), (0.0, 0.0)):
        for seed in (1, 2):
            assert np.array_equal(torvane_tools.nanuq_distances(tested, *level, seed=seed).matrix,
                                  torvane_tools.nanuq_distances(star, *level, seed=seed).matrix)
        for test in ("T3", "cut"):
            found = torvane_tools.tinnik_b_quartets(tested, *level, tree_test=test, seed=1)
            assert found[untested].all()
            assert np.array_equal(found, torvane_tools.tinnik_b_quartets(star, *level, tree_test=test, seed=1))
            assert np.array_equal(torvane_tools.tinnik_distances(tested, *level, tree_test=test, seed=1).matrix,
                                  torvane_tools.tinnik_distances(star, *level, tree_test=test, seed=1).matrix)
    # The commands: `tests` writes the quartets as untested, rejecting neither null; `nanuq` and `tinnik`
    # take the trees or that table alike.
    table = tmp_path / "tested.csv"
    done = torvane_command("tests", trees, "-o", table, "--seed", "2", "--alpha", "0.05", "--beta", "0.95")
    assert done.returncode == 0, done.stderr
    with open(str(table)) as handle:
        header, *rows = list(csv.reader(handle))
    for row in untested:
        line = dict(zip(header, rows[row]))
        assert (line["p_T3"], line["p_star"], line["cut_index"], line["reject_tree"], line["reject_star"]) == ("nan", "nan", "0", "0", "0")
    for command, options, expected in (
        ("nanuq", ["--seed", "3"], torvane_tools.nanuq_distances(tested, seed=3)),
        ("tinnik", ["--tree-test", "cut"], torvane_tools.tinnik_distances(tested, tree_test="cut")),
    ):
        for source in (trees, table):
            out = tmp_path / "distances.phy"
            done = torvane_command(command, source, "-o", out, "--format", "phylip", *options)
            assert done.returncode == 0 and done.stderr == "", done.stderr
            names, matrix = read_phylip(out.read_text())
            assert names == expected.taxa and np.array_equal(matrix, expected.matrix), (command, source)


def test_the_1kp_pipeline_from_trees_to_distances_runs_through_its_untested_quartets():
    """Every 1KP gene tree lacks one of five quartets' taxa: trees -> tests -> NANUQ on the whole file, and
    TINNIK on the taxa of those quartets and a few more."""
    import torvane

    trees = torvane.TreeSet(str(shared("1kp-plants/1KP-genetrees.tre")))
    tested = torvane_tools.test_table(trees, seed=1)
    untested = np.flatnonzero(tested[list(SPLITS)].to_numpy().sum(axis=1) == 0)
    assert len(untested) == 5
    taxa, matrix = torvane_tools.nanuq_distances(tested, seed=1)
    assert len(taxa) == 103 and np.array_equal(matrix, matrix.T) and np.isfinite(matrix).all()
    assert np.array_equal(matrix, torvane_tools.nanuq_distances(as_evidence_of_a_star(tested, untested), seed=1).matrix)
    few = sorted(set(tested.iloc[untested][["t1", "t2", "t3", "t4"]].astype(str).to_numpy().ravel()) | set(sorted(trees.taxa())[:4]))
    subset = torvane_tools.test_table(trees, taxa=few, seed=1)
    holes = np.flatnonzero(subset[list(SPLITS)].to_numpy().sum(axis=1) == 0)
    assert len(holes) == 5
    b = torvane_tools.tinnik_b_quartets(subset)
    assert b[holes].all()
    assert np.array_equal(torvane_tools.tinnik_distances(subset).matrix,
                          torvane_tools.tinnik_distances(as_evidence_of_a_star(subset, holes)).matrix)
