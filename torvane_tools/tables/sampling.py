"""Subsets of a table's taxa by rank, and random samples of them.

The subsets of k of n positions are ranked in lexicographic order (the order of torvane's tables:
(0,1,2,3), (0,1,2,4), ...) or in colexicographic order (by largest position first: PhyloNetworks'
quartet numbering). Ranks turn into subsets through the combinatorial number system, a few numpy
operations per position of the subset, so millions of ranks take a fraction of a second.
"""
from typing import Optional

import numpy as np

from ..errors import UsageError

ORDERS = ("lexicographic", "colexicographic")


def subsets_count(n: int, k: int) -> int:
    """C(n, k), exactly."""
    count = 1
    for taken in range(k):
        count = count * (n - taken) // (taken + 1)
    return count


def _binomials(n: int, k: int) -> np.ndarray:
    """C(m, j) for m in 0..n-1 (rows) and j in 0..k (columns), as int64."""
    if subsets_count(n, k) >= 1 << 63:
        raise UsageError("the {}-subsets of {} taxa are too many to rank in 64 bits".format(k, n))
    table = np.zeros((max(n, 1), k + 1), dtype=np.int64)
    table[:, 0] = 1
    for m in range(1, n):
        table[m, 1:] = table[m - 1, 1:] + table[m - 1, :-1]
    return table


def subsets_of_ranks(ranks: np.ndarray, n: int, k: int, order: str = "lexicographic") -> np.ndarray:
    """The (len(ranks), k) int64 positions, ascending in each row, of the k-subsets of n positions
    with these ranks in `order`."""
    if order not in ORDERS:
        raise UsageError("order is one of {}, got {!r}".format(", ".join(ORDERS), order))
    ranks = np.asarray(ranks, dtype=np.int64).reshape(-1)
    total = subsets_count(n, k)
    if len(ranks) and (ranks.min() < 0 or ranks.max() >= total):
        raise UsageError("a rank of a {}-subset of {} taxa is 0 to {}".format(k, n, total - 1))
    binomials = _binomials(n, k)
    rows = np.empty((len(ranks), k), dtype=np.int64)
    # Colexicographic rank = sum over slots i (from 1) of C(position_i, i): from the last slot down,
    # each position is the largest m with C(m, i) <= what is left of the rank. The lexicographic
    # rank of a subset is the colexicographic one of its mirror image (m -> n-1-m) counted from
    # the end of the order.
    left = ranks.copy() if order == "colexicographic" else (total - 1) - ranks
    for slot in range(k, 0, -1):
        m = np.searchsorted(binomials[:, slot], left, side="right") - 1
        left -= binomials[m, slot]
        rows[:, slot - 1] = m
    if order == "lexicographic":
        rows = (n - 1) - rows[:, ::-1]
    return rows


def ranks_of_subsets(rows: np.ndarray, n: int, order: str = "lexicographic") -> np.ndarray:
    """The ranks of (r, k) rows of ascending positions: the inverse of subsets_of_ranks."""
    rows = np.asarray(rows, dtype=np.int64)
    k = rows.shape[1]
    binomials = _binomials(n, k)
    if order == "colexicographic":
        return np.asarray(sum(binomials[rows[:, slot], slot + 1] for slot in range(k)), dtype=np.int64)
    mirrored = (n - 1) - rows[:, ::-1]
    return (subsets_count(n, k) - 1) - np.asarray(sum(binomials[mirrored[:, slot], slot + 1] for slot in range(k)), dtype=np.int64)


def sample_ranks(total: int, count: int, seed: Optional[int] = None) -> np.ndarray:
    """`count` distinct ranks of 0..total-1 drawn uniformly without replacement, ascending; every rank
    when count >= total. The same seed gives the same ranks (with the same numpy)."""
    if count >= total:
        return np.arange(total, dtype=np.int64)
    rng = np.random.default_rng(seed)
    if 2 * count > total:
        # Most of them: draw the ones left out instead, a set no larger than the one kept.
        kept = np.ones(total, dtype=bool)
        kept[_distinct(rng, total, total - count)] = False
        return np.flatnonzero(kept).astype(np.int64)
    return _distinct(rng, total, count)


def _distinct(rng: np.random.Generator, total: int, count: int) -> np.ndarray:
    """Draws with replacement until `count` distinct values are drawn, then drops the excess at
    random: every step treats the values alike, so every set of `count` is as likely. Memory is
    that of the result, however large `total` is."""
    chosen = np.empty(0, dtype=np.int64)
    while len(chosen) < count:
        missing = count - len(chosen)
        drawn = rng.integers(0, total, size=missing + missing // 8 + 16, dtype=np.int64)
        chosen = np.union1d(chosen, drawn)
    if len(chosen) > count:
        chosen = np.sort(rng.choice(chosen, size=count, replace=False))
    return chosen


def sample_subsets(n_taxa: int, k: int, count: int, seed: Optional[int] = None, order: str = "lexicographic") -> np.ndarray:
    """`count` of the k-subsets of n_taxa positions, drawn uniformly without replacement, as a
    (count, k) int64 array of ascending positions in rank order (all of them when count is at least
    C(n_taxa, k)). Reproducible with `seed`; index a list of taxa with the rows to name them.

        torvane_tools.sample_subsets(10, 4, 3, seed=1)   # three quartets of positions 0..9
    """
    if k < 1 or n_taxa < k:
        raise UsageError("expected 1 <= k <= n_taxa, got k={}, n_taxa={}".format(k, n_taxa))
    if count < 0:
        raise UsageError("count must be 0 or more, got {}".format(count))
    return subsets_of_ranks(sample_ranks(subsets_count(n_taxa, k), count, seed), n_taxa, k, order)
