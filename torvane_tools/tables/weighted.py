"""Quartets weighted by the branch support and branch lengths of the gene trees (Zhang & Mirarab 2022).

A tree that resolves a quartet ab|cd gives it a weight instead of one vote. In the tree restricted
to the four leaves, the internal path joins the two cherries and each leaf hangs from it by its
pendant path:

- support: 1 - prod(1 - s) over the branches of the internal path, s the branch support scaled to
  [0, 1]: the chance that at least one of them is right;
- length: exp(-L), L the summed lengths of the four pendant paths;
- hybrid: the product of the two (weighted ASTRAL's wASTRAL-h, TREE-QMC's --hybrid).

Supports are scaled from (low, high) to [0, 1]: "bootstrap" 0-100, "abayes" 0.333-1, "probability"
0-1, or a (low, high) pair of finite numbers. A support that is missing, not a number or outside
(low, high) counts as low (0 once scaled). A missing length counts as 0, a negative one as 0 too
(with a warning), and an infinite one weighs every quartet whose pendant paths cross it 0; every
weight is in [0, 1]. Unresolved quartets weigh nothing. Trees are read unrooted, as weighted ASTRAL
and TREE-QMC read them: the two branches below a root of degree two are one branch, of their summed
length and the larger of their supports (none when one of them ends in a leaf: it is then a
pendant branch).

Weights that use supports check what was read, as contraction by support does: no label read as a
support is an error (IQ-TREE's "95.3/100" labels need support_field); supports all outside the
range, or all in its lowest hundredth (aBayes supports on the bootstrap scale), warn.

The weighing is native (TreeSet.stream_weighted_quartet_table): the file is read block by block and
never held whole, so whole tables of large collections fit in memory.
"""
import contextlib
import math
import os
import warnings
import tempfile
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from . import columns as col
from ..errors import InputError, UsageError, checked_threads
from ..moved import renamed_keywords
from ..reading.loading import Path, named
from ..reading.options import ReadOptions, read_options
from .counting import QUARTET_LABELS, Table, as_frame
from ..reading.outline import Outline
from ..reading.taxa import TaxonIndex

SCALES: Dict[str, Tuple[float, float]] = {"bootstrap": (0.0, 100.0), "abayes": (0.333, 1.0), "probability": (0.0, 1.0)}
WEIGHTS = ("support", "length", "hybrid")
Support = Union[str, Tuple[float, float]]
Trees = Union[Path, Sequence[str]]


def support_bounds(support: Support) -> Tuple[float, float]:
    """(low, high) of a support scale: a name of SCALES or a pair of finite numbers with low < high
    (and a finite high - low)."""
    try:
        scale = SCALES[support] if isinstance(support, str) else (float(support[0]), float(support[1]))
    except (KeyError, TypeError, ValueError, IndexError):
        scale = None
    if scale is None or not valid_range(*scale) or isinstance(support, str) and support not in SCALES:
        raise UsageError("support_range is one of {} or a (low, high) pair of finite numbers with low < high, got {!r}".format(
            ", ".join(SCALES), support))
    return scale


def valid_range(low: float, high: float) -> bool:
    """Whether (low, high) is a support range: finite, low < high, and a finite width."""
    return math.isfinite(low) and math.isfinite(high) and low < high and math.isfinite(high - low)


def check_weights(weights: str) -> str:
    if weights not in WEIGHTS:
        raise UsageError("unknown weights '{}'; the weightings are {}".format(weights, ", ".join(WEIGHTS)))
    return weights


class WeightedFile(Outline):
    """A tree file weighed block by block: its names and number of trees from one reading pass, and
    the reading options of every pass (supports are read as TreeSet.load reads them for
    contract_support, of the field `support_field` names)."""

    def __init__(
        self,
        path: Path,
        *,
        support_field: Optional[int] = None,
        repeated_labels: Optional[str] = None,
        outline: Optional[Tuple[Sequence[str], int]] = None,
    ) -> None:
        """outline: the file's (names, trees) when already read, which spares the reading pass."""
        self.path = os.fspath(path)
        self.reading = read_options(support_field=support_field, repeated_labels=repeated_labels)
        if outline is None:
            outline = file_outline(self.path, self.reading)
        super().__init__(*outline)

    def weigh(self, method: Any, rows: Any, **arguments: Any) -> Any:
        try:
            return method(self.path, rows, names=self.names, **arguments, **self.reading.weighed())
        except InputError as error:
            raise named(self.path, error) from None


