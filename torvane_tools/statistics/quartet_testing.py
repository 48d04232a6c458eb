"""Hypothesis tests of the multispecies coalescent on quartet counts, with MSCquartets' numbers.

For each quartet's three resolved counts (12|34, 13|24, 14|23):

- the tree test T3 (the counts fit the MSC on some resolved quartet tree) or T1 (on a given one),
  after Mitchell, Allman & Rhodes (2019), MSCquartets' quartetTreeTest;
- the star test (the counts fit a star tree: all three equally likely), a chi-square test with 2
  degrees of freedom, MSCquartets' quartetStarTest;
- the cut test (the counts fit a network with a cut edge splitting the quartet), after Allman,
  Baños, Mitchell & Rhodes (2024), MSCquartets' quartetCutTest, with the cut topology's index;
- the estimated internal branch length of the tree model, in coalescent units.

The integrals and the bias-corrected estimate are computed natively to ~1e-10, where MSCquartets
uses R's integrate and uniroot at 1.2e-4; its published p-values agree with ours to about 1e-5.
Small samples follow MSCquartets: fewer than 30 trees use its precomputed tables, an expected count
below 5 its precomputed small-count values, and where neither applies its parametric bootstrap
(10,000 samples, seeded by `seed`).

    import torvane_tools
    frame = torvane_tools.test_table("genetrees.tre", holm=True)
    tests = torvane_tools.quartet_tests([[40, 30, 30], [90, 5, 5]])
"""
import csv
import math
import os
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..errors import InputError, UsageError, checked_threads
from ..reading.options import ReadOptions, read_options
from .tested_rows import TestedRows

COUNT_LABELS = ("12|34", "13|24", "14|23")
TREE_TESTS = ("T3", "T1")
METHODS = ("MLest", "conservative", "bootstrap")
SMALL = ("table", "bootstrap")
BOOTSTRAPS = 10000

_ROUTE_COMPUTED = 0
_ROUTE_BOOTSTRAP = 4
_ROUTE_ADJUSTED_BONFERRONI = 5
_TABLE_KINDS = {1: "int", 2: "onethird", 3: "twothirds"}
_BONFERRONI_LEVELS = ("50", "45", "30", "20", "5")
_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def resolved(counts: Any, omit: bool = False) -> np.ndarray:
    """The resolved counts of rows (12|34, 13|24, 14|23, unresolved), as MSCquartets'
    quartetTableResolved makes them: omit=False adds a third of the unresolved count to each
    resolved count, omit=True leaves the unresolved trees out. Returns a (k, 3) float64 array.
    Raises ValueError for a shape other than (k, 4) or a negative or non-finite count."""
    array = _counts_array(counts, 4, "counts")
    resolved_counts = array[:, :3].copy()
    if not omit:
        resolved_counts += array[:, 3:4] / 3.0
    return resolved_counts


def quartet_tests(
    counts: Any,
    *,
    tree_test: str = "T3",
    method: str = "MLest",
    lambda_: float = 0.0,
    species_topology: Any = None,
    small: str = "table",
    seed: Optional[int] = None,
    threads: int = 0,
) -> Any:
    """The tree, star and cut tests of every row of resolved counts (12|34, 13|24, 14|23).

    counts: a (k, 3) array of non-negative counts, fractional ones too (resolved() spreads the
    unresolved trees as thirds); each row sums to a whole number of trees, or to 0 (its results
    are NaN). tree_test: "T3" (any resolved tree) or "T1" (the tree whose topology
    species_topology gives per row, 1..3 for 12|34, 13|24, 14|23, as MSCquartets' qindex).
    method: "MLest" (the tests' limiting distributions), "conservative" (T3: chi-square with 1
    degree of freedom; T1: MSCquartets' minimum adjusted Bonferroni), or "bootstrap".
    lambda_: the power-divergence statistic's parameter (0: likelihood ratio, 1: Pearson's
    chi-square). small: "table" (MSCquartets' precomputed values where the counts are small) or
    "bootstrap". seed: the bootstrap's random seed (None: fresh entropy). threads: 0 (the default) for every usable
    core; the result does not depend on it.

    Returns columns p_T3 (or p_T1), p_star, p_cut, cut_index (1..3: the cut model's topology, as
    MSCquartets' cutindex; ties, which MSCquartets breaks at random, go to the first column) and
    branch_length (the bias-corrected estimate of the tree model's internal branch, in coalescent
    units; inf when every tree shows one topology): a pandas DataFrame when pandas is installed,
    else a dict of numpy arrays.

    Where MSCquartets differs from its papers or from itself, we follow MSCquartets 3.3: the cut
    test takes beta = (pi/2 - phi)/2 from phi-hat where the paper takes it from alpha, and does not
    bias-correct mu. MSCquartets' cut test compares the variance of the fractional parts of the
    counts with 0 exactly, so float noise sends rows of thirds to the bootstrap; we compare within
    1.5e-8, as its tree test does, and give them the precomputed value that bootstrap estimates.
    A row that MSCquartets' tables should hold but do not is bootstrapped (MSCquartets fails).

    Raises ValueError naming the row for a bad shape, a negative, NaN or infinite count, a sum that
    is not a whole number or is above 2**53 (where counts stop being exact), a species_topology outside 1..3, or (lambda_ = -1) a zero count; and
    ValueError for an unknown tree_test, method or small.
    """
    threads = checked_threads(threads)
    model, method_code, small_code, lam = _test_options(tree_test, method, small, lambda_)
    array, keyed = keyed_counts(counts, model, lam, species_topology)
    return _finished(prepare_tests(array, keyed, model, method_code, small_code, lam, threads), lam, seed)


