"""One set of exception classes for both native modules and the package: which failure raises
which class, with which message, and the command's exit status for each."""
import importlib
import pickle
import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools import _native, errors  # noqa: E402
from torvane_tools import cli  # noqa: E402
from torvane_tools.cli import trees as cli_trees  # noqa: E402

from datafiles import BUNDLED  # noqa: E402

YEAST = str(BUNDLED / "yeast_rokas2003.tre")
YEAST_TAXA = ["Scer", "Spar", "Smik", "Skud", "Sbay", "Scas", "Sklu", "Calb"]
SPECIES_TREE = "(((((((Scer,Spar),Smik),Skud),Sbay),Scas),Sklu),Calb);"


def threads_message(value):
    return "threads must be 0 (every usable core) or a positive number of threads, got {}".format(value)


def test_each_class_is_defined_once_and_shared():
    assert errors.InputError is torvane.InputError is torvane_tools.InputError
    assert errors.UsageError is torvane.UsageError is torvane_tools.UsageError
    assert errors.InternalError is torvane.TorvaneError
    for kind in (torvane.InputError, torvane.UsageError):
        assert kind.__bases__ == (ValueError,)
    assert torvane.TorvaneError.__bases__ == (BaseException,)
    assert "TorvaneError" not in torvane.__all__
    for kind in (torvane.InputError, torvane.UsageError, torvane.TorvaneError):
        again = pickle.loads(pickle.dumps(kind("a message")))
        assert type(again) is kind and again.args == ("a message",)


def _tools(name):
    # From its module: the name `quartet_tests` of the package is also a submodule's.
    return getattr(importlib.import_module("torvane_tools." + torvane_tools._LAZY[name]), name)


def _dask(name):
    return getattr(pytest.importorskip("torvane_tools.dask"), name)


# Every public function that takes threads, called on a file that does not exist: the argument is
# refused before anything is read.
MISSING = "missing.tre"
THREADED = [
    ("cf_table", lambda threads: _tools("cf_table")(MISSING, threads=threads)),
    ("quintet_table", lambda threads: _tools("quintet_table")(MISSING, threads=threads)),
    ("species_table", lambda threads: _tools("species_table")(MISSING, {t: t for t in YEAST_TAXA}, threads=threads)),
    ("bootstrap_cf_table", lambda threads: _tools("bootstrap_cf_table")(MISSING, 1, threads=threads)),
    ("test_table", lambda threads: _tools("test_table")(MISSING, threads=threads)),
    ("quartet_tests", lambda threads: _tools("quartet_tests")(np.array([[5.0, 1.0, 1.0]]), threads=threads)),
    ("weighted_cf_table", lambda threads: _tools("weighted_cf_table")(MISSING, threads=threads)),
    ("weighted_quartets", lambda threads: _tools("weighted_quartets")(MISSING, [YEAST_TAXA[:4]], threads=threads)),
    ("write_cf_table", lambda threads: _tools("write_cf_table")(MISSING, "unwritten.csv", threads=threads)),
    ("write_quintet_table", lambda threads: _tools("write_quintet_table")(MISSING, "unwritten.csv", threads=threads)),
    ("score_species_tree", lambda threads: _tools("score_species_tree")(SPECIES_TREE, MISSING, threads=threads)),
    ("score_species_trees", lambda threads: list(_tools("score_species_trees")([SPECIES_TREE], MISSING, threads=threads))),
    ("quartet_score", lambda threads: _tools("score_species_tree")(SPECIES_TREE, YEAST).quartet_score(threads=threads)),
    ("fit_table", lambda threads: _tools("fit_table")(SPECIES_TREE, MISSING, threads=threads)),
    ("root_species_tree", lambda threads: _tools("root_species_tree")(SPECIES_TREE, MISSING, threads=threads)),
    ("astral_pro_quartets", lambda threads: _tools("astral_pro_quartets")(MISSING, threads=threads)),
    ("dask.cf_table", lambda threads: _dask("cf_table")(MISSING, threads=threads)),
    ("dask.quintet_table", lambda threads: _dask("quintet_table")(MISSING, threads=threads)),
    ("dask.reduce_quartets", lambda threads: _dask("reduce_quartets")(MISSING, None, threads=threads)),
    ("dask.streamed_nanuq_distances", lambda threads: _dask("streamed_nanuq_distances")(MISSING, threads=threads)),
    ("dask.streamed_tinnik_distances", lambda threads: _dask("streamed_tinnik_distances")(MISSING, threads=threads)),
    ("dask.weighted_quartet_table", lambda threads: _dask("weighted_quartet_table")(MISSING, threads=threads)),
    # The native layers say the same.
    ("TreeSet.quartet_table", lambda threads: torvane.TreeSet(YEAST).quartet_table(threads=threads)),
    ("_native.quartet_test_rows",
     lambda threads: _native.quartet_test_rows(np.array([[5.0, 1.0, 1.0]]).tobytes(), 0, 0, 0, 0.0, threads)),
]


