"""Faults of gzip-compressed files that Python reads (tables, bootstrap trees), told in one line as
the native reader tells them: a file cut short raises EOFError deep in gzip, damaged data zlib.error."""
import contextlib
import zlib
from typing import Any, Iterator

from ..errors import InputError


@contextlib.contextmanager
def told_as_input_errors(path: Any) -> Iterator[None]:
    """Turns the gzip faults of reading `path` in the block into InputError naming the file."""
    try:
        yield
    except EOFError:
        raise InputError("{}: corrupt gzip data (the stream ends early)".format(path)) from None
    except zlib.error as error:
        raise InputError("{}: corrupt gzip data ({})".format(path, error)) from None
