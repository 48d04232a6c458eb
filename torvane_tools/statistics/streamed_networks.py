"""NANUQ and TINNIK distances from gene trees on one machine, in memory bounded whatever the number of quartets.

The table of every quartet is never made: a slice of quartet ranks is counted, tested, judged and
summed into the n x n pair sums, then dropped, and the next slice is counted. The distances are those
of nanuq_distances_at(test_table(trees, ...), levels, seed) and tinnik(test_table(trees, ...), ...)
exactly, for any slice size:

- the tests of a slice's distinct rows are native and depend on the row alone; those already tested
  in an earlier slice are looked up (slices share most of their distinct rows);
- the tests' bootstrap draws from one generator over the table's distinct rows in order of first
  appearance: a row is drawn when it first appears, in slice order, which is that order. The cut
  test's draws come after every tree test's; TINNIK's cut test, when some row needs them, draws them
  once the first pass is done and judges the slices again (NANUQ and TINNIK's T3 test read no p_cut);
- NANUQ's and TINNIK's tie noise is drawn in row order, slice after slice, from one generator a
  level, which gives the draws of one pass over the whole table;
- the pair sums are whole numbers or halves, which add exactly in any grouping.

TINNIK's rules need every quartet at once: the first pass keeps one byte per quartet (0 for a
B-quartet, else the T-quartet's split), C(n, 4) bytes (66 MB at 201 taxa), and the rules spread the
B-quartets over it once every slice is in; the sums are then corrected for the quartets the rules
made B.

    from torvane_tools.streamed_networks import streamed_nanuq_distances
    taxa, matrix = streamed_nanuq_distances("genetrees.tre", seed=1, test_seed=1)  # torvane_tools.streamed_nanuq_distances too
"""
import gzip
import math
import os
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from . import nanuq, quartet_ranks, tinnik
from ..errors import UsageError
from ..moved import renamed_keywords
from .nanuq import Distances
from .quartet_testing import SeededDraws, _test_options, tests_of_distinct
from .tested import significance
from .tested_rows import TestedRows

# Rows of a slice: at least this many per pair of taxa, so that a counting call's fixed cost (laying
# out the pair depths of the trees, about that of 14 rows per pair) is not most of it.
ROWS_PER_PAIR = 16
# At least and at most this many rows a slice: a slice's arrays take about 250 bytes a row. Slices
# of a quarter million rows keep the per-row passes near the processor's cache and are faster than
# larger ones (201 taxa: 4.8 s and 105 MB at 2^18 rows, 8.2 s and 370 MB at 2^20.3).
FEWEST_SLICE_ROWS = 1 << 18
MOST_SLICE_ROWS = 1 << 20

# Called after each slice with the quartets it held and the quartets of the run (both passes of TINNIK's
# cut test, once it is known to need two).
Progress = Callable[[int, int], None]


class StreamedTinnik(NamedTuple):
    """TINNIK's distance and its B-quartets: `b_quartets` a bool per quartet of the distances' taxa,
    indexed by the colex rank of its four places in distances.taxa (quartet_ranks.colex_rank); `positions`
    each tested taxon's place in distances.taxa, in the order the table's rows name them."""

    distances: Distances
    b_quartets: np.ndarray
    positions: np.ndarray


def looks_like_trees(path: str) -> bool:
    """Whether a file holds trees rather than a table: its first character past white space opens a
    Newick tree, or it is a Nexus file (gzip-compressed or not). Tables start with a header line."""
    with open(path, "rb") as raw:
        packed = raw.read(2) == b"\x1f\x8b"
    try:
        with (gzip.open(path, "rb") if packed else open(path, "rb")) as stream:
            head = stream.read(4096).lstrip()
    except (OSError, EOFError):
        return False
    return head.startswith((b"(", b"[")) or head[:6].upper() == b"#NEXUS"


