"""The package's public names: listed by dir(), and each keeps its meaning whatever submodules are imported
(a submodule of the same name as a function would replace it on the package once imported)."""
import json
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("numpy")

import torvane_tools  # noqa: E402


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
