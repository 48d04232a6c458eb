"""Quartets weighted by branch support and length: the native tables and listed quartets against a
brute force of the definition over each tree's branch splits."""
import csv
import io
import itertools
import math
import os
import random
import re
import subprocess
import sys
import warnings

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
from torvane_tools import InputError, UsageError  # noqa: E402
from torvane_tools.tables.weighted import weighted_cf_table, weighted_quartets  # noqa: E402

from datafiles import shared  # noqa: E402

pytest.importorskip("treeswift")


def run(*args, **options):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


def weighted_trees(seed, count=15):
    """Random rooted trees over 8 taxa with polytomies, supports on most internal branches and lengths."""
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        nodes = ["x{}:{:.3f}".format(i, rng.random()) for i in range(8) if rng.random() < 0.9]
        while len(nodes) > 1:
            take = min(len(nodes), rng.choice([2, 2, 2, 3]))
            picked = rng.sample(range(len(nodes)), take)
            label = "" if rng.random() < 0.15 else str(rng.choice([rng.randint(0, 100), 120, "abc"]) if rng.random() < 0.1 else rng.randint(0, 100))
            joined = "(" + ",".join(nodes[i] for i in picked) + "){}:{:.3f}".format(label, rng.random())
            nodes = [node for i, node in enumerate(nodes) if i not in picked] + [joined]
        lines.append(nodes[0] + ";")
    return lines


def scaled_supports(tree, low, high):
    """Each branch's support scaled to [0, 1], the tree read unrooted: the two branches below a root of
    degree two are one, of the larger support, or a pendant branch of none when one ends in a leaf."""
    def scaled(node):
        try:
            value = float(node.label)
        except (TypeError, ValueError):
            return 0.0
        return (value - low) / (high - low) if low <= value <= high else 0.0

    support = {node: 0.0 if node.is_leaf() else scaled(node) for node in tree.traverse_postorder()}
    if len(tree.root.children) == 2:
        first, second = tree.root.children
        support[first] = 0.0 if first.is_leaf() or second.is_leaf() else max(support[first], support[second])
        support[second] = 0.0
    return support


def brute_weighted(lines, subsets, weights, low, high):
    """Per tree and quartet, from the splits of the branches: a branch splitting the four taxa 2|2 is
    on the internal path, one splitting off a single taxon on a pendant path (lengths add up alike
    whether a root of degree two counts as one branch or two)."""
    import treeswift

    sums = np.zeros((len(subsets), 3))
    for line in lines:
        tree = treeswift.read_tree_newick(line)
        below = {}
        for node in tree.traverse_postorder():
            below[node] = {node.label} if node.is_leaf() else set().union(*(below[c] for c in node.children))
        leaves = below[tree.root]
        support = scaled_supports(tree, low, high)
        for row, names in enumerate(subsets):
            if not set(names) <= leaves:
                continue
            pendant, doubt, pairs = 0.0, 1.0, set()
            for node in tree.traverse_postorder():
                if node is tree.root:
                    continue
                side = below[node] & set(names)
                if len(side) in (1, 3):
                    pendant += node.edge_length or 0.0
                elif len(side) == 2:
                    doubt *= 1 - support[node]
                    pairs.add(frozenset(side) if names[0] in side else frozenset(set(names) - side))
            if not pairs:
                continue
            (pair,) = pairs
            code = [names[1], names[2], names[3]].index(next(iter(pair - {names[0]})))
            weight = {"support": 1 - doubt, "length": np.exp(-pendant), "hybrid": (1 - doubt) * np.exp(-pendant)}[weights]
            sums[row, code] += weight
    return sums


@pytest.mark.parametrize("weights", ["support", "length", "hybrid"])
@pytest.mark.parametrize("support, low, high", [("bootstrap", 0, 100), ("abayes", 0.333, 1), ((10, 90), 10, 90)])
def test_weighted_quartets_equal_a_brute_force_over_branch_splits(weights, support, low, high):
    from torvane_tools.tables.weighted import weighted_quartets

    lines = weighted_trees(4)
    subsets = [random.Random(row).sample(["x{}".format(i) for i in range(8)], 4) for row in range(25)]
    got = weighted_quartets(lines, subsets, weights=weights, support_range=support)
    assert np.allclose(got, brute_weighted(lines, subsets, weights, low, high), rtol=1e-12, atol=1e-12)
    assert got.any()


