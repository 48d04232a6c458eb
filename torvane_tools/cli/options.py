"""The options the commands share, each defined once in OPTIONS and added by name to every command
that takes it, and the types that parse their values.

A command adds its own options (those no other command has) itself; an option two commands take is
written here, so that it reads, checks and explains its value the same way wherever it is given.
"""
import argparse
from typing import Any, Callable, Dict, List, NamedTuple, Tuple


def parse_levels(text: str) -> List[float]:
    return [parse_level(part.strip()) for part in text.split(",")]


def parse_level(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number from 0 to 1, got '{}'".format(text)) from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("expected a number from 0 to 1, got {}".format(text))
    return value


def parse_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got '{}'".format(text)) from None
    if value < 0:
        raise argparse.ArgumentTypeError("expected 0 or more, got {}".format(value))
    return value


# More threads than any machine has cores; the native calls use at most the usable cores.
MAX_THREADS = 1 << 16


def parse_threads(text: str) -> int:
    value = parse_count(text)
    if value > MAX_THREADS:
        raise argparse.ArgumentTypeError("expected at most {} threads, got {}".format(MAX_THREADS, text))
    return value


def parse_positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got '{}'".format(text)) from None
    if value < 1:
        raise argparse.ArgumentTypeError("expected 1 or more, got {}".format(value))
    return value


def parse_measure(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a number, got '{}'".format(text)) from None
    if not value >= 0:
        raise argparse.ArgumentTypeError("expected a number of 0 or more, got {}".format(text))
    return value


def parse_support_range(text: str) -> Any:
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


class Option(NamedTuple):
    flags: Tuple[str, ...]
    settings: Dict[str, Any]


def _option(*flags: str, **settings: Any) -> Option:
    return Option(flags, settings)


OPTIONS = {option.flags[-1]: option for option in [
    # Which taxa a table covers.
    _option("--taxa", metavar="A,B,...", help="only these taxa, in this order (default: every taxon, sorted by name)"),
    _option("--taxa-file", metavar="FILE",
            help="only the taxa named in FILE, in its order: one a line, or separated by commas or tabs "
            "(a name may hold spaces); '#' starts a comment line"),
    # How gene trees are read.
    _option("--contract-support", type=parse_measure, metavar="S",
            help="contract branches whose support is at most S before counting"),
    _option("--contract-length", type=parse_measure, metavar="L",
            help="contract branches whose length is at most L before counting"),
    _option("--support-field", type=parse_positive, metavar="N",
            help="with --contract-support or --weights: the support is field N of a label cut at '/' "
            "(IQ-TREE's 95.3/100: 1 for SH-aLRT, 2 for UFBoot)"),
    _option("--repeated-labels", choices=["last"],
            help="last: accept a label on two leaves of one tree (multi-copy gene trees), the later leaf standing for it"),
    _option("--species-map", metavar="FILE",
            help="individual-to-species map: a CSV table with a header naming its species and individual columns, "
            "or ASTRAL's species:ind1,ind2,... one species a line"),
    _option("--lenient-map", action="store_true",
            help="with --map: a leaf the map does not name (nor names like one of its species) stands for a species of "
            "its own name, with a warning, as PhyloNetworks reads a map; without it such a leaf is an error"),
    # Weighted quartets.
    _option("--weights", choices=["support", "length", "hybrid"],
            help="each tree weighs a quartet it resolves by the supports of its internal path (support), the "
            "lengths of its pendant paths (length) or both (hybrid)"),
    _option("--support-range", type=parse_support_range, metavar="SCALE",
            help="with --weights: the supports' scale, scaled to [0, 1]: bootstrap (0-100, the default), "
            "abayes (0.333-1), probability (0-1) or LOW,HIGH"),
    # Gene families.
    _option("--min-species", type=parse_positive, default=4, metavar="N",
            help="with --multicopy decompose: keep single-copy trees of N species or more (default: 4)"),
    _option("--keep-largest", action="store_true", help="with --multicopy decompose: one tree a family"),
    # How the work is done.
    _option("--threads", type=parse_threads, metavar="N",
            help="worker threads; 0 for every usable core (the default); the answer is the same for any number"),
    _option("--scheduler", metavar="ADDRESS",
            help="run on the Dask cluster whose scheduler is at ADDRESS (tcp://host:8786); TREES must be a "
            "path every worker can read. The output is the same as without it"),
    _option("--shards", type=parse_positive, metavar="N",
            help="with --scheduler: cut the trees into N shards of consecutive lines, counted apart and summed, "
            "for collections too large for one worker's memory"),
    _option("-q", "--quiet", action="store_true", help="no progress bar"),
]}


def resolve_threads(args: argparse.Namespace) -> None:
    """--threads not given: 0, every usable core; with --scheduler, 1 a task, as torvane_tools.dask's own
    functions take it (a cluster's worker runs several tasks at once)."""
    if "threads" in vars(args) and args.threads is None:
        args.threads = 1 if getattr(args, "scheduler", None) is not None else 0


def add_options(parser: "argparse._ActionsContainer", *names: str) -> None:
    """Adds the options of OPTIONS named (by their long flag) to a parser or group, as defined there."""
    for name in names:
        option = OPTIONS[name]
        parser.add_argument(*option.flags, **option.settings)


def add_option(parser: "argparse._ActionsContainer", name: str, **changes: Any) -> None:
    """Adds one option of OPTIONS with some of its settings changed: a default or help that differs by command."""
    option = OPTIONS[name]
    parser.add_argument(*option.flags, **dict(option.settings, **changes))


class RenamedOption(argparse.Action):
    """An option's old flag, kept for one release: it gives its new option the value and says, on
    stderr, what the option is called now."""

    def __init__(self, option_strings: List[str], dest: str, now: str, value: Any = None, **settings: Any) -> None:
        self.now = now
        self.value = value
        super().__init__(option_strings, dest, nargs=0 if value is not None else None, help=argparse.SUPPRESS, **settings)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any, option_string: Any = None) -> None:
        from .messages import to_stderr

        to_stderr("torvane: warning: {} is now {}; the old name goes in the next release".format(option_string, self.now))
        setattr(namespace, self.dest, self.value if self.value is not None else values)


def add_renamed(parser: "argparse._ActionsContainer", old: str, now: str, dest: str, value: Any = None, **settings: Any) -> None:
    """The old flag `old` of the option now written `now` (with its value, when the old flag took none)."""
    parser.add_argument(old, action=RenamedOption, dest=dest, now=now, value=value, **settings)


def command_parser(commands: Any, name: str, help: str, example: str, run: Callable[[argparse.Namespace], None]) -> argparse.ArgumentParser:
    """The parser of one command: its one-line help, its description and example under --help."""
    sub: argparse.ArgumentParser = commands.add_parser(
        name, help=help, description=help[0].upper() + help[1:] + ".", epilog=example,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    sub.set_defaults(command=name, run=run, parser=sub)
    return sub


def add_quiet(parser: "argparse._ActionsContainer") -> None:
    add_options(parser, "--quiet")


def add_trees(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("trees", metavar="TREES", help="gene trees, one rooted Newick tree a line")


def add_output(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write {} to OUT (gzip-compressed if it ends in .gz, Parquet if in .parquet) instead of "
                        "stdout ('-'); a file appears whole when the run ends, a pipe or device is written as it "
                        "comes".format(what))


def add_taxa(parser: "argparse._ActionsContainer", with_subsets: bool = False) -> None:
    chosen = parser.add_mutually_exclusive_group()
    add_options(chosen, "--taxa", "--taxa-file")
    if with_subsets:
        chosen.add_argument("--subsets", metavar="FILE", help="only the 5-subsets listed in FILE, one a line")


def add_sample(parser: argparse.ArgumentParser, unit: str) -> None:
    parser.add_argument("--sample", type=parse_positive, metavar="N",
                        help="only N {} of the chosen taxa, drawn uniformly without replacement, in table order "
                        "(all of them when N is at least their number)".format(unit))
    parser.add_argument("--seed", type=parse_count, metavar="S", help="the random seed of --sample (the same sample again) or of --resample-genes")


def add_work(parser: argparse.ArgumentParser) -> None:
    add_option(parser, "--threads", help="worker threads; 0 for every usable core (the default); with --scheduler, the threads "
               "of each task (default 1, as torvane_tools.dask's); the answer is the same for any number")
    add_contraction(parser)
    parser.add_argument("--in-memory", action="store_true",
                        help="load every tree before counting, which pays for tables of many calls (tens of millions of rows) "
                        "over a file that fits in memory; by default the trees are read, counted and dropped block by block")
    add_quiet(parser)
    add_cluster(parser)


def add_cluster(parser: argparse.ArgumentParser) -> None:
    cluster = parser.add_argument_group("on a Dask cluster (pip install 'torvane[dask]')")
    add_options(cluster, "--scheduler", "--shards")


def add_contraction(parser: "argparse._ActionsContainer") -> None:
    add_options(parser, "--contract-support", "--contract-length", "--support-field", "--repeated-labels")
    add_renamed(parser, "--allow-repeated-labels", "--repeated-labels last", "repeated_labels", "last")


def add_tree_reading(parser: argparse.ArgumentParser) -> None:
    """How gene trees given to `tests`, `nanuq` and `tinnik` are read and which taxa are tested."""
    reading = parser.add_argument_group("reading gene trees (not a table)")
    add_taxa(reading)
    add_contraction(reading)
    reading.add_argument("--keep-zero-length", action="store_true",
                         help="keep branches of length 0 (by default they are contracted, as MSCquartets' "
                         "quartetTable(epsilon = 0) does)")


def add_levels(parser: argparse.ArgumentParser, alpha: float, beta: float, with_test: bool) -> None:
    parser.add_argument("--alpha", type=parse_level, default=alpha, metavar="A",
                        help="level of the tree test (default: {})".format(alpha))
    parser.add_argument("--beta", type=parse_level, default=beta, metavar="B",
                        help="level of the star test (default: {})".format(beta))
    if with_test:
        parser.add_argument("--tree-test", choices=["T3", "cut"], default="T3", help="the tree test: T3 (default) or cut")
        add_renamed(parser, "--test", "--tree-test", "tree_test", choices=["T3", "cut"])
