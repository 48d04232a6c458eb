"""The `torvane` command, run as a user runs it: in a subprocess, on real gene-tree files.

Its tables are checked against the numbers PhyloNetworks and MSCquartets published for the same
files, and read back with a CSV reader against the library's own arrays.
"""
import csv
import gzip
import io
import itertools
import json
import re
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

import torvane  # noqa: E402

from datafiles import BUNDLED, command_on_a_terminal as on_a_terminal, interpreter_seconds, shared, wait_until_writing, write_random_trees  # noqa: E402

YEAST = BUNDLED / "yeast_rokas2003.tre"
PAPIONINI = BUNDLED / "papionini_vanderpool2020.tre"
RAXML = BUNDLED / "phylonetworks_raxmltrees.tre"


def torvane_command(*args, **options):
    """Runs `python -m torvane_tools ARGS`; returns the finished process with text stdout and stderr."""
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


def table_of(*args):
    done = torvane_command(*args)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    return list(csv.reader(io.StringIO(done.stdout)))


def peer(name):
    with open(str(shared("peer_expectations/" + name))) as handle:
        return json.load(handle)


def published_snaq_table_matches(path, published):
    rows = table_of("quartets", path)
    assert rows[0] == ["t1", "t2", "t3", "t4", "CF12_34", "CF13_24", "CF14_23", "ngenes"]
    ours = {tuple(row[:4]): row[4:] for row in rows[1:]}
    assert len(ours) == len(published)
    for entry in published:
        row = ours[tuple(entry["taxa"])]
        for column, split in enumerate(("12|34", "13|24", "14|23")):
            assert float(row[column]) == pytest.approx(entry["counts_or_cf"][split], abs=5e-7), entry
        assert int(row[3]) == entry["ngenes"]


def test_snaq_table_has_the_published_phylonetworks_cfs():
    with open(str(BUNDLED / "phylonetworks_raxmltrees.peer.json")) as handle:
        published_snaq_table_matches(RAXML, json.load(handle)["quartets"])


def test_snaq_table_of_the_shared_file_too():
    published_snaq_table_matches(shared("phylonetworks-snaq/raxmltrees.tre"), peer("phylonetworks-snaq__raxmltrees.json")["quartets"])


def mscquartets_rows(path, *args):
    rows = table_of("quartets", path, "--format", "mscquartets", *args)
    header, body = rows[0], rows[1:]
    taxa = header[:-4]
    assert header[-4:] == ["12|34", "13|24", "14|23", "1234"]
    table = {}
    for row in body:
        flags = row[:-4]
        assert set(flags) <= {"0", "1"} and flags.count("1") == 4
        table[tuple(t for t, flag in zip(taxa, flags) if flag == "1")] = [int(v) for v in row[-4:]]
    return taxa, [tuple(t for t, flag in zip(taxa, row[:-4]) if flag == "1") for row in body], table


def test_mscquartets_table_equals_the_published_heliconius_table_row_by_row():
    published = peer("heliconius-martin2013__dataHeliconiusMartin.json")["quartets"]
    taxa, order, table = mscquartets_rows(shared("heliconius-martin2013/dataHeliconiusMartin"))
    # The same taxon columns and rows in the same order as MSCquartets' own table.
    assert order == [tuple(entry["taxa"]) for entry in published]
    for entry in published:
        expected = entry["counts_or_cf"]
        assert table[tuple(entry["taxa"])] == [expected["12|34"], expected["13|24"], expected["14|23"], expected["unresolved"]]


def test_mscquartets_table_gives_the_published_yeast_values():
    """The published table is quartetTableResolved's: n_k + u/3."""
    with open(str(BUNDLED / "yeast_rokas2003.peer.json")) as handle:
        published = json.load(handle)["quartets"]
    taxa, order, table = mscquartets_rows(YEAST)
    assert taxa == ["Calb", "Sbay", "Scas", "Scer", "Sklu", "Skud", "Smik", "Spar"]
    assert order == [tuple(entry["taxa"]) for entry in published]
    for entry in published:
        counts = table[tuple(entry["taxa"])]
        for column, split in enumerate(("12|34", "13|24", "14|23")):
            assert counts[column] + counts[3] / 3 == pytest.approx(entry["counts_or_cf"][split], abs=1e-9)
        assert sum(counts) == 106


