"""Rooting an unrooted species tree from gene-tree quintet frequencies: Quintet Rooting (Tabatabaee,
Sarker & Warnow 2022) and QR-STAR (Tabatabaee, Roch & Warnow 2023).

For a quintet q of the species tree T, the restriction T|q is an unrooted five-taxon tree with seven
edges, and every edge of T roots T|q on one of them: the T|q edge whose path holds it, or, for an edge
off the paths between q's taxa, the T|q edge where its side of T joins them. So each quintet gives
seven costs (one per rooting of T|q) and spreads them over T's edges as at most eight steps at
nodes of the canonical layout (torvane_tools.phylogeny.unrooted_tree), where the rooting of T|q changes: the
cost of an edge is the sum of the steps at its lower node and its ancestors, over all quintets.
"""
import os
import time
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import quintet_orders as orders
from ..errors import InputError, UsageError, checked_threads
from ..tables.sampling import subsets_count, subsets_of_ranks
from .unrooted_tree import CanonicalTree, canonical_tree, ranks_of

COSTS = ("star", "qr")
SAMPLINGS = ("linear", "triplet", "exhaustive")
NORMALISATIONS = ("resolved", "all")
DEFAULT_LIMIT = 1000000

_Path = Union[str, "os.PathLike[str]"]


class Rooting:
    """The result of a rooting, as plain arrays over the candidate edges in canonical order.

    tree: the CanonicalTree; nodes: the node standing for each candidate edge; costs: each edge's
    total cost; order: the candidates from the best, ties broken by the seeded draw; quintets: the
    (k, 5) ranks scored; timings: seconds per step."""

    def __init__(self, tree: CanonicalTree, costs: np.ndarray, order: np.ndarray, quintets: np.ndarray,
                 timings: Dict[str, float]) -> None:
        self.tree = tree
        self.nodes = tree.candidates
        self.costs = costs
        self.order = order
        self.quintets = quintets
        self.timings = timings

    @property
    def newick(self) -> str:
        """The species tree rooted on the best edge."""
        return self.tree.rooted_newick(int(self.nodes[self.order[0]]))

    def ranking_rows(self) -> List[Tuple[int, float, str, str]]:
        """(rank, cost, side_1, side_2) of every candidate edge from the best: side_1 the side with
        fewer taxa (at a tie the one without the first taxon), each side's taxa sorted, joined by ','."""
        everyone = set(self.tree.names)
        rows = []
        for rank, index in enumerate(self.order, 1):
            below = self.tree.clade(int(self.nodes[index]))
            rest = sorted(everyone.difference(below))
            small, large = (below, rest) if 2 * len(below) <= len(everyone) else (rest, below)
            rows.append((rank, float(self.costs[index]), ",".join(small), ",".join(large)))
        return rows


