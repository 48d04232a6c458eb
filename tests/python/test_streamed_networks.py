"""NANUQ and TINNIK from gene trees a slice of quartets at a time: the whole table's distances and
B-quartets exactly (ties, the bootstrap and the rules included) for any slice size, in memory that does
not follow the number of quartets; the commands' gene-tree path and its --scheduler."""
import itertools
import logging
import random
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest
import torvane
import torvane_tools
from torvane_tools.statistics import streamed_networks
from torvane_tools.statistics.nanuq import nanuq_distances_at
from torvane_tools.statistics.tinnik import tinnik

from datafiles import shared

SIMULATED = "mscquartets-sim9/dataGeneTreeSample"  # 1,000 trees of 9 taxa
# Levels where NANUQ's and TINNIK's ties decide (0.05, 0.80) and where the bootstrap does (0.5, 0.95).
LEVELS = [(0.05, 0.80), (0.5, 0.95)]


@pytest.fixture(scope="module")
def few_plant_trees(tmp_path_factory):
    """The first 20 1KP gene trees: counts small enough for ties and for the bootstrap of the tree and
    the cut tests, taxa missing from some trees (2 of the 715 quartets of the 13 taxa are in no tree)."""
    path = tmp_path_factory.mktemp("plants") / "first20.tre"
    with open(str(shared("1kp-plants/1KP-genetrees.tre"))) as whole:
        path.write_text("".join(next(whole) for _ in range(20)))
    return str(path), sorted(torvane.TreeSet(str(path)).taxa())[::8][:13]


@pytest.fixture(scope="module")
def zero_length_trees(tmp_path_factory):
    """The first 300 simulated paleognath gene trees and 12 of their taxa: branches of length 0 change 124 of
    the 495 quartets' counts, and both distances, when kept."""
    path = tmp_path_factory.mktemp("paleognaths") / "first300.tre"
    with open(str(shared("paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre"))) as whole:
        path.write_text("".join(next(whole) for _ in range(300)))
    return str(path), sorted(torvane.TreeSet(str(path)).taxa())[:12]


def whole_table(path, taxa, test_seed, seed):
    tested = torvane_tools.test_table(path, taxa=taxa, seed=test_seed, small="bootstrap")
    found = {("nanuq", level): distances for level, distances in zip(LEVELS, nanuq_distances_at(tested, LEVELS, seed=seed))}
    for level in LEVELS:
        for test in ("T3", "cut"):
            found[test, level] = tinnik(tested, *level, tree_test=test, seed=seed)
    found["p_cut"] = np.asarray(tested["p_cut"])
    return found


def same(found, expected):
    return found.taxa == expected.taxa and np.array_equal(found.matrix, expected.matrix)


@pytest.mark.parametrize("slice_rows", [1, 31, 256, None])
def test_streamed_distances_are_the_whole_tables(few_plant_trees, slice_rows):
    path, taxa = few_plant_trees
    expected = whole_table(path, taxa, test_seed=4, seed=9)
    # The seeds decide here: the ties (NANUQ, TINNIK's T3) and the bootstrap (the tree and cut tests).
    other_seed, other_test_seed = whole_table(path, taxa, 4, 10), whole_table(path, taxa, 3, 9)
    assert not same(expected["nanuq", LEVELS[0]], other_seed["nanuq", LEVELS[0]])
    assert not same(expected["T3", LEVELS[0]].distances, other_seed["T3", LEVELS[0]].distances)
    assert not same(expected["nanuq", LEVELS[1]], other_test_seed["nanuq", LEVELS[1]])
    # A cut level between two bootstrap draws of a row's p_cut, where the distances differ: there the
    # cut test's draws decide.
    tested, other_tested = (torvane_tools.test_table(path, taxa=taxa, seed=seed, small="bootstrap") for seed in (4, 3))
    cut_level = None
    for row in np.flatnonzero(expected["p_cut"] != other_test_seed["p_cut"]):
        level = ((expected["p_cut"][row] + other_test_seed["p_cut"][row]) / 2, 1.0)
        expected["cut", level] = tinnik(tested, *level, tree_test="cut")
        if not same(expected["cut", level].distances, tinnik(other_tested, *level, tree_test="cut").distances):
            cut_level = level
            break
    assert cut_level is not None

    options = dict(seed=9, test_seed=4, small="bootstrap", slice_rows=slice_rows)
    streamed = streamed_networks.streamed_nanuq_distances_at(path, LEVELS, taxa, **options)
    for level, found in zip(LEVELS, streamed):
        assert same(found, expected["nanuq", level]), level
    for level, test in itertools.chain(itertools.product(LEVELS, ("T3", "cut")), [(cut_level, "cut")]):
        found = streamed_networks.streamed_tinnik(path, taxa, alpha=level[0], beta=level[1], tree_test=test, **options)
        wanted = expected[test, level]
        assert same(found.distances, wanted.distances), (test, level)
        rows = np.concatenate(list(streamed_networks.b_quartet_rows(found, block=50)) or [np.zeros((0, 4), dtype=int)])
        assert np.array_equal(rows, wanted.quartets[wanted.b_quartets]), (test, level)


