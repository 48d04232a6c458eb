import itertools

import pytest

from conftest import internal_error

FIVE = ("a", "b", "c", "d", "e")


def one_hot(size, index):
    counts = [0] * size
    counts[index] = 1
    return counts


def test_single_tree_file(tree_set):
    ts = tree_set("((a,b),c,(d,e));")
    assert ts.tally_single_quintet(FIVE) == one_hot(15, 0)
    assert ts.tally_single_quartet(("a", "b", "d", "e")) == [1, 0, 0]
    assert ts.tally_single_quintet(names=FIVE) == one_hot(15, 0)


def test_trees_lacking_a_taxon_or_unresolved_are_passed_over(tree_set):
    ts = tree_set(
        "((a,b),c,(d,e));",
        "((a,b),c,(d,x));",  # lacks e
        "(a,b,c,d,e);",  # star
        "((a,b),(c,d,e));",  # one split only
        "",
        "((a,c),b,(d,e));",
    )
    counts = ts.tally_single_quintet(FIVE)
    assert counts == [a + b for a, b in zip(one_hot(15, 0), one_hot(15, 3))]
    assert sum(counts) == 2
    assert ts.tally_single_quartet(("a", "b", "d", "e")) == [3, 0, 0]


def test_no_qualifying_tree_gives_zeros(tree_set):
    ts = tree_set("(a,b,c,d,e);", "((a,b),(c,d),x);")
    assert ts.tally_single_quintet(FIVE) == [0] * 15
    assert ts.tally_single_quartet(("a", "b", "c", "e")) == [0] * 3


def test_quartet_counts_follow_the_slot_order(tree_set):
    ts = tree_set("((a,b),(c,d));", "((a,b),(c,d));", "((a,c),(b,d));", "((a,d),(b,c));", "(a,b,c,d);")
    assert ts.tally_single_quartet(("a", "b", "c", "d")) == [2, 1, 1]
    assert ts.tally_single_quartet(("b", "a", "c", "d")) == [2, 1, 1]
    assert ts.tally_single_quartet(("a", "b", "d", "c")) == [2, 1, 1]
    assert ts.tally_single_quartet(("a", "c", "b", "d")) == [1, 2, 1]
    assert ts.tally_single_quartet(("a", "d", "c", "b")) == [1, 1, 2]


def test_quintet_counts_are_permuted_by_the_slot_order(tree_set):
    ts = tree_set("((a,b),c,(d,e));", "((a,b),c,(d,e));", "((c,b),a,(d,e));")
    assert ts.tally_single_quintet(FIVE) == [2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0]
    # Slot order (c, a, b, d, e): the first tree is ((1,2),0,(3,4)) = 12,
    # the third ((0,2),1,(3,4)) = 3.
    permuted = ts.tally_single_quintet(("c", "a", "b", "d", "e"))
    assert permuted == [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0]


def test_every_tree_counts_once_under_every_slot_order(tree_set):
    lines = ["((a,b),c,(d,e));", "(((a,c),d),(b,e));", "((a,e),(b,(c,d)));", "(a,b,c,d,e);"]
    ts = tree_set(*lines)
    for names in itertools.permutations(FIVE):
        assert sum(ts.tally_single_quintet(names)) == 3


def test_repeated_names(tree_set):
    ts = tree_set("((a,b),(c,d));", "((a,c),(b,d));", "((a,b),(c,x));")
    # A name in two slots puts every tree holding the taxa under the code
    # that pairs those slots; in three slots nothing is resolved.
    assert ts.tally_single_quartet(("a", "a", "c", "d")) == [2, 0, 0]
    assert ts.tally_single_quartet(("a", "c", "a", "d")) == [0, 2, 0]
    assert ts.tally_single_quartet(("a", "a", "a", "d")) == [0, 0, 0]


def test_unknown_names(tree_set):
    ts = tree_set("((a,b),c,(d,e));")
    for names in (("a", "b", "c", "d", "z"), ("a ", "b", "c", "d", "e"), ("A", "b", "c", "d", "e")):
        with internal_error("Taxon not found"):
            ts.tally_single_quintet(names)
    with internal_error("Taxon not found"):
        ts.tally_single_quartet(("a", "b", "c", "z"))
    empty = tree_set()
    with internal_error("Taxon not found"):
        empty.tally_single_quintet(FIVE)
    # The set stays usable afterwards.
    assert ts.tally_single_quintet(FIVE) == one_hot(15, 0)


def test_large_collection_counts(tree_set):
    lines = ["((a,b),c,(d,e));", "((a,c),b,(d,e));", "(a,b,c,d,e);"] * 3000
    ts = tree_set(*lines)
    counts = ts.tally_single_quintet(FIVE)
    assert counts[0] == counts[3] == 3000
    assert sum(counts) == 6000


@pytest.mark.parametrize(
    "length",
    [1, 127, 128, 129, 1000],
    ids=lambda n: "{} code points".format(n),
)
def test_names_of_any_script_and_length(tree_set, length):
    # Each name mixes one-, two-, three- and four-byte UTF-8 characters and
    # is cut to the given number of code points.
    alphabet = "a\u00e9\u4e2d\U0001f333"
    names = tuple((str(k) + alphabet * length)[:length] if length > 1 else "abcde"[k] for k in range(5))
    ts = tree_set("(({},{}),{},({},{}));".format(*names))
    assert ts.taxa() == list(names)
    assert ts.tally_single_quintet(names) == one_hot(15, 0)
    assert ts[0].retrieve_quartet_type((names[0], names[2], names[1], names[3])) == 1
    with internal_error("Taxon not found"):
        ts.tally_single_quintet(names[:4] + (names[4] + "x",))
