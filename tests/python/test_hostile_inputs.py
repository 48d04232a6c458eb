"""Hostile and huge inputs: each is answered correctly or refused with its
documented error, never a crash, and the module stays usable afterwards."""

import json
import os
import re
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

import torvane
from conftest import internal_error
from datafiles import least_growth_kib

FIVE = ("a", "b", "c", "d", "e")
MILLION = 1000000
READ_ERROR = 'Failed to load tree collection: "Error reading file"'
# ASan reserves terabytes of shadow memory, so an address-space limit cannot
# be lowered under it, and its quarantine holds freed memory back.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def one_hot(index, size=15):
    counts = [0] * size
    counts[index] = 1
    return counts


def caterpillar(leaves):
    """(((l0:1,l1:1):1,l2:1):1,...,l{n-1}:1); with every edge of length 1."""
    parts = ["(" * (leaves - 1), "l0:1"]
    parts.extend(",l{}:1):1".format(k) for k in range(1, leaves - 1))
    parts.append(",l{}:1);\n".format(leaves - 1))
    return "".join(parts)


@pytest.mark.slow
def test_million_leaf_caterpillar(tmp_path):
    path = tmp_path / "caterpillar.nwk"
    path.write_text(caterpillar(MILLION))
    ts = torvane.TreeSet(path)
    assert len(ts) == 1
    assert len(ts.taxa()) == MILLION
    names = ("l0", "l1", "l2", "l500000", "l999999")
    # Leaf l_j (j >= 1) joins the spine at node N_j, which is j - i edges
    # above N_i: l_i and l_j are j - i + 2 edges apart, l0 and l_j j + 1.
    expected = [2.0, 3.0, 500001.0, 1000000.0, 3.0, 500001.0, 1000000.0, 500000.0, 999999.0, 500001.0]
    tree = ts[0]
    assert tree.retrieve_all_pairs_distance(names) == expected
    # ((l0,l1),l2,(l500000,l999999)) is code 0; as a quartet l0 pairs with l1.
    assert tree.retrieve_quintet_type(names) == 0
    assert tree.retrieve_quartet_type(("l0", "l999999", "l1", "l500000")) == 1
    assert ts.tally_single_quintet(names) == one_hot(0)
    profile = ts.coalesence_times_by_topology(names)
    assert profile[:15] == one_hot(0)
    assert profile[15:25] == pytest.approx([d / sum(expected) for d in expected])


@pytest.mark.slow
def test_million_way_polytomy(tmp_path):
    path = tmp_path / "polytomy.nwk"
    leaves = ",".join("l{}:1".format(k) for k in range(MILLION))
    path.write_text("((a:1,b:1):1,(c:1,d:1):1,e:1," + leaves + ");\n")
    ts = torvane.TreeSet(path)
    assert len(ts.taxa()) == MILLION + 5
    tree = ts[0]
    # The cherries (a,b) and (c,d) hang from the polytomy beside e.
    assert tree.retrieve_quintet_type(FIVE) == 2
    assert tree.retrieve_all_pairs_distance(FIVE) == [2.0, 4.0, 4.0, 3.0, 4.0, 4.0, 3.0, 2.0, 3.0, 3.0]
    assert tree.retrieve_quartet_type(("a", "l7", "b", "l999999")) == 1
    star = ("l0", "l1", "l2", "l500000", "l999999")
    assert tree.retrieve_quintet_type(star) is None
    assert tree.retrieve_quartet_type(star[:4]) is None
    assert tree.retrieve_quintet_type(("a", "b", "l0", "l1", "l2")) is None
    assert tree.retrieve_all_pairs_distance(star) == [2.0] * 10
    assert ts.tally_single_quintet(star) == [0] * 15


@pytest.mark.slow
def test_hundred_megabyte_label(tmp_path):
    path = tmp_path / "label.nwk"
    size = 100 * 2 ** 20
    with path.open("w") as out:
        for _ in range(100):
            out.write("x" * (2 ** 20 - 1) + "y")
        out.write("\n")
    ts = torvane.TreeSet(path)
    assert len(ts) == 1
    (label,) = ts.taxa()
    assert len(label) == size and label.endswith("xy") and label.count("y") == 100
    # A bare root carries the label, and a taxon on the root alone counts as
    # absent from its tree.
    assert ts[0].retrieve_quintet_type((label,) * 5) is None
    assert ts[0].retrieve_all_pairs_distance((label,) * 5) is None
    assert ts.tally_single_quintet((label,) * 5) == [0] * 15
    with internal_error("Taxon not found"):
        ts.tally_single_quintet((label[:-1],) * 5)


