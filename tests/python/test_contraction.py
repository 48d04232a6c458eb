"""Contracting poorly supported or short branches while loading: small cases
against the tree the contraction must give, the published BS10 file of the
1KP plants against its source contracted at 10, and real files against
TreeSwift's contraction of the same trees."""

import itertools
import os
import random
import statistics

import pytest

pytest.importorskip("treeswift")

import reference  # noqa: E402  (needs treeswift)
import torvane  # noqa: E402
from conftest import shared_data_dir  # noqa: E402

SEED = int(os.environ.get("TORVANE_CROSSCHECK_SEED", "20240607"))


def every_answer(ts):
    """Per tree, the codes and path lengths of every four and five of the taxa
    in every slot order that matters: two small trees with equal answers are
    the same tree."""
    seen = [ts.taxa()]
    for names in itertools.combinations(sorted(ts.taxa()), 5):
        seen.extend((t.retrieve_quintet_type(names), t.retrieve_all_pairs_distance(names)) for t in ts)
    for names in itertools.combinations(sorted(ts.taxa()), 4):
        seen.extend(t.retrieve_quartet_type(names) for t in ts)
    return seen


# (text, options, the tree the contraction gives)
CASES = [
    # A support at most the limit goes, "at most" included, in any spelling of the number.
    ("((a,b)5,c,(d,e)90);", dict(contract_support=10), "(a,b,c,(d,e));"),
    ("((a,b)10,c,(d,e)1e1,(f,g)10.000001);", dict(contract_support=10), "(a,b,c,d,e,(f,g));"),
    ("((a,b)-inf,c,(d,e)nan);", dict(contract_support=0), "(a,b,c,(d,e));"),
    # Leaves are never contracted, numbers though their labels are.
    ("((1,2)50,3,(4,5)5);", dict(contract_support=10), "((1,2),3,4,5);"),
    # A label that is not wholly a number is no support; strict reading trims the blanks around one.
    ("((a,b)x5,c,(d,e)100/100,(f,g)5 );", dict(contract_support=1000), "((a,b),c,(d,e),f,g);"),
    ("((a,b)x5,c,(d,e)100/100,(f,g)5 );", dict(contract_support=1000, strict=False), "((a,b),c,(d,e),(f,g));"),
    # support_field picks a field of a slash-separated label; a label without that field is no support.
    ("((a,b)5/90,c,(d,e)90/5,(f,g)5);", dict(contract_support=10, support_field=1), "(a,b,c,(d,e),f,g);"),
    ("((a,b)5/90,c,(d,e)90/5,(f,g)5);", dict(contract_support=10, support_field=2), "((a,b),c,d,e,(f,g));"),
    ("((a,b)1/2/3,c,(d,e)9/9/30,f);", dict(contract_support=10, support_field=3), "(a,b,c,(d,e),f);"),
    # The root's own label counts for nothing.
    ("((a,b)90,(c,d)90)5;", dict(contract_support=10), "((a,b),(c,d));"),
    # A chain of picked nodes goes at once, on the text's own supports.
    ("((((a,b)1,c)2,d)3,e);", dict(contract_support=10), "(a,b,c,d,e);"),
    ("(((a,b)90,c)2,(d,e)3);", dict(contract_support=10), "((a,b),c,d,e);"),
    # The children take the contracted branch's length, so root distances stay.
    ("((a:1,b:2)5:0.5,c:3,(d:1,e:1)90:2);", dict(contract_support=10), "(a:1.5,b:2.5,c:3,(d:1,e:1):2);"),
    ("(((a:1,b:1)1:1,c:1)1:1,d:1,e:1);", dict(contract_support=10), "(a:3,b:3,c:2,d:1,e:1);"),
    # Lengths: at most the limit, negative ones too; a branch given no length stays.
    ("((a:1,b:1):0,c:1,(d:1,e:1):0.5);", dict(contract_length=0), "(a:1,b:1,c:1,(d:1,e:1):0.5);"),
    ("((a,b):1e-9,c,(d,e):-0.5,(f,g));", dict(contract_length=0), "((a,b):1e-9,c,d:-0.5,e:-0.5,(f,g));"),
    ("((a,b):1e-9,c,(d,e):2e-9);", dict(contract_length=1e-9), "(a:1e-9,b:1e-9,c,(d,e):2e-9);"),
    ("((a,b),c,(d,e));", dict(contract_length=0), "((a,b),c,(d,e));"),
    # Either reason suffices.
    ("((a,b)95:0,c,(d,e)5:1,(f,g)95:1);", dict(contract_support=10, contract_length=0),
     "(a:0,b:0,c,d:1,e:1,(f,g):1);"),
]


@pytest.mark.parametrize("text, options, expected", CASES, ids=[case[0] for case in CASES])
def test_contraction_cases(text, options, expected):
    contracted = torvane.TreeSet.from_newick(text, **options)
    assert every_answer(contracted) == every_answer(torvane.TreeSet.from_newick(expected))


def test_nothing_is_contracted_below_every_support_and_length():
    text = "((a:1,b:2)5:0.5,c:3,(d:0,e:1)90:0);"
    plain = every_answer(torvane.TreeSet.from_newick(text))
    assert every_answer(torvane.TreeSet.from_newick(text, contract_support=4.99, contract_length=-1)) == plain


