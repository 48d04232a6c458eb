"""Branch lengths of a species tree in substitutions a site from the branch lengths of gene-family
trees, by CASTLES-Pro (Tabatabaee et al.), as ASTRAL-Pro 3 computes them (its SULength).

Each family is rooted and tagged as astral_pro roots it, its root's two edges each given half of the
one edge they make. For a species-tree branch and its four groups a (the rest), b (the sister clade),
c (the second child clade) and d (the first), the family's quartets of one leaf of each group are
summed for each topology ab|cd, ac|bd, ad|bc: their number, the lengths of their internal paths and
the lengths from each leaf to the internal path. Each speciation adds the quartets whose four leaves
meet there; below it a duplication counts as the mean of its two children, its edge joined to the
kept one, and copies are counted whole (a species one child of a duplication holds, half a copy,
makes no quartet through it), as astral-pro3 counts them (torvane_tools._native.quartet_length_sums).
From these sums CASTLES-Pro estimates the branch's own length, and those of a leaf child or a leaf
sister, from the quartets that agree with the branch (m) and those that do not (n). A branch's own
length does not depend on where the species tree is rooted; a leaf's does (it is estimated at its
parent's branch, in astral-pro3's rooting).

astral-pro3's arithmetic is followed throughout: its Lambert W by bisection, a gene length of 1000 and
the number of families for its weights, the absolute values it writes. The branch above the root's
clade (the root's leaf, the outgroup, beside it) is the mean, over the families, of the outgroup's
edge in one single-copy tree drawn from each family (each duplication keeping one child by a draw of
astral-pro3's random stream after its rootings), lengths read back at six decimals as astral-pro3
writes them; a family whose draw holds no outgroup is left out.
"""
import math
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from .families import CRandom, FamilyTree, Tagging, _postorder_left_first

GENE_LENGTH = 1000.0


def astral_lengths(tagging: Tagging) -> List[float]:
    """The edge lengths astral-pro3 gives a rooted family, by node: none read as 0, the root's two
    edges each half of their sum (the one edge of the unrooted tree they make)."""
    lengths = [0.0 if edge is None else edge for edge in tagging.length]
    first, second = tagging.left[0], tagging.right[0]
    if first >= 0:
        lengths[first] = lengths[second] = (lengths[first] + lengths[second]) / 2
    return lengths


class FamilyArrays:
    """One tagged family in post-order for the native counts: children, a leaf's species (its index
    in tagging.species), duplications, and the edge lengths astral-pro3 gives (astral_lengths)."""

    __slots__ = ("left", "right", "leaf_species", "duplication", "length")

    def __init__(self, tagging: Tagging) -> None:
        left, right = tagging.left, tagging.right
        order = _postorder_left_first(left, right)
        position = np.empty(len(order), dtype=np.int64)
        position[order] = np.arange(len(order))
        lengths = astral_lengths(tagging)
        ordered = np.array(order, dtype=np.int64)
        new_left = np.array([left[node] for node in order], dtype=np.int64)
        new_right = np.array([right[node] for node in order], dtype=np.int64)
        internal = new_left >= 0
        new_left[internal] = position[new_left[internal]]
        new_right[internal] = position[new_right[internal]]
        self.left = new_left.astype(np.int32)
        self.right = new_right.astype(np.int32)
        self.leaf_species = np.array([tagging.below[node].bit_length() - 1 if left[node] < 0 else -1 for node in order], dtype=np.int32)
        self.duplication = np.array(tagging.duplication, dtype=np.int8)[ordered]
        self.length = np.array(lengths, dtype=np.float64)[ordered]


