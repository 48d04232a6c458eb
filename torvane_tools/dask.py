"""Quartet and quintet tables, reductions and network distances made on a Dask cluster, equal to one
machine's to the last count (the work is in torvane_tools.cluster).

    from distributed import Client
    import torvane_tools.dask
    from torvane_tools.cluster import reductions

    client = Client("tcp://scheduler:8786")
    frame = torvane_tools.dask.cf_table("/shared/genetrees.tre")   # lazy: cf_table's frame once computed
    density = torvane_tools.dask.reduce_quartets("/shared/genetrees.tre", reductions.simplex_histogram)

Needs the `dask` extra: pip install 'torvane[dask]'.
"""
from typing import Any, List

from .cluster.runs import (
    cf_table,
    connected,
    quintet_table,
    reduce_quartets,
    streamed_nanuq_distances,
    streamed_tinnik_distances,
    streamed_tinnik,
    weighted_quartet_table,
)
from .moved import renamed_function

__all__ = [
    "cf_table",
    "connected",
    "quintet_table",
    "reduce_quartets",
    "streamed_nanuq_distances",
    "streamed_tinnik_distances",
    "streamed_tinnik",
    "weighted_quartet_table",
]


# The frame of cf_table, which this module called quartet_table (TreeSet.quartet_table gives arrays).
quartet_table = renamed_function(cf_table, "quartet_table")
# The distances of gene trees, tested and judged slice by slice as streamed_nanuq_distances does on one
# machine; nanuq_distances and tinnik_distances of the package take a tested table.
nanuq_distances = renamed_function(streamed_nanuq_distances, "nanuq_distances")
tinnik_distances = renamed_function(streamed_tinnik_distances, "tinnik_distances")


def __getattr__(name: str) -> Any:
    # The module's other names, from before it was a face over torvane_tools.cluster, for one release.
    from .cluster import runs
    from .moved import moved_warning

    if name.startswith("__") or not hasattr(runs, name):
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    moved_warning("{}.{}".format(__name__, name), "{}.{}".format(runs.__name__, name))
    value = getattr(runs, name)
    globals()[name] = value  # said once: `from ... import name` looks it up twice
    return value


def __dir__() -> List[str]:
    return sorted(__all__)
