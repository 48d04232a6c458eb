"""One unrooted binary species tree: read from Newick, laid out canonically, written rooted on an edge.

The tree is held as parallel arrays over nodes and edges. Whatever way the text writes it (rooted
anywhere, children in any order), the canonical layout is the same: the taxa ranked by name, the
tree hung from a point on the pendant edge of the first taxon, children ordered by the smallest
rank below them, nodes numbered in preorder. Everything that is computed on the layout, and so every
cost and ranking, does not depend on how the input was written.
"""
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..errors import InputError

_DELIMITERS = "(),:;["


class NewickTree:
    """The unrooted tree as written: per node its label text ('' for none) and its edges; per edge its
    two nodes, its length text (None when the text gives none) and the label of the internal node the
    text wrote below it (a support, which belongs to the edge: rooted elsewhere, it stays with the
    edge). Leaves are the nodes of degree 1."""

    def __init__(self, labels: List[str], ends: List[Tuple[int, int]], lengths: List[Optional[str]],
                 edge_labels: List[str]) -> None:
        self.labels = labels
        self.ends = ends
        self.lengths = lengths
        self.edge_labels = edge_labels
        self.edges_at: List[List[int]] = [[] for _ in labels]
        for edge, (a, b) in enumerate(ends):
            self.edges_at[a].append(edge)
            self.edges_at[b].append(edge)

    def other(self, edge: int, node: int) -> int:
        a, b = self.ends[edge]
        return b if a == node else a


def read_species_tree(text: str, source: str = "the species tree") -> NewickTree:
    """The one tree of `text`, unrooted: a root of two children becomes one edge (lengths summed).
    Raises InputError for text that is not one tree, a tree that is not binary once unrooted, an
    unlabelled or repeated leaf, or fewer than five leaves."""
    parent, labels, lengths = _parse(text, source)
    children: List[List[int]] = [[] for _ in labels]
    for node, up in enumerate(parent):
        if up >= 0:
            children[up].append(node)
    ends: List[Tuple[int, int]] = []
    edge_lengths: List[Optional[str]] = []
    edge_labels: List[str] = []
    root = 0
    top = children[root]
    below = [labels[node] if children[node] else "" for node in range(len(labels))]
    for node in range(1, len(labels)):
        if parent[node] != root or len(top) != 2:
            ends.append((parent[node], node))
            edge_lengths.append(lengths[node])
            edge_labels.append(below[node])
    if len(top) == 2:
        ends.append((top[0], top[1]))
        edge_lengths.append(_summed(lengths[top[0]], lengths[top[1]]))
        edge_labels.append(below[top[0]] or below[top[1]])
    tree = NewickTree(labels, ends, edge_lengths, edge_labels)
    kept = [node for node in range(len(labels)) if tree.edges_at[node]]
    for node in kept:
        degree = len(tree.edges_at[node])
        if degree == 2 or degree > 3:
            raise InputError("{} is not binary: a node of {} branches once unrooted (a polytomy or a node of one child)".format(
                source, degree))
    leaves = [node for node in kept if len(tree.edges_at[node]) == 1]
    names = [labels[node] for node in leaves]
    if any(not name for name in names):
        raise InputError("{} has a leaf without a label".format(source))
    if len(set(names)) != len(names):
        repeated = sorted({name for name in names if names.count(name) > 1})
        raise InputError("{} repeats the label {}".format(source, repeated[0]))
    if len(names) < 5:
        raise InputError("{} has {} taxa: rooting by quintets needs at least five".format(source, len(names)))
    return tree


def _summed(first: Optional[str], second: Optional[str]) -> Optional[str]:
    if first is None and second is None:
        return None
    return repr(float(first or 0.0) + float(second or 0.0))


