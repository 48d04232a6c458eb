"""The quartet and quintet codes of torvane's tallies, as data.

A code is defined over the slots of the names argument (its positions 0 to 3 or 0 to 4), never over
the names themselves; these tables turn a code into the split or topology it stands for.
"""
from typing import Sequence, Tuple

# Code -> the two pairs of slots the split separates: 0 = ab|cd, 1 = ac|bd, 2 = ad|bc.
QUARTET_SPLITS: Tuple[Tuple[Tuple[int, int], Tuple[int, int]], ...] = (
    ((0, 1), (2, 3)),
    ((0, 2), (1, 3)),
    ((0, 3), (1, 2)),
)

# Code -> ((p, q), m, (r, s)): the unrooted five-taxon tree with cherries pq and rs and m in the middle.
# Codes 0 to 11 have slot 0 in a cherry, codes 12 to 14 have it in the middle.
QUINTET_TOPOLOGIES: Tuple[Tuple[Tuple[int, int], int, Tuple[int, int]], ...] = (
    ((0, 1), 2, (3, 4)),
    ((0, 1), 3, (2, 4)),
    ((0, 1), 4, (2, 3)),
    ((0, 2), 1, (3, 4)),
    ((0, 2), 3, (1, 4)),
    ((0, 2), 4, (1, 3)),
    ((0, 3), 1, (2, 4)),
    ((0, 3), 2, (1, 4)),
    ((0, 3), 4, (1, 2)),
    ((0, 4), 1, (2, 3)),
    ((0, 4), 2, (1, 3)),
    ((0, 4), 3, (1, 2)),
    ((1, 2), 0, (3, 4)),
    ((1, 3), 0, (2, 4)),
    ((1, 4), 0, (2, 3)),
)

# The pairs of slots whose path lengths retrieve_all_pairs_distance and the profiles list, in order.
PATH_PAIRS: Tuple[Tuple[int, int], ...] = ((0, 1), (0, 2), (0, 3), (0, 4), (1, 2), (1, 3), (1, 4), (2, 3), (2, 4), (3, 4))


def _checked(code: int, names: Sequence[str], size: int, codes: int) -> None:
    if len(names) != size:
        raise ValueError("expected {} names, got {}".format(size, len(names)))
    if not 0 <= code < codes:
        raise ValueError("a {}-taxon code is 0 to {}, got {}".format(size, codes - 1, code))


def quartet_split(code: int, names: Sequence[str]) -> str:
    """The split of quartet code `code` over the four names in slot order, as 'a,b|c,d'."""
    _checked(code, names, 4, len(QUARTET_SPLITS))
    (p, q), (r, s) = QUARTET_SPLITS[code]
    return "{},{}|{},{}".format(names[p], names[q], names[r], names[s])


def quintet_topology(code: int, names: Sequence[str]) -> str:
    """The unrooted tree of quintet code `code` over the five names in slot order, as '((a,b),c,(d,e))'."""
    _checked(code, names, 5, len(QUINTET_TOPOLOGIES))
    (p, q), m, (r, s) = QUINTET_TOPOLOGIES[code]
    return "(({},{}),{},({},{}))".format(names[p], names[q], names[m], names[r], names[s])


def quartet_label(code: int) -> str:
    """Column label of a quartet code over slots numbered from 1, as MSCquartets writes it: '12|34'."""
    (p, q), (r, s) = QUARTET_SPLITS[code]
    return "{}{}|{}{}".format(p + 1, q + 1, r + 1, s + 1)


def quintet_label(code: int) -> str:
    """Column label of a quintet code over slots numbered from 1: '12|3|45' is ((1,2),3,(4,5))."""
    (p, q), m, (r, s) = QUINTET_TOPOLOGIES[code]
    return "{}{}|{}|{}{}".format(p + 1, q + 1, m + 1, r + 1, s + 1)
