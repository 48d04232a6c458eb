"""Quartet concordance factors of species from gene trees that hold several individuals per species.

For four distinct species and one gene, every choice of one individual per species (a 4-tuple) is
a quartet of the gene tree. By default each gene weighs 1, spread evenly over its tuples: a tuple
weighs 1/(n_a n_b n_c n_d), the n being that gene's individuals of each species. With
weight_by_individual every tuple weighs 1 (PhyloNetworks' weight_byallele=true). A tuple the tree
leaves unresolved adds nothing, so ngenes, the summed weight of the resolved tuples, may be a fraction
(PhyloNetworks defines it so); a gene that lacks one of the four species adds nothing either.

Rules for the map: an individual mapped to two species, or named like another species, is an error; a
leaf named like a species of the map is one of its individuals (as in PhyloNetworks); map entries that
match no leaf are warned about, and a leaf the map does not name otherwise is an error (strict) or,
with a warning, an individual of the species of its own name (see map_checks).

The tuples are tallied natively, a slice of species quartets at a time (so that the table streams):
each species quartet's tuples are the products of its species' individuals, laid out as arrays and
tallied over the trees, their counts summed back into the quartet. By default the trees are grouped
by how many individuals of each species they hold (a species a tree lacks counts as 1, as it forms
no tuple): within a group a quartet's tuples weigh alike, so each group is tallied in integers and
divided once. Trees that only differ in which species they lack, as with a map of one individual
per species, form one group.
"""
import csv
import io
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from ..tables import columns as col
from ..moved import renamed_keywords
from ..errors import InputError, UsageError, checked_threads
from ..reading.loading import Path, as_tree_set
from ..tables.parallel import ordered_map, workers_for
from ..tables.counting import SNAQ_LABELS, Table, as_frame, counted_blocks, subsets_count
from ..reading.options import ReadOptions
from ..reading.outline import Outline
from .map_checks import SpeciesMap, check_map

# Tuples of individuals per native tally, one tally per worker thread at a time: about 40 MB of
# ids, counts and their species quartets, beside the pair depths the call lays out for every tree
# (80 MB for 200 individuals in 1,000 trees). Smaller calls save little memory and cost time.
TUPLES_PER_CALL = 1 << 19


def read_map(path: Path) -> Dict[str, str]:
    """individual -> species from a map file: a CSV table with a header naming the columns species
    and individual (or allele), as PhyloNetworks reads it, or ASTRAL's species:ind1,ind2,... one
    species a line. Blank lines and lines starting with '#' are skipped. The dict knows its file, which
    what is said about the map names."""
    with open(path, encoding="utf-8-sig") as source:
        text = source.read()
    return SpeciesMap(parse_map(text, str(path)), str(path))


def parse_map(text: str, source: str = "the map") -> Dict[str, str]:
    lines = [(number, line) for number, line in enumerate(text.splitlines(), 1) if line.strip() and not line.lstrip().startswith("#")]
    mapping: Dict[str, str] = {}
    if not lines:
        raise InputError("{}: no species in the map".format(source))

    def add(individual: str, species: str, number: int) -> None:
        where = "{}:{}: ".format(source, number)
        if not individual or not species:
            raise InputError(where + "an empty name")
        before = mapping.get(individual)
        if before is not None and before != species:
            raise InputError("{}individual '{}' is mapped to species '{}' and '{}'".format(where, individual, before, species))
        mapping[individual] = species

    if ":" in lines[0][1]:
        for number, line in lines:
            species, colon, individuals = line.partition(":")
            if not colon:
                raise InputError("{}:{}: expected species:individual,individual,...".format(source, number))
            for individual in individuals.split(","):
                add(individual.strip(), species.strip(), number)
        return mapping
    rows = list(csv.reader(io.StringIO("\n".join(line for _, line in lines))))
    header = [cell.strip().lower() for cell in rows[0]]
    if "species" not in header or not ({"individual", "allele"} & set(header)):
        raise InputError("{}:{}: expected a header naming the columns species and individual".format(source, lines[0][0]))
    species_at = header.index("species")
    individual_at = header.index("individual") if "individual" in header else header.index("allele")
    for (number, _), row in zip(lines[1:], rows[1:]):
        if len(row) <= max(species_at, individual_at):
            raise InputError("{}:{}: expected {} columns".format(source, number, len(header)))
        add(row[individual_at].strip(), row[species_at].strip(), number)
    return mapping


