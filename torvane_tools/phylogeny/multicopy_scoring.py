"""Species trees scored against gene-family trees (several copies of a species a tree), in the outputs
of torvane_tools.phylogeny.branch_scoring: either ASTRAL-Pro 3's support of every branch, counted in the families
themselves (torvane_tools.phylogeny.astral_pro), or the families cut into single-copy trees as DISCO cuts them
(torvane_tools.phylogeny.families.decompose) and those scored as gene trees.

ASTRAL-Pro 3 scores a rooted binary species tree (as astral-pro3 writes it): its branches are those
astral_pro.species_tree_branches gives, the two internal children of the root sharing one branch,
carried by the first. Per branch f1 is the branch's own arrangement LR|SO, f2 LS|RO and f3 RS|LO (L, R
its child clades as written, S the sister clade, O the rest; the order ASTER prints), EN = f1 + f2 +
f3, the local posteriors and the length in coalescent units those of astral-pro3 (Yule rate 0.5).
ASTRAL-Pro 3 has no polytomy test: p_polytomy is NaN. The families are rooted as astral-pro3 roots them
with its default seed. An unrooted species tree (a root of three children) is rooted beside the
families' first species, as astral-pro3 roots it; the support of a branch does not depend on the root.
The tree is written as astral-pro3 writes it, by default with its lengths in substitutions a site
(SULength, CASTLES-Pro's, castles_pro) or with --length CULength; astral-pro3 writes the tree it
scores rooted beside its first species, so a tree rooted so gives its text, and only a tree rooted
beside a leaf has its freqQuad table.
"""
import math
import os
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import torvane

from .astral_pro import Branch as SupportedBranch
from ..errors import InputError, UsageError
from .astral_pro import (
    _g6,
    annotated_species_tree,
    astral_pro_branch_support,
    astral_pro_lengths,
    astral_pro_score,
    rooted_beside,
    rooted_beside_a_leaf,
)
from .families import FamilyReport, FamilyTree, Path, Tagging, iter_single_copy, iter_tagged, parse_newick
from .annotated_newick import SpeciesTree, read_species_tree
from .branch_scores import COLUMNS, Branch, SpeciesTreeScores, check_species_taxa, newick_name, written_newick

MULTICOPY = ("astral-pro", "decompose")
ASTRAL_PRO_SEED = 233
Families = Union[Path, Iterable[str]]