def root_species_tree(
    species_tree: Union[_Path, str],
    gene_trees: Any,
    *,
    cost: str = "star",
    sampling: Union[str, Sequence[Sequence[str]]] = "linear",
    seed: Optional[int] = None,
    coef: float = 0.01,
    abratio: float = 0.0,
    threads: int = 0,
    normalize: str = "resolved",
    max_quintets: int = DEFAULT_LIMIT,
) -> Tuple[str, Any]:
    """Roots an unrooted binary species tree by quintets of the gene trees; returns the rooted
    Newick text and a pandas DataFrame ranking every edge (columns rank, cost, side_1, side_2).

    species_tree: a Newick file (its one tree; lengths and labels are kept, a rooted tree is read
    unrooted) or Newick text starting with '('. gene_trees: a file of gene trees (read unrooted) or a
    torvane.TreeSet. cost: "star" (QR-STAR: abratio * equalities + inequalities + coef where the
    quintet's estimated shape differs from the rooting's) or "qr" (Quintet Rooting's cost).
    sampling: "linear" (one quintet per edge around it), "triplet" (every triplet of taxa with two
    more drawn), "exhaustive" (every quintet), or a list of rows of five taxon names; seed makes the
    draws and the order of tied edges reproducible (None: fresh ones). normalize: "resolved" divides a
    quintet's counts by the gene trees that resolve it, "all" by every gene tree; a quintet that no
    gene tree resolves is left out either way. max_quintets: the most quintets exhaustive and triplet
    sampling may take. Raises InputError for a tree or genes that cannot be used, UsageError for a
    bad option. Without pandas the ranking is a dict of those columns' arrays.

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    from ..tables.counting import as_frame

    found = rooting(species_tree, gene_trees, cost=cost, sampling=sampling, seed=seed, coef=coef, abratio=abratio,
                    threads=threads, normalize=normalize, max_quintets=max_quintets)
    rows = found.ranking_rows()
    columns = {"rank": np.array([row[0] for row in rows], dtype=np.int64), "cost": np.array([row[1] for row in rows]),
               "side_1": np.array([row[2] for row in rows], dtype=object), "side_2": np.array([row[3] for row in rows], dtype=object)}
    return found.newick, as_frame(columns)


def rooting(
    species_tree: Union[_Path, str],
    gene_trees: Any,
    *,
    cost: str = "star",
    sampling: Union[str, Sequence[Sequence[str]]] = "linear",
    seed: Optional[int] = None,
    coef: float = 0.01,
    abratio: float = 0.0,
    threads: int = 0,
    normalize: str = "resolved",
    max_quintets: int = DEFAULT_LIMIT,
    step: Optional[Callable[[], None]] = None,
) -> Rooting:
    """root_species_tree's work, as a Rooting; `step` is called after each of its four steps."""
    import torvane

    if cost not in COSTS:
        raise UsageError("the cost is one of {}, got {!r}".format(", ".join(COSTS), cost))
    if normalize not in NORMALISATIONS:
        raise UsageError("normalize is one of {}, got {!r}".format(", ".join(NORMALISATIONS), normalize))
    if isinstance(sampling, str) and sampling not in SAMPLINGS:
        raise UsageError("the sampling is one of {} or a list of quintets, got {!r}".format(", ".join(SAMPLINGS), sampling))
    timings = {}
    started = time.perf_counter()
    tree = canonical_tree(*_species_text(species_tree))
    genes = gene_trees if isinstance(gene_trees, torvane.TreeSet) else torvane.TreeSet.load(gene_trees, taxa=tree.names)
    ids = _gene_ids(tree, genes, gene_trees)
    timings["reading"] = time.perf_counter() - started
    _stepped(step)

    started = time.perf_counter()
    sequence = np.random.SeedSequence(seed)
    draws, ties = (np.random.default_rng(child) for child in sequence.spawn(2))
    quintets = sampled_quintets(tree, sampling, draws, max_quintets)
    timings["sampling"] = time.perf_counter() - started
    _stepped(step)

    started = time.perf_counter()
    present = (ids[quintets] >= 0).all(axis=1)
    counts = np.zeros((len(quintets), 15), dtype=np.int64)
    if present.any():
        counts[present] = genes.tally_quintets(ids[quintets[present]], threads=threads)[:, :15]
    timings["tallying"] = time.perf_counter() - started
    _stepped(step)

    started = time.perf_counter()
    resolved = counts.sum(axis=1)
    used = resolved > 0
    genes_count = resolved[used] if normalize == "resolved" else np.full(int(used.sum()), len(genes))
    frequencies = counts[used] / genes_count[:, None].astype(np.float64)
    costs = edge_costs(tree, quintets[used], frequencies, cost=cost, coef=coef, abratio=abratio, genes=genes_count,
                       sampled=len(quintets))
    order = np.lexsort((ties.permutation(len(costs)), costs))
    timings["scoring"] = time.perf_counter() - started
    _stepped(step)
    return Rooting(tree, costs, order, quintets, timings)


def _stepped(step: Optional[Callable[[], None]]) -> None:
    if step is not None:
        step()


def _species_text(species_tree: Union[_Path, str]) -> Tuple[str, str]:
    if isinstance(species_tree, str) and species_tree.lstrip().startswith(("(", "[")):
        return species_tree, "the species tree"
    with open(species_tree, encoding="utf-8-sig") as file:
        return file.read(), "the species tree {}".format(os.fspath(species_tree))


def _gene_ids(tree: CanonicalTree, genes: Any, given: Any) -> np.ndarray:
    """The gene trees' id of each taxon rank (-1: no gene tree has it); InputError for a gene-tree
    taxon the species tree lacks."""
    names = genes.taxa()
    known = set(tree.names)
    extra = [name for name in names if name not in known]
    if extra:
        where = "the gene trees" if not isinstance(given, (str, os.PathLike)) else "the gene trees {}".format(os.fspath(given))
        raise InputError("{} hold {} taxa the species tree lacks, such as '{}'".format(where, len(extra), extra[0]))
    id_of = {name: index for index, name in enumerate(names)}
    return np.array([id_of.get(name, -1) for name in tree.names], dtype=np.int64)


