"""The native test results of rows of counts already tested, looked up by row, for tables tested in slices.

Slices of one table share most of their distinct rows: each distinct row is tested once over the run.
The rows are kept as their bytes (one fixed-size key each) in sorted order beside their results, so a
slice's rows are found by one binary search over every key at once, and its new rows merged in by a sort.
"""
from typing import Callable, Optional

import numpy as np


class TestedRows:
    """The results of the rows tested so far with one set of test options."""

    def __init__(self) -> None:
        self.keys: Optional[np.ndarray] = None
        self.results: Optional[np.ndarray] = None

    def __len__(self) -> int:
        return 0 if self.keys is None else len(self.keys)

    def results_of(self, rows: np.ndarray, native: Callable[[np.ndarray], np.ndarray]) -> np.ndarray:
        """The results of the distinct `rows` (k, width), those not yet known given by native(rows[new])."""
        rows = np.ascontiguousarray(rows)
        keys = rows.view(np.dtype((np.void, rows.dtype.itemsize * rows.shape[1]))).reshape(-1)
        if self.keys is None or self.results is None:
            found = np.zeros(len(keys), dtype=bool)
            place = np.zeros(len(keys), dtype=np.intp)
        else:
            place = np.searchsorted(self.keys, keys)
            found = place < len(self.keys)
            found[found] = self.keys[place[found]] == keys[found]
        new = np.flatnonzero(~found)
        tested = native(rows[new]) if len(new) else None
        width = tested.shape[1] if tested is not None else (self.results.shape[1] if self.results is not None else 0)
        results = np.empty((len(keys), width))
        if self.results is not None and found.any():
            results[found] = self.results[place[found]]
        if tested is not None:
            results[new] = tested
            merged_keys = keys[new] if self.keys is None else np.concatenate([self.keys, keys[new]])
            merged = tested if self.results is None else np.concatenate([self.results, tested])
            order = np.argsort(merged_keys, kind="stable")
            self.keys, self.results = merged_keys[order], merged[order]
        return results
