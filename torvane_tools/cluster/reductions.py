"""What a quartet table reduces to, slice by slice: functions of a slice's (ids, counts), the arrays
TreeSet.quartet_table returns, to a small array whose sum over the slices is that of the whole table.

They serve one machine (reducer(*trees.quartet_table(taxa))) and a cluster alike
(torvane_tools.dask.reduce_quartets sums them over the workers' slices). Their results are whole
numbers, so any order of summing gives the same array.
"""
import math

import numpy as np

# The simplex plot's triangle and its density image (torvane_tools.plots.simplex).
SIMPLEX_CORNERS = np.array([[0.0, 0.0], [1.0, 0.0], [0.5, math.sqrt(3) / 2]])
SIMPLEX_HEIGHT = math.sqrt(3) / 2
DENSITY_BINS = 600
SIMPLEX_BINS = (DENSITY_BINS, int(DENSITY_BINS * SIMPLEX_HEIGHT))
SIMPLEX_RANGE = ((0.0, 1.0), (0.0, SIMPLEX_HEIGHT))

# Rows of one block: every temporary (8 bytes a row) under 128 KiB, glibc's mmap threshold once
# MALLOC_TRIM_THRESHOLD_ is set (as Dask's nanny sets it for its workers), above which each one is a
# new mapping whose pages the kernel faults in and zeroes again.
BLOCK_ROWS = 1 << 13

# Rows of winner_counts: which resolved topology most trees show.
WINNERS = ("12|34", "13|24", "14|23", "tie", "unresolved")


def simplex_histogram(ids: np.ndarray, counts: np.ndarray) -> np.ndarray:
    """The (600, 519) int64 counts of quartets per pixel of the simplex plot's density image: each
    quartet that some tree resolves is the point of its three concordance factors in the triangle
    (x from 0 to 1 in 600 columns, y from 0 to sqrt(3)/2 in 519 rows), as torvane_tools.plots.simplex
    places it. Pixels are found in whole numbers from the counts (x = (2 n13 + n14) / 2n,
    y / height = n14 / n), so no rounding moves a point on a pixel's edge; the last column and
    row take the points on the far edge, as numpy.histogram2d's last bins do."""
    columns, rows = SIMPLEX_BINS
    histogram = np.zeros(columns * rows + 1, dtype=np.int64)
    # Blocks of rows whose temporaries stay in the processor's cache, each added into the histogram in
    # place: a bincount's result, the whole image, would be a new array per block.
    for first in range(0, len(counts), BLOCK_ROWS):
        block = counts[first:first + BLOCK_ROWS]
        n12, n13, n14 = (block[:, slot].astype(np.float64) for slot in range(3))
        totals = n12 + n13 + n14
        unresolved = totals == 0
        totals[unresolved] = 1.0
        # Whole numbers divided: IEEE division is exact where the quotient is whole and, for fewer
        # than 2^40 trees, never rounds another quotient across a whole number: the floor is exact.
        x = np.minimum((2 * n13 + n14) * (columns / 2) / totals, columns - 1).astype(np.int64)
        y = np.minimum(n14 * rows / totals, rows - 1).astype(np.int64)
        pixels = x * rows + y
        pixels[unresolved] = columns * rows  # one bin past the image, dropped
        np.add.at(histogram, pixels, 1)
    return histogram[:-1].reshape(columns, rows)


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
