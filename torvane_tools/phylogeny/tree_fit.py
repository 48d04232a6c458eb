"""Observed quartet CFs of gene trees beside those a species tree predicts, with the T1 test of the
species tree's topology on every quartet, to find the quartets a species tree fits badly."""
from typing import Any, Dict

import numpy as np

from ..errors import InputError, checked_threads
from .expected_concordance import expected_cfs
from ..reading.loading import as_tree_set
from .branch_scoring import GeneTrees, score_species_tree

SPLITS = ("12|34", "13|24", "14|23")


def fit_table(species_tree: str, gene_trees: GeneTrees, *, convention: str = "phylonetworks", threads: int = 0) -> Any:
    """Per quartet of the gene trees' taxa (SNaQ order): the observed CFs of the trees that resolve it
    (CF12_34.., ngenes), the CFs `species_tree` predicts (expCF12_34..; its internal lengths in
    coalescent units, or, where it has none, the lengths ASTRAL's rule gives it from these gene
    trees), |observed - expected| at its largest (deviation), and MSCquartets' T1 test of the
    species tree's topology (p_T1, unresolved trees left out). A DataFrame (a dict without pandas).

    threads: worker threads, 0 (the default) for every usable core; the answer is the same for any number."""
    threads = checked_threads(threads)
    from ..statistics.quartet_testing import test_table
    from ..tables.counting import as_frame

    genes = as_tree_set(gene_trees)
    try:
        expected = expected_cfs(species_tree, convention=convention)
    except InputError as error:
        if "without a length" not in str(error):
            raise
        expected = expected_cfs(score_species_tree(species_tree, genes, threads=threads).newick(3), convention=convention)
    tested = test_table(genes, tree_test="T1", species_tree=species_tree, omit=True, threads=threads)
    columns: Dict[str, np.ndarray] = {key: np.asarray(tested[key]) for key in ("t1", "t2", "t3", "t4")}
    for key in ("t1", "t2", "t3", "t4"):
        if not np.array_equal(columns[key], np.asarray(expected[key])):
            raise InputError("the species tree's taxa are not the gene trees' taxa")
    counts = np.stack([np.asarray(tested[split], dtype=np.float64) for split in SPLITS], axis=1)
    genes_resolving = counts.sum(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        observed = counts / genes_resolving[:, None]
    predicted = np.stack([np.asarray(expected[key], dtype=np.float64) for key in ("CF12_34", "CF13_24", "CF14_23")], axis=1)
    for index, key in enumerate(("CF12_34", "CF13_24", "CF14_23")):
        columns[key] = observed[:, index]
    columns["ngenes"] = genes_resolving
    for index, key in enumerate(("expCF12_34", "expCF13_24", "expCF14_23")):
        columns[key] = predicted[:, index]
    columns["deviation"] = np.abs(observed - predicted).max(axis=1)
    columns["p_T1"] = np.asarray(tested["p_T1"], dtype=np.float64)
    return as_frame(columns)
