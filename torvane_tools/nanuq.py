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
    between the largest (or smallest) counts. Returns (taxa, matrix) in the order the taxa first
    appear in the table.
    """
    alpha = significance("alpha", alpha)
    beta = significance("beta", beta)
    table = tested_quartets(tests, ("p_T3", "p_star"))
    return Distances(table.taxa, network_distance(table, alpha, beta, np.random.default_rng(seed)))


def network_distance(table: TestedQuartets, alpha: float, beta: float, rng: np.random.Generator) -> np.ndarray:
    star = table.values["p_star"] > beta
    weights = np.empty((len(star), 3))
    weights[star] = 2.0
    judged = ~star
    major, minor = ranked(table.counts[judged], rng)
    tree = table.values["p_T3"][judged] > alpha
    rows = np.arange(len(major))
    # A tree separates every pair but those its major split keeps together; a cycle gives 1/2 per
    # separating split of its two largest, so 1 where the minor split keeps the pair together.
    part = np.where(tree[:, None], 1.0, 0.5) * np.ones((1, 3))
    part[rows[tree], major[tree]] = 0.0
    part[rows[~tree], minor[~tree]] = 1.0
    weights[judged] = part
    return pair_distance(table.quartets, weights, len(table.taxa))


def ranked(counts: np.ndarray, rng: np.random.Generator) -> Tuple[np.ndarray, np.ndarray]:
    """Columns of the largest and the smallest count of each row, ties and counts closer than the
    noise broken as adding uniform noise below TIE_NOISE to every count would break them (noise
    that cannot reorder counts further apart is not drawn)."""
    major = np.argmax(counts, axis=1)
    minor = np.argmin(counts, axis=1)
    close = ((np.abs(counts[:, 0] - counts[:, 1]) <= TIE_NOISE) | (np.abs(counts[:, 0] - counts[:, 2]) <= TIE_NOISE)
             | (np.abs(counts[:, 1] - counts[:, 2]) <= TIE_NOISE))
    if close.any():
        noisy = counts[close] + rng.random((int(close.sum()), 3)) * TIE_NOISE
        major[close] = np.argmax(noisy, axis=1)
        minor[close] = np.argmin(noisy, axis=1)
    return major, minor


def pair_distance(quartets: np.ndarray, weights: np.ndarray, taxa: int) -> np.ndarray:
    """2 * S + 2n - 4 off the diagonal, S[i, j] summing over the quartets that hold taxa i and j the
    weight (k, 3) of the split that keeps the pair together (0: 12|34, 1: 13|24, 2: 14|23)."""
    sums = np.zeros(taxa * taxa)
    if len(quartets):
        flat = quartets.astype(np.int64)
        for first, second, split in PAIRS:
            # One triangle or the other: the transpose is added below.
            sums += np.bincount(flat[:, first] * taxa + flat[:, second], weights=weights[:, split], minlength=taxa * taxa)
    square = sums.reshape(taxa, taxa)
    distance = 2.0 * (square + square.T) + (2.0 * taxa - 4.0)
    np.fill_diagonal(distance, 0.0)
    return distance
