"""torvane against TreeSwift and against published figures, on real gene-tree files.

Taxon subsets are drawn at random in random slot order from a fixed seed
(override with TORVANE_CROSSCHECK_SEED); every failure message names the
seed, the subset and, for per-tree answers, the tree's line.
"""
import itertools
import json
import math
import os
import random
from pathlib import Path

import pytest

pytest.importorskip("treeswift")

import reference  # noqa: E402  (needs treeswift)
import torvane  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
DATA = REPO / "tests" / "data"
FILES = {
    "yeast": DATA / "yeast_rokas2003.tre",  # polytomies, no lengths
    "raxml": DATA / "phylonetworks_raxmltrees.tre",  # CRLF, root length :0.0
    "papionini": DATA / "papionini_vanderpool2020.tre",  # trees lacking taxa, 1e-06 lengths
    "t1_t9": REPO / "examples" / "gene_trees_t1_t9.tre",  # ultrametric
}
SEED = int(os.environ.get("TORVANE_CROSSCHECK_SEED", "20240607"))
SUBSETS_PER_SIZE = 8
SHOWN_MISMATCHES = 5

_loaded = {}
_answers = {}


def loaded(name):
    """The file loaded by torvane and parsed by the reference, once per session."""
    if name not in _loaded:
        _loaded[name] = (torvane.TreeSet(str(FILES[name])), reference.read_gene_trees(FILES[name]))
    return _loaded[name]


def drawn_subsets(name):
    """Taxon tuples of 4 and 5 in random slot order; all of them when there are few."""
    taxa = sorted(loaded(name)[0].taxa())
    rng = random.Random("{}/{}".format(SEED, name))
    subsets = []
    for size in (4, 5):
        every = list(itertools.combinations(taxa, size))
        for names in rng.sample(every, min(SUBSETS_PER_SIZE, len(every))):
            names = list(names)
            rng.shuffle(names)
            subsets.append(tuple(names))
    return subsets


def reference_answers(name, names):
    """Per tree: the reference's code for `names` and, for five names, the pair path lengths."""
    key = (name, names)
    if key not in _answers:
        trees = loaded(name)[1]
        if len(names) == 4:
            _answers[key] = ([tree.quartet_code(names) for tree in trees], None)
        else:
            _answers[key] = ([tree.quintet_code(names) for tree in trees], [tree.pair_distances(names) for tree in trees])
    return _answers[key]


def report(mismatches):
    lines = ["seed {}: {} mismatches, first {}:".format(SEED, len(mismatches), SHOWN_MISMATCHES)]
    lines.extend("  " + line for line in mismatches[:SHOWN_MISMATCHES])
    return "\n".join(lines)


def distances_agree(got, expected):
    if got is None or expected is None:
        return got is None and expected is None
    return len(got) == 10 and all(math.isclose(g, e, rel_tol=1e-9, abs_tol=1e-12) for g, e in zip(got, expected))


@pytest.mark.parametrize("name", sorted(FILES))
def test_file_reads_the_same_trees_and_taxa(name):
    ts, trees = loaded(name)
    assert len(ts) == len(trees)
    first_seen = []
    for tree in trees:
        first_seen.extend(n for n in tree.names_left_to_right() if n not in first_seen)
    assert ts.taxa() == first_seen


@pytest.mark.parametrize("name", sorted(FILES))
def test_each_tree_answers_like_treeswift(name):
    ts, trees = loaded(name)
    mismatches = []
    for names in drawn_subsets(name):
        codes, distances = reference_answers(name, names)
        for index, tree in enumerate(ts):
            if len(names) == 4:
                got = tree.retrieve_quartet_type(names)
                if got != codes[index]:
                    mismatches.append("quartet {} tree {} {}: torvane {} treeswift {}".format(
                        names, index, trees[index].newick, got, codes[index]))
                continue
            got = tree.retrieve_quintet_type(names)
            if got != codes[index]:
                mismatches.append("quintet {} tree {} {}: torvane {} treeswift {}".format(
                    names, index, trees[index].newick, got, codes[index]))
            got = tree.retrieve_all_pairs_distance(names)
            if not distances_agree(got, distances[index]):
                mismatches.append("distances {} tree {} {}: torvane {} treeswift {}".format(
                    names, index, trees[index].newick, got, distances[index]))
    assert not mismatches, report(mismatches)


@pytest.mark.parametrize("name", sorted(FILES))
def test_tallies_and_profiles_match_treeswift(name):
    ts = loaded(name)[0]
    mismatches = []
    for names in drawn_subsets(name):
        codes, distances = reference_answers(name, names)
        if len(names) == 4:
            got, expected = ts.tally_single_quartet(names), reference.tally(codes, 3)
        else:
            got, expected = ts.tally_single_quintet(names), reference.tally(codes, 15)
            profile = ts.coalesence_times_by_topology(names)
            expected_profile = reference.coalescence_profile(codes, distances)
            if profile != pytest.approx(expected_profile, rel=1e-9, abs=1e-12):
                mismatches.append("profile {}: torvane {} treeswift {}".format(names, profile, expected_profile))
        if got != expected:
            mismatches.append("tally {}: torvane {} treeswift {}".format(names, got, expected))
    assert not mismatches, report(mismatches)