def test_full_support_weighs_every_resolved_quartet_one():
    from torvane_tools.tables.weighted import weighted_quartets

    lines = [re_support(line) for line in weighted_trees(9)]
    subsets = [random.Random(row).sample(["x{}".format(i) for i in range(8)], 4) for row in range(30)]
    counts = torvane.TreeSet.from_newick(lines).tally_quartets(subsets)
    assert np.array_equal(weighted_quartets(lines, subsets, weights="support"), counts[:, :3])


def re_support(line):
    import re

    return re.sub(r"\)[^:,();]*:", "):", line).replace("):", ")100:")


def table_rows(frame):
    """(taxa, [12|34, 13|24, 14|23], unresolved, lacking) of each row of a weighted table."""
    return [(tuple(row[:4]), list(row[4:7]), row[7], row[8]) for row in frame.itertuples(index=False)]


def first_trees(path, count, tmp_path):
    lines = [line for line in open(str(path)) if line.strip()][:count]
    out = tmp_path / "trees.tre"
    out.write_text("".join(lines))
    return out, [line.rstrip("\n") for line in lines]


def common_taxa(lines, count):
    """The taxa most trees hold, ties by name, as the chosen taxa of a small table."""
    held = {}
    for line in lines:
        for name in set(re.findall(r"[(,]([^(),:;]+)", line)):
            held[name] = held.get(name, 0) + 1
    return sorted(sorted(held), key=lambda name: -held[name])[:count]


@pytest.mark.parametrize("path, support, low, high", [
    ("paleognaths-cloutier2019/intron_abayes_gene_trees_sorted.tre", "abayes", 0.333, 1.0),
    ("1kp-plants/1KP-genetrees.tre", "bootstrap", 0, 100),
    ("nomiinae-bees/nomiinae_gene_trees.tre", "bootstrap", 0, 100),
])
def test_weighted_tables_of_real_files_equal_the_brute_force(tmp_path, path, support, low, high):
    trees, lines = first_trees(shared(path), 30, tmp_path)
    taxa = sorted(common_taxa(lines, 7))
    counts = torvane.TreeSet.load(str(trees)).quartet_table(taxa)[1]
    quartets = [tuple(taxa[i] for i in rank) for rank in itertools.combinations(range(7), 4)]
    for weights in ("support", "length", "hybrid"):
        rows = table_rows(weighted_cf_table(trees, taxa, weights=weights, support_range=support, threads=2))
        assert [row[0] for row in rows] == quartets
        expected = brute_weighted(lines, quartets, weights, low, high)
        assert np.allclose([row[1] for row in rows], expected, rtol=1e-12, atol=1e-13)
        assert [[row[2], row[3]] for row in rows] == counts[:, 3:].tolist()
        assert expected.any()


def deep_trees():
    """Caterpillars deep enough that products of doubts and of root-distance exponentials leave the
    range of doubles (supports of 99.9 on 90 branches, branches of length 9), mixed with small trees."""
    rng = random.Random(5)
    lines = []
    for tree in range(9):
        names = ["t{}".format(i) for i in range(92)]
        rng.shuffle(names)
        text = "{}:{:.2f}".format(names[0], rng.random())
        for name in names[1:]:
            support = rng.choice(["99.9", "99.95", "100", "80"]) if tree % 3 else rng.choice(["50", ""])
            text = "({},{}:{:.2f}){}:{:.2f}".format(text, name, rng.random() * 9, support, rng.random() * (9 if tree % 2 else 0.1))
        lines.append(text + ";")
    return lines


def test_deep_trees_weigh_as_the_brute_force(tmp_path):
    lines = deep_trees()
    path = tmp_path / "deep.tre"
    path.write_text("\n".join(lines) + "\n")
    rng = random.Random(2)
    subsets = [rng.sample(["t{}".format(i) for i in range(92)], 4) for _ in range(60)]
    for weights in ("support", "length", "hybrid"):
        got = weighted_quartets(path, subsets, weights=weights)
        assert np.allclose(got, brute_weighted(lines, subsets, weights, 0, 100), rtol=1e-10, atol=1e-300)


