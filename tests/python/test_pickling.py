"""A TreeSet pickles: the copy, in this process or another, answers exactly as
the original does, and bytes that are not a TreeSet's state are refused."""

import pickle
import struct
import subprocess
import sys
import zlib

import pytest

import torvane
from conftest import answers, file_id, real_tree_files

TreeSet = torvane.TreeSet


@pytest.mark.parametrize("path", real_tree_files(), ids=file_id)
def test_a_copy_answers_as_the_original(path):
    original = TreeSet(str(path))
    copy = pickle.loads(pickle.dumps(original))
    assert type(copy) is TreeSet
    assert answers(copy) == answers(original)
    taxa = original.taxa()[:9]
    if len(taxa) >= 5:
        for made, kept in zip(copy.quintet_table(taxa), original.quintet_table(taxa)):
            assert made.tobytes() == kept.tobytes()


def test_contracted_trees_and_every_protocol():
    trees = ["((a:1,b:2)90:0.5,(c:1,d:0)5:1,e:3):9;", "", "(e,(d,(c,(b,a)))),f)root;", "a;"]
    for options in ({}, {"contract_support": 10}, {"contract_length": 0}):
        original = TreeSet.from_newick(trees, strict=False, **options)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert answers(pickle.loads(pickle.dumps(original, protocol))) == answers(original)


def test_another_process_reads_the_pickle(tmp_path):
    original = TreeSet.from_newick(["((a:1,b:2):1,(c:1,d:1):2,e:3);", "(a,(b,(c,(d,e))));"])
    state = tmp_path / "trees.pickle"
    state.write_bytes(pickle.dumps(original))
    program = "import pickle, sys; ts = pickle.load(open(sys.argv[1], 'rb')); print(ts.tally_single_quintet(('a', 'b', 'c', 'd', 'e')))"
    done = subprocess.run([sys.executable, "-c", program, str(state)], stdout=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 0
    assert done.stdout == "{}\n".format(original.tally_single_quintet(("a", "b", "c", "d", "e")))


def test_bytes_that_are_not_a_state_are_refused():
    state = TreeSet.from_newick(["((a,b),(c,d),e);"]).__reduce__()[1][0]
    altered = bytearray(state)
    altered[len(altered) // 2] ^= 1
    for bad in (b"", state[:-1], bytes(altered), state + b"\0"):
        with pytest.raises(ValueError, match="^not the state of a TreeSet: "):
            TreeSet._from_state(bad)
    with pytest.raises(TypeError):
        TreeSet._from_state("text")


MAGIC = b"torvane-trees-1"
FIELDS = ("taxon", "parent", "branch_length", "first_child", "next_sibling", "child_count")


def split_state(state):
    """The names and per-tree arrays of a state, in the layout the module writes."""
    at = len(MAGIC) + 4

    def take(form, count=1):
        nonlocal at
        size = struct.calcsize("<{}{}".format(count, form))
        values = struct.unpack_from("<{}{}".format(count, form), state, at)
        at += size
        return list(values)

    names = []
    for _ in range(take("Q")[0]):
        size = take("Q")[0]
        names.append(state[at:at + size])
        at += size
    trees = []
    for _ in range(take("Q")[0]):
        n = take("Q")[0]
        trees.append({field: take("d" if field == "branch_length" else "i", n) for field in FIELDS})
    return names, trees


def join_state(names, trees):
    out = bytearray(MAGIC + struct.pack("<IQ", 0x01020304, len(names)))
    for name in names:
        out += struct.pack("<Q", len(name)) + name
    out += struct.pack("<Q", len(trees))
    for tree in trees:
        n = len(tree["taxon"])
        out += struct.pack("<Q", n)
        for field in FIELDS:
            out += struct.pack("<{}{}".format(n, "d" if field == "branch_length" else "i"), *tree[field])
    return bytes(out + struct.pack("<I", zlib.crc32(out)))


def with_links(**changes):
    """((a,b),(c,d),e); with some links changed: node -> value per field."""
    def change(tree):
        for field, values in changes.items():
            for node, value in values.items():
                tree[field][node] = value
        return tree
    return change


# Nodes of ((a,b),(c,d),e): 0 root, 1 (a,b), 2 a, 3 b, 4 (c,d), 5 c, 6 d, 7 e.
NOT_TREES = {
    "no-nodes": lambda tree: {field: [] for field in FIELDS},
    "node-reached-twice": with_links(next_sibling={3: 5}),
    "unreached-subtree": with_links(next_sibling={1: 7}, child_count={0: 2}),
    "child-count-lies": with_links(child_count={1: 3}),
    "leaf-claims-children": with_links(child_count={7: 1}),
    "parent-not-listing": with_links(parent={3: 0}),
}


@pytest.mark.parametrize("change", NOT_TREES.values(), ids=NOT_TREES.keys())
def test_states_whose_links_are_not_a_tree_are_refused(change, capfd):
    state = TreeSet.from_newick(["((a,b),(c,d),e);"]).__reduce__()[1][0]
    names, trees = split_state(state)
    assert join_state(names, trees) == state
    bad = join_state(names, [change(trees[0])])
    with pytest.raises(ValueError, match="^not the state of a TreeSet: "):
        TreeSet._from_state(bad)
    assert capfd.readouterr().err == ""
