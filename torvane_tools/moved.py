"""Old names kept for one release, each with a DeprecationWarning naming the new one: the paths of
modules that moved into the package's subpackages, and renamed keyword arguments.

`import torvane_tools.quartet_testing` (and `from torvane_tools.simplex import ...`) still work and give
the module at its new path, itself. The finder is put on sys.meta_path when the package is imported,
and answers only for the names of MOVED. A function whose keyword was renamed takes the old one through
renamed_keywords.
"""
import functools
import importlib
import importlib.abc
import importlib.machinery
import sys
import warnings
from types import ModuleType
from typing import Any, Callable, Optional, Sequence, TypeVar, cast

PACKAGE = __name__.rpartition(".")[0]

# Old module name (below the package) -> its path now.
MOVED = {
    "annotated_newick": "phylogeny.annotated_newick",
    "astral_pro": "phylogeny.astral_pro",
    "bootstrap": "phylogeny.bootstrap",
    "branch_scoring": "phylogeny.branch_scoring",
    "cli_families": "cli.families",
    "cli_fit": "cli.fit",
    "cli_networks": "cli.networks",
    "cli_root": "cli.root",
    "cli_score": "cli.score",
    "codes": "tables.codes",
    "columns": "tables.columns",
    "csv_text": "tables.csv_text",
    "dask_tasks": "cluster.tasks",
    "distance_output": "statistics.distance_output",
    "expected_concordance": "phylogeny.expected_concordance",
    "families": "phylogeny.families",
    "gzip_faults": "reading.gzip_faults",
    "individuals": "phylogeny.individuals",
    "loading": "reading.loading",
    "local_posterior": "phylogeny.local_posterior",
    "multicopy_scoring": "phylogeny.multicopy_scoring",
    "nanuq": "statistics.nanuq",
    "output": "tables.output",
    "parallel": "tables.parallel",
    "quartet_testing": "statistics.quartet_testing",
    "quintet_orders": "phylogeny.quintet_orders",
    "reductions": "cluster.reductions",
    "rooting": "phylogeny.rooting",
    "sampling": "tables.sampling",
    "simplex": "plots.simplex",
    "streamed_networks": "statistics.streamed_networks",
    "streaming": "reading.streaming",
    "taxa": "reading.taxa",
    "tested": "statistics.tested",
    "tested_text": "statistics.tested_text",
    "tinnik": "statistics.tinnik",
    "tree_cache": "reading.tree_cache",
    "tree_fit": "phylogeny.tree_fit",
    "tree_of_blobs": "statistics.tree_of_blobs",
    "tree_shards": "cluster.tree_shards",
    "unrooted_tree": "phylogeny.unrooted_tree",
    "weighted": "tables.weighted",
    "weighted_scoring": "phylogeny.weighted_scoring",
    "writing": "tables.writing",
}


def moved_warning(old: str, new: str) -> None:
    warnings.warn("{} is now {}; the old name goes in the next release".format(old, new), DeprecationWarning, stacklevel=3)


class MovedModuleLoader(importlib.abc.Loader):
    """Puts the module at its new path in sys.modules under the old name, so both names give one module."""

    def __init__(self, new: str) -> None:
        self.new = new

    def exec_module(self, module: ModuleType) -> None:
        moved_warning(module.__name__, self.new)
        sys.modules[module.__name__] = importlib.import_module(self.new)


class MovedModuleFinder(importlib.abc.MetaPathFinder):
    def find_spec(self, fullname: str, path: Optional[Sequence[str]], target: Any = None) -> Optional[importlib.machinery.ModuleSpec]:
        package, _, name = fullname.rpartition(".")
        if package != PACKAGE or name not in MOVED:
            return None
        return importlib.machinery.ModuleSpec(fullname, MovedModuleLoader(PACKAGE + "." + MOVED[name]))


def install() -> None:
    if not any(isinstance(finder, MovedModuleFinder) for finder in sys.meta_path):
        sys.meta_path.append(MovedModuleFinder())


Function = TypeVar("Function", bound=Callable[..., Any])


def renamed_keywords(**new_names: str) -> Callable[[Function], Function]:
    """Lets a function take each old keyword of `new_names` (old=new) as its new one, with a
    DeprecationWarning; both at once is a TypeError, as a repeated keyword is."""

    def renaming(function: Function) -> Function:
        @functools.wraps(function)
        def called(*args: Any, **kwargs: Any) -> Any:
            for old, new in new_names.items():
                if old in kwargs:
                    if new in kwargs:
                        raise TypeError("{}() got {}= and {}=, its old name".format(function.__name__, new, old))
                    warnings.warn("{}(): {}= is now {}=; the old name goes in the next release".format(function.__name__, old, new),
                                  DeprecationWarning, stacklevel=2)
                    kwargs[new] = kwargs.pop(old)
            return function(*args, **kwargs)

        return cast(Function, called)

    return renaming


def renamed_function(function: Function, old: str) -> Function:
    """`function` under its old name `old`, with a DeprecationWarning at each call."""

    @functools.wraps(function)
    def called(*args: Any, **kwargs: Any) -> Any:
        warnings.warn("{} is now {}; the old name goes in the next release".format(old, function.__name__), DeprecationWarning, stacklevel=2)
        return function(*args, **kwargs)

    called.__name__ = old
    return cast(Function, called)