def _in_api_terms(weigh: Callable[[], Any]) -> Any:
    """weigh(), its warnings raised again each once, at the caller of the function that weighs. Only
    for weighing in the calling thread."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        weighed = weigh()
    for message in dict.fromkeys(str(warning.message) for warning in caught):
        warnings.warn(message, UserWarning, stacklevel=3)
    return weighed


def file_outline(path: str, reading: ReadOptions) -> Tuple[List[str], int]:
    """(names, trees) of a tree file, from one reading pass."""
    try:
        return torvane.TreeSet.read_names(path, **reading.native())
    except InputError as error:
        raise named(path, error) from None


class WeightedQuartetTable(Table):
    """Every quartet of the given taxa (ids in table order), in lexicographic order of positions, as
    the counts layout lays it out: t1..t4, the summed weights 12|34, 13|24, 14|23, then the trees
    that leave the quartet unresolved and the trees that lack one of its taxa."""

    def __init__(self, trees: WeightedFile, taxa: Sequence[int], weights: str = "hybrid", support: Support = "bootstrap") -> None:
        super().__init__(trees)
        from .counting import subsets_count

        self.file = trees
        self.taxa = list(taxa)
        self.weights = check_weights(weights)
        self.scale = support_bounds(support)
        self.rows = subsets_count(len(self.taxa), 4)
        self.layout = "weighted"

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        return self.file.weigh(  # type: ignore[no-any-return]
            torvane.TreeSet.stream_weighted_quartet_table, self.taxa, weights=self.weights, support_range=self.scale,
            start=start, stop=stop, threads=threads,
        )

    def nothing(self) -> Tuple[np.ndarray, ...]:
        return np.empty((0, 4), dtype=np.int32), np.empty((0, 5))

    @property
    def taxon_count(self) -> int:
        return len(self.taxa)

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, sums = counted
        return [
            col.Taxa(["t1", "t2", "t3", "t4"], ids, self.names),
            col.Numbers(QUARTET_LABELS, sums[:, :3]),
            col.Numbers(["unresolved", "lacking"], sums[:, 3:].astype(np.int64)),
        ]

    def row_bytes(self) -> int:
        return 4 * self.name_bytes + 3 * 21 + 2 * 8


@renamed_keywords(support="support_range")
def weighted_cf_table(
    trees: Path,
    taxa: Optional[Sequence[str]] = None,
    *,
    weights: str = "hybrid",
    support_range: Support = "bootstrap",
    support_field: Optional[int] = None,
    threads: int = 0,
) -> Any:
    """Every quartet of `taxa` (None: every taxon, sorted by name), in cf_table's row order, weighted:
    t1..t4, the summed weights of the trees that show t1t2|t3t4, t1t3|t2t4, t1t4|t2t3 (columns
    12|34, 13|24, 14|23), then the number of trees that hold the four taxa but leave them unresolved
    and of trees that lack one. trees: the path of a tree file, read block by block. weights,
    support_range: as weighted_quartets; support_field: as TreeSet.load (IQ-TREE's "95.3/100" labels).
    Returns a pandas DataFrame when pandas is installed, else a dict of numpy columns.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    file = WeightedFile(trees, support_field=support_field)
    table = WeightedQuartetTable(file, TaxonIndex(file).table(taxa, 4), weights, support_range)
    counted = _in_api_terms(lambda: table.count(0, table.rows, threads))
    return as_frame(col.arrays(table.columns(counted)))


@renamed_keywords(support="support_range")
def weighted_quartets(
    trees: Trees,
    subsets: Sequence[Sequence[str]],
    *,
    weights: str = "hybrid",
    support_range: Support = "bootstrap",
    support_field: Optional[int] = None,
    threads: int = 0,
) -> np.ndarray:
    """The summed weights of the three topologies of each listed quartet: a (k, 3) float64 array,
    columns 12|34, 13|24, 14|23 over the row's slots. trees: a tree file or Newick strings, one
    tree each; a tree lacking a taxon of a row adds nothing to it.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    check_weights(weights)
    scale = support_bounds(support_range)
    for row, names in enumerate(subsets):
        if len(names) != 4 or len(set(names)) != 4:
            raise UsageError("subsets[{}]: a quartet is four distinct taxa".format(row))
    with _tree_path(trees) as path:
        file = WeightedFile(path, support_field=support_field)
        index = TaxonIndex(file)
        ids = np.array([index.ids(names, "subsets[{}]: ".format(row)) for row, names in enumerate(subsets)], dtype=np.int32).reshape(-1, 4)
        sums = _in_api_terms(lambda: file.weigh(
            torvane.TreeSet.stream_weighted_quartets, ids, weights=weights, support_range=scale, threads=threads))
    return np.ascontiguousarray(sums[:, :3])


@contextlib.contextmanager
def _tree_path(trees: Trees) -> Iterator[Path]:
    """The path of a tree file: the one given, or of a temporary file of the given Newick strings."""
    if not isinstance(trees, (list, tuple)):
        yield trees  # type: ignore[misc]
        return
    handle, temporary = tempfile.mkstemp(suffix=".tre")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.writelines(line.rstrip("\n") + "\n" for line in trees)
        yield temporary
    finally:
        os.unlink(temporary)


def weighted_table(trees: Trees, subsets: Sequence[Sequence[str]], **options: Any) -> Any:
    """weighted_quartets as a table: t1..t4, then the summed weights 12|34, 13|24, 14|23."""
    sums = weighted_quartets(trees, subsets, **options)
    named: Dict[str, Any] = {"t{}".format(slot + 1): np.array([row[slot] for row in subsets], dtype=object) for slot in range(4)}
    named.update({label: sums[:, code] for code, label in enumerate(QUARTET_LABELS)})
    return as_frame(named)


