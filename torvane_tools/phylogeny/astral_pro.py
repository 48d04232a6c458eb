"""ASTRAL-Pro's quartets of species, counted in gene-family trees without decomposing them, and its
support of a species tree's branches (ASTRAL-Pro 3's f1..f3, q1..q3, localPP and CULength).

Each family tree is rooted and tagged as torvane_tools.phylogeny.families does. The four species groups of a
count get colours a, b, c, d (a species of no group has none). Over the tagged tree, bottom up:

- a node's copies of each colour: a leaf has one of its species' colour; a speciation adds its
  children's; a duplication keeps its larger child's (the child of more species, the second on a
  tie) and adds one copy of each species that only its smaller child holds;
- the triples xy|z below a node (two copies of colours x and y on one side of a speciation, one of
  colour z on the other): a speciation adds its children's and the triples it makes itself, x and y
  from one child and z from the other; a duplication adds its children's;
- the quartets xy|zw a speciation makes: the pairs xy of one child with the pairs zw of the other,
  and the triples xy|z of one child with the copies of w of the other, over every way to split the
  four colours so.

The count of a topology is the sum of its quartets over the speciation nodes of every family; with one
group a species it is ASTRAL-Pro's count of the species quartet, and the frequency of a species-tree
branch (f1..f3) is the count of each of its three quadripartition topologies divided by the product of
the group sizes. The local posterior and coalescent length follow ASTRAL-III's formulas, with the Yule
rate lambda = 0.5 as ASTRAL-Pro 3 uses. Lengths in substitutions a site (SULength) are CASTLES-Pro's,
from the families' branch lengths (torvane_tools.phylogeny.castles_pro).

Families are rooted as astral-pro3 roots them (families.CRandom gives its ties' draws), so binary
families count as it counts them. A polytomy is not: astral-pro3 resolves it at random and makes every
node of the resolution a duplication, where here it is resolved as DISCO resolves it and tagged by the
species of its sides.
"""
import itertools
import math
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from ..errors import InputError, checked_threads
from .castles_pro import CastlesLengths, quartet_length_sums, substitution_lengths
from .families import FamilyTree, Path, Tagging, _postorder_left_first, iter_tagged, parse_newick

LAMBDA = 0.5


def split_counts(tagging: Tagging, colours: np.ndarray, species_index: Dict[str, int]) -> np.ndarray:
    """(K, 3) counts of ab|cd, ac|bd, ad|bc of one tagged family, for K colourings at once:
    `colours` is (K, species) with 0..3 for a, b, c, d and -1 for none, `species_index` the column of
    each species name. Counted natively (torvane_tools._native.speciation_quartets)."""
    from .. import _native

    left, right, below = tagging.left, tagging.right, tagging.below
    order = _postorder_left_first(left, right)
    position = np.empty(len(order), dtype=np.int64)
    position[order] = np.arange(len(order))
    new_left = np.full(len(order), -1, dtype=np.int32)
    new_right = np.full(len(order), -1, dtype=np.int32)
    leaf_species = np.full(len(order), -1, dtype=np.int32)
    large = np.full(len(order), -1, dtype=np.int32)
    starts = np.zeros(len(order) + 1, dtype=np.int32)
    only_small: List[int] = []
    for at, node in enumerate(order):
        a = left[node]
        if a < 0:
            leaf_species[at] = below[node].bit_length() - 1
        else:
            b = right[node]
            new_left[at], new_right[at] = position[a], position[b]
            if tagging.duplication[node]:
                bigger, smaller = (a, b) if bin(below[a]).count("1") > bin(below[b]).count("1") else (b, a)
                large[at] = position[bigger]
                extra = below[smaller] & ~below[bigger]
                only_small.extend(bit for bit in range(extra.bit_length()) if extra >> bit & 1)
        starts[at + 1] = len(only_small)
    columns = [species_index[name] for name in tagging.species]
    local = np.ascontiguousarray(colours[:, columns], dtype=np.int8)
    counts: np.ndarray = _native.speciation_quartets(
        new_left.tobytes(), new_right.tobytes(), leaf_species.tobytes(), large.tobytes(), starts.tobytes(),
        np.array(only_small, dtype=np.int32).tobytes(), local.tobytes(), max(1, len(columns)))
    return counts


