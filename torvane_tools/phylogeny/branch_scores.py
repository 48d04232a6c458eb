"""The scores of a species tree's branches, as branch_scoring and multicopy_scoring give them: the
branches scored (their four groups), the columns of every quantity, and the tree written back as
ASTRAL's -t annotations and -t 16 freqQuad table show it."""
import math
from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple

import numpy as np
import torvane

from ..errors import InputError, UsageError, checked_threads
from .annotated_newick import SpeciesTree, java_decimal_format, java_double

ANNOTATIONS = (1, 2, 3, 4, 8, 10, 16)
COLUMNS = ("node", "L", "R", "S", "O", "f1", "f2", "f3", "EN", "q1", "q2", "q3", "QC", "pp1", "pp2", "pp3",
           "length", "p_polytomy")


Span = Tuple[int, int]

class Branch:
    """One scored branch: its node in the species tree, the leaves of its four groups L, R, S, O, and
    each group as spans [lo, hi) of the tree's leaves in preorder (O may be two: before and after)."""

    __slots__ = ("node", "groups", "spans")

    def __init__(self, node: int, groups: Tuple[List[int], ...], spans: Tuple[List[Span], ...]) -> None:
        self.node = node
        self.groups = groups
        self.spans = spans


class SpeciesTreeScores:
    """The scores of one species tree's branches. `columns` maps each of COLUMNS to a numpy array, one
    entry per scored branch (postorder); `table()` is them as a DataFrame, `newick(annotation)` the tree
    annotated as ASTRAL's -t writes it, `freq_quad()` ASTRAL's -t 16 table."""

    def __init__(self, tree: SpeciesTree, branches: List[Branch], columns: Dict[str, np.ndarray],
                 normalisation: str, taxon_order: Mapping[str, int], lambda_: float,
                 genes: Optional[torvane.TreeSet] = None, species_of: Sequence[str] = ()) -> None:
        self.tree = tree
        self.branches = branches
        self.columns = columns
        self.normalisation = normalisation
        self.lambda_ = lambda_
        self._taxon_order = taxon_order
        self._genes = genes
        self._species_of = species_of

    def quartet_score(self, threads: int = 0) -> Tuple[int, int, float]:
        """The quartet score `astral -q` reports: the gene trees' resolved quartets (of distinct leaves)
        that the species tree shows, all the gene trees' resolved quartets, and their ratio; for a
        species tree without polytomies (ValueError otherwise). Counted around every node of the
        species tree, O(nodes) per gene and species node; computed when asked."""
        threads = checked_threads(threads)
        if self._genes is None:
            raise UsageError("these scores keep no gene trees")
        tree = self.tree
        if any(len(tree.children[v]) > (3 if v == 0 else 2) for v in range(len(tree.parent))):
            raise UsageError("the quartet score is counted for species trees without polytomies")
        position: Dict[str, List[int]] = {}
        for index, name in enumerate(self._species_of):
            position.setdefault(name, []).append(index)
        below = {v: tree.leaves_below(v) for v in range(len(tree.parent)) if tree.children[v]}
        leaves = [v for v in range(len(tree.parent)) if not tree.children[v]]
        rows = []
        for v in range(len(tree.parent)):
            children = tree.children[v]
            if tree.parent[v] >= 0 and len(children) == 2:
                inside = set(below[v])
                parts = [below.get(children[0], [children[0]]), below.get(children[1], [children[1]]),
                         [leaf for leaf in leaves if leaf not in inside]]
            elif tree.parent[v] < 0 and len(children) == 3:
                parts = [below.get(child, [child]) for child in children]
            else:
                continue
            colour = np.full(len(self._species_of), 4, dtype=np.uint8)
            for part, members in enumerate(parts):
                for leaf in members:
                    colour[position[tree.name[leaf]]] = part
            rows.append(colour.tobytes())
        if not rows:
            return 0, 0, math.nan
        genes = self._genes
        counts = genes.tripartition_quartets(b"".join(rows), threads=threads).reshape(len(rows), len(genes), 4)
        shown = int(counts[:, :, :3].sum()) // 2
        total = int(counts[0, :, 3].sum())
        return shown, total, shown / total if total else math.nan

    def table(self) -> Any:
        """The columns as a pandas DataFrame."""
        from ..tables.counting import as_frame

        return as_frame(dict(self.columns))

    def node_names(self) -> Dict[int, str]:
        """N<i> for every internal node, numbered in postorder as ASTRAL's -t 16 names them."""
        internal = [v for v in self.tree.postorder() if self.tree.children[v]]
        return {v: "N{}".format(i) for i, v in enumerate(internal)}

    def newick(self, annotation: int = 2) -> str:
        """The tree with each scored branch annotated as ASTRAL's -t `annotation` writes it (1: q1 in
        percent; 2: every quantity; 3: pp1; 4, 16: pp1..pp3; 8: q1..q3; 10: the polytomy test's p) and
        its length in coalescent units; -t 16 names the internal nodes N<i>."""
        if annotation not in ANNOTATIONS:
            raise UsageError("annotation must be one of {}, got {!r}".format(", ".join(map(str, ANNOTATIONS)), annotation))
        tree = self.tree
        row_of = {branch.node: row for row, branch in enumerate(self.branches)}
        names = self.node_names() if annotation == 16 else {}
        labels: List[str] = [""] * len(tree.parent)
        lengths: List[Optional[str]] = [None if value is None else java_double(value) for value in tree.length]
        for v in range(len(tree.parent)):
            if not tree.children[v]:
                labels[v] = newick_name(tree.name[v])
                continue
            labels[v] = names.get(v, "")
            if v in row_of:
                labels[v] += self._annotation(row_of[v], annotation)
                lengths[v] = _length_text(float(self.columns["length"][row_of[v]]), self.normalisation)
        return written_newick(tree, labels, lengths)

    def _annotation(self, row: int, annotation: int) -> str:
        c = {key: self.columns[key][row] for key in ("f1", "f2", "f3", "EN", "q1", "q2", "q3", "pp1", "pp2", "pp3")}
        if self.normalisation == "treeqmc" and annotation == 2:
            return "'[" + ";".join("{}={:.6f}".format(key, float(c[key])) for key in
                                   ("f1", "f2", "f3", "q1", "q2", "q3", "EN")) + "]'"
        fmt = java_decimal_format
        if annotation == 1:
            return fmt(float(c["f1"]) / float(c["EN"]) * 100, 2)
        if annotation == 3:
            return fmt(float(c["pp1"]), 2)
        if annotation == 10:
            p = float(self.columns["p_polytomy"][row])
            return "NA" if math.isnan(p) else fmt(p, 5)
        if annotation in (4, 16):
            return "'[" + ";".join("{}={}".format(key, fmt(float(c[key]), 2)) for key in ("pp1", "pp2", "pp3")) + "]'"
        if annotation == 8:
            return "'[" + ";".join("{}={}".format(key, fmt(float(c[key]), 2)) for key in ("q1", "q2", "q3")) + "]'"
        parts = ["{}={}".format(key, java_double(float(c[key]))) for key in
                 ("q1", "q2", "q3", "f1", "f2", "f3", "pp1", "pp2", "pp3")]
        parts += ["QC={}".format(int(self.columns["QC"][row])), "EN={}".format(java_double(float(c["EN"])))]
        return "'[" + ";".join(parts) + "]'"

    def freq_quad(self) -> str:
        """ASTRAL's -t 16 freqQuad.csv: per branch and arrangement t1..t3, tab-separated, the node's
        name, the arrangement, its quadripartition {A}|{B}#{C}|{D} (AB|CD, each group's taxa and the
        groups in the order of the gene trees' taxa), its pp, f and EN."""
        names = self.node_names()
        order = self._taxon_order
        lines = []
        for row, branch in enumerate(self.branches):
            left, right, sister, rest = ([self.tree.name[v] for v in group] for group in branch.groups)
            arrangements = [(right, left, sister, rest), (right, sister, left, rest), (right, rest, left, sister)]
            f_keys, pp_keys = ("f1", "f2", "f3"), ("pp1", "pp2", "pp3")
            if self.normalisation != "astral":  # columns in the order LR|SO, LS|RO, RS|LO
                f_keys, pp_keys = ("f1", "f3", "f2"), ("pp1", "pp3", "pp2")
            for index, groups in enumerate(arrangements):
                lines.append("\t".join([
                    names[branch.node], "t{}".format(index + 1), _quadripartition(groups, order),
                    java_double(float(self.columns[pp_keys[index]][row])),
                    java_double(float(self.columns[f_keys[index]][row])), java_double(float(self.columns["EN"][row]))]))
        return "".join(line + "\n" for line in lines)


