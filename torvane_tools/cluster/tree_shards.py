"""A tree file cut into shards of consecutive lines, and the text of one shard.

A shard is a byte range of the file's text and holds the lines that start inside it: every line is in
exactly one shard whatever the lengths of the lines, the shards in order are the whole text, and no
shard needs to know where another ends. A gzip file is cut the same way by offsets into its
decompressed text; reaching one is a decompression from the start (gzip has no index), so the shards
of a gzip file cost more the later they start. A Nexus file is not one tree a line and is not cut.
"""
import gzip
import os
import re
from typing import BinaryIO, List, NamedTuple, Optional, Tuple

from ..errors import InputError

GZIP_MAGIC = b"\x1f\x8b"
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
BLANKS = b" \t\r\n"
NEXUS_HEADER = b"#NEXUS"
# Read first to tell Nexus from Newick; more is read while the text is blank.
HEAD_BYTES = 1 << 12
READ_BYTES = 1 << 22
LINE_NUMBER = re.compile(r"\bline (\d+)")


class FileFacts(NamedTuple):
    """A tree file as a run found it: where, which file (size and modification time, to notice a
    change during the run), how it is stored and how long its text is."""

    path: str  # absolute, to open
    name: str  # as the user gave it, for messages
    size: int
    mtime_ns: int
    compressed: bool
    nexus: bool
    text_size: int  # bytes of text: the size, or the decompressed size of a gzip file


def file_facts(path: str, name: str, measure: bool = True) -> FileFacts:
    """The facts of a file; OSError as open() raises it when it cannot be read, naming `name`.
    measure=False leaves a gzip file's text_size at 0 rather than decompress it all to count it."""
    try:
        before = os.stat(path)
        with open(path, "rb") as raw:
            compressed = raw.read(len(GZIP_MAGIC)) == GZIP_MAGIC
        with _text_stream(path, compressed) as text:
            head = text.read(HEAD_BYTES)
            text_size = len(head)
            rest = _after_mark(head).lstrip(BLANKS)
            while len(rest) < len(NEXUS_HEADER):  # blank so far: Nexus may still begin
                block = text.read(HEAD_BYTES)
                if not block:
                    break
                text_size += len(block)
                rest = rest + block if rest else block.lstrip(BLANKS)
            if compressed and measure:
                while True:
                    block = text.read(READ_BYTES)
                    if not block:
                        break
                    text_size += len(block)
            else:
                text_size = before.st_size
    except OSError as error:
        raise named(error, name) from None
    facts = FileFacts(path, name, before.st_size, before.st_mtime_ns, compressed, _names_nexus(rest), text_size)
    check_unchanged(facts)
    return facts


def check_unchanged(facts: FileFacts) -> None:
    """InputError when the file is no longer the one the run began with."""
    try:
        now = os.stat(facts.path)
    except OSError as error:
        raise named(error, facts.name) from None
    if (now.st_size, now.st_mtime_ns) != (facts.size, facts.mtime_ns):
        raise InputError("{}: the file changed while its table was being made".format(facts.name))


def nexus_refusal(facts: FileFacts) -> Optional[str]:
    """Why the file cannot be cut into shards, or None."""
    if facts.nexus:
        return "{}: tree shards cut a file of one Newick tree a line, and this is a Nexus file; count it without shards".format(facts.name)
    return None


def shard_ranges(facts: FileFacts, shards: int) -> List[Tuple[int, int]]:
    """`shards` byte ranges of about equal length that cover the text."""
    bounds = [facts.text_size * number // shards for number in range(shards + 1)]
    return list(zip(bounds[:-1], bounds[1:]))


def shard_text(facts: FileFacts, first: int, last: int) -> bytes:
    """The lines that start at byte offsets in [first, last) of the text, line ends included."""
    check_unchanged(facts)
    try:
        with _text_stream(facts.path, facts.compressed) as stream:
            text = _lines_from(stream, first, last, facts.text_size)
    except OSError as error:
        raise named(error, facts.name) from None
    check_unchanged(facts)
    return text


def line_count(text: bytes) -> int:
    """Lines of a text, as the loader counts trees: one per line end, and a last line without one."""
    return text.count(b"\n") + (1 if text and not text.endswith(b"\n") else 0)


def shifted_lines(message: str, lines_before: int) -> str:
    """A loader's message about a shard (`line N: ...`) with the line number of the whole file."""
    return LINE_NUMBER.sub(lambda found: "line {}".format(int(found.group(1)) + lines_before), message, count=1)


def _lines_from(text: BinaryIO, first: int, last: int, size: int) -> bytes:
    if first >= last:
        return b""
    begin = 0
    if first > 0:
        # The line holding byte first - 1 started before the range: it belongs to an earlier shard.
        text.seek(first - 1)
        begin = first - 1 + len(text.readline())
    if begin >= last:
        return b""
    taken = text.read(last - begin)
    if last < size and not taken.endswith(b"\n"):
        taken += text.readline()  # the last line that starts in the range, to its end
    return taken


def _text_stream(path: str, compressed: bool) -> BinaryIO:
    if compressed:
        return gzip.open(path, "rb")  # type: ignore[return-value]
    return open(path, "rb")


def is_nexus(head: bytes) -> bool:
    """Whether a text that starts with these bytes is Nexus, by the loader's rule (sylvex's
    starts_nexus): after a byte-order mark at the very start, the first line that is not blank
    (spaces, tabs and CRs only) starts with #NEXUS in any case, after optional blanks."""
    return _names_nexus(_after_mark(head).lstrip(BLANKS))


def _names_nexus(first_non_blank: bytes) -> bool:
    return first_non_blank[: len(NEXUS_HEADER)].upper() == NEXUS_HEADER


def _after_mark(text: bytes) -> bytes:
    return text[len(BYTE_ORDER_MARK):] if text.startswith(BYTE_ORDER_MARK) else text


def named(error: OSError, name: str) -> OSError:
    """The same error naming the file as the user gave it (a worker opens it by its absolute path)."""
    if error.errno is None:
        return error
    return type(error)(error.errno, error.strerror, name)

