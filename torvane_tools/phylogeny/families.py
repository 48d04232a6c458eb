"""Gene-family trees, whose leaves hold several copies of a species: rooting and tagging every internal
node as a duplication (D) or a speciation (S), and decomposition into single-copy trees, as DISCO does.

A tree is read unrooted and made binary first: a root of three or more children c0, c1, ... becomes
(c0, (c1, ...)), and a node of k > 2 children has its last two joined under a new node until two are
left, so ((c0, c1, c2)) reads as (c0, (c2, c1)). The rooting is the one of least cost over the edges of
that binary tree, a node's cost being ASTRAL-Pro's and DISCO's count of a duplication and the losses
it implies: 0 when the species sets of its children are disjoint (a speciation), else 1 when they are
equal, 2 when one holds the other, 3 otherwise. Both tools minimise this cost rather than the bare
count of duplications (`Tagging.duplications` holds that count too).

Ties are broken as DISCO breaks them, not by ASTRAL-Pro's uniform random draw among the tied edges, so
that a run is reproducible and its decomposition equals DISCO's tree for tree: the candidates are the
edge at the tree's own root, then the edges above the other internal nodes in the order of a
depth-first walk that visits the last child first; the first of least cost wins. Edges above leaves
are not candidates (a root beside one leaf is no outgroup worth reporting), except the root edge
itself when one of the root's children is a leaf.

Rooting on the edge above node v gives a root whose first child is v's subtree and whose second is
the rest, where every node on the path from v to the old root keeps its other children in their order
and takes its old parent last; the old root, left with one child, is suppressed. These orders decide
which child of a duplication is cut off when the two hold as many species (the second), again as
DISCO decides it.

Decomposition (DISCO's rule): in a post-order walk, at each duplication the child with fewer species
(the second on a tie, species counted in the tagged tree before any cut) is cut off; it is a
single-copy tree of its own (kept only without `keep_largest`), already decomposed below; what stays
of the tree is the last part. A part is written unrooted, its leaves labelled by species, when it has
at least `min_species` leaves.

Rooted as ASTRAL-Pro 3 roots them (`astral_seed`), families with a polytomy (a node of three or more
children other than an unrooted tree's root) are still resolved and tagged as above, deterministically
and by the species of each side; astral-pro3 resolves a polytomy at random and makes every node of the
resolution a duplication (it warns so). So that the difference is never silent, such a run warns
(PolytomyWarning, once, naming the first such family).

Everything here is linear in a tree's size: one pass up, one down, species sets as integer bitsets.
"""
import gzip
import io
import os
import re
import sys
import warnings
from typing import IO, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

from ..errors import InputError, UsageError
from .map_checks import warn_unmatched_entries

Path = Union[str, "os.PathLike[str]"]

SPECIES_FIELDS = ("first", "last")


class PolytomyWarning(UserWarning):
    """Families with a polytomy rooted as ASTRAL-Pro 3 roots them: resolved here by the species of each
    side, where astral-pro3 resolves at random and makes every node of the resolution a duplication."""


def polytomy_message(first: int) -> str:
    return ("family tree {} (and maybe others) has a polytomy: it is resolved by the species of its sides and tagged as "
            "binary, where astral-pro3 resolves it at random and makes every node of the resolution a duplication; "
            "resolve the families' polytomies to count as astral-pro3 does").format(first)


def has_polytomy(tree: "FamilyTree") -> bool:
    """A node of three or more children, but for a root of three (an unrooted binary tree)."""
    return any(len(children) > 2 for children in tree.children[1:]) or len(tree.children[0]) > 3

# Newick tokens: a comment, a quoted label, punctuation, or a bare word (label or length).
_TOKEN = re.compile(r"\[[^\]]*\]|'(?:[^']|'')*'|[(),;:]|[^\s(),;:\[\]']+")


class FamilyTree:
    """One family tree as parallel arrays over node ids 0..n-1 (a parent before its children): the
    parent (-1 at the root), the ordered children, the label ('' for an internal node without one)
    and the length of the edge above (None when the text gives none)."""

    __slots__ = ("parent", "children", "label", "length")

    def __init__(self, parent: List[int], children: List[List[int]], label: List[str], length: List[Optional[float]]) -> None:
        self.parent = parent
        self.children = children
        self.label = label
        self.length = length

    def leaves(self) -> List[int]:
        return [node for node, below in enumerate(self.children) if not below]


