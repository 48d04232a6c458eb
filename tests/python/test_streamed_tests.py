"""A quartet table tested, or gene trees counted and tested, a block of rows at a time gives test_table's rows
exactly, bootstrap included."""
import gzip
import itertools
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")
pandas = pytest.importorskip("pandas")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from datafiles import exact_floats, shared  # noqa: E402
from torvane_tools import InputError  # noqa: E402
from torvane_tools.statistics.streamed_tests import streamed_test_table, table_rows  # noqa: E402

TAXA = ["T{}".format(n) for n in range(10)]
HEADER = "taxon1,taxon2,taxon3,taxon4,12|34,13|24,14|23,1234"
# Rows past this one count few trees: the small-sample rules, and the bootstrap with small="bootstrap".
LARGE_ROWS = 60
SPECIES_TREE = "(" * 9 + "T0," + "),".join(TAXA[1:]) + ");"


def table_text(rows=None):
    """The quartets of 10 taxa (210 rows): the first LARGE_ROWS of 200 or more trees, the others of 5 to 19."""
    rng = np.random.default_rng(7)
    lines = [HEADER]
    for number, four in enumerate(itertools.combinations(TAXA, 4)):
        trees = int(rng.integers(200, 400)) if number < LARGE_ROWS else int(rng.integers(5, 20))
        counts = rng.multinomial(trees, rng.dirichlet([4, 2, 2, 1]))
        lines.append(",".join(list(four) + [str(int(c)) for c in counts]))
    return "\n".join(lines[:None if rows is None else rows + 1]) + "\n"


@pytest.fixture(scope="module")
def tables(tmp_path_factory):
    folder = tmp_path_factory.mktemp("streamed")
    text = table_text()
    plain, packed, stored = folder / "table.csv", folder / "table.csv.gz", folder / "table.parquet"
    plain.write_text(text)
    with gzip.open(str(packed), "wt") as out:
        out.write(text)
    pyarrow = pytest.importorskip("pyarrow")
    pytest.importorskip("pyarrow.parquet")
    frame = pandas.read_csv(str(plain))
    pyarrow.parquet.write_table(pyarrow.Table.from_pandas(frame, preserve_index=False), str(stored), row_group_size=50)
    return {"csv": str(plain), "gz": str(packed), "parquet": str(stored)}


def joined(blocks):
    blocks = list(blocks)
    return {label: np.concatenate([block[label] for block in blocks]) for label in blocks[0]}


def same_rows(found, frame):
    assert list(found) == list(frame.columns)
    for label, values in found.items():
        expected = np.asarray(frame[label])
        if values.dtype.kind == "O":
            assert values.astype(str).tolist() == expected.astype(str).tolist(), label
        else:
            assert np.array_equal(values, expected, equal_nan=True), label


OPTIONS = {
    "defaults": dict(seed=1),
    "bootstrap": dict(small="bootstrap", seed=4),
    "T1": dict(tree_test="T1", species_tree=SPECIES_TREE, method="conservative", plain_length=True),
    "omit-pearson": dict(omit=True, lambda_=1.0, seed=2),
}


@pytest.mark.parametrize("block_rows", [1, 16, 1000])
@pytest.mark.parametrize("options", list(OPTIONS), ids=list(OPTIONS))
def test_blocks_give_the_whole_tables_rows(tables, block_rows, options):
    path = tables["csv"]
    told = []
    found = joined(streamed_test_table(path, block_rows=block_rows, progress=lambda rows, again: told.append((rows, again)),
                                       **OPTIONS[options]))
    same_rows(found, torvane_tools.test_table(path, **OPTIONS[options]))
    rows, again = sum(r for r, _ in told), sum(a for _, a in told)
    assert rows == 210 + again
    if options == "bootstrap":
        # The cut test's bootstrap holds the table back from a block of few trees on; the blocks before it,
        # the large rows' at least, are handed on once.
        held_from = 210 - again
        assert again > 0 and held_from >= LARGE_ROWS // block_rows * block_rows and held_from % block_rows == 0


def test_the_bootstrap_decides_here(tables):
    """The seeds matter on this table: the bootstrap test above compares draws, not constants."""
    found = {seed: joined(streamed_test_table(tables["csv"], small="bootstrap", seed=seed, block_rows=16)) for seed in (3, 4)}
    for label in ("p_T3", "p_cut"):
        assert not np.array_equal(found[3][label], found[4][label], equal_nan=True), label
        assert np.array_equal(found[3][label][:LARGE_ROWS], found[4][label][:LARGE_ROWS], equal_nan=True), label


