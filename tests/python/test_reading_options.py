"""The reading options every method of the torvane module that reads trees
takes: the same names, the same checks and the same messages, from the
one native parser of them; the weighted counts read every branch and take
no contraction limit."""

import math

import pytest

import torvane

TEXT = "((a:1,b:1)0.9:1,(c:1,d:1)0.8:1,e:1);\n((a:1,c:1)0.5:1,(b:1,d:1)1:1,e:1);\n"


@pytest.fixture(scope="module")
def trees_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("reading") / "trees.nwk"
    path.write_text(TEXT)
    return str(path)


READERS = {
    "from_newick": lambda path, **options: torvane.TreeSet.from_newick(TEXT, **options),
    "load": lambda path, **options: torvane.TreeSet.load(path, **options),
    "read_names": lambda path, **options: torvane.TreeSet.read_names(path, **options),
    "stream_quartet_table": lambda path, **options: torvane.TreeSet.stream_quartet_table(path, **options),
    "stream_quintet_table": lambda path, **options: torvane.TreeSet.stream_quintet_table(path, **options),
    "stream_weighted_quartet_table":
        lambda path, **options: torvane.TreeSet.stream_weighted_quartet_table(path, **options),
    "stream_weighted_quartets":
        lambda path, **options: torvane.TreeSet.stream_weighted_quartets(path, [[0, 1, 2, 3]], **options),
}
WEIGHTED = {"stream_weighted_quartet_table", "stream_weighted_quartets"}

BAD_OPTIONS = [
    ({"support_field": 0}, torvane.UsageError, "support_field must be a field number from 1 to 64, got 0"),
    ({"support_field": "1"}, TypeError, "argument 'support_field': expected int or None, got str"),
    ({"repeated_labels": "first"}, torvane.UsageError, "repeated_labels must be 'error' or 'last', got 'first'"),
    ({"contract_support": math.nan}, torvane.UsageError, "contract_support must not be NaN"),
    ({"contract_length": "short"}, TypeError, "argument 'contract_length': must be real number, not str"),
]


def unknown_keyword(name, method):
    """CPython's own words for a keyword a function does not take: 3.6 leaves the function's name out
    and 3.13 says it otherwise."""
    return (r"^('{0}' is an invalid keyword argument for ({1}\(\)|this function)"
            r"|{1}\(\) got an unexpected keyword argument '{0}'.*)$").format(name, method)


@pytest.mark.parametrize("method", sorted(READERS))
@pytest.mark.parametrize("options, error, message", BAD_OPTIONS)
def test_every_reader_checks_its_options_alike(trees_file, method, options, error, message):
    if method in WEIGHTED and any(name.startswith("contract_") for name in options):
        with pytest.raises(TypeError, match=unknown_keyword(next(iter(options)), method)):
            READERS[method](trees_file, **options)
        return
    with pytest.raises(error) as raised:
        READERS[method](trees_file, **options)
    assert str(raised.value) == message


@pytest.mark.parametrize("method", sorted(READERS))
def test_every_reader_takes_the_options_it_names(trees_file, method):
    options = {"strict": False, "support_field": 1, "repeated_labels": "last"}
    if method in WEIGHTED:
        options.update(support_range=(0, 1))
    else:
        options.update(contract_support=0.6, contract_length=0.0)
    READERS[method](trees_file, **options)
    with pytest.raises(TypeError, match=unknown_keyword("strictly", method)):
        READERS[method](trees_file, strictly=True)


# The Python record of the same options: checked once where a public function begins, with the
# loaders' messages, before any file is opened or any worker is given a task.

import numpy  # noqa: E402

from torvane_tools.reading.options import ReadOptions, read_options  # noqa: E402

MORE_BAD_OPTIONS = BAD_OPTIONS + [
    ({"support_field": 65}, torvane.UsageError, None),
    ({"support_field": 1.0}, TypeError, None),
    ({"contract_length": math.nan}, torvane.UsageError, None),
    ({"contract_support": None, "repeated_labels": 3}, torvane.UsageError, None),
]


@pytest.mark.parametrize("options, error, message", MORE_BAD_OPTIONS)
def test_the_record_refuses_what_the_loaders_refuse_in_their_words(options, error, message):
    with pytest.raises(error) as native:
        torvane.TreeSet.from_newick(TEXT, **options)
    with pytest.raises(error) as checked:
        read_options(**options)
    assert str(checked.value) == str(native.value)


@pytest.mark.parametrize("options", [
    {"contract_length": 0}, {"contract_length": True}, {"contract_support": 5e-1}, {"support_field": True},
    {"contract_length": numpy.float32(0.5)}, {"contract_length": numpy.int64(1)},
    {"repeated_labels": "error"}, {"repeated_labels": "last", "support_field": 64},
])
def test_the_record_takes_what_the_loaders_take(options):
    torvane.TreeSet.from_newick(TEXT, **options)
    assert read_options(**options) == ReadOptions(**options)


