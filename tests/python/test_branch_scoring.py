"""A species tree scored from its gene trees: the per-branch quartet supports against a brute force over
every one-per-group quartet and gene, the worked example with polytomies and missing taxa, and the
numbers ASTRAL, ASTER and TREE-QMC published or printed for the same trees."""
import functools
import itertools
import math
import operator
import random
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
from torvane_tools import InputError, expected_cfs, score_species_tree, score_species_trees  # noqa: E402
from torvane_tools.phylogeny.local_posterior import polytomy_p_value  # noqa: E402
from torvane_tools.phylogeny.annotated_newick import java_decimal_format, java_double, read_species_tree  # noqa: E402
from torvane_tools.phylogeny.branch_scoring import scored_branches  # noqa: E402

from datafiles import shared  # noqa: E402

WORKED_SPECIES = "(((a,(b,c))v,(((d,e),f),g)),(((h,i),k),j));"
WORKED_GENES = ["((b,c),(d,e));", "(((a,b,d,h),j),k);", "(((a,b,d),e),i);", "(((((a,b),f),i),j),k);",
                "(((a,b),(c,e)),h);", "((a,g),(b,k));"]
ANNOTATED = re.compile(r"'\[([^\]]*)\]':([^,);]+)")


def annotations(text):
    """The '[key=value;...]':length annotations of a tree, in the order written, as dicts of floats."""
    found = []
    for body, length in ANNOTATED.findall(text):
        values = {key: float(value) for key, value in (item.split("=") for item in body.split(";"))}
        values["length"] = float(length)
        found.append(values)
    return found


def gene_splits(text):
    """The leaf sets below the nodes of a gene tree (its splits, one side each), and its leaves."""
    tree = read_species_tree(text)
    leaves = {tree.name[v] for v in range(len(tree.parent)) if not tree.children[v]}
    return [{tree.name[leaf] for leaf in tree.leaves_below(v)} for v in range(1, len(tree.parent))], leaves


def brute_force(species, genes, normalisation):
    """Per scored branch, f1..f3 (LR|SO, RS|LO, LS|RO) and EN by a loop over every gene and every quartet
    of one taxon per group."""
    tree = read_species_tree(species)
    results = []
    for branch in scored_branches(tree):
        groups = [[tree.name[v] for v in group] for group in branch.groups]
        f = [0.0, 0.0, 0.0]
        genes_with_all = 0
        for text in genes:
            splits, leaves = gene_splits(text)
            shown = [0, 0, 0]
            quartets = 0
            for a, b, c, d in itertools.product(*groups):
                if not {a, b, c, d} <= leaves:
                    continue
                quartets += 1
                for index, (pair, other) in enumerate((({a, b}, {c, d}), ({b, c}, {a, d}), ({a, c}, {b, d}))):
                    if any(split & {a, b, c, d} in (pair, other) for split in splits):
                        shown[index] += 1
            divisor = sum(shown) if normalisation == "aster" else quartets
            genes_with_all += quartets > 0
            for index in range(3):
                f[index] += shown[index] / divisor if divisor else 0.0
        n = sum(f)
        if normalisation == "astral" and abs(n - genes_with_all) <= 0.001:
            n = genes_with_all
        if normalisation != "astral":
            f = [f[0], f[2], f[1]]
        results.append((f, n, functools.reduce(operator.mul, (len(group) for group in groups))))
    return results


def brute_force_quartet_score(species, genes):
    """Gene-tree quartets resolved as the species tree resolves them, and all resolved ones."""
    species_splits, _ = gene_splits(species)

    def topology(splits, four):
        for split in splits:
            side = split & four
            if len(side) == 2:
                return frozenset([frozenset(side), frozenset(four - side)])
        return None

    shown = total = 0
    for text in genes:
        splits, leaves = gene_splits(text)
        for four in map(set, itertools.combinations(sorted(leaves), 4)):
            resolved = topology(splits, four)
            if resolved is not None:
                total += 1
                shown += resolved == topology(species_splits, four)
    return shown, total


