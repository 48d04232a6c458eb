"""`torvane score`: species trees scored against gene trees, annotated as ASTRAL's -t writes them."""
import argparse
import math
import os
import sys
from typing import Any, List

from .options import add_options, add_quiet, add_renamed

HELP = "species trees scored against gene trees: quartet support, local posterior, lengths, polytomy test"

EXAMPLE = """\
Each species tree of SPECIES_TREES (one Newick tree a line: ASTRAL's, TREE-QMC's, bootstrap species
trees, candidates) is scored against the gene trees, read once, and written again on a line of its own
with every internal branch annotated as ASTRAL 5.7.8 writes it (-q SPECIES -i GENES -t N) and its length
in coalescent units, numbers written as Java writes them:

  --annotation 1   q1 in percent            2  '[q1..q3;f1..f3;pp1..pp3;QC;EN]' (default)
               3   pp1                      4  '[pp1..pp3]' with 2 decimals
               8   '[q1..q3]'               10 the polytomy test's p-value (NA below 16 genes)
               16  '[pp1..pp3]' on nodes named N<i>, and ASTRAL's freqQuad.csv table
                   (to --freq-quad FILE, by default freqQuad.csv beside OUT)

f1 is the branch's own arrangement LR|SO (L, R its child clades as written, S the sister clade, O the
rest); --normalisation astral (ASTRAL's per-gene rule, the default) writes f2 = RS|LO, aster
(astral4's, dividing by each gene's resolved quartets) and treeqmc (TREE-QMC's, its 6-decimal
annotation and length without pseudocount) write f2 = LS|RO. --table FILE also writes every scored
branch's numbers as CSV (one row a branch, tree after tree).

gene-family trees (several copies of a species a tree, GENE_TREES as FAMILIES): --multicopy astral-pro
scores a species tree as astral-pro3 -C -c SPECIES -u 2 does (ASTRAL-Pro 3's quartets counted in the
families: f1 = LR|SO, f2 = LS|RO, EN = f1 + f2 + f3, localPP, CULength, and CASTLES-Pro's SULength
from the families' branch lengths), written as it writes it ('[CULength..;SULength..;f1..f3;localPP;
pp1..pp3;q1..q3]', numbers with 6 digits, lengths in substitutions a site; --length CULength: as
astral-pro3 --length CULength, coalescent units). An unrooted species tree, or one whose root has no
leaf beside it, is rooted beside the families' first species, as astral-pro3 roots it. A family with
a polytomy is resolved by species where astral-pro3 resolves it at random as duplications: a warning
says so. --annotation 16 also writes its freqQuad.csv (-u 3; for a tree rooted beside a leaf),
--quartet-score its Score and #EqQuartets. --multicopy decompose cuts the families as `torvane
decompose` does and scores the single-copy trees. A leaf's species: its label up to the first
--species-delimiter (--species-field last: the last), or what --species-map gives it (the map then names the
families' leaves).

example:
  torvane score species.tre genetrees.tre -o annotated.tre
  torvane score species.tre genetrees.tre --annotation 16 --lambda 2 -o annotated.tre --freq-quad freqQuad.csv
  torvane score bootstrap_species.tre genetrees.tre --annotation 3 --threads 0 -o supported.tre
  torvane score species.tre genetrees.tre --quartet-score -o annotated.tre   # ASTRAL's final quartet score
  torvane score species.tre individuals.tre --species-map individuals.csv -o annotated.tre
  torvane score species.tre iqtree_genes.tre --weights hybrid --support-range bootstrap --normalisation aster -o weighted.tre
  torvane score species.tre families.tre --multicopy astral-pro --species-delimiter _ -o annotated.tre
  torvane score species.tre families.tre --multicopy astral-pro --length CULength --species-delimiter _
  torvane score species.tre families.tre --multicopy decompose --species-delimiter _ --table branches.csv -o annotated.tre
"""


