"""NANUQ's network quartet distance between taxa, from a table of tested quartets.

Each quartet is judged a star (p_star > beta), else a tree (p_T3 > alpha), else a 4-cycle, and
adds to the distance of each pair of its taxa:

    star   2 to every pair;
    tree   1 to each pair the largest count's split separates;
    cycle  1/2 for each of the two largest counts' splits that separates the pair.

A quartet that no tree resolves (all three counts 0) has no test and NaN p-values: with no evidence for
any split it counts as a star at every level (MSCquartets stops on such a quartet in its tests).

The distance of two taxa is then 2 * (their sum) + 2n - 4 for n taxa, 0 on the diagonal: the
distance MSCquartets' quartetNetworkDist (NANUQdist) writes for SplitsTree's NeighborNet. Like
it, counts within 1e-4 of each other are told apart by uniform noise below 1e-4, seeded here.
The table is only read: new levels give new distances without recounting or retesting.
"""
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from ..errors import UsageError
from .tested import TestedQuartets, significance, tested_quartets

# MSCquartets breaks ties (and near ties) between counts by adding uniform noise below this.
TIE_NOISE = 1e-4


class Distances(NamedTuple):
    """Taxon names and the symmetric n x n distance matrix in their order."""

    taxa: List[str]
    matrix: np.ndarray


def nanuq_distances(tests: Any, alpha: float = 0.05, beta: float = 0.80, seed: Any = None) -> Distances:
    """NANUQ's distance of every two taxa of a tested quartet table (a DataFrame or mapping with
    t1..t4, 12|34, 13|24, 14|23, p_T3, p_star; or MSCquartets' pTable with 0/1 taxon columns).

    alpha: level of the T3 tree test (a quartet with p_T3 <= alpha is a cycle); beta: level of the
    star test (p_star > beta is a star); the defaults are MSCquartets' (NANUQ, NANUQdist). seed: for
    numpy.random.default_rng, which breaks ties between the largest (or smallest) counts. The table
    must hold each 4-subset of its taxa once (InputError names the first row that repeats one, or one
    it lacks). Returns (taxa, matrix), the taxa sorted by name (in the order of the taxon columns for
    MSCquartets' layout).
    """
    return nanuq_distances_at(tests, [(alpha, beta)], seed)[0]


def nanuq_distances_at(tests: Any, levels: Sequence[Tuple[float, float]], seed: Any = None) -> List[Distances]:
    """NANUQ's distances at several (alpha, beta) pairs, as MSCquartets' NANUQdist takes vectors of
    levels: the table is read once, and each pair's distances are those nanuq_distances(tests, alpha,
    beta, seed) gives (each draws its ties from a generator seeded anew)."""
    pairs = [(significance("alpha", alpha), significance("beta", beta)) for alpha, beta in levels]
    if not pairs:
        raise UsageError("no (alpha, beta) levels given")
    table = tested_quartets(tests, ("p_T3", "p_star"))
    from .quartet_ranks import complete_ranks

    complete_ranks(table, "NANUQ")
    return [Distances(table.taxa, network_distance(table, alpha, beta, np.random.default_rng(seed))) for alpha, beta in pairs]


def network_distance(table: TestedQuartets, alpha: float, beta: float, rng: np.random.Generator) -> np.ndarray:
    """The distance matrix of a table read into arrays, its ties broken by draws from `rng`."""
    sums = network_sums(table.quartets, table.counts, table.values["p_T3"], table.values["p_star"], alpha, beta, rng, len(table.taxa))
    return finished_distance(sums)


def network_sums(quartets: np.ndarray, counts: np.ndarray, p_tree: np.ndarray, p_star: np.ndarray, alpha: float, beta: float,
                 rng: np.random.Generator, taxa: int) -> np.ndarray:
    """The n x n sums S of pair_sums over the rows' verdicts. Rows go in blocks whose temporaries
    stay in the processor's cache; the noise is drawn block after block, in row order, which gives
    the numbers one draw over the whole table gives."""
    counter = PairCounter(taxa, VERDICT_WEIGHTS)
    for first in range(0, len(counts), BLOCK_ROWS):
        rows = slice(first, first + BLOCK_ROWS)
        counter.add(quartets[rows], verdicts(counts[rows], p_tree[rows], p_star[rows], alpha, beta, rng))
    return counter.sums


