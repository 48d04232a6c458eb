"""A species tree scored from its gene trees: on every internal branch, the quartet support of its three
arrangements, the effective number of genes, the local posterior probabilities, a length in coalescent
units and the polytomy test, as ASTRAL (-q -t 2, -t 10, -t 16), ASTER's astral4 and TREE-QMC print them.

Around a branch of the species tree, read unrooted, lie four groups: its two child clades L and R (first
and second as the tree is written), the sister clade S and the rest O. For each gene g, m_g =
|L∩g||R∩g||S∩g||O∩g| quartets hold one taxon of each group; g resolves some of them as LR|SO (the
branch's own arrangement), RS|LO or LS|RO and leaves the others unresolved. The native count
(TreeSet.branch_quartets) finds the three numbers for every gene and branch at once, in
O(nodes x degree) per gene and branch. Each gene's numbers are then divided, and summed over the genes
in their order, by the rule of a tool:

- "astral" (ASTRAL 5.7.8, WQInference.java / BipartitionWeightCalculator.java): divided by m_g; each
  gene with m_g > 0 adds 1 to EN, and where |f1 + f2 + f3 - EN| > 0.001 EN is f1 + f2 + f3 (gene trees
  with polytomies). f2 is RS|LO, f3 LS|RO.
- "aster" (ASTER astral4, src/algorithms.hpp @ 34f962a, where computeOptimalSubtreeWithSupport
  annotates a node): divided by the gene's resolved quartets among the m_g, so that each gene resolving
  any adds 1; EN = f1 + f2 + f3. f2 is LS|RO, f3 RS|LO. Its local posteriors give a clear winner
  (5 standard deviations, over 100 genes) 1 and the others 0 (local_posterior.aster_posteriors).
- "treeqmc" (TREE-QMC, src/species_tree.cpp @ e577f8c: each gene's frequencies divided by its
  get_qcount, compute_branch_length_msc_gt): divided by m_g, EN = f1 + f2 + f3, the length
  -ln(1.5 (1 - q1)) without the prior's pseudocount (9 where q1 = 1, 0 where q1 <= 1/3). f2 is LS|RO.

On gene trees without polytomies the three give the same f and EN. The local posterior and the
ASTRAL-style length use f1 / (EN + 2 lambda) whatever the rule.

Branches ASTRAL skips are skipped: a node of more than two children, a branch whose upper node is a
polytomy (more than three branches, the root's two-child case counting as one node), terminal branches.
A root of two children joins its two branches into one, which both children carry when both are clades
(as ASTRAL annotates them), and none when one child is a leaf.
"""
import functools
import itertools
import math
import operator
import os
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from ..errors import InputError, UsageError, checked_threads
from ..moved import renamed_keywords
from ..reading.loading import Path, as_tree_set
from ..tables.weighted import support_bounds
from .map_checks import check_map
from .local_posterior import aster_posteriors, branch_length, polytomy_p_value, posteriors
from .annotated_newick import SpeciesTree, read_species_tree
from .branch_scores import COLUMNS, Branch, Span, SpeciesTreeScores, check_species_taxa

NORMALISATIONS = ("astral", "aster", "treeqmc")
GeneTrees = Union[torvane.TreeSet, Path]

# Branch-by-gene counts of one native call (four int64 each): about 64 MB.
CELLS_PER_CALL = 1 << 21


