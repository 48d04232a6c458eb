"""Weighted quartet support of a species tree's branches: each gene's one-per-group quartets weighed as
the weighted tables weigh them (torvane_tools.tables.weighted: support, length or hybrid, supports scaled
from their range), summed per branch and arrangement, then normalised by a tool's rule.

Per gene g and branch, w_i(g) is the summed weight of the one-per-group quartets g resolves as
arrangement i, m_g = |L∩g||R∩g||S∩g||O∩g| as unweighted. The rules (score_species_tree's
normalisation):

- "astral": each gene's w_i(g) divided by its m_g, as the unweighted rule divides its counts; EN as
  the unweighted rule gives it (genes with m_g > 0, then f1 + f2 + f3 where they differ by more than
  0.001, which weights below 1 make the usual case). With every support at the top of its range and
  no lengths, every resolved quartet weighs 1 and the scores are the unweighted ones. (ASTRAL itself
  has no weighted mode; this is its rule applied to weights.)
- "treeqmc": TREE-QMC's weighted modes (src/species_tree.cpp @ e577f8c, get_qfreq_around_branch,
  the branch "similar to weighted ASTRAL"): f_i = W_i sqrt(G / Q), G the genes whose summed weight
  s_g exceeds 1e-9 (W_i, s_g, Q below), EN = f1 + f2 + f3.
- "aster": weighted ASTER's (wastral, src/genetreewithhybridweight.hpp @ 34f962a,
  Quadrupartition::score): with W_i = sum_g w_i(g), s_g = w_1(g) + w_2(g) + w_3(g), S = sum_g s_g and
  Q = sum_g s_g^2, f_i = W_i S / Q (0 when 2 S^2 < Q), so that EN = f1 + f2 + f3 = S^2 / Q, the
  effective number of equally weighted genes.

Neither weighted rule reduces to its tool's unweighted one: at full supports and no lengths they
scale the summed counts as a whole (by S / Q or sqrt(G / Q)) where the unweighted rules divide each
gene's counts by its own total; they agree when every gene resolves as many one-per-group quartets.

The weights come from pairwise path sums of each gene tree, read unrooted: for a quartet ab|cd the
pendant paths sum to d(a,b) + d(c,d) in branch lengths, and the internal path's sums (of log(1 - s)
and of the supports at 1) are (P(a,c) + P(b,d) - P(a,b) - P(c,d)) / 2 of the pairwise path sums P.
The matrices are made per gene (numpy, O(nodes x leaves^2)); every one-per-group quartet of each
gene is then weighed natively (torvane_tools._native.weighted_branch_sums): O(m_g) per gene and
branch, against the unweighted count's O(nodes x degree).
"""
import gzip
import math
import os
from typing import Any, Dict, List, Sequence, Tuple

import numpy as np

from ..errors import InputError
from .annotated_newick import read_species_tree

Scale = Tuple[float, float]


class WeighedGene:
    """One gene tree's leaves (taxon ids) and its leaf-by-leaf path sums: edges, exp(-length) (0 where
    a path crosses an infinite length), log(1 - s) over branches of support s < 1, and branches of
    support 1."""

    __slots__ = ("taxa", "edges", "factor", "log_doubt", "certain")

    def __init__(self, taxa: np.ndarray, edges: np.ndarray, factor: np.ndarray, log_doubt: np.ndarray,
                 certain: np.ndarray) -> None:
        self.taxa = taxa
        self.edges = edges
        self.factor = factor
        self.log_doubt = log_doubt
        self.certain = certain


def gene_texts(text: str) -> List[str]:
    """The trees of a Newick text, one per ';' outside quotes and comments."""
    trees, start, quoted, comment = [], 0, False, False
    for index, char in enumerate(text):
        if comment:
            comment = char != "]"
        elif char == "'":
            quoted = not quoted
        elif not quoted and char == "[":
            comment = True
        elif not quoted and char == ";":
            trees.append(text[start:index + 1].strip())
            start = index + 1
    return [tree for tree in trees if tree != ";"]


def read_gene_text(path: Any) -> str:
    """A tree file's text, gzip-compressed or not."""
    with open(path, "rb") as raw:
        data = raw.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise InputError("{}: not UTF-8 text".format(os.fspath(path))) from None