def verdicts(counts: np.ndarray, p_tree: np.ndarray, p_star: np.ndarray, alpha: float, beta: float,
             rng: Optional[np.random.Generator]) -> np.ndarray:
    """Each quartet's verdict (intp): 8 x (0 star, 1 tree, 2 cycle) + the order code of its counts
    (_order_code), which names the largest and the smallest. Where tie_rows finds counts too close
    to order, the code is that of the counts plus noise drawn from `rng` in row order (rng None:
    the rows' own order, for counting the rows alone)."""
    verdict, close = settled_verdicts(counts, p_tree, p_star, alpha, beta, rng is not None)
    if rng is not None and len(close):
        break_ties(verdict, close, counts[close], rng)
    return verdict.astype(np.intp)


def settled_verdicts(counts: np.ndarray, p_tree: np.ndarray, p_star: np.ndarray, alpha: float, beta: float,
                     ties: bool = True) -> Tuple[np.ndarray, np.ndarray]:
    """The verdicts (uint8) before any tie is broken, and (with `ties`) the rows whose ties draw noise,
    in row order: 3 draws each, the draws that later rows come after."""
    star = _stars(p_star, beta)
    tree = ~star & (p_tree > alpha)
    c0, c1, c2 = (counts[:, column] for column in range(3))
    verdict = _order_code(c0 >= c1, c0 >= c2, c1 >= c2)
    kind = (~star).view(np.uint8) << np.uint8(1)
    kind -= tree.view(np.uint8)
    verdict |= kind << np.uint8(3)
    close = tie_rows(counts, tree, ~(star | tree)) if ties else np.zeros(0, dtype=np.intp)
    return verdict, close


def break_ties(verdict: np.ndarray, close: np.ndarray, counts: np.ndarray, rng: np.random.Generator) -> None:
    """Orders the counts of the rows `close` of `verdict` (their counts given) by the counts plus noise
    below TIE_NOISE drawn from `rng`, row after row."""
    noisy = counts + rng.random((len(close), 3)) * TIE_NOISE
    verdict[close] = (verdict[close] & np.uint8(0b11000)) | _order_code(
        noisy[:, 0] >= noisy[:, 1], noisy[:, 0] >= noisy[:, 2], noisy[:, 1] >= noisy[:, 2])


def _stars(p_star: np.ndarray, beta: float) -> np.ndarray:
    """p_star > beta, and the quartets no tree resolves (p_star NaN): with no evidence for any split, a
    star, which adds the same to every pair."""
    star = p_star <= beta
    np.logical_not(star, out=star)
    return star


def _order_code(ge01: np.ndarray, ge02: np.ndarray, ge12: np.ndarray) -> np.ndarray:
    """4 (c0 >= c1) + 2 (c0 >= c2) + (c1 >= c2) per row, as uint8."""
    code = ge01.view(np.uint8) << np.uint8(2)
    code |= ge02.view(np.uint8) << np.uint8(1)
    code |= ge12.view(np.uint8)
    return code


# The columns of the largest and of the smallest of three counts, by their order code: where two
# are equal, the earlier column counts as the larger.
MAJOR = np.array([2, 1, 2, 1, 2, 2, 0, 0])
MINOR = np.array([0, 0, 2, 2, 1, 2, 1, 2])


def _verdict_weights() -> np.ndarray:
    """What a quartet adds to each pair its split (row) keeps together, by verdict (column): a star
    2 to every pair; a tree 1, but 0 to the pairs of its split; a cycle 1/2 for each of the two
    largest splits that separates the pair, so 1 to the pairs of the minor split, 1/2 to the others."""
    weights = np.zeros((3, 24))
    for code in range(8):
        for split in range(3):
            weights[split, code] = 2.0
            weights[split, 8 + code] = 0.0 if MAJOR[code] == split else 1.0
            weights[split, 16 + code] = 1.0 if MINOR[code] == split else 0.5
    return weights


VERDICT_WEIGHTS = _verdict_weights()