def scored_branches(tree: SpeciesTree) -> List[Branch]:
    """The branches ASTRAL scores, in postorder of their lower node, each with the leaves of L, R, S, O."""
    count = len(tree.parent)
    leaves = [v for v in range(count) if not tree.children[v]]  # preorder: each clade a contiguous run
    first_leaf = [0] * (count + 1)  # leaves with a smaller id than each node
    for v in range(count):
        first_leaf[v + 1] = first_leaf[v] + (0 if tree.children[v] else 1)
    end = list(range(1, count + 1))  # one past the last node of each subtree
    for v in reversed(range(count)):
        if tree.children[v]:
            end[v] = end[tree.children[v][-1]]

    def clade(node: int) -> List[Span]:
        return [(first_leaf[node], first_leaf[end[node]])]

    branches = []
    for v in tree.postorder():
        up = tree.parent[v]
        if not tree.children[v] or up < 0 or len(tree.children[v]) > 2:
            continue
        siblings = [w for w in tree.children[up] if w != v]
        if tree.parent[up] >= 0:
            if len(siblings) != 1:
                continue
            sister = clade(siblings[0])
            rest = [(0, first_leaf[up]), (first_leaf[end[up]], len(leaves))]
        elif len(siblings) == 2:
            sister, rest = clade(siblings[0]), clade(siblings[1])
        elif len(siblings) == 1 and len(tree.children[siblings[0]]) == 2:
            nieces = tree.children[siblings[0]]
            sister, rest = clade(nieces[0]), clade(nieces[1])
        else:
            continue
        first, second = tree.children[v]
        spans = tuple([span for span in group if span[0] < span[1]] for group in (clade(first), clade(second), sister, rest))
        groups = tuple(list(itertools.chain.from_iterable(leaves[lo:hi] for lo, hi in group)) for group in spans)
        if all(groups):
            branches.append(Branch(v, groups, spans))
    return branches


@renamed_keywords(support="support_range")
def score_species_tree(
    species_tree: str,
    gene_trees: Union[GeneTrees, Sequence[str]],
    *,
    normalisation: str = "astral",
    lambda_: float = 0.5,
    species_map: Optional[Mapping[str, str]] = None,
    threads: int = 0,
    multicopy: Optional[str] = None,
    species_delimiter: Optional[str] = None,
    species_field: str = "first",
    min_species: int = 4,
    keep_largest: bool = False,
    weights: Optional[str] = None,
    support_range: Any = "bootstrap",
    strict: bool = True,
) -> SpeciesTreeScores:
    """The branches of `species_tree` (one tree in Newick) scored against `gene_trees` (a TreeSet, a
    file or Newick strings). normalisation: "astral", "aster" or "treeqmc", each tool's per-gene rule (see the module's
    documentation). lambda_: the prior's parameter (ASTRAL's --lambda), above 0. species_map: individual ->
    species, for gene trees whose leaves are individuals (ASTRAL's -a): each individual counts as its
    species. Map entries that match no leaf are warned about; a leaf neither mapped nor named like a
    species of the map is an InputError, or with strict=False a warning and a species of its own
    name. threads: 0 (the default) for every
    usable core. Raises InputError for a species tree that cannot be scored against these gene trees.

    weights: "support", "length" or "hybrid" weighs each gene's quartets as the weighted tables do
    (torvane_tools.tables.weighted), support_range the range of the gene trees' supports ("bootstrap", "abayes",
    "probability" or a (low, high) pair); f1..f3 and EN are then normalised by each tool's weighted rule,
    as torvane_tools.phylogeny.weighted_scoring says. The gene trees are then a file or Newick strings.

    multicopy, for gene-family trees (a file or Newick strings; several copies of a species a tree):
    "astral-pro" gives ASTRAL-Pro 3's support of the branches of a rooted binary species tree, as
    torvane_tools.phylogeny.multicopy_scoring says (normalisation and lambda_ stay at their defaults);
    "decompose" cuts the families into single-copy trees as torvane_tools.decompose does (min_species,
    keep_largest) and scores those. The species of a family's leaf: its label up to the first (or,
    species_field "last", the last) species_delimiter, or what species_map gives it."""
    threads = checked_threads(threads)
    return next(iter(score_species_trees([species_tree], gene_trees, normalisation=normalisation,
                                         lambda_=lambda_, species_map=species_map, threads=threads, multicopy=multicopy,
                                         species_delimiter=species_delimiter, species_field=species_field,
                                         min_species=min_species, keep_largest=keep_largest, weights=weights,
                                         support_range=support_range, strict=strict)))