def parse_newick(text: str) -> FamilyTree:
    """The one tree of `text` (a terminating ';' is optional)."""
    trees = list(_parse_tokens(_TOKEN.findall(text), "the text", final=True))
    if len(trees) != 1:
        raise InputError("expected one Newick tree, found {}".format(len(trees)))
    return trees[0]


def read_families(source: Union[Path, Iterable[str]]) -> Iterator[FamilyTree]:
    """The trees of a Newick file (gzip-compressed if its name ends in .gz; '-' is stdin), or of an
    iterable of Newick strings, in order. A tree may span lines; blank lines are skipped."""
    if isinstance(source, str) or hasattr(source, "__fspath__"):
        name = str(source)
        with _open_text(name) as stream:
            yield from _parse_stream(stream, name)
        return
    for number, text in enumerate(source, 1):
        if not text.strip():
            continue
        yield from _parse_tokens(_TOKEN.findall(text), "tree {}".format(number), final=True)


def _open_text(name: str) -> IO[str]:
    if name == "-":
        return io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8-sig")
    if name.endswith(".gz"):
        return gzip.open(name, "rt", encoding="utf-8-sig")
    return open(name, encoding="utf-8-sig")


def _parse_stream(stream: IO[str], name: str) -> Iterator[FamilyTree]:
    pending: List[str] = []
    for number, line in enumerate(stream, 1):
        tokens = _TOKEN.findall(line)
        if not tokens:
            continue
        if pending:
            tokens = pending + tokens
            pending = []
        if tokens[-1] != ";":
            cut = len(tokens) - tokens[::-1].index(";") if ";" in tokens else 0
            pending = tokens[cut:]
            tokens = tokens[:cut]
        yield from _parse_tokens(tokens, "{}:{}".format(name, number), final=False)
    if pending:
        yield from _parse_tokens(pending, "{}: at its end".format(name), final=True)


def _parse_tokens(tokens: Sequence[str], where: str, final: bool) -> Iterator[FamilyTree]:
    """The trees of a list of tokens, each ended by ';' (the last may lack it when `final`)."""
    parent: List[int] = []
    children: List[List[int]] = []
    label: List[str] = []
    length: List[Optional[float]] = []
    current = -1
    after_colon = False
    closed = False  # the current node is complete: only a label, a length, ',' ')' or ';' may follow
    for token in tokens:
        first = token[0]
        if first == "[":
            continue
        if after_colon:
            after_colon = False
            try:
                length[current] = float(token)
            except ValueError:
                raise InputError("{}: the branch length '{}' is not a number".format(where, token)) from None
            continue
        if first == "(":
            node = len(parent)
            parent.append(current)
            children.append([])
            label.append("")
            length.append(None)
            if current >= 0:
                if closed:
                    raise InputError("{}: '(' after a complete node".format(where))
                children[current].append(node)
            elif node:
                raise InputError("{}: text after the tree's root; a ';' is missing".format(where))
            current = node
            closed = False
        elif first == ",":
            if current < 0 or parent[current] < 0 and not closed:
                raise InputError("{}: ',' outside parentheses".format(where))
            if closed:
                current = parent[current]
                if current < 0:
                    raise InputError("{}: ',' outside parentheses".format(where))
            closed = False
        elif first == ")":
            if current < 0:
                raise InputError("{}: unbalanced ')'".format(where))
            if closed:
                current = parent[current]
            if current < 0:
                raise InputError("{}: unbalanced ')'".format(where))
            if not children[current]:
                raise InputError("{}: an empty pair of parentheses".format(where))
            closed = True
        elif first == ":":
            if current < 0:
                raise InputError("{}: a length before any node".format(where))
            after_colon = True
            closed = True
        elif first == ";":
            if parent:
                if closed:
                    current = parent[current]
                if current >= 0:
                    raise InputError("{}: unbalanced '(': the tree ends inside parentheses".format(where))
                yield FamilyTree(parent, children, label, length)
            parent, children, label, length = [], [], [], []
            current = -1
            closed = False
        else:
            name = token[1:-1].replace("''", "'") if first == "'" else token
            if closed:
                if label[current]:
                    raise InputError("{}: the label '{}' follows a complete node".format(where, name))
                label[current] = name
                continue
            node = len(parent)
            parent.append(current)
            children.append([])
            label.append(name)
            length.append(None)
            if current >= 0:
                children[current].append(node)
            elif node:
                raise InputError("{}: text after the tree's root; a ';' is missing".format(where))
            current = node
            closed = True
    if parent:
        if not final:
            raise InputError("{}: a tree without its ending ';'".format(where))
        if closed:
            current = parent[current]
        if current >= 0:
            raise InputError("{}: unbalanced '(': the tree ends inside parentheses".format(where))
        yield FamilyTree(parent, children, label, length)