E4 = math.exp(-4)


@pytest.mark.parametrize("tree, weights, expected", [
    # A branch that overflows a sum of root distances lies on no pendant path.
    ("((A:1,B:1)90:1e308,(C:1,D:1)80:1);", "length", E4),
    ("((A:1,B:1)90:1e308,(C:1,D:1)80:1e308);", "hybrid", 0.9 * E4),
    # Differences of root distances past 1e17 lose the pendant lengths of 1.
    ("((A:1,B:1)90:1e17,(C:1,D:1):1);", "length", E4),
    ("((A:1e-3,B:1)90:1e17,(C:2,D:1)80:1e17,E:1);", "hybrid", (1 - 0.1 * 0.2) * math.exp(-4.001)),
    # An infinite length weighs 0 the paths through it, and nothing else.
    ("((A:1,B:inf)90:1,(C:1,D:1)80:1);", "length", 0.0),
    ("((A:1,B:1)90:inf,(C:1,D:1)80:1);", "hybrid", 0.9 * E4),
    # A negative length counts as 0.
    ("((A:1,B:1):1,(C:1,D:-5):1);", "length", math.exp(-3)),
    ("((A:1,B:1)90:-1,(C:1,D:1)80:1);", "hybrid", 0.9 * E4),
])
def test_extreme_and_negative_lengths_give_weights_in_0_1(tmp_path, tree, weights, expected):
    path = tmp_path / "t.tre"
    path.write_text(tree + "\n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = weighted_quartets(path, [("A", "B", "C", "D")], weights=weights)
    assert got[0, 0] == pytest.approx(expected, rel=1e-14, abs=0) and got[0, 1:].tolist() == [0.0, 0.0]


@pytest.mark.parametrize("length", ["1e17", "1e308", "inf"])
def test_branches_too_long_for_root_distances_weigh_as_the_brute_force(tmp_path, length):
    rng = random.Random(3)
    lines = []
    for line in weighted_trees(6, count=20):
        at = rng.choice([m.end() for m in re.finditer(":", line)])
        lines.append(line[:at] + re.sub(r"^[0-9.]+", length, line[at:]))
    subsets = [random.Random(row).sample(["x{}".format(i) for i in range(8)], 4) for row in range(40)]
    for weights in ("length", "hybrid"):
        got = weighted_quartets(lines, subsets, weights=weights)
        assert np.isfinite(got).all()
        assert np.allclose(got, brute_weighted(lines, subsets, weights, 0, 100), rtol=1e-12, atol=1e-300)


@pytest.mark.parametrize("rooted, unrooted", [
    ("((A:1,B:2)90:0.5,((C:1,D:1)70:1,E:1)60:0.25);", "(A:1,B:2,((C:1,D:1)70:1,E:1)90:0.75);"),
    ("((A:1,B:2),((C:1,D:1)70:1,E:1)60:0.25);", "(A:1,B:2,((C:1,D:1)70:1,E:1)60:0.25);"),
    ("((A:1,B:2)60:0.5,((C:1,D:1)70:1,E:1)90:0.25);", "(A:1,B:2,((C:1,D:1)70:1,E:1)90:0.75);"),
    ("(A:1,((B:1,C:1)80:1,(D:1,E:1)60:1)70:2);", "(A:3,(B:1,C:1)80:1,(D:1,E:1)60:1);"),
])
def test_a_root_of_degree_two_weighs_as_the_tree_read_unrooted(rooted, unrooted):
    names = sorted(set(re.findall("[A-E]", rooted)))
    quartets = list(itertools.combinations(names, 4))
    for weights in ("support", "length", "hybrid"):
        got = weighted_quartets([rooted], quartets, weights=weights)
        assert np.allclose(got, weighted_quartets([unrooted], quartets, weights=weights), rtol=1e-15, atol=0)
        assert got.any()


IQTREE_LABELS = "((A:1,B:1)95.3/100:1,(C:1,D:1)80/90:1,E:1);\n"
ABAYES_LABELS = "((A:1,B:1)0.98:1,(C:1,D:1)0.5:1,E:1);\n"
NO_LABELS = "((A:1,B:1):1,(C:1,D:1):1,E:1);\n"


@pytest.mark.parametrize("text, options, code, message", [
    (IQTREE_LABELS, ["--weights", "hybrid"], 1, "with support_field=1 or 2"),
    (IQTREE_LABELS, ["--weights", "support", "--support-field", "2"], 0, None),
    (IQTREE_LABELS, ["--weights", "support", "--support-field", "1", "--support-range", "probability"], 0,
     "warning: weights: every support read (80 to 95.3) is outside support_range=(0, 1)"),
    (ABAYES_LABELS, ["--weights", "hybrid"], 0, "warning: weights: every support read (0.5 to 0.98) is in the lowest hundredth of support_range=(0, 100)"),
    (ABAYES_LABELS, ["--weights", "hybrid", "--support-range", "abayes"], 0, None),
    (NO_LABELS, ["--weights", "support"], 1, "weights='length' weighs by the lengths alone"),
    (NO_LABELS, ["--weights", "length"], 0, None),
    ("((A:1,B:-1):1,(C:1,D:1):1,E:1);\n", ["--weights", "length"], 0, "negative length (1 of them) were weighed as of length 0"),
])
def test_the_command_checks_the_supports_its_weights_read(tmp_path, text, options, code, message):
    path = tmp_path / "t.tre"
    path.write_text(text)
    done = run("quartets", path, "-q", *options)
    assert done.returncode == code, done.stderr
    if message is None:
        assert done.stderr == ""
    else:
        assert message in done.stderr and done.stderr.count("\n") == 1, done.stderr


def test_the_library_checks_the_supports_in_its_own_terms(tmp_path):
    path = tmp_path / "t.tre"
    path.write_text(IQTREE_LABELS * 3)
    quartet = [("A", "B", "C", "D")]
    with pytest.raises(InputError, match="support_field=1 or 2"):
        weighted_quartets(path, quartet)
    with pytest.warns(UserWarning, match="support_field=1 or 2"):
        lenient = torvane.TreeSet.stream_weighted_quartets(str(path), quartet, strict=False)
    assert lenient[0].tolist() == [0.0, 0.0, 0.0, 0.0, 0.0]
    with pytest.warns(UserWarning, match=re.escape("is in the lowest hundredth of support_range=(0, 10000)")) as caught:
        weighted_quartets(path, quartet, support_field=2, support_range=(0, 10000))
    assert len(caught) == 1


def test_full_support_and_no_lengths_weigh_every_resolved_quartet_one(tmp_path):
    text = open(str(shared("1kp-plants/1KP-genetrees.tre"))).read()
    plain = re.sub(r":[-0-9.eE]+", "", re.sub(r"\)[^:,();]*", ")100", text))
    path = tmp_path / "plain.tre"
    path.write_text(plain)
    counts = torvane.TreeSet.load(str(path)).quartet_table()[1]
    for weights in ("support", "length", "hybrid"):
        members, sums = torvane.TreeSet.stream_weighted_quartet_table(str(path), weights=weights, threads=0)
        assert np.array_equal(sums, counts.astype(np.float64))


def test_the_weights_do_not_depend_on_threads_slices_or_the_instruction_set(tmp_path):
    path = str(shared("1kp-plants/1KP-genetrees.tre"))
    names = torvane.TreeSet.read_names(path)[0]
    taxa = names[:14]
    whole = torvane.TreeSet.stream_weighted_quartet_table(path, taxa, names=names, threads=1)
    parts = [torvane.TreeSet.stream_weighted_quartet_table(path, taxa, names=names, start=start, stop=start + 333, threads=4)
             for start in range(0, len(whole[0]), 333)]
    assert np.array_equal(whole[0], np.concatenate([part[0] for part in parts]))
    assert np.array_equal(whole[1], np.concatenate([part[1] for part in parts]))
    script = ("import sys, numpy, torvane; m, w = torvane.TreeSet.stream_weighted_quartet_table(sys.argv[1], sys.argv[2].split(','));"
              "numpy.save(sys.argv[3], w)")
    out = tmp_path / "portable.npy"
    done = subprocess.run([sys.executable, "-c", script, path, ",".join(taxa), str(out)],
                          env=dict(os.environ, TORVANE_CPU="portable"), stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 0, done.stderr
    assert np.array_equal(np.load(str(out)), whole[1])


@pytest.mark.parametrize("call, error, message", [
    (lambda p: torvane.TreeSet.stream_weighted_quartet_table(p, weights="bootstrap"), ValueError, "weights must be"),
    (lambda p: torvane.TreeSet.stream_weighted_quartet_table(p, support_range=(1.0, 0.0)), ValueError, "low < high"),
    (lambda p: torvane.TreeSet.stream_weighted_quartet_table(p, support_range=(-math.inf, math.inf)), ValueError, "finite"),
    (lambda p: torvane.TreeSet.stream_weighted_quartets(p, [("A", "B", "C", "D")], support_range=(-1e308, 1e308)),
     ValueError, "finite high - low"),
    (lambda p: weighted_cf_table(p, support_range=(0, math.nan)), UsageError, "finite numbers"),
    (lambda p: weighted_cf_table(p, support_range=(-1e308, 1e308)), UsageError, "finite numbers"),
    (lambda p: torvane.TreeSet.stream_weighted_quartets(p, [("A", "B", "C", "A")]), ValueError, "twice"),
    (lambda p: weighted_quartets(p, [("A", "B", "C", "Zed")]), InputError, "Zed"),
    (lambda p: weighted_cf_table(p, support_range="percent"), UsageError, "support_range is one of"),
    (lambda p: weighted_cf_table(p, weights="both"), UsageError, "unknown weights"),
])
def test_bad_arguments_are_refused(tmp_path, call, error, message):
    path = tmp_path / "t.tre"
    path.write_text("((A:1,B:1)90:1,(C:1,D:1)80:1);\n")
    with pytest.raises(error, match=message):
        call(str(path))


def test_the_command_writes_the_weighted_table(tmp_path):
    path = shared("nomiinae-bees/nomiinae_gene_trees.tre")
    taxa = common_taxa(open(str(path)).read().splitlines()[:50], 6)
    out = tmp_path / "w.csv"
    done = run("quartets", path, "--weights", "length", "--taxa", ",".join(taxa), "-o", out, "-q", "--threads", "2")
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(io.StringIO(out.read_text())))
    assert rows[0] == ["t1", "t2", "t3", "t4", "12|34", "13|24", "14|23", "unresolved", "lacking"]
    expected = table_rows(weighted_cf_table(path, taxa, weights="length"))
    assert [(tuple(r[:4]), [float(x) for x in r[4:7]], int(r[7]), int(r[8])) for r in rows[1:]] == expected


@pytest.mark.parametrize("options, message", [
    (["--weights", "support", "--format", "snaq"], "counts layout"),
    (["--weights", "support", "--sample", "3"], "no --sample"),
    (["--weights", "hybrid", "--contract-support", "50"], "no --contract-support"),
    (["--support-range", "abayes"], "needs --weights"),
    (["--weights", "hybrid", "--support-range", "0,0"], "LOW must be below HIGH"),
    (["--weights", "hybrid", "--support-range=-inf,inf"], "LOW and HIGH must be finite numbers"),
    (["--weights", "hybrid", "--support-range", "0,nan"], "LOW and HIGH must be finite numbers"),
    (["--weights", "hybrid", "--support-range=-1e308,1e308"], "HIGH - LOW must be a finite number"),
])
def test_the_command_refuses_weights_with_what_they_do_not_take(tmp_path, options, message):
    path = tmp_path / "t.tre"
    path.write_text("((A:1,B:1)90:1,(C:1,D:1)80:1);\n")
    done = run("quartets", path, *options)
    assert done.returncode == 2 and message in done.stderr, done.stderr

