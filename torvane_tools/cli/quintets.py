"""`torvane quintets`: the quintet table of a tree file."""
import argparse
from typing import Any

from .options import add_output, add_sample, add_taxa, add_trees, add_work, command_parser

from .trees import chosen_taxa, import_numpy_without_blas_threads, input_paths, local_only, read_subsets, trees_to_count, write_table_of

HELP = "quintet topology counts, optionally with coalescence profiles"

EXAMPLE = """\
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
"""

def add_command(commands: Any) -> None:
    quintets = command_parser(commands, "quintets", HELP, EXAMPLE, run_quintets)
    add_trees(quintets)
    add_output(quintets, "the table")
    add_taxa(quintets, with_subsets=True)
    quintets.add_argument("--profile", action="store_true", help="add the 165-value coalescence profile of each subset")
    add_sample(quintets, "quintets")
    add_work(quintets)


def run_quintets(args: argparse.Namespace) -> None:
    import_numpy_without_blas_threads()
    from ..errors import UsageError
    from ..tables.output import check_output
    from ..tables.counting import QuintetTable, sampled_quintets
    from ..reading.taxa import TaxonIndex

    if args.subsets is not None and args.sample is not None:
        raise UsageError("--sample draws from the subsets of the taxa, not from --subsets")
    from .families import prepare_multicopy

    prepare_multicopy(args)
    local_only(args)
    check_output(args.output, input_paths(args))
    with trees_to_count(args) as (trees, counted):
        index = TaxonIndex(trees, source=args.trees)
        if args.subsets is not None:
            table = QuintetTable(trees, subsets=read_subsets(args.subsets, index), profile=args.profile)
        else:
            table = sampled_quintets(trees, index.table(chosen_taxa(args), 5), args.profile, args.sample, args.seed)
        write_table_of(table, args, "quintets", counted)
