"""Bootstrap CF tables with intervals, and species tables from individuals: time and peak memory.

    python bench/bootstrap_and_individuals.py [--quick] [--memory] [--data DIR] [--threads N]

Prints to standard output:
- `torvane quartets BOOT --bootstrap 200 -o FILE` on the 84,800 bootstrap trees of the mammal data
  (424 genes x 200 replicates, every quartet of 37 taxa), end to end in a child process, with its peak
  RSS; then the same steps in this process one by one (counting the replicates, the intervals, the CSV);
- species_table on PhyloNetworks' alleles example and on simulated gene trees of 50 species x 4
  individuals (1,000 genes; 100 with --quick), both weightings, with the individual 4-tuples counted.
- small inputs with large tables, each command in a child process under an address-space limit
  (--limit-gib, default 6), with its time and peak RSS: 1KP (103 taxa, 424 trees with missing taxa)
  and aster-sim201 (201 taxa, 50 trees) without a map, with a map naming one individual, and with
  one naming two individuals of one species; the first
  2,000 and 10,000 mammal bootstrap trees as 2,000 and 10,000 replicates of one gene (every quartet
  of 37 taxa). --memory runs these alone.
Figures are reported, never asserted.
"""
import argparse
import io
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import required_data_dir  # noqa: E402


BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)




def bootstrap(data, threads, limit_gib):
    path = os.path.join(data, "song-mammals", "song_mammals.424genes.bs-trees.tre.gz")
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cfci.csv")
        seconds, peak, failure = measured([sys.executable, "-m", "torvane_tools", "quartets", path, "--bootstrap", "200", "--threads",
                                           str(threads), "-q", "-o", out], int(limit_gib * (1 << 30)))
        if failure:
            sys.exit(failure)
        with open(out) as table:
            rows = sum(1 for _ in table) - 1
    print("## Bootstrap CFs with 95% intervals: {} (84,800 trees, 200 replicates)\n".format(os.path.basename(path)))
    print("| step | seconds |")
    print("|---|---|")
    print("| `torvane quartets --bootstrap 200 --threads {}` end to end ({:,} rows) | {:.2f} |".format(threads, rows, seconds))

    from torvane_tools.phylogeny.bootstrap import count_replicates
    from torvane_tools.tables.counting import csv_chunks

    started = time.perf_counter()
    table = count_replicates(path, 200, threads=threads)
    counted = time.perf_counter()
    table.count(0, table.rows, threads)
    intervals = time.perf_counter()
    size = sum(len(text) for _, text in csv_chunks(table, threads))
    written = time.perf_counter()
    print("| read, load and count the 200 replicates | {:.2f} |".format(counted - started))
    print("| intervals of every quartet | {:.2f} |".format(intervals - counted))
    print("| intervals and CSV text ({:.1f} MB) | {:.2f} |".format(size / 1e6, written - intervals))
    print("\npeak RSS of the command: {:.0f} MB\n".format(peak))


def simulated_trees(species, individuals, genes, seed):
    """Random gene trees in which each species' individuals tend to cluster: a random tree of each
    species' individuals joined into a random tree of species, with a few individuals moved."""
    rng = random.Random(seed)
    lines = []
    for _ in range(genes):
        clades = []
        for s in range(species):
            members = ["sp{:02d}_{}".format(s, i) for i in range(individuals)]
            clades.append(members)
        # Incomplete lineage sorting, roughly: a quarter of the individuals leave their species' clade.
        loose = []
        for members in clades:
            for name in list(members):
                if rng.random() < 0.25 and len(members) > 1:
                    members.remove(name)
                    loose.append(name)
        nodes = [join(rng, members) for members in clades] + loose
        lines.append(join(rng, nodes) + ";")
    mapping = {"sp{:02d}_{}".format(s, i): "sp{:02d}".format(s) for s in range(species) for i in range(individuals)}
    return lines, mapping


def join(rng, nodes):
    nodes = list(nodes)
    while len(nodes) > 1:
        a, b = rng.sample(range(len(nodes)), 2)
        joined = "({},{})".format(nodes[a], nodes[b])
        nodes = [node for i, node in enumerate(nodes) if i not in (a, b)] + [joined]
    return nodes[0]


