"""NANUQ's network quartet distance between taxa, from a table of tested quartets.

Each quartet is judged a star (p_star > beta), else a tree (p_T3 > alpha), else a 4-cycle, and
adds to the distance of each pair of its taxa:

    star   2 to every pair;
    tree   1 to each pair the largest count's split separates;
    cycle  1/2 for each of the two largest counts' splits that separates the pair.

The distance of two taxa is then 2 * (their sum) + 2n - 4 for n taxa, 0 on the diagonal: the
distance MSCquartets' quartetNetworkDist (NANUQdist) writes for SplitsTree's NeighborNet. Like
it, counts within 1e-4 of each other are told apart by uniform noise below 1e-4, seeded here.
The table is only read: new levels give new distances without recounting or retesting.
"""
from typing import Any, List, NamedTuple, Tuple

import numpy as np

from .tested import TestedQuartets, significance, tested_quartets

# MSCquartets breaks ties (and near ties) between counts by adding uniform noise below this.
TIE_NOISE = 1e-4
# The taxa pairs of a quartet's four slots, each with the split (0: 12|34, 1: 13|24, 2: 14|23)
# that keeps it together: slots 1,2 and 3,4 are together only in 12|34, and so on.
PAIRS = ((0, 1, 0), (2, 3, 0), (0, 2, 1), (1, 3, 1), (0, 3, 2), (1, 2, 2))


class Distances(NamedTuple):
    """Taxon names and the symmetric n x n distance matrix in their order."""

    taxa: List[str]
    matrix: np.ndarray


def nanuq_distances(tests: Any, alpha: float = 0.05, beta: float = 0.95, seed: Any = None) -> Distances:
    """NANUQ's distance of every two taxa of a tested quartet table (a DataFrame or mapping with
    t1..t4, 12|34, 13|24, 14|23, p_T3, p_star; or MSCquartets' pTable with 0/1 taxon columns).

    alpha: level of the T3 tree test (a quartet with p_T3 <= alpha is a cycle); beta: level of the
    star test (p_star > beta is a star). seed: for numpy.random.default_rng, which breaks ties
    between the largest (or smallest) counts. Returns (taxa, matrix), the taxa sorted by name (in
    the order of the taxon columns for MSCquartets' layout).
    """
    alpha = significance("alpha", alpha)
    beta = significance("beta", beta)
    table = tested_quartets(tests, ("p_T3", "p_star"))
    return Distances(table.taxa, network_distance(table, alpha, beta, np.random.default_rng(seed)))


def network_distance(table: TestedQuartets, alpha: float, beta: float, rng: np.random.Generator) -> np.ndarray:
    star = table.values["p_star"] > beta
    tree = ~star & (table.values["p_T3"] > alpha)
    cycle = ~(star | tree)
    major, minor = ranked(table.counts, rng, tree, cycle)
    # Each quartet's verdict as a state: 0 star, 1 + the major split for a tree, 4 + the minor split
    # for a cycle; WEIGHTS[split, state] is what the pairs that split keeps together get.
    state = np.where(tree, major + np.int8(1), minor + np.int8(4))
    state[star] = 0
    return pair_distance(table.quartets, state, WEIGHTS, len(table.taxa))


# star: 2 to every pair; tree: 1 but 0 where its split keeps the pair together; cycle: 1/2 for each
# of the two largest splits that separates the pair, so 1 where the minor split keeps it together.
WEIGHTS = np.array([[2.0, 0.0, 1.0, 1.0, 1.0, 0.5, 0.5],
                    [2.0, 1.0, 0.0, 1.0, 0.5, 1.0, 0.5],
                    [2.0, 1.0, 1.0, 0.0, 0.5, 0.5, 1.0]])


def ranked(counts: np.ndarray, rng: np.random.Generator, tree: np.ndarray, cycle: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The columns (int8) of each row's largest and smallest count, as MSCquartets decides them by
    adding uniform noise below TIE_NOISE to the three counts. The noise is drawn only where it can
    change what is used: the largest of a tree whose two largest are that close, the smallest of a
    cycle whose two smallest are (its weights hang on the smallest alone)."""
    c0, c1, c2 = (counts[:, column] for column in range(3))
    major, minor = _order(c0 >= c1, c0 >= c2, c1 >= c2)
    top = np.maximum(np.maximum(c0, c1), c2)
    bottom = np.minimum(np.minimum(c0, c1), c2)
    middle = c0 + c1 + c2 - top - bottom
    close = np.flatnonzero((tree & (top - middle <= TIE_NOISE)) | (cycle & (middle - bottom <= TIE_NOISE)))
    if len(close):
        noisy = counts[close] + rng.random((len(close), 3)) * TIE_NOISE
        major[close], minor[close] = _order(noisy[:, 0] >= noisy[:, 1], noisy[:, 0] >= noisy[:, 2], noisy[:, 1] >= noisy[:, 2])
    return major, minor


def _order(ge01: np.ndarray, ge02: np.ndarray, ge12: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Columns of the largest and the smallest of three, from which is at least which (int8 all
    through: an eighth of the memory traffic of numpy's default integers)."""
    first, second, third = np.int8(0), np.int8(1), np.int8(2)
    major = np.where(ge01, np.where(ge02, first, third), np.where(ge12, second, third))
    minor = np.where(ge01, np.where(ge12, third, second), np.where(ge02, third, first))
    return major, minor


def pair_distance(quartets: np.ndarray, state: np.ndarray, weights: np.ndarray, taxa: int) -> np.ndarray:
    """2 * S + 2n - 4 off the diagonal, S[i, j] summing over the quartets that hold taxa i and j
    weights[split, state] of the quartet's state (int8) and the split that keeps the pair together
    (0: 12|34, 1: 13|24, 2: 14|23). The quartets of each (pair, state) are counted first, so each
    pair of slots costs one unweighted count."""
    states = weights.shape[1]
    sums = np.zeros(taxa * taxa)
    if len(quartets):
        key = np.int32 if taxa * taxa * states < 2 ** 31 else np.int64
        held = np.zeros((3, taxa * taxa * states))
        for first, second, split in PAIRS:
            # One triangle or the other: the transpose is added below.
            pair = (quartets[:, first].astype(key, copy=False) * taxa + quartets[:, second]) * states + state
            held[split] += np.bincount(pair, minlength=taxa * taxa * states)
        for split in range(3):
            sums += held[split].reshape(taxa * taxa, states) @ weights[split]
    square = sums.reshape(taxa, taxa)
    distance = 2.0 * (square + square.T) + (2.0 * taxa - 4.0)
    np.fill_diagonal(distance, 0.0)
    return distance
