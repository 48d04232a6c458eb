"""torvane_tools.dask on a LocalCluster of two worker processes: its tables equal one machine's to the
last count, whether cut into slices of ranks, into shards of trees, written as Parquet or counted
while a worker dies; and the command's --scheduler writes the same CSV as without it."""
import functools
import logging
import os
import signal
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")
pandas = pytest.importorskip("pandas")
pyarrow = pytest.importorskip("pyarrow")
pytest.importorskip("pyarrow.parquet")
pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import torvane  # noqa: E402
import torvane_tools  # noqa: E402
import torvane_tools.dask as on_dask  # noqa: E402
from torvane_tools.cluster import runs  # noqa: E402
from torvane_tools.cluster import reductions  # noqa: E402
from torvane_tools.reading import tree_cache  # noqa: E402
from torvane_tools.errors import InputError, UsageError  # noqa: E402

from datafiles import REPO, shared  # noqa: E402

MAMMALS = "song-mammals/song_mammals.424.gene.tre"  # 424 trees of 37 taxa
SIMULATED = "mscquartets-sim9/dataGeneTreeSample"  # 1,000 trees of 9 taxa
MULTICOPY = "aster-multicopy26/multitree.nw"  # labels repeated within a tree
PLANTS = "aster-plants375/gene.trees"  # IQ-TREE supports, SH-aLRT/UFBoot
WORKERS = 2


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=2, processes=True, dashboard_address=":0",
                                  silence_logs=logging.ERROR) as local:
        yield local


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as connected:
        yield connected


@pytest.fixture
def whole_cluster(client):
    """The client once both workers are up (a test that kills one waits for its restart). The wait
    only bounds a hang: a worker starts in seconds, and in more than a minute on a busy machine."""
    client.wait_for_workers(WORKERS, timeout=300)
    return client


def loads_per_worker(client):
    return client.run(lambda: tree_cache.loads)


def same_table(computed, expected, ranks=None):
    """The computed dask frame is the one-machine DataFrame, indexed by the rows' ranks."""
    ranks = np.arange(len(expected)) if ranks is None else ranks
    assert computed.index.name == "rank" and computed.index.to_numpy().tolist() == list(ranks)
    pandas.testing.assert_frame_equal(computed.reset_index(drop=True), expected)


