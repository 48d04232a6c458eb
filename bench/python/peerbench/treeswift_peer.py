"""The queries as a TreeSwift user writes them.

Trees come from treeswift.read_tree_newick, one line at a time. Each tree gets
its label-to-leaf map once (untimed, which favours the peer); a query then
walks from the named leaves to the root, marking each ancestor with the
leaves' slot bits, and reads the topology off those clusters. Path lengths
come from Tree.distance_between. A name on several leaves means its last leaf
in file order, as torvane reads it.
"""

import operator

from . import codes

NAME = "TreeSwift"
PACKAGE = "treeswift"


def parse(lines):
    import treeswift

    return [treeswift.read_tree_newick(line) for line in lines]


def prepare(trees):
    # traverse_postorder visits leaves left to right, so a repeated label keeps its last leaf.
    return [(tree, {leaf.label: leaf for leaf in tree.traverse_postorder(internal=False)}) for tree in trees]


_parent = operator.attrgetter("parent")


def quintet_code(prepared, names):
    return codes.quintet_code_of_leaves(codes.named_leaves(prepared[1], names), _parent)


def quartet_code(prepared, names):
    return codes.quartet_code_of_leaves(codes.named_leaves(prepared[1], names), _parent)


def pair_distances(prepared, names):
    leaves = codes.named_leaves(prepared[1], names)
    if leaves is None:
        return None
    tree = prepared[0]
    return [tree.distance_between(leaves[i], leaves[j]) for i, j in codes.PAIRS]