def streamed_nanuq_distances(trees: Any, taxa: Optional[Sequence[str]] = None, *, alpha: float = 0.05, beta: float = 0.80,
                             seed: Any = None, test_seed: Any = None, **options: Any) -> Distances:
    """nanuq_distances(test_table(trees, taxa=taxa, seed=test_seed, ...), alpha, beta, seed) exactly,
    counted and tested a slice at a time. The options as for streamed_nanuq_distances_at."""
    return streamed_nanuq_distances_at(trees, [(alpha, beta)], taxa, seed=seed, test_seed=test_seed, **options)[0]


def streamed_nanuq_distances_at(
    trees: Any,
    levels: Sequence[Tuple[float, float]],
    taxa: Optional[Sequence[str]] = None,
    *,
    seed: Any = None,
    test_seed: Any = None,
    omit: bool = False,
    method: str = "MLest",
    lambda_: float = 0.0,
    small: str = "table",
    slice_rows: Optional[int] = None,
    threads: int = 0,
    progress: Optional[Progress] = None,
    **reading: Any,
) -> List[Distances]:
    """NANUQ's distances at each (alpha, beta) of `levels`, as nanuq_distances_at(test_table(trees,
    taxa=taxa, seed=test_seed, omit=omit, method=method, lambda_=lambda_, small=small, threads=threads,
    **reading), levels, seed) gives them, from one counting and testing of each slice. trees: a tree
    file's path (read as test_table reads it: `reading` takes its contract_support, contract_length,
    keep_zero_length, support_field and repeated_labels) or a TreeSet. threads: of the counting and the
    tests, 0 for every usable core (the distances do not depend on it). slice_rows: the quartets of a
    slice (default: from the number of taxa); progress: called after each slice with its quartets and
    those of the run."""
    pairs = [(significance("alpha", alpha), significance("beta", beta)) for alpha, beta in levels]
    if not pairs:
        raise UsageError("no (alpha, beta) levels given")
    run = _Run(trees, taxa, test_seed, omit, method, lambda_, small, slice_rows, threads, reading, cut=False)
    generators = [np.random.default_rng(seed) for _ in pairs]
    sums = [np.zeros((run.taxa, run.taxa)) for _ in pairs]
    for quartets, counts, columns in run.slices(progress):
        for (level_alpha, level_beta), generator, total in zip(pairs, generators, sums):
            verdict = nanuq.verdicts(counts, columns["p_T3"], columns["p_star"], level_alpha, level_beta, generator)
            total += nanuq.pair_sums(quartets, verdict, nanuq.VERDICT_WEIGHTS, run.taxa)
    return [Distances(list(run.names), nanuq.finished_distance(total)) for total in sums]