@pytest.mark.parametrize(
    "file, taxa, layout, slice_size, shards",
    [
        (MAMMALS, None, None, None, None),
        (MAMMALS, slice(None, None, -3), "counts", 97, None),
        (MAMMALS, slice(5, 20), "mscquartets", 311, 2),
        (SIMULATED, None, "counts", 20, 7),
    ],
    ids=["mammals-defaults", "mammals-taxa-97-rows", "mammals-2-shards", "simulated-7-shards"],
)
def test_quartet_table_equals_cf_table(whole_cluster, file, taxa, layout, slice_size, shards):
    path = str(shared(file))
    trees = torvane.TreeSet(path)
    names = None if taxa is None else trees.taxa()[taxa]
    options = {} if layout is None else {"format": layout}
    before = loads_per_worker(whole_cluster)
    frame = on_dask.cf_table(path, taxa=names, slice_size=slice_size, shards=shards, **options)
    expected = torvane_tools.cf_table(path, names, **options)
    if slice_size is not None:
        assert frame.npartitions == -(-len(trees.quartet_table(names or trees.taxa())[0]) // slice_size)
    computed = frame.compute()
    if layout is None:  # snaq leaves out unresolved quartets: the ranks kept rise, with gaps
        assert computed.index.is_monotonic_increasing and computed.index.is_unique
        computed = computed.reset_index(drop=True).rename_axis("rank")
    same_table(computed, expected)
    if shards is None:
        # The file is read once by each worker, however many slices it counts.
        after = loads_per_worker(whole_cluster)
        assert sum(after.values()) - sum(before.values()) <= WORKERS


@pytest.mark.parametrize("shards", [None, 3], ids=["whole", "3-shards"])
def test_the_frame_is_lazy_and_head_counts_one_partition(whole_cluster, shards):
    path = str(shared(MAMMALS))
    with distributed.get_task_stream(whole_cluster) as before:
        frame = on_dask.cf_table(path, format="counts", slice_size=500, shards=shards)
    assert frame.npartitions > 4
    # Making the frame reads the file's names (one task, or one per shard) and counts nothing.
    assert not [task for task in before.data if "torvane-quartets" in str(task["key"])]
    # The divisions are the slices' first ranks and the last rank.
    rows = len(torvane_tools.cf_table(path, format="counts"))
    assert frame.known_divisions and frame.divisions == tuple(range(0, rows, 500)) + (rows - 1,)
    with distributed.get_task_stream(whole_cluster) as head:
        first = frame.head(10)
    counting = [str(task["key"]) for task in head.data if "torvane-quartets" in str(task["key"])]
    # One partition: its task, and with shards the counting of its rows over each shard.
    assert len(counting) == 1 + (shards or 0), counting
    pandas.testing.assert_frame_equal(first.reset_index(drop=True), torvane_tools.cf_table(path, format="counts").head(10))
    # Ranks select by the divisions: the partitions that hold them alone are counted.
    with distributed.get_task_stream(whole_cluster) as selected:
        middle = frame.loc[1200:1300].compute()
    assert middle.index.tolist() == list(range(1200, 1301))
    assert len([task for task in selected.data if "torvane-quartets" in str(task["key"])]) == 1 + (shards or 0)
    if shards:
        return
    # Asked for, the taxon columns are categorical over the taxa, their codes the taxon ids.
    trees = torvane.TreeSet(path)
    coded = on_dask.cf_table(path, format="counts", categories=True, slice_size=5000).compute()
    ids, counts = trees.quartet_table(sorted(range(len(trees.taxa())), key=trees.taxa().__getitem__))
    assert list(coded["t1"].cat.categories) == trees.taxa()
    assert np.stack([coded[slot].cat.codes for slot in ("t1", "t2", "t3", "t4")], axis=1).tolist() == ids.tolist()
    assert coded.iloc[:, 4:].to_numpy().tobytes() == counts.tobytes()


# Quartet a,c,e,f (among others) is unresolved or lacking in every tree.
NEVER_RESOLVED = "((a,b),c,(d,g),e,f);\n(a,b,c,d,e,f,g);\n((a,b),c,d);\n((a,c),(b,d),(e,g));\n"


@pytest.mark.parametrize("layout", ["snaq", "mscquartets"])
def test_the_other_layouts_are_those_of_cf_table(whole_cluster, layout, tmp_path):
    """snaq leaves out the quartets no tree resolves; the rows kept keep their ranks."""
    path = tmp_path / "trees.tre"
    path.write_text(NEVER_RESOLVED)
    taxa = ["g", "a", "f", "c", "e", "b", "d"]
    table = on_dask.cf_table(path, client=whole_cluster, taxa=taxa, format=layout, slice_size=4).compute()
    expected = torvane_tools.cf_table(path, taxa, format=layout)
    resolved = torvane.TreeSet(str(path)).quartet_table(taxa)[1][:, :3].sum(axis=1)
    assert not resolved.all()
    ranks = np.flatnonzero(resolved) if layout == "snaq" else np.arange(len(resolved))
    assert table.index.to_numpy().tolist() == ranks.tolist()
    for column in ("t1", "t2", "t3", "t4"):
        if column in table:
            table[column] = table[column].astype(expected[column].dtype)
    pandas.testing.assert_frame_equal(table.reset_index(drop=True), expected)


@pytest.mark.parametrize("size", [4, 5])
def test_a_tree_set_is_sent_to_the_workers_and_counted_there(whole_cluster, size):
    trees = torvane.TreeSet(str(shared(MAMMALS)))
    taxa = trees.taxa()[::3]
    if size == 4:
        table = on_dask.cf_table(trees, client=whole_cluster, taxa=taxa, format="counts", slice_size=100).compute()
        same_table(table, torvane_tools.cf_table(trees, taxa, format="counts"))
    else:
        table = on_dask.quintet_table(trees, client=whole_cluster, taxa=taxa, slice_size=100).compute()
        same_table(table, torvane_tools.quintet_table(trees, taxa))


@pytest.mark.parametrize(
    "file, chosen, profile, slice_size, shards",
    [
        (MAMMALS, "taxa", False, 10, None),
        (MAMMALS, "subsets", True, 3, None),
        (SIMULATED, "all", False, 20, 3),
    ],
    ids=["mammals-taxa", "mammals-subsets-profiles", "simulated-3-shards"],
)
def test_quintet_table_equals_the_one_machine_table(whole_cluster, file, chosen, profile, slice_size, shards):
    path = str(shared(file))
    taxa = torvane.TreeSet(path).taxa()
    if chosen == "subsets":
        subsets = [taxa[:5], taxa[30:35], [taxa[9], taxa[2], taxa[36], taxa[0], taxa[14]], taxa[3:8], taxa[20:25]]
        table = on_dask.quintet_table(path, client=whole_cluster, subsets=subsets, profile=profile, slice_size=slice_size)
        expected = torvane_tools.quintet_table(path, subsets=subsets, profile=profile)
    else:
        names = taxa[::4] if chosen == "taxa" else None
        table = on_dask.quintet_table(path, client=whole_cluster, taxa=names, slice_size=slice_size, shards=shards)
        expected = torvane_tools.quintet_table(path, names)
    same_table(table.compute(), expected)


@pytest.mark.parametrize("shards", [None, 2], ids=["whole", "2-shards"])
@pytest.mark.parametrize("reducer", [reductions.simplex_histogram, reductions.winner_counts], ids=["simplex", "winners"])
def test_reductions_equal_the_one_machine_reduction(whole_cluster, reducer, shards):
    path = str(shared(MAMMALS))
    trees = torvane.TreeSet(path)
    taxa = trees.taxa()[:24]
    reduced = on_dask.reduce_quartets(path, reducer, client=whole_cluster, taxa=taxa, slice_size=300, shards=shards)
    expected = reducer(*trees.quartet_table(taxa))
    assert reduced.dtype == expected.dtype and reduced.shape == expected.shape and (reduced == expected).all()
    assert expected.sum() > 0
    if reducer is reductions.simplex_histogram:
        # A slow reference: each quartet's pixel, the floors taken in whole numbers.
        columns, rows = reductions.SIMPLEX_BINS
        reference = np.zeros((columns, rows), dtype=np.int64)
        for n12, n13, n14 in trees.quartet_table(taxa)[1][:, :3].tolist():
            total = n12 + n13 + n14
            if total:
                reference[min(columns * (2 * n13 + n14) // (2 * total), columns - 1), min(rows * n14 // total, rows - 1)] += 1
        assert (reduced == reference).all()
    if reducer is reductions.winner_counts:
        # A slow reference: each quartet's winner, row by row.
        counts = trees.quartet_table(taxa)[1][:, :3]
        reference = [0] * 5
        for row in counts.tolist():
            top = max(row)
            reference[4 if top == 0 else 3 if row.count(top) > 1 else row.index(top)] += 1
        assert reduced.tolist() == reference


@pytest.mark.parametrize("shards", [None, 3], ids=["whole", "3-shards"])
def test_parquet_output_holds_the_one_machine_file(whole_cluster, shards, tmp_path):
    path = str(shared(MAMMALS))
    taxa = torvane.TreeSet(path).taxa()[:11]
    folder = tmp_path / "cf"
    written = on_dask.cf_table(path, client=whole_cluster, taxa=taxa, slice_size=30, shards=shards, output=folder)
    assert written == str(folder)
    parts = sorted(os.listdir(str(folder)))
    assert parts == ["part.{:02d}.parquet".format(number) for number in range(len(parts))] and len(parts) == 11
    assert os.listdir(str(tmp_path)) == ["cf"]  # nothing left of the hidden folder it was written in
    alone = tmp_path / "alone.parquet"
    torvane_tools.write_cf_table(path, str(alone), taxa)
    expected = pyarrow.parquet.read_table(str(alone))
    found = pyarrow.concat_tables([pyarrow.parquet.read_table(str(folder / part)) for part in parts])
    assert found.schema.equals(expected.schema) and found.equals(expected)


@pytest.mark.parametrize("shards", [None, 2], ids=["whole", "2-shards"])
def test_a_worker_killed_during_the_run_leaves_the_table_unchanged(whole_cluster, shards):
    """The killed worker holds the first partition at least: it is counted again, from the file."""
    path = str(shared(MAMMALS))
    trees = torvane.TreeSet(path)
    taxa = trees.taxa()[:16]
    frame = on_dask.cf_table(path, client=whole_cluster, taxa=taxa, format="counts", slice_size=40, shards=shards)
    persisted = frame.persist()
    first = min(distributed.futures_of(persisted), key=lambda future: future.key[1])
    distributed.wait(first)
    holder = whole_cluster.who_has([first])[first.key][0]
    os.kill(whole_cluster.run(os.getpid, workers=[holder])[holder], signal.SIGKILL)
    same_table(persisted.compute(), torvane_tools.cf_table(trees, taxa, format="counts"))
    assert holder not in whole_cluster.nthreads()


def bad_file(folder):
    """Twenty trees, the seventeenth with a branch length that is not a number: past the middle, so
    that with shards its line is counted from a later shard's first line."""
    lines = ["((a:1,b:1):1,(c:1,d:1):1,e:1);"] * 20
    lines[16] = "((a:1,b:x),c,d,e);"
    (folder / "bad.tre").write_text("\n".join(lines) + "\n")
    return "bad.tre"


@pytest.mark.parametrize("shards", [None, 2], ids=["whole", "2-shards"])
@pytest.mark.parametrize(
    "name, error, message",
    [
        ("no/such/trees.tre", FileNotFoundError, r"^\[Errno 2\] No such file or directory: 'no/such/trees.tre'$"),
        ("{bad}", InputError, r'^bad.tre: line 17: invalid floating-point number: "x"$'),
    ],
    ids=["missing", "not-trees"],
)
def test_an_unreadable_file_fails_at_once_with_its_error(whole_cluster, tmp_path, monkeypatch, shards, name, error, message):
    """The file is read before any slice is counted, by the name the user gave it."""
    monkeypatch.chdir(tmp_path)
    name = name.format(bad=bad_file(tmp_path))
    for table in (on_dask.cf_table, on_dask.quintet_table):
        with pytest.raises(error, match=message):
            table(name, client=whole_cluster, shards=shards)
    assert os.listdir(str(tmp_path)) == ["bad.tre"]


NEXUS = REPO / "tests" / "data" / "phylonetworks_raxmltrees.nex"


@pytest.mark.parametrize(
    "size, trees, options, message",
    [
        (4, MAMMALS, {"shards": 0}, r"^shards must be a whole number of 1 or more, got 0$"),
        (4, MAMMALS, {"slice_size": 0}, r"^slice_size must be a whole number of 1 or more, got 0$"),
        (4, MAMMALS, {"threads": -1}, r"^threads must be 0 \(every usable core\) or a positive number of threads, got -1$"),
        (4, MAMMALS, {"taxa": ["Human", "Cow", "Human", "Dog"]}, r"^taxon 'Human' is listed twice$"),
        (5, MAMMALS, {"profile": True, "shards": 2}, r"cannot be summed over tree shards$"),
        (5, MAMMALS, {"taxa": ["Human"], "subsets": [["Human"] * 5]}, r"^give taxa or subsets, not both$"),
        (4, "TreeSet", {"shards": 2}, r"a TreeSet is counted whole$"),
        (4, "TreeSet", {"contract_support": 50}, r"this TreeSet is loaded already$"),
        (4, NEXUS, {"shards": 2}, r"this is a Nexus file; count it without shards$"),
    ],
    ids=["no-shards", "no-rows", "threads", "taxon-twice", "shard-profiles", "taxa-and-subsets", "treeset-shards",
         "treeset-contraction", "nexus-shards"],
)
def test_requests_no_input_could_satisfy_are_usage_errors(client, size, trees, options, message):
    if trees == "TreeSet":
        trees = torvane.TreeSet(str(shared(MAMMALS)))
    elif trees == MAMMALS:
        trees = shared(MAMMALS)
    table = on_dask.cf_table if size == 4 else on_dask.quintet_table
    with pytest.raises(UsageError, match=message):
        table(trees, client=client, **options)


def torvane_command(*args, **options):
    """Runs `python -m torvane_tools ARGS`; returns the finished process with text stdout and stderr."""
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300, **options)


@pytest.mark.parametrize(
    "args, cluster_args",
    [
        (["quartets", MAMMALS, "--taxa", "Wallaby,Human,Cow,Dog,Mouse,Rat,Platypus,Chicken,Horse"], []),
        (["quintets", SIMULATED], ["--shards", 3]),
        (["quartets", MULTICOPY, "--taxa", "3,4,5,6,7,8", "--repeated-labels", "last", "-q"], ["--shards", 2]),
        (["quartets", PLANTS, "--taxa", "{eight}", "--contract-support", 99, "--support-field", 2, "--format", "counts", "-q"], []),
    ],
    ids=["quartets", "quintets-3-shards", "repeated-labels-2-shards", "support-field"],
)
def test_the_command_on_a_scheduler_writes_the_same_table(whole_cluster, args, cluster_args, tmp_path):
    args = [shared(arg) if arg in (MAMMALS, SIMULATED, MULTICOPY, PLANTS) else arg for arg in args]
    if "{eight}" in args:
        args[args.index("{eight}")] = ",".join(torvane.TreeSet(str(args[1])).taxa()[:8])
    alone = torvane_command(*args, "-o", tmp_path / "alone.csv")
    assert alone.returncode == 0 and alone.stderr == "", alone.stderr
    scheduled = torvane_command(*args, *cluster_args, "--scheduler", whole_cluster.scheduler.address, "-o", tmp_path / "cluster.csv")
    assert scheduled.returncode == 0 and scheduled.stderr == "" and scheduled.stdout == "", scheduled.stderr
    assert (tmp_path / "cluster.csv").read_bytes() == (tmp_path / "alone.csv").read_bytes()


@pytest.mark.parametrize("blocked", ["distributed", "pyarrow"])
def test_without_the_extra_the_command_says_what_to_install(blocked, tmp_path):
    module = tmp_path / "blocked" / blocked
    module.mkdir(parents=True)
    (module / "__init__.py").write_text("raise ImportError('no {} here')\n".format(blocked))
    search_path = [str(module.parent)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(search_path))
    done = torvane_command("quartets", shared(MAMMALS), "--scheduler", "tcp://127.0.0.1:8786", env=environment)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == ("torvane: torvane_tools.dask needs Dask's distributed scheduler, dask.dataframe, pandas and pyarrow; "
                           "{} is not installed: pip install 'torvane[dask]'\n".format(blocked))


def test_the_weighted_table_is_the_one_machine_table(whole_cluster):
    from torvane_tools.tables.weighted import weighted_cf_table

    path = str(shared("nomiinae-bees/nomiinae_gene_trees.tre"))
    taxa = torvane.TreeSet(path).taxa()[:9]
    expected = weighted_cf_table(path, taxa, weights="hybrid")
    frame = on_dask.weighted_quartet_table(path, taxa=taxa, weights="hybrid", slice_size=37)
    assert frame.npartitions == -(-len(expected) // 37)
    same_table(frame.compute(), expected)


# --- NANUQ and TINNIK distances reduced over the slices ---------------------------------------------


@pytest.fixture(scope="module")
def few_plant_trees(tmp_path_factory):
    """The first 20 1KP gene trees: counts small enough for ties and the bootstrap, taxa missing from
    some trees (2 of the 715 quartets of the 13 taxa below are in no tree)."""
    path = tmp_path_factory.mktemp("plants") / "first20.tre"
    with open(str(shared("1kp-plants/1KP-genetrees.tre"))) as whole:
        path.write_text("".join(next(whole) for _ in range(20)))
    trees = torvane.TreeSet(str(path))
    return str(path), tuple(sorted(trees.taxa())[::8][:13])


# Levels where NANUQ's and TINNIK's ties decide (0.05, 0.80) and where the bootstrap does (0.5, 0.95);
# the test checks that they do.
NETWORK_LEVELS = [(0.05, 0.80), (0.5, 0.95)]


@functools.lru_cache(maxsize=None)
def one_machine_distances(path, taxa, test_seed, seed):
    tested = torvane_tools.test_table(path, taxa=list(taxa), seed=test_seed, small="bootstrap")
    found = {}
    for alpha, beta in NETWORK_LEVELS:
        found["nanuq", alpha] = torvane_tools.nanuq_distances(tested, alpha, beta, seed=seed)
        for test in ("T3", "cut"):
            found[test, alpha] = torvane_tools.tinnik_distances(tested, alpha, beta, tree_test=test, seed=seed)
    return found


@pytest.mark.parametrize("slice_size, shards", [(None, None), (31, None), (90, 2), (1000, None)],
                         ids=["default-slices", "31-rows", "90-rows-2-shards", "one-slice"])
def test_network_distances_equal_the_one_machine_distances(whole_cluster, few_plant_trees, slice_size, shards):
    path, taxa = few_plant_trees
    expected = one_machine_distances(path, taxa, test_seed=4, seed=9)
    # The seeds matter here: the ties (NANUQ, TINNIK's T3) and the bootstrap change the distances.
    other_seed, other_test_seed = one_machine_distances(path, taxa, 4, 10), one_machine_distances(path, taxa, 3, 9)
    assert not np.array_equal(expected["nanuq", 0.05].matrix, other_seed["nanuq", 0.05].matrix)
    assert not np.array_equal(expected["T3", 0.05].matrix, other_seed["T3", 0.05].matrix)
    assert not np.array_equal(expected["nanuq", 0.5].matrix, other_test_seed["nanuq", 0.5].matrix)
    options = dict(client=whole_cluster, seed=9, test_seed=4, small="bootstrap", slice_size=slice_size, shards=shards)
    for alpha, beta in NETWORK_LEVELS:
        found = on_dask.streamed_nanuq_distances(path, list(taxa), alpha=alpha, beta=beta, **options)
        assert found.taxa == expected["nanuq", alpha].taxa and np.array_equal(found.matrix, expected["nanuq", alpha].matrix)
        for test in ("T3", "cut"):
            found = on_dask.streamed_tinnik_distances(path, list(taxa), alpha=alpha, beta=beta, tree_test=test, **options)
            assert found.taxa == expected[test, alpha].taxa and np.array_equal(found.matrix, expected[test, alpha].matrix), (test, alpha)


def test_network_distances_of_a_real_file_with_the_default_options(whole_cluster):
    path = str(shared(SIMULATED))
    tested = torvane_tools.test_table(path, seed=1)
    assert np.array_equal(on_dask.streamed_nanuq_distances(path, client=whole_cluster, seed=2, test_seed=1, slice_size=11).matrix,
                          torvane_tools.nanuq_distances(tested, seed=2).matrix)
    # TINNIK's rules spread the first B-quartets (7 of 126) to 17 here: the sums are corrected for them.
    assert np.array_equal(on_dask.streamed_tinnik_distances(path, client=whole_cluster, slice_size=11).matrix,
                          torvane_tools.tinnik_distances(tested).matrix)


@pytest.mark.parametrize("test", ["T3", "cut"])
def test_tinnik_on_the_cluster_gives_the_b_quartets_of_one_machine(whole_cluster, few_plant_trees, test):
    from torvane_tools.statistics.streamed_networks import b_quartet_rows
    from torvane_tools.statistics.tinnik import tinnik

    path, taxa = few_plant_trees
    tested = torvane_tools.test_table(path, taxa=list(taxa), seed=4, small="bootstrap")
    wanted = tinnik(tested, 0.05, 0.80, test=test, seed=9)
    found = on_dask.streamed_tinnik(path, list(taxa), client=whole_cluster, tree_test=test, seed=9, test_seed=4, small="bootstrap", slice_size=90)
    assert found.distances.taxa == wanted.distances.taxa and np.array_equal(found.distances.matrix, wanted.distances.matrix)
    rows = np.concatenate(list(b_quartet_rows(found)) or [np.zeros((0, 4), dtype=int)])
    assert len(rows) and np.array_equal(rows, wanted.quartets[wanted.b_quartets])


def test_network_distances_read_a_file_as_test_table_does(whole_cluster, tmp_path):
    """Zero-length branches contracted by default, kept with keep_zero_length, on the first 300 simulated
    paleognath trees, where keeping them changes both distances."""
    path = tmp_path / "first300.tre"
    with open(str(shared("paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre"))) as whole:
        path.write_text("".join(next(whole) for _ in range(300)))
    path = str(path)
    taxa = sorted(torvane.TreeSet(path).taxa())[:12]
    found = {}
    for keep in (False, True):
        tested = torvane_tools.test_table(path, taxa=taxa, seed=1, keep_zero_length=keep)
        found["nanuq", keep] = on_dask.nanuq_distances(path, taxa, client=whole_cluster, seed=2, test_seed=1, keep_zero_length=keep)
        assert np.array_equal(found["nanuq", keep].matrix, torvane_tools.nanuq_distances(tested, seed=2).matrix)
        found["tinnik", keep] = on_dask.tinnik_distances(path, taxa, client=whole_cluster, seed=3, keep_zero_length=keep)
        assert np.array_equal(found["tinnik", keep].matrix, torvane_tools.tinnik_distances(tested, seed=3).matrix)
    for kind in ("nanuq", "tinnik"):
        assert not np.array_equal(found[kind, False].matrix, found[kind, True].matrix), kind
    with pytest.raises(UsageError, match="contradict"):
        on_dask.nanuq_distances(path, client=whole_cluster, keep_zero_length=True, contract_length=0.1)
    with pytest.raises(UsageError, match="a TreeSet is counted as it was loaded"):
        on_dask.tinnik_distances(torvane.TreeSet(path), client=whole_cluster, keep_zero_length=True)


@pytest.mark.parametrize("when", ["before", "after"])
def test_a_worker_killed_while_the_distances_reduce_leaves_them_unchanged(whole_cluster, few_plant_trees, monkeypatch, when):
    """The worker holding the first tested slice dies while this process draws the bootstrap, or just
    after, as the draws go out to the workers (before the scheduler can know it died): its slices are
    counted and tested again, from the file."""
    path, taxa = few_plant_trees
    expected = one_machine_distances(path, taxa, test_seed=4, seed=9)["nanuq", 0.5]
    killed = []
    drawn = runs.bootstrap_p_values

    def kill():
        held = whole_cluster.who_has()
        first = min((key for key in held if "torvane-tested-" in str(key) and held[key]), key=lambda key: int(str(key).rsplit("-", 1)[1]))
        holder = held[first][0]
        os.kill(whole_cluster.run(os.getpid, workers=[holder])[holder], signal.SIGKILL)
        killed.append(holder)

    def kill_and_draw(*args):
        if when == "before":
            kill()
        p_values = drawn(*args)
        if when == "after":
            kill()
        return p_values

    monkeypatch.setattr(runs, "bootstrap_p_values", kill_and_draw)
    found = on_dask.streamed_nanuq_distances(path, list(taxa), alpha=0.5, beta=0.95, client=whole_cluster, seed=9, test_seed=4, small="bootstrap",
                                    slice_size=40)
    assert np.array_equal(found.matrix, expected.matrix)
    assert killed and killed[0] not in whole_cluster.nthreads()


@pytest.mark.parametrize("call, error, message", [
    (lambda path, client: on_dask.streamed_nanuq_distances(path, client=client, alpha=2), UsageError, "alpha must be from 0 to 1"),
    (lambda path, client: on_dask.streamed_tinnik_distances(path, client=client, tree_test="T1"), UsageError, "tree_test must be 'cut' or 'T3'"),
    (lambda path, client: on_dask.streamed_nanuq_distances(path, client=client, small="tables"), ValueError, "small must be one of table, bootstrap"),
    (lambda path, client: on_dask.streamed_nanuq_distances(path, client=client, taxa=["t1", "t2", "nobody", "t4"]), InputError,
     "taxon 'nobody' is not in"),
])
def test_network_distances_refuse_what_the_one_machine_refuses(client, call, error, message):
    with pytest.raises(error, match=message):
        call(str(shared(SIMULATED)), client)