def keyed_counts(counts: Any, model: int, lam: float, species_topology: Any, first_row: int = 0) -> Tuple[np.ndarray, Optional[np.ndarray]]:
    """The checked (k, 3) counts of quartet_tests and each row's columns in the order the tests see
    them (None for T3, which sorts them); a message names a row as `first_row` + its place."""
    array = _counts_array(counts, 3, "counts", first_row)
    k = len(array)
    with np.errstate(over="ignore"):  # an infinite sum is refused as above 2**53
        totals = array.sum(axis=1)
    _check_totals(totals, first_row)
    if lam == -1.0:
        zero = np.flatnonzero((array == 0).any(axis=1) & (totals > 0))
        if len(zero):
            raise InputError("row {}: a zero count, for which the statistic with lambda_=-1 is undefined".format(first_row + zero[0]))

    # Each row's counts in the order the tests see them: T3 sorts them, T1 puts the species tree's
    # topology first and sorts the other two.
    if model == 0:
        keyed = None
    else:
        if species_topology is None:
            raise UsageError("tree_test='T1' needs species_topology: per row, 1, 2 or 3")
        first = np.asarray(species_topology)
        if first.shape != (k,) or not np.issubdtype(first.dtype, np.integer) or ((first < 1) | (first > 3)).any():
            raise UsageError("species_topology must hold one of 1, 2, 3 per row ({} rows)".format(k))
        first = first.astype(np.int64) - 1
        others = np.stack([(first + 1) % 3, (first + 2) % 3], axis=1)
        other_counts = np.take_along_axis(array, others, axis=1)
        swap = other_counts[:, 1] > other_counts[:, 0]
        others[swap] = others[swap][:, ::-1]
        keyed = np.concatenate([first[:, None], others], axis=1)
    return array, keyed


def _test_options(tree_test: str, method: str, small: str, lambda_: float) -> Tuple[int, int, int, float]:
    model = _choice(tree_test, TREE_TESTS, "tree_test")
    method_code = _choice(method, METHODS, "method")
    small_code = _choice(small, SMALL, "small")
    lam = float(lambda_)
    if not math.isfinite(lam):
        raise UsageError("lambda_ must be a finite number, got {!r}".format(lambda_))
    return model, method_code, small_code, lam


def _finished(prepared: "PreparedTests", lam: float, seed: Any) -> Any:
    """The columns of quartet_tests once the bootstrap has given the p-values still pending."""
    tree_rows, cut_rows = prepared.pending
    if len(tree_rows) or len(cut_rows):
        prepared.fill(*bootstrap_p_values(prepared.distinct[tree_rows], prepared.results[tree_rows, 5],
                                          prepared.distinct[cut_rows], prepared.model, lam, seed))
    from ..tables.counting import as_frame

    return as_frame(prepared.columns())


class PreparedTests:
    """The tests of rows of counts, computed once per distinct row, before any bootstrap: `pending` names
    the distinct rows (in order of first appearance) whose tree and cut p-values the seeded bootstrap
    gives, and fill() takes those p-values. A table tested in slices, each prepared apart, draws the
    bootstrap of the slices' pending rows in their order, first appearances only (bootstrap_p_values),
    which is the order of the whole table's."""

    def __init__(self, array: np.ndarray, distinct: np.ndarray, inverse: np.ndarray, results: np.ndarray, model: int,
                 counted: np.ndarray, order: Optional[np.ndarray]) -> None:
        self.array = array
        self.distinct = distinct
        self.inverse = inverse
        self.results = results
        self.model = model
        self.counted = counted
        self.order = order
        self.pending = (_table_values(distinct, results, model), np.flatnonzero(results[:, 7] != _ROUTE_COMPUTED))

    def fill(self, tree_p: np.ndarray, cut_p: np.ndarray) -> None:
        tree_rows, cut_rows = self.pending
        self.results[tree_rows, 0] = tree_p
        self.results[cut_rows, 2] = cut_p
        self.pending = (tree_rows[:0], cut_rows[:0])

    def columns(self) -> Dict[str, np.ndarray]:
        """The columns of quartet_tests, per row."""
        results, distinct, array = self.results, self.distinct, self.array
        everything = bool(self.counted.all())
        inverse = self.inverse
        # Rows summing to 0 point at an appended row: NaN p-values, cut index 0. An inverse over the
        # counted rows alone is spread over every row first.
        if len(inverse) != len(array):
            spread = np.full(len(array), len(results), dtype=np.int64)
            spread[self.counted] = inverse
            inverse = spread

        def per_row(values: np.ndarray, fill: float = math.nan) -> np.ndarray:
            return np.append(values, fill).take(inverse)

        top = results[:, 3].astype(np.int64)
        if self.model == 0:
            # The cut topology is a column of the sorted row; in the row's own order it is the first
            # column holding that count (ties go to the first, as a stable sort would place them).
            top_count = per_row(distinct[np.arange(len(distinct)), top])
            cut_index = np.argmax(array == top_count[:, None], axis=1) + 1
        else:
            # T1 rows put the species topology first: map back through that order instead.
            assert self.order is not None
            cut_index = np.take_along_axis(self.order, per_row(top, 0).astype(np.int64)[:, None], axis=1)[:, 0] + 1
        return {
            "p_" + TREE_TESTS[self.model]: per_row(results[:, 0]),
            "p_star": per_row(results[:, 1]),
            "p_cut": per_row(results[:, 2]),
            "cut_index": cut_index if everything else np.where(self.counted, cut_index, 0),
            "branch_length": per_row(results[:, 4]),
        }


