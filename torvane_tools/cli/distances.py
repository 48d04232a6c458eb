"""What `torvane nanuq` and `torvane tinnik` share: their options, their input tested or read, their
distances written out."""
import argparse
import os
from typing import Any, Callable, Optional, Sequence

from .options import add_levels, add_quiet, add_renamed, add_tree_reading, parse_count, parse_levels, parse_measure
from .trees import given_reading, tree_reading


def add_distance_command(parser: argparse.ArgumentParser, alpha: float, beta: float, with_test: bool) -> None:
    parser.add_argument("input", metavar="TABLE|TREES", help="a tested quartet table (CSV, .gz or Parquet), a quartet table or gene trees to test first")
    if with_test:
        parser.add_argument("-o", "--output", metavar="OUT", help="write the distances to OUT instead of stdout")
        add_levels(parser, alpha, beta, with_test)
    else:
        parser.add_argument("-o", "--output", metavar="OUT",
                            help="write the distances to OUT instead of stdout; with several levels OUT names them: "
                            "OUT_alpha<A>_beta<B>.nex for out.nex, as MSCquartets' NANUQdist names its files")
        parser.add_argument("--alpha", type=parse_levels, default=[alpha], metavar="A[,A...]",
                            help="level of the tree test (default: {}, MSCquartets' NANUQ); several, comma-separated, "
                            "pair with as many --beta levels".format(alpha))
        parser.add_argument("--beta", type=parse_levels, default=[beta], metavar="B[,B...]",
                            help="level of the star test (default: {}, MSCquartets' NANUQ)".format(beta))
    parser.add_argument("--seed", type=parse_count, metavar="S", help="seed of the random choice between tied counts")
    parser.add_argument("--format", dest="distance_format", choices=["nexus", "phylip"], default="nexus",
                        help="nexus (default) or phylip: a square PHYLIP matrix")
    add_renamed(parser, "--phylip", "--format phylip", "distance_format", "phylip")
    if not with_test:
        parser.add_argument("--outline", metavar="PLOT",
                            help="also draw the NeighborNet outline to PLOT (.png, .pdf, .svg; pip install 'torvane[network]')")
    else:
        parser.add_argument("--tree", metavar="NEWICK",
                            help="also write the tree of blobs to NEWICK: the distance's balanced minimum evolution tree")
        parser.add_argument("--delta", type=parse_measure, default=2.0, metavar="D",
                            help="with --tree: edges shorter than D are contracted (default: 2, as MSCquartets' TINNIK)")
        parser.add_argument("--b-quartets", metavar="CSV",
                            help="also write the B-quartets, once the rules have spread them, to CSV: t1,t2,t3,t4 a row")
    add_tree_reading(parser)
    from .networks import add_cluster_arguments

    add_cluster_arguments(parser)
    add_quiet(parser)


def run_distances(args: argparse.Namespace, distances: Callable[[Any], Any], extras: Sequence[Optional[str]] = (),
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
    trees = gene_trees(args, tree_reading(args))  # streamed: their run counts quartets
    with showing(not args.quiet and trees is None):
        tests = trees if trees is not None else tested_input(args)
        taxa, matrix = distances(tests)
        write_distances((taxa, matrix), args.output or "-", format=args.distance_format)
        if outline is not None:
            write_outline(outline, taxa, matrix, title="{} {}".format(args.command.upper(), os.path.basename(args.input)))
        if then is not None:
            then()


def tested_input(args: argparse.Namespace) -> Any:
    """The tested table of the input: a table of tests as read, a quartet table (of counts or CFs, in any
    layout test_table reads) or gene trees tested by test_table."""
    from .families import prepare_multicopy
    from ..statistics.tested import CUT_LABELS, TEST_LABELS, read_tested_table, table_labels

    prepare_multicopy(args, "input")
    labels = [label.strip() for label in table_labels(args.input) or []]
    tests_given = any(label in TEST_LABELS or label in CUT_LABELS for label in labels)
    if tests_given or any(label in ("CF12_34", "12|34") for label in labels):
        given = given_reading(tree_reading(args))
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
    return test_table(args.input, tree_test="T3", **tree_reading(args))