def add_score_command(commands: Any) -> None:
    parser = commands.add_parser("score", help=HELP, description=HELP[0].upper() + HELP[1:] + ".", epilog=EXAMPLE,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.set_defaults(command="score", run=run_score, parser=parser)
    parser.add_argument("species_trees", metavar="SPECIES_TREES", help="species trees, one Newick tree a line")
    parser.add_argument("trees", metavar="GENE_TREES", help="gene trees, one Newick tree a line")
    parser.add_argument("-o", "--output", metavar="OUT", help="write the annotated trees to OUT instead of stdout")
    parser.add_argument("--annotation", "-t", type=int, choices=[1, 2, 3, 4, 8, 10, 16], default=2,
                        help="what each branch carries, as ASTRAL's -t (default: 2; see below)")
    parser.add_argument("--normalisation", choices=["astral", "aster", "treeqmc"], default="astral",
                        help="each gene's share of a branch's quartets, as ASTRAL (default), ASTER or TREE-QMC divides it")
    parser.add_argument("--lambda", dest="lambda_", type=_lambda, default=0.5, metavar="L",
                        help="the Yule prior's parameter of the local posterior and lengths (default 0.5, as ASTRAL's)")
    add_options(parser, "--species-map", "--lenient-map")
    add_renamed(parser, "--map", "--species-map", "species_map")
    parser.add_argument("--freq-quad", metavar="FILE", help="with --annotation 16: where the freqQuad table goes")
    parser.add_argument("--table", metavar="FILE", help="also write every scored branch's numbers to FILE as CSV")
    parser.add_argument("--quartet-score", action="store_true",
                        help="also report each tree's normalised quartet score on stderr, as astral -q does")
    add_options(parser, "--threads")
    add_quiet(parser)
    _weight_arguments(parser)
    _family_arguments(parser)


def _weight_arguments(parser: argparse.ArgumentParser) -> None:

    group = parser.add_argument_group("weighted quartets (as weighted ASTRAL and TREE-QMC weigh them)")
    group.add_argument("--weights", choices=["support", "length", "hybrid"],
                       help="each gene weighs a quartet it resolves by its internal path's supports, its pendant paths' "
                       "lengths or both, as torvane quartets --weights; astral divides each gene's weights by its "
                       "one-per-group quartets, aster scales their sums by S/Q and treeqmc by sqrt(G/Q) (S, Q: the sum "
                       "and sum of squares of the genes' weights, G the genes weighing anything)")
    add_options(group, "--support-range")


def _family_arguments(parser: argparse.ArgumentParser) -> None:
    from .families import species_arguments

    group = parser.add_argument_group("gene-family trees (several copies of a species a tree)")
    group.add_argument("--multicopy", choices=["astral-pro", "decompose"],
                       help="read GENE_TREES as gene families: ASTRAL-Pro 3's support, or decomposed as DISCO does")
    species_arguments(parser, short=False, group=group)
    add_options(group, "--min-species", "--keep-largest")
    group.add_argument("--length", choices=["SULength", "CULength"],
                       help="with --multicopy astral-pro: the lengths written, in substitutions a site (SULength, "
                       "CASTLES-Pro's, astral-pro3's default) or coalescent units (CULength)")


def _lambda(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a positive number, got '{}'".format(text)) from None
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("expected a positive number, got {}".format(text))
    return value


def run_score(args: argparse.Namespace) -> None:
    from ..errors import InputError, UsageError
    from ..reading.loading import load_trees
    from ..tables.output import check_output, output_file
    from ..progress import progress_bar
    from ..phylogeny.branch_scoring import score_species_trees

    if args.freq_quad is not None and args.annotation != 16:
        raise UsageError("--freq-quad needs --annotation 16")
    _check_family_options(args)
    if args.support_range is not None and args.weights is None:
        raise UsageError("--support-range needs --weights")
    if args.weights is not None and args.multicopy is not None:
        raise UsageError("--weights is for single-copy gene trees, not --multicopy")
    if args.lenient_map and (args.species_map is None or args.multicopy is not None):
        raise UsageError("--lenient-map needs --species-map" if args.species_map is None else
                         "--lenient-map reads leaves as individuals; with --multicopy every label must map to a species")
    inputs = [args.species_trees, args.trees, args.species_map]
    freq_quad = None
    if args.annotation == 16:
        folder = os.path.dirname(args.output) if args.output not in (None, "-") else "."
        freq_quad = args.freq_quad or os.path.join(folder, "freqQuad.csv")
    for written in (args.output, freq_quad, args.table):
        check_output(written, inputs)
    with open(args.species_trees, encoding="utf-8-sig") as source:
        species = [line.strip() for line in source if line.strip()]
    if not species:
        raise InputError("{}: no species tree".format(args.species_trees))
    mapping = None
    if args.species_map is not None:
        from ..phylogeny.individuals import read_map

        mapping = read_map(args.species_map)
    genes: Any = args.trees if args.weights is not None else None
    if genes is None:
        genes = _gene_trees(args, mapping) if args.multicopy is not None else load_trees(args.trees)
    if args.multicopy == "decompose":
        mapping = None  # spent on the families' labels
    from ..phylogeny.multicopy_scoring import AstralProScores

    trees: List[str] = []
    quads: List[str] = []
    tables: List[Any] = []
    with progress_bar(len(species), "trees", enabled=not args.quiet) as progress:
        try:
            for scores in score_species_trees(species, genes, normalisation=args.normalisation, lambda_=args.lambda_,
                                              species_map=mapping, threads=args.threads, advance=progress.update,
                                              multicopy="astral-pro" if args.multicopy == "astral-pro" else None,
                                              weights=args.weights, support_range=args.support_range or "bootstrap",
                                              strict=not args.lenient_map):
                if isinstance(scores, AstralProScores):
                    trees.append(scores.newick(args.annotation, args.length or "SULength"))
                else:
                    trees.append(scores.newick(args.annotation))
                if freq_quad is not None:
                    quads.append(scores.freq_quad())
                if args.table is not None:
                    tables.append(scores.columns)
                if args.quartet_score:
                    try:
                        shown, total, normalised = scores.quartet_score(threads=args.threads)
                        sys.stderr.write("species tree {}: quartet score {} of {}, normalised {}\n".format(
                            len(trees), shown, total, normalised))
                    except ValueError as error:
                        sys.stderr.write("species tree {}: no quartet score: {}\n".format(len(trees), error))
        except InputError as error:
            # The map's own messages name it; the others are about the species trees.
            if str(error).startswith("the map "):
                raise
            raise InputError("{}: {}".format(args.species_trees, error)) from None
    if args.table is not None:
        with output_file(args.table, inputs) as sink:
            sink.write(_branch_csv(tables))
    if freq_quad is not None:
        with output_file(freq_quad, inputs) as sink:
            sink.write("".join(quads).encode())
    with output_file(args.output, inputs) as sink:
        sink.write("".join(tree + "\n" for tree in trees).encode())


def _check_family_options(args: argparse.Namespace) -> None:
    from ..errors import UsageError

    if args.length is not None and args.multicopy != "astral-pro":
        raise UsageError("--length chooses the lengths of --multicopy astral-pro")
    if args.multicopy is None:
        for option, given in (("--species-delimiter", args.species_delimiter is not None), ("--species-field", args.species_field != "first"),
                              ("--min-species", args.min_species != 4), ("--keep-largest", args.keep_largest)):
            if given:
                raise UsageError("{} needs --multicopy".format(option))
        return
    if args.species_field != "first" and args.species_delimiter is None:
        raise UsageError("--species-field needs --species-delimiter")
    if args.species_delimiter is not None and args.species_map is not None:
        raise UsageError("give --species-delimiter or --species-map, not both")
    if args.multicopy == "astral-pro":
        for option, given in (("--annotation {}".format(args.annotation), args.annotation not in (2, 16)),
                              ("--normalisation {}".format(args.normalisation), args.normalisation != "astral"),
                              ("--lambda {}".format(args.lambda_), args.lambda_ != 0.5),
                              ("--min-species", args.min_species != 4), ("--keep-largest", args.keep_largest)):
            if given:
                raise UsageError("--multicopy astral-pro writes astral-pro3's -u 2 or -u 3 support (--annotation 2 or 16, "
                                 "lambda 0.5): no {}".format(option))


def _gene_trees(args: argparse.Namespace, mapping: Any) -> Any:
    """The families tagged once (astral-pro), or their single-copy trees (decompose)."""
    from ..phylogeny.multicopy_scoring import decomposed_gene_trees, tagged_families

    if args.multicopy == "astral-pro":
        from .families import polytomies_reported

        with polytomies_reported():
            return tagged_families(args.trees, args.species_delimiter, args.species_field, mapping)
    from ..phylogeny.families import FamilyReport

    report = FamilyReport()
    genes = decomposed_gene_trees(args.trees, args.min_species, args.keep_largest, args.species_delimiter,
                                  args.species_field, mapping, report)
    if not args.quiet:
        print("torvane: " + report.summary(args.min_species), file=sys.stderr)
    return genes


def _branch_csv(tables: List[Any]) -> bytes:
    from ..phylogeny.branch_scores import COLUMNS

    lines = ["tree," + ",".join(COLUMNS)]
    for number, columns in enumerate(tables, 1):
        for row in range(len(columns["node"])):
            cells = [str(number)]
            for key in COLUMNS:
                value = columns[key][row]
                if key in ("L", "R", "S", "O"):
                    cells.append('"{}"'.format(value))
                elif key in ("node", "QC"):
                    cells.append(str(int(value)))
                else:
                    cells.append(repr(float(value)))
            lines.append(",".join(cells))
    return ("\n".join(lines) + "\n").encode()