# Distinct rows tested by one native call: on 125,803 rows of 1KP's trees, blocks of this size take the
# time of one call over them all (blocks of 16,384 take a fifth more).
TEST_BLOCK_ROWS = 1 << 16


def prepare_tests(array: np.ndarray, order: Optional[np.ndarray], model: int, method_code: int, small_code: int, lam: float,
                  threads: int, known: Optional[TestedRows] = None) -> PreparedTests:
    """The native tests of the distinct rows of `array`, each sorted (T3) or in `order` (T1: per row the
    species topology's column, then the others), the small-sample tables looked up: all but the bootstrap.
    known: the native results of rows tested before with these options, which takes the rows tested now: slices of one table share most of their distinct rows."""
    # A row whose counts sum to 0 trees (within the tolerance of a whole number) is not tested.
    counted = np.round(array.sum(axis=1)) > 0
    tested = array if order is None else np.take_along_axis(array, order, axis=1)
    distinct, inverse = _distinct_rows(tested if counted.all() else tested[counted], sort=order is None)
    return tests_of_distinct(array, distinct, inverse, counted, order, model, method_code, small_code, lam, threads, known)


def tests_of_distinct(array: np.ndarray, distinct: np.ndarray, inverse: np.ndarray, counted: np.ndarray, order: Optional[np.ndarray],
                      model: int, method_code: int, small_code: int, lam: float, threads: int,
                      known: Optional[TestedRows] = None) -> PreparedTests:
    """prepare_tests once the distinct rows are found: inverse over the counted rows, or over every row
    with the uncounted ones at len(distinct)."""
    from .. import _native
    from ..progress import stage

    def native(rows: np.ndarray) -> np.ndarray:
        found: np.ndarray = _native.quartet_test_rows(np.ascontiguousarray(rows).tobytes(), model, method_code, small_code, lam, threads)
        return found

    if known is None:
        # In blocks of distinct rows, each block's quartets shown as tested. A call computes the tree
        # tests' bias correction once per (trees, major count) of its rows: blocks of rows ordered by
        # those share none but at their edges, and cost what one call over every row costs.
        with stage(len(array), "quartets", "testing") as progress:
            if len(distinct) <= TEST_BLOCK_ROWS:
                results = native(distinct)
            else:
                quartets_of = np.bincount(inverse, minlength=len(distinct))
                by_major = np.lexsort((distinct[:, 0], np.round(distinct.sum(axis=1))))
                results = np.empty((len(distinct), 0))
                for start in range(0, len(distinct), TEST_BLOCK_ROWS):
                    rows = by_major[start:start + TEST_BLOCK_ROWS]
                    found = native(distinct[rows])
                    if not results.shape[1]:
                        results = np.empty((len(distinct), found.shape[1]))
                    results[rows] = found
                    progress.update(int(quartets_of[rows].sum()))
            progress.update(len(array) - progress.n)
    else:
        results = known.results_of(distinct, native)
    return PreparedTests(array, distinct, inverse, results, model, counted, order)


def bootstrap_p_values(tree_rows: np.ndarray, phi: np.ndarray, cut_rows: np.ndarray, model: int, lam: float,
                       seed: Any) -> Tuple[np.ndarray, np.ndarray]:
    """The bootstrap p-values of the tree test's rows (phi: each row's estimate, the native results'
    column 5), then of the cut test's, in their order, from one generator of `seed`."""
    from ..progress import stage

    rng = np.random.default_rng(seed)
    with stage(len(tree_rows) + len(cut_rows), "rows", "bootstrap") as progress:
        tree_p = np.empty(len(tree_rows))
        for place, (o, f) in enumerate(zip(tree_rows, phi)):
            tree_p[place] = _bootstrap_tree(o, float(f), model, lam, rng)
            progress.update(1)
        cut_p = np.empty(len(cut_rows))
        for place, o in enumerate(cut_rows):
            cut_p[place] = _bootstrap_cut(o, lam, rng)
            progress.update(1)
    return tree_p, cut_p


def holm(p: Any) -> np.ndarray:
    """Holm–Bonferroni adjusted p-values: the i-th smallest of m becomes the running maximum of
    (m - j + 1) p_(j) over j <= i, capped at 1; NaNs stay NaN and do not count in m.

    Rejecting where the adjusted value is at most alpha rejects exactly the hypotheses that
    MSCquartets' HolmBonferroni rejects at alpha. Its column HBp_... reports (m - i + 1) p_(i)
    without the running maximum, which can decrease down the sorted list; ours does not, as
    adjusted p-values should not (p.adjust(method = "holm") in R gives ours). Raises ValueError for a
    value outside [0, 1] other than NaN.
    """
    values = np.asarray(p, dtype=np.float64)
    if values.ndim != 1:
        raise UsageError("p must be one-dimensional")
    outside = ~((values >= 0) & (values <= 1)) & ~np.isnan(values)
    if outside.any():
        place = int(np.flatnonzero(outside)[0])
        raise UsageError("p[{}] is {!r}: a p-value is from 0 to 1 (or NaN)".format(place, float(values[place])))
    adjusted = np.full(values.shape, math.nan)
    present = np.flatnonzero(~np.isnan(values))
    m = len(present)
    if m == 0:
        return adjusted
    order = present[np.argsort(values[present], kind="stable")]
    scaled = np.minimum(1.0, values[order] * np.arange(m, 0, -1))
    adjusted[order] = np.maximum.accumulate(scaled)
    return adjusted


