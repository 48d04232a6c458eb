"""The `torvane` command: quartet and quintet tables of a gene-tree file, its summary, a simplex plot.

Results go to stdout unless -o names a file; the progress bar and messages go to stderr. Exit status 0
on success, 1 for input that cannot be used (a missing file, an unknown taxon, an unreadable table),
2 for bad usage, 130 after Ctrl-C (143 after SIGTERM). The work is imported only once the arguments are parsed, so that
--help is quick and Ctrl-C at any moment ends the run without a traceback.
"""
import argparse
import contextlib
import os
import signal
import sys
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

from ..version import __version__

EXAMPLES = {
    "quartets": """\
The all-quartet table of the trees, or of the named taxa: every quartet once, its taxa t1..t4 in the
order of the taxa (sorted by name by default, as PhyloNetworks and MSCquartets sort them; --taxa and
--taxa-file keep the order given), the rows in lexicographic order of those positions.

formats:
  snaq         t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes: the table PhyloNetworks' readtableCF
               reads. ngenes counts the trees that hold the four taxa and resolve them; the CFs are
               shares of those. Quartets that no tree resolves are left out. With --qind, the table
               PhyloNetworks' writeTableCF writes: qind first, its row order and numbers (by the last
               taxon first), every quartet (unresolved ones with zeros), ngenes as 30.0.
  mscquartets  one 0/1 column per taxon, then 12|34,13|24,14|23,1234: the layout of MSCquartets'
               quartetTable, 1 to 4 being the row's taxa in the order of the taxon columns and 1234
               the trees that leave them unresolved. Read it in R with read.csv(check.names = FALSE).
               Branches of length 0 or less are contracted first, as quartetTable(epsilon = 0) does,
               unless --contract-length or --keep-zero-length is given.
  counts       t1,t2,t3,t4,12|34,13|24,14|23,unresolved,lacking: every tree counted once per row.

A table of more than 10 million rows is announced on stderr with its estimated size; --sample N
writes N rows drawn at random instead (the same ones again with the same --seed).

example:
  torvane quartets genetrees.tre -o cf.csv --threads 0
  torvane quartets genetrees.tre.gz --taxa A,B,C,D,E --format mscquartets -o table.csv.gz
  torvane quartets genetrees.tre --qind -o tableCF.csv          # diffs against PhyloNetworks' table
  torvane quartets genetrees.tre --sample 100000 --seed 1 -o cf_sample.csv
  torvane quartets /shared/genetrees.tre -o cf.csv --scheduler tcp://head:8786

bootstrap trees (--bootstrap R): t1..t4, then CF12_34,CF12_34_lo,CF12_34_hi and the same for 13|24
and 14|23: the CF over all the bootstrap trees and the quantiles of the R replicates' CFs (the
TICR / BUCKy layout readtableCF reads). One file of every gene's trees (--order), or one file per gene:
  torvane quartets boot.tre.gz --bootstrap 200 --order gene-major -o cfci.csv --threads 0
  torvane quartets gene1.boot gene2.boot gene3.boot gene4.boot --bootstrap 100 --replicates-out reps/

several individuals per species (--map FILE: CSV species,individual with a header, or ASTRAL's
species:ind1,ind2 one species a line): the SNaQ table over species, each gene weighing 1 spread over
its choices of one individual per species (--by-individual: each choice weighs 1):
  torvane quartets genetrees.tre --map individuals.csv -o species_cf.csv

weighted quartets (--weights support|length|hybrid, Zhang & Mirarab 2022, as weighted ASTRAL and
TREE-QMC weigh them): the counts layout, 12|34,13|24,14|23 the summed weights of the trees that show
each split. In the tree restricted to the quartet: support is 1 - prod(1 - s) over the branches of the
internal path, s the branch support scaled to [0, 1] by --support-range (missing or outside: 0);
length is exp(-L), L the summed length of the four pendant paths; hybrid is their product. Every
weight is in [0, 1]: a negative length counts as 0 (with a warning), an infinite one weighs the
paths through it 0. Trees are read unrooted: a root of degree two joins its two branches into one,
of the larger support. No support read is an error (--support-field N for IQ-TREE's x/y labels);
supports all outside --support-range, or all in its lowest hundredth, warn:
  torvane quartets iqtree_genes.tre --weights hybrid --support-range bootstrap --support-field 2 -o wcf.csv
""",
    "quintets": """\
Quintet counts of every 5-subset of the taxa, or of the subsets listed in a file (one a line, five
names in the slot order wanted). In --subsets and --taxa-file files, names are separated by commas
or tabs on a line that holds one, so a name may hold spaces ('Homo sapiens,Pan paniscus,...'); any
other line of a --taxa-file is one name, and of a --subsets file splits at spaces; a line starting
with '#' is a comment, and a UTF-8 byte-order mark at the start is skipped.

columns: t1..t5; one count per topology, labelled over the slots 1 to 5 ('12|3|45' is
((t1,t2),t3,(t4,t5))); unresolved; lacking. --profile adds the 165-value coalescence profile:
p:<topology> the share of the counted trees, <topology>:d<ij> the share of pair ij in the summed
path lengths of the trees of that topology.

example:
  torvane quintets genetrees.tre --taxa A,B,C,D,E,F -o quintets.csv
  torvane quintets genetrees.tre --subsets wanted.txt --profile -o profiles.csv.gz
  torvane quintets genetrees.tre --sample 10000 --seed 7 -o quintets_sample.csv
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
  torvane simplex tested.csv --tests --alpha 0.01 --beta 0.95 -o tests.png
""",
    "nanuq": """\
NANUQ's network quartet distance of every two taxa, for SplitsTree's NeighborNet: each quartet of
the tested table is a star (p_star > BETA), else a tree (p_T3 > ALPHA), else a 4-cycle, and the
distances are those of MSCquartets' NANUQdist. The output is a NEXUS file with a TAXA and a
DISTANCES block (--phylip: a square PHYLIP matrix). Ties between the largest counts are broken at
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
  torvane nanuq tested.csv -o nanuq.phy --phylip --seed 1 --outline nanuq.png
  torvane nanuq tested.csv -o nanuq.nex --alpha 0.01,0.05 --beta 0.8,0.95
""",
    "tinnik": """\
TINNIK's tree-of-blobs distance of every two taxa: B-quartets are those whose tree test rejects
(p < ALPHA; the T3 test, or the cut test with --test cut) or whose star test does not (p_star >
BETA), spread by TINNIK's two inference rules; the distances are those of MSCquartets' TINNIKdist,
on which --tree builds the tree of blobs: the balanced minimum evolution tree of the distance (the
criterion of FastME's fastme.bal, which MSCquartets' TINNIK uses), edges shorter than DELTA
contracted into the blobs' polytomies. The table must hold every 4 of its taxa. Written as NEXUS (or
--phylip); the input as for `torvane nanuq` (p_cut and cut_index for --test cut).

example:
  torvane tinnik tested.csv -o tinnik.nex --test cut --alpha 0.01 --beta 0.95
  torvane tinnik genetrees.tre -o tinnik.nex --tree blobs.tre --b-quartets b.csv
  torvane tinnik /shared/genetrees.tre -o tinnik.nex --scheduler tcp://head:8786
""",
    "tests": """\
MSCquartets' hypothesis tests on every quartet: of the trees (every quartet of the taxa, sorted by
name), or of a table that `torvane quartets` wrote (snaq or mscquartets format, .gz too).

columns: t1..t4; 12|34,13|24,14|23 (resolved counts: unresolved trees add a third to each); p_T3
(or p_T1: the tree test), p_star (star tree), p_cut (cut model), cut_index (1..3: the cut
model's topology), branch_length (the internal branch in coalescent units, bias-corrected as
MSCquartets estimates it; --plain-length adds branch_length_plain, -ln(3/2 (1 - CF))); --holm adds
Holm-Bonferroni adjusted p_..._holm columns; --alpha and --beta add reject_tree (p of the tree
test < alpha) and reject_star (p_star <= beta), 1 or 0, as MSCquartets' plots judge them.

example:
  torvane tests genetrees.tre -o tests.csv --holm
  torvane tests cf.csv --alpha 0.01 --beta 0.05 --seed 1 -o tests.csv
  torvane tests genetrees.tre --tree-test T1 --species-tree '((A,B),(C,D));'
""",
}