def species_mapper(delimiter: Optional[str] = None, field: str = "first", species_map: Optional[Mapping[str, str]] = None) -> Callable[[str], Optional[str]]:
    """label -> species, or None for a label that names none: the label up to the first (field
    'first') or the last (field 'last') `delimiter`, the species the map gives it, or the label
    itself when neither is given."""
    if field not in SPECIES_FIELDS:
        raise UsageError("the species field is 'first' or 'last', not '{}'".format(field))
    if delimiter is not None and species_map is not None:
        raise UsageError("give a species delimiter or a species map, not both")
    if delimiter is not None:
        if not delimiter:
            raise UsageError("the species delimiter is empty")
        cut = str.partition if field == "first" else str.rpartition

        def by_delimiter(name: str) -> Optional[str]:
            species, found, _ = cut(name, delimiter)
            return species if found and species else None

        return by_delimiter
    if species_map is not None:
        return species_map.get
    return lambda name: name


def read_species_map(path: Path) -> Dict[str, str]:
    """gene label -> species from a map file as the species tables read it (a CSV table with the
    columns species and individual, or ASTRAL's species:gene1,gene2 one species a line)."""
    from .individuals import read_map

    return read_map(path)


class Tagging:
    """One family tree rooted and tagged, as parallel arrays over the node ids of the rooted binary
    tree (0 its root, a parent before its children): parent, left and right child (-1 at a leaf),
    label, length above, the species bitset below each node (bit i for species i of `species`), and
    whether an internal node is a duplication. `score` is the least cost of the module docstring,
    `duplications` the D nodes, `root_edge` the node of the input tree (its own ids) below the chosen
    root edge, or its root when the tree is too small to root anew; `draws` how many numbers of
    ASTRAL-Pro 3's random stream rooting it as astral-pro3 does took (0 otherwise)."""

    __slots__ = ("parent", "left", "right", "label", "length", "below", "duplication", "species", "score", "duplications", "root_edge",
                 "draws")

    def __init__(self, parent: List[int], left: List[int], right: List[int], label: List[str], length: List[Optional[float]],
                 below: List[int], duplication: List[bool], species: List[str], score: int, root_edge: int, draws: int = 0) -> None:
        self.parent = parent
        self.left = left
        self.right = right
        self.label = label
        self.length = length
        self.below = below
        self.duplication = duplication
        self.species = species
        self.score = score
        self.duplications = sum(duplication)
        self.root_edge = root_edge
        self.draws = draws

    def species_count(self) -> int:
        return bin(self.below[0]).count("1")

    def newick(self) -> str:
        """The rooted tree, internal nodes labelled D or S, leaves by their own labels."""
        return _newick(self, 0, leaf_label=lambda node: self.label[node], tag=True) + ";"


def _join(a: Optional[float], b: Optional[float]) -> Optional[float]:
    return b if a is None else a if b is None else a + b