def tie_rows(counts: np.ndarray, tree: np.ndarray, cycle: np.ndarray) -> np.ndarray:
    """The rows whose verdict draws noise: a tree whose two largest counts are within TIE_NOISE, a
    cycle whose two smallest are. Rows with no two counts that close are ruled out first, in a few
    passes; the few left are looked at closely."""
    c0, c1, c2 = (counts[:, column] for column in range(3))
    near = np.abs(c0 - c1) <= TIE_NOISE
    near |= np.abs(c0 - c2) <= TIE_NOISE
    near |= np.abs(c1 - c2) <= TIE_NOISE
    near &= tree | cycle
    rows = np.flatnonzero(near)
    if not len(rows):
        return rows
    a, b, c = c0[rows], c1[rows], c2[rows]
    top = np.maximum(np.maximum(a, b), c)
    bottom = np.minimum(np.minimum(a, b), c)
    middle = a + b + c - top - bottom
    close = (tree[rows] & (top - middle <= TIE_NOISE)) | (cycle[rows] & (middle - bottom <= TIE_NOISE))
    chosen: np.ndarray = rows[close]
    return chosen


def pair_distance(quartets: np.ndarray, state: np.ndarray, weights: np.ndarray, taxa: int) -> np.ndarray:
    """2 * S + 2n - 4 off the diagonal, S[i, j] summing over the quartets that hold taxa i and j
    weights[split, state] of the quartet's state (intp) and the split that keeps the pair together
    (0: 12|34, 1: 13|24, 2: 14|23)."""
    return finished_distance(pair_sums(quartets, state, weights, taxa))


def pair_sums(quartets: np.ndarray, state: np.ndarray, weights: np.ndarray, taxa: int) -> np.ndarray:
    """S of pair_distance as an n x n array: quartets (k, 4) places 0..taxa-1 (see PairCounter)."""
    return placed_pair_sums(quartets, np.arange(taxa, dtype=np.int32), state, weights, taxa)


def placed_pair_sums(ids: np.ndarray, places: np.ndarray, state: np.ndarray, weights: np.ndarray, taxa: int) -> np.ndarray:
    """pair_sums of the quartets places[ids], natively in one pass over the rows: no temporary per
    row, and the quartets' places never made. ids (k, 4) taxon ids, places each id's place below
    taxa, state (k,) below weights' columns (at most 256). A quartet's slot pairs (0, 1) and (2, 3)
    are together in 12|34 (split 0), (0, 2) and (1, 3) in 13|24, (0, 3) and (1, 2) in 14|23."""
    from .. import _native

    state = np.asarray(state)
    if state.dtype != np.uint8 and len(state) and not 0 <= int(state.min()) <= int(state.max()) < 256:
        raise ValueError("a state below 0 or past 255 has no weights")  # a fault of ours, never of the input
    sums: np.ndarray = _native.quartet_pair_sums(
        np.ascontiguousarray(ids, dtype=np.int32).reshape(-1, 4), np.ascontiguousarray(places, dtype=np.int32).tobytes(),
        np.ascontiguousarray(state, dtype=np.uint8).tobytes(), np.ascontiguousarray(weights, dtype=np.float64).tobytes(), taxa)
    return sums


# Rows of one block: their temporaries (a few arrays of 8 bytes a row) stay in the processor's cache.
BLOCK_ROWS = 1 << 16


class PairCounter:
    """The sums S[i, j] of weights[split, state] over quartets holding taxa i and j in the split that
    keeps them together, added block by block. Each pair sits in one triangle or the other as its
    slots come (finished_distance adds the transpose). The weights are whole numbers or halves, and
    so is every partial sum: the sums of any slices of a table add up to the whole table's sums
    exactly, in any order."""

    def __init__(self, taxa: int, weights: np.ndarray) -> None:
        self.taxa = taxa
        self.weights = weights
        self.places = np.arange(taxa, dtype=np.int32)
        self.flat = np.zeros(taxa * taxa)

    def add(self, quartets: np.ndarray, state: np.ndarray) -> None:
        """Adds a block of rows: (k, 4) taxon ids (int32) and their states (intp)."""
        if not len(quartets):
            return
        self.flat += placed_pair_sums(quartets, self.places, state, self.weights, self.taxa).reshape(-1)

    @property
    def sums(self) -> np.ndarray:
        square: np.ndarray = self.flat.reshape(self.taxa, self.taxa)
        return square


def finished_distance(square: np.ndarray) -> np.ndarray:
    """2 * (S + S^T) + 2n - 4, 0 on the diagonal, for the n x n sums S of pair_sums."""
    taxa = len(square)
    distance: np.ndarray = 2.0 * (square + square.T) + (2.0 * taxa - 4.0)
    np.fill_diagonal(distance, 0.0)
    return distance
