"""Inputs that look fine and used to give a wrong table without a word: IQ-TREE's x/y supports, a
support cutoff on the wrong scale, repeated leaf labels, quoted labels, a tree wrapped over two
lines, a TRANSLATE token given twice and Nexus after blank lines; through the loaders and the command."""
import re
import subprocess
import sys
import warnings

import pytest

import torvane
from conftest import answers
from datafiles import shared
from torvane_tools.cluster import tree_shards

PLANTS = "aster-plants375/gene.trees"  # IQ-TREE labels: SH-aLRT/UFBoot, 99.3/100
ABAYES = "paleognaths-cloutier2019/intron_abayes_gene_trees_sorted.tre"  # aBayes supports in [0, 1]
MULTICOPY = "aster-multicopy26/multitree.nw"
# A label of an internal node: what follows a ')' up to the next ':', ',', ')' or ';'.
INTERNAL_LABEL = re.compile(r"\)([^():,;\[]+)")


def field_only(text, field):
    """The text with each internal label cut at '/' and replaced by its field `field` (1-based), or
    removed when it has none: what support_field must read."""
    def keep(found):
        parts = found.group(1).split("/")
        return ")" + (parts[field - 1] if field <= len(parts) else "")
    return INTERNAL_LABEL.sub(keep, text)


def test_a_support_cutoff_that_reads_no_support_is_an_error_when_strict_and_a_warning_otherwise():
    path = shared(PLANTS)
    with pytest.raises(ValueError, match=r"the first is '99\.3/100'.*support_field=1 or 2"):
        torvane.TreeSet.load(path, contract_support=99)
    with pytest.warns(UserWarning, match="no label of the text's 15823 internal branches reads as a support"):
        lenient = torvane.TreeSet.load(path, strict=False, contract_support=99)
    assert answers(lenient) == answers(torvane.TreeSet(str(path)))  # nothing was contracted
    assert lenient.contraction_summary()["contracted"] == 0
    # No internal branch at all: nothing to read, nothing to say.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        torvane.TreeSet.from_newick("(a,b,c);\n", contract_support=10)
    with pytest.raises(ValueError, match=r"\(they have no labels\)"):
        torvane.TreeSet.from_newick("((a,b),c);\n", contract_support=10)


@pytest.mark.parametrize("field", [1, 2])
def test_support_field_contracts_as_the_text_with_that_field_alone(field):
    pytest.importorskip("treeswift")
    import reference
    import treeswift

    text = shared(PLANTS).read_text()
    chosen = torvane.TreeSet.from_newick(text, contract_support=90, support_field=field)
    rewritten = field_only(text, field)
    assert answers(chosen, subsets=4) == answers(torvane.TreeSet.from_newick(rewritten, contract_support=90), subsets=4)
    # The summary against TreeSwift's count of the same branches.
    branches = contracted = 0
    for line in rewritten.splitlines():
        tree = treeswift.read_tree_newick(line)
        branches += sum(1 for node in tree.traverse_preorder() if not node.is_root() and not node.is_leaf())
        contracted += reference.contract(tree, support=90)
    summary = chosen.contraction_summary()
    assert (summary["branches"], summary["contracted"]) == (branches, contracted)
    assert 0 < contracted < branches
    assert summary["max_support"] == 100.0


def test_a_cutoff_at_or_above_every_support_warns_with_the_counts():
    path = shared(ABAYES)
    with pytest.warns(UserWarning, match=r"contract_support=10 is at or above every support in the text \(the largest is 1\)"):
        trees = torvane.TreeSet.load(path, contract_support=10)
    summary = trees.contraction_summary()
    assert summary["contracted"] == summary["supports"] > 0
    assert summary["max_support"] == 1.0 and 0 < summary["min_support"] < 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        scaled = torvane.TreeSet.load(path, contract_support=0.95)
    assert 0 < scaled.contraction_summary()["contracted"] < summary["contracted"]
    assert torvane.TreeSet.load(path).contraction_summary() is None  # no contraction asked for
    assert torvane.TreeSet.load(path, contract_length=0).contraction_summary()["supports"] == summary["supports"]


