"""Names given one word for one thing: the old keyword of a function and the old flag of a command
still work for one release, give what the new name gives and say what it is called now."""
import warnings

import numpy as np
import pytest

pytest.importorskip("numpy")

import torvane_tools  # noqa: E402
from torvane_tools import UsageError, cli  # noqa: E402
from torvane_tools.moved import renamed_keywords  # noqa: E402

from datafiles import BUNDLED  # noqa: E402

YEAST = str(BUNDLED / "yeast_rokas2003.tre")
WEIGHED = ["((A:1,B:1)95:1,(C:1,D:1)80:1,E:1);", "((A:1,C:1)60:1,(B:1,D:1)70:2,E:1);"]


@pytest.fixture(scope="module")
def tested():
    return torvane_tools.test_table(YEAST, seed=1)


def same(first, second):
    if hasattr(first, "matrix"):
        return list(first.taxa) == list(second.taxa) and np.array_equal(first.matrix, second.matrix)
    return np.array_equal(np.asarray(first), np.asarray(second))


@pytest.mark.parametrize("call, old, new, value, refused", [
    (lambda tests, **kw: torvane_tools.tinnik_distances(tests, **kw), "test", "tree_test", "cut", "T1"),
    (lambda tests, **kw: torvane_tools.tinnik_b_quartets(tests, alpha=0.5, **kw), "test", "tree_test", "cut", "T1"),
    (lambda tests, **kw: torvane_tools.weighted_quartets(WEIGHED, [["A", "B", "C", "D"]], weights="support", **kw),
     "support", "support_range", (0, 200), "percent"),
], ids=["tinnik_distances", "tinnik_b_quartets", "weighted_quartets"])
def test_an_old_keyword_gives_what_the_new_one_gives_with_a_warning(tested, call, old, new, value, refused):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        expected = call(tested, **{new: value})
    assert not [warning for warning in caught if warning.category is DeprecationWarning]
    with pytest.warns(DeprecationWarning, match="{}= is now {}=".format(old, new)):
        assert same(call(tested, **{old: value}), expected)
    # The old keyword's value reaches the function: one it refuses is refused under the new name.
    with pytest.warns(DeprecationWarning), pytest.raises(UsageError, match=new):
        call(tested, **{old: refused})


def test_old_and_new_keyword_together_are_refused():
    @renamed_keywords(old="new")
    def takes(new=None):
        return new

    assert takes(new=1) == 1
    with pytest.raises(TypeError, match="new= and old="):
        takes(new=1, old=2)


def test_the_dask_cf_table_keeps_its_old_name_for_one_release():
    try:
        import torvane_tools.dask as on_dask
    except ImportError as error:  # the dask extra is not installed
        pytest.skip(str(error))
    assert on_dask.quartet_table.__wrapped__ is on_dask.cf_table
    with pytest.warns(DeprecationWarning, match="quartet_table is now cf_table"), pytest.raises(UsageError, match="threads"):
        on_dask.quartet_table(YEAST, threads=-1)


def run(capsys, argv):
    status = cli.main(argv)
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.mark.parametrize("trees, old, new, now", [
    ("((A,B),(C,A),D);\n((A,C),(B,D),E);\n", ["--allow-repeated-labels"], ["--repeated-labels", "last"], "--repeated-labels last"),
    ("((a1,a2),(b1,c1),d1);\n((a1,b1),(a2,c1),d1);\n", ["--map", "MAP"], ["--species-map", "MAP"], "--species-map"),
    ("((a1,a2),(b1,c1),d1);\n((a1,b1),(a2,c1),d1);\n", ["--species-map", "MAP", "--by-individual"],
     ["--species-map", "MAP", "--weight-by-individual"], "--weight-by-individual"),
], ids=["repeated-labels", "species-map", "weight-by-individual"])
def test_an_old_quartets_flag_reads_as_the_new_one(tmp_path, capsys, trees, old, new, now):
    path = tmp_path / "trees.tre"
    path.write_text(trees)
    species_map = tmp_path / "map.txt"
    species_map.write_text("A:a1,a2\nB:b1\nC:c1\nD:d1\n")

    def argv(flags):
        return ["quartets", str(path), "-q"] + [str(species_map) if flag == "MAP" else flag for flag in flags]

    status, expected, said = run(capsys, argv(new))
    assert status == 0 and said == "" and expected.count("\n") > 1
    status, found, said = run(capsys, argv(old))
    assert status == 0 and found == expected
    flag = [flag for flag in old if flag not in new][0]
    assert said == "torvane: warning: {} is now {}; the old name goes in the next release\n".format(flag, now)


@pytest.mark.parametrize("command, old, new, now", [
    ("nanuq", ["--phylip"], ["--format", "phylip"], "--format phylip"),
    ("tinnik", ["--test", "cut"], ["--tree-test", "cut"], "--tree-test"),
])
def test_an_old_distance_flag_writes_what_the_new_one_writes(tmp_path, capsys, tested, command, old, new, now):
    table = tmp_path / "tested.csv"
    assert cli.main(["tests", YEAST, "-q", "--seed", "1", "-o", str(table)]) == 0
    capsys.readouterr()
    status, expected, said = run(capsys, [command, str(table), "-q", "--seed", "2"] + new)
    assert status == 0 and said == ""
    status, found, said = run(capsys, [command, str(table), "-q", "--seed", "2"] + old)
    assert status == 0 and found == expected
    assert said == "torvane: warning: {} is now {}; the old name goes in the next release\n".format(old[0], now)


@pytest.mark.parametrize("format", ["nexus", "phylip"])
def test_write_distances_takes_what_then_where_and_the_old_order_for_one_release(tmp_path, format):
    from torvane_tools.statistics.distance_output import nexus_text, phylip_text

    distances = (["a", "b", "c"], np.array([[0.0, 1.0, 2.0], [1.0, 0.0, 3.0], [2.0, 3.0, 0.0]]))
    new, old = tmp_path / "new", tmp_path / "old"
    torvane_tools.write_distances(distances, str(new), format=format)
    assert new.read_text() == (nexus_text if format == "nexus" else phylip_text)(*distances)
    with pytest.warns(DeprecationWarning, match=r"is now write_distances\(\(taxa, matrix\), path\)"):
        torvane_tools.write_distances(str(old), distances[0], distances[1], format)
    assert old.read_bytes() == new.read_bytes()
    with pytest.raises(TypeError, match="format is a keyword"):
        torvane_tools.write_distances(distances, str(new), format)


def test_the_dask_distances_of_gene_trees_keep_their_old_names_for_one_release():
    try:
        import torvane_tools.dask as on_dask
    except ImportError as error:  # the dask extra is not installed
        pytest.skip(str(error))
    for old, new in (("nanuq_distances", "streamed_nanuq_distances"), ("tinnik_distances", "streamed_tinnik_distances")):
        assert getattr(on_dask, old).__wrapped__ is getattr(on_dask, new)
        with pytest.warns(DeprecationWarning, match="{} is now {}".format(old, new)), pytest.raises(UsageError, match="threads"):
            getattr(on_dask, old)(YEAST, threads=-1)
