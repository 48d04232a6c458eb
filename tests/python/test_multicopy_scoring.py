"""Species trees scored against gene-family trees through score_species_tree and `torvane score`:
ASTRAL-Pro 3's support against what astral-pro3 printed for multitree.nw, the families decomposed
against DISCO's decomposition of it, and the command's refusals."""
import csv
import random
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools.errors import InputError  # noqa: E402
from torvane_tools.phylogeny.astral_pro import rooted_beside  # noqa: E402
from torvane_tools.phylogeny.branch_scores import COLUMNS  # noqa: E402
from torvane_tools.phylogeny.branch_scoring import score_species_tree  # noqa: E402
from torvane_tools.phylogeny.families import PolytomyWarning  # noqa: E402

from datafiles import random_tree, shared  # noqa: E402

PEERS = "peer_expectations/multicopy/"
ANNOTATION = re.compile(r"'(\[[^\]]*\])'")


def run(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


@pytest.fixture(scope="module")
def multitree():
    return str(shared("aster-multicopy26/multitree.nw"))


@pytest.fixture(scope="module")
def printed():
    """astral-pro3's -u 2 tree, and the species tree it annotates without its annotations."""
    text = shared(PEERS + "astral-pro3-u2.tre").read_text().strip()
    return text, ANNOTATION.sub("", text)


@pytest.fixture(scope="module")
def astral_pro(multitree, printed):
    return score_species_tree(printed[1], multitree, multicopy="astral-pro")


def as_coalescent_lengths(text):
    """astral-pro3's -u 2 tree as it writes it with --length CULength: no SULength in the annotations,
    each scored branch's CULength as its length, leaves and unscored nodes without one."""
    text = re.sub(r"'\[SULength=[^;\]]*\]':[^,()]*", "", text)
    text = re.sub(r"'\[CULength=([^;]*);SULength=[^;]*;([^\]]*)\]':[^,()]*", r"'[CULength=\1;\2]':\1", text)
    return re.sub(r"([(,][^(),:']+):[^,()]*", r"\1", text)


def test_annotated_tree_and_score_equal_astral_pro3(astral_pro, printed):
    assert astral_pro.newick() == printed[0]
    assert astral_pro.newick(length="CULength") == as_coalescent_lengths(printed[0])
    assert len(ANNOTATION.findall(astral_pro.newick(length="CULength"))) == 23
    log = shared(PEERS + "astral-pro3-u2.log").read_text()
    score = int(re.search(r"^Score: (\d+)", log, re.M).group(1))
    total = int(re.search(r"^#EqQuartets: (\d+)", log, re.M).group(1))
    assert astral_pro.quartet_score() == (score, total, score / total)


def test_freq_quad_is_astral_pro3_s(astral_pro, multitree, printed, tmp_path):
    """The -u 3 table as astral-pro3 wrote it, to the byte, from the function and the command."""
    theirs = shared(PEERS + "astral-pro3-u3-freqQuad.csv").read_text()
    assert astral_pro.freq_quad() == theirs
    species = tmp_path / "species.tre"
    species.write_text(printed[1] + "\n")
    done = run("score", species, multitree, "--multicopy", "astral-pro", "--annotation", "16", "-q",
               "-o", tmp_path / "annotated.tre", "--freq-quad", tmp_path / "quad.csv")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "quad.csv").read_text() == theirs
    assert (tmp_path / "annotated.tre").read_text() == astral_pro.newick() + "\n"
    two_clades = score_species_tree("((A,B),(C,D));", ["((A,B),(C,D));", "((A,C),(B,D));"], multicopy="astral-pro")
    with pytest.raises(ValueError, match="rooted beside a leaf"):
        two_clades.freq_quad()


