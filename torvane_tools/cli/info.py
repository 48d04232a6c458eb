"""`torvane info`: the trees, taxa and resolution of a tree file."""
import argparse
import sys
import time
from typing import Any

from .options import add_contraction, add_quiet, add_trees, command_parser

from .trees import loaded_trees

HELP = "trees, taxa and resolution of a tree file"

EXAMPLE = """\
Trees, taxa, how many trees hold each taxon, the share of trees that are fully resolved (every
quartet of their taxa resolved: binary once unrooted, no label repeated), the fewest and most taxa
of a tree, the trees that lack a taxon, the trees that repeat a label (multi-copy gene trees) and
the time the file took to load.

example:
  torvane info genetrees.tre
"""


def add_command(commands: Any) -> None:
    info = command_parser(commands, "info", HELP, EXAMPLE, run_info)
    add_trees(info)
    add_contraction(info)
    add_quiet(info)


def run_info(args: argparse.Namespace) -> None:
    from ..info import report, summarize

    started = time.perf_counter()
    # info counts the trees that repeat a label rather than refusing them.
    args.repeated_labels = "last"
    trees = loaded_trees(args)
    load_seconds = time.perf_counter() - started
    sys.stdout.write(report(summarize(trees), args.trees, load_seconds))
