"""torvane_tools from Python: the code tables, the table functions, the CSV writer, the resolution test."""
import csv
import io
import itertools
import random
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools.tables import columns, csv_text, output  # noqa: E402

from datafiles import BUNDLED, random_tree  # noqa: E402

PAPIONINI = BUNDLED / "papionini_vanderpool2020.tre"


def test_code_tables_name_the_topologies_the_module_classifies(tmp_path):
    """A tree written from each code's topology comes back as that code, in any slot order."""
    rng = random.Random(5)
    names = ["n{}".format(i) for i in range(5)]
    lines, expected = [], []
    for code in range(15):
        for _ in range(3):
            slots = rng.sample(names, 5)
            lines.append(torvane_tools.quintet_topology(code, slots) + ";")
            expected.append((5, code, tuple(slots)))
    for code in range(3):
        slots = rng.sample(names[:4], 4)
        (p, q), (r, s) = torvane_tools.QUARTET_SPLITS[code]
        assert torvane_tools.quartet_split(code, slots) == "{},{}|{},{}".format(slots[p], slots[q], slots[r], slots[s])
        lines.append("(({},{}),({},{}));".format(slots[p], slots[q], slots[r], slots[s]))
        expected.append((4, code, tuple(slots)))
    path = tmp_path / "codes.tre"
    path.write_text("\n".join(lines) + "\n")
    trees = torvane.TreeSet(str(path))
    for tree, (size, code, slots) in zip(trees, expected):
        found = tree.retrieve_quintet_type(slots) if size == 5 else tree.retrieve_quartet_type(slots)
        assert found == code, (size, code, slots)
    assert torvane_tools.quintet_topology(12, "ABCDE") == "((B,C),A,(D,E))"
    assert [torvane_tools.quartet_label(c) for c in range(3)] == ["12|34", "13|24", "14|23"]
    assert torvane_tools.quintet_label(14) == "25|1|34"
    with pytest.raises(ValueError):
        torvane_tools.quintet_topology(15, "ABCDE")
    with pytest.raises(ValueError):
        torvane_tools.quartet_split(0, "ABC")


@pytest.mark.parametrize("layout", torvane_tools.QUARTET_FORMATS)
def test_cf_table_is_a_dataframe_of_the_library_counts(layout):
    pandas = pytest.importorskip("pandas")
    ts = torvane.TreeSet(str(PAPIONINI))
    taxa = ts.taxa()
    frame = torvane_tools.cf_table(PAPIONINI, format=layout, threads=2)
    assert isinstance(frame, pandas.DataFrame)
    ids, counts = ts.quartet_table(sorted(taxa))
    if layout == "snaq":
        resolved = counts[:, :3].sum(axis=1)
        assert list(frame.columns) == ["t1", "t2", "t3", "t4", "CF12_34", "CF13_24", "CF14_23", "ngenes"]
        assert (frame[["CF12_34", "CF13_24", "CF14_23"]].to_numpy() == counts[resolved > 0, :3] / resolved[resolved > 0, None]).all()
        assert (frame["ngenes"].to_numpy() == resolved[resolved > 0]).all()
    elif layout == "mscquartets":
        assert list(frame.columns) == sorted(taxa) + ["12|34", "13|24", "14|23", "1234"]
        assert (frame[sorted(taxa)].to_numpy().sum(axis=1) == 4).all()
        assert (frame[["12|34", "13|24", "14|23", "1234"]].to_numpy() == counts[:, :4]).all()
    else:
        assert frame["t1"].tolist() == [taxa[i] for i in ids[:, 0]]
        assert (frame.iloc[:, 4:].to_numpy() == counts).all()