def _families(families: Union[Path, Iterable[str], Sequence[Tagging]], seed: Optional[int], **species: object) -> List[Tagging]:
    if isinstance(families, list) and families and isinstance(families[0], Tagging):
        return families
    return list(iter_tagged(families, astral_seed=seed, **species))  # type: ignore[arg-type]


class Branch:
    """One internal branch of a species tree (`node`: the node below it, in the tree's own ids): its
    four groups of species around it (the first two on one side), and ASTRAL-Pro 3's figures for its
    topology (1) and the two others (2: the first group with the third; 3: the first with the fourth);
    `castles` CASTLES-Pro's lengths about it when the families' lengths were summed, `su_length`
    its own (NaN otherwise)."""

    __slots__ = ("groups", "f", "q", "pp", "local_pp", "cu_length", "node", "castles", "su_length")

    def __init__(self, groups: "Groups", f: Tuple[float, float, float], node: int = -1, castles: Optional[CastlesLengths] = None) -> None:
        self.groups = groups
        self.castles = castles
        self.su_length = castles.branch if castles is not None else float("nan")
        self.node = node
        self.f = f
        total = sum(f)
        self.q = tuple(value / total for value in f) if total > 0 else (float("nan"),) * 3
        self.pp = local_posteriors(f)
        self.local_pp = self.pp[0]
        self.cu_length = coalescent_length(f)

    def annotation(self, su_length: bool = False) -> str:
        """astral-pro3's '[CULength=..;f1=..;...;q3=..]', with SULength after CULength if asked."""
        su = ";SULength=" + _g6(self.su_length) if su_length else ""
        return "[CULength={}{};f1={};f2={};f3={};localPP={};pp1={};pp2={};pp3={};q1={};q2={};q3={}]".format(
            _g6(self.cu_length), su, *(_g6(value) for value in tuple(self.f) + (self.local_pp,) + tuple(self.pp) + tuple(self.q)))


def _g6(value: float) -> str:
    """A number as C++ streams print doubles by default (6 significant digits)."""
    return "{:.6g}".format(value)


def coalescent_length(f: Sequence[float]) -> float:
    """ASTRAL's branch length in coalescent units from its three frequencies."""
    total = sum(f)
    if f[0] < 0 or total < 0 or f[0] >= total + LAMBDA * 2:
        return float("nan")
    if 3 * f[0] > total:
        return max(0.0, -math.log(1.5 - 1.5 * f[0] / (total + LAMBDA * 2)))
    return 0.0


def local_posteriors(f: Sequence[float]) -> Tuple[float, float, float]:
    """ASTRAL-III's local posterior probabilities of the three topologies of a branch (Sayyari &
    Mirarab 2016, Yule prior of rate lambda), with its shortcuts for a clear winner."""
    s = [max(0.0, value) for value in f]
    total = sum(f)
    if total < 1e-8:
        return (1.0 / 3, 1.0 / 3, 1.0 / 3)
    for k in range(3):
        others = max(s[j] for j in range(3) if j != k)
        if total > 100 and s[k] - others > 5 * math.sqrt(total):
            return tuple(1.0 if j == k else 0.0 for j in range(3))  # type: ignore[return-value]
    for k in range(3):
        others = max(s[j] for j in range(3) if j != k)
        if total > 1000 and s[k] - others > 5 * math.sqrt((s[k] + others) * 0.25):
            return tuple(1.0 if j == k else 0.0 for j in range(3))  # type: ignore[return-value]
    tail = [1.0 - _beta_cdf(s[k] + 1.0 + 1e-12, total + LAMBDA * 2 - s[k], 1.0 / 3.0) for k in range(3)]
    log_beta = [math.lgamma(s[k] + 1.0) + math.lgamma(total - s[k] + LAMBDA * 2) for k in range(3)]
    out = []
    for k in range(3):
        denominator = tail[k]
        for j in range(3):
            if j != k:
                denominator += tail[j] * math.exp(math.log(2.0) * (s[j] - s[k]) + log_beta[j] - log_beta[k])
        out.append(tail[k] / denominator)
    return (out[0], out[1], out[2])


