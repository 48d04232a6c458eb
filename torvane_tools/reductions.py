"""What a quartet table reduces to, slice by slice: functions of a slice's (ids, counts), the arrays
TreeSet.quartet_table returns, to a small array whose sum over the slices is that of the whole table.

They serve one machine (reducer(*trees.quartet_table(taxa))) and a cluster alike
(torvane_tools.dask.reduce_quartets sums them over the workers' slices). Their results are whole
numbers, so any order of summing gives the same array.
"""
import math

import numpy as np

# The simplex plot's triangle and its density image (torvane_tools.simplex).
SIMPLEX_CORNERS = np.array([[0.0, 0.0], [1.0, 0.0], [0.5, math.sqrt(3) / 2]])
SIMPLEX_HEIGHT = math.sqrt(3) / 2
DENSITY_BINS = 600
SIMPLEX_BINS = (DENSITY_BINS, int(DENSITY_BINS * SIMPLEX_HEIGHT))
SIMPLEX_RANGE = ((0.0, 1.0), (0.0, SIMPLEX_HEIGHT))

# Rows of winner_counts: which resolved topology most trees show.
WINNERS = ("12|34", "13|24", "14|23", "tie", "unresolved")


def simplex_histogram(ids: np.ndarray, counts: np.ndarray) -> np.ndarray:
    """The (600, 519) int64 counts of quartets per pixel of the simplex plot's density image: each
    quartet that some tree resolves is the point of its three concordance factors in the triangle
    (x from 0 to 1, y from 0 to sqrt(3)/2), as torvane_tools.simplex places it."""
    resolved = counts[:, :3]
    totals = resolved.sum(axis=1)
    shown = totals > 0
    points = (resolved[shown] / totals[shown, None]) @ SIMPLEX_CORNERS
    histogram, _, _ = np.histogram2d(points[:, 0], points[:, 1], bins=SIMPLEX_BINS, range=SIMPLEX_RANGE)
    return histogram.astype(np.int64)


def winner_counts(ids: np.ndarray, counts: np.ndarray) -> np.ndarray:
    """Quartets by their most frequent resolved topology, int64 in the order of WINNERS: shown by
    more trees than either other (12|34, 13|24, 14|23), tied for the most, or resolved by no tree."""
    resolved = counts[:, :3]
    top = resolved.max(axis=1)
    leaders = (resolved == top[:, None]).sum(axis=1)
    none = top == 0
    single = (leaders == 1) & ~none
    result = np.zeros(len(WINNERS), dtype=np.int64)
    result[:3] = np.bincount(resolved[single].argmax(axis=1), minlength=3)
    result[3] = int(((leaders > 1) & ~none).sum())
    result[4] = int(none.sum())
    return result
