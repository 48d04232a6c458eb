"""A TreeSet pickles: the copy, in this process or another, answers exactly as
the original does, and bytes that are not a TreeSet's state are refused."""

import pickle
import subprocess
import sys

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
