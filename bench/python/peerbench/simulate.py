"""Gene trees simulated under the multispecies coalescent, written once to the cache.

The species tree is itself a coalescent tree from msprime (times in generations,
on a population five times the gene trees' size, so its branches are long
enough for the gene trees to agree with it often but not always). Gene trees
with one haploid sample per species come from msprime.sim_ancestry on
Demography.from_species_tree. For 1,000 species that takes msprime about ten
seconds per gene tree on its 1,999-population bookkeeping, so that set is drawn
by the few lines of `_censored_coalescent` instead: the same model, lineages
coalescing at rate k(k-1)/2 per Ne generations within each species branch and
passing on to the parent species at the branch's top.
"""

import os
import random
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass

GENE_POPULATION = 10_000
SPECIES_POPULATION = 5 * GENE_POPULATION
PRECISION = 6


@dataclass(frozen=True)
class Scale:
    taxa: int
    trees: int
    seed: int

    @property
    def file_name(self):
        return "msc-{}taxa-{}trees-seed{}.tre".format(self.taxa, self.trees, self.seed)

    @property
    def name(self):
        return "simulated: {:,} taxa x {:,} trees".format(self.taxa, self.trees)


FULL_SCALES = (Scale(50, 1_000, 1), Scale(1_000, 1_000, 2), Scale(20, 100_000, 3))
QUICK_SCALES = (Scale(20, 1_000, 4),)
MSPRIME_MAX_TAXA = 200


def _species_tree(msprime, scale):
    """(newick, nodes in postorder as (name or None, time, children)) of a coalescent tree."""
    simulated = msprime.sim_ancestry(
        samples=scale.taxa, ploidy=1, population_size=SPECIES_POPULATION, random_seed=scale.seed
    )
    tree = simulated.first()
    names = {u: "t{}".format(u + 1) for u in simulated.samples()}
    newick = tree.as_newick(node_labels=names)
    nodes = [(names.get(u), tree.time(u), tree.children(u)) for u in tree.nodes(order="postorder")]
    return newick, nodes, tree


def _msprime_chunk(job):
    import msprime

    scale, first, count = job
    newick, nodes, _tree = _species_tree(msprime, scale)
    demography = msprime.Demography.from_species_tree(newick, initial_size=GENE_POPULATION)
    species = [name for name, _time, _children in nodes if name is not None]
    replicates = msprime.sim_ancestry(
        samples={name: 1 for name in species},
        demography=demography,
        ploidy=1,
        num_replicates=count,
        random_seed=scale.seed * 1_000_003 + first,
        record_provenance=False,
    )
    lines = []
    for simulated in replicates:
        labels = {u: simulated.population(simulated.node(u).population).metadata["name"] for u in simulated.samples()}
        lines.append(simulated.first().as_newick(node_labels=labels, precision=PRECISION) + "\n")
    return "".join(lines)


def _censored_coalescent_chunk(job):
    import msprime

    scale, first, count = job
    _newick, species_nodes, tree = _species_tree(msprime, scale)
    parent_time = {u: tree.time(tree.parent(u)) if tree.parent(u) != -1 else float("inf") for u in tree.nodes()}
    postorder = list(tree.nodes(order="postorder"))
    rng = random.Random(scale.seed * 1_000_003 + first)
    lines = []
    for _ in range(count):
        lines.append(_censored_coalescent(tree, postorder, parent_time, rng) + "\n")
    return "".join(lines)


def _censored_coalescent(tree, postorder, parent_time, rng):
    """One gene tree as Newick: coalescence within each species branch, bottom up."""
    labels = []  # gene node -> leaf label or None
    children = []  # gene node -> (child, child) or ()
    times = []
    surviving = {}
    for species in postorder:
        if tree.is_leaf(species):
            labels.append("t{}".format(species + 1))
            children.append(())
            times.append(tree.time(species))
            lineages = [len(labels) - 1]
        else:
            lineages = [gene for child in tree.children(species) for gene in surviving.pop(child)]
        now = tree.time(species)
        top = parent_time[species]
        while len(lineages) > 1:
            k = len(lineages)
            now += rng.expovariate(k * (k - 1) / 2 / GENE_POPULATION)
            if now >= top:
                break
            i, j = rng.sample(range(k), 2)
            labels.append(None)
            children.append((lineages[i], lineages[j]))
            times.append(now)
            lineages[i] = len(labels) - 1
            lineages[j] = lineages[-1]
            lineages.pop()
        surviving[species] = lineages
    (root,) = surviving.popitem()[1]
    return _newick(root, labels, children, times)


def _newick(root, labels, children, times):
    parts = []
    stack = [(root, None)]  # (gene node, its parent), or (None, ",") / (node, ")") as markers
    while stack:
        node, parent = stack.pop()
        if parent == ",":
            parts.append(",")
            continue
        if parent == ")":
            parts.append(")")
            node, parent = node
        elif children[node]:
            parts.append("(")
            left, right = children[node]
            stack.extend((((node, parent), ")"), (right, node), (None, ","), (left, node)))
            continue
        else:
            parts.append(labels[node])
        if parent is not None:
            parts.append(":{:.{}f}".format(times[parent] - times[node], PRECISION))
    parts.append(";")
    return "".join(parts)


def generated(scale, cache_dir, workers):
    """Path of the simulated file for `scale`, simulated now if the cache lacks it."""
    path = os.path.join(cache_dir, "simulated", scale.file_name)
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    chunk = max(50, 200_000 // scale.taxa)  # trees per worker job: about 200,000 leaves
    jobs = [(scale, first, min(chunk, scale.trees - first)) for first in range(0, scale.trees, chunk)]
    simulate_chunk = _msprime_chunk if scale.taxa <= MSPRIME_MAX_TAXA else _censored_coalescent_chunk
    partial = path + ".partial"
    with open(partial, "w") as stream:
        if len(jobs) == 1 or workers <= 1:
            for job in jobs:
                stream.write(simulate_chunk(job))
        else:
            with ProcessPoolExecutor(max_workers=min(workers, len(jobs))) as pool:
                for text in pool.map(simulate_chunk, jobs):
                    stream.write(text)
    os.replace(partial, path)
    return path
