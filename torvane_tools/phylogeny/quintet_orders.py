"""The 105 rooted quintets, their shapes, and the order the multi-species coalescent puts on the
probabilities of the 15 unrooted gene-tree topologies of each (Allman, Degnan & Rhodes 2011).

Each shape has 15 base positions. In its canonical labelling over slots 0-4 (caterpillar
((((0,1),2),3),4), pseudo-caterpillar (((0,1),(2,3)),4), balanced (((0,1),2),(3,4))), the unrooted
topology at each base position is listed in CANONICAL_POSITIONS as a quintet code (torvane_tools.tables.codes);
any other rooted quintet of the shape is a relabelling of the canonical one, and so are its
topologies. The classes hold base positions of equal probability, the inequalities pairs of classes
(a, b) with the probabilities of class a above those of class b.

A rooted quintet is an unrooted topology (a code) with a root on one of its seven edges, named by
the split that edge makes: the slots on one side, as a 5-bit mask normalised to the side without
slot 0. For each code the seven rootings are listed in ROOTING_ORDER: the root beside p, q, r, s
(caterpillars), beside m (the pseudo-caterpillar), and on the edge of cherry pq and of cherry rs
(balanced), for the code's ((p,q),m,(r,s)).
"""
import itertools
from typing import Dict, List, Sequence, Tuple

import numpy as np

from ..tables.codes import QUINTET_TOPOLOGIES

CATERPILLAR, PSEUDO_CATERPILLAR, BALANCED = 0, 1, 2
SHAPE_NAMES = ("caterpillar", "pseudo_caterpillar", "balanced")

CLASSES: Tuple[Tuple[Tuple[int, ...], ...], ...] = (
    ((0,), (1,), (2,), (3, 12), (4, 11), (5, 8), (6, 7, 9, 10, 13, 14)),
    ((0,), (1, 2), (3, 12), (7, 10), (4, 5, 6, 8, 9, 11, 13, 14)),
    ((0,), (1, 2), (3, 12), (4, 5, 8, 11), (6, 7, 9, 10, 13, 14)),
)
INEQUALITIES: Tuple[Tuple[Tuple[int, int], ...], ...] = (
    ((0, 1), (0, 3), (1, 4), (3, 4), (4, 6), (2, 1), (2, 5), (5, 4)),
    ((0, 1), (0, 2), (0, 3), (1, 4), (2, 4), (3, 4)),
    ((0, 1), (0, 2), (1, 3), (2, 3), (3, 4)),
)
CANONICAL_POSITIONS: Tuple[Tuple[int, ...], ...] = (
    tuple(range(15)),
    (2, 0, 1, 9, 10, 11, 3, 5, 4, 6, 8, 7, 14, 12, 13),
    tuple(range(15)),
)
# Per shape: the canonical tree as (cherry, cherry, middle slot, slots on the root's far side).
_CANONICAL_TREES = (
    ((0, 1), (3, 4), 2, (4,)),
    ((0, 1), (2, 3), 4, (4,)),
    ((0, 1), (3, 4), 2, (3, 4)),
)
ROOTING_SHAPES = (CATERPILLAR,) * 4 + (PSEUDO_CATERPILLAR,) + (BALANCED,) * 2


def mask(slots: Sequence[int]) -> int:
    return sum(1 << slot for slot in set(slots))


def normalised(split: int) -> int:
    """A split's mask as the side that does not hold slot 0."""
    return split ^ 31 if split & 1 else split


def _code_of_cherries() -> Dict[Tuple[int, int], int]:
    codes = {}
    for code, ((p, q), _, (r, s)) in enumerate(QUINTET_TOPOLOGIES):
        first, second = sorted((mask((p, q)), mask((r, s))))
        codes[(first, second)] = code
    return codes


CODE_OF_CHERRIES = _code_of_cherries()


def _rooting_splits(code: int) -> Tuple[int, ...]:
    (p, q), m, (r, s) = QUINTET_TOPOLOGIES[code]
    return tuple(normalised(mask(side)) for side in ((p,), (q,), (r,), (s,), (m,), (p, q), (r, s)))


def _relabelled(code: int, relabel: Sequence[int]) -> int:
    (p, q), _, (r, s) = QUINTET_TOPOLOGIES[code]
    first, second = sorted((mask((relabel[p], relabel[q])), mask((relabel[r], relabel[s]))))
    return CODE_OF_CHERRIES[(first, second)]


def _rooted_quintets() -> Dict[Tuple[int, int], Tuple[int, Tuple[int, ...]]]:
    """(code, normalised root split) -> (shape, the code at each base position), for all 105."""
    found: Dict[Tuple[int, int], Tuple[int, Tuple[int, ...]]] = {}
    for shape, (first, second, _, far) in enumerate(_CANONICAL_TREES):
        for relabel in itertools.permutations(range(5)):
            cherries = sorted((mask([relabel[v] for v in first]), mask([relabel[v] for v in second])))
            key = (CODE_OF_CHERRIES[(cherries[0], cherries[1])], normalised(mask([relabel[v] for v in far])))
            if key not in found:
                found[key] = (shape, tuple(_relabelled(code, relabel) for code in CANONICAL_POSITIONS[shape]))
    return found


ROOTED_QUINTETS = _rooted_quintets()


def _tables() -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    positions = np.zeros((15, 7, 15), dtype=np.intp)
    splits = np.zeros((15, 7), dtype=np.int64)
    rooting_of_split = np.full((15, 32), -1, dtype=np.int64)
    for code in range(15):
        for rooting, split in enumerate(_rooting_splits(code)):
            shape, codes = ROOTED_QUINTETS[(code, split)]
            assert shape == ROOTING_SHAPES[rooting]
            positions[code, rooting] = codes
            splits[code, rooting] = split
            rooting_of_split[code, split] = rooting
    return positions, splits, rooting_of_split


# ROOTING_POSITIONS[code, rooting] are the codes at the 15 base positions of that rooted quintet;
# ROOTING_OF_SPLIT[code, normalised split] is the rooting (0-6) whose root edge makes that split.
ROOTING_POSITIONS, ROOTING_SPLITS, ROOTING_OF_SPLIT = _tables()


def pair_weights(shape: int, cost: str) -> Tuple[List[Tuple[int, int, float]], List[Tuple[int, int, float]]]:
    """The cost of a rooted quintet of `shape` as sum(weight * |w_i - w_j|) over the first list and
    sum(weight * max(w_j - w_i, 0)) over the second, w the frequencies at the base positions.

    Within a class C every ordered pair counts, so an unordered pair weighs 2 (2 / |C| for "qr");
    for an inequality a > b every i in a and j in b counts (1 / |a| for "qr")."""
    classes = CLASSES[shape]
    equal: List[Tuple[int, int, float]] = []
    for members in classes:
        scale = 2.0 / len(members) if cost == "qr" else 2.0
        equal.extend((i, j, scale) for i, j in itertools.combinations(members, 2))
    above: List[Tuple[int, int, float]] = []
    for a, b in INEQUALITIES[shape]:
        scale = 1.0 / len(classes[a]) if cost == "qr" else 1.0
        above.extend((i, j, scale) for i in classes[a] for j in classes[b])
    return equal, above
