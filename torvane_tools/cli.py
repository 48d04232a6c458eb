"""The `torvane` command: quartet and quintet tables of a gene-tree file, its summary, a simplex plot.

Results go to stdout unless -o names a file; the progress bar and messages go to stderr. Exit status 0
on success, 1 for input that cannot be used (a missing file, an unknown taxon, an unreadable table),
2 for bad usage, 130 after Ctrl-C (143 after SIGTERM). The work is imported only once the arguments are parsed, so that
--help is quick and Ctrl-C at any moment ends the run without a traceback.
"""
import argparse
import contextlib
import os
import re
import signal
import sys
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

from . import __version__

EXAMPLES = {
    "quartets": """\
The all-quartet table of the trees, or of the named taxa: every quartet once, its taxa t1..t4 in the
order of the taxa (sorted by name by default, as PhyloNetworks and MSCquartets sort them; --taxa and
--taxa-file keep the order given), the rows in lexicographic order of those positions.

formats:
  snaq         t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes: the table PhyloNetworks' readtableCF
               reads. ngenes counts the trees that hold the four taxa and resolve them; the CFs are
               shares of those. Quartets that no tree resolves are left out.
  mscquartets  one 0/1 column per taxon, then 12|34,13|24,14|23,1234: the layout of MSCquartets'
               quartetTable, 1 to 4 being the row's taxa in the order of the taxon columns and 1234
               the trees that leave them unresolved. Read it in R with read.csv(check.names = FALSE).
  counts       t1,t2,t3,t4,12|34,13|24,14|23,unresolved,lacking: every tree counted once per row.

example:
  torvane quartets genetrees.tre -o cf.csv --threads 0
  torvane quartets genetrees.tre.gz --taxa A,B,C,D,E --format mscquartets -o table.csv.gz
  torvane quartets /shared/genetrees.tre -o cf.csv --scheduler tcp://head:8786
""",
    "quintets": """\
Quintet counts of every 5-subset of the taxa, or of the subsets listed in a file (one a line, five
names separated by commas, tabs or spaces, in the slot order wanted; '#' starts a comment line).

columns: t1..t5; one count per topology, labelled over the slots 1 to 5 ('12|3|45' is
((t1,t2),t3,(t4,t5))); unresolved; lacking. --profile adds the 165-value coalescence profile:
p:<topology> the share of the counted trees, <topology>:d<ij> the share of pair ij in the summed
path lengths of the trees of that topology.

example:
  torvane quintets genetrees.tre --taxa A,B,C,D,E,F -o quintets.csv
  torvane quintets genetrees.tre --subsets wanted.txt --profile -o profiles.csv.gz
""",
    "info": """\
Trees, taxa, how many trees hold each taxon, the share of trees that are fully resolved (every
quartet of their taxa resolved: binary once unrooted, no label repeated), the fewest and most taxa
of a tree, the trees that lack a taxon, the trees that repeat a label (multi-copy gene trees) and
the time the file took to load.

example:
  torvane info genetrees.tre
""",
    "simplex": """\
The simplex (ternary) plot of a quartet table that `torvane quartets` wrote, in any format (or any
CSV with the columns CF12_34,CF13_24,CF14_23 or 12|34,13|24,14|23): one point per quartet at its
three concordance factors. Quartets of a tree lie on the dashed lines from the centre, where the
two minor CFs are equal; the centre (+) is a star tree. The file type follows the name: .png, .pdf, .svg.
Needs matplotlib: pip install 'torvane[plot]'.

example:
  torvane simplex cf.csv -o cf.png
""",
}

HELP = {
    "quartets": "quartet table (concordance factors) for PhyloNetworks, MSCquartets or plain counts",
    "quintets": "quintet topology counts, optionally with coalescence profiles",
    "info": "trees, taxa and resolution of a tree file",
    "simplex": "simplex plot of the concordance factors of a quartet table",
}


