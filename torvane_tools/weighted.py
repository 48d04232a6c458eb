"""Quartets weighted by the branch support and branch lengths of the gene trees (Zhang & Mirarab 2022).

A tree that resolves a quartet ab|cd gives it a weight instead of one vote. In the tree restricted
to the four leaves, the internal path joins the two cherries and each leaf hangs from it by its
pendant path:

- support: 1 - prod(1 - s) over the branches of the internal path, s the branch support scaled to
  [0, 1]: the chance that at least one of them is right;
- length: exp(-L), L the summed lengths of the four pendant paths;
- hybrid: the product of the two (weighted ASTRAL's wASTRAL-h, TREE-QMC's --hybrid).

Supports are scaled from (low, high) to [0, 1]: "bootstrap" 0-100, "abayes" 0.333-1, "probability"
0-1, or a (low, high) pair. A support that is missing, not a number or outside (low, high) counts
as low (0 once scaled); a missing length counts as 0. Unresolved quartets weigh nothing. A branch
is identified by the node below it, so the two branches below a root of degree two both count.

This is pure Python, one tree and one listed quartet at a time: meant for chosen quartets, not
whole tables.
"""
import math
import re
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from .errors import InputError, UsageError
from .loading import Path

SCALES: Dict[str, Tuple[float, float]] = {"bootstrap": (0.0, 100.0), "abayes": (0.333, 1.0), "probability": (0.0, 1.0)}
WEIGHTS = ("support", "length", "hybrid")
PAIRINGS = ((0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2))

_TOKEN = re.compile(r"\s*('(?:[^']|'')*'|[(),;:]|[^(),;:\s]+)")


class Tree:
    """One rooted tree as parallel arrays: parent, depth, branch length and support of each node."""

    def __init__(self, newick: str, scale: Tuple[float, float]) -> None:
        self.parent: List[int] = []
        self.length: List[float] = []
        self.support: List[float] = []
        self.leaf: Dict[str, int] = {}
        low, high = scale
        stack: List[int] = []
        last = -1  # the node a label or length after it belongs to
        expect_length = False
        for token in _TOKEN.findall(newick):
            if token == "(":
                stack.append(self._node(stack[-1] if stack else -1))
                last = -1
            elif token in ",)":
                if token == ")":
                    last = stack.pop()
                else:
                    last = -1
            elif token == ":":
                expect_length = True
            elif token == ";":
                break
            elif expect_length:
                expect_length = False
                self.length[last] = _number(token, 0.0)
            elif last >= 0:  # a label after ')': the support of that node's branch
                value = _number(token, low)
                self.support[last] = (value - low) / (high - low) if low <= value <= high else 0.0
            else:
                last = self._node(stack[-1] if stack else -1)
                name = token[1:-1].replace("''", "'") if token.startswith("'") else token
                if name in self.leaf:
                    raise InputError("label '{}' is on two leaves of a tree".format(name))
                self.leaf[name] = last
        self.depth = [0] * len(self.parent)
        for node in range(len(self.parent)):  # parents come before their children
            if self.parent[node] >= 0:
                self.depth[node] = self.depth[self.parent[node]] + 1

    def _node(self, parent: int) -> int:
        self.parent.append(parent)
        self.length.append(0.0)
        self.support.append(0.0)
        return len(self.parent) - 1

    def lca(self, a: int, b: int) -> int:
        while self.depth[a] > self.depth[b]:
            a = self.parent[a]
        while self.depth[b] > self.depth[a]:
            b = self.parent[b]
        while a != b:
            a, b = self.parent[a], self.parent[b]
        return a

    def median(self, a: int, b: int, c: int) -> int:
        """Where the paths between three leaves meet: the deepest of their pairwise LCAs."""
        return max((self.lca(a, b), self.lca(a, c), self.lca(b, c)), key=self.depth.__getitem__)

    def path(self, a: int, b: int) -> Tuple[float, float]:
        """(summed length, product of 1 - support) over the branches between nodes a and b."""
        top = self.lca(a, b)
        length, doubt = 0.0, 1.0
        for node in (a, b):
            while node != top:
                length += self.length[node]
                doubt *= 1.0 - self.support[node]
                node = self.parent[node]
        return length, doubt

    def quartet(self, leaves: Sequence[int], weights: str) -> Optional[Tuple[int, float]]:
        """(code, weight) of the quartet of the four leaves, None when unresolved."""
        for code, (p, q, r, s) in enumerate(PAIRINGS):
            a, b, c, d = leaves[p], leaves[q], leaves[r], leaves[s]
            # ab|cd: a and b meet the rest at one node, c and d at another.
            left, right = self.median(a, b, c), self.median(c, d, a)
            if left == right or left != self.median(a, b, d) or right != self.median(c, d, b):
                continue
            pendant = sum(self.path(leaf, end)[0] for leaf, end in ((a, left), (b, left), (c, right), (d, right)))
            doubt = self.path(left, right)[1]
            support = 1.0 - doubt
            if weights == "support":
                return code, support
            if weights == "length":
                return code, math.exp(-pendant)
            return code, support * math.exp(-pendant)
        return None


def _number(token: str, missing: float) -> float:
    try:
        value = float(token)
    except ValueError:
        return missing
    return value if math.isfinite(value) else missing


def weighted_quartets(
    trees: Union[Path, Sequence[str]],
    subsets: Sequence[Sequence[str]],
    *,
    weights: str = "hybrid",
    support: Union[str, Tuple[float, float]] = "bootstrap",
) -> np.ndarray:
    """The summed weights of the three topologies of each listed quartet: a (k, 3) float64 array,
    columns 12|34, 13|24, 14|23 over the row's slots. trees: a tree file or Newick strings, one
    tree each; a tree lacking a taxon of a row adds nothing to it."""
    if weights not in WEIGHTS:
        raise UsageError("unknown weights '{}'; the weightings are {}".format(weights, ", ".join(WEIGHTS)))
    scale = SCALES.get(support) if isinstance(support, str) else (float(support[0]), float(support[1]))
    if scale is None or not scale[0] < scale[1]:
        raise UsageError("support is one of {} or a (low, high) pair with low < high, got {!r}".format(", ".join(SCALES), support))
    if isinstance(trees, (list, tuple)):
        lines = list(trees)
    else:
        from .bootstrap import read_lines

        lines = read_lines(trees)  # type: ignore[arg-type]
    for row, names in enumerate(subsets):
        if len(names) != 4 or len(set(names)) != 4:
            raise UsageError("subsets[{}]: a quartet is four distinct taxa".format(row))
    sums = np.zeros((len(subsets), 3))
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            tree = Tree(line, scale)
        except InputError as error:
            raise InputError("line {}: {}".format(number, error)) from None
        for row, names in enumerate(subsets):
            leaves = [tree.leaf.get(name, -1) for name in names]
            if min(leaves) < 0:
                continue
            found = tree.quartet(leaves, weights)
            if found is not None:
                sums[row, found[0]] += found[1]
    return sums


def weighted_table(trees: Union[Path, Sequence[str]], subsets: Sequence[Sequence[str]], **options: Any) -> Any:
    """weighted_quartets as a table: t1..t4, then the summed weights 12|34, 13|24, 14|23."""
    from .tables import QUARTET_LABELS, as_frame

    sums = weighted_quartets(trees, subsets, **options)
    named: Dict[str, Any] = {"t{}".format(slot + 1): np.array([row[slot] for row in subsets], dtype=object) for slot in range(4)}
    named.update({label: sums[:, code] for code, label in enumerate(QUARTET_LABELS)})
    return as_frame(named)