def random_newick(rng, names, polytomies, degrees=(2, 2, 3, 4)):
    nodes = list(names)
    while len(nodes) > 1:
        take = min(len(nodes), rng.choice(degrees) if polytomies else 2)
        picked = rng.sample(range(len(nodes)), take)
        joined = "(" + ",".join(nodes[i] for i in picked) + ")"
        nodes = [node for i, node in enumerate(nodes) if i not in picked] + [joined]
    return nodes[0] + ";"


@pytest.mark.parametrize("normalisation", ["astral", "aster", "treeqmc"])
@pytest.mark.parametrize("seed", range(4))
def test_branch_supports_equal_a_brute_force_over_quartets_and_genes(normalisation, seed):
    rng = random.Random(seed)
    names = ["s{}".format(i) for i in range(9)]
    species = random_newick(rng, names, polytomies=seed == 3, degrees=(2, 2, 2, 2, 3))
    genes = []
    for _ in range(12):
        kept = [name for name in names if rng.random() < 0.8]
        genes.append(random_newick(rng, kept if len(kept) >= 2 else names, polytomies=True))
    genes.append(random_newick(rng, names, polytomies=False))  # every taxon in some gene
    scores = score_species_tree(species, torvane.TreeSet.from_newick(genes), normalisation=normalisation, threads=2)
    expected = brute_force(species, genes, normalisation)
    assert len(scores.branches) == len(expected) > 0
    for row, (f, n, quartets) in enumerate(expected):
        got = [scores.columns[key][row] for key in ("f1", "f2", "f3")]
        assert got == pytest.approx(f, rel=1e-12, abs=1e-12)
        assert scores.columns["EN"][row] == pytest.approx(n, rel=1e-12)
        assert scores.columns["QC"][row] == quartets
    if seed == 3:  # a species tree with polytomies
        with pytest.raises(ValueError, match="without polytomies"):
            scores.quartet_score()
        return
    shown, total = brute_force_quartet_score(species, genes)
    assert scores.quartet_score(threads=2) == (shown, total, shown / total)


@pytest.mark.parametrize("normalisation, f, n", [
    ("astral", (2.0, 0.5, 1.0), 3.5),
    ("treeqmc", (2.0, 1.0, 0.5), 3.5),  # the same, its f2 being LS|RO
    ("aster", (2.5, 1.0, 0.5), 4.0),
])
def test_worked_example_with_polytomies_and_missing_taxa(normalisation, f, n):
    scores = score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(WORKED_GENES), normalisation=normalisation)
    tree = scores.tree
    row = [tree.name[scores.branches[i].node] for i in range(len(scores.branches))]
    v = next(i for i, branch in enumerate(scores.branches) if set(scores.columns["R"][i].split(",")) == {"b", "c"}
             and scores.columns["L"][i] == "a")
    assert len(row) == len(scores.branches)
    assert [scores.columns[key][v] for key in ("f1", "f2", "f3")] == list(f)
    assert scores.columns["EN"][v] == n
    assert [scores.columns[key][v] for key in ("q1", "q2", "q3")] == pytest.approx([x / n for x in f])
    assert set(scores.columns["S"][v].split(",")) == set("defg") and set(scores.columns["O"][v].split(",")) == set("hijk")


def test_one_native_call_scores_many_species_trees_as_each_alone():
    genes = torvane.TreeSet.from_newick(WORKED_GENES + ["(((a,b),(c,d)),((e,f),(g,(h,(i,(j,k))))));"])
    rng = random.Random(5)
    species = [random_newick(rng, list("abcdefghijk"), polytomies=False) for _ in range(6)]
    together = list(score_species_trees(species, genes))
    for text, scored in zip(species, together):
        alone = score_species_tree(text, genes)
        assert scored.newick(2) == alone.newick(2)