@pytest.mark.slow
def test_million_empty_lines(tmp_path):
    path = tmp_path / "empty.nwk"
    path.write_text("\n" * MILLION + "((a,b),c,(d,e));\n")
    ts = torvane.TreeSet(path)
    assert len(ts) == MILLION + 1
    assert ts.taxa() == list(FIVE)
    assert ts[0].retrieve_quintet_type(FIVE) is None
    assert ts[MILLION - 1].retrieve_all_pairs_distance(FIVE) is None
    assert ts[MILLION].retrieve_quintet_type(FIVE) == 0
    assert ts.tally_single_quintet(FIVE) == one_hot(0)
    assert sum(1 for _ in ts) == MILLION + 1


def test_nul_bytes_in_names(tmp_path, capfd):
    long_name = "x" * 200 + "\0" + "y" * 200
    path = tmp_path / "nul.nwk"
    path.write_bytes("((a\0b,c),d,(e,\0));\n((a\0b,{}),d,(e,\0));\n".format(long_name).encode())
    ts = torvane.TreeSet(path)
    assert ts.taxa() == ["a\0b", "c", "d", "e", "\0", long_name]
    assert ts.tally_single_quintet(("a\0b", "c", "d", "e", "\0")) == one_hot(0)
    assert ts[1].retrieve_quintet_type(("a\0b", long_name, "d", "e", "\0")) == 0
    # A name is matched whole, never up to its first NUL.
    for wrong in ("a", "a\0", "a\0b\0", "", "x" * 200, long_name + "\0"):
        with internal_error("Taxon not found"):
            ts.tally_single_quintet((wrong, "c", "d", "e", "\0"))
    # A NUL quoted in a message does not end it; the report shows it escaped.
    path.write_bytes(b"(a:1\x002,b);\n")
    capfd.readouterr()
    with internal_error('Invalid floating-point number: "1\x002"'):
        torvane.TreeSet(path)
    assert capfd.readouterr().err.startswith('torvane: Invalid floating-point number: "1\\x002" [')


SMALL_FILE = "((a,b),(c,\u00e9));\n(\u4e2d,(\U0001f600,e));\n".encode("utf-8")


def test_invalid_utf8_at_every_byte_is_a_read_error(tmp_path):
    assert len(torvane.TreeSet(_write(tmp_path, "valid.nwk", SMALL_FILE))) == 2
    for position in range(len(SMALL_FILE)):
        # Each replacement is invalid wherever it lands: a byte UTF-8 never
        # uses, an overlong form, a surrogate, a code point past U+10FFFF.
        for bad in (b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"):
            replaced = SMALL_FILE[:position] + bad + SMALL_FILE[position + 1:]
            with internal_error(READ_ERROR):
                torvane.TreeSet(_write(tmp_path, "bad.nwk", replaced))
        # One continuation byte more than the lead bytes call for.
        inserted = SMALL_FILE[:position] + b"\x80" + SMALL_FILE[position:]
        with internal_error(READ_ERROR):
            torvane.TreeSet(_write(tmp_path, "bad.nwk", inserted))


def test_file_cut_inside_a_utf8_sequence(tmp_path):
    text = SMALL_FILE.decode("utf-8")
    boundaries = set(len(text[:i].encode("utf-8")) for i in range(len(text) + 1))
    cuts = [cut for cut in range(len(SMALL_FILE)) if cut not in boundaries]
    assert len(cuts) == 1 + 2 + 3  # inside the two-, three- and four-byte characters
    for cut in cuts:
        with internal_error(READ_ERROR):
            torvane.TreeSet(_write(tmp_path, "cut.nwk", SMALL_FILE[:cut]))
    # Cut at a character boundary the file reads, up to the cut.
    ts = torvane.TreeSet(_write(tmp_path, "cut.nwk", SMALL_FILE[:SMALL_FILE.index(b"\xf0")]))
    assert ts.taxa() == ["a", "b", "c", "\u00e9", "\u4e2d"]


def _write(directory, name, content):
    path = directory / name
    path.write_bytes(content)
    return str(path)


def test_dev_null_is_an_empty_tree_set():
    ts = torvane.TreeSet("/dev/null")
    assert len(ts) == 0
    assert ts.taxa() == []
    assert list(ts) == []
    with internal_error("Taxon not found"):
        ts.tally_single_quartet(FIVE[:4])


WRITER = """
import sys, time
lines = ["((a,b),c,(d,e));\\n", "(((a,c),d),(b,e));\\r\\n", "\\n", "(a,b,c,d,e);\\n"] * 250
data = "".join(lines).encode()
with open(sys.argv[1], "wb", buffering=0) as fifo:
    # Pieces that split lines, and pauses, so that reads return part lines.
    for start in range(0, len(data), 4093):
        fifo.write(data[start:start + 4093])
        time.sleep(0.002)
"""


def test_fifo_fed_by_another_process(tmp_path):
    fifo = str(tmp_path / "trees.fifo")
    os.mkfifo(fifo)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, fifo])
    try:
        ts = torvane.TreeSet(fifo)
    finally:
        assert writer.wait(timeout=60) == 0
    assert len(ts) == 1000
    counts = ts.tally_single_quintet(FIVE)
    assert counts[0] == 250 and counts[4] == 250 and sum(counts) == 500
    assert ts[3].retrieve_quintet_type(FIVE) is None


