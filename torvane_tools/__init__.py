"""Tables of torvane's quartet and quintet tallies in the layouts of the tools downstream, the
`torvane` command that writes them, and their simplex plot.

    import torvane_tools
    cf = torvane_tools.cf_table("genetrees.tre")          # PhyloNetworks' CF table, as a DataFrame
    torvane_tools.quintet_topology(0, "ABCDE")            # '((A,B),C,(D,E))'

The native module `torvane` does the counting; this package lays the counts out.
"""
import importlib
import sys
from typing import TYPE_CHECKING, Any, List

from .tables.codes import (
    PATH_PAIRS,
    QUARTET_SPLITS,
    QUINTET_TOPOLOGIES,
    quartet_label,
    quartet_split,
    quintet_label,
    quintet_topology,
)
from .errors import InputError, UsageError
from .version import __version__ as __version__
from . import moved

moved.install()

# Imported on first use, so that the command's --help, --version and argument errors need no numpy.
_LAZY = {"show_config": "config", "load_trees": "reading.loading"}
_LAZY.update(dict.fromkeys(["QUARTET_FORMATS", "cf_table", "quintet_table"], "tables.counting"))
_LAZY.update(dict.fromkeys(["write_cf_table", "write_quintet_table"], "tables.writing"))
_LAZY.update(sample_subsets="tables.sampling", weighted_quartets="tables.weighted", weighted_cf_table="tables.weighted")
_LAZY.update(dict.fromkeys(["holm", "quartet_tests", "resolved", "test_table"], "statistics.quartet_testing"))
_LAZY.update(dict.fromkeys(["read_tested_table", "tested_quartets"], "statistics.tested"))
_LAZY.update(nanuq_distances="statistics.nanuq", tinnik_distances="statistics.tinnik", tinnik_b_quartets="statistics.tinnik",
             tinnik_tree_of_blobs="statistics.tree_of_blobs", write_distances="statistics.distance_output")
_LAZY.update(dict.fromkeys(["streamed_nanuq_distances", "streamed_tinnik"], "statistics.streamed_networks"))
_LAZY.update(bootstrap_cf_table="phylogeny.bootstrap", species_table="phylogeny.individuals")
_LAZY.update(dict.fromkeys(["score_species_tree", "score_species_trees"], "phylogeny.branch_scoring"))
_LAZY.update(expected_cfs="phylogeny.expected_concordance", fit_table="phylogeny.tree_fit", root_species_tree="phylogeny.rooting")
_LAZY.update(dict.fromkeys(["tag_duplications", "decompose"], "phylogeny.families"))
_LAZY.update(dict.fromkeys(["astral_pro_branch_support", "astral_pro_quartets", "astral_pro_score"], "phylogeny.astral_pro"))

if TYPE_CHECKING:
    from .phylogeny.bootstrap import bootstrap_cf_table
    from .config import show_config
    from .reading.loading import load_trees
    from .tables.sampling import sample_subsets
    from .phylogeny.individuals import species_table
    from .tables.weighted import weighted_cf_table, weighted_quartets
    from .tables.counting import QUARTET_FORMATS, cf_table, quintet_table
    from .tables.writing import write_cf_table, write_quintet_table
    from .statistics.nanuq import nanuq_distances
    from .statistics.tinnik import tinnik_distances, tinnik_b_quartets
    from .statistics.tree_of_blobs import tinnik_tree_of_blobs
    from .statistics.distance_output import write_distances
    from .statistics.tested import read_tested_table, tested_quartets
    from .statistics.quartet_testing import holm, quartet_tests, resolved, test_table
    from .phylogeny.rooting import root_species_tree
    from .statistics.streamed_networks import streamed_nanuq_distances, streamed_tinnik
    from .phylogeny.branch_scoring import score_species_tree, score_species_trees
    from .phylogeny.expected_concordance import expected_cfs
    from .phylogeny.tree_fit import fit_table
    from .phylogeny.families import decompose, tag_duplications
    from .phylogeny.astral_pro import astral_pro_branch_support, astral_pro_quartets, astral_pro_score


def __getattr__(name: str) -> Any:
    if name in _LAZY:
        return getattr(importlib.import_module("." + _LAZY[name], __name__), name)
    raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))


def __dir__() -> List[str]:
    """The public names (and the version), not the modules and helpers the package imports itself."""
    return sorted(set(__all__) | {"__version__"})


if sys.version_info < (3, 7):  # a module __getattr__ is only called from 3.7 on
    globals().update((name, __getattr__(name)) for name in _LAZY)

__all__ = [
    "InputError",
    "PATH_PAIRS",
    "QUARTET_FORMATS",
    "QUARTET_SPLITS",
    "QUINTET_TOPOLOGIES",
    "UsageError",
    "astral_pro_branch_support",
    "astral_pro_quartets",
    "astral_pro_score",
    "bootstrap_cf_table",
    "cf_table",
    "expected_cfs",
    "fit_table",
    "decompose",
    "holm",
    "load_trees",
    "nanuq_distances",
    "quartet_label",
    "quartet_split",
    "quartet_tests",
    "quintet_label",
    "quintet_table",
    "quintet_topology",
    "read_tested_table",
    "resolved",
    "root_species_tree",
    "sample_subsets",
    "score_species_tree",
    "score_species_trees",
    "show_config",
    "species_table",
    "streamed_nanuq_distances",
    "streamed_tinnik",
    "tag_duplications",
    "test_table",
    "tested_quartets",
    "tinnik_b_quartets",
    "tinnik_distances",
    "tinnik_tree_of_blobs",
    "weighted_cf_table",
    "weighted_quartets",
    "write_cf_table",
    "write_distances",
    "write_quintet_table",
]