def _quadripartition(groups: Sequence[List[str]], order: Mapping[str, int]) -> str:
    def key(group: List[str]) -> int:
        return min(order[name] for name in group)

    def text(group: List[str]) -> str:
        return "{" + ", ".join(sorted(group, key=order.__getitem__)) + "}"

    first = sorted(groups[:2], key=key)
    second = sorted(groups[2:], key=key)
    if key(first[0]) > key(second[0]):
        first, second = second, first
    return "{}|{}#{}|{}".format(text(first[0]), text(first[1]), text(second[0]), text(second[1]))


def _length_text(length: float, normalisation: str) -> str:
    if normalisation == "treeqmc":
        return "9" if length == 9.0 else ("0" if length == 0.0 else "{:.6f}".format(length))
    return java_double(length)


def newick_name(name: str) -> str:
    if any(char in name for char in " \t()[]':;,"):
        return "'" + name.replace("'", "''") + "'"
    return name


def written_newick(tree: SpeciesTree, labels: List[str], lengths: List[Optional[str]]) -> str:
    parts: List[str] = []
    stack: List[Tuple[int, bool]] = [(0, False)]
    while stack:
        v, closing = stack.pop()
        if closing:
            parts.append(")")
        elif tree.children[v]:
            parts.append("(")
            stack.append((v, True))
            for index, child in enumerate(reversed(tree.children[v])):
                stack.append((child, False))
                if index < len(tree.children[v]) - 1:
                    stack.append((-1, False))
            continue
        if v == -1:
            parts.append(",")
            continue
        parts.append(labels[v])
        if lengths[v] is not None:
            parts.append(":" + str(lengths[v]))
    return "".join(parts) + ";"


def check_species_taxa(tree: SpeciesTree, present: Set[str], source: str) -> None:
    names = {tree.name[v] for v in range(len(tree.parent)) if not tree.children[v]}
    if len(names) < 4:
        raise InputError("{}: {} taxa; a scored species tree has at least 4".format(source, len(names)))
    absent = sorted(names - present)
    if absent:
        raise InputError("{}: taxa in no gene tree: {}".format(source, ", ".join(absent)))
    unknown = sorted(present - names)
    if unknown:
        raise InputError("{}: gene-tree taxa missing from the species tree: {}".format(source, ", ".join(unknown)))