def test_lone_surrogates_are_unicode_encode_errors(tmp_path, tree_set):
    ts = tree_set("((a,b),c,(d,e));")
    long_name = "n" * 300
    for bad in ("\ud800", "\udfff", long_name + "\ud800", "\udc80" + long_name):
        with pytest.raises(UnicodeEncodeError):
            ts.tally_single_quintet(("a", "b", "c", "d", bad))
        with pytest.raises(UnicodeEncodeError):
            ts[0].retrieve_all_pairs_distance((bad, "b", "c", "d", "e"))
    with pytest.raises(UnicodeEncodeError):
        torvane.TreeSet(str(tmp_path / "trees\ud800.nwk"))
    assert ts.tally_single_quintet(FIVE) == one_hot(0)


def test_undecodable_file_name_round_trips(tmp_path):
    # A byte that is not UTF-8 in a file name comes to Python as a
    # surrogate escape and must reach the file system as that byte again.
    raw = os.path.join(os.fsencode(str(tmp_path)), b"trees\xff.nwk")
    with open(raw, "wb") as out:
        out.write(b"((a,b),c,(d,e));\n")
    ts = torvane.TreeSet(os.fsdecode(raw))
    assert ts.tally_single_quintet(FIVE) == one_hot(0)


def test_tree_ids_beyond_the_file(tree_set):
    ts = tree_set("((a,b),c,(d,e));")
    for tree_id in (1, 2 ** 31, 2 ** 63, 2 ** 64 - 1):
        tree = ts[tree_id]
        message = "Index out of range: {} is not below 1".format(tree_id)
        with internal_error(message):
            tree.retrieve_quintet_type(FIVE)
        with internal_error(message):
            tree.retrieve_quartet_type(FIVE[:4])
        with internal_error(message):
            tree.retrieve_all_pairs_distance(FIVE)
    assert ts[0].retrieve_quintet_type(FIVE) == 0


MEMORY_LIMIT_SCRIPT = """
import json, os, resource, sys
import torvane

big, small = sys.argv[1], sys.argv[2]
FIVE = ("a", "b", "c", "d", "e")

def statm(field):
    with open("/proc/self/statm") as numbers:
        return int(numbers.read().split()[field]) * os.sysconf("SC_PAGE_SIZE")

# Limits count from the address space in use before any load: memory the
# allocator keeps after a load would otherwise raise every later limit.
base = statm(0)

def load_under(megabytes):
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (base + megabytes * 2 ** 20, hard))
    try:
        return len(torvane.TreeSet(big))
    except MemoryError:
        return None
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

def query():
    return torvane.TreeSet(small).tally_single_quintet(FIVE)[0]

# A failed load keeps nothing: the same failure many times over stays flat.
for _ in range(5):
    assert load_under(16) is None
start = statm(1)
for _ in range(30):
    assert load_under(16) is None
    assert query() == 1
print("growth", statm(1) - start)
# Limits from tight to ample, so that allocation fails at many points of the
# load: reading lines, interning names, building trees and their indexes.
outcomes = []
for megabytes in (1, 2, 4, 8, 24, 32, 48, 64, 96, 128, 192, 256, 384):
    outcomes.append(load_under(megabytes))
    assert query() == 1
print("outcomes", json.dumps(outcomes))
print("full", len(torvane.TreeSet(big)), query())
"""


@pytest.mark.slow
@pytest.mark.skipif(UNDER_ASAN, reason="no address-space limit under ASan")
def test_memory_error_under_an_address_space_limit(tmp_path):
    big = tmp_path / "big.nwk"
    big.write_text("((a:1,b:1):1,c:1,(d:1,e:1):1);\n" * 100000)
    small = tmp_path / "small.nwk"
    small.write_text("((a,b),c,(d,e));\n")
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_LIMIT_SCRIPT, str(big), str(small)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        universal_newlines=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    report = dict(line.split(" ", 1) for line in result.stdout.splitlines())
    outcomes = json.loads(report["outcomes"])
    assert None in outcomes, "no limit was tight enough to fail"
    assert set(outcomes) <= {None, 100000}
    assert int(report["growth"]) < 4 * 2 ** 20, report["growth"]
    assert report["full"] == "100000 1"