def sampled_quintets(tree: CanonicalTree, sampling: Union[str, Sequence[Sequence[str]]], rng: np.random.Generator,
                     limit: int = DEFAULT_LIMIT) -> np.ndarray:
    """The (k, 5) taxon ranks of the quintets to score, in a canonical order."""
    n = len(tree.names)
    if not isinstance(sampling, str):
        return ranks_of(tree, sampling)
    if sampling == "linear":
        return linear_quintets(tree, rng)
    total = subsets_count(n, 5) if sampling == "exhaustive" else subsets_count(n, 3)
    if total > limit:
        raise UsageError("{} sampling of {} taxa takes {:,} quintets, more than the limit {:,}: raise the limit "
                         "(--max-quintets) or sample linearly".format(sampling, n, total, limit))
    if sampling == "exhaustive":
        return subsets_of_ranks(np.arange(total, dtype=np.int64), n, 5)
    rows = np.zeros((total, 5), dtype=np.int64)
    rows[:, :3] = subsets_of_ranks(np.arange(total, dtype=np.int64), n, 3)
    _filled(rows, 3, n, rng)
    return rows


def linear_quintets(tree: CanonicalTree, rng: np.random.Generator) -> np.ndarray:
    """One quintet per candidate edge, in canonical order: a taxon drawn uniformly from each subtree
    around the edge (the two below an internal edge's lower node, or the leaf itself; the sibling's;
    the rest of the tree above), then further taxa drawn uniformly from the others up to five."""
    nodes = tree.candidates
    parent = tree.parent[nodes]
    first_child = nodes + 1
    last = tree.nodes - 1  # a leaf's "children" are clipped into range and not used
    second_child = np.minimum(first_child + tree.size[np.minimum(first_child, last)], last)
    sibling = np.where(nodes == parent + 1, parent + 1 + tree.size[nodes], parent + 1)
    internal = ~tree.is_leaf[nodes]
    n = len(tree.names)
    # Each subtree as a range [low, high) of leaf positions, or the complement of one.
    pieces = [
        (np.where(internal, first_child, nodes), False, np.ones(len(nodes), dtype=bool)),
        (second_child, False, internal),
        (sibling, False, np.ones(len(nodes), dtype=bool)),
        (parent, True, tree.leaf_high[parent] - tree.leaf_low[parent] < n),
    ]
    rows = np.full((len(nodes), 5), -1, dtype=np.int64)
    filled = np.zeros(len(nodes), dtype=np.int64)
    for piece, outside, wanted in pieces:
        low, high = tree.leaf_low[piece], tree.leaf_high[piece]
        size = n - (high - low) if outside else high - low
        drawn = np.floor(rng.random(len(nodes)) * np.maximum(size, 1)).astype(np.int64)
        position = np.where(drawn < low, drawn, drawn + (high - low)) if outside else low + drawn
        taken = np.flatnonzero(wanted)
        rows[taken, filled[taken]] = tree.leaf_order[np.minimum(position[taken], n - 1)]
        filled[taken] += 1
    for count in (3, 4):
        _filled(rows, count, n, rng, filled == count)
    return rows


def _filled(rows: np.ndarray, start: int, n: int, rng: np.random.Generator, which: Optional[np.ndarray] = None) -> None:
    """Fills columns start..4 of the chosen rows with taxa drawn uniformly, each distinct from the row's
    others (a clash is drawn again)."""
    chosen = np.arange(len(rows)) if which is None else np.flatnonzero(which)
    for column in range(start, 5):
        pending = chosen
        while len(pending):
            drawn = rng.integers(0, n, len(pending))
            clash = (rows[pending, :column] == drawn[:, None]).any(axis=1)
            rows[pending[~clash], column] = drawn[~clash]
            pending = pending[clash]


