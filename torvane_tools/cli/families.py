"""The `torvane tag` and `torvane decompose` commands: gene-family trees (several copies of a species
a tree) rooted and tagged, or cut into single-copy trees, as DISCO does (torvane_tools.phylogeny.families)."""
import argparse
import contextlib
import os
import sys
from typing import Any, Callable, Iterator

from .options import add_option, add_options, add_renamed

TAG_HELP = "root gene-family trees where duplications and losses are fewest and tag each node D or S"
DECOMPOSE_HELP = "cut gene-family trees into single-copy trees at their duplications, as DISCO does"

SPECIES_EXAMPLES = """\
species of a leaf: its label; with --species-delimiter D the label up to the first D (--species-field
last: the last D), so that 'HUMAN_g1' is HUMAN with -d _; or what --species-map FILE gives it (a CSV table
species,individual with a header, or ASTRAL's species:gene1,gene2 one species a line). A label that
maps to no species is an error that names it.
"""

TAG_EXAMPLE = """\
Each tree is read unrooted and rooted on the edge whose rooting costs least, a node costing 0 when
the species of its two sides are disjoint (a speciation, S), else 1 + the sides that miss a species
of the node (a duplication, D): the count of duplications and losses ASTRAL-Pro and DISCO minimise.
Ties go to the first edge in DISCO's order, so the rootings and tags are DISCO's. Polytomies are
resolved as DISCO resolves them. Output: one rooted tree a line, internal nodes labelled D or S, the
leaves' labels and lengths kept (the root edge halved).

""" + SPECIES_EXAMPLES + """
example:
  torvane tag families.tre -o rooted.tre
  torvane tag orthogroups.tre.gz --species-delimiter _ -o rooted.tre
"""

DECOMPOSE_EXAMPLE = """\
Each family is rooted and tagged as `torvane tag` does, then cut at its duplications: in a
post-order walk, each duplication loses its child of fewer species (the second on a tie), which is a
single-copy tree of its own; what stays of the family is its last tree. Trees of fewer than
--min-species leaves are dropped; --keep-largest writes only what stays of each family. Output: one
unrooted single-copy tree a line, leaves labelled by species, ready for `torvane quartets`,
`torvane tests` and any tool for single-copy gene trees. A summary of the families (those with too
few species counted, or an error with --strict) goes to stderr.

""" + SPECIES_EXAMPLES + """
example:
  torvane decompose families.tre -o single.tre
  torvane decompose orthogroups.tre --species-delimiter _ --min-species 5 --keep-largest -o single.tre
  torvane tests families.tre --multicopy decompose -o tested.csv    # no file between
"""


MULTICOPY_TABLES = ("quartets", "quintets", "tests", "nanuq", "tinnik")