@pytest.mark.slow
@pytest.mark.resident_memory
@pytest.mark.skipif(UNDER_ASAN, reason="ASan's quarantine holds freed memory back")
def test_memory_stays_flat_over_failed_loads_of_every_kind(tmp_path, capfd):
    # test_lifetime covers a missing file and a bad branch length; these are
    # the other ways a load fails, each after part of the file was read.
    good = "((a:1,b:2):0.5,c:1,(d:1,e:1):1);\n" * 300
    late_utf8 = _write(tmp_path, "late_utf8.nwk", (good + "(\xff,b);\n").encode("latin-1"))
    late_length = _write(tmp_path, "late_length.nwk", (good + "(a:1e,b);\n").encode())
    cut = _write(tmp_path, "cut.nwk", good.encode() + b"(\xe2\x82")
    failing = [late_utf8, late_length, cut, str(tmp_path), str(tmp_path / "no" / "such.nwk")]
    long_name = "n" * 300

    def churn():
        for path in failing:
            try:
                torvane.TreeSet(path)
            except BaseException:
                pass
        ts = torvane.TreeSet("/dev/null")
        try:
            ts.tally_single_quintet(("a", "b", "c", "d", long_name + "\ud800"))
        except UnicodeEncodeError:
            pass

    for _ in range(50):
        churn()
    growth = least_growth_kib(lambda: [churn() for _ in range(1000)])
    capfd.readouterr()  # drop the internal-error reports
    assert growth < 2048, "resident memory grew by {} KiB".format(growth)


# ---------------------------------------------------------------------------------------------
# The command on hostile files: refused with one line (status 1, or 2 for usage), never a traceback,
# and never a file of the run written over.

EXAMPLE_TREES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "gene_trees_t1_t9.tre")


def torvane_command(*args, **options):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


def refused_in_one_line(done, status=1):
    """The message of a refused run: bad input (1) prints one line, a usage error (2) its usage and then one."""
    assert done.returncode == status, done.stderr
    assert "Traceback" not in done.stderr and done.stdout == "", done.stderr
    if status == 1:
        assert done.stderr.count("\n") == 1, done.stderr
    return done.stderr.splitlines()[-1]


@pytest.mark.parametrize("given", ["itself", "link", "second gene"])
def test_replicates_out_never_writes_over_a_tree_file(given, tmp_path):
    with open(EXAMPLE_TREES) as example:
        lines = example.readlines()[:40]
    folder = tmp_path / "rep"
    folder.mkdir()
    replicate = folder / "replicate2.csv"
    replicate.write_text("".join(lines))
    if given == "itself":
        args = [replicate]
    elif given == "link":
        (tmp_path / "link.tre").symlink_to(replicate)
        args = [tmp_path / "link.tre"]
    else:
        (tmp_path / "gene1.tre").write_text("".join(lines[:2]))
        (folder / "replicate2.csv").write_text("".join(lines[2:4]))
        args = [tmp_path / "gene1.tre", replicate]
    before = replicate.read_text()
    done = torvane_command("quartets", *args, "--bootstrap", 2, "--replicates-out", folder, "-o", tmp_path / "b.csv", "-q")
    assert "refusing to write over it" in refused_in_one_line(done, status=2)
    assert replicate.read_text() == before
    assert sorted(p.name for p in folder.iterdir()) == ["replicate2.csv"] and not (tmp_path / "b.csv").exists()


@pytest.mark.parametrize("raised, shown", [
    (MemoryError("Unable to allocate 7.81 GiB for an array with shape (1050739900,) and data type int64"),
     "torvane: out of memory (it asked for 7.81 GiB at once): give the run fewer taxa or rows, or run it on a machine with more memory\n"),
    (MemoryError(), "torvane: out of memory: give the run fewer taxa or rows, or run it on a machine with more memory\n"),
])
def test_running_out_of_memory_is_one_line_without_a_traceback(raised, shown, monkeypatch, capsys):
    from torvane_tools import cli
    from torvane_tools import info

    def summarize(trees):
        raise raised

    monkeypatch.setattr(info, "summarize", summarize)
    assert cli.main(["info", EXAMPLE_TREES, "-q"]) == 1
    assert capsys.readouterr() == ("", shown)


def hand_tested(quartets, names=None):
    """A tested table of rows of four taxon numbers (named t<number> unless `names`), every row a tree."""
    import numpy as np

    quartets = np.asarray(quartets)
    named = np.array(names if names is not None else ["t{}".format(i) for i in range(int(quartets.max()) + 1)], dtype=object)
    table = {"t{}".format(slot + 1): named[quartets[:, slot]] for slot in range(4)}
    rows = len(quartets)
    table.update({"12|34": np.full(rows, 8.0), "13|24": np.full(rows, 1.0), "14|23": np.full(rows, 1.0),
                  "p_T3": np.full(rows, 0.5), "p_star": np.full(rows, 0.01), "p_cut": np.full(rows, 0.5),
                  "cut_index": np.full(rows, 1.0)})
    return table


FIVE_QUARTETS = [(0, 1, 2, 3), (0, 1, 2, 4), (0, 1, 3, 4), (0, 2, 3, 4), (1, 2, 3, 4)]


