"""The parser of the `torvane` command: each command is added by its own module, in the order --help lists them."""
import argparse

from ..version import __version__
from . import families, fit, info, nanuq, quartets, quintets, root, score, simplex, tests, tinnik


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="torvane",
        description="Quartet and quintet tables of gene-tree files, in the layouts of the tools downstream.",
        epilog="example:\n  torvane quartets genetrees.tre -o cf.csv --threads 0\n  torvane simplex cf.csv -o cf.png\n\n"
        "`torvane COMMAND --help` describes each command.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version="torvane {}".format(__version__))
    parser.set_defaults(command=None)
    commands = parser.add_subparsers(title="commands", metavar="COMMAND")
    quartets.add_command(commands)
    root.add_root_command(commands)
    for module in (quintets, info, simplex, nanuq, tinnik, tests):
        module.add_command(commands)
    score.add_score_command(commands)
    fit.add_fit_command(commands)
    families.add_commands(commands)
    return parser
