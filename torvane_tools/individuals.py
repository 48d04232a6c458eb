"""Quartet concordance factors of species from gene trees that hold several individuals per species.

For four distinct species and one gene, every choice of one individual per species (a 4-tuple) is
a quartet of the gene tree. By default each gene weighs 1, spread evenly over its tuples: a tuple
weighs 1/(n_a n_b n_c n_d), the n being that gene's individuals of each species. With
weight_by_individual every tuple weighs 1 (PhyloNetworks' weight_byallele=true). A tuple the tree
leaves unresolved adds nothing, so ngenes, the summed weight of the resolved tuples, may be a fraction
(PhyloNetworks defines it so); a gene that lacks one of the four species adds nothing either.

Rules for the map: an individual mapped to two species, or named like another species, is an error; a
leaf the map does not name is an individual of the species of its own name (which joins a species of
the map that has that name, as in PhyloNetworks).

The tuples are counted by the native all-quartet table of the individuals, once per set of trees
that hold the same individuals, its rows summed into their species quartets: the work grows with
the quartets of individuals (those that repeat a species are counted and dropped), and trees with
different individuals form separate calls.
"""
import csv
import io
import itertools
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from . import columns as col
from .errors import InputError, UsageError
from .loading import Path, as_tree_set
from .parallel import ordered_map, workers_for
from .tables import SNAQ_LABELS, Outline, Table, as_frame, subsets_count

# Rows of the individuals' quartet table per native call, one call per worker thread at a time:
# about 30 MB of ids and counts, beside the pair depths the call lays out for every tree (80 MB for
# 200 individuals in 1,000 trees). Smaller calls save little memory and cost time.
TUPLES_PER_CALL = 1 << 19


def read_map(path: Path) -> Dict[str, str]:
    """individual -> species from a map file: a CSV table with a header naming the columns species
    and individual (or allele), as PhyloNetworks reads it, or ASTRAL's species:ind1,ind2,... one
    species a line. Blank lines and lines starting with '#' are skipped."""
    with open(path, encoding="utf-8-sig") as source:
        text = source.read()
    return parse_map(text, str(path))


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


