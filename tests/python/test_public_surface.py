"""The package's public names: listed by dir(), and each keeps its meaning whatever submodules are imported
(a submodule of the same name as a function would replace it on the package once imported)."""
import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("numpy")

import torvane_tools  # noqa: E402
import torvane_tools.cli  # noqa: E402


def test_dir_lists_the_public_names_and_not_the_package_helpers():
    shown = dir(torvane_tools)
    if sys.version_info < (3, 7):
        pytest.skip("a module __dir__ is only called from 3.7 on")
    assert set(torvane_tools.__all__) <= set(shown)
    assert not {"importlib", "sys", "Any", "TYPE_CHECKING", "List"} & set(shown)
    assert "__version__" in shown


def test_every_public_name_keeps_its_meaning_after_every_submodule_is_imported():
    # In a fresh interpreter: each public name is looked up first, then every submodule imported (those
    # whose optional dependencies are missing aside), then each name looked up again.
    script = textwrap.dedent("""
        import importlib, inspect, json, pkgutil
        import torvane_tools
        def kind(value):
            return "module" if inspect.ismodule(value) else "class" if inspect.isclass(value) else \\
                "function" if callable(value) else type(value).__name__
        before = {name: getattr(torvane_tools, name) for name in torvane_tools.__all__}
        imported = []
        for found in pkgutil.walk_packages(torvane_tools.__path__, "torvane_tools."):
            if found.name.endswith("__main__"):
                continue
            try:
                importlib.import_module(found.name)
            except ImportError:
                continue
            imported.append(found.name)
        after = {name: getattr(torvane_tools, name) for name in torvane_tools.__all__}
        print(json.dumps({"imported": imported,
                          "changed": [[name, kind(before[name]), kind(after[name])] for name in before if after[name] is not before[name]],
                          "kinds": {name: kind(value) for name, value in after.items()}}))
    """)
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr
    found = json.loads(done.stdout)
    assert "torvane_tools.statistics.quartet_testing" in found["imported"] and "torvane_tools.cli.parser" in found["imported"]
    assert found["changed"] == []
    assert "module" not in found["kinds"].values()
    for name in ("quartet_tests", "test_table", "resolved", "holm", "cf_table", "tinnik_distances"):
        assert found["kinds"][name] == "function", name


def threads_defaults(module, names):
    import inspect

    found = {}
    for name in names:
        value = getattr(module, name)
        if callable(value) and not inspect.isclass(value) and "threads" in inspect.signature(value).parameters:
            found[name] = inspect.signature(value).parameters["threads"].default
    return found


def test_every_function_that_takes_threads_uses_every_core_by_default():
    found = threads_defaults(torvane_tools, torvane_tools.__all__)
    assert {"cf_table", "test_table", "species_table", "score_species_tree", "weighted_cf_table"} <= set(found)
    assert set(found.values()) == {0}, found


def test_the_dask_functions_run_one_thread_a_task_by_default():
    try:
        import torvane_tools.dask as on_dask
    except ImportError as error:  # the dask extra is not installed
        pytest.skip(str(error))
    found = threads_defaults(on_dask, on_dask.__all__)
    assert {"cf_table", "quintet_table", "streamed_nanuq_distances"} <= set(found)
    assert set(found.values()) == {1}, found


@pytest.mark.parametrize("argv, threads", [
    (["quartets", "t.tre"], 0),
    (["quartets", "t.tre", "--threads", "3"], 3),
    (["quartets", "t.tre", "--scheduler", "tcp://somewhere:8786"], 1),
    (["quintets", "t.tre", "--scheduler", "tcp://somewhere:8786", "--threads", "0"], 0),
    (["tests", "t.tre"], 0),
    (["score", "s.tre", "t.tre"], 0),
    (["fit", "s.tre", "t.tre"], 0),
    (["root", "s.tre", "t.tre"], 0),
])
def test_the_command_uses_every_core_by_default_and_one_thread_a_task_on_a_cluster(argv, threads):
    from torvane_tools.cli.options import resolve_threads

    args = torvane_tools.cli.build_parser().parse_args(argv)
    resolve_threads(args)
    assert args.threads == threads


YEAST = str(Path(__file__).resolve().parents[2] / "tests" / "data" / "yeast_rokas2003.tre")
YEAST_TREE = "(((((((Scer,Spar),Smik),Skud),Sbay),Scas),Sklu),Calb);"


@pytest.mark.parametrize("call", [
    lambda **threads: torvane_tools.cf_table(YEAST, **threads),
    lambda **threads: torvane_tools.test_table(YEAST, seed=1, **threads),
    lambda **threads: torvane_tools.score_species_tree(YEAST_TREE, YEAST, **threads).newick(2),
], ids=["tables", "statistics", "phylogeny"])
def test_the_default_threads_give_the_one_thread_answer(call):
    pd = pytest.importorskip("pandas")
    default, one = call(), call(threads=1)
    if isinstance(default, str):
        assert default == one
    else:
        pd.testing.assert_frame_equal(default, one)
