"""Table files: the native CSV rows against the numpy writer they replaced (csv_reference), byte for
byte; gzip members that read back as the plain text; Parquet that reads back as the arrays; Ctrl-C
while a table is being written."""
import gzip
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
from torvane_tools import _native  # noqa: E402
from torvane_tools.tables import counting as tables, writing  # noqa: E402

import csv_reference  # noqa: E402
from datafiles import BUNDLED, interpreter_seconds, shared, write_random_trees  # noqa: E402

LAYOUTS = ["snaq", "mscquartets", "counts", "quintets", "profiles"]


def table_of(trees, layout, taxa=None):
    taxa = list(range(len(trees.taxa()))) if taxa is None else taxa
    if layout in tables.QUARTET_FORMATS:
        return tables.QuartetTable(trees, taxa, layout)
    return tables.QuintetTable(trees, taxa=taxa, profile=layout == "profiles")


def reference_text(table, counted):
    return csv_reference.header(table.labels()) + csv_reference.csv_rows(table.columns(counted))


@pytest.fixture
def many_pieces(monkeypatch):
    """Pieces of a few rows, so that even a small table is written in many, in order."""
    monkeypatch.setattr(tables, "SLICE_BYTES", 1)
    monkeypatch.setattr(tables, "MIN_SLICE_ROWS", 7)


def real_file(name):
    return {
        "yeast": BUNDLED / "yeast_rokas2003.tre",
        "papionini": BUNDLED / "papionini_vanderpool2020.tre",
        "raxml": BUNDLED / "phylonetworks_raxmltrees.tre",
        "heliconius": None,
        "nomiinae": None,
    }[name] or shared({"heliconius": "heliconius-martin2013/dataHeliconiusMartin", "nomiinae": "nomiinae-bees/nomiinae_gene_trees.tre"}[name])


