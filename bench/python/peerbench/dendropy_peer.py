"""The queries as a DendroPy user writes them.

Trees come from dendropy.TreeList.get over the text. Labels keep their
underscores. A file that repeats a label within a tree cannot be read with
taxa (DendroPy refuses), so there leaves are read as plain node labels, the
way DendroPy's own error message advises. Each tree gets its label-to-leaf map
once (untimed); topologies come from the clusters marked on the way from the
named leaves to the root, and path lengths from summing edge lengths up to
the first common ancestor. A name on several leaves means its last leaf in
file order, as torvane reads it.
"""

import operator

from . import codes

NAME = "DendroPy"
PACKAGE = "dendropy"


def parse(lines, repeated_labels=False):
    import dendropy

    options = {"suppress_internal_node_taxa": True, "suppress_leaf_node_taxa": True} if repeated_labels else {}
    return dendropy.TreeList.get(data="".join(lines), schema="newick", preserve_underscores=True, **options)


def prepare(trees):
    prepared = []
    for tree in trees:
        leaves = tree.leaf_nodes()  # left to right
        if leaves and leaves[0].taxon is not None:
            prepared.append({leaf.taxon.label: leaf for leaf in leaves})
        else:
            prepared.append({leaf.label: leaf for leaf in leaves})
    return prepared


_parent = operator.attrgetter("parent_node")


def quintet_code(prepared, names):
    return codes.quintet_code_of_leaves(codes.named_leaves(prepared, names), _parent)


def quartet_code(prepared, names):
    return codes.quartet_code_of_leaves(codes.named_leaves(prepared, names), _parent)


def _distance_up(leaf):
    """Ancestor -> summed edge lengths from `leaf` up to it."""
    distance_to = {}
    total = 0.0
    node = leaf
    while node is not None:
        distance_to[node] = total
        length = node.edge.length
        if length is not None:
            total += length
        node = node.parent_node
    return distance_to


def pair_distances(prepared, names):
    leaves = codes.named_leaves(prepared, names)
    if leaves is None:
        return None
    up = [_distance_up(leaf) for leaf in leaves]
    distances = []
    for i, j in codes.PAIRS:
        from_i = up[i]
        from_j = up[j]
        node = leaves[j]
        while node not in from_i:
            node = node.parent_node
        distances.append(from_i[node] + from_j[node])
    return distances
