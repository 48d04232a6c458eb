"""The taxa and the number of trees of a collection, without the trees."""
from typing import List, Sequence


class Outline:
    """What laying a table out needs to know of its trees, without them: the taxon names in id order
    and the number of trees. A table of an outline lays out counts made elsewhere (on a cluster)."""

    def __init__(self, taxa: Sequence[str], trees: int) -> None:
        self.names = list(taxa)
        self.trees = trees

    def taxa(self) -> List[str]:
        return list(self.names)

    def __len__(self) -> int:
        return self.trees