def test_mscquartets_table_gives_the_published_nomiinae_counts():
    expectations = peer("nomiinae-bees__nomiinae_gene_trees.json")
    stictonomia = ["Stictonomia_aliceae", "Stictonomia_sangaensis", "Stictonomia_schubotzi"]
    others = sorted({entry["taxa"][0] for entry in expectations["quartets"]})
    # Listed unsorted on purpose: the table follows the order given, and this one is not sorted.
    chosen = ",".join(stictonomia + others)
    taxa, _, table = mscquartets_rows(shared("nomiinae-bees/nomiinae_gene_trees.tre"), "--taxa", chosen)
    assert taxa == stictonomia + others
    for entry in expectations["quartets"]:
        x = entry["taxa"][0]
        # Our columns hold the Stictonomia first: the published split X+a|s+c (12|34) is our 14|23.
        ours = dict(zip(("12|34", "13|24", "14|23"), table[tuple(stictonomia + [x])][:3]))
        published = entry["counts_or_cf"]
        assert [published["12|34"], published["13|24"], published["14|23"]] == [ours["14|23"], ours["13|24"], ours["12|34"]]
        assert sum(table[tuple(stictonomia + [x])][:3]) == entry["resolved_total"]
    counts = {tuple(row[:4]): sorted(map(int, row[4:7]), reverse=True) for row in table_of(
        "quartets", shared("nomiinae-bees/nomiinae_gene_trees.tre"), "--format", "counts")[1:]}
    for entry in expectations["supplementary"]["quartets"]:
        assert counts[tuple(sorted(entry["taxa"]))] == entry["counts_unordered"]


# Quartet a,c,e,f (among the taxa the test picks) is unresolved or lacking in every tree: SNaQ's
# table leaves it out.
NEVER_RESOLVED = "((a,b),c,(d,g),e,f);\n(a,b,c,d,e,f,g);\n((a,b),c,d);\n"


@pytest.mark.parametrize("trees", [YEAST, PAPIONINI, "never-resolved"], ids=["polytomies", "missing-taxa", "never-resolved"])
@pytest.mark.parametrize("layout", ["snaq", "mscquartets", "counts"])
def test_tables_read_back_equal_the_library_arrays(trees, layout, tmp_path):
    if trees == "never-resolved":
        trees = tmp_path / "never.tre"
        trees.write_text(NEVER_RESOLVED)
    ts = torvane.TreeSet(str(trees))
    taxa = ts.taxa()
    chosen = [taxa[i] for i in (4, 0, 6, 2, 5, 1)]
    out = tmp_path / "table.csv.gz"
    done = torvane_command("quartets", trees, "--format", layout, "--taxa", ",".join(chosen), "--threads", 3, "-o", out)
    assert done.returncode == 0 and done.stdout == "" and done.stderr == "", done.stderr
    with gzip.open(str(out), "rt", newline="") as table:
        rows = list(csv.reader(table))
    ids, counts = ts.quartet_table(chosen)
    names = [[taxa[i] for i in row] for row in ids]
    if layout == "snaq":
        resolved = counts[:, :3].sum(axis=1)
        assert trees.name != "never.tre" or not resolved.all()
        kept = resolved > 0
        expected = [row + [c / n for c in count[:3]] + [n] for row, count, n, keep in zip(names, counts.tolist(), resolved.tolist(), kept) if keep]
        assert [r[:4] + [float(v) for v in r[4:7]] + [int(r[7])] for r in rows[1:]] == expected
    elif layout == "mscquartets":
        assert rows[0][:6] == chosen
        flags = np.array([[int(v) for v in r[:6]] for r in rows[1:]])
        positions = [[chosen.index(t) for t in row] for row in names]
        assert (np.flatnonzero(flags.ravel()).reshape(-1, 4) % 6 == positions).all()
        assert [[int(v) for v in r[6:]] for r in rows[1:]] == counts[:, :4].tolist()
    else:
        assert [r[:4] for r in rows[1:]] == names
        assert [[int(v) for v in r[4:]] for r in rows[1:]] == counts.tolist()