def test_the_default_options_and_a_tree_set_read_as_the_whole_table(few_plant_trees, zero_length_trees):
    """Zero-length branches contracted by default (kept with keep_zero_length), as test_table reads a file."""
    path, taxa = zero_length_trees
    found = {}
    for keep in (False, True):
        tested = torvane_tools.test_table(path, taxa=taxa, seed=1, keep_zero_length=keep)
        found["nanuq", keep] = streamed_networks.streamed_nanuq_distances(path, taxa, seed=2, test_seed=1, slice_rows=11,
                                                                          keep_zero_length=keep)
        assert same(found["nanuq", keep], torvane_tools.nanuq_distances(tested, seed=2))
        found["tinnik", keep] = streamed_networks.streamed_tinnik(path, taxa, seed=3, slice_rows=11, keep_zero_length=keep).distances
        assert same(found["tinnik", keep], torvane_tools.tinnik_distances(tested, seed=3))
    assert not same(found["nanuq", False], found["nanuq", True]) and not same(found["tinnik", False], found["tinnik", True])
    trees = torvane.TreeSet(few_plant_trees[0])
    assert same(streamed_networks.streamed_nanuq_distances(trees, seed=2, test_seed=1),
                torvane_tools.nanuq_distances(torvane_tools.test_table(trees, seed=1), seed=2))
    with pytest.raises(torvane_tools.UsageError, match="a TreeSet is counted as it was loaded"):
        streamed_networks.streamed_tinnik(trees, contract_length=0.1)
    with pytest.raises(TypeError, match="contract_lenght"):
        streamed_networks.streamed_tinnik(few_plant_trees[0], contract_lenght=0.1)


@pytest.mark.parametrize("n, block", [(4, 1), (7, 3), (11, 1000)])
def test_lexicographic_quartets_are_itertools_combinations(n, block):
    blocks = list(streamed_networks.lexicographic_quartets(n, block))
    assert np.concatenate(blocks).tolist() == [list(c) for c in itertools.combinations(range(n), 4)]


def random_trees(taxa, trees, seed):
    """Random rooted binary trees over all of `taxa` names, one Newick line each."""
    rng = random.Random(seed)
    lines = []
    for _ in range(trees):
        nodes = ["t{}".format(i) for i in range(taxa)]
        while len(nodes) > 1:
            first, second = sorted(rng.sample(range(len(nodes)), 2), reverse=True)
            joined = "({},{})".format(nodes.pop(first), nodes.pop(second))
            nodes.append(joined)
        lines.append(nodes[0] + ";\n")
    return "".join(lines)