@pytest.mark.parametrize("kind", ["gz", "parquet"])
def test_every_encoding_streams_alike(tables, kind):
    found = joined(streamed_test_table(tables[kind], small="bootstrap", seed=4, block_rows=16))
    same_rows(found, torvane_tools.test_table(tables["csv"], small="bootstrap", seed=4))
    assert table_rows(tables[kind]) == 210


def with_line(number, change):
    lines = table_text().splitlines()
    lines[number] = change(lines[number])
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("text, options, message", [
    (with_line(31, lambda line: line.rsplit(",", 1)[0] + ",x"), {}, r"bad\.csv:32: 1234 is 'x': not a number"),
    (with_line(41, lambda line: ",".join(line.split(",")[:4] + ["0", "7", "3", "0"])), {"lambda_": -1.0}, r"^row 40: a zero count"),
    # T6..T9 a polytomy: (T0, T6, T7, T8) is the first quartet it leaves unresolved.
    (table_text(), {"tree_test": "T1", "species_tree": "(T0,(T1,(T2,(T3,(T4,(T5,(T6,T7,T8,T9)))))));"},
     r"^row 80: the species tree leaves the quartet unresolved"),
], ids=["cell", "zero-count", "species-tree"])
def test_a_bad_row_in_a_later_block_is_named_as_the_whole_table_names_it(tmp_path, text, options, message):
    path = tmp_path / "bad.csv"
    path.write_text(text)
    with pytest.raises(InputError, match=message) as whole:
        torvane_tools.test_table(str(path), **options)
    with pytest.raises(InputError) as streamed:
        list(streamed_test_table(str(path), block_rows=8, **options))
    assert str(streamed.value) == str(whole.value)


def test_a_missing_count_in_a_later_record_batch_is_named_as_the_whole_table_names_it(tables, tmp_path):
    pyarrow = pytest.importorskip("pyarrow")
    frame = pandas.read_csv(tables["csv"])
    frame["1234"] = frame["1234"].astype(float)
    frame.loc[30, "1234"] = None
    path = str(tmp_path / "missing.parquet")
    pyarrow.parquet.write_table(pyarrow.Table.from_pandas(frame, preserve_index=False), path, row_group_size=50)
    with pytest.raises(InputError, match="1234 is missing") as whole:
        torvane_tools.test_table(path)
    with pytest.raises(InputError) as streamed:
        list(streamed_test_table(path, block_rows=8))
    assert str(streamed.value) == str(whole.value)


def test_a_table_of_no_rows_gives_one_empty_block(tmp_path):
    path = tmp_path / "empty.csv"
    path.write_text(HEADER + "\n")
    blocks = list(streamed_test_table(str(path)))
    assert len(blocks) == 1 and all(len(column) == 0 for column in blocks[0].values())
    assert list(blocks[0]) == list(torvane_tools.test_table(str(path)).columns)


@pytest.mark.parametrize("ending", [".csv", ".csv.gz", ".parquet"])
def test_the_command_streams_a_table_as_the_whole_one_writes(tables, tmp_path, ending):
    """`torvane tests TABLE` writes what the whole table gives, for each output format."""
    out = str(tmp_path / ("tested" + ending))
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "tests", tables["csv"], "--method", "bootstrap", "--seed", "4",
                           "--alpha", "0.05", "--beta", "0.9", "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr
    written = pandas.read_parquet(out) if ending == ".parquet" else pandas.read_csv(out, **exact_floats())
    expected = torvane_tools.test_table(tables["csv"], method="bootstrap", seed=4)
    expected["reject_tree"] = (expected["p_T3"] < 0.05).astype(np.int64)
    expected["reject_star"] = (expected["p_star"] <= 0.9).astype(np.int64)
    same_rows({label: np.asarray(written[label]) for label in written.columns}, expected)


ABAYES = "paleognaths-cloutier2019/UCE_minus_105_abayes_gene_trees_sorted.tre"  # taxa missing from 1,251 trees
SIMULATED = "paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre"  # 8,265 branches of length 0
SIX = ["aptHaa", "casCas", "galGal", "rheAme", "strCam", "tinGut"]
TREE_CASES = {
    # The first rows the bootstrap tests are at rows 6 and 11: blocks of 5 hold the file back from the second on.
    "small-bootstrap": (ABAYES, 5, dict(small="bootstrap", seed=3)),
    "method-bootstrap": (ABAYES, 100, dict(method="bootstrap", seed=3)),
    "support-omit": (ABAYES, 64, dict(contract_support=0.9, omit=True, lambda_=1.0)),
    "zero-length": (SIMULATED, 64, dict(seed=1)),
    "keep-zero-length": (SIMULATED, 64, dict(keep_zero_length=True, plain_length=True)),
    "T1": (ABAYES, 4, dict(taxa=SIX[::-1], tree_test="T1", species_tree="(galGal,(tinGut,(aptHaa,(casCas,(rheAme,strCam)))));",
                           method="bootstrap", seed=2, plain_length=True)),
}