def _parse(text: str, source: str) -> Tuple[List[int], List[str], List[Optional[str]]]:
    """Parent, label text and length text of each node, in order of appearance (the root first)."""
    parent: List[int] = [-1]
    labels: List[str] = [""]
    lengths: List[Optional[str]] = [None]
    current = 0
    depth = 0
    at = 0
    ended = False
    size = len(text)
    while at < size:
        char = text[at]
        if char.isspace():
            at += 1
        elif char == "[":
            close = text.find("]", at)
            at = size if close < 0 else close + 1
        elif ended:
            raise InputError("{} holds more than one tree".format(source))
        elif char == "(":
            parent.append(current)
            labels.append("")
            lengths.append(None)
            current = len(parent) - 1
            depth += 1
            at += 1
        elif char == ",":
            if depth == 0:
                raise InputError("{} is not one Newick tree: ',' outside parentheses".format(source))
            parent.append(parent[current])
            labels.append("")
            lengths.append(None)
            current = len(parent) - 1
            at += 1
        elif char == ")":
            if depth == 0:
                raise InputError("{} is not one Newick tree: unbalanced ')'".format(source))
            current = parent[current]
            depth -= 1
            at += 1
        elif char == ":":
            at += 1
            start = at
            while at < size and text[at] not in _DELIMITERS and not text[at].isspace():
                at += 1
            lengths[current] = text[start:at]
            try:
                float(lengths[current] or "")
            except ValueError:
                raise InputError("{}: the branch length '{}' is not a number".format(source, lengths[current])) from None
        elif char == ";":
            if depth != 0:
                raise InputError("{} is not one Newick tree: unbalanced '('".format(source))
            ended = True
            at += 1
        else:
            start = at
            if char == "'":
                at += 1
                while at < size:
                    if text[at] == "'":
                        if at + 1 < size and text[at + 1] == "'":
                            at += 2
                            continue
                        break
                    at += 1
                at += 1
            else:
                while at < size and text[at] not in _DELIMITERS:
                    at += 1
            labels[current] = text[start:at].strip()
    if depth != 0:
        raise InputError("{} is not one Newick tree: unbalanced '('".format(source))
    if len(parent) == 1:
        raise InputError("{} holds no tree".format(source))
    return parent, labels, lengths


class CanonicalTree:
    """The tree hung from a point s on the pendant edge of its first taxon t0, in preorder.

    Node 0 is s, node 1 is t0 and node 2 its neighbour y0; the pendant edge of t0 is nodes 1 and 2,
    every other edge is its lower node. `names` are the taxa sorted; rank r is names[r]. Arrays over
    nodes: parent, size (of the subtree, in nodes), depth, leaf_low/leaf_high (the subtree's leaves
    are positions leaf_low..leaf_high-1 of leaf_order), edge (the NewickTree edge above the node).
    leaf_node[r] is the node of taxon r, leaf_order[i] the rank of the i-th leaf in preorder.
    Candidate root edges are the nodes 2..nodes-1 (node 2 standing for the pendant edge of t0)."""

    def __init__(self, tree: NewickTree) -> None:
        leaves = [node for node, edges in enumerate(tree.edges_at) if len(edges) == 1]
        self.names: List[str] = sorted(tree.labels[node] for node in leaves)
        rank_of = {name: rank for rank, name in enumerate(self.names)}
        first = next(node for node in leaves if tree.labels[node] == self.names[0])
        pendant = tree.edges_at[first][0]
        # Smallest rank under each node when the tree hangs from t0's pendant edge: postorder by an
        # explicit stack, then children sorted by it.
        below: List[Tuple[int, int]] = []  # (node, edge above it), in preorder from y0
        stack = [(tree.other(pendant, first), pendant)]
        while stack:
            node, up = stack.pop()
            below.append((node, up))
            stack.extend((tree.other(edge, node), edge) for edge in tree.edges_at[node] if edge != up)
        smallest: Dict[int, int] = {}
        for node, up in reversed(below):
            kids = [tree.other(edge, node) for edge in tree.edges_at[node] if edge != up]
            smallest[node] = min(smallest[kid] for kid in kids) if kids else rank_of[tree.labels[node]]
        count = len(below) + 2
        parent = np.zeros(count, dtype=np.int64)
        depth = np.zeros(count, dtype=np.int64)
        edge = np.full(count, pendant, dtype=np.int64)
        origin = np.full(count, first, dtype=np.int64)
        parent[0] = -1
        depth[1] = 1
        order: List[Tuple[int, int, int]] = [(tree.other(pendant, first), pendant, 0)]
        at = 2
        while order:
            node, up, above = order.pop()
            parent[at], depth[at], edge[at], origin[at] = above, depth[above] + 1, up, node
            downward = sorted(((smallest[tree.other(e, node)], e) for e in tree.edges_at[node] if e != up), reverse=True)
            order.extend((tree.other(e, node), e, at) for _, e in downward)
            at += 1
        self.tree = tree
        self.parent = parent
        self.depth = depth
        self.edge = edge
        self.origin = origin  # the NewickTree node of each node (s stands on t0's pendant edge)
        is_leaf = np.zeros(count, dtype=bool)
        is_leaf[1] = True
        is_leaf[2:] = [len(tree.edges_at[node]) == 1 for node in origin[2:]]
        size = np.ones(count, dtype=np.int64)
        leaves_under = is_leaf.astype(np.int64)
        for node in range(count - 1, 0, -1):
            size[parent[node]] += size[node]
            leaves_under[parent[node]] += leaves_under[node]
        self.size = size
        self.is_leaf = is_leaf
        self.leaf_low = np.cumsum(is_leaf) - is_leaf
        self.leaf_high = self.leaf_low + leaves_under
        leaf_nodes = np.flatnonzero(is_leaf)
        self.leaf_order = np.array([rank_of[tree.labels[node]] for node in origin[leaf_nodes]], dtype=np.int64)
        self.leaf_node = np.zeros(len(self.names), dtype=np.int64)
        self.leaf_node[self.leaf_order] = leaf_nodes
        self.nodes = count

    @property
    def candidates(self) -> np.ndarray:
        """The nodes that stand for the candidate root edges, one an edge, in canonical order."""
        return np.arange(2, self.nodes)

    def clade(self, node: int) -> List[str]:
        """The taxa below `node`, sorted."""
        return sorted(self.names[rank] for rank in self.leaf_order[self.leaf_low[node]:self.leaf_high[node]])

    def rooted_newick(self, node: int) -> str:
        """The tree rooted on the edge above `node` (a candidate), that edge's length split in half and
        its support written on both halves, every other length and support on its edge as written; the
        side with more taxa first."""
        tree = self.tree
        edge = int(self.edge[node])
        a, b = tree.ends[edge]
        length = tree.lengths[edge]
        half = None if length is None else repr(float(length) / 2)
        below = self.leaf_high[node] - self.leaf_low[node]
        lower = int(self.origin[node])
        sides = [(lower, a if lower == b else b), (a if lower == b else b, lower)]
        if 2 * below <= len(self.names):  # t0 is never below: at a tie its side comes first
            sides.reverse()
        support = tree.edge_labels[edge]
        return "(" + ",".join(_written(tree, top, away, half, support) for top, away in sides) + ");"


