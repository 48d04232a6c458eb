"""The package's layout: its subpackages ship whole, its modules import one another without a circle
and without going through the package's __init__, and the modules that moved into the subpackages are
still found at their old paths for one release."""
import ast
import importlib
import json
import subprocess
import sys
import textwrap
import warnings
from pathlib import Path

import pytest

import torvane_tools
from torvane_tools import moved

INSTALLED = Path(torvane_tools.__path__[0])
SOURCES = Path(__file__).resolve().parents[2] / "torvane_tools"


def package_modules():
    """{dotted name: path} of every Python module of the installed package."""
    found = {}
    for path in INSTALLED.rglob("*.py"):
        parts = ("torvane_tools",) + path.relative_to(INSTALLED).with_suffix("").parts
        found[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    return found


def imports_of(name, path):
    """(imported module, names taken from it, at module level?) for each import among the package's
    modules, relative ones resolved; an import inside a function or under TYPE_CHECKING is not at
    module level (it runs later, or never)."""
    is_package = path.name == "__init__.py"
    base = name.split(".") if is_package else name.split(".")[:-1]
    found = []

    def visit(node, top):
        for child in ast.iter_child_nodes(node):
            inner = top and not isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
            if isinstance(child, ast.If) and "TYPE_CHECKING" in ast.dump(child.test):
                inner = False
            if isinstance(child, ast.ImportFrom):
                if child.level:
                    target = ".".join(base[:len(base) - child.level + 1] + ([child.module] if child.module else []))
                else:
                    target = child.module or ""
                if target.split(".")[0] == "torvane_tools":
                    found.append((target, [alias.name for alias in child.names], top))
            elif isinstance(child, ast.Import):
                found.extend((alias.name, [], top) for alias in child.names if alias.name.split(".")[0] == "torvane_tools")
            visit(child, inner)

    visit(ast.parse(path.read_text(encoding="utf-8")), True)
    return found


def test_the_installed_package_holds_every_file_of_the_sources():
    if not SOURCES.is_dir() or SOURCES.resolve() == INSTALLED.resolve():
        pytest.skip("the tests run on the sources themselves, not on an installed wheel")
    wanted = {path.relative_to(SOURCES) for path in SOURCES.rglob("*")
              if path.is_file() and "__pycache__" not in path.parts and path.suffix not in (".so", ".pyd")}
    shipped = {path.relative_to(INSTALLED) for path in INSTALLED.rglob("*") if path.is_file()}
    assert wanted - shipped == set()


def test_no_module_of_the_package_imports_its_init():
    # `from torvane_tools import cf_table` inside the package runs the package's lazy lookup, and ties the
    # module to what the package exports; a submodule (the native helpers, a sibling) is fine.
    modules = package_modules()
    through_init = []
    for name, path in modules.items():
        if name == "torvane_tools":
            continue
        for target, names, _ in imports_of(name, path):
            if target == "torvane_tools":
                through_init += ["{}: {}".format(name, taken) for taken in names or ["import torvane_tools"]
                                 if "torvane_tools." + taken not in modules and taken != "_native"]
    assert through_init == []


# At module level a circle fails at import time; a deferred one (inside a function) runs, but it ties two
# modules into one, each needing the other.
@pytest.mark.parametrize("deferred", [False, True], ids=["module level", "deferred too"])
def test_the_modules_import_one_another_without_a_circle(deferred):
    modules = package_modules()
    graph = {}
    for name, path in modules.items():
        targets = set()
        for target, names, top in imports_of(name, path):
            if not top and not deferred:
                continue
            for taken in names:
                targets.add(target + "." + taken if target + "." + taken in modules else target)
            if not names:
                targets.add(target)
        # A package is imported before its modules: an import of the package itself is no edge back.
        graph[name] = {target for target in targets if target in modules and not name.startswith(target + ".") and target != name}
    state = {}
    circles = []

    def walk(name, trail):
        state[name] = "open"
        for target in sorted(graph[name]):
            if state.get(target) == "open":
                circles.append(trail[trail.index(target):] + [target])
            elif target not in state:
                walk(target, trail + [target])
        state[name] = "done"

    for name in sorted(graph):
        if name not in state:
            walk(name, [name])
    assert circles == []


def test_every_old_module_path_gives_the_moved_module_with_a_warning():
    # In a fresh interpreter, so that each old path is imported here for the first time.
    script = textwrap.dedent("""
        import importlib, json, warnings
        from torvane_tools.moved import MOVED
        found = {}
        for old, new in sorted(MOVED.items()):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    module = importlib.import_module("torvane_tools." + old)
                except ImportError as error:  # an optional dependency missing here: the new path must fail too
                    try:
                        importlib.import_module("torvane_tools." + new)
                        found[old] = "only the old path fails: {}".format(error)
                    except ImportError:
                        found[old] = "ok"
                    continue
            said = [str(warning.message) for warning in caught if warning.category is DeprecationWarning]
            same = module is importlib.import_module("torvane_tools." + new)
            found[old] = "ok" if same and any("torvane_tools." + new in text for text in said) else [same, said]
        print(json.dumps(found))
    """)
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {old: "ok" for old in moved.MOVED}


def test_a_name_that_is_no_module_of_the_package_stays_missing():
    with pytest.raises(ImportError):
        importlib.import_module("torvane_tools.no_such_module")
    with pytest.raises(ImportError):
        importlib.import_module("torvane_tools.tables.quartet_testing")


@pytest.mark.skipif(sys.version_info < (3, 7), reason="a module __getattr__ is only called from 3.7 on")
def test_the_former_tables_module_names_are_found_on_the_tables_folder_with_a_warning():
    from torvane_tools.tables import counting

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        from torvane_tools.tables import QuartetTable
    assert QuartetTable is counting.QuartetTable
    assert any("torvane_tools.tables.counting.QuartetTable" in str(warning.message) for warning in caught)
    with pytest.raises(AttributeError):
        torvane_tools.tables.no_such_name


def test_the_dask_face_lists_its_public_names_and_still_finds_the_others():
    try:
        import torvane_tools.dask as on_dask
        from torvane_tools.cluster import runs
    except ImportError as error:  # the dask extra is not installed
        pytest.skip(str(error))

    assert dir(on_dask) == sorted(on_dask.__all__)
    for name in on_dask.__all__:
        assert getattr(on_dask, name) is getattr(runs, name)
    assert {"cf_table", "quintet_table", "streamed_nanuq_distances", "streamed_tinnik_distances", "reduce_quartets"} <= set(on_dask.__all__)
    with pytest.warns(DeprecationWarning, match="torvane_tools.cluster.runs.open_collection"):
        assert on_dask.open_collection is runs.open_collection
    with pytest.raises(AttributeError):
        on_dask.no_such_name
