"""TINNIK's tree-of-blobs distance between taxa, from a table of tested quartets.

A quartet is a B-quartet (its four taxa meet in a blob of the network) when its tree test rejects
(p < alpha: the cut test, or the T3 test) or its star test does not (p_star > beta); the others
are T-quartets, resolved as the cut test's topology (cut_index), or for T3 the largest count. A quartet
that no tree resolves (all three counts 0; NaN p-values) shows no tree: with no test to reject the star,
it is a B-quartet at every level (MSCquartets stops on such a quartet in its tests).
Two inference rules then spread B-quartets. For quartets Q1 = abcx and Q2 = abcy that are both B,
and the three quartets xyab, xyac, xybc:
    rule 2: if one or two of the three are B, all three are;
    rule 1: if none is, but one of them does not have x and y as a cherry, all three are B.
Every two quartets of a 5-set {a,b,c,x,y} share three taxa, so the rules read per 5-set: three or
more B-quartets of its five make all five B; exactly two (those without y and without x) do when
a T-quartet of the three with x and y does not pair them. B-quartets are spread until no 5-set
changes, which reaches the same set in whatever order the 5-sets are taken.

The distance of taxa i, j is 2 * (the T-quartets that separate them + the B-quartets that hold
them) + 2n - 4, 0 on the diagonal: MSCquartets' TINNIKdist, on which its tree of blobs is built.
"""
from typing import Any, NamedTuple, Tuple

import numpy as np

from ..errors import InputError, UsageError
from .nanuq import Distances, pair_distance
from .tested import TestedQuartets, significance, tested_quartets

TESTS = ("cut", "T3")
# R's max.col, which picks the T3 topology, counts entries within this share of a row's largest
# entry as tied and picks one of them at random.
TIE_SHARE = 1e-5


class TinnikResult(NamedTuple):
    """TINNIK's distance and the B-quartets it was built from: `quartets` the table's rows as positions
    in `distances.taxa` (k, 4), `b_quartets` which of them are B-quartets once the rules have spread them."""

    distances: Distances
    quartets: np.ndarray
    b_quartets: np.ndarray


def tinnik_distances(tests: Any, alpha: float = 0.05, beta: float = 0.80, test: str = "T3", seed: Any = None) -> Distances:
    """TINNIK's distance of every two taxa of a tested quartet table, which must hold each 4-subset
    of its taxa once (columns t1..t4, 12|34, 13|24, 14|23, p_star and p_T3, or p_cut and cut_index
    for test='cut'; or MSCquartets' pTable with 0/1 taxon columns).

    alpha: level of the tree test named by `test`; beta: level of the star test. seed: for
    numpy.random.default_rng, which breaks ties between the largest counts (T3 only). Returns
    (taxa, matrix), the taxa sorted by name (in the order of the taxon columns for MSCquartets' layout).
    """
    return tinnik(tests, alpha, beta, test, seed).distances


def tinnik(tests: Any, alpha: float = 0.05, beta: float = 0.80, test: str = "T3", seed: Any = None) -> TinnikResult:
    """The distance of tinnik_distances with the B-quartets it rests on, from one spreading of the rules."""
    table, topology, b = _inferred(tests, alpha, beta, test, seed)
    # State 0 for a B-quartet (1 to every pair), t for a T-quartet of split t (1 but 0 to the pairs
    # its split keeps together).
    state = np.where(b, 0, topology).astype(np.intp)
    distances = Distances(table.taxa, pair_distance(table.quartets, state, WEIGHTS, len(table.taxa)))
    return TinnikResult(distances, table.quartets, b)


WEIGHTS = np.array([[1.0, 0.0, 1.0, 1.0], [1.0, 1.0, 0.0, 1.0], [1.0, 1.0, 1.0, 0.0]])


def tinnik_b_quartets(tests: Any, alpha: float = 0.05, beta: float = 0.80, test: str = "T3", seed: Any = None) -> np.ndarray:
    """Which rows of the table are B-quartets once the inference rules have spread them: a bool
    array in the order of the rows (the arguments as for tinnik_distances)."""
    return _inferred(tests, alpha, beta, test, seed)[2]


