"""Reading a gene-tree file into a torvane.TreeSet."""
import os
from typing import Optional, Union

import torvane

from ..errors import InputError
from .options import ReadOptions, read_options

Path = Union[str, "os.PathLike[str]"]
Trees = Union[torvane.TreeSet, Path]


def load_trees(
    path: Path,
    *,
    contract_support: Optional[float] = None,
    contract_length: Optional[float] = None,
    support_field: Optional[int] = None,
    repeated_labels: Optional[str] = None,
) -> torvane.TreeSet:
    """The trees of a file through TreeSet.load: one rooted Newick tree a line, gzip-compressed or not,
    or the TREES blocks of a Nexus file; branches of support at most `contract_support` (field
    `support_field` of slash-separated labels) or length at most `contract_length` contracted;
    repeated_labels="last" accepts a label on two leaves of a tree.

    Raises OSError for a file that cannot be opened, InputError naming the file for one that does not
    read as trees, UsageError for an option out of its range.
    """
    options = read_options(contract_support=contract_support, contract_length=contract_length,
                           support_field=support_field, repeated_labels=repeated_labels)
    return load_with(path, options)


def load_with(path: Path, options: ReadOptions) -> torvane.TreeSet:
    """load_trees of checked options (keep_zero_length resolved already, see ReadOptions.for_layout)."""
    try:
        return torvane.TreeSet.load(path, **options.native())
    except InputError as error:
        raise named(os.fspath(path), error) from None


def as_tree_set(trees: Trees) -> torvane.TreeSet:
    """A TreeSet as it is, or the trees of the file it names."""
    return trees if isinstance(trees, torvane.TreeSet) else load_trees(trees)


def named(path: str, error: ValueError) -> ValueError:
    """`error`, of its own class, with its message led by the path of the file it is about."""
    message = str(error)
    return type(error)(message if path in message else "{}: {}".format(path, message))
