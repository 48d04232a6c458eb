"""The trees a worker process has loaded, kept for the later tasks on the same file.

A task names what it counts by a TreeSource: the file as the run found it (path, size, modification
time), the shard of it, if any, and the reading options. The first task of a run on a worker loads
it, and the worker's later tasks find it here; tasks on the worker's other threads that want the same
trees meanwhile wait for that one load rather than making their own. At most ENTRIES collections are
kept, the least recently used going first, so that a worker holds one file (or one shard of it) per
run and little more. A file that is no longer the one the run began with is an InputError, never a
table of two different files.
"""
import collections
import threading
from typing import Dict, NamedTuple, Optional, Tuple

import torvane

from ..cluster import tree_shards
from ..errors import InputError, InternalError
from .loading import load_with
from .options import ReadOptions

ENTRIES = 2


class TreeSource(NamedTuple):
    """A tree file, or one shard of it (a byte range, see tree_shards), and how to load it.

    taxa: names numbered first, in this order, whether or not the shard holds them, so that the
    shards of one file share its taxon ids."""

    facts: tree_shards.FileFacts
    reading: ReadOptions = ReadOptions()
    shard: Optional[Tuple[int, int]] = None
    taxa: Optional[Tuple[str, ...]] = None


# Collections this process has loaded: a figure for tests and benchmarks.
loads = 0
_lock = threading.Lock()
_kept: "collections.OrderedDict[TreeSource, torvane.TreeSet]" = collections.OrderedDict()
_loading: Dict[TreeSource, threading.Lock] = {}


def trees_for(source: TreeSource) -> torvane.TreeSet:
    """The trees of `source`, loaded now or by an earlier task of this process."""
    global loads
    with _lock:
        trees = _found(source)
        if trees is not None:
            return trees
        gate = _loading.setdefault(source, threading.Lock())
    with gate:
        with _lock:
            trees = _found(source)
            if trees is not None:
                return trees
            # Room first: the one being replaced goes before the new one arrives, not after.
            while len(_kept) >= ENTRIES:
                _kept.popitem(last=False)
        try:
            trees = load(source)
        except BaseException:
            with _lock:
                _loading.pop(source, None)
            raise
        with _lock:
            loads += 1
            _kept[source] = trees
            _loading.pop(source, None)
            while len(_kept) > ENTRIES:
                _kept.popitem(last=False)
        return trees


def forget() -> None:
    """Drops every kept collection."""
    with _lock:
        _kept.clear()


def _found(source: TreeSource) -> Optional[torvane.TreeSet]:
    trees = _kept.get(source)
    if trees is not None:
        _kept.move_to_end(source)
    return trees


def load(source: TreeSource) -> torvane.TreeSet:
    """The trees of a source, loaded now. Raises InputError for text that does not read as trees or
    for a file that changed since the run began, OSError for one that cannot be read."""
    facts = source.facts
    if source.shard is None:
        tree_shards.check_unchanged(facts)
        try:
            trees = load_with(facts.path, source.reading)
        except InputError as error:
            raise InputError(str(error).replace(facts.path, facts.name)) from None
        except OSError as error:
            raise tree_shards.named(error, facts.name) from None
        tree_shards.check_unchanged(facts)
        return trees
    assert source.shard is not None
    text = tree_shards.shard_text(facts, *source.shard)
    try:
        return shard_trees(source, text)
    except InputError as error:
        raise InputError("{}: {}".format(facts.name, error)) from None


def shard_trees(source: TreeSource, text: bytes) -> torvane.TreeSet:
    """The trees of a shard's text, the source's taxa numbered first; InputError, as the loader
    raises it, for text that does not read (its line numbers count from the shard's first line)."""
    try:
        return torvane.TreeSet.from_newick(text, taxa=source.taxa, **source.reading.native())
    except InternalError as error:
        raise InputError(error.args[0]) from None