def _binary(tree: FamilyTree) -> Tuple[List[int], List[int], List[int], List[Optional[float]], List[int]]:
    """The tree made binary as the module docstring says, unifurcations suppressed (their lengths
    joined): (left, right, input node id or -1 for an added node, length above, parent), node 0 the
    root and -1 for no child."""
    left: List[int] = []
    right: List[int] = []
    origin: List[int] = []
    length: List[Optional[float]] = []
    # The children still to place of the added nodes: an item >= 0 is an input node, -1 - b the
    # added binary node b.
    added_items: Dict[int, List[int]] = {}

    def new(source: int, edge: Optional[float]) -> int:
        left.append(-1)
        right.append(-1)
        origin.append(source)
        length.append(edge)
        return len(left) - 1

    def resolved(node: int, items: List[int]) -> List[int]:
        items = list(items)
        while len(items) > 2:
            last = items.pop()
            before = items.pop()
            joined = new(-1, 0.0)
            added_items[joined] = [last, before]
            items.append(-1 - joined)
        return items

    def through_unifurcations(node: int) -> Tuple[int, Optional[float]]:
        edge = tree.length[node]
        while len(tree.children[node]) == 1:
            node = tree.children[node][0]
            edge = _join(edge, tree.length[node])
        return node, edge

    root, _ = through_unifurcations(0)
    top = new(root, None)
    first = tree.children[root]
    work: List[Tuple[int, List[int]]] = []
    if len(first) >= 3:
        rest = new(-1, None)
        added_items[rest] = list(first[1:])
        work.append((top, [first[0], -1 - rest]))
    elif first:
        work.append((top, list(first)))
    while work:
        node, items = work.pop()
        placed: List[int] = []
        for item in resolved(node, items):
            if item < 0:
                made = -1 - item
                work.append((made, added_items.pop(made)))
            else:
                child, edge = through_unifurcations(item)
                made = new(child, edge)
                if tree.children[child]:
                    work.append((made, list(tree.children[child])))
            placed.append(made)
        left[node], right[node] = placed
    parent = [-1] * len(left)
    for node, child in enumerate(left):
        if child >= 0:
            parent[child] = node
            parent[right[node]] = node
    return left, right, origin, length, parent


def _cost(total: int, a: int, b: int) -> int:
    if not a & b:
        return 0
    if a == b:
        return 1
    return 2 if a == total or b == total else 3


def tag_tree(tree: FamilyTree, species_of: Callable[[str], Optional[str]], where: str = "the tree",
             astral_draws: Optional["CRandom"] = None) -> Tagging:
    """Roots and tags one family tree as the module docstring says; with `astral_draws`, as
    ASTRAL-Pro 3 roots it instead (every edge a candidate, ties drawn as it draws them)."""
    left, right, origin, length, parent = _binary(tree)
    drawn_before = astral_draws.drawn if astral_draws is not None else 0
    count = len(left)
    names: Dict[str, int] = {}
    below = [0] * count
    unmapped: List[str] = []
    order = _preorder(left, right)
    for node in order:
        if left[node] < 0:
            name = tree.label[origin[node]]
            species = species_of(name)
            if species is None:
                unmapped.append(name)
                continue
            below[node] = 1 << names.setdefault(species, len(names))
    if unmapped:
        raise InputError("{}: {} label(s) map to no species: {}".format(where, len(unmapped), _listed(unmapped)))
    down_score = [0] * count
    for node in reversed(order):
        a = left[node]
        if a >= 0:
            b = right[node]
            total = below[a] | below[b]
            below[node] = total
            down_score[node] = down_score[a] + down_score[b] + _cost(total, below[a], below[b])
    if astral_draws is None:
        root_edge, score = _best_edge(left, right, parent, below, down_score, order)
    else:
        # Its reader draws once for every child after a node's first.
        for children in tree.children:
            for _ in children[1:]:
                astral_draws.draw()
        root_edge, score = _astral_edge(left, right, parent, below, down_score, astral_draws)
    rooted = _reroot(left, right, parent, length, root_edge)
    new_parent, new_left, new_right, new_length, new_origin = rooted
    labels = [tree.label[origin[node]] if new_left[index] < 0 else ""
              for index, node in enumerate(new_origin)]
    new_below = [0] * len(new_left)
    duplication = [False] * len(new_left)
    new_order = _preorder(new_left, new_right)
    for index in reversed(new_order):
        a = new_left[index]
        if a < 0:
            new_below[index] = below[new_origin[index]]
        else:
            b = new_right[index]
            new_below[index] = new_below[a] | new_below[b]
            duplication[index] = bool(new_below[a] & new_below[b])
    species_names = [""] * len(names)
    for name, at in names.items():
        species_names[at] = name
    input_root_edge = origin[root_edge] if origin[root_edge] >= 0 else 0
    draws = astral_draws.drawn - drawn_before if astral_draws is not None else 0
    return Tagging(new_parent, new_left, new_right, labels, new_length, new_below, duplication, species_names, score, input_root_edge,
                   draws)


def _listed(names: Sequence[str], most: int = 10) -> str:
    distinct = sorted(set(names))
    shown = ", ".join("'{}'".format(name) for name in distinct[:most])
    return shown + (", ..." if len(distinct) > most else "")