HELP = {
    "quartets": "quartet table (concordance factors) for PhyloNetworks, MSCquartets or plain counts",
    "quintets": "quintet topology counts, optionally with coalescence profiles",
    "info": "trees, taxa and resolution of a tree file",
    "simplex": "simplex plot of the concordance factors of a quartet table",
    "nanuq": "NANUQ network distances of a tested quartet table, for SplitsTree's NeighborNet",
    "tinnik": "TINNIK tree-of-blobs distances of a tested quartet table",
    "tests": "MSCquartets' tree, star and cut hypothesis tests on every quartet",
}


def main(argv: Optional[Sequence[str]] = None) -> int:
    # SIGTERM ends a run as Ctrl-C does: cleanly, without a partial output file; a second signal
    # while the run unwinds ends the process at once, with the same status.
    previous = {number: signal.signal(number, _on_signal) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        return _main(argv)
    finally:
        # After a signal the process is ending: one more, in the interpreter's own shutdown (which
        # puts the default handlers back), would kill it with the signal or print a traceback.
        for number, handler in previous.items():
            signal.signal(number, signal.SIG_IGN if _stopping else handler)


def _main(argv: Optional[Sequence[str]]) -> int:
    from ..errors import ExitStatus

    try:
        parser = build_parser()
        args, unknown = parser.parse_known_args(argv)
        if unknown:
            # Said by the command's own parser, so the usage shown is that command's.
            (args.parser if args.command is not None else parser).error("unrecognized arguments: " + " ".join(unknown))
        if args.command is None:
            parser.print_usage(sys.stderr)
            _report("{}: error: a command is required".format(parser.prog))
            return ExitStatus.USAGE
        from ..errors import InputError, InternalError, MissingExtra, UsageError

        try:
            args.run(args)
        except UsageError as error:
            args.parser.print_usage(sys.stderr)
            _report("{}: error: {}".format(args.parser.prog, error))
            return ExitStatus.USAGE
        except InputError as error:
            _report("torvane: {}".format(error))
            return ExitStatus.BAD_INPUT
        except MemoryError as error:
            _report(_memory_message(error))
            return ExitStatus.BAD_INPUT
        except BrokenPipeError:
            # The reader of stdout has gone (`| head`): stop as a command killed by SIGPIPE would.
            with contextlib.suppress(OSError):
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return ExitStatus.BROKEN_PIPE
        except OSError as error:
            where = "{}: ".format(error.filename) if error.filename else ""
            _report("torvane: {}{}".format(where, error.strerror or error))
            return ExitStatus.BAD_INPUT
        except ImportError as error:
            if isinstance(error, MissingExtra) or getattr(error, "name", None) == "matplotlib":
                _report("torvane: {}".format(error))
                return ExitStatus.BAD_INPUT
            raise
        except InternalError as error:
            _report("torvane: {}".format(error.args[0]))
            return ExitStatus.BAD_INPUT
    except KeyboardInterrupt as stop:
        return ExitStatus.TERMINATED if isinstance(stop, Terminated) else ExitStatus.INTERRUPTED
    return ExitStatus.SUCCESS


class Terminated(KeyboardInterrupt):
    """SIGTERM: it unwinds the run as Ctrl-C does; the status is 143, as for a process it kills."""


# The status of the first SIGINT or SIGTERM, once one has come.
_stopping: List[int] = []


def _on_signal(number: int, frame: Any) -> None:
    """The first signal unwinds the run (worker threads stopped, the partial file removed); a second
    one while it unwinds removes the partial file and ends the process at once, with the first one's
    status and without a traceback. Once main has returned, main ignores them."""
    from ..errors import ExitStatus

    if _stopping:
        from ..tables.output import remove_partial_files

        remove_partial_files()
        os._exit(_stopping[0])
    _stopping.append(ExitStatus.TERMINATED if number == signal.SIGTERM else ExitStatus.INTERRUPTED)
    raise Terminated if number == signal.SIGTERM else KeyboardInterrupt


def _memory_message(error: MemoryError) -> str:
    """One line for a run that ran out of memory: how much it asked for at once, where that is
    known, and what makes the run smaller."""
    import re

    asked = re.search(r"allocate (\d[\d.]* [KMGTPE]?i?B)", str(error))
    return "torvane: out of memory{}: give the run fewer taxa or rows, or run it on a machine with more memory".format(
        " (it asked for {} at once)".format(asked.group(1)) if asked else "")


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
    quartets.add_argument("--format", choices=["snaq", "mscquartets", "counts"],
                          help="table layout (default: snaq; counts with --weights; see below)")
    quartets.add_argument("--qind", action="store_true",
                          help="snaq: PhyloNetworks' own table, as its writeTableCF writes it: a first column qind, its "
                          "row order and numbers, every quartet (unresolved ones with zeros), ngenes as a float")
    quartets.add_argument("--keep-zero-length", action="store_true",
                          help="mscquartets: keep branches of length 0 (by default they are contracted, as quartetTable's "
                          "epsilon = 0 does)")
    _sample_arguments(quartets, "quartets")
    _work_arguments(quartets)
    quartets.add_argument("more_trees", nargs="*", metavar="GENE_FILE", help="with --bootstrap: more files, one per gene")
    boot = quartets.add_argument_group("bootstrap trees")
    boot.add_argument("--bootstrap", type=_positive, metavar="R", help="the trees are R bootstrap replicates of each gene: CFs with intervals")
    boot.add_argument("--order", choices=["gene-major", "replicate-major"],
                      help="how one file's trees are ordered: each gene's R trees together (default) or replicate by replicate")
    boot.add_argument("--interval", type=float, metavar="P", help="the central share of the replicates' CFs the interval holds (default 0.95)")
    boot.add_argument("--resample-genes", action="store_true", help="each replicate draws its genes with replacement (the same draw again with --seed)")
    boot.add_argument("--replicates-out", metavar="DIR", help="also write each replicate's SNaQ table to DIR/replicate<r>.csv")
    species = quartets.add_argument_group("individuals of species")
    species.add_argument("--map", metavar="FILE", help="individual-to-species map: a table of species over their individuals")
    species.add_argument("--by-individual", action="store_true", help="with --map: every choice of individuals weighs 1, not 1 per gene")
    weighted = quartets.add_argument_group("weighted quartets")
    weighted.add_argument("--weights", choices=["support", "length", "hybrid"],
                          help="each tree weighs a quartet it resolves by the supports of its internal path (support), the "
                          "lengths of its pendant paths (length) or both (hybrid), in the counts layout; see below")
    weighted.add_argument("--support-range", type=_support_range, metavar="SCALE",
                          help="with --weights: the supports' scale, scaled to [0, 1]: bootstrap (0-100, the default), "
                          "abayes (0.333-1), probability (0-1) or LOW,HIGH")

    from .root import add_root_command

    add_root_command(commands)

    quintets = command("quintets", run_quintets)
    _trees_argument(quintets)
    _output_argument(quintets, "the table")
    _taxa_arguments(quintets, with_subsets=True)
    quintets.add_argument("--profile", action="store_true", help="add the 165-value coalescence profile of each subset")
    _sample_arguments(quintets, "quintets")
    _work_arguments(quintets)

    info = command("info", run_info)
    _trees_argument(info)
    _contraction_arguments(info)
    info.add_argument("-q", "--quiet", action="store_true", help="no progress bar")

    simplex = command("simplex", run_simplex)
    simplex.add_argument("table", metavar="TABLE", help="a quartet table of `torvane quartets` or MSCquartets (.gz or Parquet too)")
    simplex.add_argument("-o", "--output", metavar="PLOT", required=True, help="the picture to write: .png, .pdf or .svg")
    simplex.add_argument("--title", help="title above the plot (default: the table's name and size)")
    simplex.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    simplex.add_argument("--tests", action="store_true",
                         help="colour the points by the tests of a tested table, as MSCquartets' quartetTestPlot colours them")
    _level_arguments(simplex, 0.05, 0.95, with_test=True)
    _distance_command(command("nanuq", run_nanuq), 0.05, 0.80, with_test=False)
    _distance_command(command("tinnik", run_tinnik), 0.05, 0.80, with_test=True)

    _tests_arguments(command("tests", run_tests))
    from .families import add_commands as add_family_commands
    from .fit import add_fit_command
    from .score import add_score_command

    add_score_command(commands)
    add_fit_command(commands)
    add_family_commands(commands)
    return parser


def _level_arguments(parser: argparse.ArgumentParser, alpha: float, beta: float, with_test: bool) -> None:
    parser.add_argument("--alpha", type=_level, default=alpha, metavar="A",
                        help="level of the tree test (default: {})".format(alpha))
    parser.add_argument("--beta", type=_level, default=beta, metavar="B",
                        help="level of the star test (default: {})".format(beta))
    if with_test:
        parser.add_argument("--test", choices=["T3", "cut"], default="T3", help="the tree test: T3 (default) or cut")


def _distance_command(parser: argparse.ArgumentParser, alpha: float, beta: float, with_test: bool) -> None:
    parser.add_argument("input", metavar="TABLE|TREES", help="a tested quartet table (CSV, .gz or Parquet), a quartet table or gene trees to test first")
    if with_test:
        parser.add_argument("-o", "--output", metavar="OUT", help="write the distances to OUT instead of stdout")
        _level_arguments(parser, alpha, beta, with_test)
    else:
        parser.add_argument("-o", "--output", metavar="OUT",
                            help="write the distances to OUT instead of stdout; with several levels OUT names them: "
                            "OUT_alpha<A>_beta<B>.nex for out.nex, as MSCquartets' NANUQdist names its files")
        parser.add_argument("--alpha", type=_levels, default=[alpha], metavar="A[,A...]",
                            help="level of the tree test (default: {}, MSCquartets' NANUQ); several, comma-separated, "
                            "pair with as many --beta levels".format(alpha))
        parser.add_argument("--beta", type=_levels, default=[beta], metavar="B[,B...]",
                            help="level of the star test (default: {}, MSCquartets' NANUQ)".format(beta))
    parser.add_argument("--seed", type=_count, metavar="S", help="seed of the random choice between tied counts")
    parser.add_argument("--phylip", action="store_true", help="a square PHYLIP matrix instead of NEXUS")
    if not with_test:
        parser.add_argument("--outline", metavar="PLOT",
                            help="also draw the NeighborNet outline to PLOT (.png, .pdf, .svg; pip install 'torvane[network]')")
    else:
        parser.add_argument("--tree", metavar="NEWICK",
                            help="also write the tree of blobs to NEWICK: the distance's balanced minimum evolution tree")
        parser.add_argument("--delta", type=_measure, default=2.0, metavar="D",
                            help="with --tree: edges shorter than D are contracted (default: 2, as MSCquartets' TINNIK)")
        parser.add_argument("--b-quartets", metavar="CSV",
                            help="also write the B-quartets, once the rules have spread them, to CSV: t1,t2,t3,t4 a row")
    _tree_reading_arguments(parser)
    from .networks import add_cluster_arguments

    add_cluster_arguments(parser)
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")


def _levels(text: str) -> List[float]:
    return [_level(part.strip()) for part in text.split(",")]


def _level(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number from 0 to 1, got '{}'".format(text)) from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("expected a number from 0 to 1, got {}".format(text))
    return value


def _trees_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("trees", metavar="TREES", help="gene trees, one rooted Newick tree a line")


def _output_argument(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write {} to OUT (gzip-compressed if it ends in .gz, Parquet if in .parquet) instead of "
                        "stdout ('-'); a file appears whole when the run ends, a pipe or device is written as it "
                        "comes".format(what))


def _taxa_arguments(parser: argparse.ArgumentParser, with_subsets: bool) -> None:
    chosen = parser.add_mutually_exclusive_group()
    chosen.add_argument("--taxa", metavar="A,B,...", help="only these taxa, in this order (default: every taxon, sorted by name)")
    chosen.add_argument("--taxa-file", metavar="FILE",
                        help="only the taxa named in FILE, in its order: one a line, or separated by commas or tabs "
                        "(a name may hold spaces); '#' starts a comment line")
    if with_subsets:
        chosen.add_argument("--subsets", metavar="FILE", help="only the 5-subsets listed in FILE, one a line")


def _sample_arguments(parser: argparse.ArgumentParser, unit: str) -> None:
    parser.add_argument("--sample", type=_positive, metavar="N",
                        help="only N {} of the chosen taxa, drawn uniformly without replacement, in table order "
                        "(all of them when N is at least their number)".format(unit))
    parser.add_argument("--seed", type=_count, metavar="S", help="the random seed of --sample (the same sample again) or of --resample-genes")


def _work_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--threads", type=_threads, default=1, metavar="N",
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


def _contraction_arguments(parser: "argparse._ActionsContainer") -> None:
    parser.add_argument("--contract-support", type=_measure, metavar="S",
                        help="contract branches whose support is at most S before counting")
    parser.add_argument("--contract-length", type=_measure, metavar="L",
                        help="contract branches whose length is at most L before counting")
    parser.add_argument("--support-field", type=_positive, metavar="N",
                        help="with --contract-support or --weights: the support is field N of a label cut at '/' "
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


# More threads than any machine has cores; the native calls use at most the usable cores.
MAX_THREADS = 1 << 16


def _threads(text: str) -> int:
    value = _count(text)
    if value > MAX_THREADS:
        raise argparse.ArgumentTypeError("expected at most {} threads, got {}".format(MAX_THREADS, text))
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

    from ..errors import InputError
    from ..reading.loading import load_trees

    if getattr(args, "decomposed", None) is not None:
        return args.decomposed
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
    from ..reading.taxa import read_name_lines, split_names

    if args.taxa is not None:
        return split_names(args.taxa)
    if args.taxa_file is not None:
        return [name for _, names in read_name_lines(args.taxa_file) for name in names]
    return None


def _inputs(args: argparse.Namespace) -> List[Optional[str]]:
    """The files a table run reads, which its output must not be."""
    more = list(getattr(args, "more_trees", None) or []) + [getattr(args, "map", None)]
    return [args.trees, args.taxa_file, getattr(args, "subsets", None)] + more


def run_quartets(args: argparse.Namespace) -> None:
    _import_numpy_without_blas_threads()
    from ..errors import UsageError
    from ..tables.output import check_output
    from ..tables.counting import QuartetTable, quartet_contraction, sampled_ranks
    from ..reading.taxa import TaxonIndex

    from .families import prepare_multicopy

    if prepare_multicopy(args):
        return
    if args.weights is not None:
        _run_weighted(args)
        return
    if args.support_range is not None:
        raise UsageError("--support-range needs --weights")
    args.format = args.format or "snaq"
    if args.bootstrap is not None or args.map is not None:
        _refuse_without(args)
        if args.scheduler is not None or args.format != "snaq":
            raise UsageError("--bootstrap and --map write the SNaQ layout on this machine: no --format or --scheduler")
        if args.bootstrap is not None and args.map is not None:
            raise UsageError("give --bootstrap or --map, not both")
        refused = [option for option, given in (("--qind", args.qind), ("--sample", args.sample is not None),
                                                ("--keep-zero-length", args.keep_zero_length)) if given]
        if args.seed is not None and not args.resample_genes:
            refused.append("--seed (without --resample-genes)")
        if refused:
            raise UsageError("--bootstrap and --map write every quartet in the SNaQ layout: no {}".format(", ".join(refused)))
        check_output(args.output, _inputs(args))
        if args.bootstrap is not None:
            _run_bootstrap(args)
        else:
            _run_species(args)
        return
    if args.more_trees:
        raise UsageError("one tree file, or one file per gene with --bootstrap")
    _refuse_without(args)
    if args.qind and args.format != "snaq":
        raise UsageError("--qind numbers the rows of --format snaq, not of {}".format(args.format))
    if args.keep_zero_length and args.format != "mscquartets":
        raise UsageError("--keep-zero-length changes --format mscquartets only")
    _local_only(args, "--qind" if args.qind else None)
    args.contract_length = quartet_contraction(args.format, args.contract_length, args.keep_zero_length)
    check_output(args.output, _inputs(args))
    with _trees(args) as (trees, counted):
        taxa = TaxonIndex(trees, source=args.trees).table(_chosen_taxa(args), 4)
        ranks = sampled_ranks(4, len(taxa), args.sample, args.seed)
        _write_table(QuartetTable(trees, taxa, args.format, ranks=ranks, qind=args.qind), args, "quartets", counted)


def _import_numpy_without_blas_threads() -> None:
    """Imports numpy with one OpenBLAS thread unless the environment chooses. OpenBLAS starts a thread
    per core as it loads, each spinning for a tenth of a second or so waiting for work: on a table
    run that counts and formats on every core at once, they take more than a core-second from it.
    The table commands do no linear algebra. The environment is left as it was."""
    if "numpy" in sys.modules or "OPENBLAS_NUM_THREADS" in os.environ or "OMP_NUM_THREADS" in os.environ:
        return
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    try:
        import numpy  # noqa: F401
    finally:
        del os.environ["OPENBLAS_NUM_THREADS"]


def _run_weighted(args: argparse.Namespace) -> None:
    import warnings

    from ..errors import InputError, UsageError
    from ..tables.output import check_output
    from ..reading.taxa import TaxonIndex
    from ..tables.weighted import WeightedFile, WeightedQuartetTable

    if args.format not in (None, "counts"):
        raise UsageError("--weights writes the counts layout, not --format {}".format(args.format))
    refused = [option for option, given in (
        ("--bootstrap", args.bootstrap is not None), ("--map", args.map is not None), ("--qind", args.qind),
        ("--keep-zero-length", args.keep_zero_length), ("--sample", args.sample is not None),
        ("--contract-support", args.contract_support is not None), ("--contract-length", args.contract_length is not None),
        ("--in-memory", args.in_memory), ("--scheduler", args.scheduler is not None), ("--shards", args.shards is not None),
    ) if given]
    if refused or args.more_trees:
        raise UsageError("--weights reads one tree file on this machine, as it is: no {}".format(
            ", ".join(refused) if refused else "more files"))
    check_output(args.output, _inputs(args))
    try:
        trees = WeightedFile(args.trees, support_field=args.support_field,
                             repeated_labels="last" if args.allow_repeated_labels else None)
    except InputError as error:
        raise InputError(_load_failure_message(error)) from None
    taxa = TaxonIndex(trees, source=args.trees).table(_chosen_taxa(args), 4)
    table = WeightedQuartetTable(trees, taxa, args.weights, args.support_range or "bootstrap")
    # The weighing warns from the threads that write the table, once a slice: each is said once, at the end.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            _write_table(table, args, "quartets")
        except InputError as error:
            raise InputError(_weight_option_names(str(error))) from None
    for message in dict.fromkeys(str(warning.message) for warning in caught):
        _report("torvane: warning: {}".format(_weight_option_names(message)))


def _weight_option_names(message: str) -> str:
    return _option_names(message).replace("support_range=", "--support-range ").replace("weights='length'", "--weights length")


def _support_range(text: str) -> Any:
    """A --support-range: a scale's name or LOW,HIGH."""
    import math

    from ..tables.weighted import SCALES

    if text in SCALES:
        return text
    try:
        low, high = (float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected one of {} or LOW,HIGH, got '{}'".format(", ".join(SCALES), text)) from None
    if not all(math.isfinite(bound) for bound in (low, high)):
        raise argparse.ArgumentTypeError("LOW and HIGH must be finite numbers, got '{}'".format(text))
    if not low < high:
        raise argparse.ArgumentTypeError("LOW must be below HIGH, got '{}'".format(text))
    if not math.isfinite(high - low):
        raise argparse.ArgumentTypeError("HIGH - LOW must be a finite number, got '{}'".format(text))
    return (low, high)


def _refuse_without(args: argparse.Namespace) -> None:
    """Options of --bootstrap or --map given without it: they would change nothing."""
    from ..errors import UsageError

    if args.bootstrap is None:
        given = [option for option, value in (("--order", args.order), ("--interval", args.interval),
                                              ("--replicates-out", args.replicates_out)) if value is not None]
        given += ["--resample-genes"] if args.resample_genes else []
        if given:
            raise UsageError("{} needs --bootstrap".format(", ".join(given)))
    if args.map is None and args.by_individual:
        raise UsageError("--by-individual needs --map")


def _run_bootstrap(args: argparse.Namespace) -> None:
    from ..phylogeny.bootstrap import count_replicates
    from ..progress import progress_bar

    trees = [args.trees] + args.more_trees if args.more_trees else args.trees
    options = {"contract_support": args.contract_support, "contract_length": args.contract_length,
               "support_field": args.support_field, "repeated_labels": "last" if args.allow_repeated_labels else None}
    with progress_bar(args.bootstrap, "replicates", enabled=not args.quiet) as progress:
        table = count_replicates(
            trees, args.bootstrap, order=args.order or "gene-major", interval=0.95 if args.interval is None else args.interval,
            taxa=_chosen_taxa(args), threads=args.threads,
            genes_resampled=args.resample_genes, seed=args.seed, replicates_out=args.replicates_out,
            load_options=options, advance=progress.update, inputs=_inputs(args),
        )
    _write_table(table, args, "quartets")


def _run_species(args: argparse.Namespace) -> None:
    from ..phylogeny.individuals import SpeciesTable, read_map

    if args.more_trees or _chosen_taxa(args) is not None:
        from ..errors import UsageError

        raise UsageError("--map counts every quartet of species of one tree file: no --taxa or more files")
    from ..phylogeny.bootstrap import read_lines

    options = {"contract_support": args.contract_support, "contract_length": args.contract_length,
               "support_field": args.support_field, "repeated_labels": "last" if args.allow_repeated_labels else None}
    table = SpeciesTable(_load(args), read_map(args.map), weight_by_individual=args.by_individual, threads=args.threads,
                         lines=read_lines(args.trees), load_options=options)
    _write_table(table, args, "quartets")


def run_quintets(args: argparse.Namespace) -> None:
    _import_numpy_without_blas_threads()
    from ..errors import UsageError
    from ..tables.output import check_output
    from ..tables.counting import QuintetTable, sampled_quintets
    from ..reading.taxa import TaxonIndex

    if args.subsets is not None and args.sample is not None:
        raise UsageError("--sample draws from the subsets of the taxa, not from --subsets")
    from .families import prepare_multicopy

    prepare_multicopy(args)
    _local_only(args)
    check_output(args.output, _inputs(args))
    with _trees(args) as (trees, counted):
        index = TaxonIndex(trees, source=args.trees)
        if args.subsets is not None:
            table = QuintetTable(trees, subsets=_read_subsets(args.subsets, index), profile=args.profile)
        else:
            table = sampled_quintets(trees, index.table(_chosen_taxa(args), 5), args.profile, args.sample, args.seed)
        _write_table(table, args, "quintets", counted)


def _local_only(args: argparse.Namespace, option: Optional[str] = None) -> None:
    """Refuses the options a cluster run does not take (yet)."""
    from ..errors import UsageError

    refused = option or ("--sample" if args.sample is not None else None)
    if args.scheduler is not None and refused is not None:
        raise UsageError("{} counts on this machine: it does not go with --scheduler".format(refused))


@contextlib.contextmanager
def _trees(args: argparse.Namespace) -> Iterator[Tuple[Any, Optional[Callable[[Any], Iterator[Any]]]]]:
    """(trees, counted): the loaded TreeSet and None; with --scheduler, the outline of the trees the
    cluster read and the function that counts a table of it there, block by block in rank order."""
    from ..errors import UsageError

    if args.scheduler is None:
        if args.shards is not None:
            raise UsageError("--shards cuts the trees among the workers of a cluster: it needs --scheduler")
        yield _source(args), None
        return
    if getattr(args, "profile", False) and args.shards is not None:
        raise UsageError("coalescence profiles are shares, not counts: they cannot be summed over tree shards")
    from ..cluster import runs as on_dask

    with on_dask.connected(args.scheduler) as client:
        collection = on_dask.open_collection(
            client, args.trees, shards=args.shards, contract_support=args.contract_support, contract_length=args.contract_length,
            support_field=args.support_field, repeated_labels="last" if args.allow_repeated_labels else None,
        )
        yield collection.outline, lambda table: on_dask.TableRun(client, collection, table, None, args.threads).counted()


def _source(args: argparse.Namespace) -> Any:
    """The trees to count: the file read block by block (memory holds one block, not the file), or
    loaded whole with --in-memory, for listed subsets, samples and profiles, which are not streamed,
    with --contract-support, whose report of what was contracted needs the whole load, and for a
    file small enough to load (see _small_enough_to_load)."""
    if getattr(args, "decomposed", None) is not None:
        return args.decomposed
    if (args.in_memory or args.contract_support is not None or getattr(args, "profile", False)
            or getattr(args, "subsets", None) is not None or getattr(args, "sample", None) is not None
            or _small_enough_to_load(args.trees)):
        return _load(args)
    from ..errors import InputError
    from ..reading.streaming import TreeFile

    try:
        return TreeFile(
            args.trees, contract_length=args.contract_length, support_field=args.support_field,
            repeated_labels="last" if args.allow_repeated_labels else None,
        )
    except InputError as error:
        raise InputError(_load_failure_message(error)) from None


# A tree file of at most this many bytes is loaded whole instead of read block by block: its trees
# take a few times its size in memory (a 2 MB file about 5 MB), and the one parse of the load replaces
# the names pass and the parse of every counting call that streaming makes. Larger files stream, so
# that memory holds one block of trees however large the file is.
LOAD_WHOLE_BYTES = 16 << 20
# A gzip file counts at this many times its bytes: Newick text packs to about a fifth to a tenth.
GZIP_EXPANSION = 10


def _small_enough_to_load(path: str) -> bool:
    """A regular file whose trees fit in LOAD_WHOLE_BYTES of text; stdin, pipes and devices stream."""
    import stat

    try:
        facts = os.stat(path)
        if not stat.S_ISREG(facts.st_mode):
            return False
        with open(path, "rb") as file:
            packed = file.read(2) == b"\x1f\x8b"
    except OSError:
        return False  # the streaming path reports it
    return facts.st_size * (GZIP_EXPANSION if packed else 1) <= LOAD_WHOLE_BYTES


def _read_subsets(path: str, index: Any) -> Any:
    import numpy as np

    from ..errors import InputError

    from ..reading.taxa import read_name_lines

    rows = []
    for number, names in read_name_lines(path, spaces_separate=True):
        where = "{}:{}: ".format(path, number)
        if len(names) != 5:
            raise InputError("{}expected 5 taxa, got {}".format(where, len(names)))
        rows.append(index.ids(names, where, malformed=InputError))
    if not rows:
        raise InputError("{}: lists no 5-subsets".format(path))
    return np.array(rows, dtype=np.int32).reshape(-1, 5)


def _write_table(table: Any, args: argparse.Namespace, unit: str, counted: Optional[Callable[[Any], Iterator[Any]]] = None) -> None:
    from ..progress import progress_bar
    from ..tables.writing import write_table

    if table.rows > HUGE_TABLE_ROWS and not args.quiet:
        _report("torvane: {:,} {}, about {} of CSV; --sample N draws a random subset".format(
            table.rows, unit, _size(_estimated_bytes(table))))
    blocks = None if counted is None else counted(table)
    with progress_bar(table.rows, unit, enabled=not args.quiet) as progress:
        write_table(table, args.output, args.threads, blocks, progress.update, _inputs(args))


# Beyond this many rows the command says how large the table will be before writing it.
HUGE_TABLE_ROWS = 10_000_000


def _estimated_bytes(table: Any) -> int:
    """The CSV text of the table, roughly: names at their mean length, numbers at the mean width of
    the counts 0 to the number of trees and of their shares of it, a profile value at 21."""
    import numpy as np

    ids = table.taxa if table.taxa is not None else np.unique(table.subsets)
    names = [table.names.names[id] for id in ids]
    name = sum(len(n.encode("utf-8")) for n in names) / max(len(names), 1) + 1
    trees = max(len(table.trees), 1)
    counts = range(0, trees + 1, max(1, trees // 1000))
    count = sum(len(str(k)) for k in counts) / len(counts) + 1
    share = sum(len(repr(k / trees)) for k in counts) / len(counts) + 1
    row: float
    if getattr(table, "layout", None) == "mscquartets":
        row = 2 * len(names) + 4 * count
    elif getattr(table, "layout", None) == "snaq":
        row = 4 * name + 3 * share + len(str(trees)) + 1 + (len(str(table.rows)) + 3 if table.qind else 0)
    elif hasattr(table, "layout"):
        row = 4 * name + 5 * count
    else:
        row = 5 * name + 17 * count + (165 * 21 if table.profile else 0)
    return int(row * table.rows)


def _size(count: float) -> str:
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if count < 999.5 or unit == "TB":
            return "{:.{}f} {}".format(count, 1 if count < 9.95 and unit != "bytes" else 0, unit)
        count /= 1000
    raise AssertionError("unreachable")


def run_info(args: argparse.Namespace) -> None:
    from ..info import report, summarize

    started = time.perf_counter()
    # info counts the trees that repeat a label rather than refusing them.
    args.allow_repeated_labels = True
    trees = _load(args)
    load_seconds = time.perf_counter() - started
    sys.stdout.write(report(summarize(trees), args.trees, load_seconds))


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

    shares, groups, untested = verdict_groups(read_tested_table(args.table), args.alpha, args.beta, args.test)
    title = args.title if args.title is not None else "{}: {} test, alpha={}, beta={}".format(
        os.path.basename(args.table), args.test, args.alpha, args.beta)
    simplex_plot(shares, args.output, title=title, groups=groups, untested=untested)


def run_nanuq(args: argparse.Namespace) -> None:
    _import_numpy_without_blas_threads()
    from .networks import nanuq_levels
    from ..errors import UsageError

    if len(args.alpha) != len(args.beta):
        raise UsageError("--alpha and --beta must give as many levels, got {} and {}".format(len(args.alpha), len(args.beta)))
    levels = list(zip(args.alpha, args.beta))
    if len(levels) == 1:
        args.alpha, args.beta = levels[0]
        _write_distances(args, lambda tests: nanuq_levels(args, tests, levels)[0])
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
    _write_distances(plain, first, extras=outputs[1:] + outlines[1:],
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
        write_distances(output, taxa, matrix, "phylip" if args.phylip else "nexus")
        if outline is not None:
            write_outline(outline, taxa, matrix, title="NANUQ {} alpha={} beta={}".format(os.path.basename(args.input), alpha, beta))


def run_tinnik(args: argparse.Namespace) -> None:
    _import_numpy_without_blas_threads()
    from .networks import tinnik_of

    found: List[Any] = []

    def distances(tests: Any) -> Any:
        found.append(tinnik_of(args, tests))
        return found[0].distances

    _write_distances(args, distances, extras=[args.tree, args.b_quartets], then=lambda: _tinnik_extras(args, found[0]))


def _tinnik_extras(args: argparse.Namespace, result: Any) -> None:
    """The tree of blobs and the B-quartets that --tree and --b-quartets ask for."""
    from .networks import b_quartet_rows
    from ..tables.csv_text import header, quoted
    from ..tables.output import output_file
    from ..statistics.tree_of_blobs import distance_tree_text

    taxa, matrix = result.distances
    if args.tree is not None:
        text = distance_tree_text(taxa, matrix, args.delta)
        with output_file(args.tree, [args.input]) as stream:
            stream.write((text + "\n").encode("utf-8"))
    if args.b_quartets is not None:
        names = [quoted(name) for name in taxa]
        with output_file(args.b_quartets, [args.input]) as stream:
            stream.write(header(["t1", "t2", "t3", "t4"]))
            for block in b_quartet_rows(result):
                stream.write("".join(",".join(names[t] for t in row) + "\n" for row in block.tolist()).encode("utf-8"))


def _write_distances(args: argparse.Namespace, distances: Callable[[Any], Any], extras: Sequence[Optional[str]] = (),
                     then: Optional[Callable[[], None]] = None) -> None:
    """Reads or makes the tested table, computes the distances and writes them (and the outline, and
    through `then` the files named by `extras`)."""
    from .networks import gene_trees
    from ..statistics.distance_output import outline_kind, write_distances, write_outline
    from ..tables.output import check_output
    from ..progress import showing

    outline = getattr(args, "outline", None)
    if outline is not None:
        outline_kind(outline)
    for written in (args.output, outline, *extras):
        check_output(written, [args.input])
    trees = gene_trees(args, _tree_reading(args))  # streamed: their run counts quartets
    with showing(not args.quiet and trees is None):
        tests = trees if trees is not None else _tested_input(args)
        taxa, matrix = distances(tests)
        write_distances(args.output or "-", taxa, matrix, "phylip" if args.phylip else "nexus")
        if outline is not None:
            write_outline(outline, taxa, matrix, title="{} {}".format(args.command.upper(), os.path.basename(args.input)))
        if then is not None:
            then()


def _tested_input(args: argparse.Namespace) -> Any:
    """The tested table of the input: a table of tests as read, a quartet table (of counts or CFs, in any
    layout test_table reads) or gene trees tested by test_table."""
    from .families import prepare_multicopy
    from ..statistics.tested import CUT_LABELS, TEST_LABELS, read_tested_table, table_labels

    prepare_multicopy(args, "input")
    if getattr(args, "decomposed", None) is not None:
        from ..statistics.quartet_testing import test_table

        return test_table(args.decomposed, tree_test="T3")

    labels = [label.strip() for label in table_labels(args.input) or []]
    tests_given = any(label in TEST_LABELS or label in CUT_LABELS for label in labels)
    if tests_given or any(label in ("CF12_34", "12|34") for label in labels):
        given = [option for option, value in _tree_reading(args).items() if value not in (None, False)]
        if given:
            from ..errors import UsageError

            raise UsageError("--{} reads gene trees; {} is a quartet table".format(given[0].replace("_", "-"), args.input))
        if tests_given:
            return read_tested_table(args.input)
    from ..errors import InputError

    try:
        from ..statistics.quartet_testing import test_table
    except ImportError:
        raise InputError("{}: not a tested quartet table, and this torvane cannot test gene trees".format(args.input)) from None
    return test_table(args.input, tree_test="T3", **_tree_reading(args))


def _tests_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("source", metavar="TREES|TABLE",
                        help="gene trees, or a quartet table: any layout of `torvane quartets`, or MSCquartets' (CSV, .gz or Parquet)")
    _output_argument(parser, "the test table")
    parser.add_argument("--tree-test", choices=["T3", "T1"], default="T3",
                        help="T3: some resolved tree (default); T1: the tree given by --species-tree")
    parser.add_argument("--species-tree", metavar="NEWICK", help="with --tree-test T1: the species tree, in Newick")
    parser.add_argument("--method", choices=["MLest", "conservative", "bootstrap"], default="MLest",
                        help="how the tree and cut tests find p (default: MLest)")
    parser.add_argument("--omit", action="store_true", help="leave unresolved trees out instead of adding a third to each count")
    parser.add_argument("--alpha", type=_level, metavar="A", help="level of the tree test: adds reject_tree (p < A)")
    parser.add_argument("--beta", type=_level, metavar="B", help="level of the star test: adds reject_star (p_star <= B)")
    parser.add_argument("--holm", action="store_true", help="add Holm-Bonferroni adjusted p-values")
    parser.add_argument("--plain-length", action="store_true",
                        help="add branch_length_plain: -ln(3/2 (1 - CF)) of the tested topology, beside the bias-corrected branch_length")
    parser.add_argument("--seed", type=_count, metavar="S", help="seed of the bootstrap where small counts need it")
    parser.add_argument("--threads", type=_threads, default=0, metavar="N", help="worker threads; 0 for every usable core (default)")
    _tree_reading_arguments(parser)
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")


def _tree_reading_arguments(parser: argparse.ArgumentParser) -> None:
    """How gene trees given to `tests`, `nanuq` and `tinnik` are read and which taxa are tested."""
    reading = parser.add_argument_group("reading gene trees (not a table)")
    chosen = reading.add_mutually_exclusive_group()
    chosen.add_argument("--taxa", metavar="A,B,...", help="only these taxa, in this order (default: every taxon, sorted by name)")
    chosen.add_argument("--taxa-file", metavar="FILE",
                        help="only the taxa named in FILE, in its order: one a line, or separated by commas or tabs")
    _contraction_arguments(reading)
    reading.add_argument("--keep-zero-length", action="store_true",
                         help="keep branches of length 0 (by default they are contracted, as MSCquartets' "
                         "quartetTable(epsilon = 0) does)")


def _tree_reading(args: argparse.Namespace) -> Dict[str, Any]:
    """test_table's reading options from the command's."""
    return dict(taxa=_chosen_taxa(args), contract_support=args.contract_support, contract_length=args.contract_length,
                keep_zero_length=args.keep_zero_length, support_field=args.support_field,
                repeated_labels="last" if args.allow_repeated_labels else None)


def run_tests(args: argparse.Namespace) -> None:
    import numpy as np

    from ..errors import UsageError
    from ..tables.output import check_output
    from ..progress import showing, stage
    from ..statistics.quartet_testing import test_table
    from ..statistics.tested import TAXON_LABELS
    from ..statistics.tested_text import write_tested_csv

    from .families import prepare_multicopy

    if args.species_tree is not None and args.tree_test != "T1":
        raise UsageError("--species-tree is the tree of --tree-test T1; the {} test takes none".format(args.tree_test))
    if args.species_tree is None and args.tree_test == "T1":
        raise UsageError("--tree-test T1 needs --species-tree, the species tree in Newick")
    check_output(args.output, [args.source])
    prepare_multicopy(args, "source")
    parquet = args.output is not None and args.output.endswith(".parquet")
    if parquet:
        from ..tables.writing import import_pyarrow

        import_pyarrow()  # before any work: without pyarrow, say so at once
    with showing(not args.quiet):
        table = test_table(getattr(args, "decomposed", None) or args.source, tree_test=args.tree_test,
                           method=args.method, species_tree=args.species_tree, omit=args.omit, seed=args.seed,
                           holm=args.holm, threads=args.threads, plain_length=args.plain_length, **_tree_reading(args))
        # The name columns stay as the table holds them (categoricals: their codes are written).
        columns = {label: table[label] if label in TAXON_LABELS else np.asarray(table[label]) for label in table}
        if args.alpha is not None:
            columns["reject_tree"] = (columns["p_" + args.tree_test] < args.alpha).astype(np.int64)
        if args.beta is not None:
            columns["reject_star"] = (columns["p_star"] <= args.beta).astype(np.int64)
        rows = len(columns["p_star"])
        with stage(rows, "rows", "writing") as progress:
            if parquet:
                _tests_parquet(table, columns, args.output, [args.source])
            else:
                write_tested_csv(columns, args.output, args.threads, progress.update, [args.source])
            progress.update(rows - progress.n)


def _tests_parquet(table: Any, columns: Dict[str, Any], path: str, inputs: Sequence[str]) -> None:
    """The test table as a Parquet file: the name columns dictionary-coded over the names (categoricals
    bring their codes), the others as numbers."""
    import numpy as np

    from ..tables.output import output_file
    from ..tables.writing import import_pyarrow

    pyarrow = import_pyarrow()
    arrays = []
    for label, values in columns.items():
        kept = table[label] if label in ("t1", "t2", "t3", "t4") else values
        if getattr(getattr(kept, "dtype", None), "name", None) == "category":
            categorical = getattr(kept, "cat", kept)
            arrays.append(pyarrow.DictionaryArray.from_arrays(np.asarray(categorical.codes, dtype=np.int32),
                                                              pyarrow.array([str(name) for name in categorical.categories], pyarrow.string())))
        elif values.dtype.kind == "O":
            arrays.append(pyarrow.array([str(name) for name in values], pyarrow.string()).dictionary_encode())
        else:
            arrays.append(pyarrow.array(np.ascontiguousarray(values)))
    written = pyarrow.Table.from_arrays(arrays, names=list(columns))
    with output_file(path, inputs, compress=False) as sink:
        pyarrow.parquet.write_table(written, sink)