def _beta_cdf(a: float, b: float, x: float) -> float:
    """The regularised incomplete beta function I_x(a, b); a normal approximation for a + b >= 1000,
    as ASTRAL uses there."""
    if a + b >= 1000:
        z = (x * (a + b) - a) * math.sqrt((a + b + 1) / (a * b))
        return (1.0 + math.erf(z / math.sqrt(2.0))) / 2.0
    if x > (a + 1.0) / (a + b + 2.0):
        return 1.0 - _beta_cdf(b, a, 1.0 - x)
    front = math.exp(math.log(x) * a + math.log(1.0 - x) * b - (math.lgamma(a) + math.lgamma(b) - math.lgamma(a + b))) / a
    # Lentz's evaluation of the continued fraction.
    f, c, d = 1.0, 1.0, 0.0
    tiny = 1e-300
    for i in range(400):
        m = i // 2
        if i == 0:
            numerator = 1.0
        elif i % 2 == 0:
            numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1.0) * (a + 2.0 * m))
        else:
            numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1))
        d = 1.0 + numerator * d
        d = 1.0 / (d if abs(d) > tiny else tiny)
        c = 1.0 + numerator / c
        c = c if abs(c) > tiny else tiny
        f *= c * d
        if abs(1.0 - c * d) < 1e-15:
            break
    return front * (f - 1.0)


Groups = Tuple[List[str], List[str], List[str], List[str]]


def species_tree_branches(species_tree: Union[str, FamilyTree]) -> List[Tuple[int, Groups]]:
    """(node, its four groups) for every internal branch of a binary rooted species tree, as ASTRAL
    annotates them: for a node v below the root's children, the rest of the tree, v's sibling, v's
    second child and v's first child; the edge between two internal children of the root once, at
    the first, its groups the second's children and the first's. Nodes in pre-order; groups sorted."""
    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    count = len(tree.parent)
    if any(len(children) not in (0, 2) for children in tree.children):
        raise InputError("the species tree is not rooted and binary: give it as ASTRAL writes it")
    names = [tree.label[node] for node in range(count) if not tree.children[node]]
    if len(set(names)) != len(names):
        raise InputError("the species tree names a species twice")
    below: List[List[str]] = [[] for _ in range(count)]
    for node in reversed(range(count)):
        below[node] = [tree.label[node]] if not tree.children[node] else below[tree.children[node][0]] + below[tree.children[node][1]]
    everything = set(below[0])
    branches = []
    for node in range(1, count):
        if not tree.children[node]:
            continue
        first, second = tree.children[node]
        up = tree.parent[node]
        sibling = [child for child in tree.children[up] if child != node][0]
        if up == 0:
            if not tree.children[sibling] or sibling < node:
                continue
            groups = (below[tree.children[sibling][1]], below[tree.children[sibling][0]], below[second], below[first])
        else:
            rest = sorted(everything - set(below[up]))
            groups = (rest, below[sibling], below[second], below[first])
        a, b, c, d = (sorted(group) for group in groups)
        branches.append((node, (a, b, c, d)))
    return branches


def _colourings(quadripartitions: Sequence[Groups], tagged: Sequence[Tagging]) -> Tuple[Dict[str, int], np.ndarray]:
    """A column for every species named, and the (K, species) colours 0..3 of K quadripartitions."""
    index: Dict[str, int] = {}
    for groups in quadripartitions:
        for group in groups:
            for name in group:
                index.setdefault(name, len(index))
    for tagging in tagged:
        for name in tagging.species:
            index.setdefault(name, len(index))
    colours = np.full((len(quadripartitions), len(index)), -1, dtype=np.intp)
    for at, groups in enumerate(quadripartitions):
        for colour, group in enumerate(groups):
            colours[at, [index[name] for name in group]] = colour
    return index, colours


def quadripartition_frequencies(quadripartitions: Sequence[Groups], families: Union[Path, Iterable[str], Sequence[Tagging]],
                                seed: Optional[int] = 233, **species: object) -> np.ndarray:
    """(K, 3) frequencies of ab|cd, ac|bd, ad|bc for K quadripartitions (groups a, b, c, d of species
    names): each topology's count over the families divided by the product of the group sizes."""
    tagged = _families(families, seed, **species)
    index, colours = _colourings(quadripartitions, tagged)
    totals = np.zeros((len(quadripartitions), 3))
    for tagging in tagged:
        totals += split_counts(tagging, colours, index)
    sizes = np.array([float(np.prod([len(group) for group in groups])) for groups in quadripartitions])
    frequencies: np.ndarray = totals / sizes[:, None]
    return frequencies