class AstralProScores(SpeciesTreeScores):
    """A species tree's branches as ASTRAL-Pro 3 supports them from gene-family trees: the columns of
    SpeciesTreeScores (normalisation "astral-pro"), `support` astral_pro's branches, `newick()` the
    tree as astral-pro3 -u 2 --length CULength writes it, `freq_quad()` its -u 3 table and
    `quartet_score()` its score of the whole tree."""

    def __init__(self, tree: SpeciesTree, family_tree: FamilyTree, support: List[SupportedBranch], tagged: Sequence[Tagging],
                 taxon_order: Mapping[str, int], threads: int = 1) -> None:
        leaf_of = {tree.name[v]: v for v in range(len(tree.parent)) if not tree.children[v]}
        # astral_pro's groups are the rest, the sister, the second child and the first: O, S, R, L.
        rank = {v: at for at, v in enumerate(tree.postorder())}
        rows = sorted(support, key=lambda row: rank[row.node])  # in postorder, as the single-copy rows
        branches = [Branch(row.node, tuple(sorted(leaf_of[name] for name in row.groups[k]) for k in (3, 2, 1, 0)), ())
                    for row in rows]
        super().__init__(tree, branches, _columns(tree, branches, rows), "astral-pro", taxon_order, 0.5)
        self.support = rows
        self._family_tree = family_tree
        self._tagged = tagged
        self._threads = threads

    def newick(self, annotation: int = 2, length: str = "SULength") -> str:
        """The tree as astral-pro3 -u 2 (and -u 3) writes it, numbers as C++ prints them. By default
        (length "SULength", astral-pro3's) each scored branch '[CULength=..;SULength=..;f1=..;..;q3=..]'
        with its length in substitutions a site (CASTLES-Pro's), so are leaves, the root's clade
        '[SULength=..]' (the outgroup length) and the root's two children each half of it; a tree not
        rooted beside a leaf is written as astral-pro3 writes it, rooted beside the families' first
        species. Length "CULength": '[CULength=..;f1=..;..;q3=..]' and lengths in coalescent units on
        scored branches only, the root's children each half the one branch they make. Annotation 2
        or 16 (-u 3, whose table is freq_quad())."""
        if annotation not in (2, 16):
            raise UsageError("ASTRAL-Pro's support is written as astral-pro3 -u 2 and -u 3 write it (annotation 2 or 16), "
                             "not {!r}".format(annotation))
        if length not in ("SULength", "CULength"):
            raise UsageError("ASTRAL-Pro's lengths are SULength or CULength, not {!r}".format(length))
        tree = self.tree
        of_node = {row.node: row for row in self.support}
        if length == "SULength":
            if not rooted_beside_a_leaf(self._family_tree):
                first = min(self._taxon_order, key=self._taxon_order.__getitem__)
                rerooted = rooted_beside(self._family_tree, first)
                return next(astral_pro_scores([rerooted], list(self._tagged), threads=self._threads)).newick(annotation, length)
            su = astral_pro_lengths(self._family_tree, self.support, self._tagged, ASTRAL_PRO_SEED)
            return annotated_species_tree(self._family_tree, self.support, su)
        labels = [newick_name(tree.name[v]) if not tree.children[v] else
                  ("'" + of_node[v].annotation() + "'" if v in of_node else "") for v in range(len(tree.parent))]
        lengths: List[Optional[str]] = [_g6(of_node[v].cu_length) if v in of_node else None for v in range(len(tree.parent))]
        scored = [of_node[child].cu_length for child in tree.children[0] if child in of_node]
        for child in tree.children[0]:
            lengths[child] = _g6(sum(scored) / 2) if scored else None
        return written_newick(tree, labels, lengths)

    def quartet_score(self, threads: int = 0) -> Tuple[int, int, float]:
        """ASTRAL-Pro's score of the tree (astral-pro3's "Score"), the summed counts of all three
        topologies of every species quartet ("#EqQuartets"), and their ratio."""
        shown, total = astral_pro_score(self._family_tree, self._tagged)
        return int(round(shown)), int(round(total)), shown / total if total else math.nan

    def freq_quad(self) -> str:
        """astral-pro3's freqQuad.csv (-u 3), for a tree rooted beside a leaf as astral-pro3 roots it
        (ValueError otherwise): per branch in postorder, N1, N2, .., and its arrangements t1
        {L}|{R}#{S}|{O}, t2 {O}|{R}#{S}|{L}, t3 {L}|{O}#{S}|{R}, tab-separated with pp, f and EN.
        Each group lists its species in the tree's order, O the root's leaf first and then, going
        down to the branch, the sister clade of each node passed."""
        tree = self.tree
        if len(tree.children[0]) != 2 or all(tree.children[child] for child in tree.children[0]):
            raise UsageError("astral-pro3's freqQuad table is written for a species tree rooted beside a leaf, as astral-pro3 roots it")
        first, second = tree.children[0]
        leaf, clade = (second, first) if not tree.children[second] else (first, second)
        names = [",".join(tree.name[v] for v in tree.leaves_below(node)) for node in range(len(tree.parent))]

        def sibling(node: int) -> int:
            return next(child for child in tree.children[tree.parent[node]] if child != node)

        top = [""] * len(tree.parent)
        for node in range(1, len(tree.parent)):  # preorder: a parent before its children
            up = tree.parent[node]
            if up == clade:
                top[node] = names[leaf]
            elif up > 0:
                top[node] = top[up] + "," + names[sibling(up)]
        row_of = {node: row for row, node in enumerate(self.columns["node"].tolist())}
        g6 = "{:.6g}".format
        lines = []
        number = 0
        for node in tree.postorder():
            if not tree.children[node] or node in (0, clade):
                continue
            number += 1
            row = row_of[node]
            left, right = (names[child] for child in tree.children[node])
            groups = [(left, right, names[sibling(node)], top[node]), (top[node], right, names[sibling(node)], left),
                      (left, top[node], names[sibling(node)], right)]
            for index, (a, b, c, d) in enumerate(groups, 1):
                lines.append("N{}\tt{}\t{{{}}}|{{{}}}#{{{}}}|{{{}}}\t{}\t{}\t{}\n".format(
                    number, index, a, b, c, d, g6(self.columns["pp{}".format(index)][row]),
                    g6(self.columns["f{}".format(index)][row]), g6(self.columns["EN"][row])))
        return "".join(lines)


def _columns(tree: SpeciesTree, branches: List[Branch], rows: List[SupportedBranch]) -> Dict[str, np.ndarray]:
    out: Dict[str, np.ndarray] = {"node": np.array([row.node for row in rows], dtype=np.int64)}
    for index, key in enumerate(("L", "R", "S", "O")):
        out[key] = np.array([",".join(tree.name[v] for v in branch.groups[index]) for branch in branches], dtype=object)
    for index in range(3):
        out["f{}".format(index + 1)] = np.array([row.f[index] for row in rows], dtype=np.float64)
        out["q{}".format(index + 1)] = np.array([row.q[index] for row in rows], dtype=np.float64)
        out["pp{}".format(index + 1)] = np.array([row.pp[index] for row in rows], dtype=np.float64)
    out["EN"] = np.array([sum(row.f) for row in rows], dtype=np.float64)
    out["QC"] = np.array([int(np.prod([len(group) for group in branch.groups])) for branch in branches], dtype=np.int64)
    out["length"] = np.array([row.cu_length for row in rows], dtype=np.float64)
    out["p_polytomy"] = np.full(len(rows), math.nan)
    return {key: out[key] for key in COLUMNS}