@pytest.mark.parametrize("name", ["yeast", "papionini", "raxml", "heliconius", "nomiinae"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_real_tables_are_written_as_the_numpy_writer_wrote_them(name, layout, tmp_path, many_pieces):
    trees = torvane.TreeSet(str(real_file(name)))
    # At most 12 taxa in a shuffled order, so that the quintet tables stay small.
    taxa = random.Random(name).sample(range(len(trees.taxa())), min(12, len(trees.taxa())))
    table = table_of(trees, layout, taxa)
    out = tmp_path / "table.csv"
    writing.write_table(table, str(out), threads=3)
    assert out.read_bytes() == reference_text(table, table.count(0, table.rows, 1))


def outline_counts(layout, rows, rng):
    """Counted arrays of a made-up table: ids of odd names, extreme integers, every kind of real."""
    ids = np.array([rng.sample(range(9), 5 if layout in ("quintets", "profiles") else 4) for _ in range(rows)], dtype=np.int32)
    counts = np.array([[rng.choice([0, 1, 7, 10 ** rng.randint(1, 18), 2 ** 63 - 1]) for _ in range(17 if ids.shape[1] == 5 else 5)]
                       for _ in range(rows)], dtype=np.int64)
    counts[::5, :3] = 0  # unresolved everywhere: no SNaQ row
    if layout != "profiles":
        return ids, counts
    bits = np.array([rng.getrandbits(64) for _ in range(rows * 165)], dtype=np.uint64).view(np.float64)
    reals = np.where(np.isnan(bits) | (bits == 0), 0.5, bits).reshape(rows, 165)
    reals[:, ::3] = np.array([rng.randint(0, 500) / rng.randint(1, 500) for _ in range(rows * 55)]).reshape(rows, 55)
    reals[0, :6] = [np.nan, np.inf, -np.inf, 1e16, 1e-5, 0.0001]
    return ids, counts, reals


@pytest.mark.parametrize("layout", LAYOUTS)
def test_odd_names_and_extreme_numbers_are_written_as_the_numpy_writer_wrote_them(layout, tmp_path, many_pieces):
    names = ["plain", 'with "quotes"', "with, comma", "new\nline", "ünïcode", "", "tab\there", "x" * 300, "cr\r"]
    outline = tables.Outline(names, 10 ** 6)
    table = table_of(outline, layout)
    counted = outline_counts(layout, 200, random.Random(layout))
    out = tmp_path / "table.csv"
    writing.write_table(table, str(out), threads=2, blocks=[tuple(a[:90] for a in counted), tuple(a[90:] for a in counted)])
    assert out.read_bytes() == reference_text(table, counted)


def test_reals_are_written_as_repr_writes_them():
    rng = random.Random(5)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(20000)]
    values += [rng.random() * 10.0 ** rng.randint(-30, 30) for _ in range(20000)]
    values += [10.0 ** k for k in range(-30, 30)] + [-1.5 * 10.0 ** k for k in range(-30, 30)]
    values += [0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 9999999999999998.0, 0.1 + 0.2, 1 / 3]
    values += values[::-1]  # met again: from the cache of texts
    array = np.array(values)
    text = bytes(_native.csv_rows([("reals", array), ("reals", array[:, None])])).decode()
    assert text.splitlines() == ["{0!r},{0!r}".format(value) for value in values]
    integers = np.array([[0, -1, 9, 10, 99, 100, -(2 ** 63), 2 ** 63 - 1]], dtype=np.int64)
    assert bytes(_native.csv_rows([("integers", integers), ("sums", integers[:, :6])])).decode() == \
        ",".join(map(str, integers[0].tolist() + [integers[0, :6].sum()])) + "\n"


@pytest.mark.parametrize("groups, error, message", [
    ([("taxa", np.array([[0, 2]], dtype=np.int32), b"ab", np.array([1, 2]))], ValueError, "taxon id 2 in row 0"),
    ([("members", np.array([[3]], dtype=np.int32), 3)], ValueError, "position 3 in row 0"),
    ([("integers", np.zeros((2, 1), dtype=np.int64)), ("reals", np.zeros((3, 1)))], ValueError, "2 and 3 rows"),
    ([("integers", np.zeros((2, 1), dtype=np.int32))], TypeError, "expected an array of <i8"),
    ([("taxa", np.zeros((1, 1), dtype=np.int32), b"ab", np.array([2, 1]))], ValueError, "out of order"),
    ([("numbers", np.zeros((1, 1)))], ValueError, "unknown kind 'numbers'"),
    ([("shares", np.zeros((1, 1), dtype=np.int64))], TypeError, "has 3 items, got 2"),
    ([("reals", [[1.0]])], TypeError, "expected a numpy array"),
])
def test_bad_groups_raise_naming_the_fault(groups, error, message):
    with pytest.raises(error, match=message):
        _native.csv_rows(groups)


@pytest.mark.parametrize("layout", ["counts", "profiles"])
def test_gzip_output_is_members_that_read_back_as_the_text(layout, tmp_path, many_pieces):
    trees = torvane.TreeSet(str(BUNDLED / "papionini_vanderpool2020.tre"))
    table = table_of(trees, layout)
    plain, packed = tmp_path / "table.csv", tmp_path / "table.csv.gz"
    writing.write_table(table, str(plain), threads=3)
    writing.write_table(table, str(packed), threads=3)
    data = packed.read_bytes()
    assert data.count(b"\x1f\x8b\x08") > 2  # a member per piece
    assert gzip.decompress(data) == plain.read_bytes()
    if shutil.which("gzip"):
        assert subprocess.run(["gzip", "-dc", str(packed)], stdout=subprocess.PIPE, check=True).stdout == plain.read_bytes()


@pytest.mark.parametrize("layout", LAYOUTS)
def test_parquet_reads_back_as_the_arrays(layout, tmp_path, monkeypatch):
    pyarrow = pytest.importorskip("pyarrow")
    parquet = pytest.importorskip("pyarrow.parquet")

    monkeypatch.setattr(writing, "ROW_GROUP_ROWS", 40)
    trees = torvane.TreeSet(str(BUNDLED / "papionini_vanderpool2020.tre"))
    table = table_of(trees, layout)
    counted = table.count(0, table.rows, 1)
    halves = [tuple(a[: table.rows // 3] for a in counted), tuple(a[table.rows // 3:] for a in counted)]
    out = tmp_path / "table.parquet"
    writing.write_table(table, str(out), threads=2, blocks=halves)
    read = parquet.ParquetFile(str(out))
    groups = [read.metadata.row_group(i).num_rows for i in range(read.num_row_groups)]
    assert groups[:-1] == [40] * (len(groups) - 1) and 0 < groups[-1] <= 40
    back = read.read()
    assert back.column_names == table.labels()
    for column in table.columns(counted):
        for label, values in zip(column.labels, column.arrays()):
            if values.dtype == object:  # taxon names: a dictionary over the names, indexed by taxon id
                assert pyarrow.types.is_dictionary(back.schema.field(label).type)
                assert back.column(label).to_pylist() == values.tolist()
            else:
                assert back.schema.field(label).type == pyarrow.from_numpy_dtype(values.dtype)
                assert np.array_equal(back.column(label).to_numpy(), values, equal_nan=values.dtype.kind == "f")


def test_the_command_and_the_write_functions_write_parquet_and_csv_alike(tmp_path):
    parquet = pytest.importorskip("pyarrow.parquet")
    path = BUNDLED / "yeast_rokas2003.tre"
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "quartets", str(path), "-o", str(tmp_path / "a.parquet")],
                          stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 0 and done.stderr == ""
    from torvane_tools.tables.writing import write_cf_table, write_quintet_table

    write_cf_table(str(path), str(tmp_path / "b.parquet"))
    assert parquet.read_table(str(tmp_path / "a.parquet")).equals(parquet.read_table(str(tmp_path / "b.parquet")))
    write_quintet_table(str(path), str(tmp_path / "q.csv.gz"), profile=True, threads=2)
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "quintets", str(path), "--profile"], stdout=subprocess.PIPE)
    assert gzip.decompress((tmp_path / "q.csv.gz").read_bytes()) == done.stdout


@pytest.fixture(scope="module")
def writing_job(tmp_path_factory):
    """A file whose quintet table is hundreds of megabytes of text: 50 taxa, 2 million quintets."""
    return write_random_trees(tmp_path_factory.mktemp("writing") / "random.tre", taxa=50, trees=40, seed=5)


@pytest.mark.signal_timing
@pytest.mark.parametrize("name", ["q.csv", "q.csv.gz", "q.parquet"])
def test_ctrl_c_while_writing_ends_the_run_at_once_and_leaves_no_file(writing_job, name, tmp_path):
    if name.endswith(".parquet"):
        pytest.importorskip("pyarrow")
    out = tmp_path / name
    running = subprocess.Popen([sys.executable, "-m", "torvane_tools", "quintets", str(writing_job), "-o", str(out), "--threads", "2"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    # Interrupted once its temporary file has grown: the table is being written.
    deadline = time.monotonic() + 60
    while not any(p.stat().st_size > 1 << 20 for p in tmp_path.glob(".*.partial")):
        assert running.poll() is None and time.monotonic() < deadline, "the job ended before it could be interrupted"
        time.sleep(0.01)
    running.send_signal(signal.SIGINT)
    sent = time.monotonic()
    stdout, stderr = running.communicate(timeout=600)
    latency = time.monotonic() - sent
    assert running.returncode == 130 and stderr == "" and stdout == ""
    # Ending takes about what an interpreter's start and end take, however fast the machine.
    unit = interpreter_seconds()
    print("ended {:.2f} s after SIGINT, {:.1f} interpreter runs".format(latency, latency / unit))
    assert latency < max(1.0, 20 * unit)  # the floor only loosens the bound on a fast machine
    assert os.listdir(str(tmp_path)) == []