def test_quintet_tables_equal_the_library_arrays(tmp_path):
    ts = torvane.TreeSet(str(PAPIONINI))
    taxa = ts.taxa()
    rows = table_of("quintets", PAPIONINI, "--taxa", ",".join(taxa[::-1]))
    ids, counts = ts.quintet_table(taxa[::-1])
    assert rows[0][:5] == ["t1", "t2", "t3", "t4", "t5"] and rows[0][5] == "12|3|45" and rows[0][-2:] == ["unresolved", "lacking"]
    assert [r[:5] for r in rows[1:]] == [[taxa[i] for i in row] for row in ids]
    assert [[int(v) for v in r[5:]] for r in rows[1:]] == counts.tolist()

    listed = tmp_path / "subsets.txt"
    subsets = [taxa[:5], taxa[2:7], [taxa[6], taxa[0], taxa[3], taxa[5], taxa[1]]]
    listed.write_text("# wanted\n" + "\n".join([",".join(subsets[0]), "\t".join(subsets[1]), "  ".join(subsets[2])]) + "\n\n")
    rows = table_of("quintets", PAPIONINI, "--subsets", listed, "--profile")
    assert len(rows[0]) == 5 + 17 + 165 and rows[0][22] == "p:12|3|45" and rows[0][-1] == "25|1|34:d45"
    assert [r[:5] for r in rows[1:]] == subsets
    assert [[int(v) for v in r[5:22]] for r in rows[1:]] == ts.tally_quintets(subsets).tolist()
    profiles = ts.coalescence_profiles(subsets)
    assert [[float(v) for v in r[22:]] for r in rows[1:]] == profiles.tolist()


def info_fields(stdout):
    """The `torvane info` summary lines as field -> text, and the taxon -> trees holding it lines."""
    summary, held = stdout.split("\n\n")
    return dict(line.split(None, 1) for line in summary.splitlines()), dict(line.split() for line in held.splitlines()[1:])


def test_info_counts_trees_taxa_and_resolution():
    done = torvane_command("info", YEAST)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    fields, _ = info_fields(done.stdout)
    assert fields["trees"] == "106" and fields["taxa"] == "8"
    # 21 of the 106 yeast trees hold a polytomy (MSCquartets' description of the file).
    assert fields["resolved"].startswith("85 trees fully resolved (80.2%)")
    assert fields["repeated"].startswith("0 trees repeat a label")
    assert float(fields["load"].split()[1]) >= 0
    done = torvane_command("info", PAPIONINI)
    fields, held = info_fields(done.stdout)
    ts = torvane.TreeSet(str(PAPIONINI))
    for name in ts.taxa():
        assert int(held[name]) == sum(tree.retrieve_all_pairs_distance((name,) * 5) is not None for tree in ts)
    per_tree = [len(tree.taxa()) for tree in ts]
    assert fields["per-tree"] == "{}-{} taxa a tree; {} trees lack a taxon".format(
        min(per_tree), max(per_tree), sum(n < len(ts.taxa()) for n in per_tree))


def test_info_on_multicopy_trees_counts_the_repeats_and_resolves_none_of_them():
    # The data folder's description: 945 of the 1,000 gene-family trees repeat a species label.
    done = torvane_command("info", shared("aster-multicopy26/multitree.nw"))
    assert done.returncode == 0, done.stderr
    fields, _ = info_fields(done.stdout)
    assert fields["repeated"].startswith("945 trees repeat a label")
    assert int(fields["resolved"].split()[0]) <= 1000 - 945


BAD_NEWICK = "((a:1,b:x),c,d);\n"