def species_of_taxa(taxa: Sequence[str], mapping: Mapping[str, str], strict: bool = True) -> List[str]:
    """The species of every taxon (individual) in id order, checked as the module docstring says."""
    check_map(mapping, taxa, strict)
    named = set(mapping.values()) | {name for name in taxa if name not in mapping}
    species = []
    for name in taxa:
        of = mapping.get(name, name)
        if of != name and name in named:
            raise InputError("individual '{}' of species '{}' is named like the species '{}'".format(name, of, name))
        species.append(of)
    return species


class SpeciesTable(Table):
    """Every quartet of species (sorted by name) in the SNaQ layout, ngenes a weighted count."""

    def __init__(
        self,
        trees: torvane.TreeSet,
        mapping: Mapping[str, str],
        *,
        weight_by_individual: bool = False,
        threads: int = 0,
        lines: Optional[Sequence[str]] = None,
        reading: ReadOptions = ReadOptions(),
        strict: bool = True,
    ) -> None:
        taxa = trees.taxa()
        species = species_of_taxa(taxa, mapping, strict)
        names = sorted(set(species))
        if len(names) < 4:
            raise UsageError("a table of quartets of species needs at least 4 species, got {}".format(len(names)))
        super().__init__(Outline(names, len(trees)))
        self.weight_by_individual = weight_by_individual
        self.rows = subsets_count(len(names), 4)
        of_name = {name: number for number, name in enumerate(names)}
        species_id = np.array([of_name[name] for name in species], dtype=np.int64).reshape(-1)
        # The individuals of species s: members[first[s]:first[s + 1]], by taxon id.
        self.members = np.argsort(species_id, kind="stable").astype(np.int32)
        self.first = np.concatenate([[0], np.cumsum(np.bincount(species_id, minlength=len(names)))]).astype(np.int64)
        self.quartets = LexQuartets(len(names))
        self.one_each = len(names) == len(taxa)
        self.species_of = species_id.astype(np.int32)
        # (trees, individuals per species that its quartets' weights divide by): one group when
        # every tuple weighs 1.
        self.groups: List[Tuple[torvane.TreeSet, Optional[np.ndarray]]] = []
        if weight_by_individual:
            self.groups.append((trees, None))
            return
        by_sizes: Dict[Tuple[int, ...], List[int]] = {}
        for present, members in trees_by_individuals(trees, taxa).items():
            sizes = np.bincount(species_id[np.array(present, dtype=bool)], minlength=len(names)).clip(1)
            by_sizes.setdefault(tuple(sizes.tolist()), []).extend(members)
        if len(by_sizes) > 1 and lines is None:
            raise UsageError("these trees hold different numbers of individuals of a species: give the path of their file, whose lines are read per set of numbers")
        for sizes_key, members in by_sizes.items():
            if len(by_sizes) == 1:
                group = trees
            else:
                assert lines is not None
                group = torvane.TreeSet.from_newick([lines[tree] for tree in sorted(members)], taxa=taxa, **reading.native())
            self.groups.append((group, np.array(sizes_key, dtype=np.int64)))

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        if self.one_each:
            # One individual per species, so one group of weight 1: the table of the individuals in
            # species order is the species table.
            members, counts = self.groups[0][0].quartet_table(self.members.tolist(), start=start, stop=stop, threads=threads)
            ids = self.species_of[members]
            return ids, counts[:, :3] if self.weight_by_individual else counts[:, :3].astype(np.float64)
        ids = self.quartets.rows(start, stop)
        sizes = self.first[1:] - self.first[:-1]
        # Tuple u of the slice belongs to quartet q where before[q] <= u < before[q + 1].
        before = np.concatenate([[0], np.cumsum(product_over(sizes, ids))])
        total = int(before[-1])
        parts = [(first, min(first + TUPLES_PER_CALL, total)) for first in range(0, total, TUPLES_PER_CALL)]
        sums = np.zeros((len(ids), 3), dtype=np.int64 if self.weight_by_individual else np.float64)
        for group, divisors in self.groups:
            counted = np.zeros((len(ids), 3), dtype=np.int64)

            def call(part: Tuple[int, int], group: torvane.TreeSet = group) -> Tuple[int, np.ndarray]:
                quartet, tuples = self.tuples(ids, before, part[0], part[1])
                counts = group.tally_quartets(tuples, threads=1)
                low = int(quartet[0])
                local = quartet - low
                span = int(local[-1]) + 1
                tallied = [np.bincount(local, counts[:, code], minlength=span) for code in range(3)]
                return low, np.rint(np.stack(tallied, axis=1)).astype(np.int64)

            for low, part in ordered_map(call, parts, workers_for(threads)):
                counted[low:low + len(part)] += part
            if divisors is None:
                sums += counted
            else:
                sums += counted / product_over(divisors, ids)[:, None]
        return ids, sums

    def tuples(self, ids: np.ndarray, before: np.ndarray, first: int, stop: int) -> Tuple[np.ndarray, np.ndarray]:
        """(quartet row, individuals) of the tuples first..stop-1 of the quartets `ids`: each quartet's
        tuples in mixed radix over its species' individuals, the last slot fastest."""
        low, high = np.searchsorted(before, [first, stop - 1], side="right") - 1
        rows = np.arange(low, high + 1)
        # Each quartet's tuples within first..stop-1, and the index of the first of them.
        spans = np.minimum(before[rows + 1], stop) - np.maximum(before[rows], first)
        quartet = np.repeat(rows, spans)
        rest = np.arange(stop - first, dtype=np.int64) + np.repeat(np.maximum(before[rows], first) - before[rows] - (np.cumsum(spans) - spans), spans)
        four = ids[low:high + 1]
        tuples = np.empty((stop - first, 4), dtype=np.int32)
        for slot in (3, 2, 1, 0):
            offset = self.first[four[:, slot]]
            size = self.first[four[:, slot] + 1] - offset
            digit, rest = np.divmod(rest, np.repeat(size, spans))[::-1]
            tuples[:, slot] = self.members[np.repeat(offset, spans) + digit]
        return quartet, tuples

    def nothing(self) -> Tuple[np.ndarray, ...]:
        return np.empty((0, 4), dtype=np.int32), np.empty((0, 3), dtype=np.int64 if self.weight_by_individual else np.float64)

    @property
    def taxon_count(self) -> int:
        return len(self.names.names)

    def kept(self, counted: Tuple[np.ndarray, ...]) -> Optional[np.ndarray]:
        kept: np.ndarray = counted[1].sum(axis=1) > 0
        return kept

    def columns(self, counted: Tuple[np.ndarray, ...]) -> List[col.Column]:
        ids, sums = counted
        genes = sums.sum(axis=1)
        kept = genes > 0
        shares = sums[kept] / genes[kept, None]
        return [
            col.Taxa(["t1", "t2", "t3", "t4"], ids[kept], self.names),
            col.Numbers(SNAQ_LABELS, shares),
            col.Numbers(["ngenes"], genes[kept, None]),
        ]

    def row_bytes(self) -> int:
        return 4 * self.name_bytes + 4 * 25