def weigh_gene(text: str, taxon_id: Dict[str, int], weights: str, scale: Scale, source: str) -> WeighedGene:
    tree = read_species_tree(text, source, internal_labels=True)
    count = len(tree.parent)
    leaves = [v for v in range(count) if not tree.children[v]]
    supports = weights != "length"
    lengths = weights != "support"
    low, high = scale
    edge_length = np.zeros(count)
    edge_doubt = np.zeros(count)
    edge_certain = np.zeros(count)
    for v in range(1, count):
        value = tree.length[v]
        if lengths and value is not None and not math.isnan(value):
            edge_length[v] = max(value, 0.0)
        if supports and tree.children[v]:
            edge_doubt[v], edge_certain[v] = _doubt(tree.name[v], low, high)
    root_children = tree.children[0]
    if supports and len(root_children) == 2:
        # The root's two branches are one: the larger support, or none when it ends in a leaf.
        left, right = root_children
        both_internal = bool(tree.children[left]) and bool(tree.children[right])
        best = max(_scaled(tree.name[left], low, high), _scaled(tree.name[right], low, high)) if both_internal else 0.0
        edge_doubt[left], edge_certain[left] = (0.0, 1.0) if best >= 1.0 else (math.log1p(-best), 0.0)
        edge_doubt[right], edge_certain[right] = 0.0, 0.0
    # Path sums from the root's: X(i) + X(j) - 2 X(lca(i, j)) for each per-branch value X sums; the
    # leaves are in preorder, so each clade's leaves are one run and each LCA fills blocks of pairs.
    infinite = np.isinf(edge_length)
    values = np.stack([np.ones(count), np.where(infinite, 0.0, edge_length), infinite.astype(np.float64), edge_doubt,
                       edge_certain])
    values[:, 0] = 0.0  # the root has no branch
    from_root = values.copy()
    first = [0] * count  # each clade's first leaf position, and one past its last
    last = [0] * count
    for v in range(1, count):
        from_root[:, v] += from_root[:, tree.parent[v]]
    for position, leaf in enumerate(leaves):
        first[leaf], last[leaf] = position, position + 1
    for v in reversed(range(count)):
        if tree.children[v]:
            first[v], last[v] = first[tree.children[v][0]], last[tree.children[v][-1]]
    meeting = np.zeros((len(leaves), len(leaves)), dtype=np.intp)
    for v in range(count):
        for child in tree.children[v]:
            meeting[first[child]:last[child], last[child]:last[v]] = v
            meeting[last[child]:last[v], first[child]:last[child]] = v
    at_leaves = from_root[:, leaves]
    sums = at_leaves[:, :, None] + at_leaves[:, None, :] - 2.0 * from_root[:, meeting]
    edges, length, crossing, log_doubt, certain = (np.ascontiguousarray(part) for part in sums)
    length[crossing > 0.5] = math.inf
    names = [tree.name[leaf] for leaf in leaves]
    missing = [name for name in names if name not in taxon_id]
    if missing:
        raise InputError("{}: taxa the gene trees lack: {}".format(source, ", ".join(missing)))
    return WeighedGene(np.array([taxon_id[name] for name in names], dtype=np.int32), np.ascontiguousarray(edges),
                       np.exp(-length), np.ascontiguousarray(log_doubt), np.ascontiguousarray(certain))


def _scaled(label: str, low: float, high: float) -> float:
    try:
        value = float(label)
    except ValueError:
        return 0.0
    if math.isnan(value) or value < low or value > high:
        return 0.0
    return (value - low) / (high - low)


def _doubt(label: str, low: float, high: float) -> Tuple[float, float]:
    s = _scaled(label, low, high)
    return (0.0, 1.0) if s >= 1.0 else (math.log1p(-s), 0.0)


def weighted_branch_quartets(genes: Sequence[WeighedGene], rows: bytes, taxon_count: int, weights: str,
                             threads: int = 1) -> np.ndarray:
    """TreeSet.branch_quartets' layout, weighted: (branches, genes, 4) float64, the summed weights of
    AB|CD, AD|BC, AC|BD and m_g, for colour rows of taxon_count bytes (native, the lock released;
    threads 0 for every usable core)."""
    from .._native import weighted_branch_sums

    sizes = np.array([len(gene.taxa) for gene in genes], dtype=np.int64)
    leaf_start = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    matrix_start = np.concatenate([[0], np.cumsum(sizes * sizes)]).astype(np.int64)

    def joined(key: str) -> bytes:
        parts = [np.ascontiguousarray(getattr(gene, key), dtype=np.float64).ravel() for gene in genes]
        return np.concatenate(parts).tobytes() if parts else b""

    taxa = np.concatenate([gene.taxa for gene in genes]).astype(np.int32) if genes else np.zeros(0, dtype=np.int32)
    sums = weighted_branch_sums(leaf_start.tobytes(), taxa.tobytes(), matrix_start.tobytes(), joined("edges"),
                                joined("factor"), joined("log_doubt"), joined("certain"), rows, taxon_count,
                                weights != "length", weights != "support", threads)
    return sums.reshape(len(rows) // taxon_count if taxon_count else 0, len(genes), 4)


def aster_weighted(shown: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """(f, EN) by weighted ASTER's rule from (branches, genes, 3) summed weights."""
    totals = shown.sum(axis=1)
    per_gene = shown.sum(axis=2)
    s = per_gene.sum(axis=1)
    q = (per_gene * per_gene).sum(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = np.where((s * s * 2 >= q) & (q > 0), s / q, 0.0)
    f = totals * scale[:, None]
    return f, (f[:, 0] + f[:, 1]) + f[:, 2]


def treeqmc_weighted(shown: np.ndarray) -> np.ndarray:
    """f by TREE-QMC's weighted rule from (branches, genes, 3) summed weights."""
    per_gene = shown.sum(axis=2)
    genes = (per_gene > 1e-9).sum(axis=1)
    q = (per_gene * per_gene).sum(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = np.where(q > 0, np.sqrt(genes / q), 1.0)
    scaled: np.ndarray = shown.sum(axis=1) * scale[:, None]
    return scaled
