"""Where results go: stdout, a device or pipe written as it comes, or a file that appears whole or not at all."""
import contextlib
import errno
import os
import stat
import sys
from typing import BinaryIO, Iterator, Optional, Sequence, Set

from ..errors import UsageError

# Level 6, gzip's own default: most of level 9's size at a fraction of its time.
GZIP_LEVEL = 6

# The temporary files being written, for a process that must end at once to remove.
_partial: Set[str] = set()


def remove_partial_files() -> None:
    for temporary in list(_partial):
        with contextlib.suppress(OSError):
            os.remove(temporary)


def check_output(path: Optional[str], inputs: Sequence[Optional[str]] = ()) -> None:
    """Refuses, before any work, an output the run cannot write whole: a folder (IsADirectoryError
    naming `path`), or an existing regular file that is one of the `inputs` (UsageError), through a
    symbolic or hard link too, since replacing it would destroy what is being read."""
    if path is None or path == "-":
        return
    try:
        written = os.stat(path)
    except OSError:
        return  # not there yet (or unreachable: opening it will say why)
    if stat.S_ISDIR(written.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(written.st_mode):
        return  # a device or pipe: reading and writing one is not overwriting a file
    for source in inputs:
        if source is None or source == "-":
            continue
        try:
            read = os.stat(source)
        except OSError:
            continue
        if (read.st_dev, read.st_ino) == (written.st_dev, written.st_ino):
            raise UsageError("the output '{}' is the input '{}': refusing to write over it".format(path, source))


@contextlib.contextmanager
def output_file(path: Optional[str], inputs: Sequence[Optional[str]] = (), compress: bool = True) -> Iterator[BinaryIO]:
    """A binary stream to write the result to: stdout for None or '-', else the named file.

    A regular file (or a name not taken yet) is written under a temporary name in its own folder and
    renamed over `path` only when the block ends normally, so a failed or interrupted run leaves no
    partial file (and any older file stays as it was); an existing file keeps its permissions. A
    symbolic link is followed: its target is replaced and the link stays a link. A character device,
    FIFO or socket (/dev/null, a named pipe, /dev/stdout) is written straight through, as `cp` and
    `tee` write them, and so is a name under /dev or /proc (/dev/stdout to a file). A name ending in
    .gz is written gzip-compressed, unless `compress` is False: the caller then writes the compressed
    stream itself. `inputs` are the files the run reads, checked as check_output checks them.
    """
    if path is None or path == "-":
        yield sys.stdout.buffer
        sys.stdout.buffer.flush()
        return
    check_output(path, inputs)
    try:
        existing: Optional[os.stat_result] = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and (not stat.S_ISREG(existing.st_mode) or _names_a_descriptor(path)):
        with open(path, "wb") as raw, _packed(raw, path, compress) as sink:
            yield sink
        return
    # The target of a link, so that the link itself is left in place.
    final = os.path.realpath(path)
    folder, name = os.path.split(final)
    temporary = os.path.join(folder, ".{}.{}.partial".format(name, os.urandom(4).hex()))
    # os.open honours the umask as a plain open() does, so a new file gets the usual permissions.
    _partial.add(temporary)
    try:
        raw = os.fdopen(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), "wb")
    except OSError as error:
        _partial.discard(temporary)
        raise type(error)(error.errno, error.strerror, path) from None  # the name the user gave, not ours
    try:
        with raw:
            if existing is not None:
                with contextlib.suppress(OSError):
                    os.chmod(raw.fileno(), stat.S_IMODE(existing.st_mode))
            with _packed(raw, path, compress) as sink:
                yield sink
        try:
            os.replace(temporary, final)
        except OSError as error:
            raise type(error)(error.errno, error.strerror, path) from None
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise
    finally:
        _partial.discard(temporary)


def _names_a_descriptor(path: str) -> bool:
    """/dev/stdout, /dev/fd/N, /proc/self/fd/N: an open file of the process, whatever it is, is written
    in place, as the shell's redirection opened it; renaming over it would leave that file behind."""
    return os.path.abspath(path).startswith(("/dev/", "/proc/"))


@contextlib.contextmanager
def _packed(raw: BinaryIO, path: str, compress: bool) -> Iterator[BinaryIO]:
    """`raw`, or a gzip stream into it when `path` ends in .gz and `compress` (its header names the file
    without .gz)."""
    if not compress or not path.endswith(".gz"):
        yield raw
        return
    import gzip

    name = os.path.basename(path)[: -len(".gz")]
    with gzip.GzipFile(filename=name, mode="wb", fileobj=raw, compresslevel=GZIP_LEVEL) as packed:
        yield packed  # type: ignore[misc]
