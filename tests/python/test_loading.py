import pathlib
import subprocess
import sys

import pytest

import torvane
from conftest import internal_error


def test_module_surface():
    assert torvane.__all__ == ["TreeSet"]
    assert isinstance(torvane.TreeSet, type)
    assert torvane.__doc__
    assert not hasattr(torvane, "SingleTree")
    namespace = {}
    exec("from torvane import *", namespace)
    assert sorted(k for k in namespace if not k.startswith("__")) == ["TreeSet"]


def test_classes_are_final_bare_named_and_undocumented(tree_set):
    ts = tree_set("(a,b);")
    single_tree_class = type(ts[0])
    for cls, name in ((torvane.TreeSet, "TreeSet"), (single_tree_class, "SingleTree")):
        assert cls.__name__ == cls.__qualname__ == name
        assert cls.__doc__ is None
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError, match="^No constructor defined$"):
        single_tree_class()


@pytest.mark.parametrize(
    "method, signature",
    [
        ("taxa", "($self)"),
        ("tally_single_quintet", "($self, names)"),
        ("tally_single_quartet", "($self, names)"),
        ("coalesence_times_by_topology", "($self, names)"),
    ],
)
def test_tree_set_methods_carry_text_signatures(method, signature):
    function = getattr(torvane.TreeSet, method)
    assert function.__text_signature__ == signature
    assert function.__doc__ is None


def test_path_forms(tmp_path):
    path = tmp_path / "trees.nwk"
    path.write_text("(b,(a,c));\n(d,a);\n")
    for ts in (torvane.TreeSet(str(path)), torvane.TreeSet(path=str(path)), torvane.TreeSet(path)):
        assert len(ts) == 2
        assert ts.taxa() == ["b", "a", "c", "d"]


@pytest.mark.parametrize("bad_path", [b"trees.nwk", 3, None, ["trees.nwk"]])
def test_path_must_be_str_or_pathlib_path(bad_path):
    with pytest.raises(TypeError, match="^argument 'path': "):
        torvane.TreeSet(bad_path)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("a", "b"), {}), ((), {"file": "a"}), (("a",), {"path": "a"})],
)
def test_constructor_argument_parsing(args, kwargs):
    with pytest.raises(TypeError):
        torvane.TreeSet(*args, **kwargs)


def test_load_failures(tmp_path):
    with internal_error('Failed to load tree collection: "Could not read file"'):
        torvane.TreeSet(str(tmp_path / "missing.nwk"))
    with internal_error('Failed to load tree collection: "Error reading file"'):
        torvane.TreeSet(str(tmp_path))
    bad = tmp_path / "bad.nwk"
    bad.write_bytes(b"(a,b);\n(c,d);\n(\xff,e);\n")
    with internal_error('Failed to load tree collection: "Error reading file"'):
        torvane.TreeSet(bad)
    # The part before a NUL names a real file, which must not be opened instead.
    with internal_error('Failed to load tree collection: "Could not read file"'):
        torvane.TreeSet(str(bad) + "\0.nwk")


def test_bad_branch_length_fails_the_whole_load(tree_set):
    with internal_error() as info:
        tree_set("(a:1,b:2);", "(a:x,b);", "(c,d);")
    assert "Invalid floating-point number" in info.value.args[0]


def test_internal_errors_escape_except_exception(tmp_path):
    def load_swallowing_exceptions():
        try:
            torvane.TreeSet(str(tmp_path / "missing.nwk"))
        except Exception:
            pytest.fail("an internal error must not be an Exception")

    with internal_error():
        load_swallowing_exceptions()


def test_internal_error_report_goes_to_stderr(tmp_path, capsys):
    with internal_error():
        torvane.TreeSet(str(tmp_path / "missing.nwk"))
    report = capsys.readouterr().err
    assert 'Failed to load tree collection: "Could not read file"' in report
    assert ".cpp:" in report  # where it arose