def test_contraction_keeps_the_unattached_part_absent():
    # After a ',' at the top level the rest of the line is not attached; it stays absent.
    contracted = torvane.TreeSet.from_newick("((a:1,b)5:2,c,(d,e)),(f,g);", strict=False, contract_support=10)[0]
    expected = torvane.TreeSet.from_newick("(a:3,b:2,c,(d,e));")[0]
    five = ("a", "b", "c", "d", "e")
    assert contracted.retrieve_quintet_type(five) == expected.retrieve_quintet_type(five)
    assert contracted.retrieve_all_pairs_distance(five) == expected.retrieve_all_pairs_distance(five)
    assert contracted.retrieve_all_pairs_distance(("a", "b", "c", "d", "f")) is None


def test_nexus_trees_are_contracted_too():
    nexus = "#NEXUS\nbegin trees;\ntree one = [&R] ((a,b)5,c,(d,e)90);\nend;\n"
    contracted = torvane.TreeSet.from_newick(nexus, contract_support=10)
    assert every_answer(contracted) == every_answer(torvane.TreeSet.from_newick("(a,b,c,(d,e));"))


def shared(relative):
    folder = shared_data_dir()
    if folder is None or not (folder / relative).exists():
        pytest.skip("no shared data folder with {}".format(relative))
    return folder / relative


def drawn_names(taxa, rng, count=40):
    taxa = sorted(taxa)
    return [tuple(rng.sample(taxa, 5)) for _ in range(count)]


def test_1kp_contracted_at_10_is_the_published_bs10_file():
    source = shared("1kp-plants/1KP-genetrees.tre")
    published = torvane.TreeSet(str(shared("1kp-plants/1KP-genetrees-BS10.tre")))
    contracted = torvane.TreeSet.load(source, contract_support=10)
    uncontracted = torvane.TreeSet(str(source))
    assert len(contracted) == len(published) == 424
    assert contracted.taxa() == published.taxa()
    rng = random.Random("{}/bs10".format(SEED))
    differs = False
    for names in drawn_names(published.taxa(), rng):
        assert contracted.tally_single_quintet(names) == published.tally_single_quintet(names), (SEED, names)
        assert contracted.tally_single_quartet(names[:4]) == published.tally_single_quartet(names[:4]), (SEED, names)
        codes = [t.retrieve_quintet_type(names) for t in contracted]
        assert codes == [t.retrieve_quintet_type(names) for t in published], (SEED, names)
        differs = differs or codes != [t.retrieve_quintet_type(names) for t in uncontracted]
    assert differs, "contraction at 10 changed nothing the drawn quintets show"


def lines_within(path, budget):
    """The first lines of a file, up to `budget` bytes."""
    lines = []
    size = 0
    with open(str(path), encoding="utf-8") as handle:
        for line in handle:
            size += len(line)
            if size > budget and lines:
                break
            lines.append(line.rstrip("\r\n"))
    return lines


# Files with numeric supports (contracted at their median support) or zero-length branches.
PEER_FILES = [
    ("1kp-plants/1KP-genetrees.tre", "support"),
    ("nomiinae-bees/nomiinae_gene_trees.tre", "support"),
    ("netcs-sim50/gt.trees", "support"),
    ("paleognaths-cloutier2019/UCE_minus_105_abayes_gene_trees_sorted.tre", "support"),
    ("aster-sim201/estimatedgenetre.nw", "support"),
    ("qr-avian/test.tre", "support"),
    ("aster-plants375/gene.trees", "length"),
    ("paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre", "length"),
]


@pytest.mark.parametrize("relative, kind", PEER_FILES, ids=[entry[0] for entry in PEER_FILES])
def test_contraction_matches_treeswift_on_real_files(relative, kind):
    lines = lines_within(shared(relative), 150000)
    if kind == "support":
        labels = [float(node.label) for line in lines for node in reference.GeneTree(line).tree.traverse_internal()
                  if node.label is not None and reference.SUPPORT.match(str(node.label))]
        options = dict(contract_support=statistics.median(labels))
    else:
        options = dict(contract_length=0.0)
    trees = []
    picked = 0
    for line in lines:
        tree = reference.GeneTree(line).tree
        picked += reference.contract(tree, support=options.get("contract_support"),
                                     length=options.get("contract_length"))
        trees.append(reference.GeneTree(line, tree))
    assert picked > 0, "nothing to contract in {}".format(relative)
    ts = torvane.TreeSet.from_newick(lines, **options)
    rng = random.Random("{}/{}".format(SEED, relative))
    mismatches = []
    for names in drawn_names(ts.taxa(), rng, count=12):
        codes = [tree.quintet_code(names) for tree in trees]
        quartets = [tree.quartet_code(names[:4]) for tree in trees]
        if ts.tally_single_quintet(names) != reference.tally(codes, 15):
            mismatches.append(("quintet tally", names))
        if ts.tally_single_quartet(names[:4]) != reference.tally(quartets, 3):
            mismatches.append(("quartet tally", names))
        for index, tree in enumerate(ts):
            if tree.retrieve_quintet_type(names) != codes[index]:
                mismatches.append(("quintet", names, index))
    assert not mismatches, "seed {}: {}".format(SEED, mismatches[:5])
