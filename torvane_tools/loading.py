"""Reading a gene-tree file into a torvane.TreeSet, through TreeSet.load where the module has it."""
import contextlib
import io
import os
from typing import Optional, Union

import torvane

from .errors import InputError, UsageError

Path = Union[str, "os.PathLike[str]"]
Trees = Union[torvane.TreeSet, Path]

GZIP_MAGIC = b"\x1f\x8b"


def load_trees(
    path: Path, *, contract_support: Optional[float] = None, contract_length: Optional[float] = None
) -> torvane.TreeSet:
    """The trees of a file, one rooted Newick tree a line.

    TreeSet.load, where the module has it, also reads gzip files and Nexus TREES blocks and contracts
    branches of support below `contract_support` or length below `contract_length`; without it the
    file must be plain Newick and contraction is refused rather than skipped.

    Raises OSError for a file that cannot be opened, InputError for one that does not read as trees,
    UsageError for a contraction this build cannot do.
    """
    load = getattr(torvane.TreeSet, "load", None)
    if load is not None:
        try:
            return load(path, contract_support=contract_support, contract_length=contract_length)  # type: ignore[no-any-return,unused-ignore]
        except ValueError as error:
            raise InputError(_naming(os.fspath(path), str(error))) from None
    if contract_support is not None or contract_length is not None:
        raise UsageError("contracting branches needs TreeSet.load, which this build of torvane lacks")
    name = os.fspath(path)
    # Opening it first gives the OSError a user expects: no such file, a directory, no permission.
    with open(name, "rb") as trees:
        if trees.read(len(GZIP_MAGIC)) == GZIP_MAGIC:
            raise InputError("{}: the file is gzip-compressed; this build of torvane reads plain Newick only".format(name))
    try:
        # The module reports its own error on stderr; the InputError below says it once instead.
        with contextlib.redirect_stderr(io.StringIO()):
            return torvane.TreeSet(name)
    except BaseException as error:
        if is_native_error(error):
            raise InputError(_naming(name, error.args[0])) from None
        raise


def as_tree_set(trees: Trees) -> torvane.TreeSet:
    """A TreeSet as it is, or the trees of the file it names."""
    return trees if isinstance(trees, torvane.TreeSet) else load_trees(trees)


def is_native_error(error: BaseException) -> bool:
    """The module's own failure type, which derives from BaseException and is not a module attribute."""
    kind = type(error)
    return kind.__name__ == "TorvaneError" and kind.__module__ == "torvane"


def _naming(path: str, message: str) -> str:
    return message if path in message else "{}: {}".format(path, message)