def _preorder(left: List[int], right: List[int]) -> List[int]:
    """Node 0 first, every parent before its children (left subtree before right)."""
    order: List[int] = []
    stack = [0]
    while stack:
        node = stack.pop()
        order.append(node)
        if left[node] >= 0:
            stack.append(right[node])
            stack.append(left[node])
    return order


def _best_edge(left: List[int], right: List[int], parent: List[int], below: List[int], down_score: List[int], order: List[int]) -> Tuple[int, int]:
    """(node below the chosen root edge, its cost): the root edge first, then the internal nodes in a
    walk that visits the last child first; the first of least cost."""
    a, b = left[0], right[0]
    if a < 0:
        return 0, 0  # one leaf
    up = [0] * len(left)
    up_score = [0] * len(left)
    up[a], up_score[a] = below[b], down_score[b]
    up[b], up_score[b] = below[a], down_score[a]
    best = a if left[a] >= 0 else b if left[b] >= 0 else 0
    least = down_score[a] + down_score[b] + _cost(below[0], below[a], below[b])
    # The walk: root's children are already scored; their internal descendants follow.
    walk: List[int] = []
    stack = [0]
    while stack:
        node = stack.pop()
        walk.append(node)
        if left[node] >= 0:
            stack.append(left[node])
            stack.append(right[node])
    for node in walk:
        if left[node] < 0 or node == 0 or parent[node] == 0:
            continue
        above = parent[node]
        other = right[above] if left[above] == node else left[above]
        up[node] = up[above] | below[other]
        up_score[node] = up_score[above] + down_score[other] + _cost(up[node], up[above], below[other])
        total = up_score[node] + down_score[node] + _cost(up[node] | below[node], up[node], below[node])
        if total < least:
            least, best = total, node
    return best, least


def _astral_edge(left: List[int], right: List[int], parent: List[int], below: List[int], down_score: List[int],
                 draws: "CRandom") -> Tuple[int, int]:
    """(node below the chosen root edge, or 0 for the root's own edge; its cost) as ASTRAL-Pro 3
    chooses: its candidates are the edges above both children of every internal node but the root,
    in post-order, then the root's edge; a tie with the best so far, the n-th, replaces it when a
    draw modulo n is 0."""
    a, b = left[0], right[0]
    if a < 0:
        return 0, 0
    up = [0] * len(left)
    up_score = [0] * len(left)
    up[a], up_score[a] = below[b], down_score[b]
    up[b], up_score[b] = below[a], down_score[a]
    for node in _preorder(left, right)[1:]:
        above = parent[node]
        if above == 0:
            continue
        other = right[above] if left[above] == node else left[above]
        up[node] = up[above] | below[other]
        up_score[node] = up_score[above] + down_score[other] + _cost(up[node], up[above], below[other])
    candidates: List[int] = []
    for node in _postorder_left_first(left, right):
        if node != 0 and left[node] >= 0:
            candidates.extend((left[node], right[node]))
    candidates.append(0)  # the root's own edge comes last
    best, least, tied = 0, -1, 0
    for node in candidates:
        if node == 0:
            total = down_score[0]
        else:
            total = up_score[node] + down_score[node] + _cost(up[node] | below[node], up[node], below[node])
        if total == least:
            tied += 1
            if draws.draw() % tied == 0:
                best = node
        elif total < least or least < 0:
            best, least, tied = node, total, 1
    return best, least


class CRandom:
    """The C library's rand() of the GNU C library (its additive feedback generator of degree 31),
    seeded as srand(seed) seeds it: the draws ASTRAL-Pro 3 breaks its rooting ties with; `drawn`
    counts the numbers drawn."""

    __slots__ = ("state", "drawn")

    def __init__(self, seed: int) -> None:
        state = [seed or 1]
        for _ in range(1, 31):
            word = (16807 * state[-1]) % 2147483647
            state.append(word)
        state.extend(state[:3])
        for index in range(34, 344):
            state.append((state[index - 31] + state[index - 3]) & 0xFFFFFFFF)
        self.state = state[-34:]
        self.drawn = 0

    def draw(self) -> int:
        # r[i] = r[i - 31] + r[i - 3], kept in a window of the last 34 values.
        value = (self.state[-31] + self.state[-3]) & 0xFFFFFFFF
        self.state.append(value)
        del self.state[0]
        self.drawn += 1
        return value >> 1


