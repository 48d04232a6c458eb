"""ASTRAL-Pro's quartets of gene-family trees: its branch support and score of a species tree against
what astral-pro3 printed for multitree.nw, and its counts against the plain quartet table where every
tree is single-copy."""
import csv
import io
import itertools
import random
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane_tools  # noqa: E402
from torvane_tools.phylogeny.astral_pro import (  # noqa: E402
    annotated_species_tree,
    astral_pro_branch_support,
    astral_pro_lengths,
    astral_pro_quartets,
    astral_pro_score,
    quadripartition_frequencies,
    split_counts,
)
from torvane_tools.phylogeny.families import iter_tagged  # noqa: E402

from datafiles import random_tree, shared  # noqa: E402

PEERS = "peer_expectations/multicopy/"


@pytest.fixture(scope="module")
def multitree():
    """multitree.nw's families rooted as astral-pro3 (seed 233, one thread) roots them."""
    return list(iter_tagged(str(shared("aster-multicopy26/multitree.nw")), astral_seed=233))


def test_branch_support_equals_astral_pro3_to_the_printed_digits(multitree):
    printed = shared(PEERS + "astral-pro3-u2.tre").read_text().strip()
    species_tree = re.sub(r"'\[[^\]]*\]'", "", printed)
    branches = astral_pro_branch_support(species_tree, multitree)
    mine = re.findall(r"'(\[[^\]]*\])'", annotated_species_tree(species_tree, branches))
    # Everything astral-pro3 prints but the lengths in substitutions a site (CASTLES-Pro's).
    theirs = [re.sub(r"SULength=[^;\]]*;?", "", annotation) for annotation in re.findall(r"'(\[[^\]]*\])'", printed)]
    assert mine == [annotation for annotation in theirs if annotation != "[]"]
    assert len(mine) == 23
    # astral-pro3's default tree, to the byte: SULength (CASTLES-Pro's) of every branch and leaf, the
    # outgroup length of the root's clade, lengths written in substitutions a site.
    lengths = astral_pro_lengths(species_tree, branches, multitree)
    assert annotated_species_tree(species_tree, branches, lengths) == printed
    assert len(lengths) == 24 + 25
    threaded = astral_pro_branch_support(species_tree, multitree, threads=3)
    assert [branch.su_length for branch in threaded] == [branch.su_length for branch in branches]


def test_quadripartition_frequencies_equal_freqquad(multitree):
    rows = list(csv.reader(shared(PEERS + "astral-pro3-u3-freqQuad.csv").open(), delimiter="\t"))
    quadripartitions = []
    for _, _, quadripartition, _, _, _ in rows:
        left, right = quadripartition.split("#")
        quadripartitions.append(tuple(group.strip("{}").split(",") for group in left.split("|") + right.split("|")))
    frequencies = quadripartition_frequencies(quadripartitions, multitree)
    assert ["{:.6g}".format(f) for f in frequencies[:, 0]] == [row[4] for row in rows]
    assert ["{:.6g}".format(f) for f in frequencies.sum(axis=1)] == [row[5] for row in rows]


def test_species_tree_score_equals_astral_pro3(multitree):
    log = shared(PEERS + "astral-pro3-u2.log").read_text()
    score = float(re.search(r"^Score: (\d+)", log, re.M).group(1))
    total = float(re.search(r"^#EqQuartets: (\d+)", log, re.M).group(1))
    species_tree = shared(PEERS + "astral-pro3-species.tre").read_text()
    assert astral_pro_score(species_tree, multitree) == (score, total) == (3992866, 5710566)


def random_single_copy(seed, trees, taxa):
    rng = random.Random(seed)
    names = ["t{}".format(i) for i in range(taxa)]
    lines = []
    for _ in range(trees):
        chosen = rng.sample(names, rng.randint(4, taxa))
        lines.append(random_tree(rng, chosen))
    return lines


@pytest.mark.parametrize("seed", [1, 2])
def test_single_copy_counts_are_the_quartet_table(tmp_path, seed):
    lines = random_single_copy(seed, 40, 8)
    path = tmp_path / "single.tre"
    path.write_text("\n".join(lines) + "\n")
    names, quartets, counts = astral_pro_quartets(lines, threads=3)
    table = torvane_tools.cf_table(str(path), names, format="counts")
    expected = np.column_stack([np.asarray(table[label]) for label in ("12|34", "13|24", "14|23")])
    assert [tuple(names[at] for at in row) for row in quartets] == list(zip(*(table["t{}".format(k)] for k in range(1, 5))))
    assert np.array_equal(counts, expected)
    # A branch's frequency is then the mean over its quartets of one species a group.
    groups = (["t0", "t1"], ["t2"], ["t3", "t4"], ["t5", "t6", "t7"])
    mean = np.zeros(3)
    for a, b, c, d in itertools.product(*groups):
        rows = {tuple(names[at] for at in row): index for index, row in enumerate(quartets)}
        mean += _topology_counts(counts, rows, a, b, c, d)
    assert np.allclose(quadripartition_frequencies([groups], lines)[0], mean / 12)


def _topology_counts(counts, rows, a, b, c, d):
    """ab|cd, ac|bd, ad|bc of four names from the table's rows, whatever their order there."""
    key = tuple(sorted((a, b, c, d)))
    row = counts[rows[key]]
    split_of = {frozenset([key[0], key[1]]): 0, frozenset([key[0], key[2]]): 1, frozenset([key[0], key[3]]): 2,
                frozenset([key[2], key[3]]): 0, frozenset([key[1], key[3]]): 1, frozenset([key[1], key[2]]): 2}
    return np.array([row[split_of[frozenset([a, b])]], row[split_of[frozenset([a, c])]], row[split_of[frozenset([a, d])]]])


def test_a_duplicated_family_counts_once_per_speciation():
    # Two copies of ((a,b),(c,d)) joined by a duplication: the larger child's copies go up, so the
    # family shows ab|cd twice (once below each speciation that makes it), never ac|bd or ad|bc.
    names, quartets, counts = astral_pro_quartets(["(((a,b),(c,d)),((a,b),(c,d)));"], seed=None)
    assert counts.tolist() == [[2.0, 0.0, 0.0]]
    # A copy of a alone beside a single-copy tree adds nothing to ab|cd's count.
    names, quartets, counts = astral_pro_quartets(["(a,((a,b),(c,d)));"], seed=None)
    assert counts.tolist() == [[1.0, 0.0, 0.0]]


# ---- a plain numpy statement of the counting rule, against the native counting -------------------------

PAIRS = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
SPLITS = [(0, 5), (1, 4), (2, 3)]


def reference_split_counts(tagging, colours, species_index):
    """The module docstring's rule over a tagged family, in numpy, for (K, species) colourings."""
    fourth = np.zeros((6, 4), dtype=np.intp)
    outside = np.zeros((6, 4))
    for p, (x, y) in enumerate(PAIRS):
        for z in range(4):
            if z not in (x, y):
                fourth[p, z] = ({0, 1, 2, 3} - {x, y, z}).pop()
                outside[p, z] = 1.0
    px, py = np.array([x for x, _ in PAIRS]), np.array([y for _, y in PAIRS])
    count = colours.shape[0]
    left, right, below = tagging.left, tagging.right, tagging.below
    onehot = np.zeros((len(tagging.species), count, 4))
    for at, name in enumerate(tagging.species):
        for k in range(count):
            if colours[k, species_index[name]] >= 0:
                onehot[at, k, colours[k, species_index[name]]] = 1.0
    copies, triples = {}, {}
    totals = np.zeros((count, 3))

    def post(node):
        if left[node] >= 0:
            yield from post(left[node])
            yield from post(right[node])
        yield node

    for node in post(0):
        a = left[node]
        if a < 0:
            copies[node], triples[node] = onehot[below[node].bit_length() - 1], np.zeros((count, 6, 4))
            continue
        b = right[node]
        u, v, tu, tv = copies[a], copies[b], triples[a], triples[b]
        if tagging.duplication[node]:
            large, small = (a, b) if bin(below[a]).count("1") > bin(below[b]).count("1") else (b, a)
            only = below[small] & ~below[large]
            copies[node] = copies[large] + sum(onehot[bit] for bit in range(only.bit_length()) if only >> bit & 1)
            triples[node] = tu + tv
            continue
        pu, pv = u[:, px] * u[:, py], v[:, px] * v[:, py]
        triples[node] = tu + tv + (pu[:, :, None] * v[:, None, :] + pv[:, :, None] * u[:, None, :]) * outside
        with_fourth = (tu * v[:, fourth] + tv * u[:, fourth]).sum(axis=2)
        for split, (p, q) in enumerate(SPLITS):
            totals[:, split] += pu[:, p] * pv[:, q] + pu[:, q] * pv[:, p] + with_fourth[:, p] + with_fourth[:, q]
        copies[node] = u + v
    return totals


@pytest.mark.parametrize("seed", [4, 5])
def test_native_counts_follow_the_rule(seed):
    rng = random.Random(seed)
    species = list("ABCDEFG")
    for _ in range(60):
        labels = ["{}_{}".format(rng.choice(species[:rng.randint(4, 7)]), copy) for copy in range(rng.randint(4, 16))]
        tagging, = iter_tagged([random_tree(rng, labels)], species_delimiter="_", astral_seed=seed)
        index = {name: at for at, name in enumerate(species)}
        colours = np.array([[rng.randint(-1, 3) for _ in species] for _ in range(20)])
        assert np.array_equal(split_counts(tagging, colours, index), reference_split_counts(tagging, colours, index))


def run(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def test_quartets_multicopy_commands(tmp_path):
    families = tmp_path / "families.tre"
    rng = random.Random(3)
    lines = [random_tree(rng, ["{}_{}".format(rng.choice("ABCDEF"), copy) for copy in range(rng.randint(4, 12))]) for _ in range(30)]
    families.write_text("\n".join(lines) + "\n")
    done = run("quartets", families, "--multicopy", "astral-pro", "--species-delimiter", "_", "-q")
    assert done.returncode == 0, done.stderr
    names, quartets, counts = astral_pro_quartets(lines, species_delimiter="_")
    rows = list(csv.reader(io.StringIO(done.stdout)))
    assert rows[0] == ["t1", "t2", "t3", "t4", "CF12_34", "CF13_24", "CF14_23", "ngenes"]
    expected = [[names[at] for at in quartet] + [repr(float(value / row.sum())) for value in row] + [str(int(row.sum()))]
                for quartet, row in zip(quartets, counts) if row.sum() > 0]
    assert rows[1:] == expected
    # decompose streams into the table as the decomposed file would.
    single = tmp_path / "single.tre"
    assert run("decompose", families, "-d", "_", "-o", single, "-q").returncode == 0
    streamed = run("quartets", families, "--multicopy", "decompose", "--species-delimiter", "_", "-q")
    assert streamed.returncode == 0, streamed.stderr
    assert streamed.stdout == run("quartets", single).stdout
    tested = run("tests", families, "--multicopy", "decompose", "--species-delimiter", "_", "-q")
    assert tested.returncode == 0 and tested.stdout == run("tests", single, "-q").stdout


@pytest.mark.parametrize("args, message", [
    (["quartets", "FAMILIES", "--species-delimiter", "_"], "--species-delimiter needs --multicopy"),
    (["quartets", "FAMILIES", "--multicopy", "astral-pro", "--format", "counts"], "no --format"),
    (["quintets", "FAMILIES", "--multicopy", "astral-pro"], "invalid choice"),
    (["quartets", "FAMILIES", "--multicopy", "decompose", "--weights", "length"], "no --weights"),
    # Only `quartets` has a use for --map of its own (species tables); elsewhere it names families' species.
    (["tests", "FAMILIES", "--species-map", "MAP"], "needs --multicopy; the table of species quartets from individuals is `torvane quartets --species-map`"),
    (["nanuq", "FAMILIES", "--species-map", "MAP"], "needs --multicopy; the table of species quartets from individuals is `torvane quartets --species-map`"),
    (["tinnik", "FAMILIES", "--species-map", "MAP"], "needs --multicopy; the table of species quartets from individuals is `torvane quartets --species-map`"),
    (["quintets", "FAMILIES", "--species-map", "MAP"], "needs --multicopy; the table of species quartets from individuals is `torvane quartets --species-map`"),
])
def test_multicopy_usage_errors(tmp_path, args, message):
    families = tmp_path / "families.tre"
    families.write_text("((a_1,b_1),(c_1,d_1));\n")
    species_map = tmp_path / "map.csv"
    species_map.write_text("species,individual\na,a_1\n")
    done = run(*[families if arg == "FAMILIES" else species_map if arg == "MAP" else arg for arg in args])
    assert done.returncode == 2 and message in done.stderr and "Traceback" not in done.stderr
