"""The same trees whichever way the text arrives: a file, the same file
gzip-compressed, the text in memory (str, bytes, lines) or TreeSet.load,
strict or not, on every real gene-tree file."""

import gzip

import pytest

import torvane
from conftest import answers, file_id, real_tree_files

PLAIN = real_tree_files()
COMPRESSED = real_tree_files(compressed=True)


@pytest.mark.parametrize("path", PLAIN, ids=[file_id(p) for p in PLAIN])
def test_every_way_of_reading_a_file_gives_its_trees(path, tmp_path):
    expected = answers(torvane.TreeSet(str(path)))
    raw = path.read_bytes()
    packed = tmp_path / "trees.gz"  # the name says nothing: the magic bytes decide
    packed.write_bytes(gzip.compress(raw, compresslevel=6))
    assert answers(torvane.TreeSet(str(packed))) == expected
    assert answers(torvane.TreeSet.load(path, strict=False)) == expected
    # Real files are one tree per line; multi-copy gene trees repeat labels, the later leaf standing for one.
    assert answers(torvane.TreeSet.load(path, repeated_labels="last")) == expected
    assert answers(torvane.TreeSet.load(packed, strict=False)) == expected
    assert answers(torvane.TreeSet.from_newick(raw, strict=False)) == expected
    text = raw.decode("utf-8")
    assert answers(torvane.TreeSet.from_newick(text, strict=False)) == expected
    assert answers(torvane.TreeSet.from_newick(text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"),
                                               strict=False)) == expected


@pytest.mark.parametrize("path", COMPRESSED, ids=[file_id(p) for p in COMPRESSED])
def test_a_shipped_gzip_file_reads_as_its_text(path):
    expected = answers(torvane.TreeSet.from_newick(gzip.decompress(path.read_bytes()), strict=False))
    assert answers(torvane.TreeSet(str(path))) == expected