def _reroot(left: List[int], right: List[int], parent: List[int], length: List[Optional[float]], edge: int
            ) -> Tuple[List[int], List[int], List[int], List[Optional[float]], List[int]]:
    """The binary tree rooted on the edge above `edge` (as it is when `edge` is the root), numbered in
    pre-order from its new root: (parent, left, right, length, the binary node of each new node or
    -1 for an added root). The root's first child is `edge`; every node on the path up keeps its
    other child first and takes its old parent second; the old root, left with one child, is
    suppressed, its other child taking its place with the lengths joined."""
    new_parent: List[int] = []
    new_left: List[int] = []
    new_right: List[int] = []
    new_length: List[Optional[float]] = []
    new_origin: List[int] = []
    # (binary node, the neighbour it is entered from, new parent, length above); a node entered from
    # its parent (or the root, from -1) keeps its orientation.
    tasks: List[Tuple[int, int, int, Optional[float]]] = []
    if edge == 0:
        tasks.append((0, -1, -1, None))
    else:
        new_parent.append(-1)
        new_left.append(-1)
        new_right.append(-1)
        new_length.append(None)
        new_origin.append(-1)
        edge_length = length[edge]
        half = None if edge_length is None else edge_length / 2
        tasks.append((parent[edge], edge, 0, half))
        tasks.append((edge, parent[edge], 0, half))
    while tasks:
        node, came_from, up, edge_length = tasks.pop()
        if node == 0 and came_from >= 0 and edge != 0:
            other = right[0] if left[0] == came_from else left[0]
            tasks.append((other, 0, up, _join(edge_length, length[other])))
            continue
        made = len(new_parent)
        new_parent.append(up)
        new_left.append(-1)
        new_right.append(-1)
        new_length.append(edge_length)
        new_origin.append(node)
        if up >= 0:
            if new_left[up] < 0:
                new_left[up] = made
            else:
                new_right[up] = made
        if left[node] < 0:
            continue
        if came_from == parent[node]:
            nexts = [(left[node], length[left[node]]), (right[node], length[right[node]])]
        else:
            other = right[node] if left[node] == came_from else left[node]
            nexts = [(other, length[other]), (parent[node], length[node])]
        for neighbour, neighbour_length in reversed(nexts):
            tasks.append((neighbour, node, made, neighbour_length))
    return new_parent, new_left, new_right, new_length, new_origin


def _postorder_left_first(left: List[int], right: List[int], top: int = 0) -> List[int]:
    """Children before parents, a left subtree wholly before its right sibling."""
    walk: List[int] = []
    stack = [top]
    while stack:
        node = stack.pop()
        walk.append(node)
        if left[node] >= 0:
            stack.append(left[node])
            stack.append(right[node])
    walk.reverse()
    return walk


_NEEDS_QUOTES = re.compile(r"[\s(),:;\[\]']")


def _quoted(label: str) -> str:
    return "'{}'".format(label.replace("'", "''")) if _NEEDS_QUOTES.search(label) else label


def _length_text(edge: Optional[float]) -> str:
    return "" if edge is None else ":" + repr(edge)


Child = Tuple[int, Optional[float]]


def _write(top: Sequence[Child], children_of: Callable[[int], Sequence[Child]], leaf_text: Callable[[int], str],
           inner_text: Callable[[int], str], top_text: str = "") -> str:
    """Newick text of a root whose children are `top`, each node's children given by `children_of`
    (none for a leaf), iteratively so that no tree is too deep to write."""
    out = ["("]
    stack: List[Union[str, Child]] = [")" + top_text + ";"]
    for index, child in enumerate(reversed(top)):
        if index:
            stack.append(",")
        stack.append(child)
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            out.append(item)
            continue
        node, edge = item
        below = children_of(node)
        if not below:
            out.append(leaf_text(node) + _length_text(edge))
            continue
        out.append("(")
        stack.append(")" + inner_text(node) + _length_text(edge))
        for index, child in enumerate(reversed(below)):
            if index:
                stack.append(",")
            stack.append(child)
    return "".join(out)