def test_table_equals_freqquad(astral_pro):
    """Each row's groups, f1..f3 (LR|SO, LS|RO, RS|LO), EN and pp as astral-pro3's -u 3 prints the
    branch's three arrangements, t1 {L}|{R}#{S}|{O}, t2 {O}|{R}#{S}|{L}, t3 {L}|{O}#{S}|{R}."""
    rows = list(csv.reader(shared(PEERS + "astral-pro3-u3-freqQuad.csv").open(), delimiter="\t"))
    printed = {}
    for node, arrangement, quadripartition, pp, f, en in rows:
        groups = [frozenset(group.strip("{}").split(",")) for group in re.split(r"[|#]", quadripartition)]
        printed[(node, arrangement)] = (groups, pp, f, en)
    table = astral_pro.table()
    assert len(table) == len(rows) // 3 == 23
    names = {}
    for node in sorted({key[0] for key in printed}):
        groups = printed[(node, "t1")][0]
        names[(groups[0], groups[1], groups[2], groups[3])] = node
    g6 = "{:.6g}".format
    for _, row in table.iterrows():
        left, right, sister, rest = (frozenset(row[key].split(",")) for key in ("L", "R", "S", "O"))
        node = names[(left, right, sister, rest)]
        assert printed[(node, "t2")][0] == [rest, right, sister, left]
        assert printed[(node, "t3")][0] == [left, rest, sister, right]
        for index in (1, 2, 3):
            _, pp, f, en = printed[(node, "t{}".format(index))]
            assert (g6(row["pp{}".format(index)]), g6(row["f{}".format(index)]), g6(row["EN"])) == (pp, f, en)
        assert row["QC"] == len(left) * len(right) * len(sister) * len(rest)
        assert row["q1"] == pytest.approx(row["f1"] / row["EN"], rel=1e-15)
        assert np.isnan(row["p_polytomy"])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_single_copy_families_score_as_complete_gene_trees(seed):
    """Families of one copy a species, every species in each, binary: ASTRAL-Pro's frequencies are
    the plain quartet counts of each branch, which the single-copy scoring gives with ASTER's order
    of the arrangements (f2 = LS|RO). Every branch but the second clade below a two-clade root (one
    branch, carried by the first) is in both, with the same groups, lengths and quartet score."""
    rng = random.Random(seed)
    names = ["s{}".format(i) for i in range(rng.randint(5, 9))]
    genes = [random_tree(rng, names) for _ in range(25)]
    species = random_tree(rng, names)  # its root's children clades or not
    families = score_species_tree(species, genes, multicopy="astral-pro")
    single = score_species_tree(species, genes, normalisation="aster")
    plain = score_species_tree(species, genes)
    rows = {node: at for at, node in enumerate(single.columns["node"].tolist())}
    ours = families.columns["node"].tolist()
    assert set(ours) <= set(rows) and len(rows) - len(ours) <= 1
    picked = [rows[node] for node in ours]
    for key in ("L", "R", "S", "O", "QC"):
        assert families.columns[key].tolist() == single.columns[key][picked].tolist(), key
    for key in ("f1", "f2", "f3", "EN", "q1", "q2", "q3"):
        np.testing.assert_allclose(families.columns[key], single.columns[key][picked], rtol=1e-12, err_msg=key)
    np.testing.assert_allclose(families.columns["length"], plain.columns["length"][picked], rtol=1e-12)
    assert families.quartet_score()[:2] == plain.quartet_score()[:2]


def test_decompose_scores_disco_trees(multitree, printed, tmp_path):
    """--multicopy decompose scores what DISCO's decomposition of the families scores, through the
    function and the command; and the command's table is the function's columns."""
    disco = [line for line in shared(PEERS + "disco-1.4.0-multitree.trees").read_text().splitlines() if line.strip()]
    mine = score_species_tree(printed[1], multitree, multicopy="decompose")
    theirs = score_species_tree(printed[1], torvane.TreeSet.from_newick(disco))
    for key in COLUMNS:
        if mine.columns[key].dtype == object:
            assert mine.columns[key].tolist() == theirs.columns[key].tolist(), key
        else:
            np.testing.assert_allclose(mine.columns[key], theirs.columns[key], rtol=1e-13, err_msg=key)
    species = tmp_path / "species.tre"
    species.write_text(printed[1] + "\n")
    done = run("score", species, multitree, "--multicopy", "decompose", "--table", tmp_path / "table.csv", "-q")
    assert done.returncode == 0, done.stderr
    assert done.stdout == mine.newick(2) + "\n"
    table = list(csv.DictReader((tmp_path / "table.csv").open()))
    assert [float(row["f1"]) for row in table] == mine.columns["f1"].tolist()


def test_command_writes_the_function_s_outputs(multitree, printed, astral_pro, tmp_path):
    species = tmp_path / "species.tre"
    species.write_text(printed[1] + "\n" + printed[1] + "\n")
    out, table = tmp_path / "annotated.tre", tmp_path / "table.csv"
    done = run("score", species, multitree, "--multicopy", "astral-pro", "-o", out, "--table", table, "--quartet-score", "-q")
    assert done.returncode == 0, done.stderr
    assert out.read_text() == (astral_pro.newick() + "\n") * 2
    rows = list(csv.DictReader(table.open()))
    assert len(rows) == 2 * len(astral_pro.columns["node"])
    for row, f2, en in zip(rows, astral_pro.columns["f2"].tolist(), astral_pro.columns["EN"].tolist()):
        assert (float(row["f2"]), float(row["EN"])) == (f2, en)
    assert done.stderr.count("quartet score 3992866 of 5710566") == 2


