"""Maps of individuals to species held against the leaves they are applied to: entries that match no leaf
are warned about, leaves the map does not name are refused (strict) or warned about, by every reader of a
map, in the same words."""
import subprocess
import sys
import warnings

import pytest

pytest.importorskip("numpy")

import torvane  # noqa: E402
from torvane_tools import InputError  # noqa: E402
from torvane_tools.phylogeny.branch_scoring import score_species_tree  # noqa: E402
from torvane_tools.phylogeny.families import tag_duplications  # noqa: E402
from torvane_tools.phylogeny.individuals import read_map, species_table  # noqa: E402

# Two individuals of S1 and four other species; the map's `S1b` is meant for the leaf S1B.
TREES = ["((S1A,S1B),(S2,(S3,(S4,S5))));", "((S1A,S2),(S1B,(S3,(S4,S5))));", "(((S1A,S1B),S3),(S2,(S4,S5)));"]
SPECIES_TREE = "((S1,S2),(S3,(S4,S5)));"
TYPO_MAP = "species,individual\nS1,S1A\nS1,S1b\nS2,S2\nS3,S3\nS4,S4\nS5,S5\n"


@pytest.fixture
def files(tmp_path):
    trees = tmp_path / "genes.tre"
    trees.write_text("".join(line + "\n" for line in TREES))
    mapping = tmp_path / "map.csv"
    mapping.write_text(TYPO_MAP)
    return str(trees), str(mapping)


def species_of_table(trees, mapping, strict):
    return species_table(trees, read_map(mapping), strict=strict)


def scored(trees, mapping, strict):
    # Read leniently, the leaf the map misses stands for a species of its own, which the species tree holds.
    species_tree = SPECIES_TREE if strict else SPECIES_TREE.replace("S1,", "(S1,S1B),")
    return score_species_tree(species_tree, trees, species_map=read_map(mapping), strict=strict)


def caught(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = call()
    return result, [str(warning.message) for warning in seen]


@pytest.mark.parametrize("reader", [species_of_table, scored], ids=["species-table", "score"])
def test_a_misspelt_entry_is_warned_about_and_the_leaf_it_missed_refused(files, reader):
    trees, mapping = files
    with pytest.raises(InputError) as refused:
        caught(lambda: reader(trees, mapping, True))
    assert str(refused.value) == ("the map {} does not name every leaf of the trees, 1 leaf: 'S1B'; "
                                  "map each to its species (a leaf may be mapped to its own name)").format(mapping)
    _, said = caught(lambda: reader(trees, mapping, False))
    assert said == [
        "the map {} names individuals that are no leaf of the trees (names match exactly, case included), 1 entry: 'S1b'".format(mapping),
        "the map {} does not name every leaf of the trees, 1 leaf: 'S1B'; each stands for a species of its own name".format(mapping),
    ]


def test_leniently_the_unnamed_leaf_is_a_species_of_its_own_name(files):
    trees, mapping = files
    table, _ = caught(lambda: species_table(trees, read_map(mapping), strict=False))
    assert sorted(set(table[["t1", "t2", "t3", "t4"]].values.ravel())) == ["S1", "S1B", "S2", "S3", "S4", "S5"]


@pytest.mark.parametrize("entries, said", [
    # Leaves named like a species of the map (S2..S5 here) are its individuals: only the entries are said.
    ({"S1A": "S1", "S1B": "S1", "x": "S2", "y": "S3", "z1": "S4", "z2": "S5"}, "4 entries: 'x', 'y', 'z1', 'z2'"),
    (dict({"S1A": "S1", "S1B": "S1", "S2": "S2", "S3": "S3", "S4": "S4", "S5": "S5"}, **{"gone{}".format(n): "S9" for n in range(7)}),
     "7 entries: 'gone0', 'gone1', 'gone2', 'gone3', 'gone4', ..."),
])
def test_unmatched_entries_are_counted_and_a_few_named(entries, said):
    _, seen = caught(lambda: species_table(torvane.TreeSet.from_newick(TREES), entries, strict=True))
    assert seen == ["the map names individuals that are no leaf of the trees (names match exactly, case included), " + said]


def test_a_complete_map_says_nothing(files):
    trees, mapping = files
    with open(mapping, "w") as rewritten:
        rewritten.write(TYPO_MAP.replace("S1b", "S1B"))
    for reader in (species_of_table, scored):
        _, seen = caught(lambda: reader(trees, mapping, True))
        assert seen == []


def test_gene_families_warn_about_entries_that_match_no_label(files):
    trees, mapping = files
    with open(mapping, "a") as extended:
        extended.write("S1,S1B\n")
    tagged, seen = caught(lambda: tag_duplications(trees, species_map=mapping))
    assert len(tagged) == len(TREES)
    assert seen == ["the map {} names individuals that are no leaf of the trees (names match exactly, case included), "
                    "1 entry: 'S1b'".format(mapping)]
    with pytest.raises(InputError, match="map to no species: 'S1B'"):
        tag_duplications(trees, species_map={"S1A": "S1", "S2": "S2", "S3": "S3", "S4": "S4", "S5": "S5"})


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


@pytest.mark.parametrize("command", ["quartets", "score"])
def test_the_commands_refuse_a_leaf_the_map_misses_and_say_each_warning_in_one_line(files, tmp_path, command):
    trees, mapping = files
    species = tmp_path / "species.tre"
    species.write_text(SPECIES_TREE + "\n")
    given = [command] + ([species] if command == "score" else []) + [trees, "--species-map", mapping]
    done = torvane_command(*given)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.splitlines() == [
        "torvane: warning: the map {} names individuals that are no leaf of the trees (names match exactly, case included), "
        "1 entry: 'S1b'".format(mapping),
        "torvane: the map {} does not name every leaf of the trees, 1 leaf: 'S1B'; map each to its species (a leaf may be "
        "mapped to its own name)".format(mapping),
    ]


def test_a_lenient_map_counts_the_missed_leaf_as_its_own_species(files):
    trees, mapping = files
    done = torvane_command("quartets", trees, "--species-map", mapping, "--lenient-map")
    assert done.returncode == 0, done.stderr
    assert [line.split(": ", 2)[1] for line in done.stderr.splitlines()] == ["warning"] * 2
    expected, _ = caught(lambda: species_table(trees, read_map(mapping), strict=False))
    assert done.stdout.splitlines()[1:] == [",".join(str(value) for value in row) for row in expected.itertuples(index=False)]


@pytest.mark.parametrize("arguments, message", [
    (["quartets", "{trees}", "--lenient-map"], "--lenient-map needs --species-map"),
    (["score", "{trees}", "{trees}", "--lenient-map"], "--lenient-map needs --species-map"),
    (["score", "{trees}", "{trees}", "--multicopy", "decompose", "--species-map", "{map}", "--lenient-map"], "with --multicopy every label"),
])
def test_a_lenient_map_needs_a_map_of_individuals(files, arguments, message):
    trees, mapping = files
    done = torvane_command(*[trees if a == "{trees}" else mapping if a == "{map}" else a for a in arguments])
    assert done.returncode == 2 and message in done.stderr, done.stderr
