"""Which taxa a table covers, and in which order; names checked against the trees."""
import codecs
import re
from typing import Iterator, List, Optional, Sequence, Tuple, Type, Union

import torvane

from ..errors import InputError, UsageError
from .outline import Outline


class TaxonIndex:
    """Taxon ids by name, for checking lists of names; `source` names the trees in messages."""

    def __init__(self, trees: Union[torvane.TreeSet, Outline], source: str = "the trees") -> None:
        self.taxa = trees.taxa()
        self.id_of = {name: id for id, name in enumerate(self.taxa)}
        self.source = source

    def table(self, names: Optional[Sequence[str]], size: int) -> List[int]:
        """Taxon ids in table order: the given names in their order, or every taxon sorted by name.

        Sorted names are the order PhyloNetworks and MSCquartets list taxa in, so their tables and
        ours orient every row alike. `size` is 4 or 5, the taxa of one row.
        """
        if names is None:
            if len(self.taxa) < size:
                held = "no taxa" if not self.taxa else "only {} taxa".format(len(self.taxa))
                raise InputError("{}: the trees hold {}; a table of {}-taxon subsets needs at least {}".format(self.source, held, size, size))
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


def table_taxa(trees: Union[torvane.TreeSet, Outline], names: Optional[Sequence[str]], size: int, source: str = "the trees") -> List[int]:
    return TaxonIndex(trees, source).table(names, size)


NAMES_RULE = (
    "names are separated by commas or tabs on a line that holds one (so a name may hold spaces: "
    "'Homo sapiens,Pan paniscus'), else by spaces; lines starting with '#' are comments"
)


def split_line(line: str, spaces_separate: bool = False) -> List[str]:
    """The names on one line of a list of taxa or of subsets: split at commas and tabs when the line
    holds one, so that names may hold spaces (`Homo sapiens,Pan`); a line with neither is one name in
    a list of taxa, and splits at runs of whitespace where `spaces_separate` (a line of five names of
    a subsets file). Blank entries are dropped and names are stripped."""
    if "," in line or "\t" in line:
        return [name.strip() for name in re.split(r"[,\t]", line) if name.strip()]
    return line.split() if spaces_separate else ([line.strip()] if line.strip() else [])


def split_names(text: str) -> List[str]:
    """The names of every line of `text` (as split_line splits a list of taxa), lines starting with '#' skipped."""
    return [name for line in text.splitlines() if not line.lstrip().startswith("#") for name in split_line(line)]


def read_name_lines(path: str, spaces_separate: bool = False) -> Iterator[Tuple[int, List[str]]]:
    """(line number, names) of each line of a file of names that is neither blank nor a '#' comment.

    A UTF-8 byte-order mark at the start is skipped; a line that is not UTF-8 is an InputError
    naming the file and line.
    """
    with open(path, "rb") as listed:
        for number, raw in enumerate(listed, 1):
            if number == 1 and raw.startswith(codecs.BOM_UTF8):
                raw = raw[len(codecs.BOM_UTF8):]
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError as error:
                raise InputError("{}:{}: not valid UTF-8 (byte {} of the line is {:#04x})".format(
                    path, number, error.start + 1, raw[error.start])) from None
            if line.strip() and not line.lstrip().startswith("#"):
                yield number, split_line(line, spaces_separate)