def test_species_tree_polytomies_and_the_root_are_skipped_as_astral_skips_them():
    # a polytomy below a branch (x, z) or above it (y's parent z) leaves it out, and so does a root
    # of two children beside one of them (t); a root of two binary clades gives its one branch to both.
    def scored(text):
        tree = read_species_tree(text)
        return {"".join(sorted(tree.name[leaf] for leaf in tree.leaves_below(branch.node))) for branch in scored_branches(tree)}

    assert scored("(((a,b,c)x,(d,e)y,f)z,((g,h)u,(i,j)w)t);") == {"gh", "ij"}
    assert scored("(((a,b,c)x,(d,e)y)z,((g,h)u,(i,j)w)t);") == {"de", "abcde", "ghij", "gh", "ij"}
    tree = read_species_tree("(a,(b,((c,d),e)));")
    assert [sorted(tree.name[leaf] for leaf in tree.leaves_below(branch.node)) for branch in scored_branches(tree)] == [["c", "d"], ["c", "d", "e"]]


YEAST = "peer_expectations/astral-annotations/yeast/"


def yeast_scores(normalisation, species=None):
    genes = shared("yeast-rokas2003/dataYeastRokas")
    if species is None:
        species = shared(YEAST + "species.tre").read_text()
    return score_species_tree(species.strip(), str(genes), normalisation=normalisation)


def assert_same_annotations(ours, theirs, rel=1e-12, keys=None):
    assert len(ours) == len(theirs)
    for mine, published in zip(ours, theirs):
        for key in keys or published:
            assert mine[key] == pytest.approx(published[key], rel=rel, abs=rel), key


def test_yeast_astral_t2_t10_and_freq_quad():
    scores = yeast_scores("astral")
    published = shared(YEAST + "astral-5.7.8-t2.tre").read_text()
    ours = scores.newick(2)
    assert_same_annotations(annotations(ours), annotations(published), rel=1e-12)
    # f, q, EN, QC and the lengths are written digit for digit as ASTRAL writes them.
    strip_pp = re.compile(r"pp\d=[^;]*;")
    assert strip_pp.sub("", ours) == strip_pp.sub("", published.strip())
    assert scores.newick(10) == shared(YEAST + "astral-5.7.8-t10.tre").read_text().strip()
    log = shared(YEAST + "astral-5.7.8-t10.log").read_text().splitlines()
    rows = [[float(x) for x in line.split()] for line in log if re.match(r"^[0-9.]+ [0-9.]+ [0-9.]+ [0-9.]+ ", line)]
    assert [row[4] for row in rows] == pytest.approx(list(scores.columns["p_polytomy"]), rel=1e-9)
    assert_freq_quad(scores.freq_quad(), shared(YEAST + "astral-5.7.8-t16-freqQuad.csv").read_text())


def assert_freq_quad(ours, published):
    """Cell for cell: names, quadripartitions, f and EN as written; pp to 1e-12."""
    mine = [line.split("\t") for line in ours.splitlines()]
    theirs = [line.split("\t") for line in published.splitlines()]
    assert len(mine) == len(theirs)
    for a, b in zip(mine, theirs):
        assert a[:3] + a[4:] == b[:3] + b[4:]
        assert float(a[3]) == pytest.approx(float(b[3]), abs=1e-12)


def test_yeast_aster_normalisation_matches_astral4():
    published = shared(YEAST + "astral4-u2.tre").read_text()
    # scored on astral4's own tree, whose child order sets which alternative is its f2
    scores = yeast_scores("aster", species=re.sub(r"'\[[^\]]*\]'|:0", "", published))
    theirs = [a for a in annotations(published) if "f1" in a]
    ours = [{"f1": scores.columns["f1"][i], "f2": scores.columns["f2"][i], "f3": scores.columns["f3"][i],
             "q1": scores.columns["q1"][i], "q2": scores.columns["q2"][i], "q3": scores.columns["q3"][i],
             "pp1": scores.columns["pp1"][i], "pp2": scores.columns["pp2"][i], "pp3": scores.columns["pp3"][i],
             "CULength": scores.columns["length"][i]} for i in range(len(scores.branches))]
    assert len(ours) == len(theirs)
    for mine, printed in zip(ours, theirs):
        for key in mine:
            assert mine[key] == pytest.approx(printed[key], rel=5e-6), key


