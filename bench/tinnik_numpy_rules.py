"""TINNIK's inference rules as numpy rounds: the way torvane_tools spread B-quartets before the native
closure (src/stats/b_quartet_closure.cpp), kept here so that bench/nanuq.py can time both in one run
and check that they reach the same B-quartets. Each round looks at every 5-set around the quartets
that became B in the round before, 2^20 5-sets a vectorised step.
"""
import numpy as np

from torvane_tools.statistics.quartet_ranks import binomials, unrank

BLOCK = 1 << 20


def numpy_spread(canonical: np.ndarray, b: np.ndarray, n: int) -> None:
    """Applies the inference rules to b (indexed by colex rank) until no 5-set changes: each round
    looks at the 5-sets around the quartets that became B in the one before."""
    choose = binomials(n)
    everything = np.arange(n)
    frontier = np.flatnonzero(b)
    step = max(1, BLOCK // max(n - 4, 1))
    while len(frontier) and not b.all():
        found = []
        for start in range(0, len(frontier), step):
            new = _fired(unrank(frontier[start:start + step], choose), canonical, b, choose, everything)
            b[new] = True
            found.append(new)
        frontier = np.concatenate(found)


def _fired(quartets: np.ndarray, canonical: np.ndarray, b: np.ndarray, choose: np.ndarray, everything: np.ndarray) -> np.ndarray:
    """The quartets not yet B that the rules make B in the 5-sets holding one of `quartets`."""
    n = len(everything)
    count = len(quartets)
    outside = np.ones((count, n), dtype=bool)
    outside[np.arange(count)[:, None], quartets] = False
    added = np.broadcast_to(everything, (count, n))[outside].reshape(count, n - 4)
    place = sum((added > quartets[:, i:i + 1]).astype(np.int64) for i in range(4))
    five = []
    for i in range(5):
        before = quartets[:, min(i, 3):min(i, 3) + 1]
        after = quartets[:, max(i - 1, 0):max(i - 1, 0) + 1]
        five.append(np.where(place > i, before, np.where(place == i, added, after)).reshape(-1))
    # Quartet k of a 5-set leaves out its k-th smallest: the taxa before k keep their place in the
    # colex sum, those after it move one place down.
    low = [choose[five[i], i + 1] for i in range(4)]
    high = [choose[five[i], i] for i in range(1, 5)]
    ranks = [sum(low[:k], np.zeros_like(five[0])) + sum(high[k:], np.zeros_like(five[0])) for k in range(5)]
    held = np.stack([b[rank] for rank in ranks], axis=1)
    number = held.sum(axis=1)
    fire = (number >= 3) & (number < 5)
    two = np.flatnonzero(number == 2)
    if len(two):
        pair = held[two]
        u = np.argmax(pair, axis=1)  # the two B-quartets leave out the u-th and v-th smallest
        v = 4 - np.argmax(pair[:, ::-1], axis=1)
        loose = np.zeros(len(two), dtype=bool)
        for k in range(5):
            # In the quartet without the k-th, the places of the u-th and v-th are cherries when they
            # differ by the split's XOR (see _canonical).
            pu = u - (u > k)
            pv = v - (v > k)
            loose |= (u != k) & (v != k) & ((pu ^ pv) != canonical[ranks[k][two]])
        fire[two] = loose
    new = np.concatenate([rank[fire] for rank in ranks])
    return np.unique(new[~b[new]])
