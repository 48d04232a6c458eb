"""Argument handling shared by every query method."""

import pytest

from conftest import internal_error

TREE = "((a:1,b:2):0.5,(c:1,d:1):1,e:3);"

# (owner, method, tuple length)
METHODS = [
    ("tree_set", "tally_single_quintet", 5),
    ("tree_set", "tally_single_quartet", 4),
    ("tree_set", "coalesence_times_by_topology", 5),
    ("single_tree", "retrieve_quintet_type", 5),
    ("single_tree", "retrieve_quartet_type", 4),
    ("single_tree", "retrieve_all_pairs_distance", 5),
]


@pytest.fixture(params=METHODS, ids=[m[1] for m in METHODS])
def method(request, tree_set):
    owner, name, length = request.param
    ts = tree_set(TREE)
    target = ts if owner == "tree_set" else ts[0]
    return getattr(target, name), length


def names(length):
    return ("a", "b", "c", "d", "e")[:length]


def test_signature_and_keyword(method):
    call, length = method
    assert call.__text_signature__ == "($self, names)"
    assert call(names(length)) == call(names=names(length))


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((("a",), ("b",)), {}), ((), {"name": ("a",)}), ((("a",),), {"names": ("a",)})],
    ids=["none", "two", "unknown keyword", "twice"],
)
def test_argument_parsing_errors(method, args, kwargs):
    call, _ = method
    with pytest.raises(TypeError):
        call(*args, **kwargs)


@pytest.mark.parametrize(
    "make_bad",
    [
        lambda n: list(n),
        lambda n: "".join(n),
        lambda n: (x for x in n),
        lambda n: None,
        lambda n: n[:-1] + (1,),
        lambda n: (b"a",) + n[1:],
        lambda n: n[:2] + (None,) + n[3:],
    ],
    ids=["list", "str", "generator", "None", "int item", "bytes item", "None item"],
)
def test_conversion_type_errors_are_prefixed(method, make_bad):
    call, length = method
    with pytest.raises(TypeError, match="^argument 'names': "):
        call(make_bad(names(length)))


def test_wrong_length_is_a_plain_value_error(method):
    call, length = method
    for given in (length - 1, length + 1, 0):
        bad = ("a", 1, None, "d", "e", "f")[:given]  # checked before the items
        message = "expected tuple of length {}, but got tuple of length {}".format(length, given)
        with pytest.raises(ValueError) as info:
            call(bad)
        assert str(info.value) == message


def test_unencodable_name_raises_the_interpreters_error(method):
    call, length = method
    with pytest.raises(UnicodeEncodeError):
        call(names(length)[:-1] + ("\ud800",))


def test_items_are_checked_first_to_last(method):
    call, length = method
    with pytest.raises(TypeError, match="^argument 'names': "):
        call((1, "\ud800") + names(length)[2:])
    with pytest.raises(UnicodeEncodeError):
        call(("\ud800", 1) + names(length)[2:])


def test_tuple_subclasses_and_str_subclasses_are_accepted(method):
    class Names(tuple):
        pass

    class Name(str):
        pass

    call, length = method
    assert call(Names(Name(n) for n in names(length))) == call(names(length))


def test_unknown_name_then_still_usable(method):
    call, length = method
    expected = call(names(length))
    with internal_error("Taxon not found"):
        call(names(length)[:-1] + ("nope",))
    with internal_error("Taxon not found"):
        call(("a\0",) + names(length)[1:])
    assert call(names(length)) == expected


def test_taxa_takes_no_arguments(tree_set):
    ts = tree_set(TREE)
    with pytest.raises(TypeError):
        ts.taxa(1)
    with pytest.raises(TypeError):
        ts.taxa(names=1)