@pytest.mark.parametrize("species, genes, shown, total, normalised", [
    # the runs' logs: "Final quartet score is" and "Number of quartet trees in the gene trees"
    ("peer_expectations/astral-annotations/song_mammals.tre", "song-mammals/song_mammals.424.gene.tre",
     25526915, 28003080, 0.9115752624354179),
    (YEAST + "species.tre", "yeast-rokas2003/dataYeastRokas", 6377, 7112, 0.8966535433070866),
    ("peer_expectations/astral-annotations/species-trees/1kp.astral-5.7.8.tre", "1kp-plants/1KP-genetrees.tre",
     339023690, None, 0.8946722590876793),
])
def test_quartet_score_is_astrals(species, genes, shown, total, normalised):
    scores = score_species_tree(shared(species).read_text().strip(), str(shared(genes)))
    got = scores.quartet_score()
    assert got[0] == shown and (total is None or got[1] == total) and got[2] == normalised


def test_yeast_treeqmc_normalisation_writes_treeqmc_tree():
    scores = yeast_scores("treeqmc")
    assert scores.newick(2) == shared(YEAST + "treeqmc-4.1.5-supportonly.tre").read_text().strip()


def test_song_mammals_freq_quad_and_lengths_of_astral_5_7_8_with_lambda_2():
    folder = "peer_expectations/astral-annotations/"
    species = shared(folder + "song_mammals.tre").read_text().strip()
    scores = score_species_tree(species, str(shared("song-mammals/song_mammals.424.gene.tre")), lambda_=2.0)
    assert_freq_quad(scores.freq_quad(), shared(folder + "freqQuad.csv").read_text())
    # the -t 16 tree: N<i> names, pp to 2 decimals and the lengths digit for digit
    assert scores.newick(16) == species


def test_song_mammals_default_astral_5_6_3_tree():
    published = shared("peer_expectations/astral-annotations/song_mammals.astral-5.6.3-default.tre").read_text().strip()
    scores = score_species_tree(published, str(shared("song-mammals/song_mammals.424.gene.tre")))
    assert scores.newick(3) == published


def test_treeqmc_sim14_supports_and_lengths():
    folder = "peer_expectations/astral-annotations/treeqmc-sim14/"
    published = shared(folder + "treeqmc_ngen100.tre").read_text().strip()
    scores = score_species_tree(published, str(shared(folder + "simulated-gene-trees_ngen100.tre")), normalisation="treeqmc")
    # TREE-QMC also writes zeros on the root's branch, which is a leaf's (galGal's) and not scored here.
    printed = [body for body in ANNOTATED.findall(published) if "EN=0.000000" not in body[0]]
    assert ANNOTATED.findall(scores.newick(2)) == printed


def test_phylonetworks_raxmltrees_astral_lengths():
    published = shared("peer_expectations/astral-annotations/phylonetworks-raxmltrees-astral.tre").read_text().splitlines()[101]
    scores = score_species_tree(published, str(shared("phylonetworks-snaq/raxmltrees.tre")))
    assert re.findall(r":([0-9.]+)", scores.newick(1)) == re.findall(r":([0-9.]+)", published)


@pytest.mark.parametrize("value, text", [
    (61.0, "61.0"), (0.6354166666666666, "0.6354166666666666"), (3.4513277435715444e-9, "3.4513277435715444E-9"),
    (1e7, "1.0E7"), (1234567.5, "1234567.5"), (0.001, "0.001"), (9e-4, "9.0E-4"), (0.0, "0.0"), (1.0, "1.0"),
    (2.5e20, "2.5E20"), (float("nan"), "NaN"),
])
def test_numbers_are_written_as_java_writes_doubles(value, text):
    assert java_double(value) == text