def test_tables_without_pandas_are_dicts_of_numpy_columns(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    ts = torvane.TreeSet(str(PAPIONINI))
    taxa = ts.taxa()
    subsets = [taxa[:5], [taxa[4], taxa[2], taxa[0], taxa[6], taxa[5]]]
    table = torvane_tools.quintet_table(ts, subsets=subsets, profile=True)
    assert isinstance(table, dict) and list(table)[:6] == ["t1", "t2", "t3", "t4", "t5", "12|3|45"]
    assert [list(row) for row in zip(*(table[t] for t in ("t1", "t2", "t3", "t4", "t5")))] == subsets
    values = np.column_stack(list(table.values())[5:])
    assert (values[:, :17] == ts.tally_quintets(subsets)).all()
    assert (values[:, 17:] == ts.coalescence_profiles(subsets)).all()
    whole = torvane_tools.quintet_table(ts, taxa[1:])
    assert len(whole["t1"]) == 6 and (np.column_stack(list(whole.values())[5:]) == ts.quintet_table(taxa[1:])[1]).all()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda ts: torvane_tools.cf_table(ts, ["Papio_anubis", "Nope"]), torvane_tools.InputError, r"taxon 'Nope' is not in the trees"),
        (lambda ts: torvane_tools.cf_table(ts, ts.taxa()[:3] + ts.taxa()[:1]), torvane_tools.UsageError, r"listed twice"),
        (lambda ts: torvane_tools.cf_table(ts, format="phylip"), torvane_tools.UsageError, r"unknown table format 'phylip'"),
        (lambda ts: torvane_tools.quintet_table(ts, subsets=[ts.taxa()[:4]]), torvane_tools.UsageError, r"subsets\[0\]: a quintet needs 5"),
        (lambda ts: torvane_tools.quintet_table(ts, ts.taxa(), subsets=[]), torvane_tools.UsageError, r"not both"),
        (lambda ts: torvane_tools.cf_table("no/such.tre"), FileNotFoundError, r"no/such.tre"),
    ],
)
def test_table_functions_raise_ordinary_errors(call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(torvane.TreeSet(str(PAPIONINI)))
    assert isinstance(raised.value, (ValueError, OSError))


def test_a_file_that_does_not_read_as_trees_is_an_input_error_reported_once(tmp_path, capfd):
    bad = tmp_path / "bad.tre"
    bad.write_text("((a:1,b:x),c,d);\n")
    with pytest.raises(torvane_tools.InputError, match=str(bad)):
        torvane_tools.load_trees(bad)
    assert capfd.readouterr().err == ""


def test_csv_rows_read_back_as_written():
    names = columns.TaxonNames(["plain", 'with "quotes"', "with, comma", "new\nline", "ünïcode", ""])
    rng = np.random.default_rng(3) if hasattr(np.random, "default_rng") else np.random.RandomState(3)
    ids = np.array([[0, 1, 2], [3, 4, 5], [5, 0, 3], [2, 2, 2]], dtype=np.int32)
    reals = rng.random((4, 2)) * 10.0 ** np.array([[-300, 300]])
    reals[0, 0] = 0.1 + 0.2
    counts = np.array([[0], [7], [123456789012], [-1]], dtype=np.int64)
    laid_out = [
        columns.Taxa(["a", "b", "c"], ids, names),
        columns.Numbers(["x", "y"], reals),
        columns.Membership(["p", "q", "r", "s"], np.array([[0, 3], [1, 2], [0, 1], [2, 3]])),
        columns.Numbers(["n"], counts),
        columns.Shares(["share"], np.array([[1], [2], [0], [3]]), np.array([3, 7, 5, 3])),
    ]
    written = (csv_text.header(columns.labels(laid_out)) + columns.csv_rows(laid_out)).decode("utf-8")
    rows = list(csv.reader(io.StringIO(written, newline="")))
    assert rows[0] == ["a", "b", "c", "x", "y", "p", "q", "r", "s", "n", "share"]
    for row, member, real, flags, count, share in zip(rows[1:], ids, reals, [(0, 3), (1, 2), (0, 1), (2, 3)], counts, [1 / 3, 2 / 7, 0.0, 1.0]):
        assert row[:3] == [names.names[i] for i in member]
        assert [float(v) for v in row[3:5]] == real.tolist()
        assert row[5:9] == ["1" if column in flags else "0" for column in range(4)]
        assert int(row[9]) == count[0] and float(row[10]) == share
    assert columns.csv_rows([columns.Numbers(["x"], np.empty((0, 1)))]) == b""


def brute_force_resolved(tree, leaves):
    return all(tree.retrieve_quartet_type(quartet) is not None for quartet in itertools.combinations(leaves, 4))


def collapsed(rng, newick):
    """The tree with about a third of its inner nodes merged into their parents: random polytomies."""
    out = []
    depth_marks = []
    for character in newick:
        if character == "(":
            keep = rng.random() > 0.33 or not depth_marks
            depth_marks.append(keep)
            if keep:
                out.append("(")
        elif character == ")":
            if depth_marks.pop():
                out.append(")")
        else:
            out.append(character)
    return "".join(out)


def test_fully_resolved_agrees_with_every_quartet(tmp_path):
    rng = random.Random(8)
    names = ["x{}".format(i) for i in range(12)]
    lines = []
    for _ in range(150):
        tree = random_tree(rng, rng.sample(names, rng.randint(1, 12)))
        lines.append(collapsed(rng, tree) if rng.random() < 0.5 else tree)
    path = tmp_path / "random.tre"
    path.write_text("\n".join(lines) + "\n")
    for trees in (torvane.TreeSet(str(path)), torvane.TreeSet(str(BUNDLED / "yeast_rokas2003.tre"))):
        verdicts = trees.tree_facts()["resolved"].tolist()
        for tree, verdict in zip(trees, verdicts):
            assert verdict == brute_force_resolved(tree, tree.taxa())
        assert 0 < sum(verdicts) < len(verdicts)


def test_output_file_appears_whole_or_not_at_all(tmp_path):
    target = tmp_path / "table.csv"
    target.write_text("old\n")
    with pytest.raises(RuntimeError):
        with output.output_file(str(target)) as sink:
            sink.write(b"partial")
            raise RuntimeError("interrupted")
    assert target.read_text() == "old\n" and [p.name for p in tmp_path.iterdir()] == ["table.csv"]
    with output.output_file(str(target)) as sink:
        sink.write(b"new\n")
    assert target.read_text() == "new\n" and len(list(tmp_path.iterdir())) == 1


# The module's original surface, whose runtime texts are fixed: the classes, CPython's slots and
# the methods that carry a signature and no docstring. The stubs hold the only copy of their text.
UNDOCUMENTED_AT_RUN_TIME = {"TreeSet", "SingleTree"} | {"TreeSet." + name for name in (
    "__new__", "__len__", "__getitem__", "__iter__", "taxa", "tally_single_quintet", "tally_single_quartet",
    "coalesence_times_by_topology")} | {"SingleTree." + name for name in (
        "retrieve_quintet_type", "retrieve_quartet_type", "retrieve_all_pairs_distance")}


def _load_sync_script():
    import runpy
    import types

    from datafiles import REPO

    return types.SimpleNamespace(**runpy.run_path(str(REPO / "scripts" / "sync_stub_docstrings.py")))


def test_the_stubs_repeat_the_modules_docstrings_word_for_word():
    """The C++ text is the one source; the stubs' copy (scripts/sync_stub_docstrings.py) must not drift."""
    import ast

    from datafiles import REPO

    sync = _load_sync_script()
    entries = sync.stub_entries((REPO / "stubs" / "torvane-stubs" / "__init__.pyi").read_text())
    names = {name for name, _, _ in entries}
    assert UNDOCUMENTED_AT_RUN_TIME <= names and {"cpu_config", "TreeSet.quartet_table", "UsageError"} <= names
    for name, runtime, node in entries:
        if name in UNDOCUMENTED_AT_RUN_TIME:
            assert runtime is None, name
        else:
            assert runtime, "{} has no docstring in C++".format(name)
            assert ast.get_docstring(node) == runtime, "{}: run scripts/sync_stub_docstrings.py".format(name)


@pytest.mark.skipif(sys.version_info < (3, 8), reason="the copy reads the line ends of the syntax tree")
def test_the_stub_docstring_copy_restores_a_drifted_text():
    from datafiles import REPO

    sync = _load_sync_script()
    source = (REPO / "stubs" / "torvane-stubs" / "__init__.pyi").read_text()
    assert sync.replacements(source) == []
    first_line = torvane.TreeSet.tree_facts.__doc__.split("\n")[0]
    drifted = source.replace(first_line, "Facts, in other words.", 1)
    assert drifted != source
    [(first, last, new)] = sync.replacements(drifted)
    lines = drifted.splitlines(keepends=True)
    lines[first - 1:last] = new
    restored = "".join(lines)
    assert restored == source


def test_the_stubs_document_every_class_and_method_of_the_module():
    import ast

    from datafiles import REPO

    tree = ast.parse((REPO / "stubs" / "torvane-stubs" / "__init__.pyi").read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    assert set(classes) == {"TreeSet", "SingleTree", "TorvaneError", "InputError", "UsageError"}
    runtime = {"TreeSet": torvane.TreeSet, "SingleTree": type(torvane.TreeSet(str(PAPIONINI))[0]),
               "TorvaneError": torvane.TorvaneError, "InputError": torvane.InputError, "UsageError": torvane.UsageError}
    for name, node in classes.items():
        assert ast.get_docstring(node), name
        methods = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
        inherited = set(dir(BaseException)) if issubclass(runtime[name], BaseException) else set()
        public = {attribute for attribute in dir(runtime[name]) if not attribute.startswith("_")} - inherited
        assert public <= set(methods), public - set(methods)
        for method, item in methods.items():
            assert ast.get_docstring(item), "{}.{}".format(name, method)
            # The runtime's own signature text says what the stub says.
            text = getattr(getattr(runtime[name], method, None), "__text_signature__", None)
            if text and method not in ("__new__", "__init__"):
                stub = [a.arg.lstrip("_") for a in item.args.args[1:] + item.args.kwonlyargs]
                assert _parameter_names(text) == stub, method


def _parameter_names(text_signature):
    names = [part.strip().split("=")[0] for part in text_signature.strip("()").split(",")]
    return [name for name in names if name and name not in ("$self", "$type", "/", "*")]


def test_the_native_module_and_the_package_share_one_version():
    import torvane_tools

    assert torvane.__version__ == torvane_tools.__version__