def traced_peak(call):
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_memory_follows_the_slice_not_the_quartets(tmp_path):
    """91,390 quartets of 40 taxa in slices of 256: NANUQ holds less than 12 bytes a quartet (a whole
    table's taxon ids alone take 16), TINNIK its byte a quartet and the rules' copies of it, where the
    whole table takes hundreds."""
    path = tmp_path / "random.tre"
    path.write_text(random_trees(40, 12, seed=5))
    trees = torvane.TreeSet(str(path))
    rows = 40 * 39 * 38 * 37 // 24
    whole = traced_peak(lambda: torvane_tools.nanuq_distances(torvane_tools.test_table(trees), seed=1))
    nanuq = traced_peak(lambda: streamed_networks.streamed_nanuq_distances(trees, seed=1, slice_rows=256))
    tinnik_peak = traced_peak(lambda: streamed_networks.streamed_tinnik(trees, seed=1, slice_rows=256))
    assert whole > 100 * rows
    assert nanuq < 12 * rows, nanuq / rows
    assert tinnik_peak < 16 * rows, tinnik_peak / rows


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def written(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


@pytest.mark.parametrize("command", [["nanuq", "--alpha", "0.05,0.3", "--beta", "0.8,0.5"],
                                     ["tinnik", "--tree-test", "cut", "--b-quartets", "b.csv", "--tree", "blobs.tre"]], ids=["nanuq", "tinnik"])
def test_the_commands_give_from_trees_what_they_give_from_the_tested_table(tmp_path, command):
    trees, table = str(shared(SIMULATED)), tmp_path / "tested.csv"
    assert torvane_command("tests", trees, "-o", table, "-q").returncode == 0
    for source, folder in ((table, tmp_path / "from_table"), (trees, tmp_path / "from_trees")):
        folder.mkdir()
        given = [str(folder / a) if a.endswith((".csv", ".tre")) else a for a in command]
        done = torvane_command(*given[:1], source, *given[1:], "-o", folder / "d.nex", "--seed", 3, "-q")
        assert done.returncode == 0 and done.stderr == "", done.stderr
    assert written(tmp_path / "from_trees") == written(tmp_path / "from_table")
    assert len(written(tmp_path / "from_trees")) == (2 if command[0] == "nanuq" else 3)


@pytest.mark.parametrize("arguments, message", [
    (["{table}", "--scheduler", "tcp://127.0.0.1:1"], "is a table"),
    (["{trees}", "--shards", "2"], "needs --scheduler"),
    (["{trees}", "--scheduler", "tcp://127.0.0.1:1", "--b-quartets", "b.csv"], "does not go with --scheduler"),
])
def test_cluster_options_the_run_cannot_take_are_usage_errors(tmp_path, arguments, message):
    table = tmp_path / "tested.csv"
    assert torvane_command("tests", shared(SIMULATED), "-o", table, "-q").returncode == 0
    given = [str(table) if a == "{table}" else str(shared(SIMULATED)) if a == "{trees}" else a for a in arguments]
    done = torvane_command("tinnik" if "--b-quartets" in given else "nanuq", *given, "-q")
    assert done.returncode == 2 and message in done.stderr and "Traceback" not in done.stderr, done.stderr


@pytest.mark.parametrize("command", [["nanuq", "--alpha", "0.05,0.3", "--beta", "0.8,0.5"],
                                     ["tinnik", "--tree-test", "cut", "--tree", "blobs.tre"]], ids=["nanuq", "tinnik"])
def test_the_commands_on_a_scheduler_write_the_same_distances(tmp_path, zero_length_trees, command):
    """The cluster reads the trees as this machine does: branches of length 0 contracted."""
    distributed = pytest.importorskip("distributed")
    pytest.importorskip("dask.dataframe")
    trees, taxa = zero_length_trees
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=logging.ERROR) as cluster:
        for folder, cluster_args in ((tmp_path / "alone", []), (tmp_path / "cluster", ["--scheduler", cluster.scheduler_address, "--shards", 2])):
            folder.mkdir()
            given = [str(folder / a) if a.endswith(".tre") else a for a in command]
            done = torvane_command(*given[:1], trees, *given[1:], "--taxa", ",".join(taxa), "-o", folder / "d.nex", "--seed", 2, "-q",
                                   *cluster_args)
            assert done.returncode == 0 and done.stderr == "", done.stderr
    assert written(tmp_path / "cluster") == written(tmp_path / "alone")


@pytest.mark.parametrize("command", ["nanuq", "tinnik"])
def test_the_progress_bar_counts_the_quartets(tmp_path, zero_length_trees, command):
    from test_cli import on_a_terminal

    trees, taxa = zero_length_trees
    text = on_a_terminal([command, trees, "--taxa", ",".join(taxa), "-o", tmp_path / "d.nex"], "0")
    assert "100%|" in text and "495/495" in text and "quartets/s" in text and "steps" not in text, text[-300:]