@renamed_keywords(test="tree_test")
def streamed_tinnik(
    trees: Any,
    taxa: Optional[Sequence[str]] = None,
    *,
    alpha: float = 0.05,
    beta: float = 0.80,
    tree_test: str = "T3",
    seed: Any = None,
    test_seed: Any = None,
    omit: bool = False,
    method: str = "MLest",
    lambda_: float = 0.0,
    small: str = "table",
    slice_rows: Optional[int] = None,
    threads: int = 0,
    progress: Optional[Progress] = None,
    **reading: Any,
) -> StreamedTinnik:
    """TINNIK's distance as tinnik(test_table(trees, taxa=taxa, seed=test_seed, ...), alpha, beta, tree_test,
    seed) gives it, and its B-quartets, counted and tested a slice at a time (arguments as for
    streamed_nanuq_distances_at).

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    if tree_test not in tinnik.TESTS:
        raise UsageError("tree_test must be 'cut' or 'T3', got {!r}".format(tree_test))
    alpha, beta = significance("alpha", alpha), significance("beta", beta)
    run = _Run(trees, taxa, test_seed, omit, method, lambda_, small, slice_rows, threads, reading, cut=tree_test == "cut")
    n = run.taxa
    choose = quartet_ranks.binomials(max(n, 4))
    # Per quartet, by colex rank: 0 for a B-quartet, else its split as tinnik's canonical place; every
    # pass sets every quartet's.
    canonical = np.zeros(int(choose[n, 4]), dtype=np.int8)
    while True:
        generator = np.random.default_rng(seed)
        sums = np.zeros((n, n))
        for quartets, counts, columns in run.slices(progress):
            if tree_test == "cut":
                topology = columns["cut_index"].astype(np.int64)
            else:
                topology = tinnik.largest(counts, generator) + 1
            b = tinnik.start_b(columns["p_" + tree_test], columns["p_star"], alpha, beta)
            sums += nanuq.pair_sums(quartets, np.where(b, 0, topology).astype(np.intp), tinnik.WEIGHTS, n)
            ranks = quartet_ranks.colex_rank(quartet_ranks.sort4(quartets), choose)
            canonical[ranks] = np.where(b, 0, tinnik._canonical(quartets, topology))
        # The cut test's bootstrap draws follow every tree test's: known only now, they need a second pass.
        if not run.draws.draw_cut():
            break
    distance, b = b_quartet_distance(sums, canonical, n, run.slice_rows)
    return StreamedTinnik(Distances(list(run.names), distance), b, run.positions)


def b_quartet_distance(sums: np.ndarray, canonical: np.ndarray, taxa: int, block: int = 1 << 16) -> Tuple[np.ndarray, np.ndarray]:
    """TINNIK's distance and B-quartets (bool by colex rank) from the pair sums of the first verdicts and
    each quartet's first verdict by colex rank (`canonical`: 0 for a B-quartet, else the T-quartet's
    split). The rules spread the B-quartets; a quartet they made B adds 1 to the two pairs its split
    kept together, where as a T-quartet it added 0; `block` ranks at a time (their temporaries take about
    150 bytes a rank). `sums` is changed."""
    choose = quartet_ranks.binomials(max(taxa, 4))
    b = canonical == 0
    tinnik.spread(canonical, b, taxa)
    # A block of ranks at a time: the quartets the rules made B may be most of them.
    for start in range(0, len(b), block):
        first = canonical[start:start + block]
        became = np.flatnonzero(b[start:start + block] & (first != 0))
        ordered = quartet_ranks.unrank(became + start, choose)
        partner = first[became].astype(np.int64)
        rows = np.arange(len(became))
        rest = np.sort(np.where(np.arange(1, 4)[None, :] == partner[:, None], -1, np.arange(1, 4)[None, :]), axis=1)[:, 1:]
        for left, right in ((ordered[:, 0], ordered[rows, partner]), (ordered[rows, rest[:, 0]], ordered[rows, rest[:, 1]])):
            np.add.at(sums, (left, right), 1.0)
    return nanuq.finished_distance(sums), b


def b_quartet_rows(result: StreamedTinnik, block: int = 1 << 16) -> Iterator[np.ndarray]:
    """The B-quartets as (k, 4) places in result.distances.taxa, block by block, in the rows' order and
    each row's taxa in its order, as tinnik(test_table(...)) lists them: every quartet of the tested
    taxa in lexicographic order of their positions."""
    n = len(result.positions)
    choose = quartet_ranks.binomials(max(n, 4))
    for rows in lexicographic_quartets(n, block):
        quartets = result.positions[rows]
        chosen = quartets[result.b_quartets[quartet_ranks.colex_rank(quartet_ranks.sort4(quartets), choose)]]
        if len(chosen):
            yield chosen


def lexicographic_quartets(n: int, block: int) -> Iterator[np.ndarray]:
    """Every a < b < c < d of range(n) in lexicographic order, in blocks of about `block` rows (whole
    runs of one (a, b)): (k, 4) int64."""
    pending: List[np.ndarray] = []
    held = 0
    tails = {}
    for b in range(1, n - 2):
        upper, lower = np.triu_indices(n - b - 1, 1)
        tails[b] = np.stack([upper, lower], axis=1) + (b + 1)
    for a in range(n - 3):
        for b in range(a + 1, n - 2):
            tail = tails[b]
            rows = np.empty((len(tail), 4), dtype=np.int64)
            rows[:, 0], rows[:, 1], rows[:, 2:] = a, b, tail
            pending.append(rows)
            held += len(rows)
            if held >= block:
                yield np.concatenate(pending)
                pending, held = [], 0
    if pending:
        yield np.concatenate(pending)


class _Run:
    """The slices of one streamed run: each counted, its distinct rows tested (natively, once per
    distinct row over the run), its pending bootstraps drawn in order, and handed on as its quartets
    (places in the sorted names), resolved counts and the p-value columns per row."""

    def __init__(self, trees: Any, taxa: Optional[Sequence[str]], test_seed: Any, omit: bool, method: str, lambda_: float,
                 small: str, slice_rows: Optional[int], threads: int, reading: Dict[str, Any], cut: bool) -> None:
        import torvane

        from ..reading.loading import load_with
        from ..reading.options import read_options
        from ..reading.taxa import table_taxa

        options = read_options(**reading)

        self.model, self.method, self.small, self.lam = _test_options("T3", method, small, lambda_)
        self.omit, self.threads, self.cut = omit, threads, cut
        if isinstance(trees, torvane.TreeSet):
            given = options.given()
            if given:
                raise UsageError("{} applies to a tree file; a TreeSet is counted as it was loaded".format(given[0]))
            self.trees = trees
            source = "the trees"
        else:
            self.trees = load_with(trees, options.for_layout("mscquartets"))
            source = os.fspath(trees)
        self.tested = table_taxa(self.trees, taxa, 4, source=source)
        every = self.trees.taxa()
        self.names = sorted(every[i] for i in self.tested)
        place = {name: number for number, name in enumerate(self.names)}
        self.positions = np.array([place[every[i]] for i in self.tested], dtype=np.int32)
        self.places = np.zeros(len(every), dtype=np.int32)
        self.places[self.tested] = self.positions
        self.taxa = len(self.names)
        self.rows = self.taxa * (self.taxa - 1) * (self.taxa - 2) * (self.taxa - 3) // 24
        pairs = self.taxa * (self.taxa - 1) // 2
        self.slice_rows = slice_rows if slice_rows is not None else min(max(ROWS_PER_PAIR * pairs, FEWEST_SLICE_ROWS), MOST_SLICE_ROWS)
        if self.slice_rows < 1:
            raise UsageError("slice_rows must be 1 or more, got {}".format(self.slice_rows))
        self.known = TestedRows()
        # The bootstrap's p-values by distinct row, drawn in order of first appearance from one generator.
        self.draws = SeededDraws(self.model, self.lam, np.random.default_rng(test_seed))
        self.passes = 1

    def slices(self, progress: Optional[Progress]) -> Iterator[Tuple[np.ndarray, np.ndarray, Dict[str, np.ndarray]]]:
        from .. import _native

        for start in range(0, self.rows, self.slice_rows):
            ids, counted = self.trees.quartet_table(self.tested, start=start, stop=start + self.slice_rows, threads=self.threads)
            whole = np.ascontiguousarray(counted, dtype=np.int64)
            del counted
            counts, distinct, inverse = _native.resolved_distinct_rows(whole.tobytes(), whole.shape[1], self.omit)
            del whole
            inverse = inverse.reshape(-1)
            if self.lam == -1.0:
                zero = np.flatnonzero((distinct == 0).any(axis=1))
                if len(zero):
                    row = start + int(np.argmax(inverse == zero[0]))
                    raise ValueError("row {}: a zero count, for which the statistic with lambda_=-1 is undefined".format(row))
            prepared = tests_of_distinct(counts, distinct, inverse, inverse < len(distinct), None, self.model, self.method,
                                         self.small, self.lam, self.threads, self.known if len(distinct) else None)
            tree_rows, cut_rows = prepared.pending
            prepared.fill(self.draws.tree_p_values(distinct[tree_rows], prepared.results[tree_rows, 5]),
                          self.draws.cut_p_values(distinct[cut_rows], keep=self.cut))
            results = prepared.results

            def per_row(column: int) -> np.ndarray:
                values: np.ndarray = np.append(results[:, column], math.nan).take(inverse)
                return values

            columns = {"p_T3": per_row(0), "p_star": per_row(1)}
            if self.cut:
                columns.update(p_cut=per_row(2), cut_index=prepared.columns()["cut_index"])
            yield self.places[ids], counts, columns
            if progress is not None:
                progress(len(ids), self.rows * self.passes)