def _written(tree: NewickTree, top: int, away: int, length: Optional[str], support: str) -> str:
    """Newick text of the side of `top` that does not hold `away`, with `length` and, for an internal
    node, `support` above it."""
    pieces: List[str] = []
    # Each item: (what to write, the node, the node it is reached from, the length and label above it).
    stack: List[Tuple[str, int, int, Optional[str], str]] = [("open", top, away, length, support)]
    while stack:
        kind, node, came, above, label = stack.pop()
        if kind == "close":
            pieces.append(")" + label + ("" if above is None else ":" + above))
            continue
        if kind == "comma":
            pieces.append(",")
            continue
        edges = [edge for edge in tree.edges_at[node] if tree.other(edge, node) != came]
        if not edges:
            pieces.append(tree.labels[node] + ("" if above is None else ":" + above))
            continue
        pieces.append("(")
        stack.append(("close", node, came, above, label))
        for index in range(len(edges) - 1, -1, -1):
            edge = edges[index]
            stack.append(("open", tree.other(edge, node), node, tree.lengths[edge], tree.edge_labels[edge]))
            if index:
                stack.append(("comma", node, node, None, ""))
    return "".join(pieces)


def canonical_tree(text: str, source: str = "the species tree") -> CanonicalTree:
    return CanonicalTree(read_species_tree(text, source))


def ranks_of(tree: CanonicalTree, rows: Sequence[Sequence[str]]) -> np.ndarray:
    """(k, 5) ranks of rows of five distinct taxon names of the tree; InputError naming a bad row."""
    rank_of = {name: rank for rank, name in enumerate(tree.names)}
    ranks = np.zeros((len(rows), 5), dtype=np.int64)
    for index, row in enumerate(rows):
        names = [str(name).strip() for name in row]
        if len(names) != 5 or len(set(names)) != 5:
            raise InputError("quintet {} is not five distinct taxa: {}".format(index + 1, ",".join(names)))
        unknown = [name for name in names if name not in rank_of]
        if unknown:
            raise InputError("quintet {} names '{}', not a taxon of the species tree".format(index + 1, unknown[0]))
        ranks[index] = [rank_of[name] for name in names]
    return ranks