@pytest.mark.parametrize("bad, kind, message", [
    (-1, torvane.UsageError, threads_message(-1)),
    (-(2 ** 70), torvane.UsageError, threads_message(-(2 ** 70))),
    (1.5, TypeError, None),
    ("2", TypeError, None),
], ids=["negative", "huge-negative", "float", "str"])
@pytest.mark.parametrize("call", [call for _, call in THREADED], ids=[name for name, _ in THREADED])
def test_every_function_checks_threads_alike(tmp_path, monkeypatch, call, bad, kind, message):
    monkeypatch.chdir(tmp_path)
    if bad == -(2 ** 70) and call is THREADED[-1][1]:
        pytest.skip("the native function takes a C int")
    with pytest.raises(kind) as info:
        call(bad)
    assert type(info.value) is kind
    if message is not None:
        assert str(info.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def broken(tmp_path):
    path = tmp_path / "broken.tre"
    path.write_text("((a,b),(c,d));\n((a:x,b),(c,d));\n")
    return str(path)


# (call, class, message): each failure raises its own class, its message unchanged on the way up,
# a file's path leading an InputError about its content.
CASES = [
    (lambda broken: torvane_tools.load_trees(broken), torvane.InputError,
     '{broken}: line 2: invalid floating-point number: "x"'),
    (lambda broken: torvane_tools.cf_table(broken), torvane.InputError,
     '{broken}: line 2: invalid floating-point number: "x"'),
    (lambda broken: torvane.TreeSet.load(broken), torvane.InputError, 'line 2: invalid floating-point number: "x"'),
    (lambda broken: torvane.TreeSet.from_newick(["(a,b);", "(a,b);\n(c,d);"]), torvane.InputError,
     "line 2: an item holds more than one line"),
    (lambda broken: torvane_tools.load_trees(YEAST, support_field=0), torvane.UsageError,
     "support_field must be a field number from 1 to 64, got 0"),
    (lambda broken: torvane_tools.load_trees(YEAST, repeated_labels="first"), torvane.UsageError,
     "repeated_labels must be 'error' or 'last', got 'first'"),
    (lambda broken: torvane_tools.load_trees(YEAST, contract_length=float("nan")), torvane.UsageError,
     "contract_length must not be NaN"),
    (lambda broken: torvane_tools.cf_table(YEAST, taxa=["Scer", "Scer", "Spar", "Smik"]), torvane.UsageError,
     "taxon 'Scer' is listed twice"),
    (lambda broken: torvane_tools.cf_table(YEAST, taxa=["Scer", "nope", "Spar", "Smik"]), torvane.InputError,
     "taxon 'nope' is not in the trees"),
    (lambda broken: torvane.TreeSet(YEAST).quartet_table([0, 0, 1, 2]), torvane.UsageError,
     "taxa[1]: taxon 'Scer' is listed twice (also as taxa[0])"),
    (lambda broken: torvane.TreeSet(YEAST).tally_quartets([("Scer", "Spar", "Smik", "nope")]), torvane.InputError,
     "subsets[0][3]: unknown taxon name 'nope'"),
    (lambda broken: torvane.TreeSet(YEAST).tally_quartets([("Scer", "Spar", "Smik")]), torvane.UsageError,
     "subsets[0]: expected 4 taxa, got 3"),
    (lambda broken: torvane.TreeSet(YEAST).tally_single_quartet(("Scer", "Spar", "Smik")), torvane.UsageError,
     "expected tuple of length 4, but got tuple of length 3"),
    (lambda broken: _native.quartet_test_rows(b"\0" * 12, 0, 0, 0, 0.0, 1), torvane.UsageError,
     "counts must hold 3 float64 values per row"),
]


@pytest.mark.parametrize("call, kind, message", CASES)
def test_failures_raise_their_class(broken, call, kind, message):
    with pytest.raises(kind) as info:
        call(broken)
    assert type(info.value) is kind
    assert str(info.value) == message.format(broken=broken)


def test_an_argument_error_is_not_read_as_a_file_error(broken):
    # The argument is refused before the file is read, and its message names no file.
    with pytest.raises(torvane.UsageError) as info:
        torvane_tools.cf_table(broken, threads=-1)
    assert broken not in str(info.value)


@pytest.mark.parametrize("raised, status, said", [
    (torvane.UsageError("a request no input satisfies"), 2, "torvane quartets: error: a request no input satisfies"),
    (torvane.InputError("trees.tre: line 3: unreadable"), 1, "torvane: trees.tre: line 3: unreadable"),
    (torvane.TorvaneError("an internal failure"), 1, "torvane: an internal failure"),
    (errors.MissingExtra("pandas is missing"), 1, "torvane: pandas is missing"),
], ids=["usage", "input", "internal", "missing-extra"])
def test_the_command_reports_each_class_in_one_line(monkeypatch, capsys, raised, status, said):
    def fail(args):
        raise raised

    monkeypatch.setattr(cli_trees, "loaded_trees", fail)
    assert cli.main(["quartets", YEAST, "--in-memory"]) == status
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.splitlines()[-1] == said
    assert "Traceback" not in captured.err


def test_a_plain_value_error_is_not_taken_for_an_expected_failure(monkeypatch):
    def fail(args):
        raise ValueError("a fault of torvane's own")

    monkeypatch.setattr(cli_trees, "loaded_trees", fail)
    with pytest.raises(ValueError, match="a fault of torvane's own"):
        cli.main(["quartets", YEAST, "--in-memory"])


@pytest.mark.parametrize("arguments, status, said", [
    (["quartets", "{broken}"], 1, r'^torvane: {broken}: line 2: invalid floating-point number: "x"$'),
    (["quartets", YEAST, "--taxa", "Scer,Scer,Spar,Smik"], 2, r"^torvane quartets: error: taxon 'Scer' is listed twice$"),
    (["quartets", YEAST, "--taxa", "Scer,nope,Spar,Smik"], 1, r"^torvane: taxon 'nope' is not in " + re.escape(YEAST) + "$"),
    (["quartets", YEAST, "--threads", "-1"], 2, r"argument --threads: expected 0 or more, got -1$"),
], ids=["bad-file", "taxon-twice", "unknown-taxon", "threads"])
def test_the_command_exit_status_of_real_failures(broken, arguments, status, said):
    done = subprocess.run([sys.executable, "-m", "torvane_tools"] + [a.format(broken=broken) for a in arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    assert done.returncode == status, done.stderr
    assert done.stdout == ""
    assert re.search(said.format(broken=re.escape(broken)), done.stderr.splitlines()[-1]), done.stderr
    assert "Traceback" not in done.stderr