def rooting_costs(frequencies: np.ndarray, codes: np.ndarray, *, cost: str = "star", coef: float = 0.01,
                  abratio: float = 0.0, genes: Optional[np.ndarray] = None, sampled: int = 0) -> np.ndarray:
    """(k, 7) cost of each rooting (in the order quintet_orders describes) of each quintet's species topology `codes`,
    from its (k, 15) topology frequencies. QR-STAR's shape estimate uses `genes` (each quintet's
    number of genes) and `sampled` (the number of quintets sampled)."""
    rows = np.arange(len(codes))[:, None, None]
    weights = orders.ROOTING_POSITIONS[codes]  # (k, 7, 15)
    w = frequencies[rows, weights]
    result = np.zeros((len(codes), 7))
    for shape in range(3):
        columns = [rooting for rooting, of in enumerate(orders.ROOTING_SHAPES) if of == shape]
        equal, above = orders.pair_weights(shape, cost)
        part = w[:, columns, :]
        if cost == "qr" or abratio != 0.0:
            first, second, scale = (np.array(values) for values in zip(*equal))
            if cost == "star":
                scale = scale * abratio
            result[:, columns] += np.abs(part[:, :, first] - part[:, :, second]) @ scale
        first, second, scale = (np.array(values) for values in zip(*above))
        result[:, columns] += np.maximum(part[:, :, second] - part[:, :, first], 0.0) @ scale
    if cost == "star" and coef != 0.0:
        shapes = estimated_shapes(frequencies, np.asarray(genes), sampled)
        result += coef * (shapes[:, None] != np.array(orders.ROOTING_SHAPES)[None, :])
    return result


def shape_threshold(genes: np.ndarray, sampled: int) -> np.ndarray:
    """QR-STAR's gap below which two sorted frequencies count as equal: 2 sqrt(ln(30 k |Q|) / (2 k))."""
    genes = np.asarray(genes, dtype=np.float64)
    threshold: np.ndarray = 2.0 * np.sqrt(np.log(30.0 * genes * max(sampled, 1)) / (2.0 * genes))
    return threshold


def estimated_shapes(frequencies: np.ndarray, genes: np.ndarray, sampled: int) -> np.ndarray:
    """The shape each quintet's frequencies suggest: with s sorted ascending, pseudo-caterpillar when
    s6 - s5 is below the threshold, else balanced when s8 - s7 is, else caterpillar."""
    ordered = np.sort(frequencies, axis=1)
    threshold = shape_threshold(genes, sampled)
    return np.where(ordered[:, 6] - ordered[:, 5] < threshold, orders.PSEUDO_CATERPILLAR,
                    np.where(ordered[:, 8] - ordered[:, 7] < threshold, orders.BALANCED, orders.CATERPILLAR))


_TAXA_IN_MASK = np.array([bin(mask).count("1") for mask in range(32)])
_CODE_OF_CHERRY_PAIR = np.full(33 * 32, -1, dtype=np.int64)  # index: smaller cherry's mask * 32 + larger's
for (_first, _second), _code in orders.CODE_OF_CHERRIES.items():
    _CODE_OF_CHERRY_PAIR[_first * 32 + _second] = _code


class _Lca:
    """Lowest common ancestors of preorder nodes: a sparse table of the shallowest node over ranges."""

    def __init__(self, tree: CanonicalTree) -> None:
        self.depth = tree.depth
        self.parent = tree.parent
        levels = [np.arange(tree.nodes)]
        span = 1
        while 2 * span <= tree.nodes:
            last = levels[-1]
            left, right = last[:-span], last[span:]
            levels.append(np.where(self.depth[left] <= self.depth[right], left, right))
            span *= 2
        self.levels = levels

    def __call__(self, a: np.ndarray, b: np.ndarray) -> np.ndarray:
        """LCA of leaves a < b: the parent of the shallowest node of a+1..b."""
        length = b - a
        level = np.floor(np.log2(length)).astype(np.int64)
        level = np.where((1 << (level + 1)) <= length, level + 1, level)
        level = np.where((1 << level) > length, level - 1, level)
        best = np.empty(len(a), dtype=np.int64)
        for height in np.unique(level):
            at = level == height
            table = self.levels[height]
            left = table[a[at] + 1]
            right = table[b[at] - (1 << height) + 1]
            best[at] = np.where(self.depth[left] <= self.depth[right], left, right)
        return self.parent[best]


