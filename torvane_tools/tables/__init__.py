"""Quartet and quintet tables: counting (table objects over a TreeSet or a file), the topology
codes, columns and CSV text, writing to files, the command's output path, sampling, weighted tables
and the worker threads that lay tables out.

The names of the former module torvane_tools.tables are still found here, for one release, with a
DeprecationWarning: they are in torvane_tools.tables.counting now.
"""
from typing import Any


def __getattr__(name: str) -> Any:
    import importlib
    import importlib.util

    from ..moved import moved_warning

    # A module of this folder not imported yet is the import system's to find, without counting's numpy.
    if name.startswith("__") or importlib.util.find_spec("{}.{}".format(__name__, name)) is not None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    counting = importlib.import_module(".counting", __name__)
    if not hasattr(counting, name):
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    moved_warning("{}.{}".format(__name__, name), "{}.counting.{}".format(__name__, name))
    value = getattr(counting, name)
    globals()[name] = value  # said once: `from ... import name` looks it up twice
    return value
