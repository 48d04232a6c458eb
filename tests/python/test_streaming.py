"""Tables counted over a file block by block, and the per-tree facts, against in-memory answers and
a slow reference over the tree text."""
import gzip
import itertools
import os
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
from torvane_tools import cli  # noqa: E402
from torvane_tools.cli import trees as cli_trees  # noqa: E402
from torvane_tools.errors import InputError  # noqa: E402
from torvane_tools.reading.streaming import TreeFile  # noqa: E402

from datafiles import shared  # noqa: E402

treeswift = pytest.importorskip("treeswift")

MAMMALS = "song-mammals/song_mammals.424.gene.tre"
MULTICOPY = "aster-multicopy26/multitree.nw"
POLYTOMIES = "1kp-plants/1KP-genetrees-BS10.tre"
MISSING = "paleognaths-cloutier2019/UCE_minus_105_abayes_gene_trees_sorted.tre"


def gzipped(path, tmp_path):
    packed = tmp_path / (path.name + ".gz")
    packed.write_bytes(gzip.compress(path.read_bytes()))
    return packed


def same_arrays(streamed, loaded):
    for mine, theirs in zip(streamed, loaded):
        assert mine.dtype == theirs.dtype and mine.shape == theirs.shape
        assert mine.tobytes() == theirs.tobytes()


# (file, gzip it, table size, taxa (None, or how many of the file's, reversed), start, stop, blocks, options)
CASES = [
    (MAMMALS, False, 4, None, 0, None, 5, {}),
    (MAMMALS, True, 4, None, 0, None, 97, {}),
    (MAMMALS, False, 5, 12, 0, None, 50, {}),
    (MULTICOPY, False, 4, None, 1000, 9000, 333, {"repeated_labels": "last"}),
    (MULTICOPY, True, 5, None, 20000, 25000, 1000, {"repeated_labels": "last"}),
    (POLYTOMIES, False, 4, 30, 500, None, 64, {"contract_support": 50.0}),
    (MISSING, False, 5, 10, 0, None, 1024, {"strict": False}),
]


@pytest.mark.parametrize("name,packed,size,chosen,start,stop,blocks,options", CASES)
def test_a_streamed_table_is_the_loaded_table_byte_for_byte(tmp_path, name, packed, size, chosen, start, stop, blocks, options):
    path = shared(name)
    if packed:
        path = gzipped(path, tmp_path)
    trees = torvane.TreeSet.load(path, **options)
    taxa = None if chosen is None else trees.taxa()[::-1][:chosen]
    loaded = (trees.quartet_table if size == 4 else trees.quintet_table)(taxa, start=start, stop=stop, threads=2)
    stream = torvane.TreeSet.stream_quartet_table if size == 4 else torvane.TreeSet.stream_quintet_table
    same_arrays(stream(path, taxa, start=start, stop=stop, threads=2, block_trees=blocks, **options), loaded)
    names, count = torvane.TreeSet.read_names(path, **options)
    assert names == trees.taxa() and count == len(trees)
    # Ids refer to the names given, which spare the reading pass.
    ids = None if taxa is None else [names.index(n) for n in taxa]
    same_arrays(stream(path, ids, names=names, start=start, stop=stop, block_trees=blocks, **options), loaded)


def test_a_file_of_no_trees_still_has_its_rows(tmp_path):
    path = tmp_path / "empty.tre"
    path.write_text("")
    members, counts = torvane.TreeSet.stream_quartet_table(path, names=["a", "b", "c", "d", "e"])
    assert members.tolist() == [list(q) for q in itertools.combinations(range(5), 4)]
    assert not counts.any()


def test_streamed_failures_name_the_line_and_the_file(tmp_path):
    lines = ["((a,b),(c,d));"] * 25 + ["((a,b),(c:x,d));"] + ["((a,b),(c,d));"] * 5
    path = tmp_path / "bad.tre"
    path.write_text("\n".join(lines) + "\n")
    for call in (
        lambda: torvane.TreeSet.stream_quartet_table(path, block_trees=4),  # fails in the names pass
        lambda: torvane.TreeSet.stream_quartet_table(path, names=["a", "b", "c", "d"], block_trees=4),  # in block 7
        lambda: torvane.TreeSet.read_names(path),
    ):
        with pytest.raises(ValueError, match="^line 26: "):
            call()
    with pytest.raises(InputError, match="bad.tre: line 26: "):
        torvane_tools.cf_table(str(path))
    with pytest.raises(FileNotFoundError) as missing:
        torvane.TreeSet.stream_quintet_table(tmp_path / "absent.tre")
    assert missing.value.filename == tmp_path / "absent.tre"
    good = tmp_path / "good.tre"
    good.write_text("((a,b),(c,d));\n((a,b),(c,e));\n")
    with pytest.raises(ValueError, match="'e', that the names given lack"):
        torvane.TreeSet.stream_quartet_table(good, names=["a", "b", "c", "d"])
    with pytest.raises(ValueError, match="block_trees"):
        torvane.TreeSet.stream_quartet_table(good, block_trees=0)


