"""The native test results of rows of counts already tested, looked up by row, for tables tested in slices.

Slices of one table share most of their distinct rows: each distinct row is tested once over the run.
The rows are kept as their bytes (one fixed-size key each) in sorted order beside their results, so a
slice's rows are found by one binary search over every key at once, and its new rows merged in by a sort.
"""
from typing import Callable, Optional, Tuple

import numpy as np

from .. import _native


class TestedRows:
    """The results of the rows tested so far with one set of test options. A Dask worker's tasks share
    one on several threads: the keys and their results are one snapshot, read once a call and replaced
    whole, so a call never pairs one snapshot's keys with another's results (two calls merging at once
    may drop one's new rows, which are then tested again)."""

    def __init__(self) -> None:
        self.known: Optional[Tuple[np.ndarray, np.ndarray]] = None

    def __len__(self) -> int:
        known = self.known
        return 0 if known is None else len(known[0])

    def results_of(self, rows: np.ndarray, native: Callable[[np.ndarray], np.ndarray]) -> np.ndarray:
        """The results of the distinct `rows` (k, width), those not yet known given by native(rows[new])."""
        rows = np.ascontiguousarray(rows)
        keys = rows.view(np.dtype((np.void, rows.dtype.itemsize * rows.shape[1]))).reshape(-1)
        known = self.known
        if known is None:
            found = np.zeros(len(keys), dtype=bool)
            place = np.zeros(len(keys), dtype=np.intp)
        else:
            place = np.searchsorted(known[0], keys)
            found = place < len(known[0])
            found[found] = known[0][place[found]] == keys[found]
        new = np.flatnonzero(~found)
        tested = native(rows[new]) if len(new) else None
        width = tested.shape[1] if tested is not None else (known[1].shape[1] if known is not None else 0)
        results = np.empty((len(keys), width))
        if known is not None and found.any():
            results[found] = known[1][place[found]]
        if tested is not None:
            results[new] = tested
            merged_keys = keys[new] if known is None else np.concatenate([known[0], keys[new]])
            merged = tested if known is None else np.concatenate([known[1], tested])
            order = np.argsort(merged_keys, kind="stable")
            self.known = (merged_keys[order], merged[order])
        return results


def distinct_counts(counts: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The distinct rows of whole counts (k, 4 or more) by their first four columns, in order of first
    appearance (int64 (m, 4)), and each row's (intp): hashed natively in one pass over the rows."""
    if not len(counts):
        return np.zeros((0, 4), dtype=np.int64), np.zeros(0, dtype=np.intp)
    whole = counts.astype(np.int64, copy=False)
    if whole.strides[-1] != whole.itemsize:
        whole = np.ascontiguousarray(whole)
    rows, inverse = _native.distinct_whole_rows(whole)
    return rows, inverse.reshape(-1).astype(np.intp, copy=False)
