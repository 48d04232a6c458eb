"""Ownership of the shared collection, and no leaks over many calls."""

import gc
import sys
import threading

import pytest

from datafiles import least_growth_kib


FIVE = ("a", "b", "c", "d", "e")


def test_single_tree_outlives_its_tree_set(tree_set):
    ts = tree_set("((a:1,b:2):0.5,(c:1,d:1):1,e:3);")
    tree = ts[0]
    iterator = iter(ts)
    del ts
    gc.collect()
    assert tree.retrieve_quintet_type(FIVE) == 2
    assert tree.retrieve_all_pairs_distance(FIVE)[0] == 3.0
    assert next(iterator).retrieve_quartet_type(("a", "b", "c", "d")) == 0


def test_arguments_and_results_keep_their_reference_counts(tree_set):
    ts = tree_set("((a,b),c,(d,e));")
    tree = ts[0]
    names = ("a", "b", "c", "d", "e")
    before = [sys.getrefcount(x) for x in (names, ts, tree) + names]
    for _ in range(1000):
        ts.tally_single_quintet(names)
        tree.retrieve_quintet_type(names)
        tree.retrieve_all_pairs_distance(names)
        ts[0]
    after = [sys.getrefcount(x) for x in (names, ts, tree) + names]
    assert before == after


def calls_for(ts):
    tree = ts[0]
    missing = ts[1]
    beyond = ts[len(ts)]

    def failing_lookup():
        try:
            ts.tally_single_quintet(("a", "b", "c", "d", "zz"))
        except BaseException:
            pass

    def failing_tree():
        try:
            beyond.retrieve_quintet_type(FIVE)
        except BaseException:
            pass

    def bad_argument():
        try:
            tree.retrieve_quartet_type(["a", "b", "c", "d"])
        except TypeError:
            pass

    return [
        lambda: ts.tally_single_quintet(FIVE),
        lambda: ts.tally_single_quartet(FIVE[:4]),
        lambda: ts.coalesence_times_by_topology(FIVE),
        lambda: ts.taxa(),
        lambda: ts[0],
        lambda: list(ts),
        lambda: tree.retrieve_quintet_type(FIVE),
        lambda: tree.retrieve_quartet_type(FIVE[:4]),
        lambda: tree.retrieve_all_pairs_distance(FIVE),
        lambda: missing.retrieve_all_pairs_distance(FIVE),
        failing_lookup,
        failing_tree,
        bad_argument,
    ]


@pytest.mark.slow
@pytest.mark.resident_memory
def test_memory_stays_flat_over_a_million_calls(tree_set, capfd):
    ts = tree_set("((a:1,b:2):0.5,(c:1,d:1):1,e:3);", "((a,b),c,(d,x));")
    calls = calls_for(ts)
    rounds = 1000000 // len(calls)
    for call in calls:  # warm up allocator pools and type creation
        for _ in range(1000):
            call()
    def every_call_again():
        for _ in range(rounds):
            for call in calls:
                call()

    growth = least_growth_kib(every_call_again)
    capfd.readouterr()  # drop the internal-error reports
    assert growth < 2048, "resident memory grew by {} KiB".format(growth)


@pytest.mark.slow
@pytest.mark.resident_memory
def test_memory_stays_flat_over_loads_and_object_churn(tree_set, tmp_path, capfd):
    path = tmp_path / "trees.nwk"
    path.write_text("((a,b),c,(d,e));\n" * 200)
    missing = str(tmp_path / "missing.nwk")
    bad = tmp_path / "bad.nwk"
    bad.write_text("((a,b),c,(d,e));\n(a:x,b);\n")
    import torvane

    def churn():
        ts = torvane.TreeSet(path)
        trees = [ts[i] for i in range(10)]
        del ts
        trees[3].retrieve_quintet_type(FIVE)
        for failing in (missing, str(bad)):
            try:
                torvane.TreeSet(failing)
            except BaseException:
                pass

    for _ in range(50):
        churn()
    growth = least_growth_kib(lambda: [churn() for _ in range(1000)])
    capfd.readouterr()
    assert growth < 2048, "resident memory grew by {} KiB".format(growth)


def test_threads_share_one_collection(tree_set):
    lines = ["((a:1,b:2):3,(c:4,d:5):6,e:7);", "((a,c),b,(d,e));", "(a,b,c,d,e);", "((a,b),(c,d));"] * 50
    ts = tree_set(*lines)
    expected = (
        ts.tally_single_quintet(FIVE),
        ts.coalesence_times_by_topology(FIVE),
        [t.retrieve_quartet_type(FIVE[:4]) for t in ts],
    )
    failures = []

    def work():
        try:
            for _ in range(200):
                got = (
                    ts.tally_single_quintet(FIVE),
                    ts.coalesence_times_by_topology(FIVE),
                    [t.retrieve_quartet_type(FIVE[:4]) for t in ts],
                )
                if got != expected:
                    failures.append(got)
        except BaseException as error:  # report, never hang the test
            failures.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
