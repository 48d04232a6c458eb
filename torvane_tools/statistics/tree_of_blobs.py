"""TINNIK's tree of blobs: the distance tree of the TINNIK distance, with its short edges contracted.

The tree is the balanced minimum evolution tree of the distance (Desper & Gascuel 2002), the criterion
of FastME and of ape's fastme.bal, which MSCquartets' TINNIK uses: a neighbour-joining start improved by
balanced NNI moves until none shortens the tree, with balanced edge lengths. On a distance that a tree
fits exactly (as the TINNIK distance of data that fit a tree of blobs does) that tree and its lengths
are the answer whatever the search; elsewhere FastME's further SPR moves may find another local
optimum. Then, as MSCquartets' collapseEdges and ape's di2multi do, every edge shorter than `delta` is
given length 0 and inner edges shorter than 1e-8 are contracted, so blobs become polytomies.
"""
from typing import Any, Dict, List, Sequence, Tuple

import numpy as np

from ..errors import UsageError
from ..moved import renamed_keywords
from .tinnik import tinnik_distances

# ape's di2multi contracts inner edges shorter than this.
CONTRACTED_BELOW = 1e-8


@renamed_keywords(test="tree_test")
def tinnik_tree_of_blobs(tests: Any, alpha: float = 0.05, beta: float = 0.80, tree_test: str = "T3", seed: Any = None,
                         delta: float = 2.0) -> str:
    """The tree of blobs of a tested quartet table as Newick text: the balanced minimum evolution tree of
    tinnik_distances(tests, alpha, beta, tree_test, seed), edges shorter than delta (MSCquartets' default 2)
    contracted. Rooted at the node next to the first taxon, as ape writes an unrooted tree."""
    taxa, matrix = tinnik_distances(tests, alpha, beta, tree_test=tree_test, seed=seed)
    return distance_tree_text(taxa, matrix, delta)


def distance_tree_text(taxa: Sequence[str], matrix: Any, delta: float = 0.0) -> str:
    """The balanced minimum evolution tree of a distance matrix over taxa as Newick text, edges shorter
    than delta set to 0 and inner edges shorter than 1e-8 contracted."""
    from .. import _native

    delta = float(delta)
    if not np.isfinite(delta):
        raise UsageError("delta must be a finite number, got {!r}".format(delta))
    matrix = np.ascontiguousarray(matrix, dtype=np.float64)
    n = len(taxa)
    if matrix.shape != (n, n):
        raise UsageError("the distance matrix is {}, not {} x {} as the taxa".format(matrix.shape, n, n))
    if n < 3:
        raise UsageError("a distance tree needs at least 3 taxa, got {}".format(n))
    ends, lengths = _native.balanced_minimum_evolution(matrix.tobytes(), n)
    lengths = np.where(lengths[:, 0] >= delta, lengths[:, 0], 0.0)
    return _newick(list(taxa), ends, lengths)


def _newick(taxa: List[str], ends: np.ndarray, lengths: np.ndarray) -> str:
    n = len(taxa)
    nodes = len(ends) + 1
    # Inner nodes joined by a contracted edge become one: each points at its group's first node.
    group = list(range(nodes))

    def find(node: int) -> int:
        while group[node] != node:
            group[node] = group[group[node]]
            node = group[node]
        return node

    kept = []
    for (a, b), length in zip(ends.tolist(), lengths.tolist()):
        if a >= n and b >= n and length < CONTRACTED_BELOW:
            group[max(find(a), find(b))] = min(find(a), find(b))
        else:
            kept.append((a, b, length))
    neighbours: Dict[int, List[Any]] = {}
    for a, b, length in kept:
        a, b = find(a), find(b)
        neighbours.setdefault(a, []).append((b, length))
        neighbours.setdefault(b, []).append((a, length))
    smallest: Dict[Tuple[int, int], int] = {}

    def first_taxon(node: int, parent: int) -> int:
        if node < n:
            return node
        if (node, parent) not in smallest:
            smallest[node, parent] = min(first_taxon(other, node) for other, _ in neighbours[node] if other != parent)
        return smallest[node, parent]

    def text(node: int, parent: int, length: float) -> str:
        if node < n:
            return "{}:{}".format(newick_label(taxa[node]), _number(length))
        children = sorted((first_taxon(other, node), other, child_length)
                          for other, child_length in neighbours[node] if other != parent)
        inner = ",".join(text(other, node, child_length) for _, other, child_length in children)
        return "({}):{}".format(inner, _number(length))

    root, root_length = neighbours[0][0]
    children = sorted((first_taxon(other, root), other, length) for other, length in neighbours[root] if other != 0)
    parts = ["{}:{}".format(newick_label(taxa[0]), _number(root_length))]
    parts += [text(other, root, length) for _, other, length in children]
    return "(" + ",".join(parts) + ");"


def newick_label(name: str) -> str:
    """A taxon name as Newick writes it: bare when it can be, else in single quotes, inner quotes doubled."""
    if name and not any(special in name for special in "()[]':;, \t\r\n"):
        return name
    return "'" + name.replace("'", "''") + "'"


def _number(value: float) -> str:
    """The shortest text that reads back as the value, without a trailing '.0' (11, not 11.0)."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text