@pytest.mark.parametrize("value, digits, text", [
    (0.894, 2, "0.89"), (1.0, 2, "1"), (0.905, 2, "0.9"), (0.915, 2, "0.92"), (63.5416, 2, "63.54"),
    (3.4e-9, 5, "0"), (0.000125, 5, "0.00012"), (1234.5, 2, "1,234.5"),
])
def test_decimal_format_rounds_half_even_as_java(value, digits, text):
    assert java_decimal_format(value, digits) == text


def test_polytomy_test_declines_few_genes():
    assert math.isnan(polytomy_p_value(10.0, 2.0, 3.0, 15.0))
    assert polytomy_p_value(10.0, 10.0, 10.0, 30.0) == 1.0


@pytest.mark.parametrize("species, message", [
    ("((a,b),(c,d)", "ends before its ';'"),
    ("((a,b),(c,d));x", "text after the tree's ';'"),
    ("((a,b),(c,d)));", "a ')' without its '('"),
    ("((a,b),,(c,d));", "an empty leaf"),
    ("((a),b,c,d);", "a node with a single child"),
    ("((a,b),(c,a));", "taxa named on two leaves: a"),
    ("((a,b),c);", "at least 4"),
    ("((a,b),(c,(d,zz)));", "taxa in no gene tree: zz"),
    ("((a,b),(c,(d,(e,(f,g)))));", "missing from the species tree: h, i, j, k"),
    ("((a,b),(c,d)):x;", "is not a number"),
])
def test_bad_species_trees_are_refused_with_their_reason(species, message):
    with pytest.raises(InputError, match=re.escape(message)):
        score_species_tree(species, torvane.TreeSet.from_newick(WORKED_GENES))


@pytest.mark.parametrize("options", [{"lambda_": 0.0}, {"lambda_": -1.0}, {"normalisation": "bpp"}])
def test_bad_options_are_refused(options):
    with pytest.raises(ValueError):
        score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(WORKED_GENES), **options)


def test_mapping_scores_individuals_as_their_species():
    genes = [gene.replace("a", "a1").replace("b", "b1") for gene in WORKED_GENES]
    genes.append("((a1,a2),(c,(b1,d)));")
    mapping = {"a1": "a", "a2": "a", "b1": "b"}
    mapped = score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(genes), species_map=mapping, strict=False)
    renamed = [gene.replace("a2", "a").replace("a1", "a").replace("b1", "b") for gene in genes[:-1]]
    # the extra gene holds two individuals of a: each of its quartets takes one of them
    direct = score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(renamed))
    assert mapped.columns["EN"][0] >= direct.columns["EN"][0]
    with pytest.raises(InputError, match="taxa in no gene tree: a, b"):
        score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(genes))


def test_branch_quartets_refuses_malformed_groups():
    genes = torvane.TreeSet.from_newick(WORKED_GENES)
    with pytest.raises(TypeError):
        genes.branch_quartets("0123")
    with pytest.raises(ValueError):
        genes.branch_quartets(bytes(len(genes.taxa()) + 1))
    with pytest.raises(ValueError):
        genes.branch_quartets(bytes([5]) * len(genes.taxa()))


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


@pytest.fixture
def worked_files(tmp_path):
    species = tmp_path / "species.tre"
    rng = random.Random(2)
    species.write_text(WORKED_SPECIES + "\n" + random_newick(rng, list("abcdefghijk"), polytomies=False) + "\n")
    genes = tmp_path / "genes.tre"
    genes.write_text("".join(line + "\n" for line in WORKED_GENES))
    return species, genes


