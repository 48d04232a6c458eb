"""Quartet concordance factors that a species tree with lengths in coalescent units predicts under the
multispecies coalescent: for a quartet whose species tree has the internal path of length t (the
sum of the internal branch lengths between its two pairs), the major CF 1 - (2/3) e^{-t} and the two
minor ones (1/3) e^{-t} (PhyloNetworks' convention, and ASTRAL's lengths); a star (t = 0) gives
thirds. MSCquartets' expectedCFs takes its lengths in another unit: its minor CF is (1/3) e^{-2t};
convention="mscquartets" reads the lengths so.

Rows are every quartet of the taxa (sorted by name unless `taxa` gives an order), in the SNaQ
layout: t1..t4, CF12_34, CF13_24, CF14_23. Only internal branches need lengths.
"""
import itertools
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from ..errors import InputError, UsageError
from .annotated_newick import read_species_tree

CONVENTIONS = {"phylonetworks": 1.0, "mscquartets": 2.0}


def internal_distances(species_tree: str) -> Dict[str, Dict[str, float]]:
    """Per pair of leaves, the summed length of the internal branches between them (pendant
    branches count 0; a root of two children joins its two branches into one)."""
    tree = read_species_tree(species_tree)
    count = len(tree.parent)
    neighbours: List[List[Any]] = [[] for _ in range(count)]
    root_children = tree.children[0]
    for v in range(1, count):
        up = tree.parent[v]
        internal = bool(tree.children[v]) and bool(tree.children[up])
        if up == 0 and len(root_children) == 2 and any(not tree.children[w] for w in root_children):
            internal = False  # half of a leaf's pendant branch
        # The root's two branches are one: a length on either is its length.
        joined = up == 0 and len(root_children) == 2 and any(tree.length[w] is not None for w in root_children)
        if internal and tree.length[v] is None and not joined:
            raise InputError("the species tree: an internal branch without a length (above the clade of {})".format(
                ",".join(tree.name[leaf] for leaf in tree.leaves_below(v))))
        length = float(tree.length[v] or 0.0) if internal else 0.0
        if internal and length < 0:
            raise InputError("the species tree: a negative branch length")
        neighbours[v].append((up, length))
        neighbours[up].append((v, length))
    leaves = [v for v in range(count) if not tree.children[v]]
    distances: Dict[str, Dict[str, float]] = {}
    for leaf in leaves:
        seen = {leaf: 0.0}
        stack = [leaf]
        while stack:
            v = stack.pop()
            for w, length in neighbours[v]:
                if w not in seen:
                    seen[w] = seen[v] + length
                    stack.append(w)
        distances[tree.name[leaf]] = {tree.name[other]: seen[other] for other in leaves}
    return distances


def expected_cfs(species_tree: str, taxa: Optional[Sequence[str]] = None, convention: str = "phylonetworks") -> Any:
    """The expected CFs of every quartet of `taxa` (default: every taxon, sorted by name) under
    `species_tree` (Newick with lengths in coalescent units), as a DataFrame (the dict of columns
    without pandas) in the SNaQ layout. convention: "phylonetworks" (minor CF (1/3)e^{-t}) or
    "mscquartets" ((1/3)e^{-2t})."""
    if convention not in CONVENTIONS:
        raise UsageError("convention must be 'phylonetworks' or 'mscquartets', got {!r}".format(convention))
    distances = internal_distances(species_tree)
    names = sorted(distances) if taxa is None else list(taxa)
    unknown = [name for name in names if name not in distances]
    if unknown or len(set(names)) != len(names) or len(names) < 4:
        raise UsageError("taxa must be 4 or more distinct taxa of the species tree{}".format(
            ": not in it: " + ", ".join(unknown) if unknown else ""))
    matrix = np.array([[distances[a][b] for b in names] for a in names])
    quartets = np.fromiter(itertools.chain.from_iterable(itertools.combinations(range(len(names)), 4)),
                           dtype=np.int64).reshape(-1, 4)
    i, j, k, m = quartets.T
    sums = np.stack([matrix[i, j] + matrix[k, m], matrix[i, k] + matrix[j, m], matrix[i, m] + matrix[j, k]], axis=1)
    shown = np.argmin(sums, axis=1)
    low = sums[np.arange(len(sums)), shown]
    # The internal path of the shown split, t: each other pairing crosses it twice.
    path = (sums.sum(axis=1) - 3 * low) / 4
    minor = np.exp(-CONVENTIONS[convention] * path) / 3
    cfs = np.repeat(minor[:, None], 3, axis=1)
    cfs[np.arange(len(cfs)), shown] = 1 - 2 * minor
    label = np.array(names, dtype=object)
    columns = {"t1": label[i], "t2": label[j], "t3": label[k], "t4": label[m],
               "CF12_34": cfs[:, 0], "CF13_24": cfs[:, 1], "CF14_23": cfs[:, 2]}
    from ..tables.counting import as_frame

    return as_frame(columns)
