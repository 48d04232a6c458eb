"""Quartet tables made by `torvane quartets` in each of its layouts, and by MSCquartets in its own, read by
`tests`, `nanuq`, `tinnik` and `simplex` as the gene trees they came from: CSV, gzip and Parquet alike."""
import csv
import gzip
import io
import os
import runpy
import subprocess
import sys
import warnings

import pytest

np = pytest.importorskip("numpy")
pandas = pytest.importorskip("pandas")
pyarrow = pytest.importorskip("pyarrow")
parquet = pytest.importorskip("pyarrow.parquet")

import torvane_tools  # noqa: E402


from datafiles import BUNDLED  # noqa: E402

YEAST = BUNDLED / "yeast_rokas2003.tre"
TEST_COLUMNS = ["12|34", "13|24", "14|23", "p_T3", "p_star", "p_cut", "cut_index", "branch_length"]


def run_tests_on(source, **options):
    return torvane_tools.test_table(source, **options)


def holds_cfs(path):
    """A snaq table holds CFs of the trees that resolve each quartet: it tests as the trees with omit=True."""
    return path.name.startswith("snaq")


def torvane_command(*args, **options):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


def ran(*args):
    """What `python -m torvane_tools ARGS` writes to standard output, run in this process (a start of the
    interpreter per command would take most of the time): it must succeed and say nothing on standard
    error, nor warn as a process would (Python hides deprecations by default)."""
    saved = sys.argv, sys.stdout, sys.stderr
    sys.argv = ["torvane"] + [str(a) for a in args]
    sys.stdout, sys.stderr = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", newline=""), io.StringIO()
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("default")
            with pytest.raises(SystemExit) as exit:
                runpy.run_module("torvane_tools", run_name="__main__", alter_sys=True)
        sys.stdout.flush()
        out, err = sys.stdout.buffer.getvalue().decode("utf-8"), sys.stderr.getvalue()
    finally:
        sys.argv, sys.stdout, sys.stderr = saved
    shown = [str(w.message) for w in caught
             if not issubclass(w.category, (DeprecationWarning, PendingDeprecationWarning, ImportWarning, ResourceWarning))]
    assert exit.value.code == 0 and err == "" and not shown, (err, shown)
    return out.replace("\r\n", "\n").replace("\r", "\n")


def rows_by_quartet(frame):
    """The test columns keyed by each row's four taxon names."""
    names = np.stack([np.asarray(frame[label]).astype(str) for label in ("t1", "t2", "t3", "t4")], axis=1)
    return {tuple(row): tuple(float(frame[label][place]) for label in TEST_COLUMNS) for place, row in enumerate(names)}


def mscquartets_layouts(folder):
    """MSCquartets' pTable (0/1 columns, the resolved counts with thirds of the unresolved, no 1234, then
    p_cut, cutindex, p_T3, p_star as it orders them) of the yeast trees' tests, and a table of their
    counts naming the taxa taxon1..taxon4."""
    tested = run_tests_on(str(YEAST))
    counts = list(csv.reader(open(str(folder / "counts.csv"))))
    taxa = sorted({name for row in counts[1:] for name in row[:4]})
    ptable, named = folder / "pTable.csv", folder / "taxon_columns.csv"
    with open(str(ptable), "w") as out:
        out.write(",".join(taxa + ["12|34", "13|24", "14|23", "p_cut", "cutindex", "p_T3", "p_star"]) + "\n")
        for place in range(len(tested)):
            row = [str(tested[label][place]) for label in ("t1", "t2", "t3", "t4")]
            flags = ["1" if name in row else "0" for name in taxa]
            numbers = [repr(float(tested[label][place])) for label in ("12|34", "13|24", "14|23", "p_cut", "cut_index", "p_T3", "p_star")]
            out.write(",".join(flags + numbers) + "\n")
    with open(str(named), "w") as other:
        other.write("taxon1,taxon2,taxon3,taxon4,12|34,13|24,14|23,1234\n")
        for row in counts[1:]:
            other.write(",".join(row[:8]) + "\n")
    return [ptable, named]


@pytest.fixture(scope="module")
def layouts(tmp_path_factory):
    """The yeast trees' table in every layout torvane writes, gzip and Parquet, and MSCquartets' two."""
    folder = tmp_path_factory.mktemp("layouts")
    made = []
    for layout, extra in (("snaq", []), ("snaq", ["--qind"]), ("mscquartets", []), ("counts", [])):
        for ending in (".csv", ".csv.gz", ".parquet"):
            path = folder / "{}{}{}".format(layout, "_qind" if extra else "", ending)
            ran("quartets", YEAST, "--format", layout, *extra, "-o", path)
            made.append(path)
    return made + mscquartets_layouts(folder)


