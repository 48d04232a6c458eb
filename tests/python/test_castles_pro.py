"""CASTLES-Pro's quartet length sums of a tagged family tree against a brute force over every way its
duplications keep one child, and its arithmetic at the edges (one family, no signal)."""
import itertools
import math
import random

import pytest

np = pytest.importorskip("numpy")

from torvane_tools import _native  # noqa: E402
from torvane_tools.phylogeny.castles_pro import CastlesLengths, lambert_w  # noqa: E402

SPECIES = 6


def random_family(rng, species, duplications):
    """A rooted binary family tree as nested (children, length, duplication) or (species, length):
    random joins over `species`, then `duplications` times a random clade doubled under a
    duplication, the copy a new random tree over the same species (so that either child holds
    each of its species once, and a duplication keeps whole copies)."""
    def joined(names):
        nodes = [(name, rng.uniform(0.1, 1.0)) for name in names]
        while len(nodes) > 1:
            a, b = rng.sample(range(len(nodes)), 2)
            node = ((nodes[a], nodes[b]), rng.uniform(0.1, 1.0), False)
            nodes = [n for at, n in enumerate(nodes) if at not in (a, b)] + [node]
        return nodes[0]

    tree = joined(species)
    for _ in range(duplications):
        clades = []

        def walk(node, path):
            clades.append(path)
            if len(node) == 3:
                for at, child in enumerate(node[0]):
                    walk(child, path + (at,))

        walk(tree, ())
        path = rng.choice(clades)

        def doubled(node, rest):
            if not rest:
                return ((node, joined(sorted(leaves(node)))), rng.uniform(0.1, 1.0), True)
            children = list(node[0])
            children[rest[0]] = doubled(children[rest[0]], rest[1:])
            return (tuple(children), node[1], node[2])

        tree = doubled(tree, path)
    return tree


def leaves(node):
    return [node[0]] if len(node) == 2 else [name for child in node[0] for name in leaves(child)]


def arrays(tree):
    """The family in post-order, as the native counts take it."""
    left, right, species, duplication, length = [], [], [], [], []

    def add(node):
        if len(node) == 2:
            left.append(-1), right.append(-1), species.append(node[0]), duplication.append(0), length.append(node[1])
        else:
            a, b = add(node[0][0]), add(node[0][1])
            left.append(a), right.append(b), species.append(-1), duplication.append(int(node[2])), length.append(node[1])
        return len(left) - 1

    add(tree)
    return (np.array(left, dtype=np.int32), np.array(right, dtype=np.int32), np.array(species, dtype=np.int32),
            np.array(duplication, dtype=np.int8), np.array(length, dtype=np.float64))


def speciations(node):
    """Every speciation node of the family (nested as random_family makes it)."""
    if len(node) == 2:
        return []
    found = [child for child in node[0] for child in speciations(child)]
    return found + ([] if node[2] else [node])


def resolutions(node):
    """(probability, single-copy tree) for every way each duplication keeps one child, its edge
    joined to the kept child's; a tree as nested ((children), length) or (species, length)."""
    if len(node) == 2:
        return [(1.0, node)]
    children, edge, duplication = node
    if duplication:
        return [(p / 2, (kept[0], kept[1] + edge)) for child in children for p, kept in resolutions(child)]
    return [(p * q, ((a, b), edge)) for p, a in resolutions(children[0]) for q, b in resolutions(children[1])]


def quartet_sums(tree, colour):
    """Brute force: over every quartet of one leaf of each colour that meets at the root (not all
    four in one child), for each topology ab|cd, ac|bd, ad|bc, the count, the internal path lengths
    and each leaf's length to the internal path."""
    found = []  # (colour, root path of nodes, root path of lengths)

    def walk(node, nodes, lengths):
        if not isinstance(node[0], tuple):
            if colour[node[0]] >= 0:
                found.append((colour[node[0]], nodes + [id(node)], lengths + [node[1]]))
            return
        for child in node[0]:
            walk(child, nodes + [id(node)], lengths + [node[1]])

    walk((tree[0], 0.0), [], [])

    def distance(x, y):
        shared = 0
        while shared < min(len(x[1]), len(y[1])) and x[1][shared] == y[1][shared]:
            shared += 1
        return sum(x[2][shared:]) + sum(y[2][shared:]), set(x[1][shared - 1:]) | set(y[1][shared - 1:])

    sums = np.zeros((3, 6))
    groups = [[leaf for leaf in found if leaf[0] == c] for c in range(4)]
    for quartet in itertools.product(*groups):
        if len({leaf[1][1] for leaf in quartet}) == 1:
            continue
        for topology, (w, x, y, z) in enumerate([(0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2)]):
            (d_wx, path_wx), (d_yz, path_yz) = distance(quartet[w], quartet[x]), distance(quartet[y], quartet[z])
            if path_wx & path_yz:
                continue
            d = {(i, j): distance(quartet[i], quartet[j])[0] for i in range(4) for j in range(4) if i != j}
            sums[topology, 0] += 1
            sums[topology, 1] += (d[w, y] + d[x, z] - d_wx - d_yz) / 2
            for leaf, partner, other in ((w, x, y), (x, w, y), (y, z, w), (z, y, w)):
                sums[topology, 2 + leaf] += (d[leaf, partner] + d[leaf, other] - d[partner, other]) / 2
    return sums