@pytest.mark.parametrize(
    "args, status, message",
    [
        ([], 2, r"error: a command is required"),
        (["quartets"], 2, r"error: the following arguments are required: TREES"),
        (["quartets", YEAST, "--threads", "-1"], 2, r"argument --threads: expected 0 or more, got -1"),
        (["quartets", YEAST, "--format", "nexus"], 2, r"argument --format: invalid choice: 'nexus'"),
        (["quartets", YEAST, "--taxa", "Calb,Sbay,Calb,Scer"], 2, r"error: taxon 'Calb' is listed twice"),
        (["quartets", YEAST, "--taxa", "Calb,Sbay,Scer"], 2, r"error: a table of 4-taxon subsets needs at least 4 taxa, got 3"),
        (["quartets", YEAST, "--taxa", "Calb", "--taxa-file", YEAST], 2, r"not allowed with argument"),
        (["quintets", YEAST, "--taxa", "Calb,Sbay,Scas,Scer"], 2, r"needs at least 5 taxa, got 4"),
        (["quartets", "no/such/trees.tre"], 1, r"^torvane: no/such/trees.tre: No such file or directory$"),
        (["quartets", YEAST, "--taxa", "Calb,Sbay,Scas,Sceer"], 1,
         r"^torvane: taxon 'Sceer' is not in .*yeast_rokas2003.tre; did you mean 'Scer'\?$"),
        (["quartets", "{bad}"], 1, r"^torvane: .*bad.tre: .+$"),
        (["quartets", YEAST, "-o", "no/such/folder/cf.csv"], 1, r"^torvane: no/such/folder/cf.csv: No such file or directory$"),
        (["quintets", YEAST, "--subsets", "{subsets}"], 1, r"^torvane: .*subsets.txt:2: expected 5 taxa, got 4$"),
        (["quintets", YEAST, "--subsets", "{unknown}"], 1, r"^torvane: .*unknown.txt:1: taxon 'Human' is not in"),
        (["simplex", YEAST, "-o", "{folder}/plot.png"], 1, r"^torvane: .*yeast_rokas2003.tre: no columns CF12_34"),
        (["simplex", "{table}", "-o", "{folder}/plot.jpeg"], 2, r"error: the picture's name must end in .png, .pdf, .svg"),
        (["simplex", "{table}"], 2, r"the following arguments are required: -o/--output"),
        (["simplex", "{notanumber}", "-o", "{folder}/plot.png"], 1, r"^torvane: .*notanumber.csv:3: 'x' is not a number$"),
        (["quartets", YEAST, "--threads", "99999999999999999999"], 2, r"argument --threads: expected at most 65536 threads"),
        (["quartets", YEAST, "--threads", "2.5"], 2, r"argument --threads: expected a whole number, got '2.5'$"),
        (["quartets", YEAST, "--taxa-file", "{latin1}"], 1, r"^torvane: .*latin1.txt:2: not valid UTF-8 \(byte 2 of the line is 0xe9\)$"),
        (["quintets", YEAST, "--subsets", "{latin1}"], 1, r"^torvane: .*latin1.txt:2: not valid UTF-8"),
        (["quintets", YEAST, "--subsets", "{comments}"], 1, r"^torvane: .*comments.txt: lists no 5-subsets$"),
        (["quartets", "{empty}"], 1, r"^torvane: .*empty.tre: the trees hold no taxa; a table of 4-taxon subsets needs at least 4$"),
        (["quartets", "{blank}"], 1, r"^torvane: .*blank.tre: the trees hold no taxa"),
        (["tests", "{empty}"], 1, r"^torvane: .*empty.tre: the trees hold no taxa"),
        (["tests", YEAST, "--bogus"], 2, r"^torvane tests: error: unrecognized arguments: --bogus$"),  # its own usage
        (["--bogus"], 2, r"^torvane: error: unrecognized arguments: --bogus$"),
        (["quartets", "{three}", "--format", "mscquartets"], 1, r"^torvane: .*three.tre: the trees hold only 3 taxa"),
        (["quintets", "{four}", "--profile"], 1, r"^torvane: .*four.tre: the trees hold only 4 taxa; a table of 5-taxon subsets needs at least 5$"),
        (["simplex", "{header}", "-o", "{folder}/plot.png"], 1, r"^torvane: .*header.csv: no quartets to plot$"),
        (["quartets", YEAST, "--qind", "--format", "counts"], 2, r"error: --qind numbers the rows of --format snaq, not of counts$"),
        (["quartets", YEAST, "--keep-zero-length"], 2, r"error: keep_zero_length changes format='mscquartets' only"),
        (["quartets", YEAST, "--format", "mscquartets", "--keep-zero-length", "--contract-length", "0.1"], 2,
         r"error: keeping zero-length branches and contracting branches by length contradict each other$"),
        (["quartets", YEAST, "--seed", "3"], 2, r"error: a seed draws a sample: it needs a sample size$"),
        # A length of 0 contracts: it is given, and a table has no branches to contract.
        (["tests", "{table}", "--contract-length", "0"], 2, r"error: contract_length applies to trees, not to a quartet table$"),
        (["nanuq", "{table}", "--contract-length", "0"], 2, r"error: --contract-length reads gene trees; .*table.csv is a quartet table$"),
        (["quartets", YEAST, "--sample", "0"], 2, r"argument --sample: expected 1 or more, got 0$"),
        (["quintets", YEAST, "--subsets", "{subsets}", "--sample", "3"], 2, r"error: --sample draws from the subsets of the taxa"),
        (["quintets", YEAST, "--sample", "3", "--scheduler", "tcp://127.0.0.1:1"], 2, r"error: --sample counts on this machine"),
    ],
)
def test_failures_exit_with_one_line_naming_the_cause(args, status, message, tmp_path):
    (tmp_path / "bad.tre").write_text(BAD_NEWICK)
    (tmp_path / "subsets.txt").write_text("Calb,Sbay,Scas,Scer,Sklu\nCalb,Sbay,Scas,Scer\n")
    (tmp_path / "unknown.txt").write_text("Calb,Sbay,Scas,Scer,Human\n")
    (tmp_path / "table.csv").write_text("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\na,b,c,d,1.0,0.0,0.0,3\n")
    (tmp_path / "notanumber.csv").write_text("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\na,b,c,d,1,0,0,3\na,b,c,e,x,0,1,3\n")
    (tmp_path / "latin1.txt").write_bytes("Calb,Sbay,Scas,Scer,Sklu\nSé\n".encode("latin-1"))
    (tmp_path / "comments.txt").write_text("# none yet\n\n")
    (tmp_path / "empty.tre").write_text("")
    (tmp_path / "blank.tre").write_text("\n\n\n")
    (tmp_path / "three.tre").write_text("((a,b),c);\n(a,b);\n")
    (tmp_path / "four.tre").write_text("((a,b),(c,d));\n")
    (tmp_path / "header.csv").write_text("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\n")
    files = {name: tmp_path / (name + suffix) for name, suffix in [
        ("latin1", ".txt"), ("comments", ".txt"), ("empty", ".tre"), ("blank", ".tre"), ("three", ".tre"), ("four", ".tre"),
        ("header", ".csv")]}
    files.update({"bad": tmp_path / "bad.tre", "subsets": tmp_path / "subsets.txt", "unknown": tmp_path / "unknown.txt",
             "table": tmp_path / "table.csv", "folder": tmp_path, "notanumber": tmp_path / "notanumber.csv"})
    done = torvane_command(*[str(a).format(**files) for a in args])
    assert done.returncode == status, done.stderr
    lines = done.stderr.splitlines()
    # Status 2 shows the usage first, as argparse does; status 1 is one line and nothing else.
    assert len(lines) == 1 or (status == 2 and lines[0].startswith("usage: torvane")), done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""
    assert __import__("re").search(message, lines[-1]), lines[-1]
    assert not list(tmp_path.glob(".*partial"))


