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
from ..moved import renamed_keywords
from .nanuq import Distances, pair_distance
from .quartet_ranks import complete_ranks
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


@renamed_keywords(test="tree_test")
def tinnik_distances(tests: Any, alpha: float = 0.05, beta: float = 0.80, tree_test: str = "T3", seed: Any = None) -> Distances:
    """TINNIK's distance of every two taxa of a tested quartet table, which must hold each 4-subset
    of its taxa once (columns t1..t4, 12|34, 13|24, 14|23, p_star and p_T3, or p_cut and cut_index
    for tree_test='cut'; or MSCquartets' pTable with 0/1 taxon columns).

    alpha: level of the tree test named by `tree_test`; beta: level of the star test. seed: for
    numpy.random.default_rng, which breaks ties between the largest counts (T3 only). Returns
    (taxa, matrix), the taxa sorted by name (in the order of the taxon columns for MSCquartets' layout).
    """
    return tinnik(tests, alpha, beta, tree_test, seed).distances


@renamed_keywords(test="tree_test")
def tinnik(tests: Any, alpha: float = 0.05, beta: float = 0.80, tree_test: str = "T3", seed: Any = None) -> TinnikResult:
    """The distance of tinnik_distances with the B-quartets it rests on, from one spreading of the rules."""
    table, topology, b = _inferred(tests, alpha, beta, tree_test, seed)
    # State 0 for a B-quartet (1 to every pair), t for a T-quartet of split t (1 but 0 to the pairs
    # its split keeps together).
    state = np.where(b, 0, topology).astype(np.intp)
    distances = Distances(table.taxa, pair_distance(table.quartets, state, WEIGHTS, len(table.taxa)))
    return TinnikResult(distances, table.quartets, b)


WEIGHTS = np.array([[1.0, 0.0, 1.0, 1.0], [1.0, 1.0, 0.0, 1.0], [1.0, 1.0, 1.0, 0.0]])


@renamed_keywords(test="tree_test")
def tinnik_b_quartets(tests: Any, alpha: float = 0.05, beta: float = 0.80, tree_test: str = "T3", seed: Any = None) -> np.ndarray:
    """Which rows of the table are B-quartets once the inference rules have spread them: a bool
    array in the order of the rows (the arguments as for tinnik_distances)."""
    return _inferred(tests, alpha, beta, tree_test, seed)[2]


def _inferred(tests: Any, alpha: float, beta: float, tree_test: str, seed: Any) -> Tuple[TestedQuartets, np.ndarray, np.ndarray]:
    if tree_test not in TESTS:
        raise UsageError("tree_test must be 'cut' or 'T3', got {!r}".format(tree_test))
    alpha = significance("alpha", alpha)
    beta = significance("beta", beta)
    table = tested_quartets(tests, ("p_cut", "cut_index", "p_star") if tree_test == "cut" else ("p_T3", "p_star"))
    rng = np.random.default_rng(seed)
    if tree_test == "cut":
        topology = table.values["cut_index"].astype(np.int64)
    else:
        topology = largest(table.counts, rng) + 1
    start = start_b(table.values["p_" + tree_test], table.values["p_star"], alpha, beta)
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


def _canonical(quartets: np.ndarray, topology: np.ndarray) -> np.ndarray:
    """Each split as the place (1 to 3) among the sorted four of the taxon paired with the smallest.
    In the row's order split t pairs slots i and i ^ t (12|34 is 1, 13|24 2, 14|23 3)."""
    rows = np.arange(len(quartets))
    smallest = np.argmin(quartets, axis=1)
    partner = quartets[rows, smallest ^ topology]
    place: np.ndarray = (quartets < partner[:, None]).sum(axis=1).astype(np.int8)
    return place


def spread(canonical: np.ndarray, b: np.ndarray, n: int) -> None:
    """Applies the inference rules to b (bool, indexed by colex rank) until no 5-set changes, natively:
    each B-quartet is looked at once, against all its 5-sets at a time."""
    from .. import _native

    split = np.ascontiguousarray(canonical, dtype=np.int8).tobytes()
    found = _native.spread_b_quartets(split, np.ascontiguousarray(b, dtype=np.uint8).tobytes(), n)
    b[:] = np.frombuffer(found, dtype=np.uint8).view(bool)