def edge_costs(tree: CanonicalTree, quintets: np.ndarray, frequencies: np.ndarray, *, cost: str = "star",
               coef: float = 0.01, abratio: float = 0.0, genes: Optional[np.ndarray] = None, sampled: int = 0,
               chunk: int = 65536) -> np.ndarray:
    """The total cost of every candidate edge (in canonical order) over the quintets (rank rows) with
    these frequencies."""
    lca = _Lca(tree)
    step = np.zeros(tree.nodes)
    base = 0.0
    genes = np.ones(len(quintets)) if genes is None else np.asarray(genes)
    for start in range(0, len(quintets), chunk):
        stop = start + chunk
        deltas, nodes, top = _quintet_pieces(tree, lca, quintets[start:stop], frequencies[start:stop], cost, coef, abratio,
                                             genes[start:stop], sampled)
        np.add.at(step, nodes, deltas)
        base += float(top.sum())
    # Each node's cost is its parent's plus its own step, level by level from the top: two edges that
    # every quintet roots alike then sum the very same numbers, so their tie is exact (a running sum
    # over the preorder would add and take away the steps of the subtrees between them, and round).
    costs = np.zeros(tree.nodes)
    by_depth = np.argsort(tree.depth, kind="stable")
    bounds = np.searchsorted(tree.depth[by_depth], np.arange(1, tree.depth.max() + 2))
    for low, high in zip(bounds[:-1], bounds[1:]):
        level = by_depth[low:high]
        costs[level] = costs[tree.parent[level]] + step[level]
    total: np.ndarray = (costs + base)[tree.candidates]
    return total


def _quintet_pieces(tree: CanonicalTree, lca: _Lca, quintets: np.ndarray, frequencies: np.ndarray, cost: str, coef: float,
                    abratio: float, genes: np.ndarray, sampled: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Per quintet, the cost differences at the nodes where the rooting of T|q changes (flattened),
    those nodes, and the cost of the rooting every edge above the quintet's top gives."""
    count = len(quintets)
    leaves = tree.leaf_node[quintets]  # (k, 5) nodes, in slot order
    ordered = np.sort(leaves, axis=1)
    joins = np.stack([lca(ordered[:, i], ordered[:, i + 1]) for i in range(4)], axis=1)  # (k, 4)
    members = np.concatenate([leaves, joins], axis=1)  # (k, 9): the restriction's nodes
    size = tree.size
    # below[q, j, s]: slot s's leaf is in the subtree of member j.
    below = (members[:, :, None] <= leaves[:, None, :]) & (leaves[:, None, :] < (members + size[members])[:, :, None])
    masks = (below * (1 << np.arange(5))).sum(axis=2)  # (k, 9)
    # The restriction's parent of each member: its deepest proper ancestor among the joins.
    proper = (joins[:, None, :] < members[:, :, None]) & (members[:, :, None] < (joins + size[joins])[:, None, :])
    depth = np.where(proper, tree.depth[joins][:, None, :], -1)
    up = depth.argmax(axis=2)
    has_parent = depth.max(axis=2) >= 0
    # The species topology of the quintet from its two cherries: a join above two taxa is one, a join
    # above three has the other two as one.
    joined = _TAXA_IN_MASK[masks[:, 5:]]
    cherry = np.where(joined == 2, masks[:, 5:], np.where(joined == 3, masks[:, 5:] ^ 31, 0))
    low = np.where(cherry > 0, cherry, 32).min(axis=1)
    high = cherry.max(axis=1)
    codes = _CODE_OF_CHERRY_PAIR[low * 32 + high]
    costs = rooting_costs(frequencies, codes, cost=cost, coef=coef, abratio=abratio, genes=genes, sampled=sampled)
    normal = np.where(masks & 1, masks ^ 31, masks)
    rows = np.arange(count)[:, None]
    region = np.where(normal == 0, 0, orders.ROOTING_OF_SPLIT[codes[:, None], normal])
    region_cost = costs[rows, region]  # (k, 9); meaningless for the top join (mask 31)
    parent_join = np.take_along_axis(joins, up, axis=1)
    parent_members = 5 + up
    parent_is_top = ~np.take_along_axis(has_parent[:, 5:], up, axis=1)
    parent_cost = np.where(parent_is_top, region_cost, np.take_along_axis(region_cost, parent_members, axis=1))
    first_child = parent_join + 1
    second_child = first_child + size[first_child]
    where = np.where(members >= second_child, second_child, first_child)
    delta = np.where(has_parent, region_cost - parent_cost, 0.0)
    top_child = np.argmax(has_parent & parent_is_top, axis=1)
    top = region_cost[np.arange(count), top_child]
    return delta[has_parent], where[has_parent], top
