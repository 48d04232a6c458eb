"""Where results go: stdout, or a file that appears whole or not at all."""
import contextlib
import os
import sys
from typing import BinaryIO, Iterator, Optional

# Level 6, gzip's own default: most of level 9's size at a fraction of its time.
GZIP_LEVEL = 6


@contextlib.contextmanager
def output_file(path: Optional[str], compress: bool = True) -> Iterator[BinaryIO]:
    """A binary stream to write the result to: stdout for None or '-', else the named file.

    A file is written under a temporary name in its own folder and renamed over `path` only when the
    block ends normally, so a failed or interrupted run leaves no partial file (and any older file
    stays as it was). A name ending in .gz is written gzip-compressed, unless `compress` is False: the
    caller then writes the compressed stream itself.
    """
    if path is None or path == "-":
        yield sys.stdout.buffer
        sys.stdout.buffer.flush()
        return
    folder, name = os.path.split(os.path.abspath(path))
    temporary = os.path.join(folder, ".{}.{}.partial".format(name, os.urandom(4).hex()))
    # os.open honours the umask as a plain open() does, so the result gets the usual permissions.
    try:
        raw = os.fdopen(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), "wb")
    except OSError as error:
        raise type(error)(error.errno, error.strerror, path) from None  # the name the user gave, not ours
    try:
        with raw:
            if compress and path.endswith(".gz"):
                import gzip

                # The name inside the gzip header is the final one, without .gz.
                with gzip.GzipFile(filename=name[: -len(".gz")], mode="wb", fileobj=raw, compresslevel=GZIP_LEVEL) as packed:
                    yield packed  # type: ignore[misc]
            else:
                yield raw
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise
