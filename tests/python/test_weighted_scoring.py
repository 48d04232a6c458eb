"""Weighted branch scores of a species tree against a brute force over every one-per-group quartet of
every gene, each weighed alone by the weighted tables (torvane_tools.weighted_quartets)."""
import itertools
import math
import random
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

from torvane_tools import score_species_tree, weighted_quartets  # noqa: E402


def random_gene(rng, names, supports, lengths, degrees=(2, 2, 3)):
    """A random rooted tree with polytomies, internal supports in [0, 100] (some missing or out of
    range) and lengths (some missing)."""
    nodes = list(names)
    while len(nodes) > 1:
        take = min(len(nodes), rng.choice(degrees))
        picked = rng.sample(range(len(nodes)), take)
        label = ""
        if supports and len(nodes) > take:
            label = rng.choice(["", "100", "0", "250"] + ["{:.1f}".format(rng.uniform(0, 100))] * 4)
        joined = "(" + ",".join(nodes[i] for i in picked) + ")" + label
        nodes = [node for i, node in enumerate(nodes) if i not in picked] + [joined]
        if lengths:
            nodes = [node if ":" in node[-8:] or rng.random() < 0.2 else "{}:{:.3f}".format(node, rng.uniform(0, 1.5))
                     for node in nodes]
    return nodes[0] + ";"


def brute_force(scores, genes, weights, normalisation, support):
    """Per scored branch (f1, f2, f3, EN) by the definitions, from each gene's weighed quartets."""
    out = []
    for row in range(len(scores.branches)):
        groups = [scores.columns[key][row].split(",") for key in ("L", "R", "S", "O")]
        per_gene = []  # (w of LR|SO, RS|LO, LS|RO, m_g)
        for gene in genes:
            present = set(re.findall(r"[(,]([a-z][0-9]*)", gene))
            kept = [[name for name in group if name in present] for group in groups]
            quartets = list(itertools.product(*kept))
            if not quartets:
                per_gene.append((0.0, 0.0, 0.0, 0))
                continue
            sums = weighted_quartets([gene], [list(q) for q in quartets], weights=weights, support_range=support).sum(axis=0)
            per_gene.append((sums[0], sums[2], sums[1], len(quartets)))  # 12|34, 14|23 (RS|LO), 13|24 (LS|RO)
        shown = np.array([g[:3] for g in per_gene])
        m = np.array([g[3] for g in per_gene], dtype=float)
        s = shown.sum(axis=1)
        if normalisation == "aster":
            scale = s.sum() / (s * s).sum() if 2 * s.sum() ** 2 >= (s * s).sum() > 0 else 0.0
            f = shown.sum(axis=0) * scale
            n = f.sum()
        elif normalisation == "treeqmc":
            f = shown.sum(axis=0) * (math.sqrt((s > 1e-9).sum() / (s * s).sum()) if (s * s).sum() > 0 else 1.0)
            n = f.sum()
        else:
            f = sum(shown[g] / m[g] for g in range(len(genes)) if m[g] > 0)
            n = float((m > 0).sum())
            if abs(f.sum() - n) > 0.001:
                n = f.sum()
        if normalisation != "astral":
            f = f[[0, 2, 1]]
        out.append((list(f), n))
    return out


@pytest.mark.filterwarnings("ignore:weights")
@pytest.mark.parametrize("weights", ["support", "length", "hybrid"])
@pytest.mark.parametrize("normalisation", ["astral", "aster", "treeqmc"])
@pytest.mark.parametrize("seed", range(2))
def test_weighted_branch_scores_equal_a_brute_force(weights, normalisation, seed):
    rng = random.Random(seed * 7 + len(weights))
    names = ["s{}".format(i) for i in range(8)]
    species = random_gene(rng, names, False, False, degrees=(2,))
    genes = [random_gene(rng, [n for n in names if rng.random() < 0.85] or names, True, True) for _ in range(8)]
    genes.append(random_gene(rng, names, True, True))
    # A root of two clades (its branches joined, of the larger support), lengths on both.
    genes.append("((s0,s1)80:0.3,((s2,s3)40:0.1,(s4,s5,s6,s7)10)60:0.4);")
    # An infinite length weighs the quartets whose pendant paths cross it 0; a negative one counts as 0.
    genes.append("((s0:inf,s1)80,(s2:-0.5,s3)40:0.2,(s4,s5)100:0.1,(s6,s7):0.3);")
    scores = score_species_tree(species, genes, weights=weights, normalisation=normalisation)
    expected = brute_force(scores, genes, weights, normalisation, "bootstrap")
    assert len(expected) == len(scores.branches) > 0
    for row, (f, n) in enumerate(expected):
        got = [scores.columns[key][row] for key in ("f1", "f2", "f3")]
        assert got == pytest.approx(f, rel=1e-9, abs=1e-12)
        assert scores.columns["EN"][row] == pytest.approx(n, rel=1e-9, abs=1e-12)
        if n > 0:
            assert scores.columns["q1"][row] == pytest.approx(f[0] / n, rel=1e-9)


@pytest.mark.parametrize("normalisation, complete", [("astral", False), ("astral", True), ("aster", True), ("treeqmc", True)])
def test_full_supports_and_no_lengths_give_the_unweighted_scores(normalisation, complete):
    # astral's rule divides each gene's weights by its quartets, so any genes; aster's and treeqmc's
    # scale the sums as a whole, which is their unweighted rule where every gene resolves as many
    # one-per-group quartets: binary gene trees on every taxon.
    rng = random.Random(5)
    names = ["s{}".format(i) for i in range(9)]
    species = random_gene(rng, names, False, False, degrees=(2,))
    if complete:
        plain = [random_gene(rng, names, False, False, degrees=(2,)) for _ in range(10)]
    else:
        plain = [random_gene(rng, [n for n in names if rng.random() < 0.8] or names, False, False) for _ in range(10)]
        plain.append(random_gene(rng, names, False, False))
    full = [re.sub(r"\)(?=[,);])", ")100", gene) for gene in plain]
    unweighted = score_species_tree(species, plain, normalisation=normalisation)
    for weights, genes in (("support", full), ("hybrid", full), ("length", plain)):
        weighted = score_species_tree(species, genes, weights=weights, normalisation=normalisation)
        for key in ("f1", "f2", "f3", "EN", "q1", "pp1", "length"):
            assert weighted.columns[key] == pytest.approx(unweighted.columns[key], rel=1e-12), (weights, key)


@pytest.mark.parametrize("options, message", [
    (["--weights", "heavy"], "weights"),
    (["--support-range", "0,100"], "--weights"),
    (["--weights", "support", "--support-range", "1,1"], "support"),
    (["--weights", "support", "--support-range", "what"], "support"),
    (["--weights", "hybrid", "--multicopy", "decompose", "--species-delimiter", "_"], "--multicopy"),
])
def test_bad_weight_options_exit_2(tmp_path, options, message):
    species = tmp_path / "species.tre"
    species.write_text("((a,b),(c,d),(e,f));\n")
    genes = tmp_path / "genes.tre"
    genes.write_text("((a,b)90,(c,d)50,(e,f));\n")
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "score", str(species), str(genes)] + options,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 2
    assert message in done.stderr
    assert "Traceback" not in done.stderr
    assert done.stdout == ""


def test_weights_need_the_gene_trees_text_and_known_options():
    import torvane

    species, genes = "((a,b),(c,d),(e,f));", ["((a,b)90,(c,d)50,(e,f));"]
    with pytest.raises(ValueError, match="file or Newick strings"):
        score_species_tree(species, torvane.TreeSet.from_newick(genes), weights="support")
    with pytest.raises(ValueError, match="weights"):
        score_species_tree(species, genes, weights="heavy")
    with pytest.raises(ValueError, match="support"):
        score_species_tree(species, genes, weights="support", support_range=(1, 0))


def test_weighted_command_writes_the_weighted_annotations(tmp_path):
    species = tmp_path / "species.tre"
    species.write_text("((a,b),(c,d),(e,f));\n")
    genes = tmp_path / "genes.tre"
    genes.write_text("((a,b)0.9:0.1,(c,d)0.5:0.2,(e,f));\n((a,c)0.4,(b,d)1,(e,f));\n")
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "score", str(species), str(genes), "--weights", "hybrid",
                           "--support-range", "probability", "--annotation", "2"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 0, done.stderr
    expected = score_species_tree(species.read_text(), str(genes), weights="hybrid", support_range="probability").newick(2)
    assert done.stdout.strip() == expected


def native_arguments(**changed):
    """weighted_branch_sums' arguments for one gene of 4 leaves (taxa 0..3) and one branch."""
    leaves = np.array([0, 4], np.int64)
    cells = np.zeros(16)
    given = dict(leaf_start=leaves.tobytes(), taxa=np.arange(4, dtype=np.int32).tobytes(),
                 matrix_start=np.array([0, 16], np.int64).tobytes(), edges=cells.tobytes(),
                 length_factor=cells.tobytes(), log_doubt=cells.tobytes(), certain=cells.tobytes(),
                 colours=bytes([0, 1, 2, 3]), taxon_count=4, supports=True, lengths=True)
    given.update(changed)
    return given


@pytest.mark.parametrize("changed, message", [
    (dict(matrix_start=np.array([0, 15], np.int64).tobytes()), "fit together"),
    (dict(edges=np.zeros(15).tobytes()), "fit together"),
    (dict(taxa=np.array([0, 1, 2, 9], np.int32).tobytes()), "taxon id"),
    (dict(colours=bytes([0, 1, 2])), "taxon_count"),
    (dict(taxon_count=0), "taxon_count"),
    (dict(leaf_start=np.array([0, 5], np.int64).tobytes()), "fit together"),
    (dict(edges=b"\0" * 7), "partial cell"),
])
def test_native_weighing_refuses_inconsistent_arrays(changed, message):
    from torvane_tools._native import weighted_branch_sums

    assert weighted_branch_sums(**native_arguments()).shape == (1, 4)
    with pytest.raises(ValueError, match=message):
        weighted_branch_sums(**native_arguments(**changed))


def wastral_branches(path):
    """{split: the arrangements' splits and the numbers} of each annotated branch of wastral's -u 2 tree;
    a split is the smaller side's taxa (by sorted names), an arrangement's split that of its first
    two groups: f1 the node's two children, f2 its first child and sister, f3 its second and sister."""
    from torvane_tools.phylogeny.annotated_newick import read_species_tree

    tree = read_species_tree(path.read_text().strip(), internal_labels=True)
    every = frozenset(tree.name[v] for v in range(len(tree.parent)) if not tree.children[v])
    found = {}
    for v in range(len(tree.parent)):
        up = tree.parent[v]
        if "f1=" not in tree.name[v] or len(tree.children[v]) != 2 or up < 0 or len(tree.children[up]) != 2:
            continue
        sister = [w for w in tree.children[up] if w != v][0]
        first, second, beside = (frozenset(tree.name[x] for x in tree.leaves_below(w)) for w in tree.children[v] + [sister])
        numbers = dict(pair.split("=") for pair in tree.name[v].strip("[]").split(";"))
        splits = [canonical(first | second, every), canonical(first | beside, every), canonical(second | beside, every)]
        found[splits[0]] = (splits, {key: float(value) for key, value in numbers.items()})
    return found, every


def canonical(side, every):
    return min(side, every - side, key=sorted)


@pytest.mark.parametrize("weights", ["hybrid", "support", "length"])
def test_aster_weighted_scores_are_wastrals_on_1kp(weights):
    from pathlib import Path

    from datafiles import BUNDLED, shared

    genes = shared(Path("1kp-plants") / "1KP-genetrees.tre")
    folder = BUNDLED / "wastral_1kp"
    theirs, every = wastral_branches(folder / "{}.tre".format(weights))
    ours = score_species_tree((folder / "astral_tree.tre").read_text().strip(), str(genes), weights=weights,
                              normalisation="aster")
    compared = 0
    for row in range(len(ours.branches)):
        left, right, sister = (frozenset(ours.columns[key][row].split(",")) for key in ("L", "R", "S"))
        splits = [canonical(left | right, every), canonical(left | sister, every), canonical(right | sister, every)]
        if splits[0] not in theirs:
            continue
        their_splits, numbers = theirs[splits[0]]
        for index, key in enumerate(("f1", "f2", "f3")):
            # Their arrangement of the same split, wherever wastral's rerooting put it.
            their_key = ("f1", "f2", "f3")[their_splits.index(splits[index])]
            assert ours.columns[key][row] == pytest.approx(numbers[their_key], rel=1e-5, abs=1e-9), (row, key)
        assert ours.columns["pp1"][row] == pytest.approx(numbers["pp1"], rel=1e-5, abs=1e-9)
        assert ours.columns["length"][row] == pytest.approx(numbers["CULength"], rel=1e-5, abs=1e-9)
        compared += 1
    assert compared >= 95  # all but branches at wastral's root, which it writes without a sister