@pytest.mark.parametrize("quartets, message", [
    (FIVE_QUARTETS[:1] * 6 + FIVE_QUARTETS[1:], "row 2: the taxa of row 1 again: {} needs each 4 of the taxa once"),
    (FIVE_QUARTETS[1:] + [(3, 2, 1, 0)], None),
    (FIVE_QUARTETS[:2] + [(4, 3, 2, 1)] + FIVE_QUARTETS[3:], "row 5: the taxa of row 3 again"),
    (FIVE_QUARTETS[:2] + FIVE_QUARTETS[4:], "{} needs a row for each 4 of the 5 taxa, 5 rows; the table has 3 (none for t0,t1,t3,t4)"),
    (FIVE_QUARTETS[1:], "{} needs a row for each 4 of the 5 taxa, 5 rows; the table has 4 (none for t0,t1,t2,t3)"),
    # Disjoint quartets over many taxa: refused from the row count, before anything of size C(n, 4).
    ([(4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3) for k in range(100)],
     "{} needs a row for each 4 of the 400 taxa, 1,050,739,900 rows; the table has 100 (none for t0,t1,t10,t100)"),
    ([(4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3) for k in range(5000)],
     "{} needs a row for each 4 of the 20000 taxa, 6,664,666,849,995,000 rows; the table has 5,000"),
], ids=["row 0 six times", "reordered", "a later repeat", "two missing", "the first missing", "400 taxa", "20,000 taxa"])
@pytest.mark.parametrize("method", ["NANUQ", "TINNIK"])
def test_distances_need_each_four_taxa_once(quartets, message, method):
    import torvane_tools
    from torvane_tools import InputError

    distances = torvane_tools.nanuq_distances if method == "NANUQ" else torvane_tools.tinnik_distances
    table = hand_tested(quartets)
    if message is None:
        assert distances(table).matrix.shape == (5, 5)
        return
    with pytest.raises(InputError) as info:
        distances(table)
    assert str(info.value).startswith(message.format(method)), str(info.value)


SNAQ_HEADER = "t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\n"
TESTED_HEADER = "t1,t2,t3,t4,12|34,13|24,14|23,p_T3,p_star\n"


MISLEADING_TABLES = [
    ("tests", SNAQ_HEADER + "A,B,C,D,0.5,0.5,0.5,100\n", "{}:2: the CFs 0.5,0.5,0.5 sum to 1.5, not 1"),
    ("tests", SNAQ_HEADER + "A,B,C,D,0.5,0.25,0.2,100\n", "{}:2: the CFs 0.5,0.25,0.2 sum to 0.95, not 1"),
    ("tests", SNAQ_HEADER + "A,B,C,D,0.5,0.25,0.25,20\nA,A,C,D,0.5,0.25,0.25,100\n", "{}:3: the four taxa must differ, got A,A,C,D"),
    ("tests", SNAQ_HEADER + "A,B,C,D,0.5,0.25,0.25,1_0\n", "{}:2: ngenes is '1_0': not a number"),
    ("tests", "A,B,C,D,E,12|34,13|24,14|23,1234\n1,1,1,1,0,1_0,0,0,0\n", "{}:2: 12|34 is '1_0': not a number"),
    ("tests", SNAQ_HEADER + "\n\nA,B,C,D,0.5,0.25,0.25,10.5\n", "{}:4: the counts sum to 10.5, not a whole number of trees"),
    ("tests", "A,B,C,D,E,12|34,13|24,14|23,1234\n1,1,1,1,0,3,2,1,0\n\n1,1,1,0,1,3,2,1,0.5\n",
     "{}:4: the counts sum to 6.5, not a whole number of trees"),
    ("tests", SNAQ_HEADER + "A,B,C,D,0.5,0.25,0.25,20\nA,B,C,E,0.5,0.25,0.25,\n",
     "{}:3: ngenes is missing: expected a finite number of 0 or more"),
    ("tests", "A,B,C,D,12|34,13|24,14|23,1234\n1,1,1,1,3,-1,1,0\n", "{}:2: 13|24 is -1.0: expected a finite number of 0 or more"),
    ("nanuq", TESTED_HEADER + "A,B,C,D,3,2,1,0.5,1_0\n", "{}:2: p_star is '1_0': not a number"),
    ("nanuq", TESTED_HEADER + "A,B,C,D,3,2,1,0.5,0.5\n\nA,B,C,C,3,2,1,0.5,0.5\n", "{}:4: the four taxa must differ, got A,B,C,C"),
    ("tinnik", TESTED_HEADER.replace("p_star", "p_star,p_T3") + "A,B,C,D,3,2,1,0.5,0.5,0.5\n", "{}: two columns are named 'p_T3'"),
]
MISLEADING_IDS = ["CFs over 1", "CFs under 1", "a repeated taxon", "a digit separator", "an MSCquartets separator",
                  "blank lines", "blank lines, MSCquartets", "missing ngenes", "a negative count", "a separator in a p-value", "a repeated taxon after a blank line",
                  "a repeated label"]


@pytest.mark.parametrize("command, text, message", MISLEADING_TABLES, ids=MISLEADING_IDS)
def test_tables_that_are_not_what_they_say_are_refused_naming_the_line(command, text, message, tmp_path):
    table = tmp_path / "table.csv"
    table.write_text(text)
    done = torvane_command(command, table, "-q", "-o", tmp_path / "never.out")
    assert refused_in_one_line(done) == "torvane: " + message.format(table)
    assert not (tmp_path / "never.out").exists()


