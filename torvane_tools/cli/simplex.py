"""`torvane simplex`: the simplex plot of a quartet table."""
import argparse
import os
from typing import Any

from .options import add_levels, add_quiet, command_parser

HELP = "simplex plot of the concordance factors of a quartet table"

EXAMPLE = """\
The simplex (ternary) plot of a quartet table that `torvane quartets` wrote, in any format (or any
CSV with the columns CF12_34,CF13_24,CF14_23 or 12|34,13|24,14|23): one point per quartet at its
three concordance factors. Quartets of a tree lie on the dashed lines from the centre, where the
two minor CFs are equal; the centre (+) is a star tree. The file type follows the name: .png, .pdf, .svg.
Needs matplotlib: pip install 'torvane[plot]'.

example:
  torvane simplex cf.csv -o cf.png
  torvane simplex tested.csv --tests --alpha 0.01 --beta 0.95 -o tests.png
"""


def add_command(commands: Any) -> None:
    simplex = command_parser(commands, "simplex", HELP, EXAMPLE, run_simplex)
    simplex.add_argument("table", metavar="TABLE", help="a quartet table of `torvane quartets` or MSCquartets (.gz or Parquet too)")
    simplex.add_argument("-o", "--output", metavar="PLOT", required=True, help="the picture to write: .png, .pdf or .svg")
    simplex.add_argument("--title", help="title above the plot (default: the table's name and size)")
    add_quiet(simplex)
    simplex.add_argument("--tests", action="store_true",
                         help="colour the points by the tests of a tested table, as MSCquartets' quartetTestPlot colours them")
    add_levels(simplex, 0.05, 0.95, with_test=True)


def run_simplex(args: argparse.Namespace) -> None:
    from ..errors import InputError
    from ..tables.output import check_output
    from ..plots.simplex import read_shares, simplex_plot

    check_output(args.output, [args.table])
    if args.tests:
        _tested_simplex(args)
        return
    shares = read_shares(args.table, quiet=args.quiet)
    if not len(shares):
        raise InputError("{}: no quartets to plot".format(args.table))
    title = args.title if args.title is not None else "{}: {:,} quartets".format(os.path.basename(args.table), len(shares))
    simplex_plot(shares, args.output, title=title)


def _tested_simplex(args: argparse.Namespace) -> None:
    from ..plots.simplex import simplex_plot, verdict_groups
    from ..statistics.tested import read_tested_table

    shares, groups, untested = verdict_groups(read_tested_table(args.table), args.alpha, args.beta, args.tree_test)
    title = args.title if args.title is not None else "{}: {} test, alpha={}, beta={}".format(
        os.path.basename(args.table), args.tree_test, args.alpha, args.beta)
    simplex_plot(shares, args.output, title=title, groups=groups, untested=untested)
