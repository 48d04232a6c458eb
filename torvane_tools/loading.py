"""Reading a gene-tree file into a torvane.TreeSet."""
import os
from typing import Optional, Union

import torvane

from .errors import InputError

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

    Raises OSError for a file that cannot be opened, InputError for one that does not read as trees.
    """
    try:
        return torvane.TreeSet.load(
            path, contract_support=contract_support, contract_length=contract_length,
            support_field=support_field, repeated_labels=repeated_labels,  # type: ignore[arg-type]
        )
    except ValueError as error:
        raise InputError(_naming(os.fspath(path), str(error))) from None


def as_tree_set(trees: Trees) -> torvane.TreeSet:
    """A TreeSet as it is, or the trees of the file it names."""
    return trees if isinstance(trees, torvane.TreeSet) else load_trees(trees)


def is_native_error(error: BaseException) -> bool:
    """The module's own failure type, which derives from BaseException and is not a module attribute."""
    kind = type(error)
    return kind.__name__ == "TorvaneError" and kind.__module__ == "torvane"


def _naming(path: str, message: str) -> str:
    return message if path in message else "{}: {}".format(path, message)
