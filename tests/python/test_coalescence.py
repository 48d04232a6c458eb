import math

import pytest

from conftest import internal_error

NAMES = ("P", "Q", "R", "S", "T")


def block(profile, code):
    start = 15 + 10 * code
    return profile[start:start + 10]


def test_one_tree(tree_set):
    profile = tree_set("((P:1,Q:2):3,(R:4,S:5):6,T:7);").coalesence_times_by_topology(NAMES)
    assert len(profile) == 165
    assert all(type(value) is float for value in profile)
    lengths = [3, 14, 15, 11, 15, 16, 12, 9, 17, 18]
    expected = [0.0] * 165
    expected[2] = 1.0
    expected[35:45] = [length / 130 for length in lengths]
    assert profile == pytest.approx(expected, rel=1e-15, abs=0)


def test_sums_over_trees_before_dividing(tree_set):
    ts = tree_set("((P:1,Q:2):3,(R:4,S:5):6,T:7);", "((P:1,Q:1):1,(R:1,S:1):1,T:1);")
    profile = ts.coalesence_times_by_topology(names=NAMES)
    assert profile[2] == 1.0
    sums = [5, 18, 19, 14, 19, 20, 15, 11, 20, 21]
    assert block(profile, 2) == [value / 162 for value in sums]
    assert [v for i, v in enumerate(profile) if not 2 == i and not 35 <= i < 45] == [0.0] * 154


def test_shares_per_topology(tree_set):
    ts = tree_set(
        "((P:1,Q:1):1,R:1,(S:1,T:1):1);",  # code 0
        "((P:2,Q:2):2,R:2,(S:2,T:2):2);",  # code 0
        "((P:1,R:1):1,T:1,(Q:1,S:1):1);",  # code 5
        "((P:1,Q:1):1,R:1,(S:1,X:1):1);",  # lacks T
        "(P:1,Q:1,R:1,S:1,T:1);",  # unresolved
    )
    profile = ts.coalesence_times_by_topology(NAMES)
    assert profile[0] == pytest.approx(2 / 3)
    assert profile[5] == pytest.approx(1 / 3)
    assert sum(profile[:15]) == pytest.approx(1.0)
    assert sum(block(profile, 0)) == pytest.approx(1.0)
    assert sum(block(profile, 5)) == pytest.approx(1.0)
    for code in set(range(15)) - {0, 5}:
        assert block(profile, code) == [0.0] * 10


def test_no_branch_lengths_and_no_qualifying_tree(tree_set):
    topology_only = tree_set("((P,Q),R,(S,T));", "((P,Q),R,(S,T));").coalesence_times_by_topology(NAMES)
    assert topology_only[0] == 1.0
    assert topology_only[1:] == [0.0] * 164
    assert tree_set("(P,Q,R,S,T);").coalesence_times_by_topology(NAMES) == [0.0] * 165


def test_block_with_no_positive_sum_keeps_raw_sums(tree_set):
    negative = tree_set("((P:-1,Q:-1):-1,R:-1,(S:-1,T:-1):-1);").coalesence_times_by_topology(NAMES)
    assert block(negative, 0) == [-2.0, -3.0, -4.0, -4.0, -3.0, -4.0, -4.0, -3.0, -3.0, -2.0]
    undefined = tree_set("((P:nan,Q:1):1,R:1,(S:1,T:1):1);").coalesence_times_by_topology(NAMES)
    assert undefined[0] == 1.0
    assert math.isnan(block(undefined, 0)[0])
    assert block(undefined, 0)[9] == 2.0  # S-T, undivided


def test_repeated_name_contributes_zero_for_its_pair(tree_set):
    profile = tree_set("((P:1,Q:2):3,(R:4,S:5):6,T:7);").coalesence_times_by_topology(("P", "P", "R", "S", "T"))
    code = next(i for i in range(15) if profile[i] == 1.0)
    assert block(profile, code)[0] == 0.0


def test_unknown_name(tree_set):
    with internal_error("Taxon not found"):
        tree_set("((P,Q),R,(S,T));").coalesence_times_by_topology(("P", "Q", "R", "S", "U"))