def check_multicopy(multicopy: Optional[str], normalisation: str, lambda_: float, min_species: int, keep_largest: bool) -> None:
    """ValueError for a combination of score_species_trees' arguments that means nothing."""
    if multicopy not in MULTICOPY:
        raise UsageError("multicopy must be one of {} with species_delimiter, species_field, min_species or keep_largest, "
                         "got {!r}".format(", ".join(MULTICOPY), multicopy))
    if multicopy == "astral-pro" and (normalisation != "astral" or lambda_ != 0.5):
        raise UsageError("ASTRAL-Pro 3's support has its own normalisation and lambda 0.5: leave normalisation and lambda_ as they are")
    if multicopy == "astral-pro" and (min_species != 4 or keep_largest):
        raise UsageError("min_species and keep_largest shape the decomposition: they need multicopy='decompose'")
    if min_species < 1:
        raise UsageError("min_species must be 1 or more, got {!r}".format(min_species))


def tagged_families(families: Families, species_delimiter: Optional[str] = None, species_field: str = "first",
                    mapping: Optional[Mapping[str, str]] = None) -> List[Tagging]:
    """The family trees rooted and tagged as astral-pro3 roots them; InputError names the file."""
    try:
        return list(iter_tagged(families, species_delimiter, species_field, mapping, astral_seed=ASTRAL_PRO_SEED))
    except InputError as error:
        raise InputError(_naming(families, error)) from None


def astral_pro_scores(species_trees: Sequence[str], families: Union[Families, Sequence[Tagging]], species_delimiter: Optional[str] = None,
                      species_field: str = "first", mapping: Optional[Mapping[str, str]] = None,
                      advance: Any = None, threads: int = 1) -> Iterator[AstralProScores]:
    """Each species tree of `species_trees` (Newick texts) supported by the family trees `families` (a
    file, Newick strings, or what tagged_families made of them; tagged once for all the trees) as
    ASTRAL-Pro 3 supports it."""
    if isinstance(families, list) and families and isinstance(families[0], Tagging):
        tagged: List[Tagging] = families
    else:
        tagged = tagged_families(families, species_delimiter, species_field, mapping)  # type: ignore[arg-type]
    taxon_order: Dict[str, int] = {}
    for tagging in tagged:
        for name in tagging.species:
            taxon_order.setdefault(name, len(taxon_order))
    for number, text in enumerate(species_trees):
        source = "species tree {}".format(number + 1) if len(species_trees) > 1 else "the species tree"
        tree = read_species_tree(text, source)
        check_species_taxa(tree, set(taxon_order), source)
        if len(tree.children[0]) == 3 and all(len(children) in (0, 2) for children in tree.children[1:]):
            text = rooted_beside(text, min(taxon_order, key=taxon_order.__getitem__))
            tree = read_species_tree(text, source)
        if any(len(children) not in (0, 2) for children in tree.children):
            raise InputError("{}: ASTRAL-Pro 3 scores a rooted binary species tree, as astral-pro3 writes it (a root "
                             "of two children, every other node two or none)".format(source))
        try:
            family_tree = parse_newick(text)
            support = astral_pro_branch_support(family_tree, tagged, threads=threads)
        except InputError as error:
            raise InputError("{}: {}".format(source, error)) from None
        yield AstralProScores(tree, family_tree, support, tagged, taxon_order, threads)
        if advance is not None:
            advance(1)


def decomposed_gene_trees(families: Families, min_species: int = 4, keep_largest: bool = False,
                          species_delimiter: Optional[str] = None, species_field: str = "first",
                          mapping: Optional[Mapping[str, str]] = None, report: Optional[FamilyReport] = None) -> torvane.TreeSet:
    """The single-copy trees of the families, as families.decompose makes them, in one TreeSet;
    `report` counts what was read and made. InputError names the file."""
    trees = iter_single_copy(families, min_species, keep_largest, species_delimiter, species_field, mapping, report)
    try:
        return torvane.TreeSet.from_newick(list(trees))
    except InputError as error:
        raise InputError(_naming(families, error)) from None


def single_copy_file(families: Families, min_species: int = 4, keep_largest: bool = False,
                     species_delimiter: Optional[str] = None, species_field: str = "first",
                     mapping: Union[None, Path, Mapping[str, str]] = None, report: Optional[FamilyReport] = None) -> str:
    """The single-copy trees of the families, as families.decompose makes them, written one a line as
    they are made into a private temporary file (removed when the interpreter exits), for the tables
    that count a file one block of trees at a time: memory holds one family and one block, whatever
    the number of trees. InputError names the families' file."""
    import atexit
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="torvane-single-copy-")
    atexit.register(shutil.rmtree, folder, True)
    path = os.path.join(folder, "single-copy.tre")
    try:
        with open(path, "w") as out:
            for tree in iter_single_copy(families, min_species, keep_largest, species_delimiter, species_field, mapping, report):
                out.write(tree + "\n")
    except InputError as error:
        raise InputError(_naming(families, error)) from None
    return path


def _naming(families: Any, error: InputError) -> str:
    if isinstance(families, (str, os.PathLike)):
        return "{}: {}".format(os.fspath(families), error)
    return str(error)
