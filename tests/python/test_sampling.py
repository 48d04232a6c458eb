"""Subsets by rank and random samples of them (torvane_tools.tables.sampling), against itertools."""
import itertools
import random

import pytest

np = pytest.importorskip("numpy")

from torvane_tools import sample_subsets  # noqa: E402
from torvane_tools.tables.sampling import ranks_of_subsets, sample_ranks, subsets_count, subsets_of_ranks  # noqa: E402


def slow_lexicographic_rank(subset, n):
    """How many subsets of the same size come before `subset` in lexicographic order, one by one."""
    k, rank, low = len(subset), 0, 0
    for slot, position in enumerate(subset):
        for smaller in range(low, position):
            rank += subsets_count(n - smaller - 1, k - slot - 1)
        low = position + 1
    return rank


@pytest.mark.parametrize("n, k", [(4, 4), (5, 4), (9, 4), (9, 5), (12, 3), (7, 1), (11, 5)])
def test_ranks_number_subsets_in_itertools_order_and_in_reverse_lexicographic_order(n, k):
    lexicographic = [list(c) for c in itertools.combinations(range(n), k)]
    colexicographic = sorted(lexicographic, key=lambda c: c[::-1])
    ranks = np.arange(len(lexicographic))
    assert subsets_of_ranks(ranks, n, k).tolist() == lexicographic
    assert subsets_of_ranks(ranks, n, k, "colexicographic").tolist() == colexicographic
    assert ranks_of_subsets(np.array(lexicographic), n).tolist() == ranks.tolist()
    assert ranks_of_subsets(np.array(colexicographic), n, "colexicographic").tolist() == ranks.tolist()


def test_ranks_of_a_large_table_round_trip():
    rng = random.Random(4)
    n = 3000
    subsets = [sorted(rng.sample(range(n), 5)) for _ in range(50)] + [list(range(n - 5, n)), list(range(5))]
    ranks = [slow_lexicographic_rank(s, n) for s in subsets]
    assert ranks_of_subsets(np.array(subsets), n).tolist() == ranks
    assert subsets_of_ranks(np.array(ranks), n, 5).tolist() == subsets
    with pytest.raises(ValueError, match="rank of a 5-subset of 3000 taxa is 0 to"):
        subsets_of_ranks(np.array([subsets_count(n, 5)]), n, 5)


@pytest.mark.parametrize("count", [1, 5, 15, 19])
def test_samples_are_uniform_distinct_and_in_rank_order(count):
    n, k = 6, 3
    total = subsets_count(n, k)
    seen = np.zeros(total, dtype=np.int64)
    draws = 2000
    for seed in range(draws):
        rows = sample_subsets(n, k, count, seed=seed)
        ranks = ranks_of_subsets(rows, n)
        assert len(rows) == count and (np.diff(ranks) > 0).all() and (np.diff(rows, axis=1) > 0).all()
        seen[ranks] += 1
    # Each subset is in a sample with probability count / total: within 5 standard deviations.
    expected = draws * count / total
    spread = 5 * (draws * count / total * (1 - count / total)) ** 0.5
    assert (abs(seen - expected) <= spread).all(), seen


def test_a_seed_gives_the_same_sample_and_a_large_count_the_whole_table():
    assert (sample_subsets(40, 4, 100, seed=7) == sample_subsets(40, 4, 100, seed=7)).all()
    assert not (sample_subsets(40, 4, 100, seed=7) == sample_subsets(40, 4, 100, seed=8)).all()
    assert sample_subsets(7, 4, 10**9).tolist() == [list(c) for c in itertools.combinations(range(7), 4)]
    huge = sample_ranks(subsets_count(15000, 5), 1000, seed=1)
    assert len(np.unique(huge)) == 1000 and huge.max() < subsets_count(15000, 5)
