"""Topology codes from the clusters of named taxa below each node of a rooted tree.

A peer hands in, for the nodes it visited, the bit mask of named slots below each
node (slot i is bit i). A cluster splits the named taxa in two; it is a
nontrivial split when both sides hold at least two of them. The code is then read
from the distinct splits, each written as the side without slot 0, which also
merges the two sides of a bifurcating root.
"""

QUINTET_FULL = 0b11111
QUARTET_FULL = 0b1111


def _bits(*slots):
    mask = 0
    for slot in slots:
        mask |= 1 << slot
    return mask


def _side_without_slot0(mask, full):
    return full ^ mask if mask & 1 else mask


def _quintet_topologies():
    """Yields (code, (p, q), m, (r, s)) in code order."""
    for partner in (1, 2, 3, 4):
        rest = [slot for slot in (1, 2, 3, 4) if slot != partner]
        for middle in rest:
            r, s = [slot for slot in rest if slot != middle]
            yield 3 * (partner - 1) + rest.index(middle), (0, partner), middle, (r, s)
    for partner in (2, 3, 4):
        r, s = [slot for slot in (2, 3, 4) if slot != partner]
        yield 12 + partner - 2, (1, partner), 0, (r, s)


def _quintet_code_by_splits():
    table = {}
    for code, cherry, _middle, other in _quintet_topologies():
        key = frozenset(_side_without_slot0(_bits(*pair), QUINTET_FULL) for pair in (cherry, other))
        table[key] = code
    assert sorted(table.values()) == list(range(15))
    return table


# Side-without-slot-0 masks with two or three slots: the nontrivial splits.
_NONTRIVIAL_QUINTET_SIDES = frozenset(m for m in range(1, QUINTET_FULL) if not m & 1 and bin(m).count("1") in (2, 3))
_QUINTET_CODE_BY_SPLITS = _quintet_code_by_splits()
# Quartet code by the pair without slot 0: cd -> ab|cd, bd -> ac|bd, bc -> ad|bc.
_QUARTET_CODE_BY_SIDE = {_bits(2, 3): 0, _bits(1, 3): 1, _bits(1, 2): 2}


def named_leaves(leaf_by_label, names):
    """The leaf of every name, in slot order, or None when a name has none."""
    leaves = [leaf_by_label.get(name) for name in names]
    return None if None in leaves else leaves


def clusters_above(leaves, parent_of):
    """The slot masks of every node above the named leaves: node -> the bits of
    the leaves below it, leaf k being bit k. Walks up from each leaf with
    `parent_of`, which gives None at the root."""
    below = {}
    bit = 1
    for leaf in leaves:
        node = leaf
        while node is not None:
            below[node] = below.get(node, 0) | bit
            node = parent_of(node)
        bit <<= 1
    return below.values()


def quintet_code(cluster_masks):
    """The quintet code, or None when fewer than two nontrivial splits show."""
    splits = set()
    for mask in cluster_masks:
        side = QUINTET_FULL ^ mask if mask & 1 else mask
        if side in _NONTRIVIAL_QUINTET_SIDES:
            splits.add(side)
    if len(splits) != 2:
        return None
    return _QUINTET_CODE_BY_SPLITS[frozenset(splits)]


def quartet_code(cluster_masks):
    """The quartet code, or None when no nontrivial split shows."""
    for mask in cluster_masks:
        code = _QUARTET_CODE_BY_SIDE.get(QUARTET_FULL ^ mask if mask & 1 else mask)
        if code is not None:
            return code
    return None


PAIRS = ((0, 1), (0, 2), (0, 3), (0, 4), (1, 2), (1, 3), (1, 4), (2, 3), (2, 4), (3, 4))


def coalescence_profile(codes, distances):
    """The 165-entry profile from per-tree codes and their ten path lengths.

    Trees with code None are left out. Shares come first, then per code the
    pairs' summed path lengths divided by the block's total when it is positive.
    """
    counts = [0] * 15
    sums = [[0.0] * 10 for _ in range(15)]
    for code, lengths in zip(codes, distances):
        if code is None:
            continue
        counts[code] += 1
        block = sums[code]
        for pair, length in enumerate(lengths):
            block[pair] += length
    counted = sum(counts)
    profile = [count / counted if counted else 0.0 for count in counts]
    for block in sums:
        total = sum(block)
        if total > 0:
            profile.extend(value / total for value in block)
        else:
            profile.extend(block)
    return profile


def quintet_code_of_leaves(leaves, parent_of):
    """The quintet code of the named leaves (None when some name is missing)."""
    return None if leaves is None else quintet_code(clusters_above(leaves, parent_of))


def quartet_code_of_leaves(leaves, parent_of):
    """The quartet code of the named leaves (None when some name is missing)."""
    return None if leaves is None else quartet_code(clusters_above(leaves, parent_of))