@renamed_keywords(support="support_range", mapping="species_map")
def score_species_trees(
    species_trees: Sequence[str],
    gene_trees: Union[GeneTrees, Sequence[str]],
    *,
    normalisation: str = "astral",
    lambda_: float = 0.5,
    species_map: Optional[Mapping[str, str]] = None,
    threads: int = 0,
    advance: Any = None,
    multicopy: Optional[str] = None,
    species_delimiter: Optional[str] = None,
    species_field: str = "first",
    min_species: int = 4,
    keep_largest: bool = False,
    weights: Optional[str] = None,
    support_range: Any = "bootstrap",
    strict: bool = True,
) -> Iterator[SpeciesTreeScores]:
    """score_species_tree for each tree of `species_trees` (Newick texts), the gene trees read once and
    counted for as many species trees at once as fit one native call. advance(n) is told of each
    n trees scored.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    if normalisation not in NORMALISATIONS:
        raise UsageError("normalisation must be one of {}, got {!r}".format(", ".join(NORMALISATIONS), normalisation))
    if not lambda_ > 0 or math.isinf(lambda_):
        raise UsageError("lambda_ must be a positive number, got {!r}".format(lambda_))
    if multicopy is not None or species_delimiter is not None or species_field != "first" or min_species != 4 or keep_largest:
        from .multicopy_scoring import astral_pro_scores, check_multicopy, decomposed_gene_trees

        check_multicopy(multicopy, normalisation, lambda_, min_species, keep_largest)
        if weights is not None:
            _weighed_genes([], weights, support_range, multicopy)  # refuses weights for gene families
        if isinstance(gene_trees, torvane.TreeSet):
            raise UsageError("gene-family trees are given as a file or Newick strings: a TreeSet holds one copy of a taxon a tree")
        if multicopy == "astral-pro":
            yield from astral_pro_scores(species_trees, gene_trees, species_delimiter, species_field, species_map, advance, threads)
            return
        gene_trees = decomposed_gene_trees(gene_trees, min_species, keep_largest, species_delimiter, species_field, species_map)
        species_map = None  # spent on the families' labels
    weighed: Optional[List[Any]] = None
    if weights is not None:
        weighed = _weighed_genes(gene_trees, weights, support_range, multicopy)
        if not isinstance(gene_trees, (str, os.PathLike)):
            gene_trees = [text for text in weighed]
    if isinstance(gene_trees, (torvane.TreeSet, str, os.PathLike)):
        genes = as_tree_set(gene_trees)
    else:
        genes = torvane.TreeSet.from_newick(gene_trees)
    gene_taxa = genes.taxa()
    if species_map:
        check_map(species_map, gene_taxa, strict)
    species_of = [species_map.get(name, name) if species_map else name for name in gene_taxa]
    taxon_order: Dict[str, int] = {}
    for name in species_of:
        taxon_order.setdefault(name, len(taxon_order))
    held = genes.trees_holding()
    present = {species_of[i] for i in range(len(gene_taxa)) if held[i] > 0}
    weighing: Optional[Tuple[str, List[Any]]] = None
    if weights is not None and weighed is not None:
        from .weighted_scoring import weigh_gene

        if len(weighed) != len(genes):
            raise InputError("the gene trees: {} trees read for weighing, {} indexed".format(len(weighed), len(genes)))
        taxon_id = {name: index for index, name in enumerate(gene_taxa)}
        weighing = (weights, [weigh_gene(text, taxon_id, weights, support_bounds(support_range), "gene tree {}".format(g + 1))
                              for g, text in enumerate(weighed)])
    per_call = max(1, CELLS_PER_CALL // max(1, len(genes)))
    pending: List[Tuple[SpeciesTree, List[Branch]]] = []
    for number, text in enumerate(species_trees):
        source = "species tree {}".format(number + 1) if len(species_trees) > 1 else "the species tree"
        tree = read_species_tree(text, source)
        check_species_taxa(tree, present, source)
        pending.append((tree, scored_branches(tree)))
        if sum(len(branches) for _, branches in pending) >= per_call:
            yield from _score_batch(pending, genes, species_of, taxon_order, normalisation, lambda_, threads, weighing)
            if advance is not None:
                advance(len(pending))
            pending = []
    if pending:
        yield from _score_batch(pending, genes, species_of, taxon_order, normalisation, lambda_, threads, weighing)
        if advance is not None:
            advance(len(pending))


def _weighed_genes(gene_trees: Any, weights: str, support: Any, multicopy: Optional[str]) -> List[str]:
    """The Newick text of each gene tree, for weighing; the options checked first."""
    from ..errors import UsageError
    from ..tables.weighted import check_weights
    from .weighted_scoring import gene_texts, read_gene_text

    check_weights(weights)
    support_bounds(support)
    if multicopy is not None:
        raise UsageError("weights are for single-copy gene trees, not multicopy")
    if isinstance(gene_trees, torvane.TreeSet):
        raise UsageError("weighted scores read the gene trees' supports and lengths: give a file or Newick strings")
    if isinstance(gene_trees, (str, os.PathLike)):
        return gene_texts(read_gene_text(gene_trees))
    return [text for tree in gene_trees for text in gene_texts(tree)]





def _score_batch(pending: List[Tuple[SpeciesTree, List[Branch]]], genes: torvane.TreeSet, species_of: List[str],
                 taxon_order: Mapping[str, int], normalisation: str, lambda_: float,
                 threads: int, weighing: Optional[Tuple[str, List[Any]]] = None) -> Iterator[SpeciesTreeScores]:
    # A branch is counted once however many trees of the batch hold it, and in whatever order its
    # groups are written: as the quadripartition AB|CD, pairs and groups ordered by their first taxon.
    taxa_of: Dict[str, List[int]] = {}
    for index, name in enumerate(species_of):
        taxa_of.setdefault(name, []).append(index)
    unique: Dict[bytes, int] = {}
    rows: List[bytes] = []
    placed: List[List[Tuple[int, int]]] = []
    for tree, branches in pending:
        where = []
        # The gene-tree taxa of the species tree's leaves in preorder (several per leaf with a map),
        # and where each leaf's run of them starts.
        leaves = [v for v in range(len(tree.parent)) if not tree.children[v]]
        runs = [taxa_of[tree.name[leaf]] for leaf in leaves]
        starts = np.concatenate([[0], np.cumsum([len(run) for run in runs])]).tolist()
        gene_ids = np.array([taxon for run in runs for taxon in run], dtype=np.intp)
        first_ids = [min(run) for run in runs]
        for branch in branches:
            first = [min(min(first_ids[lo:hi]) for lo, hi in group) for group in branch.spans]
            pairs = sorted([sorted([0, 1], key=first.__getitem__), sorted([2, 3], key=first.__getitem__)],
                           key=lambda pair: first[pair[0]])
            order = pairs[0] + pairs[1]  # the groups of this branch that are A, B, C, D
            colour = np.full(len(species_of), 4, dtype=np.uint8)
            for canonical, group in enumerate(order):
                for lo, hi in branch.spans[group]:
                    colour[gene_ids[starts[lo]:starts[hi]]] = canonical
            key = colour.tobytes()
            if key not in unique:
                unique[key] = len(rows)
                rows.append(key)
            # RS|LO is BC|AD (native column 1) when R and S are B, C or A, D; else AC|BD (column 2).
            r, s_ = order.index(1), order.index(2)
            where.append((unique[key], 1 if {r, s_} in ({1, 2}, {0, 3}) else 2))
        placed.append(where)
    counted: np.ndarray
    if weighing is not None:
        from .weighted_scoring import weighted_branch_quartets

        counted = weighted_branch_quartets(weighing[1], b"".join(rows), len(species_of), weighing[0], threads)
    elif rows:
        counted = genes.branch_quartets(b"".join(rows), threads=threads).reshape(len(rows), len(genes), 4)
    else:
        counted = np.zeros((0, len(genes), 4), dtype=np.int64)
    for (tree, branches), where in zip(pending, placed):
        block = np.empty((len(branches), len(genes), 4), dtype=counted.dtype)
        for index, (row, right_sister) in enumerate(where):
            block[index] = counted[row][:, [0, right_sister, 3 - right_sister, 3]]
        yield SpeciesTreeScores(tree, branches, _columns(tree, branches, block, normalisation, lambda_, weighing is not None),
                                normalisation, taxon_order, lambda_, genes, species_of)


def _columns(tree: SpeciesTree, branches: List[Branch], counts: np.ndarray, normalisation: str,
             lambda_: float, weighted: bool = False) -> Dict[str, np.ndarray]:
    resolved = counts[:, :, :3].astype(np.float64)
    every = counts[:, :, 3].astype(np.float64)
    divisor = resolved.sum(axis=2) if normalisation == "aster" else every
    with np.errstate(invalid="ignore", divide="ignore"):
        shares = np.where(divisor[:, :, None] > 0, resolved / divisor[:, :, None], 0.0)
    # Summed gene after gene, in the order of the gene trees, as the tools sum them.
    f = np.cumsum(shares, axis=1)[:, -1, :] if counts.shape[1] else np.zeros((len(branches), 3))
    if weighted and normalisation == "aster":
        from .weighted_scoring import aster_weighted

        f = aster_weighted(resolved)[0]
    elif weighted and normalisation == "treeqmc":
        from .weighted_scoring import treeqmc_weighted

        f = treeqmc_weighted(resolved)
    total = (f[:, 0] + f[:, 1]) + f[:, 2]
    if normalisation == "astral":
        effective = (every > 0).sum(axis=1).astype(np.float64)
        effective = np.where(np.abs(total - effective) > 0.001, total, effective)
    else:
        effective = total
        f = f[:, [0, 2, 1]]
    n = effective
    with np.errstate(invalid="ignore", divide="ignore"):
        q = np.where(n[:, None] > 0, f / n[:, None], np.nan)
    numbers = [(float(a), float(b), float(c), float(d)) for (a, b, c), d in zip(f.tolist(), n.tolist())]
    posterior = aster_posteriors if normalisation == "aster" else posteriors
    pp = [posterior(f1, f2, f3, en, lambda_) if en > 0 else (math.nan,) * 3 for f1, f2, f3, en in numbers]
    leaf_names = [tree.name[v] for v in range(len(tree.parent)) if not tree.children[v]]
    out: Dict[str, np.ndarray] = {"node": np.array([branch.node for branch in branches], dtype=np.int64)}
    for index, key in enumerate(("L", "R", "S", "O")):
        out[key] = np.array([",".join(",".join(leaf_names[lo:hi]) for lo, hi in branch.spans[index])
                             for branch in branches], dtype=object)
    for index, key in enumerate(("f1", "f2", "f3")):
        out[key] = f[:, index].astype(np.float64)
    out["EN"] = n.astype(np.float64)
    for index, key in enumerate(("q1", "q2", "q3")):
        out[key] = q[:, index]
    out["QC"] = np.array([functools.reduce(operator.mul, (len(group) for group in branch.groups), 1) for branch in branches],
                         dtype=np.int64)
    pp_array = np.array(pp, dtype=np.float64).reshape(len(branches), 3)
    for index, key in enumerate(("pp1", "pp2", "pp3")):
        out[key] = pp_array[:, index]
    out["length"] = np.array([_length(f1, en, lambda_, normalisation) for f1, _, _, en in numbers], dtype=np.float64)
    out["p_polytomy"] = np.array([polytomy_p_value(f1, f2, f3, en) if en > 0 else math.nan
                                  for f1, f2, f3, en in numbers], dtype=np.float64)
    return {key: out[key] for key in COLUMNS}


def _length(f1: float, n: float, lambda_: float, normalisation: str) -> float:
    if n <= 0:
        return math.nan
    if normalisation != "treeqmc":
        return branch_length(f1, n, lambda_)
    q1 = f1 / n
    if q1 >= 1.0:
        return 9.0
    return -math.log(1.5 * (1.0 - q1)) if q1 > 1.0 / 3.0 else 0.0