def test_every_layout_tests_as_its_trees(layouts):
    every, resolving = (rows_by_quartet(run_tests_on(str(YEAST), omit=omit)) for omit in (False, True))
    assert every != resolving  # the yeast trees have polytomies
    for path in layouts:
        expected = resolving if holds_cfs(path) else every
        found = rows_by_quartet(run_tests_on(str(path)))
        assert found.keys() == expected.keys(), path
        for quartet, values in expected.items():
            assert found[quartet] == pytest.approx(values, rel=1e-12), (path, quartet)


def test_every_layout_gives_the_commands_the_trees_results(layouts, tmp_path):
    from torvane_tools.plots.simplex import read_shares

    # What the commands make of the trees (or, for the CF layouts, of the CF table as CSV); a qind table's
    # rows come in its own order.
    def results(path):
        return [ran(command, path, "-q") for command in ("nanuq", "tinnik")] + [sorted(ran("tests", path, "-q").splitlines())]

    trees, cfs = results(YEAST), results(layouts[0])
    assert cfs != trees
    shares = read_shares(str(layouts[0]), quiet=True)
    for path in layouts:
        assert results(path) == (cfs if holds_cfs(path) else trees), path
        if path.name == "pTable.csv":
            continue  # its counts hold a third of each unresolved tree: other shares
        found = read_shares(str(path), quiet=True)
        assert found[np.lexsort(found.T)] == pytest.approx(shares[np.lexsort(shares.T)], abs=1e-9), path


def test_the_tests_write_parquet_that_every_command_reads(tmp_path):
    table = tmp_path / "tests.parquet"
    ran("tests", YEAST, "-q", "-o", table)
    assert table.read_bytes()[:4] == b"PAR1"
    written = parquet.read_table(str(table))
    assert pyarrow.types.is_dictionary(written.schema.field("t1").type)
    text = pandas.read_csv(io.StringIO(ran("tests", YEAST, "-q")))
    back = written.to_pandas()
    assert list(back.columns) == list(text.columns)
    for label in text.columns:
        if label in ("t1", "t2", "t3", "t4"):
            assert list(back[label].astype(str)) == list(text[label])
        else:
            np.testing.assert_array_equal(back[label].to_numpy(), text[label].to_numpy())
    for command in ("nanuq", "tinnik"):
        assert ran(command, table, "-q") == ran(command, YEAST, "-q")
    frame = torvane_tools.read_tested_table(str(table))
    assert torvane_tools.nanuq_distances(frame)[1].tolist() == torvane_tools.nanuq_distances(text)[1].tolist()


def test_parquet_without_pyarrow_is_one_line(tmp_path):
    made = tmp_path / "made.parquet"
    ran("quartets", YEAST, "-o", made)
    blocked = tmp_path / "blocked" / "pyarrow"
    blocked.mkdir(parents=True)
    (blocked / "__init__.py").write_text("raise ImportError('no pyarrow here')\n")
    search_path = [str(blocked.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(search_path))
    for args, doing in ((("tests", YEAST, "-o", tmp_path / "t.parquet"), "writing"), (("tests", made), "reading"),
                        (("nanuq", made), "reading"), (("simplex", made, "-o", tmp_path / "s.png"), "reading")):
        done = torvane_command(*args, env=environment)
        assert (done.returncode, done.stdout) == (1, ""), done.stderr
        assert done.stderr == "torvane: {} Parquet needs pyarrow: pip install pyarrow\n".format(doing)
    assert not (tmp_path / "t.parquet").exists()


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="pyarrow's C++ exceptions abort under a preloaded ASan runtime")
@pytest.mark.parametrize("command", ["tests", "nanuq", "tinnik", "simplex"])
def test_a_file_that_is_not_parquet_past_its_magic_is_one_line(command, tmp_path):
    broken = tmp_path / "broken.parquet"
    broken.write_bytes(b"PAR1" + bytes(range(256)) * 4)
    extra = ["-o", tmp_path / "s.png"] if command == "simplex" else []
    done = torvane_command(command, broken, *extra)
    assert (done.returncode, done.stdout) == (1, ""), done.stderr
    assert done.stderr.startswith("torvane: {}".format(broken)) and done.stderr.count("\n") == 1, done.stderr


def test_a_gzip_table_of_another_layout_reads_too(layouts, tmp_path):
    packed = tmp_path / "pTable.csv.gz"
    with gzip.open(str(packed), "wb") as out:
        out.write(layouts[-2].read_bytes())
    assert rows_by_quartet(run_tests_on(str(packed))) == rows_by_quartet(run_tests_on(str(layouts[-2])))