def quartet_length_sums(tagging: Tagging, colours: np.ndarray, species_index: Dict[str, int],
                        arrays: Optional[FamilyArrays] = None) -> np.ndarray:
    """(K, 3, 6) sums of one family for K colourings (`colours` (K, species) with 0..3 for a..d and -1
    for none, `species_index` the column of each species name): per topology ab|cd, ac|bd, ad|bc the
    quartets, their internal lengths, and the lengths from their a, b, c and d leaves."""
    from .. import _native

    family = arrays if arrays is not None else FamilyArrays(tagging)
    columns = [species_index[name] for name in tagging.species]
    local = np.ascontiguousarray(colours[:, columns], dtype=np.int8)
    sums: np.ndarray = _native.quartet_length_sums(
        family.left.tobytes(), family.right.tobytes(), family.leaf_species.tobytes(), family.duplication.tobytes(),
        family.length.tobytes(), local.tobytes(), max(1, len(columns)))
    return sums.reshape(-1, 3, 6)


def _safe_div(numerator: float, denominator: float) -> float:
    return 0.0 if denominator == 0 else numerator / denominator


def _div(numerator: float, denominator: float) -> float:
    """numerator / denominator as a double divides (an infinity or NaN for a zero denominator)."""
    if denominator != 0:
        return numerator / denominator
    if numerator == 0 or math.isnan(numerator):
        return math.nan
    return math.copysign(math.inf, numerator) * math.copysign(1.0, denominator)


def lambert_w(x: float, error: float = 1e-9) -> float:
    """The principal branch of Lambert's W at x (-1/e <= x), by bisection as astral-pro3 finds it."""
    if x > math.e:
        low, high = 1.0, math.log(x)
    else:
        low, high = -1.0, 1.0
    while low + error < high and high - low > low * error:
        middle = (low + high) / 2.0
        if middle * math.exp(middle) < x:
            low = middle
        else:
            high = middle
    return low


class CastlesLengths:
    """CASTLES-Pro's lengths about one branch: its own (`branch`), and those of its first and second
    child and its sister, used where that is a leaf (or, for the sister, the root's clade's leaf)."""

    __slots__ = ("branch", "first", "second", "sister")

    def __init__(self, sums: np.ndarray, gene_trees: int, gene_length: float = GENE_LENGTH) -> None:
        # sums[topology] = (quartets, internal, from a, from b, from c, from d); topology 0 agrees with
        # the branch. a is the rest (O), b the sister (S), c the second child (R), d the first (L).
        balanced = [row if row[0] >= 1e-6 else np.zeros(6) for row in sums]
        m_count, m_internal = float(balanced[0][0]), float(balanced[0][1])
        n_count = float(balanced[1][0]) + float(balanced[2][0])

        def n_mean(column: int) -> float:
            return _safe_div(float(balanced[1][column]) + float(balanced[2][column]), n_count)

        p = (m_count - 0.5 * (1.0 + n_count)) / (n_count + m_count + 1)
        d = -math.log(1.0 - p)
        lm_i = _safe_div(m_internal, m_count)
        ln_i = n_mean(1)
        lm_first, ln_first = _safe_div(float(balanced[0][5]), m_count), n_mean(5)
        lm_second, ln_second = _safe_div(float(balanced[0][4]), m_count), n_mean(4)
        lm_sister, ln_sister = _safe_div(float(balanced[0][3]), m_count), n_mean(3)
        delta = _safe_div(lm_i - ln_i, ln_i + 1.0 / gene_length)
        if delta > 0 and ln_i > 0:
            length = (delta + lambert_w(-1.0 / 3.0 * math.exp(-delta - 1.0) * (2.0 * delta + 3.0)) + 1.0) * ln_i
        else:
            # Too little signal for the estimate: a mean of the quartets' own length and the estimate at
            # a small delta, weighted by the number of families.
            delta = 1e-03
            lambert = (delta + lambert_w(-1.0 / 3.0 * math.exp(-delta - 1.0) * (2.0 * delta + 3.0)) + 1.0) * ln_i
            threshold = math.log10(gene_trees)
            w_mean, w_lambert = threshold * d, _div(1.0, threshold * d)
            length = _div(w_mean * lm_i + w_lambert * lambert, w_mean + w_lambert)
        mu = _div(length, d)

        def child(lm: float, ln: float) -> float:
            return ln + _div(mu * (d - p) + (lm - ln) * (1.0 - 2.0 / 3.0 * (1.0 - p)), 1.0 - 4.0 / 5.0 * (1.0 - p)) - length

        self.branch = abs(length)
        self.first = abs(child(lm_first, ln_first))
        self.second = abs(child(lm_second, ln_second))
        self.sister = abs(ln_sister - 1.0 / 3.0 * (2.0 - _div(1.0, p + 1.0)) * (lm_sister - ln_sister))