def test_the_table_functions_and_the_command_stream_a_path_to_the_loaded_answer(tmp_path, monkeypatch):
    path = shared(MISSING)
    loaded = torvane.TreeSet.load(path)
    taxa = sorted(loaded.taxa())[:9]
    for streamed, whole in (
        (torvane_tools.cf_table(str(path), taxa, format="counts"), torvane_tools.cf_table(loaded, taxa, format="counts")),
        (torvane_tools.quintet_table(str(path), taxa[:7]), torvane_tools.quintet_table(loaded, taxa[:7])),
    ):
        assert list(streamed) == list(whole)
        for column in whole:
            assert np.array_equal(np.asarray(streamed[column]), np.asarray(whole[column]))
    source = TreeFile(path, block_trees=100)
    assert source.taxa() == loaded.taxa() and len(source) == len(loaded)
    outputs = []
    for extra in ([], ["--in-memory"]):
        done = subprocess.run([sys.executable, "-m", "torvane_tools", "quartets", str(path), "-q"] + extra,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        assert done.returncode == 0, done.stderr
        outputs.append(done.stdout)
    assert outputs[0] == outputs[1] and outputs[0].count(b"\n") > 1000
    # The file is small enough to load whole; with no size loaded whole, the command streams it.
    monkeypatch.setattr(cli_trees, "LOAD_WHOLE_BYTES", 0)
    args = cli.build_parser().parse_args(["quartets", str(path)])
    assert isinstance(cli_trees.tree_source(args), TreeFile)
    streamed = tmp_path / "streamed.csv"
    assert cli.main(["quartets", str(path), "-q", "-o", str(streamed)]) == 0
    assert streamed.read_bytes() == outputs[0]


def test_the_command_loads_a_small_regular_file_whole_and_streams_the_rest(tmp_path, monkeypatch):
    text = b"((a,b),(c,d));\n((a,c),(b,e));\n" * 50
    plain = tmp_path / "small.tre"
    plain.write_bytes(text)
    packed = tmp_path / "small.tre.gz"
    packed.write_bytes(gzip.compress(text))
    unnamed = tmp_path / "small"  # gzip found by its bytes, not by its name
    unnamed.write_bytes(packed.read_bytes())
    monkeypatch.setattr(cli_trees, "LOAD_WHOLE_BYTES", len(text))
    monkeypatch.setattr(cli_trees, "GZIP_EXPANSION", 4)
    cases = [
        (plain, torvane.TreeSet),
        (packed, torvane.TreeSet),
        (unnamed, torvane.TreeSet),
        (tmp_path / "absent.tre", None),  # the streaming path reports it
    ]
    for path, kind in cases:
        args = cli.build_parser().parse_args(["quartets", str(path)])
        if kind is None:
            with pytest.raises(FileNotFoundError):
                cli_trees.tree_source(args)
        else:
            assert type(cli_trees.tree_source(args)) is kind, path
    monkeypatch.setattr(cli_trees, "LOAD_WHOLE_BYTES", len(text) - 1)
    monkeypatch.setattr(cli_trees, "GZIP_EXPANSION", len(text) // len(packed.read_bytes()) + 1)
    for path in (plain, packed):
        assert isinstance(cli_trees.tree_source(cli.build_parser().parse_args(["quartets", str(path)])), TreeFile), path
    fifo = tmp_path / "trees.fifo"
    os.mkfifo(fifo)
    assert not cli_trees.small_enough_to_load(str(fifo))
    assert not cli_trees.small_enough_to_load("-")


@pytest.mark.skipif(sys.version_info < (3, 7), reason="before 3.7 the package imports numpy with itself (no module __getattr__)")
def test_the_table_commands_import_numpy_with_one_blas_thread_and_leave_the_environment_alone():
    script = ("import os, sys, torvane_tools.cli.trees as trees; trees.import_numpy_without_blas_threads(); "
              "print('numpy' in sys.modules, os.environ.get('OPENBLAS_NUM_THREADS'), len(os.listdir('/proc/self/task')))")
    environment = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, env=environment, check=True, timeout=60)
    assert done.stdout.split() == [b"True", b"None", b"1"]
    chosen = dict(environment, OPENBLAS_NUM_THREADS="2")
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, env=chosen, check=True, timeout=60)
    assert done.stdout.split()[:2] == [b"False", b"2"]  # numpy is left to the import that needs it