def test_score_command_writes_one_annotated_tree_a_species_tree_and_the_tables(worked_files, tmp_path):
    species, genes = worked_files
    out, quads, table = tmp_path / "out.tre", tmp_path / "fq.csv", tmp_path / "branches.csv"
    done = torvane_command("score", species, genes, "-t", "16", "-o", out, "--freq-quad", quads, "--table", table, "--lambda", "2")
    assert done.returncode == 0, done.stderr
    expected = list(score_species_trees(species.read_text().split(), torvane.TreeSet.from_newick(WORKED_GENES), lambda_=2.0))
    assert out.read_text().splitlines() == [scores.newick(16) for scores in expected]
    assert quads.read_text() == "".join(scores.freq_quad() for scores in expected)
    rows = table.read_text().splitlines()
    assert rows[0].startswith("tree,node,L,R,S,O,f1,f2,f3,EN") and len(rows) == 1 + sum(len(s.branches) for s in expected)
    plain = torvane_command("score", species, genes, "--normalisation", "aster", "-q", "--quartet-score")
    aster = score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(WORKED_GENES), normalisation="aster")
    assert plain.returncode == 0 and plain.stdout.splitlines()[0] == aster.newick(2)
    shown, total, normalised = aster.quartet_score()
    assert "species tree 1: quartet score {} of {}, normalised {}".format(shown, total, normalised) in plain.stderr


@pytest.mark.parametrize("arguments, status, message", [
    (["--lambda", "0"], 2, "expected a positive number"),
    (["--freq-quad", "x.csv"], 2, "--freq-quad needs --annotation 16"),
    (["-o", "GENES"], 2, "is the input"),
])
def test_score_command_refuses_bad_usage(worked_files, arguments, status, message):
    species, genes = worked_files
    done = torvane_command("score", species, genes, *[genes if a == "GENES" else a for a in arguments])
    assert done.returncode == status and message in done.stderr and "Traceback" not in done.stderr


def test_score_command_names_the_bad_species_tree(tmp_path, worked_files):
    _, genes = worked_files
    species = tmp_path / "bad.tre"
    species.write_text(WORKED_SPECIES + "\n((a,b),(c,(d,zz)));\n")
    out = tmp_path / "out.tre"
    done = torvane_command("score", species, genes, "-o", out)
    assert done.returncode == 1 and "species tree 2: taxa in no gene tree: zz" in done.stderr
    assert "Traceback" not in done.stderr and not out.exists()


def test_expected_cfs_of_a_hand_made_tree():
    table = expected_cfs("(t5,((t1,t2):0.25,(t3,t4):1):0.5);")
    first = [float(table[key][1]) for key in ("CF12_34", "CF13_24", "CF14_23")]  # t1,t2,t3,t5: t = 0.25
    assert [round(x, 6) for x in first] == [0.480799, 0.2596, 0.2596]
    msc = expected_cfs("((t1,t2):0.25,(t3,t4));", convention="mscquartets")
    assert float(msc["CF13_24"][0]) == pytest.approx(math.exp(-0.5) / 3)


@pytest.mark.parametrize("seed", range(3))
def test_expected_cfs_equal_the_lengths_of_the_branches_splitting_each_quartet(seed):
    rng = random.Random(seed)
    names = ["x{}".format(i) for i in range(8)]
    text = random_newick(rng, names, polytomies=True, degrees=(2, 2, 3))
    lengths = iter(rng.uniform(0.0, 2.0) for _ in range(100))
    text = re.sub(r"\)", lambda match: "):{:.4f}".format(next(lengths)), text[:-1]) + ";"
    text = re.sub(r":[0-9.]+;$", ";", text)
    tree = read_species_tree(text)
    splits = []
    for v in range(1, len(tree.parent)):
        below = {tree.name[leaf] for leaf in tree.leaves_below(v)}
        if tree.children[v] and 2 <= len(below) <= len(names) - 2:
            splits.append((below, tree.length[v]))
    table = expected_cfs(text)
    for row in range(len(table["t1"])):
        four = [table[key][row] for key in ("t1", "t2", "t3", "t4")]
        # the branches that split the quartet in two pairs all split it the same way
        cutting = [(frozenset(set(four) & below), length) for below, length in splits if len(set(four) & below) == 2]
        t = sum(length for _, length in cutting)
        for column, other in zip(("CF12_34", "CF13_24", "CF14_23"), (1, 2, 3)):
            pair = frozenset([four[0], four[other]])
            shown = any(side in (pair, frozenset(four) - pair) for side, _ in cutting)
            expected = 1 - 2 / 3 * math.exp(-t) if shown else math.exp(-t) / 3
            assert float(table[column][row]) == pytest.approx(expected, rel=1e-12)


