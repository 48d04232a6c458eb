"""Which taxa a table covers, and in which order; names checked against the trees."""
from typing import TYPE_CHECKING, List, Optional, Sequence, Type, Union

import torvane

from .errors import InputError, UsageError

if TYPE_CHECKING:
    from .tables import Outline


class TaxonIndex:
    """Taxon ids by name, for checking lists of names; `source` names the trees in messages."""

    def __init__(self, trees: Union[torvane.TreeSet, "Outline"], source: str = "the trees") -> None:
        self.taxa = trees.taxa()
        self.id_of = {name: id for id, name in enumerate(self.taxa)}
        self.source = source

    def table(self, names: Optional[Sequence[str]], size: int) -> List[int]:
        """Taxon ids in table order: the given names in their order, or every taxon sorted by name.

        Sorted names are the order PhyloNetworks and MSCquartets list taxa in, so their tables and
        ours orient every row alike. `size` is 4 or 5, the taxa of one row.
        """
        if names is None:
            return sorted(range(len(self.taxa)), key=self.taxa.__getitem__)
        ids = self.ids(names)
        if len(ids) < size:
            raise UsageError("a table of {}-taxon subsets needs at least {} taxa, got {}".format(size, size, len(ids)))
        return ids

    def ids(self, names: Sequence[str], where: str = "", malformed: Type[ValueError] = UsageError) -> List[int]:
        """Ids of distinct names; an unknown one is an InputError, one given twice `malformed`.
        `where` prefixes the messages (a file and line)."""
        ids: List[int] = []
        for name in names:
            id = self.id_of.get(name)
            if id is None:
                raise InputError(where + self.unknown(name))
            if id in ids:
                raise malformed("{}taxon '{}' is listed twice".format(where, name))
            ids.append(id)
        return ids

    def unknown(self, name: str) -> str:
        import difflib

        close = difflib.get_close_matches(name, self.taxa, n=1)
        hint = "; did you mean '{}'?".format(close[0]) if close else ""
        return "taxon '{}' is not in {}{}".format(name, self.source, hint)


def table_taxa(trees: Union[torvane.TreeSet, "Outline"], names: Optional[Sequence[str]], size: int, source: str = "the trees") -> List[int]:
    return TaxonIndex(trees, source).table(names, size)


def split_names(text: str) -> List[str]:
    """Names separated by commas or line ends; blank entries and lines starting with '#' are skipped."""
    names: List[str] = []
    for line in text.splitlines():
        if line.lstrip().startswith("#"):
            continue
        names.extend(name.strip() for name in line.split(",") if name.strip())
    return names
