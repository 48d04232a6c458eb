import pytest

from conftest import internal_error

FIVE = ("a", "b", "c", "d", "e")


@pytest.mark.parametrize(
    "names, code",
    [(("a", "b", "c", "d"), 0), (("a", "c", "b", "d"), 1), (("a", "c", "d", "b"), 2)],
)
def test_quartet_type(tree_set, names, code):
    assert tree_set("((a,b),(c,d));")[0].retrieve_quartet_type(names) == code


@pytest.mark.parametrize(
    "newick, names, code",
    [
        ("((a,b),c,(d,e));", FIVE, 0),
        ("((a,b),c,(d,e));", ("c", "a", "b", "d", "e"), 12),
        ("((a,b),c,(d,e));", ("e", "d", "c", "b", "a"), 0),
        ("(((a,b),(c,d)),e);", FIVE, 2),
        ("((a,b,x),c,(d,e));", FIVE, 0),
        ("(a,b,c,d,e);", FIVE, None),
        ("((a,b),c,d,e);", FIVE, None),
    ],
)
def test_quintet_type(tree_set, newick, names, code):
    assert tree_set(newick)[0].retrieve_quintet_type(names) == code


def test_all_pairs_distance(tree_set):
    tree = tree_set("((a:1,b:2):0.5,(c:1,d:1):1,e:3);")[0]
    expected = [3.0, 3.5, 3.5, 4.5, 4.5, 4.5, 5.5, 2.0, 5.0, 5.0]
    assert tree.retrieve_all_pairs_distance(FIVE) == expected
    assert tree.retrieve_all_pairs_distance(names=FIVE) == expected
    assert all(type(value) is float for value in tree.retrieve_all_pairs_distance(FIVE))
    assert tree.retrieve_all_pairs_distance(("a", "a", "b", "c", "d"))[0] == 0.0
    assert tree_set("((a,b),c,(d,e));")[0].retrieve_all_pairs_distance(FIVE) == [0.0] * 10


def test_taxa_missing_from_this_tree_give_none(tree_set):
    ts = tree_set("((a,b),c,(d,e));", "((a,b),c,(d,x));", "")
    for tree in (ts[1], ts[2]):
        assert tree.retrieve_quintet_type(FIVE) is None
        assert tree.retrieve_quartet_type(("a", "b", "c", "e")) is None
        assert tree.retrieve_all_pairs_distance(FIVE) is None


def test_unknown_name_and_out_of_range_tree(tree_set):
    ts = tree_set("((a,b),(c,d),e);")
    with internal_error("Taxon not found"):
        ts[0].retrieve_quartet_type(("a", "b", "c", "a "))
    beyond = ts[len(ts)]
    for call in (
        lambda: beyond.retrieve_quintet_type(FIVE),
        lambda: beyond.retrieve_quartet_type(("a", "b", "c", "d")),
        lambda: beyond.retrieve_all_pairs_distance(FIVE),
    ):
        with internal_error() as info:
            call()
        assert "out of range" in info.value.args[0].lower()
    # An unknown name is reported before the tree id is looked at.
    with internal_error("Taxon not found"):
        beyond.retrieve_quintet_type(("a", "b", "c", "d", "z"))
    assert ts[0].retrieve_quintet_type(FIVE) == 2


def test_repeated_calls_and_subscripts_agree(tree_set):
    ts = tree_set("((a:1,b:2):3,(c:4,d:5):6,e:7);")
    first, second = ts[0], ts[0]
    results = [
        (t.retrieve_quintet_type(FIVE), t.retrieve_quartet_type(("a", "c", "b", "d")), t.retrieve_all_pairs_distance(FIVE))
        for t in (first, second, first)
    ]
    assert results[0] == results[1] == results[2]
    assert results[0][:2] == (2, 1)