def test_unrooted_and_rerooted_species_trees(astral_pro, multitree, printed):
    """An unrooted species tree is rooted beside the families' first species, as astral-pro3 roots it,
    and gives its text; rooted elsewhere, every branch keeps its support and lengths but the leaves'."""
    bare = re.sub(r":[^,()]*", "", printed[1])
    assert bare.startswith("((19,") and bare.endswith("),21);")
    unrooted = "(19," + bare[len("((19,"):-len("),21);")] + ",21);"
    assert score_species_tree(unrooted, multitree, multicopy="astral-pro").newick() == printed[0]
    elsewhere = score_species_tree(rooted_beside(bare, "5"), multitree, multicopy="astral-pro")

    def branches(scores):
        return sorted(tuple("{:.6g}".format(value) for value in (row.f[0], sum(row.f), row.cu_length, row.su_length))
                      for row in scores.support)
    assert branches(elsewhere) == branches(astral_pro)
    assert len(branches(astral_pro)) == 23
    assert elsewhere.newick(length="CULength").endswith(",5);")


def test_command_lengths_and_polytomy_warning(tmp_path):
    """--length picks the lengths the function writes; a family with a polytomy is said once, as a
    warning of the command, whatever the number of such families."""
    families, species = tmp_path / "families.tre", tmp_path / "species.tre"
    texts = ["((A_1:1,B_1:2,C_1:1):1,(D_1:1,A_2:3):2);", "((A_1:1,B_1:1):1,(C_1:2,D_1:1):1);", "(A_1,(B_1,C_1,D_1));"]
    families.write_text("\n".join(texts) + "\n")
    species.write_text("((A,B),(C,D));\n")
    with pytest.warns(PolytomyWarning, match="family tree 1 "):
        scores = score_species_tree("((A,B),(C,D));", texts, multicopy="astral-pro", species_delimiter="_")
    for options, expected in (([], scores.newick()), (["--length", "CULength"], scores.newick(length="CULength"))):
        done = run("score", species, families, "--multicopy", "astral-pro", "--species-delimiter", "_", "-q", *options)
        assert done.returncode == 0 and done.stdout == expected + "\n", done.stderr
        assert done.stderr.count("torvane: warning: family tree 1 ") == 1 and "polytomy" in done.stderr
    assert "SULength" in scores.newick() and "SULength" not in scores.newick(length="CULength")


def test_species_from_labels_and_map(tmp_path):
    """The species of a family's leaves by delimiter (first or last) or by map give the same support
    as the families written with species labels."""
    rng = random.Random(7)
    names = ["A", "B", "C", "D", "E"]
    plain = [random_tree(rng, [rng.choice(names) for _ in range(rng.randint(4, 10))]) for _ in range(30)]
    counter = iter(range(10 ** 6))
    tagged = [re.sub(r"([A-E])", lambda m: "{}_x_{}".format(m.group(1), next(counter)), line) for line in plain]
    species = "((A,B),(C,(D,E)));"
    expected = score_species_tree(species, plain, multicopy="astral-pro").newick()
    assert score_species_tree(species, tagged, multicopy="astral-pro", species_delimiter="_").newick() == expected
    up_to_last = score_species_tree(re.sub(r"([A-E])", r"\1_x", species), tagged,
                                    multicopy="astral-pro", species_delimiter="_", species_field="last")
    assert set(up_to_last.columns["L"]) >= {"A_x"} and up_to_last.newick().replace("_x", "") == expected
    mapping = {label: label[0] for line in tagged for label in re.findall(r"[A-E]_x_\d+", line)}
    assert score_species_tree(species, tagged, multicopy="astral-pro", species_map=mapping).newick() == expected
    families, map_file = tmp_path / "families.tre", tmp_path / "map.csv"
    families.write_text("\n".join(tagged) + "\n")
    map_file.write_text("species,individual\n" + "".join("{},{}\n".format(s, label) for label, s in mapping.items()))
    (tmp_path / "species.tre").write_text(species + "\n")
    for options in (["--species-delimiter", "_"], ["--species-map", map_file]):
        done = run("score", tmp_path / "species.tre", families, "--multicopy", "astral-pro", "-q", *options)
        assert done.returncode == 0 and done.stdout == expected + "\n", done.stderr


