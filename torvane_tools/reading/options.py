"""How gene trees are read from a file: one record of the reading options, built and checked by
read_options, carried by every internal path that reads trees and turned into the native loaders'
keywords by ReadOptions.native.

The values are checked here, before any file is opened or any worker is given a task, with the
messages the native loaders give for the same faults, so that a run refuses a bad option at once
whichever function it came through."""
import math
from typing import Any, Dict, List, NamedTuple, Optional

from ..errors import UsageError


class ReadOptions(NamedTuple):
    """Branches of support at most `contract_support` (of field `support_field` of slash-separated
    labels, the whole label when None) or of length at most `contract_length` are contracted as the
    trees are read; `keep_zero_length` keeps the zero-length branches a table in MSCquartets' layout
    contracts otherwise; `repeated_labels` "last" accepts a label on two leaves of a tree, "error" or
    None refuses it."""

    contract_support: Optional[float] = None
    contract_length: Optional[float] = None
    keep_zero_length: bool = False
    support_field: Optional[int] = None
    repeated_labels: Optional[str] = None

    def given(self) -> List[str]:
        """The options set to other than their default, in the record's order."""
        return [name for name, value in zip(self._fields, self) if value is not None and value is not False]

    def native(self) -> Dict[str, Any]:
        """The keywords of TreeSet.load, read_names, from_newick and the streamed tables; a kept
        zero-length branch is a contract_length of None there (see for_layout)."""
        return dict(contract_support=self.contract_support, contract_length=self.contract_length,
                    support_field=self.support_field, repeated_labels=self.repeated_labels)

    def weighed(self) -> Dict[str, Any]:
        """The keywords of the weighted readers, which read every branch: no contraction."""
        return dict(support_field=self.support_field, repeated_labels=self.repeated_labels)

    def for_layout(self, layout: str) -> "ReadOptions":
        """The options a quartet table of `layout` loads its trees with: MSCquartets' layout contracts
        branches of length 0 or less unless contract_length is given or keep_zero_length is set, as
        its quartetTable(epsilon = 0) does."""
        if self.keep_zero_length and self.contract_length is not None:
            raise UsageError("keeping zero-length branches and contracting branches by length contradict each other")
        if self.keep_zero_length and layout != "mscquartets":
            raise UsageError("keep_zero_length changes format='mscquartets' only, whose table contracts zero-length branches")
        length = self.contract_length
        if layout == "mscquartets" and length is None and not self.keep_zero_length:
            length = 0.0
        return self._replace(contract_length=length, keep_zero_length=False)


READING = ReadOptions._fields


def read_options(**keywords: Any) -> ReadOptions:
    """The ReadOptions of `keywords`, each checked: TypeError for a name that is not a reading option
    or a value of the wrong type, UsageError for a value out of its range."""
    unknown = [name for name in keywords if name not in READING]
    if unknown:
        raise TypeError("unexpected keyword argument {!r}".format(unknown[0]))
    options = ReadOptions(**keywords)
    for name in ("contract_support", "contract_length"):
        _check_threshold(name, getattr(options, name))
    if not isinstance(options.keep_zero_length, bool):
        raise TypeError("keep_zero_length must be True or False, got {!r}".format(options.keep_zero_length))
    _check_support_field(options.support_field)
    if options.repeated_labels not in (None, "error", "last"):
        raise UsageError("repeated_labels must be 'error' or 'last', got {!r}".format(options.repeated_labels))
    return options


def _check_threshold(name: str, value: Any) -> None:
    if value is None:
        return
    # What the native conversion takes: a float, or anything with a float or an integer value.
    if not (hasattr(type(value), "__float__") or hasattr(type(value), "__index__")):
        raise TypeError("argument '{}': must be real number, not {}".format(name, type(value).__name__))
    if math.isnan(float(value)):
        raise UsageError("{} must not be NaN".format(name))


def _check_support_field(field: Any) -> None:
    if field is None:
        return
    if not isinstance(field, int):
        raise TypeError("argument 'support_field': expected int or None, got {}".format(type(field).__name__))
    if not 1 <= field <= 64:
        raise UsageError("support_field must be a field number from 1 to 64, got {}".format(field))