@pytest.mark.parametrize("options, message", [
    (dict(), "line 2: label 'A' is on two leaves of the tree"),
    (dict(repeated_labels="error"), "line 2: label 'A' is on two leaves of the tree"),
    (dict(strict=False, repeated_labels="error"), "line 2: label 'A' is on two leaves of the tree"),
    (dict(repeated_labels="last"), None),
    (dict(strict=False), None),
])
def test_repeated_leaf_labels_are_refused_unless_asked_for(options, message):
    text = "(A,B,C,D);\n((A,B),(A,C),D,E);\n"
    if message is None:
        kept = torvane.TreeSet.from_newick(text, **options)
        assert answers(kept) == answers(torvane.TreeSet.from_newick(text, strict=False))
        # The later A, beside C, stands for the name: the first one's cherry with B is gone.
        assert kept[1].retrieve_quartet_type(("A", "C", "D", "E")) == 0
        assert kept[1].retrieve_quartet_type(("A", "B", "D", "E")) is None
    else:
        with pytest.raises(ValueError) as info:
            torvane.TreeSet.from_newick(text, **options)
        assert str(info.value) == message


def test_a_multicopy_gene_tree_file_is_refused_on_its_first_line():
    path = shared(MULTICOPY)
    with pytest.raises(ValueError, match=r"^line 1: label '[^']+' is on two leaves of the tree$"):
        torvane.TreeSet.load(path)
    assert answers(torvane.TreeSet.load(path, repeated_labels="last")) == answers(torvane.TreeSet(str(path)))


@pytest.mark.parametrize("options, error, message", [
    (dict(support_field=0), ValueError, "support_field must be a field number from 1 to 64, got 0"),
    (dict(support_field="2"), TypeError, "argument 'support_field': expected int or None, got str"),
    (dict(repeated_labels="first"), ValueError, "repeated_labels must be 'error' or 'last', got 'first'"),
])
def test_wrong_new_options_are_refused(options, error, message):
    with pytest.raises(error) as info:
        torvane.TreeSet.from_newick("(a,b);", contract_support=1, **options)
    assert str(info.value) == message


def test_strict_labels_are_unquoted_and_trimmed_as_newick_and_nexus_read_them():
    newick = torvane.TreeSet.from_newick("('A','it''s',b_c, d ,'e f');\n(A,'b_c',d,'it''s');\n")
    assert newick.taxa() == ["A", "it's", "b_c", "d", "e f"]
    nexus = torvane.TreeSet.from_newick(
        "#NEXUS\nbegin trees;\ntranslate 1 'A', 2 'it''s', 3 b_c;\ntree t = (1,2,3, d ,'e f');\nend;\n")
    assert nexus.taxa() == newick.taxa()
    assert torvane.TreeSet.from_newick("('A',A ,B);", strict=False).taxa() == ["'A'", "A ", "B"]
    with pytest.raises(ValueError, match=r"^line 1: text after the quoted label 'a'$"):
        torvane.TreeSet.from_newick("('a'b,c);")


def test_a_tree_wrapped_over_two_lines_is_named_by_its_first_line():
    with pytest.raises(ValueError) as info:
        torvane.TreeSet.from_newick("(a,b,c);\n((A,B),(C,\nD),E);\n")
    assert str(info.value) == "line 2: the tree does not end with ';' on its line"


def test_a_translate_token_given_twice_is_refused_on_its_line():
    text = "#NEXUS\nbegin trees;\ntranslate\n 1 A,\n 1 B;\ntree t = (1,2);\nend;\n"
    with pytest.raises(ValueError) as info:
        torvane.TreeSet.from_newick(text)
    assert str(info.value) == "line 5: TRANSLATE gives the token '1' twice"


NEXUS_BODY = b"#nexus\nbegin trees;\ntree t = (a,b,c);\nend;\n"


@pytest.mark.parametrize("prefix, nexus", [
    (b"", True),
    (b"\xef\xbb\xbf", True),
    (b"\n\n", True),
    (b"\xef\xbb\xbf \t\r\n\n  ", True),
    (b"\r\r\n \r", True),
    (b" " * 5000 + b"\n", True),  # past the first block the planner reads
    (b"\n\xef\xbb\xbf", False),  # a byte-order mark only at the very start
    (b"[comment]\n", False),
    (b"(a,b);\n", False),
])
def test_the_shard_planner_and_the_loader_tell_nexus_alike(prefix, nexus, tmp_path):
    path = tmp_path / "trees.nex"
    path.write_bytes(prefix + NEXUS_BODY)
    assert tree_shards.file_facts(str(path), "trees.nex").nexus is nexus
    assert tree_shards.is_nexus(prefix + NEXUS_BODY) is nexus
    if nexus:
        assert len(torvane.TreeSet.load(path)) == 1
    else:
        with pytest.raises(ValueError, match="not a Newick tree"):
            torvane.TreeSet.load(path)


