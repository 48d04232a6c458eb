import contextlib

import pytest

import torvane


@pytest.fixture
def tree_set(tmp_path):
    """Writes the given lines to a tree file and loads it."""
    counter = [0]

    def load(*lines, **options):
        counter[0] += 1
        path = tmp_path / "trees{}.nwk".format(counter[0])
        ending = options.get("ending", "\n")
        path.write_bytes("".join(line + ending for line in lines).encode("utf-8"))
        return torvane.TreeSet(str(path))

    return load


@contextlib.contextmanager
def internal_error(message=None):
    """Expects the module's internal error: a direct BaseException subclass
    that `except Exception` does not catch, carrying only its message."""
    with pytest.raises(BaseException) as info:
        yield info
    error = info.value
    assert not isinstance(error, Exception), repr(error)
    assert type(error).__bases__ == (BaseException,)
    assert len(error.args) == 1
    if message is not None:
        assert error.args[0] == message
