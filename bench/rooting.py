"""Rooting a species tree by quintets (`torvane root`): time and accuracy on simulated gene trees.

    python bench/rooting.py [--cache DIR] [--workers W] [--replicates R] [--large]

The species trees are coalescent trees and the gene trees are simulated in them under the
multi-species coalescent by the benchmark's simulator (bench/python/peerbench/simulate.py: msprime
up to 200 taxa, its censored coalescent beyond), cached under --cache. The species tree is written
rooted as simulated; the rooting reads it unrooted, so its true root is known. Printed:
- 1,001 taxa x 1,000 genes, linear sampling, QR-STAR: the `torvane root` command on one thread (best
  of three fresh processes, from the files to the rooted tree) and, in one process, the time of
  each step (reading, sampling, tallying, scoring), for both costs, with the true root's rank;
- 30 taxa x 1,000 genes, exhaustive sampling (142,506 quintets), both costs;
- accuracy: over R species trees of 30 taxa x 1,000 genes, how often the true root edge ranks first
  (and its mean rank) for each cost and sampling, with the species trees' population 0.5, 1 and 5 times
  the gene trees' (the simulator's SPECIES_POPULATION, set for this part; each in its own cache
  folder): quintet rooting reads the root from incomplete lineage sorting, so it needs some;
- with --large, 10,001 taxa x 1,000 genes, linear sampling, QR-STAR, on every core (the simulation
  takes several minutes on 8 workers and about 400 MB of cache).
Figures are printed, never asserted.
"""
import argparse
import os
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(BENCH))
sys.path.insert(0, os.path.join(BENCH, "python"))

from peerbench import simulate  # noqa: E402

from torvane_tools.phylogeny.rooting import rooting  # noqa: E402


# Species populations as multiples of the gene trees' (the simulator's own is 5).
RATIOS = (0.5, 1, 5)
SAMPLINGS = ("linear", "triplet", "exhaustive")


def simulated(taxa, trees, seed, cache, workers):
    """(species tree file, gene tree file, the taxa on one side of the true root)."""
    import msprime

    scale = simulate.Scale(taxa, trees, seed)
    genes = simulate.generated(scale, cache, workers)
    newick, _nodes, tree = simulate._species_tree(msprime, scale)
    species = os.path.join(cache, "simulated", "species-" + scale.file_name)
    if not os.path.exists(species):
        with open(species, "w") as stream:
            stream.write(newick + "\n")
    side = {"t{}".format(leaf + 1) for leaf in tree.leaves(tree.children(tree.root)[0])}
    return species, genes, side


def true_rank(found, side):
    for rank, _cost, first, second in found.ranking_rows():
        if set(first.split(",")) == side or set(second.split(",")) == side:
            return rank
    raise AssertionError("the true root is not a candidate edge")


def command_seconds(species, genes, options, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "torvane_tools", "root", species, genes, "--quiet", "-o", os.devnull] + options,
                       check=True)
        best = min(best, time.perf_counter() - started)
    return best


def split_line(label, found, side):
    steps = found.timings
    total = sum(steps.values())
    shares = ", ".join("{} {:.3f} s ({:.0%})".format(step, seconds, seconds / total) for step, seconds in steps.items())
    print("| {} | {:.3f} s | {} | {:,} | {} |".format(label, total, shares, len(found.quintets), true_rank(found, side)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", default=os.path.join(BENCH, ".cache"))
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--replicates", type=int, default=10)
    parser.add_argument("--large", action="store_true")
    args = parser.parse_args()

    print("| run | in-process total | steps | quintets | true root's rank |")
    print("|---|---|---|---|---|")
    species, genes, side = simulated(1001, 1000, 31, args.cache, args.workers)
    for cost in ("star", "qr"):
        found = rooting(species, genes, cost=cost, seed=1, threads=1)
        split_line("1,001 x 1,000, linear, {}, 1 thread".format(cost), found, side)
    small, small_genes, small_side = simulated(30, 1000, 32, args.cache, args.workers)
    for cost in ("star", "qr"):
        found = rooting(small, small_genes, cost=cost, sampling="exhaustive", seed=1, threads=1)
        split_line("30 x 1,000, exhaustive, {}, 1 thread".format(cost), found, small_side)
    if args.large:
        big, big_genes, big_side = simulated(10001, 1000, 33, args.cache, args.workers)
        found = rooting(big, big_genes, cost="star", seed=1, threads=0)
        split_line("10,001 x 1,000, linear, star, every core", found, big_side)
    print()
    seconds = command_seconds(species, genes, ["--threads", "1", "--seed", "1"])
    print("`torvane root` 1,001 taxa x 1,000 genes, linear, QR-STAR, --threads 1: {:.2f} s (best of 3, from the files "
          "to the rooted tree; the published tool's log: 65.5 s)".format(seconds))
    if args.large:
        seconds = command_seconds(big, big_genes, ["--threads", "0", "--seed", "1"], repeats=1)
        print("`torvane root` 10,001 taxa x 1,000 genes, --threads 0: {:.2f} s (the published tool: about 21 minutes)".format(seconds))

    print()
    print("Accuracy over {} simulated species trees of 30 taxa x 1,000 genes each: the true root edge ranked first "
          "(mean rank), by the species population over the gene trees' (smaller: shorter branches, more ILS)".format(
              args.replicates))
    print("| species / gene population | cost | linear | triplet | exhaustive |")
    print("|---|---|---|---|---|")
    default = simulate.SPECIES_POPULATION
    for ratio in RATIOS:
        simulate.SPECIES_POPULATION = int(ratio * simulate.GENE_POPULATION)
        cache = os.path.join(args.cache, "rooting-population-{}".format(ratio))
        ranks = {}
        for replicate in range(args.replicates):
            tree, tree_genes, tree_side = simulated(30, 1000, 100 + replicate, cache, args.workers)
            for cost in ("star", "qr"):
                for sampling in SAMPLINGS:
                    found = rooting(tree, tree_genes, cost=cost, sampling=sampling, seed=replicate, threads=0)
                    ranks.setdefault((cost, sampling), []).append(true_rank(found, tree_side))
        for cost in ("star", "qr"):
            cells = []
            for sampling in SAMPLINGS:
                got = ranks[(cost, sampling)]
                cells.append("{}/{} ({:.2f})".format(sum(rank == 1 for rank in got), len(got), sum(got) / len(got)))
            print("| {:g} | {} | {} |".format(ratio, cost, " | ".join(cells)))
    simulate.SPECIES_POPULATION = default

if __name__ == "__main__":
    main()