@pytest.mark.parametrize("seed, duplications", [(1, 0), (2, 1), (3, 2), (4, 3), (5, 4)])
def test_length_sums_are_the_mean_over_every_kept_child(seed, duplications):
    """Each speciation's quartets (those that meet there) summed over the speciations, a speciation's
    quartets the mean over every way the duplications below it keep one child."""
    rng = random.Random(seed)
    family = random_family(rng, list(range(SPECIES)), duplications)
    colourings = np.array([[rng.choice([-1, 0, 1, 2, 3]) for _ in range(SPECIES)] for _ in range(6)]
                          + [[0, 1, 2, 3, 0, 1]], dtype=np.int8)
    left, right, species, duplication, length = arrays(family)
    sums = _native.quartet_length_sums(left.tobytes(), right.tobytes(), species.tobytes(), duplication.tobytes(),
                                       length.tobytes(), colourings.tobytes(), SPECIES).reshape(-1, 3, 6)
    for colour, mine in zip(colourings, sums):
        expected = sum(p * quartet_sums(tree, colour) for node in speciations(family) for p, tree in resolutions(node))
        np.testing.assert_allclose(mine, expected, rtol=1e-12, atol=1e-12)
    assert sums[-1, :, 0].sum() > 0


def test_a_half_copy_counts_as_none():
    """A duplication whose children hold a species unequally makes no quartet of it, as astral-pro3
    counts (whole copies): ((A,B),(A,C)) under a duplication gives B half a copy, so the quartet
    AB|DE with (D,E) is not counted, though half the ways of keeping one child hold it."""
    def leaf(name):
        return (name, 1.0)

    def join(a, b, duplication=False):
        return ((a, b), 1.0, duplication)

    family = join(join(join(leaf(0), leaf(1)), join(leaf(0), leaf(2)), True), join(leaf(3), leaf(4)))
    colours = np.array([[0, 1, -1, 2, 3]], dtype=np.int8)
    left, right, species, duplication, length = arrays(family)
    sums = _native.quartet_length_sums(left.tobytes(), right.tobytes(), species.tobytes(), duplication.tobytes(),
                                       length.tobytes(), colours.tobytes(), 5).reshape(-1, 3, 6)
    assert not sums.any()
    assert sum(p * quartet_sums(tree, colours[0]) for p, tree in resolutions(family))[0, 0] == 0.5


@pytest.mark.parametrize("x", [-1 / math.e + 1e-6, -0.2, 0.0, 0.5, 2.0, 50.0])
def test_lambert_w_inverts_w_exp_w(x):
    w = lambert_w(x)
    assert w * math.exp(w) == pytest.approx(x, abs=1e-7)


@pytest.mark.parametrize("sums, families", [
    (np.zeros((3, 6)), 1),
    (np.zeros((3, 6)), 1000),
    (np.array([[10.0, 5.0, 1, 1, 1, 1], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]]), 1),
    (np.array([[2.0, 1.0, 1, 1, 1, 1], [1.0, 0.5, 1, 1, 1, 1], [0, 0, 0, 0, 0, 0]]), 10),
])
def test_castles_at_the_edges_gives_numbers_not_errors(sums, families):
    """No signal, one family, or a branch of no discordance: what the double arithmetic gives (an
    infinity or NaN at worst), never an exception."""
    found = CastlesLengths(sums, families)
    for value in (found.branch, found.first, found.second, found.sister):
        assert isinstance(value, float) and (math.isnan(value) or value >= 0)
