"""`torvane quartets`: the quartet table of a tree file, weighted, of bootstrap replicates or of species."""
import argparse
from typing import Any

from .options import add_output, add_sample, add_taxa, add_trees, add_work, add_options, add_renamed, command_parser, parse_positive

from .messages import to_stderr
from .trees import chosen_taxa, import_numpy_without_blas_threads, input_paths, loaded_trees, local_only, trees_to_count, write_table_of

HELP = "quartet table (concordance factors) for PhyloNetworks, MSCquartets or plain counts"

EXAMPLE = """\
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

several individuals per species (--species-map FILE: CSV species,individual with a header, or ASTRAL's
species:ind1,ind2 one species a line): the SNaQ table over species, each gene weighing 1 spread over
its choices of one individual per species (--weight-by-individual: each choice weighs 1):
  torvane quartets genetrees.tre --species-map individuals.csv -o species_cf.csv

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
"""

def add_command(commands: Any) -> None:
    quartets = command_parser(commands, "quartets", HELP, EXAMPLE, run_quartets)
    add_trees(quartets)
    add_output(quartets, "the table")
    add_taxa(quartets, with_subsets=False)
    quartets.add_argument("--format", choices=["snaq", "mscquartets", "counts"],
                          help="table layout (default: snaq; counts with --weights; see below)")
    quartets.add_argument("--qind", action="store_true",
                          help="snaq: PhyloNetworks' own table, as its writeTableCF writes it: a first column qind, its "
                          "row order and numbers, every quartet (unresolved ones with zeros), ngenes as a float")
    quartets.add_argument("--keep-zero-length", action="store_true",
                          help="mscquartets: keep branches of length 0 (by default they are contracted, as quartetTable's "
                          "epsilon = 0 does)")
    add_sample(quartets, "quartets")
    add_work(quartets)
    quartets.add_argument("more_trees", nargs="*", metavar="GENE_FILE", help="with --bootstrap: more files, one per gene")
    boot = quartets.add_argument_group("bootstrap trees")
    boot.add_argument("--bootstrap", type=parse_positive, metavar="R", help="the trees are R bootstrap replicates of each gene: CFs with intervals")
    boot.add_argument("--order", choices=["gene-major", "replicate-major"],
                      help="how one file's trees are ordered: each gene's R trees together (default) or replicate by replicate")
    boot.add_argument("--interval", type=float, metavar="P", help="the central share of the replicates' CFs the interval holds (default 0.95)")
    boot.add_argument("--resample-genes", action="store_true", help="each replicate draws its genes with replacement (the same draw again with --seed)")
    boot.add_argument("--replicates-out", metavar="DIR", help="also write each replicate's SNaQ table to DIR/replicate<r>.csv")
    species = quartets.add_argument_group("individuals of species")
    add_options(species, "--species-map", "--lenient-map")
    add_renamed(species, "--map", "--species-map", "species_map")
    species.add_argument("--weight-by-individual", action="store_true", help="with --species-map: every choice of individuals weighs 1, not 1 per gene")
    add_renamed(species, "--by-individual", "--weight-by-individual", "weight_by_individual", True)
    weighted = quartets.add_argument_group("weighted quartets")
    add_options(weighted, "--weights", "--support-range")


def run_quartets(args: argparse.Namespace) -> None:
    import_numpy_without_blas_threads()
    from ..errors import UsageError
    from ..tables.output import check_output
    from ..tables.counting import QuartetTable, sampled_ranks
    from ..reading.options import read_options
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
    if args.bootstrap is not None or args.species_map is not None:
        _refuse_without(args)
        if args.scheduler is not None or args.format != "snaq":
            raise UsageError("--bootstrap and --species-map write the SNaQ layout on this machine: no --format or --scheduler")
        if args.bootstrap is not None and args.species_map is not None:
            raise UsageError("give --bootstrap or --species-map, not both")
        refused = [option for option, given in (("--qind", args.qind), ("--sample", args.sample is not None),
                                                ("--keep-zero-length", args.keep_zero_length)) if given]
        if args.seed is not None and not args.resample_genes:
            refused.append("--seed (without --resample-genes)")
        if refused:
            raise UsageError("--bootstrap and --species-map write every quartet in the SNaQ layout: no {}".format(", ".join(refused)))
        check_output(args.output, input_paths(args))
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
    local_only(args, "--qind" if args.qind else None)
    args.contract_length = read_options(contract_length=args.contract_length, keep_zero_length=args.keep_zero_length).for_layout(args.format).contract_length
    check_output(args.output, input_paths(args))
    with trees_to_count(args) as (trees, counted):
        taxa = TaxonIndex(trees, source=args.trees).table(chosen_taxa(args), 4)
        ranks = sampled_ranks(4, len(taxa), args.sample, args.seed)
        write_table_of(QuartetTable(trees, taxa, args.format, ranks=ranks, qind=args.qind), args, "quartets", counted)