def peer_quartets(stem):
    with open(str(DATA / (stem + ".peer.json"))) as handle:
        return json.load(handle)["quartets"]


def mscquartets_values(counts, holders):
    """MSCquartets' resolved table spreads a set's unresolved trees evenly over its three topologies."""
    unresolved = holders - sum(counts)
    return [count + unresolved / 3.0 for count in counts]


def snaq_values(counts, holders):
    """PhyloNetworks' concordance factors: each topology's share of the resolved trees."""
    resolved = float(sum(counts))
    return [count / resolved for count in counts]


# Tolerances: MSCquartets' values are stored doubles; PhyloNetworks' are printed to 6 significant digits.
PEERS = [("yeast", "yeast_rokas2003", mscquartets_values, 1e-9), ("raxml", "phylonetworks_raxmltrees", snaq_values, 5e-7)]


@pytest.mark.parametrize("name, stem, convert, tolerance", PEERS, ids=[peer[0] for peer in PEERS])
def test_quartet_tallies_match_published_figures(name, stem, convert, tolerance):
    ts, trees = loaded(name)
    mismatches = []
    for quartet in peer_quartets(stem):
        names = tuple(quartet["taxa"])
        published = [quartet["counts_or_cf"][key] for key in ("12|34", "13|24", "14|23")]
        holders = sum(1 for tree in trees if tree.holds(names))
        if "ngenes" in quartet:
            assert holders == quartet["ngenes"], names
        # The reference must agree with the peer too, or it is not fit to judge torvane.
        sources = [("torvane", ts.tally_single_quartet(names)),
                   ("treeswift", reference.tally([tree.quartet_code(names) for tree in trees], 3))]
        for source, counts in sources:
            values = convert(counts, holders)
            if any(abs(v - p) > tolerance for v, p in zip(values, published)):
                mismatches.append("{} {}: counts {} give {}, published {}".format(source, names, counts, values, published))
    assert not mismatches, report(mismatches)


# Each resolved five-taxon tree ((p,q),m,(r,s)) by code, and eight rooted ways of writing it.
QUINTETS = [((0, 1), 2, (3, 4)), ((0, 1), 3, (2, 4)), ((0, 1), 4, (2, 3)),
            ((0, 2), 1, (3, 4)), ((0, 2), 3, (1, 4)), ((0, 2), 4, (1, 3)),
            ((0, 3), 1, (2, 4)), ((0, 3), 2, (1, 4)), ((0, 3), 4, (1, 2)),
            ((0, 4), 1, (2, 3)), ((0, 4), 2, (1, 3)), ((0, 4), 3, (1, 2)),
            ((1, 2), 0, (3, 4)), ((1, 3), 0, (2, 4)), ((1, 4), 0, (2, 3))]
QUINTET_ROOTINGS = ["(({p},{q}),{m},({r},{s}));", "(({p},{q}),({m},({r},{s})));", "((({p},{q}),{m}),({r},{s}));",
                    "({m},(({p},{q}),({r},{s})));", "({p},({q},({m},({r},{s}))));", "({q},({p},({m},({r},{s}))));",
                    "({r},({s},({m},({p},{q}))));", "({s},({r},({m},({p},{q}))));"]
QUARTETS = [((0, 1), (2, 3)), ((0, 2), (1, 3)), ((0, 3), (1, 2))]
QUARTET_ROOTINGS = ["(({p},{q}),({r},{s}));", "({p},({q},({r},{s})));", "({s},({r},({p},{q})));",
                    "(({p},{q}),{r},{s});", "({p},{q},({r},{s}));"]


def test_reference_and_torvane_follow_the_code_tables(tmp_path):
    """Anchors the reference to the code definitions, so that agreement on real files means something."""
    rng = random.Random("{}/tables".format(SEED))
    names = tuple(rng.sample(["Ann", "Bo", "Cy", "Di", "Ed", "Flo"], 5))
    cases = []
    for code, ((p, q), m, (r, s)) in enumerate(QUINTETS):
        slots = dict(p=names[p], q=names[q], m=names[m], r=names[r], s=names[s])
        cases.extend((text.format(**slots), names, code) for text in QUINTET_ROOTINGS)
    for code, ((p, q), (r, s)) in enumerate(QUARTETS):
        slots = dict(p=names[p], q=names[q], r=names[r], s=names[s])
        cases.extend((text.format(**slots), names[:4], code) for text in QUARTET_ROOTINGS)
    path = tmp_path / "tables.tre"
    path.write_text("".join(newick + "\n" for newick, _, _ in cases))
    ts = torvane.TreeSet(str(path))
    mismatches = []
    for index, (newick, slot_names, code) in enumerate(cases):
        tree = reference.GeneTree(newick)
        if len(slot_names) == 5:
            got = (ts[index].retrieve_quintet_type(slot_names), tree.quintet_code(slot_names))
        else:
            got = (ts[index].retrieve_quartet_type(slot_names), tree.quartet_code(slot_names))
        if got != (code, code):
            mismatches.append("{} over {}: code {}, torvane and treeswift gave {}".format(newick, slot_names, code, got))
    assert not mismatches, report(mismatches)
