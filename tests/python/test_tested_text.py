"""The CSV of `torvane tests` (torvane_tools.statistics.tested_text): the native rows, block by block on worker
threads, against the Python writer the command had before, byte for byte: names that need quoting
(categorical, object, without pandas), NaN and infinite reals, integer and boolean columns, the Holm,
reject and plain-length columns, plain files, .gz and stdout."""
import gzip
import struct
import subprocess
import sys

import numpy as np
import pytest

import torvane_tools
from torvane_tools import cli
from torvane_tools.statistics import tested_text

import csv_reference

pd = pytest.importorskip("pandas")

NAMES = ["a,b", 'say "hi"', "it's", "line\nbreak", "cr\rx", "ünï", "plain", "", " spaced ", "x"]
SPECIAL_REALS = [float("nan"), -float("nan"), float("inf"), -float("inf"), 0.0, -0.0, 5e-324, -2.2250738585072014e-308,
                 1e16, 9999999999999998.0, 1e-05, 0.0001, 110.0, 1 / 3, 2 / 3, 33.333333333333336, 0.1 + 0.2]


def python_writer(columns):
    """The test table's CSV as the command wrote it before its rows were native: every cell formatted
    by Python, each column after np.asarray (a categorical's names as objects)."""
    labels = list(columns)
    cells = []
    for label in labels:
        values = np.asarray(columns[label])
        if values.dtype.kind in "iub":
            cells.append([str(int(v)) for v in values])
        elif values.dtype.kind == "f":
            cells.append([repr(float(v)) for v in values])
        else:
            cells.append([csv_reference.quoted(str(v)) for v in values])
    return csv_reference.header(labels) + "".join(",".join(row) + "\n" for row in zip(*cells)).encode("utf-8")


def random_reals(rng, count):
    """Doubles of every kind: the special values, random bit patterns (subnormals, huge, NaN payloads)
    and shares of small counts, which repeat."""
    bits = [struct.unpack("<d", struct.pack("<Q", int(b)))[0] for b in rng.integers(0, 2 ** 63, count, dtype=np.uint64)]
    shares = list(rng.integers(0, 40, count) / rng.integers(1, 40, count))
    pool = np.array(SPECIAL_REALS + bits + shares)
    return pool[rng.integers(0, len(pool), count)]


def awkward_columns(rows, names):
    """A test table's columns with every kind of cell; `names` lays out t1..t4."""
    rng = np.random.default_rng(rows)
    codes = rng.integers(0, len(NAMES), (rows, 4))
    columns = {}
    for slot in range(4):
        categorical = pd.Categorical.from_codes(codes[:, slot], categories=pd.Index(NAMES, dtype=object))
        columns["t{}".format(slot + 1)] = {
            "categorical": pd.Series(categorical),
            "object": np.array(NAMES, dtype=object)[codes[:, slot]],
        }[names]
    for label in ("12|34", "13|24", "14|23"):
        columns[label] = rng.integers(0, 90, rows) / 3  # thirds, as unresolved trees spread
    for label in ("p_T3", "p_star", "p_cut", "branch_length"):
        columns[label] = random_reals(rng, rows)
    columns["cut_index"] = rng.integers(0, 4, rows)
    columns["extremes"] = np.array([-2 ** 63, 2 ** 63 - 1, 0, -1, 7] * rows, dtype=np.int64)[:rows]
    columns["reject_tree"] = columns["p_T3"] < 0.5
    columns["small"] = rng.integers(-128, 128, rows).astype(np.int8)
    with np.errstate(over="ignore"):  # the huge doubles become infinities
        columns["single"] = random_reals(rng, rows).astype(np.float32)
    return columns


@pytest.fixture
def small_blocks(monkeypatch):
    """Blocks of a few rows, so that a small table is written in many, in order."""
    monkeypatch.setattr(tested_text, "BLOCK_ROWS", 7)


@pytest.mark.parametrize("names", ["categorical", "object", "object without pandas"])
@pytest.mark.parametrize("rows", [0, 1, 250])
@pytest.mark.parametrize("threads", [1, 3])
def test_the_rows_are_the_python_writers_bytes(tmp_path, monkeypatch, small_blocks, names, rows, threads):
    columns = awkward_columns(rows, names.split()[0])
    expected = python_writer(columns)
    if names.endswith("without pandas"):
        monkeypatch.setitem(sys.modules, "pandas", None)  # importing it raises ImportError
    for out in (tmp_path / "t.csv", tmp_path / "t.csv.gz"):
        told = []
        tested_text.write_tested_csv(columns, str(out), threads, told.append)
        written = out.read_bytes()
        assert (gzip.decompress(written) if out.suffix == ".gz" else written) == expected
        assert sum(told) == rows and all(0 < block <= 7 for block in told)


def trees_file(tmp_path):
    """Gene trees over awkward names, some quartets in no tree (NaN p-values, cut index 0), some
    resolved by every tree that holds them (an infinite branch length)."""
    path = tmp_path / "awkward.tre"
    path.write_text("\n".join([
        "(('a,b':1,'say \"hi\"':1):1,('it''s':1,plain:1):1,ünï:1);",
        "((plain:1,ünï:1):1,('a,b':1,x:1):1,y:1);",
        "((x:1,y:1):2,('a,b':1,'say \"hi\"':1):1,plain:1);",
        "((x:1,plain:1):2,(ünï:1,'say \"hi\"':1):1,y:1);",
        "((('a,b':1,x:1):1,y:1):2,(ünï:1,'say \"hi\"':1):1,plain:1);",
    ]) + "\n", encoding="utf-8")
    return path


OPTIONS = ["--holm", "--alpha", "0.5", "--beta", "0.5", "--plain-length", "--seed", "7"]


def expected_text(source, **options):
    frame = torvane_tools.test_table(str(source), holm=True, plain_length=True, seed=7, **options)
    columns = {label: frame[label] for label in frame}
    columns["reject_tree"] = (frame["p_T3"].to_numpy() < 0.5).astype(np.int64)
    columns["reject_star"] = (frame["p_star"].to_numpy() <= 0.5).astype(np.int64)
    return python_writer(columns)


@pytest.mark.parametrize("ending", [".csv", ".csv.gz"])
def test_the_command_writes_the_python_writers_bytes(tmp_path, small_blocks, ending):
    trees = trees_file(tmp_path)
    expected = expected_text(trees)
    assert b"nan" in expected and b'"a,b"' in expected and b",inf," in expected
    out = tmp_path / ("tested" + ending)
    assert cli.main(["tests", str(trees), "-q", "-o", str(out), "--threads", "2"] + OPTIONS) == 0
    written = out.read_bytes()
    assert (gzip.decompress(written) if ending.endswith(".gz") else written) == expected
    # A table read from a file names its taxa with object columns, not categoricals.
    table = tmp_path / "counts.csv"
    assert cli.main(["quartets", str(trees), "-q", "-o", str(table), "--format", "mscquartets"]) == 0
    assert cli.main(["tests", str(table), "-q", "-o", str(out)] + OPTIONS) == 0
    written = out.read_bytes()
    assert (gzip.decompress(written) if ending.endswith(".gz") else written) == expected_text(table)


def test_the_command_writes_the_same_to_stdout(tmp_path):
    trees = trees_file(tmp_path)
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "tests", str(trees)] + OPTIONS,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == expected_text(trees)