def astral_pro_branch_support(species_tree: Union[str, FamilyTree], families: Union[Path, Iterable[str], Sequence[Tagging]],
                              species_delimiter: Optional[str] = None, species_field: str = "first",
                              species_map: Union[None, Path, Dict[str, str]] = None, seed: Optional[int] = 233,
                              threads: int = 0) -> List[Branch]:
    """ASTRAL-Pro 3's support of every internal branch of `species_tree` (Newick text, rooted and
    binary) from the gene-family trees `families` (a file, Newick strings, or tagged families), as
    the module docstring defines it: per branch (in the tree's pre-order) its four groups (the rest,
    the sibling, the second and the first child), f1..f3, q1..q3, the local posteriors, localPP,
    CULength and CASTLES-Pro's lengths. The families are rooted as ASTRAL-Pro 3 run with --seed
    `seed` roots them (its ties are drawn at random); seed None roots them as `tag_duplications`
    does. CASTLES-Pro's sums are counted on `threads` worker threads (0: every usable core)."""
    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    branches = species_tree_branches(tree)
    groups = [found for _, found in branches]
    tagged = _families(families, seed, species_delimiter=species_delimiter, species_field=species_field, species_map=species_map)
    frequencies = quadripartition_frequencies(groups, tagged)
    sums = _length_sums(groups, tagged, threads)
    return [Branch(found, (row[0], row[1], row[2]), node, CastlesLengths(summed, len(tagged)))
            for (node, found), row, summed in zip(branches, frequencies, sums)]


def _length_sums(quadripartitions: Sequence[Groups], tagged: Sequence[Tagging], threads: int = 0) -> np.ndarray:
    """(K, 3, 6) quartet length sums of K quadripartitions over the families (castles_pro), the
    families counted on `threads` worker threads (0: every usable core) and summed in their order,
    so that the sums do not depend on the threads."""
    from ..tables.parallel import ordered_map, workers_for

    index, colours = _colourings(quadripartitions, tagged)
    totals = np.zeros((len(quadripartitions), 3, 6))
    for sums in ordered_map(lambda tagging: quartet_length_sums(tagging, colours, index), tagged, workers_for(checked_threads(threads))):
        totals += sums
    return totals


def astral_pro_lengths(species_tree: Union[str, FamilyTree], branches: Sequence[Branch], families: Sequence[Tagging],
                       seed: Optional[int] = 233) -> Dict[int, float]:
    """Every SULength astral-pro3 gives the nodes of `species_tree` (rooted beside a leaf, as it roots
    it): the branches' own, leaves', and the outgroup length of the root's clade (castles_pro), by
    node id of the tree. `families` tagged as `branches` were counted from them, with the same seed
    (None: the outgroup's draws start from seed 233)."""
    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    if not rooted_beside_a_leaf(tree):
        raise InputError("lengths in substitutions a site are given to a species tree rooted beside one leaf, as astral-pro3 "
                         "roots it")
    found = [(branch.node, branch.castles) for branch in branches if branch.castles is not None]
    return substitution_lengths(tree, found, families, 233 if seed is None else seed)


def rooted_beside(species_tree: Union[str, FamilyTree], leaf_name: str) -> str:
    """The topology of a species tree (rooted or not; a root of two children is suppressed) rooted
    on the edge above the leaf `leaf_name`, as astral-pro3 roots the tree it scores beside its first
    species: the root's children the rest (first) and the leaf; below, each node keeps its other
    neighbours in their order, its children before the way up. Lengths and internal labels are
    dropped."""
    from .families import _quoted

    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    count = len(tree.parent)
    neighbours: List[List[int]] = [list(children) for children in tree.children]
    for node in range(1, count):
        neighbours[node].append(tree.parent[node])
    if len(tree.children[0]) == 2:
        a, b = tree.children[0]
        neighbours[a] = [b if n == 0 else n for n in neighbours[a]]
        neighbours[b] = [a if n == 0 else n for n in neighbours[b]]
        neighbours[0] = []
    found = [node for node in range(count) if not tree.children[node] and tree.label[node] == leaf_name]
    if len(found) != 1:
        raise InputError("the species tree has no leaf {!r} to root beside".format(leaf_name))
    leaf = found[0]
    top = neighbours[leaf][0]
    out: List[str] = ["(("]
    stack: List[Union[str, Tuple[int, int]]] = ["),{});".format(_quoted(leaf_name))]
    first = [n for n in neighbours[top] if n != leaf]
    for at, n in enumerate(reversed(first)):
        if at:
            stack.append(",")
        stack.append((n, top))
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            out.append(item)
            continue
        node, came = item
        others = [n for n in neighbours[node] if n != came]
        if not others:
            out.append(_quoted(tree.label[node]))
            continue
        out.append("(")
        stack.append(")")
        for at, n in enumerate(reversed(others)):
            if at:
                stack.append(",")
            stack.append((n, node))
    return "".join(out)