def add_commands(commands: Any) -> None:
    """Adds `tag` and `decompose` to the command's subparsers, and --multicopy to the table commands
    already there."""
    for name in MULTICOPY_TABLES:
        if name in commands.choices:
            multicopy_arguments(commands.choices[name], astral=name == "quartets")
    for name, help_text, example, run in (("tag", TAG_HELP, TAG_EXAMPLE, run_tag),
                                          ("decompose", DECOMPOSE_HELP, DECOMPOSE_EXAMPLE, run_decompose)):
        sub = commands.add_parser(name, help=help_text, description=help_text[0].upper() + help_text[1:] + ".",
                                  epilog=example, formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.set_defaults(command=name, run=run, parser=sub)
        sub.add_argument("trees", metavar="FAMILIES", help="gene-family trees in Newick, rooted or not ('-' for stdin, .gz too)")
        sub.add_argument("-o", "--output", metavar="OUT",
                         help="write the trees to OUT (gzip-compressed if it ends in .gz) instead of stdout; a file "
                         "appears whole when the run ends")
        species_arguments(sub)
        if name == "tag":
            sub.add_argument("--rooting", choices=["disco", "astral-pro"], default="disco",
                             help="disco: ties to the first edge in DISCO's order (default); astral-pro: every edge a "
                             "candidate, ties drawn as astral-pro3 draws them with its default seed")
        if name == "decompose":
            add_option(sub, "--min-species", help="write only single-copy trees of N species or more (default: 4)")
            add_option(sub, "--keep-largest", help="write one tree a family: what stays once each duplication has lost its smaller side")
            sub.add_argument("--strict", action="store_true",
                             help="a family of fewer than --min-species species is an error, not counted and skipped")
        add_option(sub, "--quiet", help="no progress bar and no summary")


def species_arguments(parser: argparse.ArgumentParser, short: bool = True, group: Any = None) -> None:
    group = group or parser.add_argument_group("species of the leaves")
    group.add_argument(*(["-d"] if short else []) + ["--species-delimiter"], metavar="D", type=_delimiter,
                       help="a leaf's species is its label up to the first D (see --species-field)")
    if "--species-map" not in parser._option_string_actions:
        add_option(group, "--species-map", help="a leaf's species is what FILE maps its label to")
        add_renamed(group, "--map", "--species-map", "species_map")
    group.add_argument("--species-field", choices=["first", "last"], default="first",
                       help="with --species-delimiter: the species ends at the first D (default) or the last")


def multicopy_arguments(parser: argparse.ArgumentParser, astral: bool) -> None:
    group = parser.add_argument_group(
        "gene-family trees (several copies of a species a tree)",
        "decompose: the families are cut into single-copy trees as `torvane decompose` cuts them, which go "
        "straight into the table" + ("; astral-pro: the species quartets counted in the families as ASTRAL-Pro "
                                     "counts them (the SNaQ layout, ngenes the quartets' summed counts)" if astral else "")
        + ". With --multicopy, --species-map maps gene labels to species.")
    group.add_argument("--multicopy", choices=["decompose", "astral-pro"] if astral else ["decompose"],
                       help="read the trees as gene families (see above)")
    species_arguments(parser, short=False, group=group)
    add_options(group, "--min-species", "--keep-largest")


def _delimiter(text: str) -> str:
    if not text:
        raise argparse.ArgumentTypeError("the delimiter is empty")
    return text


def _species_options(args: argparse.Namespace) -> Any:
    from ..errors import UsageError

    if args.species_field != "first" and args.species_delimiter is None:
        raise UsageError("--species-field needs --species-delimiter")
    if args.species_delimiter is not None and args.species_map is not None:
        raise UsageError("give --species-delimiter or --species-map, not both")
    return dict(species_delimiter=args.species_delimiter, species_field=args.species_field, species_map=args.species_map)


def prepare_multicopy(args: argparse.Namespace, source: str = "trees") -> bool:
    """For a table command given --multicopy: True when the run is done (astral-pro wrote its
    table); with decompose, the single-copy trees are written to a private file that becomes the
    command's input (args.<source>) and --species-map, spent on the genes, is cleared. Without --multicopy,
    refuses its options, --species-map too where the command has no other use for it (`quartets` counts
    species with it)."""
    from ..errors import UsageError

    mode = getattr(args, "multicopy", None)
    if mode is None:
        for option, given in (("--species-delimiter", args.species_delimiter is not None), ("--species-field", args.species_field != "first"),
                              ("--min-species", args.min_species != 4), ("--keep-largest", args.keep_largest)):
            if given:
                raise UsageError("{} needs --multicopy".format(option))
        if args.command != "quartets" and getattr(args, "species_map", None) is not None:
            raise UsageError("--species-map names the species of gene families' labels here and needs --multicopy; the table of "
                             "species quartets from individuals is `torvane quartets --species-map`")
        return False
    if mode == "astral-pro":
        run_astral_pro_quartets(args)
        return True
    # These read the file themselves, not the single-copy trees.
    for option in ("scheduler", "bootstrap", "weights"):
        if getattr(args, option, None) is not None:
            raise UsageError("--multicopy decompose counts the single-copy trees on this machine: no --{}".format(option))
    from ..phylogeny.families import FamilyReport
    from ..phylogeny.multicopy_scoring import single_copy_file
    from ..tables.output import check_output

    path = getattr(args, source)
    check_output(getattr(args, "output", None), [path, args.species_map])
    report = FamilyReport()
    options = _species_options(args)
    # The single-copy trees go to a private file as they are made, which the command then reads as it
    # reads any tree file: block by block where it streams, so memory does not grow with the trees.
    setattr(args, source, single_copy_file(path, args.min_species, args.keep_largest, options["species_delimiter"],
                                           options["species_field"], options["species_map"], report))
    args.species_map = None
    if not getattr(args, "quiet", False):
        print("torvane: " + report.summary(args.min_species), file=sys.stderr)
    return False


@contextlib.contextmanager
def polytomies_reported() -> Iterator[None]:
    """The families' PolytomyWarning (rooted as astral-pro3 roots them) said as the command's own
    warning on stderr, once; any other warning goes on as it was raised."""
    import warnings

    from ..phylogeny.families import PolytomyWarning
    from .messages import to_stderr

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", PolytomyWarning)
        try:
            yield
        finally:
            said = [warning for warning in caught if issubclass(warning.category, PolytomyWarning)]
            others = [warning for warning in caught if not issubclass(warning.category, PolytomyWarning)]
    for message in dict.fromkeys(str(warning.message) for warning in said):
        to_stderr("torvane: warning: " + message)
    for warning in others:
        warnings.showwarning(warning.message, warning.category, warning.filename, warning.lineno)


def run_astral_pro_quartets(args: argparse.Namespace) -> None:
    """`torvane quartets --multicopy astral-pro`: the SNaQ table of ASTRAL-Pro's species quartet counts,
    the quartets no family resolves left out, as the SNaQ table leaves them out."""
    import numpy as np

    from ..phylogeny.astral_pro import astral_pro_quartets
    from ..errors import UsageError
    from ..phylogeny.families import iter_tagged
    from ..tables.output import check_output, output_file
    from ..progress import progress_bar

    for option, given in (("--format", args.format not in (None, "snaq")), ("--qind", args.qind), ("--weights", args.weights is not None),
                          ("--bootstrap", args.bootstrap is not None), ("--sample", args.sample is not None),
                          ("--scheduler", args.scheduler is not None), ("--keep-largest", args.keep_largest),
                          ("--taxa", args.taxa is not None or args.taxa_file is not None), ("--min-species", args.min_species != 4)):
        if given:
            raise UsageError("--multicopy astral-pro writes the SNaQ table of every quartet: no {}".format(option))
    check_output(args.output, [args.trees])
    with polytomies_reported():
        tagged = list(iter_tagged(args.trees, astral_seed=233, **_species_options(args)))
    with progress_bar(len(tagged), "families", enabled=not args.quiet) as progress:
        names, quartets, counts = astral_pro_quartets(tagged, progress=progress, threads=args.threads)
    totals = counts.sum(axis=1)
    lines = ["t1,t2,t3,t4,CF12_34,CF13_24,CF14_23,ngenes"]
    for row in np.flatnonzero(totals > 0):
        total = totals[row]
        lines.append(",".join([names[at] for at in quartets[row]] + [repr(float(value / total)) for value in counts[row]]
                              + [_number(total)]))
    with output_file(args.output, [args.trees]) as sink:
        sink.write(("\n".join(lines) + "\n").encode("utf-8"))


def _write_lines(texts: Iterator[str], args: argparse.Namespace, families_read: Callable[[], int]) -> None:
    """The trees to the output, one a line, the families read so far on the progress bar."""
    from ..tables.output import output_file
    from ..progress import progress_bar

    with output_file(args.output, [args.trees]) as sink, \
            progress_bar(_tree_count(args.trees), "families", enabled=not args.quiet) as progress:
        for text in texts:
            sink.write((text + "\n").encode("utf-8"))
            progress.update(families_read() - progress.n)


def _tree_count(path: str) -> int:
    """The trees of a plain file, for the progress bar's total (0, unknown, for a pipe or .gz)."""
    if path == "-" or path.endswith(".gz") or not os.path.isfile(path):
        return 0
    with open(path, "rb") as source:
        return source.read().count(b";")


def run_tag(args: argparse.Namespace) -> None:
    from ..phylogeny.families import iter_tagged

    tagged = [0]

    def texts() -> Iterator[str]:
        seed = 233 if args.rooting == "astral-pro" else None
        for tagging in iter_tagged(args.trees, astral_seed=seed, **_species_options(args)):
            tagged[0] += 1
            yield tagging.newick()

    _write_lines(texts(), args, lambda: tagged[0])


def run_decompose(args: argparse.Namespace) -> None:
    from ..phylogeny.families import FamilyReport, iter_single_copy

    report = FamilyReport()
    trees = iter_single_copy(args.trees, args.min_species, args.keep_largest, report=report, strict=args.strict, **_species_options(args))
    _write_lines(trees, args, lambda: report.families)
    if not args.quiet:
        print("torvane: " + report.summary(args.min_species), file=sys.stderr)


def _number(value: float) -> str:
    return str(int(value)) if float(value).is_integer() else repr(float(value))