def _newick(tagging: Tagging, top: int, leaf_label: Callable[[int], str], tag: bool) -> str:
    left, right, length = tagging.left, tagging.right, tagging.length

    def children_of(node: int) -> Sequence[Child]:
        a = left[node]
        return () if a < 0 else ((a, length[a]), (right[node], length[right[node]]))

    if left[top] < 0:
        return _quoted(leaf_label(top))
    text = _write(children_of(top), children_of, lambda node: _quoted(leaf_label(node)),
                  (lambda node: "D" if tagging.duplication[node] else "S") if tag else (lambda node: ""),
                  ("D" if tagging.duplication[top] else "S") if tag else "")
    return text[:-1]


def species_of_leaf(tagging: Tagging, node: int) -> str:
    return tagging.species[tagging.below[node].bit_length() - 1]


def single_copy_trees(tagging: Tagging, min_species: int = 4, keep_largest: bool = False) -> List[str]:
    """The single-copy trees of one tagged family, by DISCO's rule (module docstring), as unrooted
    Newick text with species labels, those of fewer than `min_species` leaves left out."""
    left, right, length, below = tagging.left, tagging.right, tagging.length, tagging.below
    cut = [-1] * len(left)
    tops: List[int] = []
    for node in _postorder_left_first(left, right):
        if tagging.duplication[node]:
            a, b = left[node], right[node]
            cut[node] = a if bin(below[a]).count("1") < bin(below[b]).count("1") else b
            tops.append(cut[node])
    tops = [] if keep_largest else tops
    tops.append(0)

    def kept(node: int, edge: Optional[float]) -> Child:
        # Through the duplications of one child left, which the part suppresses.
        while cut[node] >= 0:
            node = right[node] if cut[node] == left[node] else left[node]
            edge = _join(edge, length[node])
        return node, edge

    def children_of(node: int) -> Sequence[Child]:
        a = left[node]
        if a < 0:
            return ()
        return [kept(child, length[child]) for child in (a, right[node]) if child != cut[node]]

    written = []
    for top in tops:
        start, _ = kept(top, None)
        first = children_of(start)
        if not first:
            leaves = 1
        else:
            leaves = _leaf_count(start, children_of)
        if leaves < min_species:
            continue
        if not first:
            written.append(_quoted(species_of_leaf(tagging, start)) + ";")
            continue
        (a, a_length), (b, b_length) = first
        joined = _join(a_length, b_length)
        # Unrooted: the second child's node (or the first's, when the second is a leaf) is opened.
        if left[b] >= 0:
            top_children = [(a, joined)] + list(children_of(b))
        elif left[a] >= 0:
            top_children = [(b, joined)] + list(children_of(a))
        else:
            top_children = [(a, a_length), (b, b_length)]
        written.append(_write(top_children, children_of, lambda node: _quoted(species_of_leaf(tagging, node)), lambda node: ""))
    return written


def _leaf_count(top: int, children_of: Callable[[int], Sequence[Child]]) -> int:
    count = 0
    stack = [top]
    while stack:
        below = children_of(stack.pop())
        if below:
            stack.extend(child for child, _ in below)
        else:
            count += 1
    return count


class FamilyReport:
    """What a run made of its families: how many were read, how many hold fewer species than a part
    needs (and of those, how many hold a single species), and the single-copy trees written."""

    __slots__ = ("families", "too_few_species", "one_species", "trees_written", "duplications")

    def __init__(self) -> None:
        self.families = 0
        self.too_few_species = 0
        self.one_species = 0
        self.trees_written = 0
        self.duplications = 0

    def summary(self, min_species: int) -> str:
        text = "{} families, {} duplications; {} single-copy trees written".format(self.families, self.duplications, self.trees_written)
        if self.too_few_species:
            text += "; {} families hold fewer than {} species ({} of them one species only) and gave no tree".format(
                self.too_few_species, min_species, self.one_species)
        return text


def _mapper(species_delimiter: Optional[str], species_field: str, species_map: Union[None, Path, Mapping[str, str]]
            ) -> Tuple[Callable[[str], Optional[str]], Optional[Mapping[str, str]], Dict[str, Optional[str]]]:
    """label -> species (cached), the map it reads, and the labels it was asked about with their species."""
    if species_map is None or isinstance(species_map, Mapping):
        mapping = species_map
    else:
        mapping = read_species_map(species_map)
    of = species_mapper(species_delimiter, species_field, mapping)
    known: Dict[str, Optional[str]] = {}

    def cached(name: str) -> Optional[str]:
        try:
            return known[name]
        except KeyError:
            species = known[name] = of(name)
            return species

    return cached, mapping, known