def rooted_beside_a_leaf(tree: FamilyTree) -> bool:
    """Whether the root has two children, one of them a leaf (as astral-pro3 roots a species tree)."""
    children = tree.children[0]
    return len(children) == 2 and sum(1 for child in children if not tree.children[child]) == 1


def annotated_species_tree(species_tree: Union[str, FamilyTree], branches: Sequence[Branch],
                           lengths: Optional[Dict[int, float]] = None) -> str:
    """The species tree in ASTRAL-Pro 3's detailed layout (-u 2). Without `lengths`, as --length
    CULength writes it: each internal branch labelled '[CULength=..;f1=..;...;q3=..]' with its length
    in coalescent units, leaves and the root's branches keeping the lengths they had. With `lengths`
    (astral_pro_lengths), as astral-pro3 writes it by default: SULength in each label (the root's
    clade labelled with it alone), every node given one written with it, the root's two children each
    half the one edge they make."""
    from .families import _length_text, _quoted

    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    of_node = {branch.node: branch for branch in branches}

    def tail(node: int) -> str:
        branch = of_node.get(node)
        if lengths is None:
            return ("'{}'".format(branch.annotation()) + _length_text(branch.cu_length)) if branch is not None else _length_text(tree.length[node])
        label = ""
        if node == 0:
            return ""
        if branch is not None:
            label = "'{}'".format(branch.annotation(su_length=True))
        elif node in lengths and tree.children[node]:
            label = "'[SULength={}]'".format(_g6(lengths[node]))
        if tree.parent[node] == 0:
            given = [lengths[child] for child in tree.children[0] if child in lengths]
            edge = (sum(given) / 2 if len(given) == 2 else given[0] / 2) if given else None
        else:
            edge = lengths.get(node)
        return label + ("" if edge is None else ":" + _g6(edge))

    out: List[str] = []
    stack: List[Union[str, int]] = [0]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            out.append(item)
            continue
        if not tree.children[item]:
            out.append(_quoted(tree.label[item]) + tail(item))
            continue
        out.append("(")
        stack.append(")" + tail(item))
        for at, child in enumerate(reversed(tree.children[item])):
            if at:
                stack.append(",")
            stack.append(child)
    return "".join(out) + ";"


def _colex_ranks(quartets: np.ndarray) -> np.ndarray:
    """The colexicographic rank of each sorted row of four ids: C(a,1) + C(b,2) + C(c,3) + C(d,4)."""
    a, b, c, d = (quartets[:, k].astype(np.int64) for k in range(4))
    ranks: np.ndarray = a + b * (b - 1) // 2 + c * (c - 1) * (c - 2) // 6 + d * (d - 1) * (d - 2) * (d - 3) // 24
    return ranks


def astral_pro_quartets(families: Union[Path, Iterable[str], Sequence[Tagging]], species: Optional[Sequence[str]] = None,
                        species_delimiter: Optional[str] = None, species_field: str = "first",
                        species_map: Union[None, Path, Dict[str, str]] = None, seed: Optional[int] = 233,
                        progress: Optional[object] = None, threads: int = 0) -> Tuple[List[str], np.ndarray, np.ndarray]:
    """ASTRAL-Pro's count of every species quartet's three topologies over the family trees:
    (species sorted by name, (Q, 4) indices of each quartet in lexicographic order, (Q, 3) counts of
    t1t2|t3t4, t1t3|t2t4, t1t4|t2t3). A family adds to the quartets of the species it holds only;
    families are counted on `threads` worker threads (0, the default: every usable core). `progress` (a bar with
    update()) advances by one a family."""
    threads = checked_threads(threads)
    from ..tables.parallel import ordered_map, workers_for

    tagged = _families(families, seed, species_delimiter=species_delimiter, species_field=species_field, species_map=species_map)
    names = sorted(species if species is not None else {name for tagging in tagged for name in tagging.species})
    index = {name: at for at, name in enumerate(names)}
    quartets = np.array(list(itertools.combinations(range(len(names)), 4)), dtype=np.intp).reshape(-1, 4)
    by_colex = np.empty(len(quartets), dtype=np.intp)
    by_colex[_colex_ranks(quartets)] = np.arange(len(quartets))
    totals = np.zeros((len(quartets), 3))

    def family_counts(tagging: Tagging) -> Tuple[np.ndarray, np.ndarray]:
        """(rows of the table, their counts) of the quartets of one family's species."""
        present = sorted(index[name] for name in tagging.species if name in index)
        local = {names[at]: position for position, at in enumerate(present)}
        local.update((name, len(local) + extra) for extra, name in enumerate(n for n in tagging.species if n not in local))
        mine = np.array(list(itertools.combinations(present, 4)), dtype=np.intp).reshape(-1, 4)
        positions = np.array(list(itertools.combinations(range(len(present)), 4)), dtype=np.intp).reshape(-1, 4)
        colours = np.full((len(positions), len(local)), -1, dtype=np.intp)
        picked = np.arange(len(positions))
        for colour in range(4):
            colours[picked, positions[:, colour]] = colour
        return by_colex[_colex_ranks(mine)], split_counts(tagging, colours, local)

    for rows, counts in ordered_map(family_counts, tagged, workers_for(threads)):
        totals[rows] += counts
        if progress is not None:
            progress.update(1)  # type: ignore[attr-defined]
    return names, quartets, totals


