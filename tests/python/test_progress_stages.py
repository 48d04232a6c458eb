"""The progress bars of `tests`, `nanuq` and `tinnik` count the work they wait on: quartets tested, rows
written, stage by stage, each bar over its own units."""

import pytest

np = pytest.importorskip("numpy")

import torvane_tools  # noqa: E402
from torvane_tools import progress  # noqa: E402

from datafiles import command_on_a_terminal, write_random_trees  # noqa: E402


def on_a_terminal(args):
    """The stderr a command run on a terminal shows, its bars drawn at once."""
    return command_on_a_terminal(args, delay="0")


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    # 27,405 quartets.
    return write_random_trees(tmp_path_factory.mktemp("stages") / "random.tre", taxa=30, trees=50, seed=11)


@pytest.mark.parametrize("command, stages", [
    # The trees' quartets are counted, tested and written a block of rows at a time: one bar over the rows.
    ("tests", [("testing", "rows")]),
    ("nanuq", [("testing", "quartets")]),
    ("tinnik", [("testing", "quartets")]),
])
def test_each_stage_shows_its_own_units_to_the_end(command, stages, trees, tmp_path):
    shown = on_a_terminal([command, trees, "-o", tmp_path / "out"])
    finals = [line for line in shown.replace("\r", "\n").splitlines() if "100%|" in line]
    for name, unit in stages:
        assert any(line.startswith(name + ": 100%|") and "27405/27405" in line and unit + "/s]" in line for line in finals), shown
    assert "steps" not in shown
    assert on_a_terminal([command, trees, "-q", "-o", tmp_path / "quiet"]) == ""


def test_a_table_streamed_through_the_tests_shows_its_rows(trees, tmp_path):
    import subprocess
    import sys

    table = tmp_path / "table.csv"
    subprocess.run([sys.executable, "-m", "torvane_tools", "quartets", str(trees), "-o", str(table), "-q"], check=True)
    shown = on_a_terminal(["tests", table, "-o", tmp_path / "out.csv"])
    finals = [line for line in shown.replace("\r", "\n").splitlines() if "100%|" in line]
    assert any(line.startswith("testing: 100%|") and "27405/27405" in line and "rows/s]" in line for line in finals), shown


class Recorder:
    """Stands in for progress.stage: keeps every stage's total and updates."""

    def __init__(self):
        self.stages = []

    def __call__(self, total, unit, description):
        recorder = self

        class Bar(progress.Tally):
            def __init__(self):
                super().__init__()
                recorder.stages.append((description, total, []))

            def update(self, count=1):
                super().update(count)
                recorder.stages[-1][2].append(count)

        return Bar()


def test_the_tests_count_the_quartets_of_each_block_of_rows_and_give_what_one_call_gives(trees, monkeypatch):
    from torvane_tools.statistics import quartet_testing

    species = open(str(trees)).readline().strip()
    whole, whole_t1 = torvane_tools.test_table(str(trees)), torvane_tools.test_table(str(trees), tree_test="T1", species_tree=species)
    recorder = Recorder()
    monkeypatch.setattr(progress, "stage", recorder)
    monkeypatch.setattr(quartet_testing, "TEST_BLOCK_ROWS", 20)
    frame = torvane_tools.test_table(str(trees))
    frame_t1 = torvane_tools.test_table(str(trees), tree_test="T1", species_tree=species)
    for found, expected in ((frame, whole), (frame_t1, whole_t1)):
        for label in expected:
            assert np.array_equal(np.asarray(found[label]), np.asarray(expected[label])), label
    name, total, updates = [entry for entry in recorder.stages if entry[0] == "testing"][0]  # the T3 run's
    assert total == len(frame) == 27405
    # The blocks take the distinct rows (each sorted largest first, in order of first appearance) by
    # their number of trees and largest count; each block's update is the quartets holding its rows.
    counts = -np.sort(-np.column_stack([np.asarray(frame[label]) for label in ("12|34", "13|24", "14|23")]), axis=1)
    distinct = {}
    for row in counts.tolist():
        distinct.setdefault(tuple(row), len(distinct))
    rows = np.array(list(distinct))
    block_of = np.empty(len(rows), dtype=np.int64)
    block_of[np.lexsort((rows[:, 0], np.round(rows.sum(axis=1))))] = np.arange(len(rows)) // 20
    per_block = np.bincount([block_of[distinct[tuple(row)]] for row in counts.tolist()])
    assert len(per_block) > 3
    assert updates[:len(per_block)] == per_block.tolist() and sum(updates) == total