def main(argv: Optional[Sequence[str]] = None) -> int:
    # SIGTERM ends a run as Ctrl-C does: cleanly, without a partial output file.
    signal.signal(signal.SIGTERM, _terminate)
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        if args.command is None:
            parser.print_usage(sys.stderr)
            _report("{}: error: a command is required".format(parser.prog))
            return 2
        from .errors import InputError, MissingExtra, UsageError
        from .loading import is_native_error

        try:
            args.run(args)
        except UsageError as error:
            args.parser.print_usage(sys.stderr)
            _report("{}: error: {}".format(args.parser.prog, error))
            return 2
        except InputError as error:
            _report("torvane: {}".format(error))
            return 1
        except BrokenPipeError:
            # The reader of stdout has gone (`| head`): stop as a command killed by SIGPIPE would.
            with contextlib.suppress(OSError):
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 141
        except OSError as error:
            where = "{}: ".format(error.filename) if error.filename else ""
            _report("torvane: {}{}".format(where, error.strerror or error))
            return 1
        except ImportError as error:
            if isinstance(error, MissingExtra) or getattr(error, "name", None) == "matplotlib":
                _report("torvane: {}".format(error))
                return 1
            raise
        except BaseException as error:
            if is_native_error(error):
                _report("torvane: {}".format(error.args[0]))
                return 1
            raise
    except KeyboardInterrupt as stop:
        return 143 if isinstance(stop, Terminated) else 130
    return 0


class Terminated(KeyboardInterrupt):
    """SIGTERM: it unwinds the run as Ctrl-C does; the status is 143, as for a process it kills."""


def _terminate(number: int, frame: Any) -> None:
    raise Terminated


def _report(message: str) -> None:
    print(message, file=sys.stderr)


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

    def command(name: str, run: Callable[[argparse.Namespace], None]) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name, help=HELP[name], description=HELP[name][0].upper() + HELP[name][1:] + ".",
            epilog=EXAMPLES[name], formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.set_defaults(command=name, run=run, parser=sub)
        return sub

    quartets = command("quartets", run_quartets)
    _trees_argument(quartets)
    _output_argument(quartets, "the table")
    _taxa_arguments(quartets, with_subsets=False)
    quartets.add_argument("--format", choices=["snaq", "mscquartets", "counts"], default="snaq",
                          help="table layout (default: snaq; see below)")
    _work_arguments(quartets)

    quintets = command("quintets", run_quintets)
    _trees_argument(quintets)
    _output_argument(quintets, "the table")
    _taxa_arguments(quintets, with_subsets=True)
    quintets.add_argument("--profile", action="store_true", help="add the 165-value coalescence profile of each subset")
    _work_arguments(quintets)

    info = command("info", run_info)
    _trees_argument(info)
    _contraction_arguments(info)
    info.add_argument("-q", "--quiet", action="store_true", help="no progress bar")

    simplex = command("simplex", run_simplex)
    simplex.add_argument("table", metavar="TABLE", help="a quartet table written by `torvane quartets` (.gz too)")
    simplex.add_argument("-o", "--output", metavar="PLOT", required=True, help="the picture to write: .png, .pdf or .svg")
    simplex.add_argument("--title", help="title above the plot (default: the table's name and size)")
    simplex.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    return parser


def _trees_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("trees", metavar="TREES", help="gene trees, one rooted Newick tree a line")


def _output_argument(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write {} to OUT (gzip-compressed if it ends in .gz, Parquet if in .parquet) instead of stdout".format(what))


def _taxa_arguments(parser: argparse.ArgumentParser, with_subsets: bool) -> None:
    chosen = parser.add_mutually_exclusive_group()
    chosen.add_argument("--taxa", metavar="A,B,...", help="only these taxa, in this order (default: every taxon, sorted by name)")
    chosen.add_argument("--taxa-file", metavar="FILE", help="only the taxa named in FILE, one a line or separated by commas")
    if with_subsets:
        chosen.add_argument("--subsets", metavar="FILE", help="only the 5-subsets listed in FILE, one a line")


def _work_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--threads", type=_count, default=1, metavar="N",
                        help="worker threads; 0 for every usable core (default: 1); with --scheduler, the threads of each task")
    _contraction_arguments(parser)
    parser.add_argument("--in-memory", action="store_true",
                        help="load every tree before counting, which pays for tables of many calls (tens of millions of rows) "
                        "over a file that fits in memory; by default the trees are read, counted and dropped block by block")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    cluster = parser.add_argument_group("on a Dask cluster (pip install 'torvane[dask]')")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="count on the Dask cluster whose scheduler is at ADDRESS (tcp://host:8786); TREES must be a "
                         "path every worker can read. The output is the same as without it")
    cluster.add_argument("--shards", type=_positive, metavar="N",
                         help="with --scheduler: cut the trees into N shards of consecutive lines, counted apart and summed, "
                         "for collections too large for one worker's memory")


