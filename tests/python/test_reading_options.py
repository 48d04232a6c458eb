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
