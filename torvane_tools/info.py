"""What a tree file holds: trees, taxa, how often each taxon occurs, how many trees are fully resolved."""
from typing import Callable, Dict, List, Optional, Sequence

import torvane


class Summary:
    """Counts over the trees of a TreeSet."""

    def __init__(self, trees: int, taxa: List[str], trees_with: Dict[str, int], resolved: int) -> None:
        self.trees = trees
        self.taxa = taxa
        self.trees_with = trees_with
        self.resolved = resolved


def summarize(trees: torvane.TreeSet, advance: Optional[Callable[[int], None]] = None) -> Summary:
    """Counts every tree's taxa and whether it is fully resolved; `advance(1)` after each tree."""
    taxa = trees.taxa()
    trees_with = dict.fromkeys(taxa, 0)
    resolved = 0
    for tree in trees:
        leaves = leaves_of(tree, taxa)
        for name in leaves:
            trees_with[name] += 1
        resolved += is_fully_resolved(tree, leaves)
        if advance is not None:
            advance(1)
    return Summary(len(trees), taxa, trees_with, resolved)


def leaves_of(tree: "torvane.SingleTree", taxa: Sequence[str]) -> List[str]:
    # The path lengths of five names exist exactly when the tree holds them all.
    return [name for name in taxa if tree.retrieve_all_pairs_distance((name,) * 5) is not None]


def is_fully_resolved(tree: "torvane.SingleTree", leaves: Sequence[str]) -> bool:
    """Whether every quartet of the tree's leaves is resolved: the unrooted tree is binary.

    Seen from one leaf, the outgroup, the rest hang from the path of any other leaf, the anchor: one
    clade per node of the path when the tree is binary. The quartet (outgroup, anchor, x, y) says
    whether x and y hang in one clade (code 0) or which of them hangs nearer the anchor, so each leaf
    finds its clade by bisection over the clades found so far; two clades hanging from one node (a
    polytomy) show as an unresolved quartet, which that bisection always meets. Then every clade is
    examined the same way. About n log n quartets for n leaves.
    """
    if len(leaves) < 4:
        return True
    outgroup = leaves[0]
    clades = [list(leaves[1:])]
    while clades:
        clade = clades.pop()
        anchor = clade[0]
        hanging: List[List[str]] = []  # nearest the anchor first
        for leaf in clade[1:]:
            low, high = 0, len(hanging)
            while low < high:
                middle = (low + high) // 2
                code = tree.retrieve_quartet_type((outgroup, anchor, leaf, hanging[middle][0]))
                if code is None:
                    return False
                if code == 0:
                    hanging[middle].append(leaf)
                    break
                if code == 2:  # outgroup+other | anchor+leaf: the leaf hangs nearer
                    high = middle
                else:
                    low = middle + 1
            else:
                hanging.insert(low, [leaf])
        clades.extend(group for group in hanging if len(group) >= 3)
    return True


def report(summary: Summary, source: str, load_seconds: float) -> str:
    """The summary as `torvane info` prints it."""
    share = summary.resolved / summary.trees if summary.trees else 0.0
    width = max([len("taxon")] + [len(name) for name in summary.taxa])
    lines = [
        "file         {}".format(source),
        "trees        {}".format(summary.trees),
        "taxa         {}".format(len(summary.taxa)),
        "resolved     {} trees fully resolved ({:.1%})".format(summary.resolved, share),
        "load time    {:.4g} s".format(load_seconds),
        "",
        "{:<{}}  trees holding it".format("taxon", width),
    ]
    lines += ["{:<{}}  {}".format(name, width, summary.trees_with[name]) for name in sorted(summary.taxa)]
    return "\n".join(lines) + "\n"