def torvane_command(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


def test_the_command_refuses_unreadable_supports_and_reads_a_chosen_field():
    path = shared(PLANTS)
    refused = torvane_command("info", path, "--contract-support", 99, "-q")
    assert refused.returncode == 1 and refused.stdout == ""
    assert refused.stderr.count("\n") == 1
    assert "choose a field of these slash-separated labels with support_field=1 or 2" in refused.stderr
    chosen = torvane_command("quartets", path, "--taxa", ",".join(torvane.TreeSet(str(path)).taxa()[:8]),
                             "--contract-support", 99, "--support-field", 2, "--format", "counts", "-q")
    plain = torvane_command("quartets", path, "--taxa", ",".join(torvane.TreeSet(str(path)).taxa()[:8]),
                            "--format", "counts", "-q")
    assert chosen.returncode == 0 and chosen.stderr == ""
    assert chosen.stdout != plain.stdout


def test_the_command_warns_of_a_cutoff_above_every_support_and_says_how_many_went():
    done = torvane_command("info", shared(ABAYES), "--contract-support", 10, "-q")
    assert done.returncode == 0
    summary = torvane.TreeSet.load(shared(ABAYES), contract_length=-1).contraction_summary()
    assert done.stderr == (
        "torvane: warning: --contract-support 10 is at or above every support in {} (the largest is 1): "
        "{:,} of its {:,} internal branches were contracted\n".format(shared(ABAYES), summary["supports"], summary["branches"]))


def test_the_command_allows_repeated_labels_on_request():
    refused = torvane_command("quartets", shared(MULTICOPY), "-q", "--taxa", "3,4,5,6")
    assert refused.returncode == 1 and refused.stdout == ""
    assert "is on two leaves of the tree" in refused.stderr
    allowed = torvane_command("quartets", shared(MULTICOPY), "-q", "--taxa", "3,4,5,6", "--repeated-labels", "last")
    assert allowed.returncode == 0, allowed.stderr
    assert allowed.stdout.startswith("t1,t2,t3,t4,")
    # info reads them always, to count the trees that repeat a label.
    info = torvane_command("info", shared(MULTICOPY), "-q")
    assert info.returncode == 0 and "trees        1000" in info.stdout


@pytest.mark.parametrize("text, message", [
    ("#NEXUS\nbegin trees;\ntranslate 1 A, 2 B [unclosed, 3 C;\ntree t = (1,2,3);\nend;\n",
     "line 3: a comment opened with '[' is never closed"),
    ("#NEXUS\nbegin trees;\ntree t = (a,b,c);\ntree u = [&R (a,b,c);\nend;\n", "line 4: a comment opened with '[' is never closed"),
    ("#NEXUS\nbegin trees;\ntranslate 1 'A, 2 B;\ntree t = (1,2);\nend;\n", "line 3: a quoted token is never closed"),
])
def test_a_nexus_comment_or_quote_left_open_is_refused_not_read_as_no_trees(text, message, tmp_path):
    with pytest.raises(ValueError) as info:
        torvane.TreeSet.from_newick(text)
    assert str(info.value) == message
    path = tmp_path / "open.nex"
    path.write_text(text)
    done = torvane_command("info", path, "-q")
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (1, "", 1) and message in done.stderr


def test_info_does_not_call_blank_lines_resolved_trees(tmp_path):
    path = tmp_path / "blank.tre"
    path.write_text("\n" * 1000 + "((a,b),(c,d));\n")
    done = torvane_command("info", path, "-q")
    assert done.returncode == 0, done.stderr
    assert "resolved     1 trees fully resolved (0.1%)" in done.stdout
    assert "empty        1000 trees are blank lines (no leaf; not counted as resolved)" in done.stdout