@pytest.mark.parametrize("keywords, error, message", [
    ({"contract": 1.0}, TypeError, "unexpected keyword argument 'contract'"),
    ({"keep_zero_length": 1}, TypeError, "keep_zero_length must be True or False, got 1"),
])
def test_the_record_refuses_what_is_no_reading_option(keywords, error, message):
    with pytest.raises(error, match="^{}$".format(message)):
        read_options(**keywords)


@pytest.mark.parametrize("layout, given, read_length", [
    ("mscquartets", {}, 0.0),
    ("mscquartets", {"keep_zero_length": True}, None),
    ("mscquartets", {"contract_length": 0.5}, 0.5),
    ("snaq", {}, None),
    ("counts", {"contract_length": 0.5}, 0.5),
])
def test_a_layout_fixes_the_length_contracted(layout, given, read_length):
    options = read_options(contract_support=0.7, **given).for_layout(layout)
    assert options == ReadOptions(contract_support=0.7, contract_length=read_length)
    assert options.native() == dict(contract_support=0.7, contract_length=read_length, support_field=None, repeated_labels=None)


@pytest.mark.parametrize("layout, given", [("snaq", {"keep_zero_length": True}),
                                           ("mscquartets", {"keep_zero_length": True, "contract_length": 0.0})])
def test_a_layout_refuses_keeping_what_it_cannot(layout, given):
    with pytest.raises(torvane.UsageError):
        read_options(**given).for_layout(layout)


def _open_collection(path, **options):
    pytest.importorskip("dask")
    from torvane_tools.cluster.runs import open_collection

    # No cluster: the options are refused before a worker would be asked for anything.
    return open_collection(None, path, **options)


def _public_readers():
    import torvane_tools
    from torvane_tools.reading.streaming import TreeFile

    return {
        "load_trees": torvane_tools.load_trees,
        "TreeFile": TreeFile,
        "cf_table": lambda path, **options: torvane_tools.cf_table(path, **options),
        "cf_table(sample)": lambda path, **options: torvane_tools.cf_table(path, sample=2, seed=1, **options),
        "test_table": torvane_tools.test_table,
        "open_collection": _open_collection,
    }


@pytest.mark.parametrize("reader", sorted(_public_readers()))
@pytest.mark.parametrize("options, error, message", [
    ({"contract_length": math.nan}, torvane.UsageError, "contract_length must not be NaN"),
    ({"contract_support": "high"}, TypeError, "argument 'contract_support': must be real number, not str"),
])
def test_public_readers_check_their_options_before_the_file(tmp_path, reader, options, error, message):
    with pytest.raises(error) as raised:
        _public_readers()[reader](str(tmp_path / "absent.nwk"), **options)
    assert str(raised.value) == message


@pytest.mark.parametrize("options", [{"contract_length": 0.0}, {"contract_support": 0}, {"keep_zero_length": True}])
def test_an_option_of_zero_is_refused_where_nothing_is_read(tmp_path, options):
    import torvane_tools

    trees = torvane.TreeSet.from_newick(TEXT)
    table = tmp_path / "table.csv"
    table.write_text("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\na,b,c,d,1,0,0,2\n")
    with pytest.raises(torvane.UsageError, match="^{} applies to a tree file".format(next(iter(options)))):
        torvane_tools.test_table(trees, **options)
    with pytest.raises(torvane.UsageError, match="^{} applies to trees, not to a quartet table$".format(next(iter(options)))):
        torvane_tools.test_table(str(table), **options)


@pytest.mark.parametrize("reader", ["WeightedFile", "weighted_cf_table", "weighted_quartets"])
@pytest.mark.parametrize("options, error, message", [
    ({"support_field": 0}, torvane.UsageError, "support_field must be a field number from 1 to 64, got 0"),
    ({"support_field": "2"}, TypeError, "argument 'support_field': expected int or None, got str"),
])
def test_weighing_readers_check_their_options_before_the_file(tmp_path, reader, options, error, message):
    import torvane_tools
    from torvane_tools.tables.weighted import WeightedFile

    readers = {
        "WeightedFile": WeightedFile,
        "weighted_cf_table": torvane_tools.weighted_cf_table,
        "weighted_quartets": lambda path, **given: torvane_tools.weighted_quartets(path, [["a", "b", "c", "d"]], **given),
    }
    with pytest.raises(error) as raised:
        readers[reader](str(tmp_path / "absent.nwk"), **options)
    assert str(raised.value) == message
