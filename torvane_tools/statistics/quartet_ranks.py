"""Quartets by rank: the colexicographic rank of each 4-subset of n taxa and back, and the check
that a table holds every 4-subset once."""
import numpy as np

from ..errors import InputError
from .tested import TestedQuartets


def binomials(n: int) -> np.ndarray:
    """C(v, r) for v in 0..n, r in 0..5."""
    table = np.zeros((n + 1, 6), dtype=np.int64)
    table[:, 0] = 1
    for v in range(1, n + 1):
        table[v, 1:] = table[v - 1, 1:] + table[v - 1, :-1]
    return table


def colex_rank(sorted_quartets: np.ndarray, choose: np.ndarray) -> np.ndarray:
    """The place of each sorted 4-subset a < b < c < d in colexicographic order: C(a,1) + C(b,2) +
    C(c,3) + C(d,4), a number from 0 to C(n,4) - 1."""
    rank: np.ndarray = (choose[sorted_quartets[:, 0], 1] + choose[sorted_quartets[:, 1], 2]
                        + choose[sorted_quartets[:, 2], 3] + choose[sorted_quartets[:, 3], 4])
    return rank


# Past this many 4-subsets their colex ranks would overflow int64, and no table holds them all.
MOST_RANKED = 1 << 62


def complete_ranks(table: TestedQuartets, method: str) -> np.ndarray:
    """The colex rank of each row's 4-subset, for a table that must hold every 4-subset of its taxa
    once (`method` names what needs it); else InputError naming the first row that repeats a 4-subset,
    or the first 4-subset no row holds. The row count is checked against C(n, 4) before anything of
    the size of C(n, 4) is made."""
    n = len(table.taxa)
    rows = len(table.quartets)
    expected = n * (n - 1) * (n - 2) * (n - 3) // 24
    short = "{} needs a row for each 4 of the {} taxa, {:,} rows; the table has {:,}".format(method, n, expected, rows)
    if expected >= MOST_RANKED:
        raise InputError(short)
    choose = binomials(max(n, 4))
    ranks = colex_rank(sort4(table.quartets), choose)
    order = np.argsort(ranks, kind="stable")
    ordered = ranks[order]
    repeats = np.flatnonzero(ordered[1:] == ordered[:-1])
    if len(repeats):
        again = int(order[repeats + 1].min())
        first = int(order[np.searchsorted(ordered, ranks[again])])
        raise InputError("{}: the taxa of {} again: {} needs each 4 of the taxa once".format(
            table.where(again), table.where(first), method))
    if rows != expected:
        gaps = np.flatnonzero(ordered != np.arange(rows))
        missing = int(gaps[0]) if len(gaps) else rows
        named = ",".join(table.taxa[t] for t in unrank(np.array([missing]), choose)[0])
        raise InputError("{} (none for {})".format(short, named))
    return ranks


def sort4(quartets: np.ndarray) -> np.ndarray:
    """Each row's four taxa in increasing order (int64), by the five compare-exchanges of a sorting
    network: many times faster than np.sort along rows of four."""
    a, b, c, d = (quartets[:, slot].astype(np.int64) for slot in range(4))
    for low, high in ((0, 1), (2, 3), (0, 2), (1, 3), (1, 2)):
        columns = [a, b, c, d]
        columns[low], columns[high] = np.minimum(columns[low], columns[high]), np.maximum(columns[low], columns[high])
        a, b, c, d = columns
    ordered = np.empty((4, len(a)), dtype=np.int64).T
    for slot, column in enumerate((a, b, c, d)):
        ordered[:, slot] = column
    return ordered


def unrank(ranks: np.ndarray, choose: np.ndarray) -> np.ndarray:
    """The sorted 4-subsets of colex ranks: the largest taxon d is the last v with C(v,4) <= rank,
    and so on down with what is left of the rank."""
    left = ranks.astype(np.int64)
    ordered = np.empty((len(left), 4), dtype=np.int64)
    for place in (3, 2, 1, 0):
        column = choose[:, place + 1]  # nondecreasing in v
        taxon = np.searchsorted(column, left, side="right") - 1
        ordered[:, place] = taxon
        left = left - column[taxon]
    return ordered