def _inferred(tests: Any, alpha: float, beta: float, test: str, seed: Any) -> Tuple[TestedQuartets, np.ndarray, np.ndarray]:
    if test not in TESTS:
        raise UsageError("test must be 'cut' or 'T3', got {!r}".format(test))
    alpha = significance("alpha", alpha)
    beta = significance("beta", beta)
    table = tested_quartets(tests, ("p_cut", "cut_index", "p_star") if test == "cut" else ("p_T3", "p_star"))
    rng = np.random.default_rng(seed)
    if test == "cut":
        topology = table.values["cut_index"].astype(np.int64)
    else:
        topology = largest(table.counts, rng) + 1
    start = start_b(table.values["p_" + test], table.values["p_star"], alpha, beta)
    return table, topology, _spread_rows(table, topology, start)


def _spread_rows(table: TestedQuartets, topology: np.ndarray, start: np.ndarray) -> np.ndarray:
    """The B-quartets of the rows once the rules have spread them from `start`, natively from the rows
    as they are (each row's split in its own column order); the table must hold every 4-subset of its
    taxa once."""
    from .. import _native

    n = len(table.taxa)
    found = None
    if len(table.quartets) == n * (n - 1) * (n - 2) * (n - 3) // 24:
        found = _native.spread_b_quartet_rows(np.ascontiguousarray(table.quartets, dtype=np.int32).tobytes(),
                                              topology.astype(np.int8).tobytes(), start.astype(np.uint8).tobytes(), n)
    if found is None:
        complete_ranks(table, "TINNIK")  # raises, naming what keeps the table from holding each 4-subset once
        raise InputError("TINNIK needs each 4 of the taxa once")
    return np.frombuffer(found, dtype=np.uint8).view(bool).copy()


def start_b(p_tree: np.ndarray, p_star: np.ndarray, alpha: float, beta: float) -> np.ndarray:
    """The B-quartets before the rules: the tree test rejects or the star test does not. NaN p-values,
    of a quartet no tree resolves, reject no tree and leave the star standing: a B-quartet."""
    start: np.ndarray = (p_tree < alpha) | ~(p_star <= beta)
    return start


def largest(counts: np.ndarray, rng: np.random.Generator) -> np.ndarray:
    """The column of each row's largest count, one of those within TIE_SHARE of it at random."""
    choice, several, tied = leaders(counts)
    if len(several):
        pick_tied(choice, several, tied, rng)
    return choice


def leaders(counts: np.ndarray) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The column of each row's largest count before ties are broken, the rows with several within
    TIE_SHARE of it (3 draws each, the draws that later rows come after) and those rows' tied columns."""
    if not len(counts):
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.intp), np.zeros((0, 3), dtype=bool)
    # Column by column: numpy's reductions along rows of three are several times slower.
    c0, c1, c2 = (counts[:, column] for column in range(3))
    top = np.maximum(np.maximum(c0, c1), c2)
    floor = top - TIE_SHARE * np.abs(top)
    t0, t1, t2 = c0 >= floor, c1 >= floor, c2 >= floor
    choice = np.where(t0, 0, np.where(t1, 1, 2)).astype(np.int64)
    several = np.flatnonzero(t0.view(np.uint8) + t1.view(np.uint8) + t2.view(np.uint8) > 1)
    return choice, several, np.stack([t0[several], t1[several], t2[several]], axis=1)


def pick_tied(choice: np.ndarray, several: np.ndarray, tied: np.ndarray, rng: np.random.Generator) -> None:
    """Picks one of the tied columns of the rows `several` of `choice` at random, row after row."""
    draws = np.where(tied, rng.random((len(several), 3)), -1.0)
    choice[several] = np.argmax(draws, axis=1)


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


def _canonical(quartets: np.ndarray, topology: np.ndarray) -> np.ndarray:
    """Each split as the place (1 to 3) among the sorted four of the taxon paired with the smallest.
    In the row's order split t pairs slots i and i ^ t (12|34 is 1, 13|24 2, 14|23 3)."""
    rows = np.arange(len(quartets))
    smallest = np.argmin(quartets, axis=1)
    partner = quartets[rows, smallest ^ topology]
    place: np.ndarray = (quartets < partner[:, None]).sum(axis=1).astype(np.int8)
    return place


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


def spread(canonical: np.ndarray, b: np.ndarray, n: int) -> None:
    """Applies the inference rules to b (bool, indexed by colex rank) until no 5-set changes, natively:
    each B-quartet is looked at once, against all its 5-sets at a time."""
    from .. import _native

    split = np.ascontiguousarray(canonical, dtype=np.int8).tobytes()
    found = _native.spread_b_quartets(split, np.ascontiguousarray(b, dtype=np.uint8).tobytes(), n)
    b[:] = np.frombuffer(found, dtype=np.uint8).view(bool)
