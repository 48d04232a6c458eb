"""`torvane fit`: the gene trees' quartet CFs beside those a species tree predicts, with the T1 test."""
import argparse
from typing import Any

from .options import add_options, add_quiet

HELP = "observed quartet CFs against those a species tree predicts, with the T1 test of its topology"

EXAMPLE = """\
One row a quartet of the taxa (sorted by name, the SNaQ order): t1..t4, the observed CF12_34,
CF13_24, CF14_23 of the gene trees that resolve it and their number ngenes, the expected CFs
expCF12_34.. the species tree predicts (1 - 2/3 e^-t and 1/3 e^-t for its internal path of t
coalescent units: PhyloNetworks' convention; --convention mscquartets reads the lengths as
MSCquartets' expectedCFs does, e^-2t), deviation = the largest |observed - expected|, and p_T1,
MSCquartets' T1 test of the species tree's topology on the resolved trees. A species tree without
internal lengths gets the lengths ASTRAL's rule gives it from these gene trees (torvane score).
Sort by deviation or p_T1 to find the quartets, and so the branches, the tree fits badly.

example:
  torvane fit species.tre genetrees.tre -o fit.csv
  torvane fit annotated.tre genetrees.tre --convention mscquartets -o fit.csv
"""


def add_fit_command(commands: Any) -> None:
    parser = commands.add_parser("fit", help=HELP, description=HELP[0].upper() + HELP[1:] + ".", epilog=EXAMPLE,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.set_defaults(command="fit", run=run_fit, parser=parser)
    parser.add_argument("species_tree", metavar="SPECIES_TREE", help="the species tree: a file of one Newick tree")
    parser.add_argument("trees", metavar="GENE_TREES", help="gene trees, one Newick tree a line")
    parser.add_argument("-o", "--output", metavar="OUT", help="write the table to OUT instead of stdout")
    parser.add_argument("--convention", choices=["phylonetworks", "mscquartets"], default="phylonetworks",
                        help="how the lengths give CFs: e^-t (PhyloNetworks, ASTRAL; the default) or e^-2t (MSCquartets)")
    add_options(parser, "--threads")
    add_quiet(parser)


def run_fit(args: argparse.Namespace) -> None:
    import numpy as np

    from ..errors import InputError
    from ..reading.loading import load_trees
    from ..tables.output import check_output, output_file
    from ..progress import progress_bar
    from ..phylogeny.tree_fit import fit_table

    inputs = [args.species_tree, args.trees]
    check_output(args.output, inputs)
    with open(args.species_tree, encoding="utf-8-sig") as source:
        lines = [line.strip() for line in source if line.strip()]
    if len(lines) != 1:
        raise InputError("{}: {} trees; fit takes one species tree".format(args.species_tree, len(lines)))
    with progress_bar(2, "steps", enabled=not args.quiet) as progress:
        genes = load_trees(args.trees)
        progress.update(1)
        try:
            table = fit_table(lines[0], genes, convention=args.convention, threads=args.threads)
        except InputError as error:
            raise InputError("{}: {}".format(args.species_tree, error)) from None
        columns = {key: np.asarray(table[key]) for key in table}
        labels = list(columns)
        texts = []
        for label in labels:
            values = columns[label]
            texts.append([str(v) for v in values] if values.dtype.kind == "O" else [repr(float(v)) for v in values])
        lines = [",".join(labels)] + [",".join(row) for row in zip(*texts)]
        with output_file(args.output, inputs) as sink:
            sink.write(("\n".join(lines) + "\n").encode())
        progress.update(1)