def astral_pro_score(species_tree: Union[str, FamilyTree], families: Union[Path, Iterable[str], Sequence[Tagging]],
                       species_delimiter: Optional[str] = None, species_field: str = "first",
                       species_map: Union[None, Path, Dict[str, str]] = None, seed: Optional[int] = 233) -> Tuple[float, float]:
    """(score, total): ASTRAL-Pro's quartet score of a binary species tree (the counts of the
    topology it shows, summed over every quartet of its species; astral-pro3's "Score") and the sum
    of all three topologies' counts (its "#EqQuartets"); score / total is the normalised score.

    Every quartet ab|cd of the tree is met once, as the pair of internal nodes p, q its internal path
    joins, a and b in the two subtrees at p away from q and c and d in those at q away from p: the
    counts of these colourings, one per pair of internal nodes, add up to the two sums."""
    tree = parse_newick(species_tree) if isinstance(species_tree, str) else species_tree
    count = len(tree.parent)
    neighbours: List[List[int]] = [list(children) for children in tree.children]
    for node in range(1, count):
        neighbours[node].append(tree.parent[node])
    if len(tree.children[0]) == 2:
        a, b = tree.children[0]
        neighbours[a] = [n if n != 0 else b for n in neighbours[a]]
        neighbours[b] = [n if n != 0 else a for n in neighbours[b]]
        neighbours[0] = []
    internal = [node for node in range(count) if len(neighbours[node]) == 3]
    if any(len(n) not in (0, 1, 3) for n in neighbours):
        raise InputError("the species tree is not binary")

    def side(start: int, away_from: int) -> List[str]:
        found, stack = [], [(start, away_from)]
        while stack:
            node, came = stack.pop()
            if len(neighbours[node]) == 1:
                found.append(tree.label[node])
            stack.extend((n, node) for n in neighbours[node] if n != came)
        return found

    def toward(start: int) -> Dict[int, int]:
        """For every node, its neighbour on the way back to `start`."""
        back = {start: -1}
        stack = [start]
        while stack:
            node = stack.pop()
            for n in neighbours[node]:
                if n not in back:
                    back[n] = node
                    stack.append(n)
        return back

    quadripartitions: List[Groups] = []
    for at, p in enumerate(internal):
        back = toward(p)
        for q in internal[at + 1:]:
            # The neighbour of q toward p, and of p toward q.
            q_in = back[q]
            walk = q
            while back[walk] != p:
                walk = back[walk]
            p_in = walk
            p_out = [n for n in neighbours[p] if n != p_in]
            q_out = [n for n in neighbours[q] if n != q_in]
            quadripartitions.append((side(p_out[0], p), side(p_out[1], p), side(q_out[0], q), side(q_out[1], q)))
    tagged = _families(families, seed, species_delimiter=species_delimiter, species_field=species_field, species_map=species_map)
    sizes = np.array([float(np.prod([len(group) for group in groups])) for groups in quadripartitions])
    counts = quadripartition_frequencies(quadripartitions, tagged) * sizes[:, None]
    return float(counts[:, 0].sum()), float(counts.sum())