# Slow, obvious facts of one tree from its text: TreeSwift's leaves, and the splits of the tree of its
# labels (an unrooted tree of n >= 4 taxa is binary exactly when it has n - 3 distinct splits).
def reference_facts(line):
    tree = treeswift.read_tree_newick(line)
    labels, stack = [], [tree.root]
    while stack:  # preorder, children left to right
        node = stack.pop()
        if node.is_leaf() and node.label:
            labels.append(node.label)
        stack.extend(reversed(node.children))
    taxa = frozenset(labels)
    if len(labels) != len(taxa):
        return len(taxa), len(labels), False, labels
    splits = set()
    for node in tree.traverse_postorder():
        below = frozenset(leaf.label for leaf in node.traverse_leaves() if leaf.label)
        if 2 <= len(below) <= len(taxa) - 2:
            splits.add(min(below, taxa - below, key=sorted))
    return len(taxa), len(labels), len(taxa) < 4 or len(splits) == len(taxa) - 3, labels


@pytest.mark.parametrize("name", [MAMMALS, MULTICOPY, POLYTOMIES, MISSING, "yeast-rokas2003/dataYeastRokas"])
def test_tree_facts_agree_with_the_tree_text(name):
    path = shared(name)
    lines = path.read_text().splitlines()
    trees = torvane.TreeSet.load(path, repeated_labels="last")
    facts = trees.tree_facts()
    expected = [reference_facts(line) for line in lines]
    assert facts["taxa"].tolist() == [e[0] for e in expected]
    assert facts["leaves"].tolist() == [e[1] for e in expected]
    assert facts["resolved"].tolist() == [e[2] for e in expected]
    assert 0 < facts["resolved"].sum() or name == MULTICOPY
    holding = dict(zip(trees.taxa(), trees.trees_holding().tolist()))
    assert holding == {name: sum(name in e[3] for e in expected) for name in trees.taxa()}
    for tree, (_, _, _, labels) in zip(trees, expected):
        assert tree.taxa() == list(dict.fromkeys(labels))


@pytest.mark.parametrize("name", [MAMMALS, MULTICOPY, POLYTOMIES])
def test_newick_text_reloads_as_the_same_trees(name):
    trees = torvane.TreeSet.load(shared(name), repeated_labels="last")
    texts = [tree.newick() for tree in trees]
    again = torvane.TreeSet.from_newick(texts, taxa=trees.taxa(), repeated_labels="last")
    assert [tree.newick() for tree in again] == texts
    same_arrays(again.quartet_table(stop=5000), trees.quartet_table(stop=5000))
    for tree, reloaded in zip(list(trees)[:20], list(again)[:20]):
        names = tuple(tree.taxa()[:5])
        if len(names) == 5:
            assert reloaded.retrieve_all_pairs_distance(names) == tree.retrieve_all_pairs_distance(names)


def test_newick_text_of_odd_trees():
    # Lenient reading keeps quotes as part of a name, so the written name quotes them again.
    trees = torvane.TreeSet.from_newick(["((a,b),(c,d));", "a;", "((x y:1,'q''t':2.5),z);", "(a,(b,c)x:0.5)0.9:3;"], strict=False)
    assert [tree.newick() for tree in trees] == ["((a,b),(c,d));", "a;", "(('x y':1,'''q''''t''':2.5):0,z:0);", "(a:0,(b:0,c:0):0.5);"]


def test_ctrl_c_stops_a_streamed_table_while_it_reads():
    # A second or so of reading and counting in small blocks, timed whole, then interrupted once the
    # stream has read from the file (its descriptor's offset has moved), however fast the machine reads it.
    script = """
import os, signal, sys, threading, time
import torvane
sent = []
def under_way():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == os.path.realpath(sys.argv[1]):
                with open("/proc/self/fdinfo/" + fd) as info:
                    if int(info.readline().split()[1]) > 0:
                        return True
        except OSError:
            pass
    return False
def interrupt():
    while not under_way():
        time.sleep(0.0005)
    sent.append(time.perf_counter())
    os.kill(os.getpid(), signal.SIGINT)
started = time.perf_counter()
torvane.TreeSet.stream_quartet_table(sys.argv[1], block_trees=500)
whole = time.perf_counter() - started
threading.Thread(target=interrupt, daemon=True).start()
try:
    torvane.TreeSet.stream_quartet_table(sys.argv[1], block_trees=500)
    print("finished")
except KeyboardInterrupt:
    print("interrupted {:.3f} {:.3f}".format(time.perf_counter() - sent[0], whole))
"""
    done = subprocess.run([sys.executable, "-c", script, str(shared("song-mammals/song_mammals.424genes.bs-trees.tre.gz"))],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert done.returncode == 0, done.stderr
    word, latency, whole = done.stdout.split()
    assert word == "interrupted", done.stdout
    print("stopped {} s after SIGINT; the whole call takes {} s".format(latency, whole))
    # Interrupted as soon as it had read, the call stops within a fraction of the whole, measured
    # beside it: reading asks every 50 ms, counting between blocks.
    assert float(latency) < float(whole) / 3
