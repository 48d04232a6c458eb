"""`torvane root`: an unrooted species tree rooted by the quintets of gene trees (QR, QR-STAR)."""
import argparse
import csv
import io
from typing import Any, List, Optional

from .options import add_options, add_quiet

HELP = "root an unrooted species tree by the quintet frequencies of gene trees (QR-STAR or QR)"

EXAMPLE = """\
Every edge of the species tree (binary; a rooted tree is read unrooted) is a candidate root. Quintets
of its taxa are sampled, their 15 unrooted topology frequencies tallied over the gene trees in one
pass, and each edge scored by how far those frequencies stand from the order the multi-species
coalescent puts on them when the tree is rooted there. The edge of least cost roots the tree, which
is written in Newick with its lengths and labels, the root edge's length split in half. Ties are
broken by a draw from --seed.

sampling: linear (default) one quintet per edge, a taxon from each subtree around it; triplet every
triplet of taxa with two more drawn; exhaustive every quintet (at most --max-quintets).
cost: star (QR-STAR, default) abratio x equalities + inequalities + coef where the quintet's
shape read from its frequencies differs from the rooting's; qr the cost of Quintet Rooting (2022).
--rank writes every edge with its cost, best first: rank,cost,side_1,side_2 (each side's taxa
joined by ',', side_1 the smaller).

example:
  torvane root species.tre genes.tre -o rooted.tre --rank ranks.csv
  torvane root species.tre genes.tre --cost qr --sampling exhaustive --threads 0
"""


def add_root_command(commands: Any) -> None:
    from .options import parse_positive

    sub = commands.add_parser("root", help=HELP, description=HELP[0].upper() + HELP[1:] + ".", epilog=EXAMPLE,
                              formatter_class=argparse.RawDescriptionHelpFormatter)
    sub.set_defaults(command="root", run=run_root, parser=sub)
    sub.add_argument("species_tree", metavar="SPECIES_TREE", help="the unrooted binary species tree (one Newick tree)")
    sub.add_argument("trees", metavar="GENE_TREES", help="the gene trees, one Newick tree a line (.gz too)")
    sub.add_argument("-o", "--output", metavar="OUT", help="write the rooted tree to OUT instead of stdout ('-')")
    sub.add_argument("--rank", metavar="CSV", help="also write every candidate edge with its cost, best first")
    sub.add_argument("--cost", choices=["star", "qr"], default="star", help="the cost (default: star, QR-STAR)")
    sub.add_argument("--sampling", choices=["linear", "triplet", "exhaustive"],
                     help="which quintets to score (default: linear)")
    sub.add_argument("--quintets", metavar="FILE", help="score the quintets listed in FILE instead: five taxa a line, "
                     "separated by commas, tabs or spaces; '#' starts a comment")
    sub.add_argument("--seed", type=int, metavar="S", help="seed of the sampling's draws and of the order of tied edges")
    sub.add_argument("--coef", type=float, default=0.01, metavar="C", help="star: the cost of a shape mismatch (default 0.01)")
    sub.add_argument("--abratio", type=float, default=0.0, metavar="R", help="star: the weight of the equalities (default 0)")
    sub.add_argument("--normalize", choices=["resolved", "all"], default="resolved",
                     help="divide a quintet's counts by the gene trees that resolve it (default) or by all of them")
    sub.add_argument("--max-quintets", type=parse_positive, default=1000000, metavar="N",
                     help="the most quintets exhaustive or triplet sampling may take (default 1,000,000)")
    add_options(sub, "--threads")
    add_quiet(sub)


def run_root(args: argparse.Namespace) -> None:
    from .trees import import_numpy_without_blas_threads

    import_numpy_without_blas_threads()
    from ..errors import UsageError
    from ..tables.output import check_output, output_file
    from ..progress import progress_bar
    from ..phylogeny.rooting import rooting

    inputs: List[Optional[str]] = [args.species_tree, args.trees, args.quintets]
    check_output(args.output, inputs)
    check_output(args.rank, inputs)
    if args.quintets is not None and args.sampling is not None:
        raise UsageError("--quintets lists the quintets to score: it does not go with --sampling")
    sampling: Any = _read_quintets(args.quintets) if args.quintets is not None else args.sampling or "linear"
    with progress_bar(4, "steps", enabled=not args.quiet) as progress:
        found = rooting(args.species_tree, args.trees, cost=args.cost, sampling=sampling, seed=args.seed, coef=args.coef,
                        abratio=args.abratio, threads=args.threads, normalize=args.normalize, max_quintets=args.max_quintets,
                        step=progress.update)
    if args.rank is not None:
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(["rank", "cost", "side_1", "side_2"])
        writer.writerows((rank, repr(cost), first, second) for rank, cost, first, second in found.ranking_rows())
        with output_file(args.rank, inputs) as file:
            file.write(text.getvalue().encode("utf-8"))
    with output_file(args.output, inputs) as file:
        file.write((found.newick + "\n").encode("utf-8"))


def _read_quintets(path: str) -> List[List[str]]:
    rows = []
    with open(path, encoding="utf-8-sig") as file:
        for line in file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            separator = "," if "," in line else "\t" if "\t" in line else None
            rows.append([name.strip() for name in line.split(separator)])
    return rows