def test_empty_file_and_empty_lines(tree_set):
    empty = tree_set()
    assert len(empty) == 0
    assert empty.taxa() == []
    assert list(empty) == []
    ts = tree_set("(a,b);", "", "(d,e);")
    assert len(ts) == 3
    assert ts.taxa() == ["a", "b", "d", "e"]


def test_a_byte_order_mark_is_skipped_at_the_start_of_the_file(tmp_path):
    path = tmp_path / "marked.nwk"
    path.write_bytes("\ufeff(B,D);\n(A,B);\n\ufeff(C,D);\n".encode("utf-8"))
    ts = torvane.TreeSet(str(path))
    # The first tree is whole; elsewhere the mark starts a label, which swallows the "(".
    assert ts.taxa() == ["B", "D", "A", "\ufeff(C"]
    assert ts[0].retrieve_all_pairs_distance(("B", "D", "B", "D", "B")) == [0.0] * 10
    # After the label "\ufeff(C" on the root, D hangs beside the root and is absent.
    assert ts[2].retrieve_all_pairs_distance(("D",) * 5) is None


def test_line_endings_and_names_across_lines(tree_set):
    lf = tree_set("(B,D);", "(A,B);")
    crlf = tree_set("(B,D);", "(A,B);", ending="\r\n")
    assert lf.taxa() == crlf.taxa() == ["B", "D", "A"]
    unicode_names = tree_set("(\u00e9t\u00e9,\u4e2d,x y);")
    assert unicode_names.taxa() == ["\u00e9t\u00e9", "\u4e2d", "x y"]


def test_subscripts(tree_set):
    ts = tree_set("(a,b);", "(b,c);")
    assert type(ts[0]) is type(ts[True])
    assert ts[0] is not ts[0]
    # Out of range is accepted here and refused by the queries.
    for beyond in (len(ts), 2 ** 40):
        tree = ts[beyond]
        assert type(tree) is type(ts[0])
        with internal_error("Index out of range: {} is not below 2".format(beyond)):
            tree.retrieve_quartet_type(("a", "b", "c", "a"))
    with pytest.raises(OverflowError):
        ts[-1]
    with pytest.raises(OverflowError):
        ts[2 ** 64]
    for key in (1.5, "0", slice(0, 1), None):
        with pytest.raises(TypeError, match="^argument 'id': "):
            ts[key]


def test_index_protocol_is_honoured(tree_set):
    class Index:
        def __index__(self):
            return 1

    ts = tree_set("(a,b,c,d);", "((a,b),(c,d));")
    assert ts[Index()].retrieve_quartet_type(("a", "b", "c", "d")) == 0


def test_iteration_ends_after_the_last_tree(tree_set):
    ts = tree_set("((a,b),(c,d));", "((a,c),(b,d));", "((a,d),(b,c));")
    codes = [tree.retrieve_quartet_type(("a", "b", "c", "d")) for tree in ts]
    assert codes == [0, 1, 2]
    assert len(list(ts)) == len(ts)
    iterator = iter(ts)
    assert iter(iterator) is iterator
    with pytest.raises(TypeError, match="^No constructor defined$"):
        type(iterator)()


def test_second_initialisation_raises_import_error():
    script = "\n".join(
        [
            "import sys, importlib",
            "import torvane",
            "del sys.modules['torvane']",
            "try:",
            "    importlib.import_module('torvane')",
            "except ImportError as error:",
            "    print('ImportError:', error)",
        ]
    )
    output = subprocess.check_output([sys.executable, "-c", script], universal_newlines=True)
    assert output.startswith("ImportError:")
    assert "once" in output


def test_import_is_warning_free():
    subprocess.check_call([sys.executable, "-W", "error", "-c", "import torvane"])


def test_pathlib_subclass_accepted(tmp_path):
    path = tmp_path / "trees.nwk"
    path.write_text("(a,b);\n")
    assert len(torvane.TreeSet(pathlib.PosixPath(str(path)))) == 1