def outgroup_length(tagged: Sequence[Tagging], outgroup: str, seed: int) -> float:
    """The mean outgroup edge of one single-copy tree drawn from each family, as the module docstring
    says; NaN when no draw holds the outgroup."""
    draws = CRandom(seed)
    for _ in range(sum(tagging.draws for tagging in tagged)):
        draws.draw()
    total, count = 0.0, 0
    for tagging in tagged:
        left = tagging.left
        written = [float("{:.6f}".format(edge)) for edge in astral_lengths(tagging)]
        try:
            mine = tagging.species.index(outgroup)
        except ValueError:
            mine = -1
        # The drawn tree's root, its children's lengths, and the outgroup's leaf with its parent there.
        root = -1
        beside: List[float] = []
        found: Tuple[int, int] = (-1, -1)
        stack: List[Tuple[int, int]] = [(0, -1)]
        while stack:
            node, up = stack.pop()
            if left[node] >= 0 and tagging.duplication[node]:
                large, small = _larger_first(tagging, node)
                stack.append((large if draws.draw() & 1 else small, up))
                continue
            if root < 0:
                root = node
            elif up == root:
                beside.append(written[node])
            if left[node] < 0:
                if tagging.below[node].bit_length() - 1 == mine:
                    found = (node, up)
                continue
            large, small = _larger_first(tagging, node)
            # astral-pro3 writes the larger child first, but its writer (built by GCC, which evaluates
            # the operands of a + right to left) makes the smaller one's draws first.
            stack.append((large, node))
            stack.append((small, node))
        leaf, parent = found
        if leaf < 0 or left[root] < 0:
            continue
        total += sum(beside) if parent == root else written[leaf]
        count += 1
    return total / count if count else math.nan


def _larger_first(tagging: Tagging, node: int) -> Tuple[int, int]:
    """A node's children, the one of more species first (the second on a tie), as astral-pro3 orders them."""
    a, b = tagging.left[node], tagging.right[node]
    return (a, b) if bin(tagging.below[a]).count("1") > bin(tagging.below[b]).count("1") else (b, a)


def substitution_lengths(tree: FamilyTree, branches: Sequence[Tuple[int, CastlesLengths]], tagged: Sequence[Tagging],
                         seed: int) -> Dict[int, float]:
    """Each node's SULength (node ids of `tree`, a binary species tree rooted beside a leaf as
    astral-pro3 writes it) from CASTLES-Pro's lengths about its scored branches (node, lengths): a
    scored branch's own length and those of its leaf children; the leaves of the root's clade the
    length of a sister beside the root's leaf; the root's clade the outgroup length."""
    lengths: Dict[int, float] = {}
    clade = next(child for child in tree.children[0] if tree.children[child])
    leaf = next(child for child in tree.children[0] if child != clade)
    beside_root = 0.0  # astral-pro3's when no branch is scored beside the root's clade
    for node, found in branches:
        lengths[node] = found.branch
        first, second = tree.children[node]
        if not tree.children[first]:
            lengths[first] = found.first
        if not tree.children[second]:
            lengths[second] = found.second
        if tree.parent[node] == clade:
            beside_root = found.sister
    for child in tree.children[clade]:
        if not tree.children[child]:
            lengths[child] = beside_root
    lengths[clade] = outgroup_length(tagged, tree.label[leaf], seed)
    return lengths