def _run_weighted(args: argparse.Namespace) -> None:
    import warnings

    from ..errors import UsageError
    from ..tables.output import check_output
    from ..reading.taxa import TaxonIndex
    from ..tables.weighted import WeightedFile, WeightedQuartetTable

    if args.format not in (None, "counts"):
        raise UsageError("--weights writes the counts layout, not --format {}".format(args.format))
    refused = [option for option, given in (
        ("--bootstrap", args.bootstrap is not None), ("--species-map", args.species_map is not None), ("--qind", args.qind),
        ("--keep-zero-length", args.keep_zero_length), ("--sample", args.sample is not None),
        ("--contract-support", args.contract_support is not None), ("--contract-length", args.contract_length is not None),
        ("--in-memory", args.in_memory), ("--scheduler", args.scheduler is not None), ("--shards", args.shards is not None),
    ) if given]
    if refused or args.more_trees:
        raise UsageError("--weights reads one tree file on this machine, as it is: no {}".format(
            ", ".join(refused) if refused else "more files"))
    check_output(args.output, input_paths(args))
    trees = WeightedFile(args.trees, support_field=args.support_field, repeated_labels=args.repeated_labels)
    taxa = TaxonIndex(trees, source=args.trees).table(chosen_taxa(args), 4)
    table = WeightedQuartetTable(trees, taxa, args.weights, args.support_range or "bootstrap")
    # The weighing warns from the threads that write the table, once a slice: each is said once, at the end.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        write_table_of(table, args, "quartets")
    for message in dict.fromkeys(str(warning.message) for warning in caught):
        to_stderr("torvane: warning: {}".format(message))


def _refuse_without(args: argparse.Namespace) -> None:
    """Options of --bootstrap or --species-map given without it: they would change nothing."""
    from ..errors import UsageError

    if args.bootstrap is None:
        given = [option for option, value in (("--order", args.order), ("--interval", args.interval),
                                              ("--replicates-out", args.replicates_out)) if value is not None]
        given += ["--resample-genes"] if args.resample_genes else []
        if given:
            raise UsageError("{} needs --bootstrap".format(", ".join(given)))
    if args.species_map is None and (args.weight_by_individual or args.lenient_map):
        raise UsageError("{} needs --species-map".format("--weight-by-individual" if args.weight_by_individual else "--lenient-map"))


def _run_bootstrap(args: argparse.Namespace) -> None:
    from ..phylogeny.bootstrap import count_replicates
    from ..reading.options import read_options
    from ..progress import progress_bar

    trees = [args.trees] + args.more_trees if args.more_trees else args.trees
    reading = read_options(contract_support=args.contract_support, contract_length=args.contract_length,
                           support_field=args.support_field, repeated_labels=args.repeated_labels)
    with progress_bar(args.bootstrap, "replicates", enabled=not args.quiet) as progress:
        table = count_replicates(
            trees, args.bootstrap, order=args.order or "gene-major", interval=0.95 if args.interval is None else args.interval,
            taxa=chosen_taxa(args), threads=args.threads,
            resample_genes=args.resample_genes, seed=args.seed, replicates_out=args.replicates_out,
            reading=reading, advance=progress.update, inputs=input_paths(args),
        )
    write_table_of(table, args, "quartets")


def _run_species(args: argparse.Namespace) -> None:
    from ..phylogeny.individuals import SpeciesTable, read_map

    if args.more_trees or chosen_taxa(args) is not None:
        from ..errors import UsageError

        raise UsageError("--species-map counts every quartet of species of one tree file: no --taxa or more files")
    from ..phylogeny.bootstrap import read_lines
    from ..reading.options import read_options

    reading = read_options(contract_support=args.contract_support, contract_length=args.contract_length,
                           support_field=args.support_field, repeated_labels=args.repeated_labels)
    table = SpeciesTable(loaded_trees(args), read_map(args.species_map), weight_by_individual=args.weight_by_individual, threads=args.threads,
                         lines=read_lines(args.trees), reading=reading, strict=not args.lenient_map)
    write_table_of(table, args, "quartets")