def species_of_taxa(taxa: Sequence[str], mapping: Mapping[str, str]) -> List[str]:
    """The species of every taxon (individual) in id order, checked as the module docstring says."""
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
        threads: int = 1,
        lines: Optional[Sequence[str]] = None,
        load_options: Optional[Dict[str, Any]] = None,
    ) -> None:
        taxa = trees.taxa()
        species = species_of_taxa(taxa, mapping)
        names = sorted(set(species))
        if len(names) < 4:
            raise UsageError("a table of quartets of species needs at least 4 species, got {}".format(len(names)))
        super().__init__(Outline(names, len(trees)))
        self.weight_by_individual = weight_by_individual
        species_id = np.array([names.index(name) for name in species], dtype=np.intp)
        self.ids = np.array(list(itertools.combinations(range(len(names)), 4)), dtype=np.int32).reshape(-1, 4)
        self.rows = len(self.ids)
        # Lexicographic row of a species quartet, by its colex rank.
        self.rank_of = np.empty(self.rows, dtype=np.intp)
        self.rank_of[colex_rank(self.ids)] = np.arange(self.rows)
        self.sums = np.zeros((self.rows, 3), dtype=np.int64 if weight_by_individual else np.float64)
        groups = trees_by_individuals(trees, taxa)
        if len(groups) > 1 and lines is None:
            raise UsageError("these trees hold different individuals: give the path of their file, whose lines are read per set of individuals")
        for present, members in groups.items():
            if len(groups) == 1:
                group = trees
            else:
                assert lines is not None
                group = torvane.TreeSet.from_newick([lines[tree] for tree in members], taxa=taxa, **(load_options or {}))
            self.add_group(group, np.array(present, dtype=bool), species_id, len(names), threads)

    def add_group(self, trees: torvane.TreeSet, present: np.ndarray, species_id: np.ndarray, species: int, threads: int) -> None:
        """Adds the weighted counts of trees that all hold the `present` individuals.

        The all-quartet table of the present individuals, ordered by species, holds every 4-tuple of
        distinct species with its species in table order, so its codes are the species quartet's
        codes; rows that repeat a species are dropped."""
        held = np.nonzero(present)[0]
        order = held[np.lexsort((held, species_id[held]))]
        sizes = np.bincount(species_id[order], minlength=species)
        if np.count_nonzero(sizes) < 4:
            return
        rows = subsets_count(len(order), 4)
        # Per taxon id, its species and its share of the colex rank in each slot.
        of = species_id.astype(np.int64)
        shares = [of, of * (of - 1) // 2, of * (of - 1) * (of - 2) // 6, of * (of - 1) * (of - 2) * (of - 3) // 24]
        dump = len(self.rank_of)
        rank_of = np.append(self.rank_of, dump)

        def call(first: int) -> np.ndarray:
            ids, counts = trees.quartet_table(order.tolist(), start=first, stop=min(first + TUPLES_PER_CALL, rows), threads=1)
            four = [of[ids[:, slot]] for slot in range(4)]
            # Tuples that repeat a species go to a bin of their own.
            distinct = (four[0] < four[1]) & (four[1] < four[2]) & (four[2] < four[3])
            colex = shares[0][ids[:, 0]] + shares[1][ids[:, 1]] + shares[2][ids[:, 2]] + shares[3][ids[:, 3]]
            rank = rank_of[np.where(distinct, colex, -1)]  # -1: the dump bin, last in rank_of
            return np.stack([np.bincount(rank, counts[:, code], minlength=dump + 1)[:dump] for code in range(3)], axis=1)

        sums = np.zeros((self.rows, 3), dtype=np.int64)
        for part in ordered_map(call, range(0, rows, TUPLES_PER_CALL), workers_for(threads)):
            sums += np.rint(part).astype(np.int64)
        if self.weight_by_individual:
            self.sums += sums
        else:
            self.sums += sums / np.prod(sizes[self.ids], axis=1)[:, None].clip(1)

    def count(self, start: int, stop: int, threads: int) -> Tuple[np.ndarray, ...]:
        return self.ids[start:stop], self.sums[start:stop]

    def nothing(self) -> Tuple[np.ndarray, ...]:
        return np.empty((0, 4), dtype=np.int32), np.empty((0, 3), dtype=self.sums.dtype)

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


def colex_rank(quartets: np.ndarray) -> np.ndarray:
    """C(s0, 1) + C(s1, 2) + C(s2, 3) + C(s3, 4) of increasing rows: their ranks in colex order."""
    s = quartets.astype(np.int64)
    rank: np.ndarray = s[:, 0] + s[:, 1] * (s[:, 1] - 1) // 2 + s[:, 2] * (s[:, 2] - 1) * (s[:, 2] - 2) // 6
    rank += s[:, 3] * (s[:, 3] - 1) * (s[:, 3] - 2) * (s[:, 3] - 3) // 24
    return rank


def trees_by_individuals(trees: torvane.TreeSet, taxa: Sequence[str]) -> Dict[Tuple[bool, ...], List[int]]:
    """Tree ids by the individuals they hold (a tuple of flags over the taxa)."""
    groups: Dict[Tuple[bool, ...], List[int]] = {}
    for number, tree in enumerate(trees):
        held = set(tree.taxa())
        groups.setdefault(tuple(name in held for name in taxa), []).append(number)
    return groups


def species_table(
    trees: Union[torvane.TreeSet, Path],
    mapping: Union[Mapping[str, str], Path],
    *,
    weight_by_individual: bool = False,
    threads: int = 1,
) -> Any:
    """The SNaQ table of every quartet of species, from gene trees with several individuals per species.

    trees: a path of gene trees (or a TreeSet whose trees all hold the same individuals); mapping:
    individual -> species, or the path of a map file (see read_map). Columns t1..t4 (species sorted
    by name), CF12_34, CF13_24, CF14_23, ngenes: each gene weighs 1 spread over its choices of one
    individual per species, or with weight_by_individual=True each choice weighs 1; unresolved
    choices and genes lacking a species add nothing; quartets with ngenes 0 are left out. Returns a
    pandas DataFrame when pandas is installed, else a dict of numpy columns.
    """
    if not isinstance(mapping, Mapping):
        mapping = read_map(mapping)
    lines = None
    if not isinstance(trees, torvane.TreeSet):
        from .bootstrap import read_lines

        lines = read_lines(trees)
    tree_set = as_tree_set(trees)
    table = SpeciesTable(tree_set, mapping, weight_by_individual=weight_by_individual, threads=threads, lines=lines)
    return as_frame(col.arrays(table.columns(table.count(0, table.rows, threads))))
