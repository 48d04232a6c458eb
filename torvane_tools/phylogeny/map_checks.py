"""How a map of individuals to species is held against the leaves of the trees it is applied to.

A map line that matches no leaf (`S1,S1b` where the leaf is `S1B`) would otherwise pass unnoticed,
leaving the leaf it was meant for to stand for a species of its own name: every map entry that
matches no leaf is warned about. A leaf is named by the map when the map gives it a species, or when
it is named like a species of the map (it is then one of that species' individuals, as PhyloNetworks
reads a map). Any other leaf is an InputError when `strict` (as trees load by default) and a
warning otherwise, where it stands for the species of its own name.
"""
import warnings
from typing import Dict, Iterable, Mapping, Sequence

# How many names a message shows before it says how many there are in all.
NAMES_SHOWN = 5


class SpeciesMap(Dict[str, str]):
    """individual -> species, as read from `source` (a file's path), named in what is said about it."""

    def __init__(self, entries: Mapping[str, str], source: str) -> None:
        super().__init__(entries)
        self.source = source


def map_source(mapping: Mapping[str, str]) -> str:
    source = getattr(mapping, "source", None)
    return "the map" if source is None else "the map {}".format(source)


def counted(names: Iterable[str], one: str, many: str) -> str:
    """How many distinct `names` there are, and a few of them (sorted): "2 leaves: 'a', 'b'"."""
    distinct = sorted(set(names))
    shown = ", ".join("'{}'".format(name) for name in distinct[:NAMES_SHOWN])
    return "{} {}: {}{}".format(len(distinct), one if len(distinct) == 1 else many, shown, ", ..." if len(distinct) > NAMES_SHOWN else "")


def warn_unmatched_entries(mapping: Mapping[str, str], leaves: Iterable[str]) -> None:
    """A warning naming the individuals of `mapping` that are no leaf of the trees."""
    held = set(leaves)
    unmatched = [name for name in mapping if name not in held]
    if unmatched:
        warnings.warn("{} names individuals that are no leaf of the trees (names match exactly, case included), {}".format(
            map_source(mapping), counted(unmatched, "entry", "entries")), stacklevel=3)


def check_map(mapping: Mapping[str, str], leaves: Sequence[str], strict: bool = True) -> None:
    """Warns about map entries that match no leaf; refuses (strict) or warns about the leaves the map
    does not name, as the module docstring says."""
    warn_unmatched_entries(mapping, leaves)
    species = set(mapping.values())
    unnamed = [name for name in leaves if name not in mapping and name not in species]
    if not unnamed:
        return
    message = "{} does not name every leaf of the trees, {}".format(map_source(mapping), counted(unnamed, "leaf", "leaves"))
    if strict:
        from ..errors import InputError

        raise InputError(message + "; map each to its species (a leaf may be mapped to its own name)")
    warnings.warn(message + "; each stands for a species of its own name", stacklevel=3)
