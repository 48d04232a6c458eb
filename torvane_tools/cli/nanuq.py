"""`torvane nanuq`: NANUQ's distances of a tested quartet table, at one level or several."""
import argparse
import os
from typing import Any, List, Optional, Sequence

from .distances import add_distance_command
from .options import command_parser

from .distances import run_distances
from .trees import import_numpy_without_blas_threads

HELP = "NANUQ network distances of a tested quartet table, for SplitsTree's NeighborNet"

EXAMPLE = """\
NANUQ's network quartet distance of every two taxa, for SplitsTree's NeighborNet: each quartet of
the tested table is a star (p_star > BETA), else a tree (p_T3 > ALPHA), else a 4-cycle, and the
distances are those of MSCquartets' NANUQdist. The output is a NEXUS file with a TAXA and a
DISTANCES block (--format phylip: a square PHYLIP matrix). Ties between the largest counts are broken at
random, as MSCquartets breaks them; --seed makes that repeatable. The levels default to
MSCquartets' (NANUQ and NANUQdist: alpha 0.05, beta 0.80); several comma-separated pairs write one
matrix each, named as NANUQdist names them (-o nanuq.nex: nanuq_alpha0.01_beta0.8.nex, ...), from one
reading of the table.

input: a tested quartet table (CSV, .gz too) with t1,t2,t3,t4,12|34,13|24,14|23,p_T3,p_star (as
`torvane tests` writes it) or MSCquartets' pTable (one 0/1 column per taxon); or gene trees, which
are tested first. A table is read as it is: new levels need no recounting. Gene trees are counted,
tested and judged a slice of quartets at a time, in memory that does not grow with the number of
quartets (TINNIK keeps one byte a quartet for its rules), or on a Dask cluster with --scheduler.

example:
  torvane nanuq tested.csv -o nanuq.nex --alpha 0.01 --beta 0.95
  torvane nanuq tested.csv -o nanuq.phy --format phylip --seed 1 --outline nanuq.png
  torvane nanuq tested.csv -o nanuq.nex --alpha 0.01,0.05 --beta 0.8,0.95
"""


def add_command(commands: Any) -> None:
    add_distance_command(command_parser(commands, "nanuq", HELP, EXAMPLE, run_nanuq), 0.05, 0.80, with_test=False)


def run_nanuq(args: argparse.Namespace) -> None:
    import_numpy_without_blas_threads()
    from .networks import nanuq_levels
    from ..errors import UsageError

    if len(args.alpha) != len(args.beta):
        raise UsageError("--alpha and --beta must give as many levels, got {} and {}".format(len(args.alpha), len(args.beta)))
    levels = list(zip(args.alpha, args.beta))
    if len(levels) == 1:
        args.alpha, args.beta = levels[0]
        run_distances(args, lambda tests: nanuq_levels(args, tests, levels)[0])
        return
    if args.output in (None, "-") or (args.outline is not None and args.outline == "-"):
        raise UsageError("several levels write several files: name them with -o OUT (and --outline PLOT)")
    found: List[Any] = []

    def first(tests: Any) -> Any:
        found.extend(nanuq_levels(args, tests, levels))
        return found[0]

    outputs = [_level_name(args.output, alpha, beta) for alpha, beta in levels]
    outlines = [None if args.outline is None else _level_name(args.outline, alpha, beta) for alpha, beta in levels]
    plain = argparse.Namespace(**vars(args))
    plain.output, plain.outline = outputs[0], outlines[0]
    plain.alpha, plain.beta = levels[0]
    run_distances(plain, first, extras=outputs[1:] + outlines[1:],
                     then=lambda: _more_levels(args, levels[1:], found[1:], outputs[1:], outlines[1:]))


def _level_name(path: str, alpha: float, beta: float) -> str:
    """OUT_alpha<A>_beta<B> before OUT's extension (.nex when it has none), as NANUQdist names its files."""
    stem, extension = os.path.splitext(path)
    if extension == ".gz":
        stem, inner = os.path.splitext(stem)
        extension = inner + extension
    return "{}_alpha{}_beta{}{}".format(stem, _short(alpha), _short(beta), extension or ".nex")


def _short(level: float) -> str:
    text = repr(level)
    return text[:-2] if text.endswith(".0") else text


def _more_levels(args: argparse.Namespace, levels: Sequence[Any], found: Sequence[Any], outputs: Sequence[str],
                 outlines: Sequence[Optional[str]]) -> None:
    from ..statistics.distance_output import write_distances, write_outline

    for (alpha, beta), (taxa, matrix), output, outline in zip(levels, found, outputs, outlines):
        write_distances((taxa, matrix), output, format=args.distance_format)
        if outline is not None:
            write_outline(outline, taxa, matrix, title="NANUQ {} alpha={} beta={}".format(os.path.basename(args.input), alpha, beta))
