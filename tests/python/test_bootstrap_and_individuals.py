"""Bootstrap CF tables with intervals, and species-level CF tables from several individuals per species."""
import csv
import gzip
import io
import itertools
import random
import subprocess
import sys
import tracemalloc

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402, F401
from torvane_tools import InputError, UsageError  # noqa: E402
from torvane_tools.phylogeny import bootstrap, individuals  # noqa: E402
from torvane_tools.phylogeny.bootstrap import bootstrap_cf_table, count_replicates, linear_quantiles  # noqa: E402
from torvane_tools.phylogeny.individuals import SpeciesTable, parse_map, species_table  # noqa: E402
from torvane_tools.tables.writing import write_table  # noqa: E402

from datafiles import random_tree, shared  # noqa: E402

REPLICATES = 200
GENES = 4
TAXA = ["Chicken", "Cow", "Dog", "Human", "Mouse", "Opossum", "Platypus"]


def run(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def rows_of(text):
    return list(csv.reader(io.StringIO(text)))


@pytest.fixture(scope="module")
def genes():
    """The bootstrap trees of the first genes of the mammal file, gene by gene (the file is gene-major)."""
    with gzip.open(str(shared("song-mammals/song_mammals.424genes.bs-trees.tre.gz")), "rt") as source:
        lines = [next(source).rstrip("\n") for _ in range(GENES * REPLICATES)]
    return [lines[gene * REPLICATES:(gene + 1) * REPLICATES] for gene in range(GENES)]


def layouts(genes, folder):
    """The same trees as a gene-major file, a replicate-major file and one file per gene."""
    gene_major = folder / "gene_major.tre"
    gene_major.write_text("".join(line + "\n" for lines in genes for line in lines))
    replicate_major = folder / "replicate_major.tre.gz"
    with gzip.open(str(replicate_major), "wt") as out:
        out.write("".join(genes[g][r] + "\n" for r in range(REPLICATES) for g in range(GENES)))
    per_gene = []
    for number, lines in enumerate(genes):
        path = folder / "gene{}.tre".format(number)
        path.write_text("\n".join(lines) + "\n")
        per_gene.append(path)
    return {"gene-major": (gene_major, "gene-major"), "replicate-major": (replicate_major, "replicate-major"), "per-gene": (per_gene, "gene-major")}


@pytest.mark.parametrize("layout", ["gene-major", "replicate-major", "per-gene"])
def test_replicate_tables_and_intervals_match_each_replicate_loaded_alone(genes, tmp_path, layout):
    trees, order = layouts(genes, tmp_path)[layout]
    table = count_replicates(trees, REPLICATES, order=order, interval=0.9, taxa=TAXA, threads=3)
    ids, values, total = table.count(0, table.rows, 2)
    shares = []
    for replicate in range(REPLICATES):
        alone = torvane.TreeSet.from_newick([genes[g][replicate] for g in range(GENES)])
        subsets, counts = alone.quartet_table(TAXA, threads=1)
        names = alone.taxa()
        assert [[names[i] for i in row] for row in subsets] == [[table.names.names[i] for i in row] for row in ids]
        assert np.array_equal(table.replicate_counts[replicate], counts[:, :3])
        shares.append(counts[:, :3] / counts[:, :3].sum(axis=1, keepdims=True))
    shares = np.array(shares)  # (replicates, rows, 3); these trees resolve every quartet
    pooled = table.replicate_counts.sum(axis=0)
    for topology in range(3):
        assert np.allclose(values[:, 3 * topology], pooled[:, topology] / pooled.sum(axis=1), rtol=0, atol=1e-15)
        assert np.array_equal(values[:, 3 * topology + 1], np.quantile(shares[:, :, topology], 0.05, axis=0))
        assert np.array_equal(values[:, 3 * topology + 2], np.quantile(shares[:, :, topology], 0.95, axis=0))
    assert np.array_equal(total[:, 0], np.full(len(ids), GENES * REPLICATES))


def test_a_taxon_missing_from_the_first_replicate_is_counted_in_the_others(genes, tmp_path):
    # Replicate 1 (tree 0 of every gene) lacks Cow.
    pruned = [[prune(lines[0], "Cow")] + lines[1:] for lines in genes]
    assert "Cow" not in torvane.TreeSet.from_newick([lines[0] for lines in pruned]).taxa()
    trees, _ = layouts(pruned, tmp_path)["per-gene"]
    for taxa in (TAXA, None):
        table = count_replicates(trees, REPLICATES, taxa=taxa)
        for replicate in (0, 1):
            alone = torvane.TreeSet.from_newick([pruned[g][replicate] for g in range(GENES)], taxa=table.names.names)
            assert np.array_equal(table.replicate_counts[replicate], alone.quartet_table(table.taxa)[1][:, :3])


def prune(newick, name):
    """The tree without the leaf `name` (its sibling takes the parent's place; lengths dropped)."""
    import treeswift

    tree = treeswift.read_tree_newick(newick)
    pruned = tree.extract_tree_without([name])
    pruned.suppress_unifurcations()
    return pruned.newick().replace("[&R] ", "")


def test_quantiles_leave_out_replicates_that_resolve_nothing():
    rng = np.random.default_rng(7)
    values = rng.random((40, 9))
    values[rng.random(values.shape) < 0.3] = np.nan
    values[5] = np.nan
    values[6, 1:] = np.nan
    got = linear_quantiles(values, [0.025, 0.5, 0.975])
    for row in range(len(values)):
        kept = values[row][~np.isnan(values[row])]
        expected = np.quantile(kept, [0.025, 0.5, 0.975]) if len(kept) else np.full(3, np.nan)
        # numpy before 1.22 interpolates by another formula, equal up to the last bit.
        assert np.allclose(got[:, row], expected, rtol=1e-14, atol=0, equal_nan=True)


def test_gene_resampling_draws_whole_genes_and_follows_the_seed(genes, tmp_path):
    trees, _ = layouts(genes, tmp_path)["per-gene"]
    first = count_replicates(trees, REPLICATES, taxa=TAXA, resample_genes=True, seed=3)
    again = count_replicates(trees, REPLICATES, taxa=TAXA, resample_genes=True, seed=3)
    plain = count_replicates(trees, REPLICATES, taxa=TAXA)
    assert np.array_equal(first.replicate_counts, again.replicate_counts)
    assert not np.array_equal(first.replicate_counts, plain.replicate_counts)
    # Every resampled replicate is one of the multisets of GENES genes of its own replicate trees.
    for replicate in range(0, REPLICATES, 37):
        single = [torvane.TreeSet.from_newick([genes[g][replicate]]).quartet_table(TAXA)[1][:, :3] for g in range(GENES)]
        sums = [sum(single[g] for g in drawn) for drawn in itertools.combinations_with_replacement(range(GENES), GENES)]
        assert any(np.array_equal(first.replicate_counts[replicate], total) for total in sums)


def traced_peak(work):
    """(what work() returns, the most memory Python and numpy held at once while it ran)."""
    tracemalloc.start()
    try:
        return work(), tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_replicates_counted_a_few_rows_at_a_time_give_the_same_table(genes, tmp_path, monkeypatch):
    trees, _ = layouts(genes, tmp_path)["per-gene"]
    whole = count_replicates(trees, REPLICATES, taxa=TAXA, replicates_out=str(tmp_path / "whole"))
    # Four rows of every replicate at a time, intervals three rows a block.
    monkeypatch.setattr(bootstrap, "REPLICATE_CELLS", 3 * REPLICATES * 4)
    monkeypatch.setattr(bootstrap, "INTERVAL_CELLS", REPLICATES * 3)
    streamed = count_replicates(trees, REPLICATES, taxa=TAXA, threads=3, replicates_out=str(tmp_path / "streamed"))
    for got, expected in zip(streamed.count(0, streamed.rows, 3), whole.count(0, whole.rows, 1)):
        np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(streamed.count(9, 30, 2)[1], whole.count(0, whole.rows, 1)[1][9:30])
    for replicate in (1, 117, REPLICATES):
        name = "replicate{}.csv".format(replicate)
        assert (tmp_path / "streamed" / name).read_text() == (tmp_path / "whole" / name).read_text()


def test_the_replicates_counts_are_never_held_whole(genes, tmp_path, monkeypatch):
    # Every quartet of the 37 mammals: 200 replicates x 66,045 rows x 3 counts are 158 MB. A
    # thousand rows at a time hold 2.4 MB of them, beside the 6 MB of the table's own numbers.
    trees, _ = layouts(genes, tmp_path)["per-gene"]
    monkeypatch.setattr(bootstrap, "REPLICATE_CELLS", 3 * REPLICATES * 1000)
    monkeypatch.setattr(bootstrap, "INTERVAL_CELLS", REPLICATES * 64)
    out = tmp_path / "cfci.csv"
    _, peak = traced_peak(lambda: write_table(count_replicates(trees, REPLICATES, threads=2), str(out), 2))
    assert peak < 32 << 20, peak
    with out.open() as table:
        assert sum(1 for _ in table) == 66045 + 1


@pytest.mark.parametrize("arguments, error, message", [
    ((199,), InputError, "are not 199 replicates"),
    ((REPLICATES,), UsageError, "interval"),
    ((0,), UsageError, "1 replicate or more"),
])
def test_trees_that_do_not_split_into_replicates_are_refused(genes, tmp_path, arguments, error, message):
    trees, _ = layouts(genes, tmp_path)["gene-major"]
    with pytest.raises(error, match=message):
        bootstrap_cf_table(trees, *arguments, interval=1.5 if error is UsageError and arguments[0] else 0.95)


def test_a_gene_file_with_too_few_trees_is_refused(genes, tmp_path):
    trees, _ = layouts(genes, tmp_path)["per-gene"]
    trees[2].write_text("\n".join(genes[2][:-1]) + "\n")
    with pytest.raises(InputError, match="gene2.tre: 199 trees"):
        bootstrap_cf_table(trees, REPLICATES)


def test_the_command_writes_the_ticr_layout_and_every_replicate(genes, tmp_path):
    trees, _ = layouts(genes, tmp_path)["per-gene"]
    done = run("quartets", *trees, "--bootstrap", REPLICATES, "--taxa", ",".join(TAXA), "--replicates-out", tmp_path / "reps",
               "--threads", 2)
    assert done.returncode == 0, done.stderr
    table = rows_of(done.stdout)
    assert table[0] == ["t1", "t2", "t3", "t4", "CF12_34", "CF12_34_lo", "CF12_34_hi", "CF13_24", "CF13_24_lo",
                        "CF13_24_hi", "CF14_23", "CF14_23_lo", "CF14_23_hi"]
    expected = bootstrap_cf_table(trees, REPLICATES, taxa=TAXA)
    assert len(table) - 1 == len(expected) == 35
    assert np.allclose(np.array([row[4:] for row in table[1:]], dtype=float), expected.iloc[:, 4:].to_numpy(), rtol=0, atol=0)
    replicate = rows_of((tmp_path / "reps" / "replicate17.csv").read_text())
    alone = torvane.TreeSet.from_newick([genes[g][16] for g in range(GENES)])
    cf = torvane_tools.cf_table(alone, TAXA)
    assert replicate[0] == list(cf.columns)
    assert [row[:4] for row in replicate[1:]] == cf.iloc[:, :4].values.tolist()
    assert np.array_equal(np.array([row[4:] for row in replicate[1:]], dtype=float), cf.iloc[:, 4:].to_numpy(dtype=float))


# Species from individuals.

def brute_species_table(lines, mapping, by_individual):
    """Every tree, every 4 species, every choice of one individual each, through retrieve_quartet_type."""
    trees = torvane.TreeSet.from_newick(lines)
    taxa = trees.taxa()
    species = sorted({mapping.get(name, name) for name in taxa})
    sums = {}
    for tree in trees:
        held = [name for name in taxa if tree.retrieve_all_pairs_distance((name,) * 5) is not None]
        members = {s: [name for name in held if mapping.get(name, name) == s] for s in species}
        for four in itertools.combinations(species, 4):
            choices = list(itertools.product(*(members[s] for s in four)))
            for choice in choices:
                code = tree.retrieve_quartet_type(choice)
                if code is not None:
                    row = sums.setdefault(four, [0.0, 0.0, 0.0])
                    row[code] += 1 if by_individual else 1 / len(choices)
    return {four: row for four, row in sums.items() if sum(row) > 0}


def table_as_dict(frame):
    return {tuple(row[:4]): list(row[4:7]) + [row[7]] for row in frame.itertuples(index=False)}


def agrees(got, brute):
    assert set(got) == set(brute)
    for four, row in brute.items():
        genes = sum(row)
        assert np.allclose(got[four], [value / genes for value in row] + [genes], rtol=1e-12, atol=1e-12), four


def untidy_trees(seed):
    """Random trees over 6 species with 1 to 3 individuals, some individuals or whole species dropped, some polytomies."""
    rng = random.Random(seed)
    individuals = {"A": ["a1", "a2", "a3"], "B": ["b1", "b2"], "C": ["C"], "D": ["d1", "d2"], "E": ["E"], "F": ["f1", "f2", "f3"]}
    lines = []
    for _ in range(12):
        names = [name for group in individuals.values() for name in group if rng.random() < 0.8]
        nodes = list(names)
        while len(nodes) > 1:
            take = rng.choice([2, 2, 2, 3]) if len(nodes) > 2 else 2
            picked = rng.sample(range(len(nodes)), take)
            joined = "(" + ",".join(nodes[i] for i in picked) + ")"
            nodes = [node for i, node in enumerate(nodes) if i not in picked] + [joined]
        lines.append(nodes[0] + ";")
    mapping = {name: species for species, group in individuals.items() for name in group if name != species}
    return lines, mapping


@pytest.mark.parametrize("by_individual", [False, True])
@pytest.mark.parametrize("case", ["alleles", "untidy"])
def test_species_table_equals_a_brute_force_over_individual_tuples(tmp_path, case, by_individual):
    if case == "alleles":
        path = shared("phylonetworks-alleles/genetrees_alleletips.tre")
        lines = path.read_text().splitlines()
        mapping = str(shared("peer_expectations/phylonetworks-alleles__mappingIndividuals.csv"))
        brute = brute_species_table(lines, parse_map(open(mapping).read()), by_individual)
    else:
        lines, mapping = untidy_trees(11)
        path = tmp_path / "untidy.tre"
        path.write_text("\n".join(lines) + "\n")
        brute = brute_species_table(lines, mapping, by_individual)
    agrees(table_as_dict(species_table(path, mapping, weight_by_individual=by_individual, threads=2, strict=False)), brute)


@pytest.mark.parametrize("trees, by_individual, published", [
    # PhyloNetworks' documentation of countquartetsintrees, both of its examples.
    (["(E,(a1,B),(a2,D),O);", "(((a1,a2),(B,D)),E);"], False,
     {("A", "B", "D", "E"): [0.25, 0.25, 0.5, 2.0], ("A", "B", "D", "O"): [0.5, 0.5, 0.0, 1.0],
      ("A", "B", "E", "O"): [1.0, 0.0, 0.0, 0.5], ("A", "D", "E", "O"): [1.0, 0.0, 0.0, 0.5]}),
    (["(E,(a1,B),(a2,D),O);", "((A,(B,D)),E);"], True,
     {("A", "B", "D", "E"): [1 / 3, 1 / 3, 1 / 3, 3.0], ("A", "B", "D", "O"): [0.5, 0.5, 0.0, 2.0],
      ("A", "B", "E", "O"): [1.0, 0.0, 0.0, 1.0], ("A", "D", "E", "O"): [1.0, 0.0, 0.0, 1.0]}),
])
def test_species_table_has_the_published_phylonetworks_values(tmp_path, trees, by_individual, published):
    path = tmp_path / "doc.tre"
    path.write_text("\n".join(trees) + "\n")
    got = table_as_dict(species_table(path, {"a1": "A", "a2": "A"}, weight_by_individual=by_individual, strict=False))
    assert set(got) == set(published)
    for four, row in published.items():
        assert np.allclose(got[four], row, rtol=1e-12, atol=0)


def test_both_map_formats_read_alike_and_bad_maps_are_refused():
    csv_map = parse_map("species,individual\nS1,S1A\nS1,S1B\nS2,x\n")
    assert csv_map == parse_map("# ASTRAL\nS1:S1A, S1B\nS2:x\n") == {"S1A": "S1", "S1B": "S1", "x": "S2"}
    assert parse_map("allele,species\nS1A,S1\n") == {"S1A": "S1"}
    with pytest.raises(InputError, match="mapped to species 'S1' and 'S2'"):
        parse_map("S1:a,b\nS2:b\n")
    with pytest.raises(InputError, match="header naming the columns"):
        parse_map("S1,a\nS1,b\n")


def test_an_individual_named_like_another_species_is_refused(tmp_path):
    path = tmp_path / "t.tre"
    path.write_text("((a1,B),(C,D),E);\n")
    with pytest.raises(InputError, match="individual 'B' of species 'A' is named like the species 'B'"):
        species_table(path, {"a1": "A", "B": "A", "x": "B"}, strict=False)
    # An unmapped leaf named like a species of the map is one of its individuals, as in PhyloNetworks.
    table = table_as_dict(species_table(path, {"a1": "A", "D": "A"}, weight_by_individual=True, strict=False))
    assert table == {("A", "B", "C", "E"): [0.5, 0.5, 0.0, 2]}


def test_the_command_writes_the_species_table(tmp_path):
    trees = shared("phylonetworks-alleles/genetrees_alleletips.tre")
    astral = tmp_path / "map.txt"
    # The command reads maps strictly: every leaf named (S2..S5 as species of their own).
    astral.write_text("S1:S1A,S1B,S1C\n" + "".join("S{0}:S{0}\n".format(n) for n in range(2, 6)))
    done = run("quartets", trees, "--species-map", astral, "--weight-by-individual")
    assert done.returncode == 0, done.stderr
    table = rows_of(done.stdout)
    assert table[0] == ["t1", "t2", "t3", "t4", "CF12_34", "CF13_24", "CF14_23", "ngenes"]
    expected = species_table(trees, {"S1A": "S1", "S1B": "S1", "S1C": "S1"}, weight_by_individual=True, strict=False)
    assert [row[:4] for row in table[1:]] == expected.iloc[:, :4].values.tolist()
    assert np.array_equal(np.array([row[4:] for row in table[1:]], dtype=float), expected.iloc[:, 4:].to_numpy(dtype=float))
    assert [row[7] for row in table[1:]] == ["48"] * 4 + ["16"]  # 16 genes, 3 choices of S1 each where S1 is in the row
    for arguments, message in [(("--species-map", astral, "--format", "counts"), "SNaQ layout"), (("--weight-by-individual",), "--weight-by-individual needs --species-map"),
                               (("--order", "replicate-major"), "--order needs --bootstrap"), (("--species-map", astral, "--bootstrap", "2"), "not both"),
                               (("--species-map", astral, "--qind"), "no --qind"), (("--bootstrap", "2", "--sample", "3"), "no --sample"),
                               (("--species-map", astral, "--seed", "1"), "no --seed"), (("--bootstrap", "2", "--keep-zero-length"), "no --keep-zero-length")]:
        refused = run("quartets", trees, *arguments)
        assert refused.returncode == 2 and message in refused.stderr, refused.stderr


def test_a_tree_set_whose_trees_hold_different_individuals_needs_its_file(tmp_path):
    lines, mapping = untidy_trees(11)
    with pytest.raises(UsageError, match="give the path of their file"):
        species_table(torvane.TreeSet.from_newick(lines), mapping, strict=False)



@pytest.mark.parametrize("seed", [3, 17, 29])
def test_species_tables_counted_in_small_pieces_equal_the_brute_force(tmp_path, monkeypatch, seed):
    # Several individuals per species, some missing, polytomies; tuples tallied three at a time,
    # so that a quartet's tuples span calls.
    monkeypatch.setattr(individuals, "TUPLES_PER_CALL", 3)
    lines, mapping = untidy_trees(seed)
    path = tmp_path / "untidy.tre"
    path.write_text("\n".join(lines) + "\n")
    for by_individual in (False, True):
        agrees(table_as_dict(species_table(path, mapping, weight_by_individual=by_individual, threads=2, strict=False)), brute_species_table(lines, mapping, by_individual))
        table = SpeciesTable(torvane.TreeSet(str(path)), mapping, weight_by_individual=by_individual, lines=lines, strict=False)
        whole = table.count(0, table.rows, 1)
        pieces = [table.count(start, min(start + 4, table.rows), 2) for start in range(0, table.rows, 4)]
        for column in range(2):
            np.testing.assert_array_equal(np.concatenate([piece[column] for piece in pieces]), whole[column])


def test_one_mapped_individual_counts_as_the_plain_table_over_trees_lacking_taxa():
    # The bees' trees lack different taxa; with one individual per species they weigh alike and
    # are counted as one set, which needs no file to reload them from. The species name sorts as
    # the individual's, so the rows are the plain table's.
    trees = torvane.TreeSet(str(shared("nomiinae-bees/nomiinae_gene_trees.tre")))
    assert sorted(trees.taxa())[:2] == ["Acunomia_melanderi", "Afronomia_circumnitens"]
    got = species_table(trees, {"Acunomia_melanderi": "Acunomia"}, strict=False)
    plain = torvane_tools.cf_table(trees)
    plain = plain[plain["ngenes"] > 0].replace({"Acunomia_melanderi": "Acunomia"})
    assert got.iloc[:, :4].values.tolist() == plain.iloc[:, :4].values.tolist()
    np.testing.assert_array_equal(got.iloc[:, 4:].to_numpy(dtype=float), plain.iloc[:, 4:].to_numpy(dtype=float))


def test_a_species_table_holds_only_the_rows_it_counts():
    # 59 species (two individuals of one): 455,126 species quartets, whose ids, sums and Python
    # tuples would take tens of MB; a slice of 1,000 rows needs a few hundred kB.
    rng = random.Random(4)
    names = ["t{}".format(number) for number in range(60)]
    trees = torvane.TreeSet.from_newick([random_tree(rng, names) for _ in range(3)])
    for mapping in ({"t0": "S"}, {"t0": "S", "t1": "S"}):
        table, peak = traced_peak(lambda: SpeciesTable(trees, mapping, strict=False))
        (ids, sums), counting = traced_peak(lambda: table.count(400000, 401000, 1))
        assert peak < 2 << 20 and counting < 2 << 20, (peak, counting)
        # Every tuple resolved, each of the 3 genes weighing 1.
        assert len(ids) == 1000 and np.array_equal(sums.sum(axis=1), np.full(1000, 3.0))