@pytest.mark.parametrize("case", list(TREE_CASES), ids=list(TREE_CASES))
def test_trees_counted_in_blocks_give_the_whole_tables_rows(case):
    relative, block_rows, options = TREE_CASES[case]
    path = str(shared(relative))
    told = []
    blocks = streamed_test_table(path, block_rows=block_rows, progress=lambda rows, again: told.append((rows, again)), **options)
    total = blocks.rows
    found = joined(blocks)
    expected = torvane_tools.test_table(path, **options)
    same_rows(found, expected)
    rows, again = sum(r for r, _ in told), sum(a for _, a in told)
    assert total == len(expected) and rows == total + again
    if case == "small-bootstrap":
        assert 0 < again < total and (total - again) % block_rows == 0


def test_a_tree_set_streams_as_it_was_loaded():
    path = str(shared(ABAYES))
    trees = torvane.TreeSet(path)
    same_rows(joined(streamed_test_table(trees, block_rows=200, small="bootstrap", seed=5)),
              torvane_tools.test_table(trees, small="bootstrap", seed=5))


@pytest.mark.parametrize("source, options", [
    ("table", dict(keep_zero_length=True)),
    ("table", dict(taxa=TAXA[:4])),
    ("tree set", dict(contract_support=0.5)),
    ("empty", {}),
    ("trees", dict(taxa=["T0", "nobody", "T1", "T2"])),
    # Rows of blocks of 2: (T0, T2, T3, T4), row 3, the first the species tree leaves unresolved.
    ("trees", dict(tree_test="T1", species_tree="((T0,T1),T2,T3,T4);")),
])
def test_the_options_refused_are_refused_alike(tables, tmp_path, source, options):
    trees = tmp_path / "trees.tre"
    trees.write_text("((T0,T1),(T2,(T3,T4)));\n((T0,T2),(T1,(T3,T4)));\n")
    empty = tmp_path / "empty.tre"
    empty.write_text("")
    given = {"table": tables["csv"], "tree set": torvane.TreeSet(str(trees)), "empty": str(empty), "trees": str(trees)}[source]
    with pytest.raises(ValueError) as whole:
        torvane_tools.test_table(given, **options)
    with pytest.raises(ValueError) as streamed:
        list(streamed_test_table(given, block_rows=2, **options))
    assert type(streamed.value) is type(whole.value) and str(streamed.value) == str(whole.value)


@pytest.mark.parametrize("ending, flags, options", [
    (".csv", ["--method", "bootstrap", "--seed", "3"], dict(method="bootstrap", seed=3)),
    (".parquet", ["--keep-zero-length", "--plain-length"], dict(keep_zero_length=True, plain_length=True)),
])
def test_the_command_streams_trees_as_the_whole_table_writes(tmp_path, ending, flags, options):
    path = str(shared(ABAYES if "--method" in flags else SIMULATED))
    if ending == ".parquet":
        pytest.importorskip("pyarrow")
    out = str(tmp_path / ("tested" + ending))
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "tests", path, "--alpha", "0.05", "--beta", "0.9", "-o", out] + flags,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr
    written = pandas.read_parquet(out) if ending == ".parquet" else pandas.read_csv(out, **exact_floats())
    expected = torvane_tools.test_table(path, **options)
    expected["reject_tree"] = (expected["p_T3"] < 0.05).astype(np.int64)
    expected["reject_star"] = (expected["p_star"] <= 0.9).astype(np.int64)
    same_rows({label: np.asarray(written[label]) for label in written.columns}, expected)


def test_tested_rows_test_each_distinct_row_once_and_give_its_own_results():
    from torvane_tools.statistics.tested_rows import TestedRows

    rng = np.random.default_rng(3)
    pool = rng.integers(0, 6, size=(40, 3)).astype(np.float64)
    pool = np.unique(pool, axis=0)
    asked = []

    def native(rows):
        asked.extend(map(tuple, rows))
        return np.stack([rows.sum(axis=1), rows[:, 0] - rows[:, 2]], axis=1)

    known = TestedRows()
    for size in (5, 0, 17, 30, len(pool)):
        rows = pool[rng.permutation(len(pool))[:size]]
        found = known.results_of(rows, native)
        assert found.shape == (size, 2) and np.array_equal(found, np.stack([rows.sum(axis=1), rows[:, 0] - rows[:, 2]], axis=1))
    assert sorted(asked) == sorted(map(tuple, pool)) and len(known) == len(pool)