@pytest.mark.parametrize("arguments, message", [
    ({"multicopy": "disco"}, "multicopy must be one of"),
    ({"species_delimiter": "_"}, "multicopy must be one of"),
    ({"multicopy": "astral-pro", "normalisation": "aster"}, "own normalisation"),
    ({"multicopy": "astral-pro", "lambda_": 2.0}, "own normalisation"),
    ({"multicopy": "astral-pro", "keep_largest": True}, "need multicopy='decompose'"),
    ({"multicopy": "decompose", "families": "treeset"}, "a TreeSet holds one copy"),
])
def test_function_refuses_combinations(arguments, message):
    families = ["((A,B),(C,D));", "((A,C),(B,D));"]
    arguments = dict(arguments)
    if arguments.pop("families", None) == "treeset":
        families = torvane.TreeSet.from_newick(families)
    with pytest.raises(ValueError, match=re.escape(message)):
        score_species_tree("((A,B),(C,D));", families, **arguments)


@pytest.mark.parametrize("species, families, message", [
    ("((A,B),(C,(D,E)));", ["((A_1,B_1),(C_1,D_1));"], "taxa in no gene tree: E"),
    ("((A,B,C),D);", ["((A_1,B_1),(C_1,D_1));"], "rooted binary species tree"),
    ("((A,B),(C,D));", ["((A_1,B_1),(C_1,Q));"], "map to no species: 'Q'"),
    ("((A,B),(C,D));", ["((A_1,B_1),(C_1,(D_1,E_1)));"], "gene-tree taxa missing from the species tree: E"),
])
def test_bad_input_is_named(species, families, message):
    with pytest.raises(InputError, match=re.escape(message)):
        score_species_tree(species, families, multicopy="astral-pro", species_delimiter="_")


@pytest.mark.parametrize("options, code, message", [
    (["--species-delimiter", "_"], 2, "--species-delimiter needs --multicopy"),
    (["--keep-largest"], 2, "--keep-largest needs --multicopy"),
    (["--multicopy", "astral-pro", "--annotation", "3"], 2, "no --annotation 3"),
    (["--multicopy", "astral-pro", "--lambda", "2"], 2, "no --lambda 2.0"),
    (["--multicopy", "astral-pro", "--normalisation", "treeqmc"], 2, "no --normalisation treeqmc"),
    (["--multicopy", "astral-pro", "--min-species", "5"], 2, "no --min-species"),
    (["--multicopy", "decompose", "--species-field", "last"], 2, "--species-field needs --species-delimiter"),
    (["--multicopy", "decompose", "--species-delimiter", "_", "--species-map", "MAP"], 2, "not both"),
    (["--multicopy", "astral-pro", "--species-delimiter", "-"], 1, "map to no species"),
    (["--multicopy", "decompose", "--species-delimiter", "-"], 1, "map to no species"),
    (["--multicopy", "astral-pro", "--species-delimiter", "_", "SPECIES=((A,B,C),D);"], 1, "rooted binary"),
    (["--multicopy", "decompose", "--species-delimiter", "_", "SPECIES=((A,B),(C,(D,F)));"], 1, "taxa in no gene tree: F"),
])
def test_command_refusals(tmp_path, options, code, message):
    families, species, out, table = (tmp_path / name for name in ("families.tre", "species.tre", "out.tre", "table.csv"))
    families.write_text("((A_1,B_1),(C_1,(D_1,D_2)));\n((A_2,C_2),(B_2,D_3));\n")
    (tmp_path / "map.csv").write_text("species,individual\nA,A_1\n")
    species.write_text("((A,B),(C,D));\n")
    arguments = []
    for option in options:
        if option.startswith("SPECIES="):
            species.write_text(option[len("SPECIES="):] + "\n")
        else:
            arguments.append(tmp_path / "map.csv" if option == "MAP" else option)
    done = run("score", species, families, "-o", out, "--table", table, "-q", *arguments)
    assert done.returncode == code and message in done.stderr, done.stderr
    assert "Traceback" not in done.stderr
    assert not out.exists() and not table.exists()


def test_help_shows_multicopy_example():
    done = run("score", "--help")
    assert done.returncode == 0 and "--multicopy astral-pro" in done.stdout
    assert torvane_tools.score_species_tree is score_species_tree