@pytest.mark.parametrize("command, text, message", MISLEADING_TABLES, ids=MISLEADING_IDS)
def test_the_readers_without_pandas_refuse_the_same_tables(command, text, message, tmp_path, monkeypatch):
    import torvane_tools
    from torvane_tools import InputError

    table = tmp_path / "table.csv"
    table.write_text(text)
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(InputError) as info:
        if command == "tests":
            torvane_tools.test_table(str(table))
        else:
            torvane_tools.nanuq_distances(torvane_tools.read_tested_table(str(table)))
    assert str(info.value) == message.format(table)


@pytest.fixture(scope="module")
def cut_short(tmp_path_factory):
    """Gzip files cut in the middle of their compressed data: trees, their table and its tests."""
    import gzip

    from datafiles import write_random_trees

    folder = tmp_path_factory.mktemp("cut")
    trees = write_random_trees(folder / "trees.tre", taxa=14, trees=40, seed=1)
    assert torvane_command("quartets", trees, "-q", "-o", folder / "cf.csv").returncode == 0
    assert torvane_command("tests", folder / "cf.csv", "-q", "-o", folder / "tested.csv").returncode == 0
    for name in ("trees.tre", "cf.csv", "tested.csv"):
        packed = gzip.compress((folder / name).read_bytes())
        (folder / (name + ".gz")).write_bytes(packed[:len(packed) // 2])
    return folder


@pytest.mark.parametrize("args", [
    ["tests", "cf.csv.gz"], ["nanuq", "tested.csv.gz"], ["tinnik", "tested.csv.gz"], ["simplex", "cf.csv.gz"],
    ["simplex", "tested.csv.gz", "--tests"], ["quartets", "trees.tre.gz", "--bootstrap", "2"], ["tests", "trees.tre.gz"],
])
def test_a_gzip_file_cut_short_is_named_in_one_line(args, cut_short, tmp_path):
    out = tmp_path / ("never.png" if args[0] == "simplex" else "never.out")
    done = torvane_command(args[0], cut_short / args[1], *args[2:], "-q", "-o", out)
    assert refused_in_one_line(done) == "torvane: {}: corrupt gzip data (the stream ends early)".format(cut_short / args[1])
    assert not out.exists()


def test_names_that_need_quotes_or_read_as_missing_come_back_from_every_reader(tmp_path):
    """`tests` quotes what needs it; `nanuq`, `tinnik` and `tests` read the names back as written."""
    import csv
    import itertools

    names = ['A,B', '\'"q', "NA", "nan", "12|34"]
    rows = ["{},0.5,0.25,0.25,20".format(",".join('"' + n.replace('"', '""') + '"' for n in four))
            for four in itertools.combinations(names, 4)]
    table = tmp_path / "cf.csv"
    table.write_text(SNAQ_HEADER + "\n".join(rows) + "\n")
    tested = tmp_path / "tested.csv"
    done = torvane_command("tests", table, "-q", "-o", tested)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    with open(str(tested), newline="") as written:
        read = list(csv.reader(written))
    assert all(len(row) == len(read[0]) for row in read)
    assert [row[:4] for row in read[1:]] == [list(four) for four in itertools.combinations(names, 4)]
    for command in ("nanuq", "tinnik"):
        distances = torvane_command(command, tested, "-q", "--format", "phylip")
        assert distances.returncode == 0 and distances.stderr == "", distances.stderr
        assert [line.split(" ")[0] for line in distances.stdout.splitlines()[1:]] == ["'\"q", "12|34", "A,B", "NA", "nan"]


def test_an_mscquartets_table_with_a_taxon_named_like_a_count_column(tmp_path):
    table = tmp_path / "qt.csv"
    table.write_text("12|34,A,B,C,D,12|34,13|24,14|23,1234\n1,1,1,0,1,5,3,1,0\n0,1,1,1,1,4,4,1,1\n")
    done = torvane_command("tests", table, "-q")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert [line.split(",")[:7] for line in done.stdout.splitlines()[1:]] == [
        ["12|34", "A", "B", "D", "5.0", "3.0", "1.0"], ["A", "B", "C", "D", "4.333333333333333", "4.333333333333333", "1.3333333333333333"]]


@pytest.mark.parametrize("label", ["12|34", "p_T3", "p_star", "t2"])
def test_a_column_shorter_than_the_table_is_refused_not_broadcast(label):
    import torvane_tools
    from torvane_tools import InputError

    table = hand_tested(FIVE_QUARTETS)
    table[label] = table[label][:1]
    with pytest.raises(InputError, match=r"column {} has 1 values for 5 rows$".format(re.escape(label))):
        torvane_tools.nanuq_distances(table)


@pytest.mark.parametrize("p, message", [
    ([float("inf"), -1, 2], r"p\[0\] is inf: a p-value is from 0 to 1 \(or NaN\)"),
    ([0.5, float("nan"), -1e-300], r"p\[2\] is -1e-300"),
    ([0.5, 1.0000001], r"p\[1\] is 1.0000001"),
])
def test_holm_refuses_p_values_outside_0_to_1(p, message):
    import torvane_tools

    with pytest.raises(ValueError, match=message):
        torvane_tools.holm(p)


def test_a_species_tree_with_the_t3_test_is_refused():
    import torvane_tools

    done = torvane_command("tests", EXAMPLE_TREES, "--species-tree", "((t1,t2),(t3,t4));", "-q")
    assert refused_in_one_line(done, status=2) == (
        "torvane tests: error: --species-tree is the tree of --tree-test T1; the T3 test takes none")
    with pytest.raises(ValueError, match=r"species_tree is the tree of tree_test='T1', not of 'T3'"):
        torvane_tools.test_table(EXAMPLE_TREES, species_tree="((t1,t2),(t3,t4));")
# --- The native helpers' own arguments: sizes that overflow, addresses that lie, counts past exact ----

# Each case runs in a child interpreter, so that a crash fails its own case
# and nothing else; the child prints the exception's type, or the text.
ARRAY_PRELUDE = """
import numpy as np
import torvane
from torvane_tools import _native

class Claims:
    # An address that no memory backs.
    __array_interface__ = {"shape": (2, 1), "typestr": "<i8", "data": (16, True), "version": 3}

class Lies(np.ndarray):
    @property
    def __array_interface__(self):
        return dict(super().__array_interface__, data=(16, True))

def broadcast(dtype, shape):
    return np.broadcast_to(np.zeros((1, 1), dtype), shape)

trees = torvane.TreeSet.from_newick("((a,b),(c,d));")
try:
    result = repr(bytes(CALL)) if isinstance(CALL, bytearray) else repr(CALL)
except BaseException as error:
    result = type(error).__name__
print(result)
"""


@pytest.mark.parametrize("call, outcome", [
    # width x 2 bytes a row, times 2 rows, wraps to 0
    ("_native.csv_rows([('members', np.zeros((2, 1), np.int32), 2**62)])", "MemoryError"),
    # rows x 21 bytes wraps to 5
    ("_native.csv_rows([('integers', broadcast(np.int64, (878416384462359601, 1)))])", "MemoryError"),
    ("_native.csv_rows([('reals', broadcast(np.float64, (1, 2**59)))])", "MemoryError"),
    ("_native.csv_rows([('taxa', broadcast(np.int32, (2, 2**59)), b'a', np.array([1]))])", "MemoryError"),
    ("_native.csv_rows([('integers', np.zeros((1, 1), np.int64))], keep=Claims())", "TypeError"),
    # 2**58 broadcast columns over one cell are read as one, not 2**58 times
    ("_native.csv_rows([('sums', np.broadcast_to(np.array([[3]], np.int64), (2, 2**58)))],"
     " keep=np.broadcast_to(np.ones((1, 1), np.int64), (2, 2**58)))", repr(b"864691128455135232\n" * 2)),
    ("_native.csv_rows([('members', np.broadcast_to(np.array([[1]], np.int32), (1, 2**59)), 3)])", repr(b"0,1,0\n")),
    ("_native.csv_rows([('integers', Claims())])", "TypeError"),
    # a subclass's own description is not believed: numpy's is read
    ("_native.csv_rows([('integers', np.arange(2).reshape(2, 1).view(Lies))])", repr(b"0\n1\n")),
    ("trees.tally_quartets(Claims())", "TypeError"),
    ("trees.tally_quartets(np.array([[0, 1, 2, 3]]).view(Lies)).tolist()", "[[1, 0, 0, 0, 0]]"),
    # counts the tests' arithmetic cannot hold exactly (summing 5e18 terms once)
    ("_native.quartet_test_rows(np.array([1.0, 5e18, 5e18]).tobytes(), 0, 0, 0, 0.0, 1)", "UsageError"),
])
def test_arrays_are_read_through_numpys_own_description_with_checked_sizes(call, outcome):
    result = subprocess.run([sys.executable, "-c", ARRAY_PRELUDE.replace("CALL", call)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == outcome


# --- The quartet tests at the extremes of their counts and options -----------------------------------

def quartet_p_values(rows, **options):
    from torvane_tools import quartet_tests

    found = quartet_tests(np.asarray(rows, dtype=np.float64), **options)
    return {label: np.asarray(found[label]) for label in ("p_T3", "p_star", "p_cut")}


def two_sided_half_binomial(k, m):
    """min(1, 2 P(X <= k)), X ~ Binomial(m, 1/2), from exact integers."""
    total, term = 0, 1
    for i in range(k + 1):
        total += term
        term = term * (m - i) // (i + 1)
    return float(min(Fraction(1), Fraction(2 * total, 2 ** m)))


# Rows whose cut test is the exact binomial of the two minor counts (the top count below 5 and below
# half the others): the terms summed where they fall off fast, the incomplete beta near m/2.
BINOMIAL_ROWS = [(0, 12, 30), (2, 1000, 1010), (1, 2500, 2600), (4, 5000, 5003), (3, 9000, 9100), (0, 15000, 15800)]


def test_the_cut_tests_binomial_is_exact_and_takes_no_time_for_any_count():
    got = quartet_p_values(BINOMIAL_ROWS)["p_cut"]
    want = [two_sided_half_binomial(min(row[1:]), row[1] + row[2]) for row in BINOMIAL_ROWS]
    np.testing.assert_allclose(got, want, rtol=1e-12)
    # Summing as many terms as the smaller count took seconds a row here: 1e8 and 7e8 terms.
    large = [(2, 1e8, 1e8 + 2), (1, 1e12, 1e12 + 3e6), (2, 7e8, 7e8 + 1e5)]
    got = quartet_p_values(large)["p_cut"]
    assert ((got > 0) & (got <= 1)).all()
    scipy = pytest.importorskip("scipy")
    if tuple(int(part) for part in scipy.__version__.split(".")[:2]) < (1, 8):
        pytest.skip("scipy before 1.8 computes binom.cdf without Boost's incomplete beta, far from exact at these sizes")
    from scipy import stats
    # scipy's incomplete beta holds ~1e-10 at these sizes; its binomtest calls probabilities within 1e-7
    # of each other equal, which the middle row's are.
    np.testing.assert_allclose(got, [min(1, 2 * stats.binom.cdf(min(r[1:]), r[1] + r[2], 0.5)) for r in large], rtol=1e-9)


@pytest.mark.parametrize("rows, options", [
    ([[1, 5e18, 5e18 + 1024]], {}),
    ([[1e308, 1e308, 0]], {}),
    ([[5e18, 1, 1]], {"method": "bootstrap"}),
    ([[40, 30, 30], [2 ** 53, 2, 0]], {}),
])
def test_counts_past_exact_float64_integers_are_refused(rows, options):
    with pytest.raises(ValueError, match=r"counts row \d: the counts sum to .* more than 2\*\*53"):
        quartet_p_values(rows, **options)


def test_the_command_refuses_a_row_past_2_to_the_53_at_once(tmp_path):
    table = tmp_path / "huge.csv"
    table.write_text("a,b,c,d,12|34,13|24,14|23,1234\n1,1,1,1,1,5000000000000000000,5000000000000001024,0\n")
    done = subprocess.run([sys.executable, "-m", "torvane_tools", "tests", str(table)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert done.returncode == 1 and done.stdout == ""
    assert "2**53" in done.stderr and len(done.stderr.strip().splitlines()) == 1


@pytest.mark.parametrize("method", ["MLest", "conservative"])
def test_a_perfect_fit_of_large_fractional_counts_has_p_one(method):
    third = 1e8 + 1 / 3  # three of them sum to 300000001 trees, each off its exact value by rounding
    got = quartet_p_values([[third, third, third]], method=method)
    assert [got[label][0] for label in ("p_T3", "p_star", "p_cut")] == [1.0, 1.0, 1.0]


ORDINARY_ROWS = [[40, 30, 30], [60, 25, 15], [90, 5, 5], [14, 10, 9], [300, 200, 100], [70, 29, 1]]


@pytest.mark.parametrize("lam", [1e-300, -1e-300, 1e-320, 5e-324])
def test_lambda_near_zero_is_the_likelihood_ratio(lam):
    limit = quartet_p_values(ORDINARY_ROWS, lambda_=0.0)
    got = quartet_p_values(ORDINARY_ROWS, lambda_=lam)
    for label in ("p_T3", "p_cut"):
        np.testing.assert_allclose(got[label], limit[label], rtol=1e-12)


def test_lambda_near_zero_is_the_likelihood_ratio_in_the_bootstrap_too():
    rows = [[14, 10, 5], [20, 6, 3]]  # fewer than 30 trees
    limit = quartet_p_values(rows, lambda_=0.0, small="bootstrap", seed=3)
    got = quartet_p_values(rows, lambda_=1e-300, small="bootstrap", seed=3)
    assert got["p_T3"].tolist() == limit["p_T3"].tolist() and got["p_cut"].tolist() == limit["p_cut"].tolist()


@pytest.mark.parametrize("lam", [1e308, -1e308, 700.0, -700.0])
@pytest.mark.parametrize("method", ["MLest", "conservative"])
def test_extreme_lambdas_give_p_values_not_nan(lam, method):
    got = quartet_p_values(ORDINARY_ROWS, lambda_=lam, method=method)
    for label in ("p_T3", "p_cut"):
        assert ((got[label] >= 0) & (got[label] <= 1)).all(), (label, got[label])