def species(data, threads, genes):
    import resource

    from torvane_tools.phylogeny.individuals import species_table

    species_table(os.path.join(data, "phylonetworks-alleles", "genetrees_alleletips.tre"), {})  # the kernels' first-use timing
    print("## Species tables from individuals\n")
    print("| trees | weighting | species quartets | individual 4-tuples x trees | seconds |")
    print("|---|---|---|---|---|")
    alleles = os.path.join(data, "phylonetworks-alleles", "genetrees_alleletips.tre")
    mapping = os.path.join(data, "peer_expectations", "phylonetworks-alleles__mappingIndividuals.csv")
    for by_individual in (False, True):
        started = time.perf_counter()
        table = species_table(alleles, mapping, weight_by_individual=by_individual, threads=threads)
        print("| alleles example (16 genes, 7 tips) | {} | {} | {:,} | {:.3f} |".format(
            "by individual" if by_individual else "gene weighs 1", len(table), 16 * (4 * 3 + 1), time.perf_counter() - started))
    lines, names = simulated_trees(50, 4, genes, seed=5)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "simulated.tre")
        with io.open(path, "w") as out:
            out.write("\n".join(lines) + "\n")
        for by_individual in (False, True):
            started = time.perf_counter()
            table = species_table(path, names, weight_by_individual=by_individual, threads=threads)
            seconds = time.perf_counter() - started
            tuples = 230300 * 4 ** 4 * genes
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            print("| simulated 50 species x 4 individuals, {:,} genes | {} | {:,} | {:,} | {:.2f} ({:.3f} ns per tuple and tree on {} threads; peak RSS so far {:.0f} MB) |".format(
                genes, "by individual" if by_individual else "gene weighs 1", len(table), tuples, seconds, seconds / tuples * 1e9,
                threads or os.cpu_count(), peak))
    print()


def measured(command, limit):
    """(seconds, peak RSS in MB, the last line of standard error when the command failed) of a child
    process whose address space is limited to `limit` bytes; its standard output is dropped."""
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    started = time.perf_counter()
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=limited)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8
        seconds = time.perf_counter() - started
        errors.seek(0)
        lines = errors.read().decode("utf-8", "replace").strip().splitlines()
    failure = None if child.returncode == 0 else "exit {}: {}".format(child.returncode, lines[-1] if lines else "")
    return seconds, usage.ru_maxrss / 1024, failure


def memory(data, threads, limit_gib):
    limit = int(limit_gib * (1 << 30))
    command = [sys.executable, "-m", "torvane_tools", "quartets", "-q", "--threads", str(threads)]
    print("## Small inputs, large tables (each a child process limited to {:g} GiB of address space)\n".format(limit_gib))
    print("| input | command | seconds | peak RSS MB | outcome |")
    print("|---|---|---|---|---|")

    def report(what, arguments):
        seconds, peak, failure = measured(command + arguments, limit)
        print("| {} | `torvane quartets {}` | {:.2f} | {:.0f} | {} |".format(
            what, " ".join(os.path.basename(a) for a in arguments), seconds, peak, failure or "ok"), flush=True)

    with tempfile.TemporaryDirectory() as folder:
        one = os.path.join(folder, "one_individual.csv")
        two = os.path.join(folder, "two_individuals.csv")
        for name, path, individuals in [
            ("1KP, 103 taxa, 424 trees", os.path.join(data, "1kp-plants", "1KP-genetrees.tre"), ("Amborella_trichopoda", "Selaginella_moellendorffii_genome")),
            ("aster-sim201, 201 taxa, 50 trees", os.path.join(data, "aster-sim201", "estimatedgenetre.nw"), ("0", "1")),
        ]:
            with io.open(one, "w") as out:
                out.write("species,individual\nS,{}\n".format(individuals[0]))
            with io.open(two, "w") as out:
                out.write("species,individual\nS,{}\nS,{}\n".format(*individuals))
            report(name, [path])
            report(name, [path, "--species-map", one])
            report(name, [path, "--species-map", two])
        import gzip

        with gzip.open(os.path.join(data, "song-mammals", "song_mammals.424genes.bs-trees.tre.gz"), "rt") as source:
            lines = [next(source) for _ in range(10000)]
        for replicates in (2000, 10000):
            path = os.path.join(folder, "boot{}.tre".format(replicates))
            with io.open(path, "w") as out:
                out.write("".join(lines[:replicates]))
            report("{:,} mammal bootstrap trees ({:.0f} KB), 66,045 quartets".format(replicates, os.path.getsize(path) / 1e3),
                   [path, "--bootstrap", str(replicates)])
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="100 simulated genes instead of 1,000")
    parser.add_argument("--data", help="the shared data folder")
    parser.add_argument("--threads", type=int, default=0, help="worker threads (default 0: every core)")
    parser.add_argument("--memory", action="store_true", help="only the small inputs with large tables")
    parser.add_argument("--limit-gib", type=float, default=6, help="address-space limit of each of those commands")
    args = parser.parse_args()
    data = str(required_data_dir(args.data))
    memory(data, args.threads, args.limit_gib)
    if args.memory:
        return
    bootstrap(data, args.threads, args.limit_gib)
    species(data, args.threads, 100 if args.quick else 1000)


if __name__ == "__main__":
    main()