@pytest.mark.installed_script
def test_every_command_has_help_with_an_example_and_the_version_is_the_package_version():
    for command in ("quartets", "quintets", "info", "simplex"):
        done = torvane_command(command, "--help")
        assert done.returncode == 0 and "example:\n  torvane " + command in done.stdout, done.stdout
    script = Path(sys.executable).with_name("torvane")
    done = subprocess.run([str(script), "--version"], stdout=subprocess.PIPE, universal_newlines=True)
    import torvane_tools

    assert done.returncode == 0 and done.stdout == "torvane {}\n".format(torvane_tools.__version__)


@pytest.fixture(scope="module")
def longer_job(tmp_path_factory):
    """A file whose all-quartet table takes tens of seconds on one thread: 20 million quartets."""
    return write_random_trees(tmp_path_factory.mktemp("longer") / "random.tre", taxa=150, trees=300, seed=11)


def test_ctrl_c_ends_the_run_at_once_and_leaves_no_file(longer_job, tmp_path):
    out = tmp_path / "cf.csv"
    out.write_text("the previous table\n")
    running = subprocess.Popen([sys.executable, "-m", "torvane_tools", "quartets", str(longer_job), "--quiet", "--threads", "1", "-o", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    wait_until_writing(tmp_path, [running])
    running.send_signal(signal.SIGINT)
    sent = time.monotonic()
    stdout, stderr = running.communicate(timeout=600)
    latency = time.monotonic() - sent
    assert running.returncode == 130 and stderr == "" and stdout == ""
    # Ending takes about what an interpreter's start and end take, however fast the machine; the rest
    # of the table would take tens of those.
    unit = interpreter_seconds()
    print("ended {:.2f} s after SIGINT, {:.1f} interpreter runs".format(latency, latency / unit))
    assert latency < max(1.0, 20 * unit)  # the floor only loosens the bound on a fast machine
    assert out.read_text() == "the previous table\n"
    assert [p.name for p in tmp_path.iterdir()] == ["cf.csv"]


def test_progress_bar_on_a_terminal_only(tmp_path):
    # 27,405 quartets: the delay, not the machine's speed, decides whether the bar shows.
    trees = write_random_trees(tmp_path / "random.tre", taxa=30, trees=50, seed=11)
    text = on_a_terminal(["quartets", trees, "-o", tmp_path / "cf.csv"], "0")
    assert "100%|" in text and "27405/27405" in text and "quartets/s" in text and text.endswith("\n"), text[-300:]
    # A run that ends within its delay, into a pipe, or on a terminal with --quiet: no bar.
    assert on_a_terminal(["quartets", trees, "-o", tmp_path / "late.csv"], "3600") == ""
    assert torvane_command("quartets", trees, "-o", tmp_path / "again.csv").stderr == ""
    assert on_a_terminal(["quartets", trees, "--quiet", "-o", tmp_path / "q.csv"], "0") == ""


def test_simplex_plot_is_a_png_of_the_expected_size_with_points_drawn(tmp_path):
    image = pytest.importorskip("matplotlib.image")
    table = tmp_path / "cf.csv"
    assert torvane_command("quartets", PAPIONINI, "-o", table).returncode == 0
    picture = tmp_path / "cf.png"
    done = torvane_command("simplex", table, "-o", picture)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    pixels = image.imread(str(picture))
    assert pixels.shape[:2] == (900, 900)
    # Points are drawn in their own blue; nothing else in the picture is that colour.
    red, green, blue = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    assert ((blue > 0.45) & (red < 0.6) & (blue - red > 0.2) & (green < blue)).sum() > 50
    # A table too large for markers is drawn as a density, in the same colour.
    rng = np.random.RandomState(2)
    many = tmp_path / "many.csv.gz"
    with gzip.open(str(many), "wt") as out:
        out.write("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\n")
        out.writelines("a,b,c,d,{!r},{!r},{!r},10\n".format(*row) for row in rng.dirichlet([6, 2, 2], size=120000).tolist())
    done = torvane_command("simplex", many, "-o", tmp_path / "many.png")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    pixels = image.imread(str(tmp_path / "many.png"))
    red, green, blue = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    assert ((blue > 0.45) & (red < 0.6) & (blue - red > 0.2) & (green < blue)).sum() > 500
    # Nothing to plot (every count 0) is a failure, not an empty picture.
    empty = tmp_path / "empty.csv"
    empty.write_text("t1,t2,t3,t4,12|34,13|24,14|23,unresolved,lacking\na,b,c,d,0,0,0,3,0\n")
    assert torvane_command("simplex", empty, "-o", tmp_path / "empty.png").returncode == 1
    assert not (tmp_path / "empty.png").exists()


def test_simplex_without_matplotlib_says_what_to_install(tmp_path):
    blocked = tmp_path / "blocked" / "matplotlib"
    blocked.mkdir(parents=True)
    (blocked / "__init__.py").write_text("raise ImportError('no matplotlib here')\n")
    table = tmp_path / "cf.csv"
    table.write_text("t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes\na,b,c,d,1.0,0.0,0.0,3\n")
    search_path = [str(blocked.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(search_path))
    done = torvane_command("simplex", table, "-o", tmp_path / "cf.png", env=environment)
    assert done.returncode == 1
    assert done.stderr == "torvane: the simplex plot needs matplotlib: pip install 'torvane[plot]'\n"
    assert not (tmp_path / "cf.png").exists()


def test_with_treeset_load_a_gzip_file_gives_the_table_of_the_plain_one(tmp_path):
    packed = tmp_path / "yeast.tre.gz"
    with gzip.open(str(packed), "wt") as out:
        out.write(YEAST.read_text())
    assert table_of("quartets", packed, "--format", "counts") == table_of("quartets", YEAST, "--format", "counts")


def test_qind_table_is_phylonetworks_writetablecf_table():
    published = peer("phylonetworks-snaq__raxmltrees.json")["quartets"]
    rows = table_of("quartets", shared("phylonetworks-snaq/raxmltrees.tre"), "--qind")
    assert rows[0] == ["qind", "t1", "t2", "t3", "t4", "CF12_34", "CF13_24", "CF14_23", "ngenes"]
    # Row by row: PhyloNetworks' numbers and order, its CFs, ngenes as Julia's CSV.write writes a float.
    assert [(int(r[0]), r[1:5]) for r in rows[1:]] == [(entry["qind"], entry["taxa"]) for entry in published]
    for row, entry in zip(rows[1:], published):
        assert [float(v) for v in row[5:8]] == pytest.approx([entry["counts_or_cf"][s] for s in ("12|34", "13|24", "14|23")], abs=5e-7)
        assert row[8] == "30.0"


def test_qind_keeps_the_quartets_no_tree_resolves_and_equals_cf_table(tmp_path):
    import torvane_tools

    trees = tmp_path / "never.tre"
    trees.write_text(NEVER_RESOLVED)
    rows = table_of("quartets", trees, "--qind")
    snaq = {tuple(r[:4]): r[4:] for r in table_of("quartets", trees)[1:]}
    taxa = sorted(torvane.TreeSet(str(trees)).taxa())
    # Every quartet, numbered as PhyloNetworks numbers them: by the last taxon first.
    expected = sorted(itertools.combinations(taxa, 4), key=lambda q: [taxa.index(t) for t in reversed(q)])
    assert [tuple(r[1:5]) for r in rows[1:]] == expected and [r[0] for r in rows[1:]] == [str(i) for i in range(1, 36)]
    for row in rows[1:]:
        if tuple(row[1:5]) in snaq:
            assert row[5:8] == snaq[tuple(row[1:5])][:3] and float(row[8]) == float(snaq[tuple(row[1:5])][3])
        else:
            assert row[5:] == ["0.0", "0.0", "0.0", "0.0"]
    assert len(snaq) < 35
    frame = torvane_tools.cf_table(str(trees), qind=True)
    assert [str(v) for v in frame["qind"]] == [r[0] for r in rows[1:]]
    assert [repr(float(v)) for v in frame["CF13_24"]] == [r[6] for r in rows[1:]]
    # Numbers as Julia writes them: 5.0e-5, where Python writes 5e-05.
    many = tmp_path / "many.tre"
    many.write_text("((a,c),(b,d));\n" * 2 + "((a,b),(c,d));\n" * 39998)
    assert table_of("quartets", many, "--qind")[1] == ["1", "a", "b", "c", "d", "0.99995", "5.0e-5", "0.0", "40000.0"]


def test_mscquartets_contracts_zero_length_branches_unless_asked_to_keep_them():
    import torvane_tools

    path = shared("paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre")
    chosen = ["--taxa", ",".join(sorted(torvane.TreeSet(str(path)).taxa())[:9])]
    default = table_of("quartets", path, "--format", "mscquartets", *chosen)
    assert default == table_of("quartets", path, "--format", "mscquartets", "--contract-length", "0", *chosen)
    kept = table_of("quartets", path, "--format", "mscquartets", "--keep-zero-length", *chosen)
    # Contraction turns resolved quartets into unresolved ones: the 1234 column only grows.
    assert kept != default
    assert all(int(d[-1]) >= int(k[-1]) for d, k in zip(default[1:], kept[1:]))
    assert sum(int(d[-1]) for d in default[1:]) > sum(int(k[-1]) for k in kept[1:])
    frame = torvane_tools.cf_table(str(path), chosen[1].split(","), format="mscquartets")
    assert frame["1234"].tolist() == [int(d[-1]) for d in default[1:]]
    # A TreeSet was contracted, or not, when it was loaded.
    with pytest.raises(torvane_tools.UsageError, match="branches are contracted as trees are read"):
        torvane_tools.cf_table(torvane.TreeSet(str(path)), format="mscquartets", contract_length=0)


@pytest.mark.parametrize("command, size", [(["quartets", "--format", "counts"], 4), (["quintets"], 5)])
def test_a_sample_is_rows_of_the_whole_table_in_its_order_and_a_seed_repeats_it(command, size):
    import torvane_tools

    whole = table_of(command[0], PAPIONINI, *command[1:])
    sample = table_of(command[0], PAPIONINI, *command[1:], "--sample", 20, "--seed", 3)
    assert sample[0] == whole[0] and len(sample) == 21
    position = {tuple(row[:size]): number for number, row in enumerate(whole)}
    assert all(row == whole[position[tuple(row[:size])]] for row in sample[1:])
    assert [position[tuple(row[:size])] for row in sample[1:]] == sorted(position[tuple(row[:size])] for row in sample[1:])
    assert sample == table_of(command[0], PAPIONINI, *command[1:], "--sample", 20, "--seed", 3)
    assert sample != table_of(command[0], PAPIONINI, *command[1:], "--sample", 20, "--seed", 4)
    assert table_of(command[0], PAPIONINI, *command[1:], "--sample", 10**9) == whole
    function = torvane_tools.cf_table if size == 4 else torvane_tools.quintet_table
    options = {"format": "counts"} if size == 4 else {}
    frame = function(str(PAPIONINI), sample=20, seed=3, **options)
    assert [list(map(str, row)) for row in zip(*(frame[label] for label in sample[0]))] == sample[1:]


def test_a_huge_table_is_announced_with_its_size(tmp_path):
    trees = write_random_trees(tmp_path / "wide.tre", taxa=200, trees=2, seed=1)
    running = subprocess.Popen([sys.executable, "-m", "torvane_tools", "quartets", str(trees), "-o", str(tmp_path / "cf.csv")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    line = running.stderr.readline()
    running.send_signal(signal.SIGINT)
    running.communicate(timeout=60)
    assert re.fullmatch(r"torvane: 64,684,950 quartets, about \d\.\d GB of CSV; --sample N draws a random subset\n", line), line
    quiet = torvane_command("quartets", trees, "--quiet", "--sample", 5)
    assert quiet.returncode == 0 and quiet.stderr == ""


def test_a_sample_of_the_qind_table_is_rows_of_it(tmp_path):
    trees = write_random_trees(tmp_path / "twenty.tre", taxa=20, trees=30, seed=3)
    whole = table_of("quartets", trees, "--qind")
    sample = table_of("quartets", trees, "--qind", "--sample", 40, "--seed", 2)
    assert len(whole) == 4846 and len(sample) == 41
    numbered = {row[0]: row for row in whole[1:]}
    assert all(numbered[row[0]] == row for row in sample[1:])
    assert [int(row[0]) for row in sample[1:]] == sorted(int(row[0]) for row in sample[1:])
    assert len({len(row[0]) for row in sample[1:]}) > 1


def test_info_reports_what_a_contraction_contracted():
    path = shared("1kp-plants/1KP-genetrees.tre")
    summary = torvane.TreeSet.load(path, contract_support=10).contraction_summary()
    done = torvane_command("info", path, "--contract-support", "10", "-q")
    assert done.returncode == 0, done.stderr
    line = next(line for line in done.stdout.splitlines() if line.startswith("contracted"))
    assert line.startswith("contracted   {:,} of {:,} internal branches".format(summary["contracted"], summary["branches"]))
    assert 0 < summary["contracted"] < summary["branches"]
    assert not any(line.startswith("contracted") for line in torvane_command("info", path, "-q").stdout.splitlines())
