"""Gene-family trees: rooting and tagging, decomposition into single-copy trees, ASTRAL-Pro's support.

    python bench/families.py [--data DIR] [--families N] [--species S] [--max-leaves L] [--quick]

Prints to standard output, on one core of this machine (best of three for the small file):
- tag_duplications and decompose on multitree.nw (1,000 families, 26 species, ASTER's example), beside
  DISCO 1.4.0's time on that file as peer_expectations/multicopy/README.md gives it (measured on another
  machine, one core of an AMD EPYC), and the decomposition's agreement with DISCO's trees;
- ASTRAL-Pro's branch support and score of astral-pro3's species tree of multitree.nw, beside astral-pro3's
  own time for its scoring run (-C -c ... -u 2) from the same README, the same through `torvane score
  --multicopy astral-pro` as a command, and its species quartet table;
- the same steps on N simulated families (default 10,000) of a random species tree of S species (100):
  each family grows down the species tree from one copy, a copy duplicating on a branch with chance 0.2 and
  being lost with chance 0.05, families of more than L leaves (500) or fewer than 4 drawn again.
Figures are reported, never asserted.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import required_data_dir  # noqa: E402

from torvane_tools.phylogeny.astral_pro import astral_pro_branch_support, astral_pro_quartets, astral_pro_score  # noqa: E402
from torvane_tools.phylogeny.families import iter_tagged, read_families, single_copy_trees, tag_duplications  # noqa: E402


def best_of(repeats, work):
    best, result = float("inf"), None
    for _ in range(repeats):
        started = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - started)
    return best, result


def peer_seconds(readme, row):
    """The seconds a row of the expectations README gives (its last column but one ends in ' s')."""
    for line in readme.splitlines():
        if line.startswith("| `{}".format(row)):
            found = re.findall(r"([\d.]+) s\b", line)
            if found:
                return float(found[-1])
    return float("nan")


def random_species_tree(rng, species):
    """A random rooted binary tree by joining random pairs: (name, []) a leaf, (None, [left, right]) a node."""
    nodes = [("s{:03d}".format(i), []) for i in range(species)]
    while len(nodes) > 1:
        a, b = rng.sample(range(len(nodes)), 2)
        joined = (None, [nodes[a], nodes[b]])
        nodes = [node for index, node in enumerate(nodes) if index not in (a, b)] + [joined]
    return nodes[0]


def grow_family(rng, species_tree, max_leaves, duplication=0.2, loss=0.05):
    """Newick text of one family grown down the species tree, or None when it has more than max_leaves leaves."""
    leaves = [0]

    def down(node):
        # A copy entering a branch: lost, duplicated (two copies go on), or passed on.
        draw = rng.random()
        if draw < loss:
            return None
        if draw < loss + duplication:
            parts = [part for part in (down(node), down(node)) if part is not None]
            return parts[0] if len(parts) == 1 else "({},{})".format(*parts) if parts else None
        name, children = node
        if not children:
            leaves[0] += 1
            if leaves[0] > max_leaves:
                raise OverflowError
            return "{}_{}".format(name, leaves[0])
        parts = [part for part in (down(children[0]), down(children[1])) if part is not None]
        return parts[0] if len(parts) == 1 else "({},{})".format(*parts) if parts else None

    try:
        text = down(species_tree)
    except OverflowError:
        return None
    return None if text is None or leaves[0] < 4 else text + ";"


def simulated(path, families, species, max_leaves, seed=1):
    rng = random.Random(seed)
    tree = random_species_tree(rng, species)
    sys.setrecursionlimit(100000)
    leaves = 0
    with open(path, "w") as out:
        written = 0
        while written < families:
            text = grow_family(rng, tree, max_leaves)
            if text is None:
                continue
            out.write(text + "\n")
            leaves += text.count(",") + 1
            written += 1
    return leaves


def score_command(species_tree, families):
    """`torvane score --multicopy astral-pro` run as a user runs it, the interpreter's start included."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "species.tre")
        with open(path, "w") as out:
            out.write(species_tree + "\n")
        subprocess.run([sys.executable, "-m", "torvane_tools", "score", path, families, "--multicopy", "astral-pro",
                        "--quartet-score", "--threads", "1", "-q", "-o", os.path.join(folder, "annotated.tre")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def decompose_all(path, **species):
    return sum(len(single_copy_trees(tagging)) for tagging in iter_tagged(path, **species))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", help="the shared data folder")
    parser.add_argument("--families", type=int, default=10000)
    parser.add_argument("--species", type=int, default=100)
    parser.add_argument("--max-leaves", type=int, default=500)
    parser.add_argument("--quick", action="store_true", help="1,000 simulated families")
    args = parser.parse_args()
    data = required_data_dir(args.data)
    families = 1000 if args.quick else args.families
    multitree = str(data / "aster-multicopy26" / "multitree.nw")
    peers = data / "peer_expectations" / "multicopy"
    readme = (peers / "README.md").read_text()
    disco_seconds = peer_seconds(readme, "disco-1.4.0-multitree.trees")
    astral_seconds = peer_seconds(readme, "astral-pro3-u2.tre")

    print("| data | step | torvane (s) | peer (s) | note |")
    print("|---|---|---:|---:|---|")
    read, _ = best_of(3, lambda: sum(1 for _ in read_families(multitree)))
    print("| multitree.nw | read the 1,000 families | {:.3f} | | |".format(read))
    tag, tagged = best_of(3, lambda: tag_duplications(multitree))
    print("| multitree.nw | tag_duplications | {:.3f} | | {} duplications |".format(tag, sum(t.duplications for t in tagged)))
    split, count = best_of(3, lambda: decompose_all(multitree))
    expected = sum(1 for line in (peers / "disco-1.4.0-multitree.trees").open() if line.strip())
    print("| multitree.nw | decompose (read, tag, cut, write) | {:.3f} | {:.2f} | DISCO 1.4.0 (README); {} trees, DISCO {} |".format(
        split, disco_seconds, count, expected))
    species_tree = re.sub(r"'\[[^\]]*\]'", "", (peers / "astral-pro3-u2.tre").read_text().strip())

    def support():
        rooted = list(iter_tagged(multitree, astral_seed=233))
        return astral_pro_branch_support(species_tree, rooted), astral_pro_score(species_tree, rooted)

    scored, (branches, (score, total)) = best_of(1, support)
    print("| multitree.nw | ASTRAL-Pro branch support and score of its species tree | {:.2f} | {:.1f} | astral-pro3 -C -u 2 (README); "
          "{} branches, score {:.0f} of {:.0f} |".format(scored, astral_seconds, len(branches), score, total))
    command, _ = best_of(1, lambda: score_command(species_tree, multitree))
    print("| multitree.nw | torvane score --multicopy astral-pro --quartet-score --threads 1 (the command, start to end) | "
          "{:.2f} | {:.1f} | astral-pro3 -C -u 2 (README) |".format(command, astral_seconds))
    rooted = list(iter_tagged(multitree, astral_seed=233))
    table, (names, quartets, _) = best_of(1, lambda: astral_pro_quartets(rooted))
    print("| multitree.nw | ASTRAL-Pro quartet table (every quartet of {} species) | {:.1f} | | {:,} quartets |".format(
        len(names), table, len(quartets)))

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "families.tre")
        started = time.perf_counter()
        leaves = simulated(path, families, args.species, args.max_leaves)
        made = time.perf_counter() - started
        label = "simulated {:,} x {} species (<= {} leaves, {:,} leaves in all)".format(families, args.species, args.max_leaves, leaves)
        print("| {} | simulate (not torvane) | {:.1f} | | |".format(label, made))
        read, _ = best_of(1, lambda: sum(1 for _ in read_families(path)))
        print("| {} | read | {:.2f} | | |".format(label, read))
        tag, tagged = best_of(1, lambda: sum(t.duplications for t in iter_tagged(path, species_delimiter="_")))
        print("| {} | tag_duplications | {:.2f} | | {:,} duplications; {:.2f} µs a leaf |".format(label, tag, tagged, tag / leaves * 1e6))
        split, count = best_of(1, lambda: decompose_all(path, species_delimiter="_"))
        print("| {} | decompose | {:.2f} | {:.0f} | an estimate, not a run: DISCO's multitree.nw time scaled by leaves; {:,} trees |".format(
            label, split, disco_seconds * leaves / _leaves(multitree), count))


def _leaves(path):
    with open(path) as source:
        return sum(line.count(",") + 1 for line in source if line.strip())


if __name__ == "__main__":
    main()