_holm_adjusted = holm


def test_table(
    trees_or_table: Any,
    *,
    taxa: Optional[Sequence[str]] = None,
    tree_test: str = "T3",
    method: str = "MLest",
    lambda_: float = 0.0,
    species_tree: Optional[str] = None,
    omit: bool = False,
    small: str = "table",
    seed: Optional[int] = None,
    holm: bool = False,
    threads: int = 0,
    plain_length: bool = False,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    keep_zero_length: bool = False,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> Any:
    """The tests of every quartet of a gene-tree collection or of a quartet table, as one frame.

    trees_or_table: a torvane.TreeSet, the path of a tree file (every quartet of `taxa`, default
    every taxon sorted by name, counted as cf_table(format="mscquartets") counts them: a path is
    loaded with branches of length 0 contracted, as MSCquartets' quartetTable(epsilon = 0) reads its
    trees, unless contract_length is given or keep_zero_length=True; contract_support, support_field
    and repeated_labels as load_trees; a TreeSet is counted as it was loaded) or the path of a CSV table that
    `torvane quartets` writes as "snaq" (t1..t4, CF12_34, CF13_24, CF14_23, ngenes: the counts are
    CF x ngenes, snapped to the nearest third within 1e-6; it holds no unresolved trees) or "mscquartets" (0/1 taxon columns, 12|34, 13|24, 14|23, 1234), or "counts"; also MSCquartets'
    pTable and tables naming their taxa taxon1..taxon4, as CSV, .gz or Parquet (see _read_table). omit: False
    spreads the unresolved trees as thirds, True leaves them out (resolved()). species_tree: for
    tree_test="T1", the species tree in Newick. The other options are quartet_tests' own.

    Columns: t1, t2, t3, t4 (names; from trees, pandas categoricals whose categories are the tested
    taxa in table order), 12|34, 13|24, 14|23 (the resolved counts tested), p_T3 (or
    p_T1), p_star, p_cut, cut_index, branch_length (the bias-corrected estimate MSCquartets' tests make of
    the internal branch, in coalescent units), with plain_length=True branch_length_plain (the plain
    -ln(3/2 (1 - CF)) of the tested topology's CF, inf at CF 1, 0 at CF 1/3 or less), and with holm=True p_T3_holm (or p_T1_holm),
    p_star_holm, p_cut_holm (holm() over the table). A quartet that no tree resolves (no tree holds its four
    taxa, or with omit=True none resolves them) is not tested: its counts are 0, its p-values and branch
    length NaN (no null rejected at any level; holm() leaves them out) and its cut index 0; MSCquartets
    stops on such a quartet. NANUQ reads it as a star, TINNIK as a B-quartet. Returns a pandas DataFrame when pandas is
    installed, else a dict of numpy columns. Raises InputError (a ValueError) for a table without
    the needed columns or with a bad value, naming its file line: a taxon twice in a row, a cell that
    is not a CSV number (Python's float() reads '1_0' as 10; the table does not), CFs not summing to 1
    (within 1e-6), counts not summing to a whole number of trees; ValueError for a species_tree
    without tree_test="T1"; and what quartet_tests raises.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    reading = read_options(contract_support=contract_support, contract_length=contract_length, keep_zero_length=keep_zero_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    codes, names, counts4, from_trees = _read_quartets(trees_or_table, taxa, threads, reading)
    if tree_test != "T1" and species_tree is not None:
        raise UsageError("species_tree is the tree of tree_test='T1', not of {!r}".format(tree_test))
    species = None
    if from_trees and tree_test == "T3":
        counts, tests = _tests_of_trees(counts4, omit, method, small, lambda_, seed, threads)
    else:
        counts = resolved(counts4[:, :4], omit=omit)
        if tree_test == "T1":
            if species_tree is None:
                raise UsageError("tree_test='T1' needs species_tree, the species tree in Newick")
            species = species_topologies(species_tree, np.array(names, dtype=object)[codes])
        tests = quartet_tests(counts, tree_test=tree_test, method=method, lambda_=lambda_, species_topology=species,
                              small=small, seed=seed, threads=threads)
    columns: Dict[str, Any] = taxon_columns(codes, names, categorical=from_trees)
    for index, label in enumerate(COUNT_LABELS):
        columns[label] = counts[:, index]
    for label in tests:
        columns[label] = np.asarray(tests[label])
    if plain_length:
        columns["branch_length_plain"] = plain_branch_length(counts, None if species is None else species - 1)
    if holm:
        for label in ("p_" + tree_test, "p_star", "p_cut"):
            columns[label + "_holm"] = _holm_adjusted(columns[label])
    from ..tables.counting import as_frame

    return as_frame(columns)


def plain_branch_length(counts: np.ndarray, topology: Optional[np.ndarray] = None) -> np.ndarray:
    """-ln(3/2 (1 - CF)) per row of resolved counts, CF the share of the largest count (or of the row's
    `topology`, 0..2): the internal branch that CF implies without the tests' bias correction; inf
    where CF is 1, 0 where CF is 1/3 or less, NaN for a row of no counts."""
    counts = np.asarray(counts, dtype=np.float64)
    totals = counts.sum(axis=1)
    shown = counts.max(axis=1) if topology is None else counts[np.arange(len(counts)), topology]
    with np.errstate(divide="ignore", invalid="ignore"):
        share = shown / totals
        length = -np.log(1.5 * (1.0 - share))
    return np.where(share <= 1.0 / 3.0, 0.0, length)


def _tests_of_trees(counted: np.ndarray, omit: bool, method: str, small: str, lambda_: float, seed: Any,
                    threads: int) -> Tuple[np.ndarray, Any]:
    """quartet_tests(resolved(counted[:, :4], omit)) with the T3 test, and those resolved counts, for the
    whole counts a TreeSet's quartet_table gives (valid by construction): resolved, sorted and hashed
    into distinct rows natively in one pass."""
    from .. import _native

    model, method_code, small_code, lam = _test_options("T3", method, small, lambda_)
    whole = np.ascontiguousarray(counted, dtype=np.int64)
    counts, distinct, inverse = _native.resolved_distinct_rows(whole.tobytes(), whole.shape[1], omit)
    inverse = inverse.reshape(-1)
    if lam == -1.0:
        zero = np.flatnonzero((distinct == 0).any(axis=1))
        if len(zero):
            row = int(np.argmax(inverse == zero[0]))
            raise InputError("row {}: a zero count, for which the statistic with lambda_=-1 is undefined".format(row))
    counted_rows = inverse < len(distinct)
    prepared = tests_of_distinct(counts, distinct, inverse, counted_rows, None, model, method_code, small_code, lam, threads)
    return counts, _finished(prepared, lam, seed)


def taxon_columns(codes: np.ndarray, names: Sequence[str], categorical: bool = True) -> Dict[str, Any]:
    """Columns t1..t4 of (k, 4) codes into `names`: pandas categoricals over the names where pandas
    is installed and `categorical` (their codes are what the distances read, never the strings),
    else object arrays of the names."""
    try:
        import pandas  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        categorical = False
    if not categorical:
        named = np.array(list(names), dtype=object)
        return {"t{}".format(slot + 1): named[codes[:, slot]] for slot in range(4)}
    categories = pandas.Index(list(names), dtype=object)
    return {"t{}".format(slot + 1): pandas.Categorical.from_codes(codes[:, slot], categories=categories) for slot in range(4)}


def species_topologies(species_tree: str, names: np.ndarray, first_row: int = 0) -> np.ndarray:
    """Per row of four taxon names, which of 12|34, 13|24, 14|23 (1..3) the species tree shows; a
    message names a row as `first_row` + its place."""
    import torvane

    tree = torvane.TreeSet.from_newick(species_tree if species_tree.rstrip().endswith(";") else species_tree + ";")
    known = set(tree.taxa())
    for row, quartet in enumerate(names):
        for name in quartet:
            if name not in known:
                raise InputError("row {}: taxon '{}' is not in the species tree".format(first_row + row, name))
    tallies = tree.tally_quartets([tuple(str(n) for n in quartet) for quartet in names])
    if (tallies[:, 3] > 0).any():
        row = int(np.flatnonzero(tallies[:, 3] > 0)[0])
        raise InputError("row {}: the species tree leaves the quartet unresolved".format(first_row + row))
    return np.asarray(np.argmax(tallies[:, :3], axis=1) + 1, dtype=np.int64)


# ---------------------------------------------------------------------------------------------


def _choice(value: str, options: Tuple[str, ...], name: str) -> int:
    if value not in options:
        raise UsageError("{} must be one of {}, got {!r}".format(name, ", ".join(options), value))
    return options.index(value)


def _counts_array(counts: Any, width: int, name: str, first_row: int = 0) -> np.ndarray:
    try:
        array = np.array(counts, dtype=np.float64, ndmin=2)
    except (TypeError, ValueError):
        raise UsageError("{} must be a (k, {}) array of numbers".format(name, width)) from None
    if array.ndim != 2 or array.shape[1] != width:
        raise UsageError("{} must have shape (k, {}), got {}".format(name, width, np.shape(counts)))
    bad = ~np.isfinite(array) | (array < 0)
    if bad.any():
        row, column = np.argwhere(bad)[0]
        raise InputError("{} row {}: count {} is {}, not a finite number of 0 or more".format(name, first_row + row, column, array[row, column]))
    return array


# Every whole number of trees up to this is a float64, and so are the sums and differences of counts the
# tests form; past it they are not, and the tests' arithmetic would not be exact.
LARGEST_TOTAL = 2 ** 53


def _check_totals(totals: np.ndarray, first_row: int = 0) -> None:
    large = ~(totals <= LARGEST_TOTAL)
    if large.any():
        row = int(np.flatnonzero(large)[0])
        raise InputError("counts row {}: the counts sum to {:g} trees, more than 2**53 = {}, past which counts are "
                         "not exact".format(first_row + row, totals[row], LARGEST_TOTAL))
    # Within R's all.equal tolerance of a whole number, as MSCquartets requires.
    off = np.abs(totals - np.round(totals)) > 1.5e-8 * np.maximum(totals, 1.0)
    if off.any():
        row = int(np.flatnonzero(off)[0])
        raise InputError("counts row {}: the counts sum to {}, not a whole number of trees".format(first_row + row, totals[row]))


def _distinct_rows(counts: np.ndarray, sort: bool = False) -> Tuple[np.ndarray, np.ndarray]:
    """The distinct rows (each sorted largest first if `sort`), in order of first appearance, and per
    row the index of its distinct row."""
    from .. import _native

    distinct, inverse = _native.distinct_count_rows(np.ascontiguousarray(counts, dtype=np.float64).tobytes(), sort)
    return distinct, inverse.reshape(-1)


_tables: Dict[str, Any] = {}


def _table(name: str) -> Any:
    if name not in _tables:
        with open(os.path.join(_DATA, name + ".csv"), newline="") as stream:
            rows = list(csv.reader(stream))[1:]
        if len(rows[0]) == 1:
            _tables[name] = np.sort(np.array([float(row[0]) for row in rows]))
        else:
            # Keyed by the counts times 3, which are whole numbers in every table.
            _tables[name] = {tuple(int(round(3 * float(v))) for v in row[:3]): float(row[3]) for row in rows}
    return _tables[name]


def _table_values(distinct: np.ndarray, results: np.ndarray, model: int) -> np.ndarray:
    """Fills in the tree p-values the native pass left to the small-sample tables; returns the rows
    left to the bootstrap (a row the tables should hold but do not, too)."""
    prefix = ("precompT3", "precompT1")[model]
    left = []
    for row in np.flatnonzero(results[:, 6] != _ROUTE_COMPUTED):
        route = int(results[row, 6])
        o = distinct[row]
        if route in _TABLE_KINDS:
            key = tuple(int(round(3 * v)) for v in o)
            p = _table(prefix + _TABLE_KINDS[route]).get(key)
            if p is not None:
                results[row, 0] = p
                continue
        elif route >= _ROUTE_ADJUSTED_BONFERRONI:
            simulated = _table("pT1beta" + _BONFERRONI_LEVELS[route - _ROUTE_ADJUSTED_BONFERRONI])
            results[row, 0] = np.searchsorted(simulated, results[row, 0], side="right") / len(simulated)
            continue
        left.append(row)
    return np.array(left, dtype=np.int64)


def _power_divergence(o: np.ndarray, e: np.ndarray, lam: float) -> np.ndarray:
    """The statistic of each row of o against e, 0 where they are equal, as MSCquartets' powerDivStat,
    clamped at 0; for lambda other than 0 and -1 written as the native tests write it, so that it keeps
    the lambda -> 0 limit for tiny lambda and is +inf, not NaN, where (o/e)^lambda overflows."""
    with np.errstate(divide="ignore", invalid="ignore", over="ignore", under="ignore"):
        if lam == 0.0:
            terms = np.where(o == 0, 0.0, 2.0 * o * np.log(o / e))
        elif lam == -1.0:
            terms = 2.0 * e * np.log(e / o)
        else:
            # 2/(lam + 1) o (r^lam - 1)/lam = 2/(lam + 1) o ln r (e^u - 1)/u, u = lam ln r, r = o/e
            ratio = o / e
            log_ratio = np.where((ratio == 0) | np.isinf(ratio), np.log(o) - np.log(e), np.log(ratio))
            u = lam * log_ratio
            relative = np.where(np.abs(u) < 1e-8, 1.0 + 0.5 * u, np.expm1(u) / np.where(u == 0, 1.0, u))
            change = np.where(np.isinf(relative) | (u == np.inf), np.copysign(np.inf, log_ratio), log_ratio * relative)
            change = np.where(u == -np.inf, -1.0 / lam, change)  # r^lam underflows to 0
            # o^(lam + 1) vanishes with o above lam = -1 and grows without bound below it
            terms = np.where(o == 0, 0.0 if lam > -1.0 else np.inf, 2.0 / (lam + 1.0) * o * change)
        stat = np.maximum(terms.sum(axis=1), 0.0)
    return np.where((o == e).all(axis=1), 0.0, stat)


def _tree_expected(o: np.ndarray, n: float, model: int) -> np.ndarray:
    # T1 takes the largest of all three counts (not the species tree's) against n/3 for the
    # bootstrap samples' expectations, as MSCquartets does.
    major = o[:, 0] if model == 0 else np.maximum(o.max(axis=1), n / 3.0)
    return np.stack([major, (n - major) / 2, (n - major) / 2], axis=1)


def _bootstrap_tree(o: np.ndarray, phi: float, model: int, lam: float, rng: np.random.Generator) -> float:
    n = float(round(o.sum()))
    observed = o[None, :]
    major = o[0] if model == 0 else max(o[0], n / 3.0)
    stat = _power_divergence(observed, np.array([[major, (n - major) / 2, (n - major) / 2]]), lam)[0]
    samples = rng.multinomial(int(n), [1 - 2 * phi / 3, phi / 3, phi / 3], size=BOOTSTRAPS).astype(np.float64)
    if model == 0:
        samples = -np.sort(-samples, axis=1)
    simulated = _power_divergence(samples, _tree_expected(samples, n, model), lam)
    return float(np.count_nonzero(simulated >= stat)) / BOOTSTRAPS


def _cut_expected(o: np.ndarray) -> np.ndarray:
    n = o.sum(axis=1, keepdims=True)
    rest = n - o
    with np.errstate(divide="ignore", invalid="ignore"):
        likelihood = np.where(o == 0, 0.0, o * np.log(2 * o)) + np.where(rest == 0, 0.0, rest * np.log(rest))
    top = np.argmax(likelihood, axis=1)
    half = (n[:, 0] - o[np.arange(len(o)), top]) / 2
    expected = np.repeat(half[:, None], 3, axis=1)
    expected[np.arange(len(o)), top] = o[np.arange(len(o)), top]
    return expected


def _bootstrap_cut(o: np.ndarray, lam: float, rng: np.random.Generator) -> float:
    observed = o[None, :]
    expected = _cut_expected(observed)
    stat = _power_divergence(observed, expected, lam)[0]
    n = int(round(o.sum()))
    samples = rng.multinomial(n, expected[0] / expected[0].sum(), size=BOOTSTRAPS).astype(np.float64)
    simulated = _power_divergence(samples, _cut_expected(samples), lam)
    return float(np.count_nonzero(simulated >= stat)) / BOOTSTRAPS


class SeededDraws:
    """The seeded bootstrap p-values of a table tested a block at a time, drawn in the order one pass over
    the whole table draws them: a tree test's row when it first appears, then, once every tree test's
    are drawn, the cut test's rows in order of first appearance (kept pending until draw_cut)."""

    def __init__(self, model: int, lam: float, generator: np.random.Generator) -> None:
        self.model, self.lam, self.generator = model, lam, generator
        self.tree_p: Dict[bytes, float] = {}
        self.cut_p: Dict[bytes, float] = {}
        self.cut_pending: Dict[bytes, np.ndarray] = {}

    def tree_p_values(self, rows: np.ndarray, phi: np.ndarray) -> np.ndarray:
        for row, estimate in zip(rows, phi):
            key = row.tobytes()
            if key not in self.tree_p:
                self.tree_p[key] = _bootstrap_tree(row, float(estimate), self.model, self.lam, self.generator)
        return np.array([self.tree_p[row.tobytes()] for row in rows], dtype=np.float64)

    def cut_p_values(self, rows: np.ndarray, keep: bool = True) -> np.ndarray:
        """The cut test's p-values where drawn, NaN where not yet (the row kept pending when `keep`)."""
        found = np.full(len(rows), math.nan)
        for place, row in enumerate(rows):
            key = row.tobytes()
            if key in self.cut_p:
                found[place] = self.cut_p[key]
            elif keep:
                self.cut_pending.setdefault(key, row)
        return found

    def draw_cut(self) -> bool:
        """Draws the pending cut tests' bootstraps; whether there were any."""
        if not self.cut_pending:
            return False
        for key, row in self.cut_pending.items():
            self.cut_p[key] = _bootstrap_cut(row, self.lam, self.generator)
        self.cut_pending = {}
        return True


def _read_quartets(source: Any, taxa: Optional[Sequence[str]], threads: int,
                   reading: ReadOptions) -> Tuple[np.ndarray, List[str], np.ndarray, bool]:
    """Per row the codes (k, 4) of its taxa, the taxon names of the codes, the counts (k, 4 or more:
    12|34, 13|24, 14|23, unresolved, then for trees the lacking) of a trees or table source, and whether
    it was trees. Trees give the tested taxa in table order; a table its taxa sorted by name (snaq) or
    in column order. `reading`: how a tree file is loaded (test_table's contraction and label options)."""
    if is_table_source(source, taxa, reading):
        codes, names, counts = _read_table(os.fspath(source))
        return codes, names, counts, False
    tree_set, tested = tested_trees(source, taxa, reading)
    ids, counted = tree_set.quartet_table(tested, threads=threads)
    code_of = np.zeros(len(tree_set.taxa()), dtype=np.int32)
    code_of[tested] = np.arange(len(tested), dtype=np.int32)
    every = tree_set.taxa()
    return code_of[ids], [every[i] for i in tested], counted, True


def is_table_source(source: Any, taxa: Optional[Sequence[str]], reading: ReadOptions) -> bool:
    """Whether test_table reads `source` as a quartet table (then refusing the options of trees) rather
    than as trees."""
    import torvane

    if isinstance(source, torvane.TreeSet) or not is_table(source):
        return False
    given = reading.given()
    if taxa is not None:
        raise UsageError("taxa applies to trees, not to a quartet table")
    if given:
        raise UsageError("{} applies to trees, not to a quartet table".format(given[0]))
    return True


def tested_trees(source: Any, taxa: Optional[Sequence[str]], reading: ReadOptions) -> Tuple[Any, List[int]]:
    """The TreeSet of a trees source (a path loaded as test_table loads it, or a TreeSet as it was
    loaded) and the ids of its tested taxa in table order."""
    import torvane

    from ..reading.loading import load_with
    from ..reading.taxa import table_taxa

    if isinstance(source, torvane.TreeSet):
        given = reading.given()
        if given:
            raise UsageError("{} applies to a tree file; a TreeSet is counted as it was loaded".format(given[0]))
        tree_set = source
    else:
        tree_set = load_with(source, reading.for_layout("mscquartets"))
    return tree_set, table_taxa(tree_set, taxa, 4, source="the trees" if tree_set is source else os.fspath(source))


def is_table(source: Any) -> bool:
    """A quartet table rather than trees: a Parquet file, or a CSV file whose first line is a header
    naming the count or CF columns."""
    from .tested import table_labels

    try:
        header = table_labels(os.fspath(source))
    except (OSError, EOFError, TypeError, ValueError):
        return False
    return header is not None and any(label.strip() in ("CF12_34", "12|34") for label in header)


SNAQ_COLUMNS = ("CF12_34", "CF13_24", "CF14_23", "ngenes")
MSCQUARTETS_COUNTS = list(COUNT_LABELS) + ["1234"]
# The column of trees that leave the quartet unresolved, MSCquartets' name and ours; a table without
# one (MSCquartets' pTable, whose counts hold a third of them each already) has none.
UNRESOLVED_LABELS = ("1234", "unresolved")
# How far the three CFs of a row may sum from 1: the rounding of CFs printed to 7 digits or more.
CF_SUM_TOLERANCE = 1e-6


def _read_table(path: str) -> Tuple[np.ndarray, List[str], np.ndarray]:
    """(k, 4) taxon codes, the names they number and (k, 4) counts (12|34, 13|24, 14|23, unresolved) of a
    quartet table, CSV (.gz too) or Parquet, every row checked (its file line named): four distinct taxa,
    counts of 0 or more summing to a whole number of trees, a snaq row's CFs from 0 to 1 summing to 1.

    The layouts: snaq (t1..t4, CF12_34, CF13_24, CF14_23, ngenes; a qind column too), counts (t1..t4,
    12|34, 13|24, 14|23, unresolved, lacking), MSCquartets' quartetTable (a 0/1 column per taxon, then
    12|34, 13|24, 14|23, 1234), its pTable (the same without 1234, then p-values) and tables naming their
    taxa taxon1..taxon4 before 12|34, 13|24, 14|23 (and 1234 or not)."""
    from . import tested

    labels, arrays = tested.read_columns(path)
    return quartets_of_columns(labels, arrays, path, tested._namer(path))


def quartets_of_columns(labels: List[str], arrays: List[Any], path: str, where: Any) -> Tuple[np.ndarray, List[str], np.ndarray]:
    """_read_table's result from the labels and columns of (a block of rows of) a table file; where(row)
    names a row's place in the file for a message."""
    from . import tested

    named = tested.name_labels(labels)
    if "CF12_34" in labels:
        place = _places(labels, list(named or tested.TAXON_LABELS) + list(SNAQ_COLUMNS), path)
        names, quartets = tested._named_taxa([arrays[i] for i in place[:4]], where)
        values = [_checked(tested._floats(arrays[i], label, where), label, where) for i, label in zip(place[4:], SNAQ_COLUMNS)]
        cfs = np.stack(values[:3], axis=1)
        genes = values[3]
        off = (genes > 0) & ~(np.abs(cfs.sum(axis=1) - 1.0) <= CF_SUM_TOLERANCE)
        off |= (cfs > 1 + CF_SUM_TOLERANCE).any(axis=1)
        if off.any():
            row = int(np.flatnonzero(off)[0])
            raise InputError("{}: the CFs {} sum to {!r}, not 1".format(where(row), ",".join(repr(float(v)) for v in cfs[row]),
                                                                       float(cfs[row].sum())))
        counts = np.zeros((len(genes), 4))
        counts[:, :3] = cfs * genes[:, None]
        # CF x ngenes rebuilds counts of trees up to the CFs' rounding: snap them to the thirds they
        # were, so that the small-count rules see the counts the trees gave.
        snapped = np.round(counts * 3) / 3
        close = np.abs(snapped - counts) <= 1e-6 * np.maximum(1.0, counts)
        counts[close] = snapped[close]
    else:
        # The counts are the last run of 12|34,13|24,14|23 (a taxon column may be named 12|34 too).
        starts = [i for i in range(len(labels) - 2) if labels[i:i + 3] == list(COUNT_LABELS)]
        if not starts:
            _places(labels, COUNT_LABELS, path)
            raise InputError("{}: the columns {} must follow the taxon columns".format(path, ",".join(COUNT_LABELS)))
        first = starts[-1]
        if named is not None:
            names, quartets = tested._named_taxa([arrays[labels.index(label)] for label in named], where)
        elif first:
            # MSCquartets' layout: the 0/1 taxon columns are every column before the counts.
            names = labels[:first]
            quartets = tested._indicator_taxa(arrays[:first], where)
        else:
            raise InputError("{}: no taxon columns before {}: expected t1,t2,t3,t4, taxon1..taxon4 or a 0/1 column per taxon".format(
                path, COUNT_LABELS[0]))
        counted = list(COUNT_LABELS)
        if first + 3 < len(labels) and labels[first + 3] in UNRESOLVED_LABELS:
            counted.append(labels[first + 3])
        counts = np.zeros((len(quartets), 4))
        for k, label in enumerate(counted):
            counts[:, k] = _checked(tested._floats(arrays[first + k], label, where), label, where)
    totals = counts.sum(axis=1)
    off = np.abs(totals - np.round(totals)) > 1.5e-8 * np.maximum(totals, 1.0)
    if off.any():
        row = int(np.flatnonzero(off)[0])
        raise InputError("{}: the counts sum to {!r}, not a whole number of trees".format(where(row), float(totals[row])))
    return quartets, list(names), counts


def _places(labels: List[str], needed: Sequence[str], path: str) -> List[int]:
    missing = [label for label in needed if label not in labels]
    if missing:
        raise InputError("{}: the table has no column {}".format(path, ", ".join(missing)))
    return [labels.index(label) for label in needed]


def _checked(values: np.ndarray, label: str, where: Any) -> np.ndarray:
    """A column of counts (or CFs, or ngenes): finite numbers of 0 or more."""
    from . import tested

    if len(values) and not (values.min() >= 0 and values.max() < math.inf):
        row = int(np.flatnonzero(~((values >= 0) & (values < math.inf)))[0])
        raise InputError("{}: {} is {}: expected a finite number of 0 or more".format(where(row), label, tested._shown(values[row])))
    return values