def _contraction_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--contract-support", type=_measure, metavar="S",
                        help="contract branches whose support is below S before counting")
    parser.add_argument("--contract-length", type=_measure, metavar="L",
                        help="contract branches shorter than L before counting")
    parser.add_argument("--support-field", type=_positive, metavar="N",
                        help="with --contract-support: the support is field N of a label cut at '/' "
                        "(IQ-TREE's 95.3/100: 1 for SH-aLRT, 2 for UFBoot)")
    parser.add_argument("--allow-repeated-labels", action="store_true",
                        help="accept a label on two leaves of one tree (multi-copy gene trees): the later leaf stands for it")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got '{}'".format(text)) from None
    if value < 0:
        raise argparse.ArgumentTypeError("expected 0 or more, got {}".format(value))
    return value


def _positive(text: str) -> int:
    value = _count(text)
    if value < 1:
        raise argparse.ArgumentTypeError("expected 1 or more, got {}".format(value))
    return value


def _measure(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number, got '{}'".format(text)) from None
    if not value >= 0:
        raise argparse.ArgumentTypeError("expected a number of 0 or more, got {}".format(text))
    return value


def _load(args: argparse.Namespace) -> Any:
    import warnings

    from .errors import InputError
    from .loading import load_trees

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            trees = load_trees(
                args.trees, contract_support=args.contract_support, contract_length=args.contract_length,
                support_field=args.support_field, repeated_labels="last" if args.allow_repeated_labels else None,
            )
        except InputError as error:
            raise InputError(_load_failure_message(error)) from None
    scale = _support_scale_warning(args, trees.contraction_summary())
    if scale is not None:
        _report(scale)
    for warning in caught:
        message = str(warning.message)
        if scale is None or not message.startswith("contract_support="):
            _report("torvane: warning: {}".format(_option_names(message)))
    return trees


def _load_failure_message(error: Exception) -> str:
    """A load's error in the command's terms, pointing at the option that reads a repeated label."""
    message = _option_names(str(error))
    if message.endswith("is on two leaves of the tree"):
        message += " (--allow-repeated-labels reads it, the later leaf standing for the label)"
    return message


def _option_names(message: str) -> str:
    """A loader's message about its keyword arguments, naming the command's options instead."""
    return message.replace("support_field=", "--support-field ").replace("contract_support", "--contract-support")


def _support_scale_warning(args: argparse.Namespace, summary: Optional[Dict[str, Any]]) -> Optional[str]:
    """The warning for a --contract-support at or above every support of the file, which contracts every
    supported branch (a cutoff for percentages on supports between 0 and 1, say); None otherwise."""
    if args.contract_support is None or not summary or not summary["supports"]:
        return None
    if args.contract_support < summary["max_support"]:
        return None
    return "torvane: warning: --contract-support {:g} is at or above every support in {} (the largest is {:g}): {:,} of its {:,} internal branches were contracted".format(
        args.contract_support, args.trees, summary["max_support"], summary["contracted"], summary["branches"])


def _chosen_taxa(args: argparse.Namespace) -> Optional[List[str]]:
    from .taxa import split_names

    if args.taxa is not None:
        return split_names(args.taxa)
    if args.taxa_file is not None:
        with open(args.taxa_file, encoding="utf-8") as listed:
            return split_names(listed.read())
    return None


def run_quartets(args: argparse.Namespace) -> None:
    from .tables import QuartetTable
    from .taxa import TaxonIndex

    with _trees(args) as (trees, counted):
        taxa = TaxonIndex(trees, source=args.trees).table(_chosen_taxa(args), 4)
        _write_table(QuartetTable(trees, taxa, args.format), args, "quartets", counted)


def run_quintets(args: argparse.Namespace) -> None:
    from .tables import QuintetTable
    from .taxa import TaxonIndex

    with _trees(args) as (trees, counted):
        index = TaxonIndex(trees, source=args.trees)
        if args.subsets is not None:
            table = QuintetTable(trees, subsets=_read_subsets(args.subsets, index), profile=args.profile)
        else:
            table = QuintetTable(trees, taxa=index.table(_chosen_taxa(args), 5), profile=args.profile)
        _write_table(table, args, "quintets", counted)


@contextlib.contextmanager
def _trees(args: argparse.Namespace) -> Iterator[Tuple[Any, Optional[Callable[[Any], Iterator[Any]]]]]:
    """(trees, counted): the loaded TreeSet and None; with --scheduler, the outline of the trees the
    cluster read and the function that counts a table of it there, block by block in rank order."""
    from .errors import UsageError

    if args.scheduler is None:
        if args.shards is not None:
            raise UsageError("--shards cuts the trees among the workers of a cluster: it needs --scheduler")
        yield _source(args), None
        return
    if getattr(args, "profile", False) and args.shards is not None:
        raise UsageError("coalescence profiles are shares, not counts: they cannot be summed over tree shards")
    from . import dask as on_dask

    with on_dask.connected(args.scheduler) as client:
        collection = on_dask.open_collection(
            client, args.trees, shards=args.shards, contract_support=args.contract_support, contract_length=args.contract_length,
            support_field=args.support_field, repeated_labels="last" if args.allow_repeated_labels else None,
        )
        yield collection.outline, lambda table: on_dask.TableRun(client, collection, table, None, args.threads).counted()


def _source(args: argparse.Namespace) -> Any:
    """The trees to count: the file read block by block (memory holds one block, not the file), or
    loaded whole with --in-memory, for listed subsets and profiles, which are not streamed, and with
    --contract-support, whose report of what was contracted needs the whole load."""
    if (args.in_memory or args.contract_support is not None or getattr(args, "profile", False)
            or getattr(args, "subsets", None) is not None):
        return _load(args)
    from .errors import InputError
    from .streaming import TreeFile

    try:
        return TreeFile(
            args.trees, contract_length=args.contract_length, support_field=args.support_field,
            repeated_labels="last" if args.allow_repeated_labels else None,
        )
    except InputError as error:
        raise InputError(_load_failure_message(error)) from None


def _read_subsets(path: str, index: Any) -> Any:
    import numpy as np

    from .errors import InputError

    rows = []
    with open(path, encoding="utf-8") as listed:
        for number, line in enumerate(listed, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            names = re.split(r"[,\s]+", line.strip())
            where = "{}:{}: ".format(path, number)
            if len(names) != 5:
                raise InputError("{}expected 5 taxa, got {}".format(where, len(names)))
            rows.append(index.ids(names, where, malformed=InputError))
    return np.array(rows, dtype=np.int32).reshape(-1, 5)


def _write_table(table: Any, args: argparse.Namespace, unit: str, counted: Optional[Callable[[Any], Iterator[Any]]] = None) -> None:
    from .progress import progress_bar
    from .writing import write_table

    blocks = None if counted is None else counted(table)
    with progress_bar(table.rows, unit, enabled=not args.quiet) as progress:
        write_table(table, args.output, args.threads, blocks, progress.update)


def run_info(args: argparse.Namespace) -> None:
    from .info import report, summarize

    started = time.perf_counter()
    # info counts the trees that repeat a label rather than refusing them.
    args.allow_repeated_labels = True
    trees = _load(args)
    load_seconds = time.perf_counter() - started
    sys.stdout.write(report(summarize(trees), args.trees, load_seconds))


def run_simplex(args: argparse.Namespace) -> None:
    from .simplex import read_shares, simplex_plot

    shares = read_shares(args.table, quiet=args.quiet)
    title = args.title if args.title is not None else "{}: {:,} quartets".format(os.path.basename(args.table), len(shares))
    simplex_plot(shares, args.output, title=title)