def iter_tagged(trees: Union[Path, Iterable[str]], species_delimiter: Optional[str] = None, species_field: str = "first",
                species_map: Union[None, Path, Mapping[str, str]] = None, astral_seed: Optional[int] = None) -> Iterator[Tagging]:
    """Each family tree of `trees` (a file, or Newick strings) rooted and tagged, one at a time; with
    `astral_seed`, rooted as ASTRAL-Pro 3 roots them when run with --seed astral_seed (233 by
    default there) on one thread, a PolytomyWarning at the first family with a polytomy."""
    species_of, mapping, labels = _mapper(species_delimiter, species_field, species_map)
    draws = None if astral_seed is None else CRandom(astral_seed)
    warned = False
    for number, tree in enumerate(read_families(trees), 1):
        if draws is not None and not warned and has_polytomy(tree):
            warnings.warn(polytomy_message(number), PolytomyWarning, stacklevel=2)
            warned = True
        yield tag_tree(tree, species_of, "tree {}".format(number), draws)
    if mapping is not None:
        warn_unmatched_entries(mapping, labels)


def tag_duplications(trees: Union[Path, Iterable[str]], species_delimiter: Optional[str] = None, species_field: str = "first",
                     species_map: Union[None, Path, Mapping[str, str]] = None, astral_seed: Optional[int] = None) -> List[Tagging]:
    """Every family tree of `trees` (a Newick file, or an iterable of Newick strings) rooted where
    duplications and losses are fewest and each internal node tagged D or S, as the module docstring
    says: per tree, `root_edge` (the input node below the root), `score`, `duplications`, the rooted
    tree's arrays and its text by `newick()`. A leaf's species is its label, the label up to the
    first (`species_field='last'`: the last) `species_delimiter`, or what `species_map` (a map file
    or a dict) gives it; a label that maps to none is an InputError naming it, and the map's entries
    that match no label are warned about once every tree is read. With `astral_seed`,
    rooted as ASTRAL-Pro 3 roots them (every edge a candidate, its ties drawn as astral-pro3 --seed
    astral_seed draws them; 233 is its default)."""
    return list(iter_tagged(trees, species_delimiter, species_field, species_map, astral_seed))


def iter_single_copy(trees: Union[Path, Iterable[str]], min_species: int = 4, keep_largest: bool = False,
                     species_delimiter: Optional[str] = None, species_field: str = "first",
                     species_map: Union[None, Path, Mapping[str, str]] = None, report: Optional[FamilyReport] = None,
                     strict: bool = False) -> Iterator[str]:
    """The single-copy trees of every family, in order, as `decompose` gives them; `report` counts
    what was read and written. With `strict`, a family of fewer than `min_species` species is an
    InputError rather than a family counted and skipped."""
    if min_species < 1:
        raise UsageError("the least number of species is 1 or more, not {}".format(min_species))
    counts = report if report is not None else FamilyReport()
    for number, tagging in enumerate(iter_tagged(trees, species_delimiter, species_field, species_map), 1):
        counts.families += 1
        counts.duplications += tagging.duplications
        species = tagging.species_count()
        if species < min_species:
            if strict:
                raise InputError("tree {}: {} species, fewer than the {} a single-copy tree needs".format(number, species, min_species))
            counts.too_few_species += 1
            counts.one_species += species == 1
            continue
        for text in single_copy_trees(tagging, min_species, keep_largest):
            counts.trees_written += 1
            yield text


def decompose(trees: Union[Path, Iterable[str]], min_species: int = 4, keep_largest: bool = False,
              species_delimiter: Optional[str] = None, species_field: str = "first",
              species_map: Union[None, Path, Mapping[str, str]] = None) -> List[str]:
    """The single-copy trees of the family trees of `trees`, by DISCO's rule (module docstring):
    each family rooted and tagged as `tag_duplications` does, cut at its duplications, every part of
    at least `min_species` leaves an unrooted Newick string with species labels, a family's parts in
    the order DISCO writes them. `keep_largest` keeps only what stays of each family once every
    duplication has lost its smaller side (DISCO's --single_tree)."""
    return list(iter_single_copy(trees, min_species, keep_largest, species_delimiter, species_field, species_map))