def product_over(per_species: np.ndarray, ids: np.ndarray) -> np.ndarray:
    """per_species[a] * per_species[b] * per_species[c] * per_species[d] of each row (a, b, c, d),
    slot by slot, without a (rows, 4) copy."""
    product: np.ndarray = per_species[ids[:, 0]] * per_species[ids[:, 1]]
    product *= per_species[ids[:, 2]]
    product *= per_species[ids[:, 3]]
    return product


class LexQuartets:
    """The 4-subsets of range(n) in lexicographic order, any slice of ranks as an array.

    Row r starts with the pair (a, b) whose block of C(n - 1 - b, 2) rows holds r; its last two
    members are a pair of the elements past b, and those pairs are a suffix of the lexicographic
    list of every pair."""

    def __init__(self, n: int) -> None:
        self.low, self.high = (half.astype(np.int32) for half in np.triu_indices(n, 1))
        # Pairs before the first that starts with a, for a = 0..n (n: every pair).
        self.pairs_before = np.concatenate([[0], np.cumsum(np.arange(n - 1, -1, -1))]).astype(np.int64)
        rest = (n - 1 - self.high).astype(np.int64)
        self.rows_before = np.concatenate([[0], np.cumsum(rest * (rest - 1) // 2)])

    def rows(self, start: int, stop: int) -> np.ndarray:
        if start >= stop:
            return np.empty((0, 4), dtype=np.int32)
        # The pairs whose blocks the slice meets, each repeated over its rows in the slice.
        first, last = np.searchsorted(self.rows_before, [start, stop - 1], side="right") - 1
        pairs = np.arange(first, last + 1)
        spans = np.minimum(self.rows_before[pairs + 1], stop) - np.maximum(self.rows_before[pairs], start)
        pair = np.repeat(pairs, spans)
        tail = np.arange(start, stop, dtype=np.int64) + np.repeat(self.pairs_before[self.high[pairs] + 1] - self.rows_before[pairs], spans)
        rows = np.empty((stop - start, 4), dtype=np.int32)
        rows[:, 0], rows[:, 1], rows[:, 2], rows[:, 3] = self.low[pair], self.high[pair], self.low[tail], self.high[tail]
        return rows


def trees_by_individuals(trees: torvane.TreeSet, taxa: Sequence[str]) -> Dict[Tuple[bool, ...], List[int]]:
    """Tree ids by the individuals they hold (a tuple of flags over the taxa)."""
    groups: Dict[Tuple[bool, ...], List[int]] = {}
    for number, tree in enumerate(trees):
        held = set(tree.taxa())
        groups.setdefault(tuple(name in held for name in taxa), []).append(number)
    return groups


@renamed_keywords(mapping="species_map")
def species_table(
    trees: Union[torvane.TreeSet, Path],
    species_map: Union[Mapping[str, str], Path],
    *,
    weight_by_individual: bool = False,
    threads: int = 0,
    strict: bool = True,
) -> Any:
    """The SNaQ table of every quartet of species, from gene trees with several individuals per species.

    trees: a path of gene trees, or a TreeSet whose trees hold the same number of individuals of
    each species they hold (any TreeSet with weight_by_individual=True); species_map: individual ->
    species, or the path of a map file (see read_map). Columns t1..t4 (species sorted by name),
    CF12_34, CF13_24, CF14_23, ngenes: each gene weighs 1 spread over its choices of one
    individual per species, or with weight_by_individual=True each choice weighs 1; unresolved
    choices and genes lacking a species add nothing; quartets with ngenes 0 are left out. Map entries
    that match no leaf are warned about; a leaf neither mapped nor named like a species of the map is
    an InputError, or with strict=False a warning and a species of its own name. Returns a pandas
    DataFrame when pandas is installed, else a dict of numpy columns.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    if not isinstance(species_map, Mapping):
        species_map = read_map(species_map)
    lines = None
    if not isinstance(trees, torvane.TreeSet):
        from .bootstrap import read_lines

        lines = read_lines(trees)
    tree_set = as_tree_set(trees)
    table = SpeciesTable(tree_set, species_map, weight_by_individual=weight_by_individual, threads=threads, lines=lines, strict=strict)
    return as_frame(col.arrays(table.columns(concatenated(counted_blocks(table, threads), table.nothing()))))


def concatenated(blocks: Iterable[Tuple[np.ndarray, ...]], nothing: Tuple[np.ndarray, ...]) -> Tuple[np.ndarray, ...]:
    """The counted rows of every block as one."""
    parts = [nothing] + list(blocks)
    return tuple(np.concatenate([part[column] for part in parts]) for column in range(len(nothing)))