def test_expected_cfs_refuse_a_tree_without_internal_lengths():
    with pytest.raises(InputError, match="without a length"):
        expected_cfs("((a,b),(c,(d,e)):1);")


def test_fit_table_sets_observed_beside_expected_cfs_and_the_t1_test():
    from torvane_tools import fit_table, test_table

    genes = str(shared("yeast-rokas2003/dataYeastRokas"))
    species = shared(YEAST + "species.tre").read_text().strip()
    table = fit_table(species, genes)
    annotated = score_species_tree(species, genes).newick(3)
    expected = expected_cfs(annotated)
    tested = test_table(genes, tree_test="T1", species_tree=species, omit=True)
    counts = np.stack([np.asarray(tested[key], dtype=float) for key in ("12|34", "13|24", "14|23")], axis=1)
    observed = counts / counts.sum(axis=1)[:, None]
    for index, key in enumerate(("CF12_34", "CF13_24", "CF14_23")):
        assert np.asarray(table[key]) == pytest.approx(observed[:, index])
        assert np.asarray(table["exp" + key]) == pytest.approx(np.asarray(expected[key]))
    assert np.asarray(table["p_T1"]) == pytest.approx(np.asarray(tested["p_T1"]))
    assert np.asarray(table["deviation"]) == pytest.approx(
        np.abs(observed - np.stack([np.asarray(expected[k]) for k in ("CF12_34", "CF13_24", "CF14_23")], axis=1)).max(axis=1))


def test_fit_command_writes_the_table(tmp_path):
    species = tmp_path / "species.tre"
    species.write_text(shared(YEAST + "species.tre").read_text())
    out = tmp_path / "fit.csv"
    done = torvane_command("fit", species, shared("yeast-rokas2003/dataYeastRokas"), "-o", out)
    assert done.returncode == 0, done.stderr
    lines = out.read_text().splitlines()
    assert lines[0] == "t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes,expCF12_34,expCF13_24,expCF14_23,deviation,p_T1"
    assert len(lines) == 1 + 70
    two = tmp_path / "two.tre"
    two.write_text(species.read_text() * 2)
    refused = torvane_command("fit", two, shared("yeast-rokas2003/dataYeastRokas"))
    assert refused.returncode == 1 and "fit takes one species tree" in refused.stderr


def test_score_command_maps_individuals_to_species(tmp_path):
    species = tmp_path / "species.tre"
    species.write_text(WORKED_SPECIES + "\n")
    genes = tmp_path / "genes.tre"
    lines = [gene.replace("a", "a1") for gene in WORKED_GENES] + ["((a1,a2),(c,(b,d)));"]
    genes.write_text("".join(line + "\n" for line in lines))
    mapping = tmp_path / "map.txt"
    # Read strictly: every leaf named, the species of one individual by its own name.
    mapping.write_text("a:a1,a2\n" + "".join("{0}:{0}\n".format(name) for name in "bcdefghijk"))
    done = torvane_command("score", species, genes, "--species-map", mapping)
    assert done.returncode == 0, done.stderr
    expected = score_species_tree(WORKED_SPECIES, torvane.TreeSet.from_newick(lines), species_map={"a1": "a", "a2": "a"}, strict=False)
    assert done.stdout == expected.newick(2) + "\n"
