"""Gzip-compressed tree text: every form of gzip stream reads as its text, and
a stream that is corrupt, cut short or followed by anything but padding fails
the whole load, exactly when zlib refuses it too."""

import gzip
import random
import struct
import zlib

import pytest

import torvane
from conftest import answers, internal_error

TEXT = b"((a:1,b:2):0.5,c:1,(d:1,e:1):1);\n(a,(b,(c,(d,e))));\n\n((a:0.25,c):1e-3,b,(d,e)95);\n" * 30
READ_ERROR = 'Failed to load tree collection: "Error reading file"'


def member(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, name=None, extra=None, comment=None, header_crc=False):
    """One gzip member with the optional header fields gzip.compress never writes."""
    flags = (4 if extra is not None else 0) | (8 if name is not None else 0) | (16 if comment is not None else 0)
    flags |= 2 if header_crc else 0
    header = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\xff"
    if extra is not None:
        header += struct.pack("<H", len(extra)) + extra
    if name is not None:
        header += name + b"\0"
    if comment is not None:
        header += comment + b"\0"
    if header_crc:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    body = packer.compress(data) + packer.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def zlib_reference(data):
    """The text of a gzip stream as torvane reads it, by zlib: members in a row,
    zero bytes allowed after the last; anything else raises."""
    pieces = []
    while True:
        decompressor = zlib.decompressobj(31)
        pieces.append(decompressor.decompress(data))
        if not decompressor.eof:
            raise EOFError("cut short")
        data = decompressor.unused_data.lstrip(b"\0")
        if not data:
            return b"".join(pieces)


def write(tmp_path, content):
    path = tmp_path / "trees.nwk"
    path.write_bytes(content)
    return str(path)


GOOD = {
    "level 0 (stored blocks)": gzip.compress(TEXT, compresslevel=0),
    "level 1": gzip.compress(TEXT, compresslevel=1),
    "level 9": gzip.compress(TEXT, compresslevel=9),
    "fixed Huffman codes": member(TEXT, strategy=zlib.Z_FIXED),
    "Huffman codes only": member(TEXT, strategy=zlib.Z_HUFFMAN_ONLY),
    "run lengths": member(TEXT, strategy=zlib.Z_RLE),
    "name, extra field, comment and header CRC": member(TEXT, name=b"trees.nwk", extra=b"ab\x02\x00xy",
                                                        comment=b"made by a test", header_crc=True),
    "two members": member(TEXT[:777]) + member(TEXT[777:]),
    "an empty member first": member(b"") + member(TEXT),
    "zero padding after the last member": member(TEXT) + b"\0" * 1000,
}


@pytest.mark.parametrize("name", sorted(GOOD))
def test_gzip_streams_read_as_their_text(name, tmp_path):
    assert zlib_reference(GOOD[name]) == TEXT
    expected = answers(torvane.TreeSet.from_newick(TEXT, strict=False))
    assert answers(torvane.TreeSet(write(tmp_path, GOOD[name]))) == expected
    assert answers(torvane.TreeSet.load(write(tmp_path, GOOD[name]))) == expected


def test_an_empty_gzip_stream_is_an_empty_file(tmp_path):
    assert len(torvane.TreeSet(write(tmp_path, gzip.compress(b"")))) == 0
    # A byte-order mark at the start of the decompressed text is skipped too.
    marked = torvane.TreeSet(write(tmp_path, gzip.compress(b"\xef\xbb\xbf" + TEXT)))
    assert answers(marked) == answers(torvane.TreeSet.from_newick(TEXT))


VALID = member(TEXT)
BROKEN = {
    "magic bytes alone": VALID[:2],
    "header alone": VALID[:10],
    "cut inside the data": VALID[: len(VALID) // 2],
    "cut inside the trailer": VALID[:-3],
    "wrong CRC-32": VALID[:-8] + bytes([VALID[-8] ^ 1]) + VALID[-7:],
    "wrong length": VALID[:-4] + struct.pack("<I", len(TEXT) + 1),
    "unknown method": VALID[:2] + b"\x09" + VALID[3:],
    "reserved flag set": VALID[:3] + b"\x20" + VALID[4:],
    "wrong header CRC": member(TEXT, header_crc=True)[:10] + b"\0\0" + member(TEXT, header_crc=True)[12:],
    "block type 3": VALID[:10] + b"\x07" + VALID[11:],
    "trailing garbage": VALID + b"trailing",
    "padding then garbage": VALID + b"\0\0x",
}


@pytest.mark.parametrize("name", sorted(BROKEN))
def test_broken_gzip_fails_the_whole_load(name, tmp_path):
    with pytest.raises((zlib.error, EOFError)):
        zlib_reference(BROKEN[name])
    with internal_error(READ_ERROR):
        torvane.TreeSet(write(tmp_path, BROKEN[name]))
    with pytest.raises(ValueError, match="gzip"):
        torvane.TreeSet.load(write(tmp_path, BROKEN[name]))


def test_agrees_with_zlib_on_damaged_streams():
    """Every cut and many single-byte corruptions of a small stream, in memory:
    torvane reads a stream exactly when zlib does, and then the same text."""
    seed = 20250101
    rng = random.Random(seed)
    stream = member(TEXT[:600], level=9) + member(TEXT[600:900], strategy=zlib.Z_FIXED)
    damaged = [stream[:cut] for cut in range(2, len(stream))]
    for _ in range(400):
        position = rng.randrange(2, len(stream))
        damaged.append(stream[:position] + bytes([stream[position] ^ rng.randrange(1, 256)]) + stream[position + 1:])
    for data in damaged:
        try:
            text = zlib_reference(data)
        except (zlib.error, EOFError):
            text = None
        try:
            ours = torvane.TreeSet.from_newick(data, strict=False)
        except ValueError:
            ours = None
        if text is None or ours is None:
            assert text is None and ours is None, "seed {}: {!r}".format(seed, data)
        else:
            assert answers(ours) == answers(torvane.TreeSet.from_newick(text, strict=False)), data
