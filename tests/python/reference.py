"""Slow, independent answers for the cross-check tests, computed with TreeSwift.

TreeSwift parses the Newick text; topology codes come from the nontrivial
bipartitions that the tree's edges induce on the named taxa, and path lengths
from TreeSwift's own node-to-node distance. Nothing here calls torvane.
"""
import itertools
import re

import treeswift

# The pair order of the ten leaf-to-leaf distances of five slots.
PAIRS = list(itertools.combinations(range(5), 2))


# A support: a label that reads entirely as a number of the branch-length grammar.
SUPPORT = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity|nan)\Z", re.IGNORECASE)


def contract(tree, support=None, length=None):
    """Contracts, in a TreeSwift tree, the branch above every internal node but the
    root whose support is at most `support` or whose given length is at most
    `length`, all picked before any goes (TreeSwift's Node.contract)."""
    picked = []
    for node in tree.traverse_preorder():
        if node.is_root() or node.is_leaf():
            continue
        label = None if node.label is None else str(node.label)
        value = float(label) if label is not None and SUPPORT.match(label) else None
        if support is not None and value is not None and value <= support:
            picked.append(node)
        elif length is not None and node.edge_length is not None and node.edge_length <= length:
            picked.append(node)
    for node in picked:
        node.contract()
    return len(picked)


class GeneTree(object):
    """One parsed line of a tree file: the TreeSwift tree and its leaves by name."""

    def __init__(self, newick, tree=None):
        self.newick = newick
        self.tree = treeswift.read_tree_newick(newick) if tree is None else tree
        self.leaf_by_name = {}
        for leaf in self.tree.traverse_leaves():
            assert leaf.label not in self.leaf_by_name, "duplicate leaf {!r} in {}".format(leaf.label, newick)
            self.leaf_by_name[leaf.label] = leaf
        self.postorder = list(self.tree.traverse_postorder())

    def holds(self, names):
        return all(name in self.leaf_by_name for name in names)

    def names_left_to_right(self):
        """Leaf names in the order they are written (TreeSwift's preorder runs right to left)."""
        names = []
        stack = [self.tree.root]
        while stack:
            node = stack.pop()
            if node.is_leaf():
                names.append(node.label)
            stack.extend(reversed(node.children))
        return names

    def splits(self, names):
        """Nontrivial bipartitions of the unrooted tree induced on `names`,
        each as a frozenset of its two sides (frozensets of slot numbers).
        Every edge of the full tree splits the named taxa in two; the induced
        tree's bipartitions are exactly those splits with two or more taxa
        on each side."""
        slot_of = dict((name, slot) for slot, name in enumerate(names))
        everyone = frozenset(range(len(names)))
        below = {}
        found = set()
        for node in self.postorder:
            if node.is_leaf():
                side = frozenset([slot_of[node.label]]) if node.label in slot_of else frozenset()
            else:
                side = frozenset().union(*(below[child] for child in node.children))
            below[node] = side
            if 2 <= len(side) <= len(names) - 2:
                found.add(frozenset([side, everyone - side]))
        return found

    def quartet_code(self, names):
        """0 = ab|cd, 1 = ac|bd, 2 = ad|bc over slots a..d; None if a taxon is
        missing or the four form a star."""
        if not self.holds(names):
            return None
        splits = self.splits(names)
        if not splits:
            return None
        assert len(splits) == 1, (self.newick, names, splits)
        side_with_first = next(side for side in next(iter(splits)) if 0 in side)
        partner = next(slot for slot in side_with_first if slot != 0)
        return partner - 1

    def quintet_code(self, names):
        """Code of ((p,q),m,(r,s)) over slots 0..4, or None if a taxon is
        missing or the five are not fully resolved."""
        if not self.holds(names):
            return None
        splits = self.splits(names)
        if len(splits) < 2:
            return None
        assert len(splits) == 2, (self.newick, names, splits)
        cherries = [min(split, key=len) for split in splits]
        assert not (cherries[0] & cherries[1]), (self.newick, names, cherries)
        middle = next(iter(frozenset(range(5)) - cherries[0] - cherries[1]))
        cherry_of = dict((slot, cherry) for cherry in cherries for slot in cherry)
        if 0 in cherry_of:
            partner = next(slot for slot in cherry_of[0] if slot != 0)
            others = sorted(set(range(1, 5)) - set([partner]))
            return 3 * (partner - 1) + others.index(middle)
        partner_of_one = next(slot for slot in cherry_of[1] if slot != 1)
        return 12 + partner_of_one - 2

    def pair_distances(self, names):
        """Path lengths of the ten pairs in PAIRS; None if a taxon is missing."""
        if not self.holds(names):
            return None
        leaves = [self.leaf_by_name[name] for name in names]
        return [float(self.tree.distance_between(leaves[i], leaves[j])) for i, j in PAIRS]


def read_gene_trees(path):
    """Every nonblank line of a tree file, line ending and padding removed."""
    with open(str(path), "rb") as handle:
        lines = handle.read().decode("utf-8").split("\n")
    return [GeneTree(line.strip()) for line in lines if line.strip()]


def tally(codes, size):
    """How many trees carry each code; None (skipped trees) is not counted."""
    counts = [0] * size
    for code in codes:
        if code is not None:
            counts[code] += 1
    return counts


def coalescence_profile(codes, distances):
    """165 numbers from per-tree quintet codes and pair path lengths: the share
    of each code among resolved trees, then per code the ten summed pair path
    lengths, scaled to sum to one."""
    counts = [0.0] * 15
    sums = [[0.0] * 10 for _ in range(15)]
    for code, pair_distances in zip(codes, distances):
        if code is None:
            continue
        counts[code] += 1
        for k, distance in enumerate(pair_distances):
            sums[code][k] += distance
    total = sum(counts)
    profile = [count / total for count in counts] if total > 0 else counts
    for block in sums:
        block_total = sum(block)
        if block_total > 0:
            block = [value / block_total for value in block]
        profile.extend(block)
    return profile
