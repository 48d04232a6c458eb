import contextlib
import pathlib
import random

import pytest

import torvane
from datafiles import shared_data_dir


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


REPO = pathlib.Path(__file__).resolve().parents[2]
TEST_DATA = REPO / "tests" / "data"


def real_tree_files(compressed=False):
    """Every real gene-tree file: the bundled ones and those of the shared data folder
    (READMEs and published numbers left out), plain or gzip-compressed as asked."""
    found = [] if compressed else sorted(TEST_DATA.glob("*.tre")) + [REPO / "examples" / "gene_trees_t1_t9.tre"]
    shared = shared_data_dir()
    if shared is not None:
        for path in sorted(shared.rglob("*")):
            relative = path.relative_to(shared)
            if not path.is_file() or relative.parts[0] == "peer_expectations" or path.suffix in (".md", ".json"):
                continue
            if (path.suffix == ".gz") == compressed:
                found.append(path)
    return found


def file_id(path):
    return path.name if path.parent in (TEST_DATA, REPO / "examples") else "/".join(path.parts[-2:])


def answers(ts, seed=0, subsets=3):
    """What a user sees of a TreeSet, compactly: its length and taxa, and for a few
    drawn five-taxon tuples the tallies, the profile and every tree's codes and
    path lengths. Two TreeSets of the same trees give equal answers."""
    taxa = ts.taxa()
    rng = random.Random(seed)
    seen = [len(ts), taxa]
    if len(taxa) < 5:
        return seen
    for _ in range(subsets):
        names = tuple(rng.sample(taxa, 5))
        seen.append((names, ts.tally_single_quintet(names), ts.tally_single_quartet(names[:4]),
                     ts.coalesence_times_by_topology(names),
                     [(t.retrieve_quintet_type(names), t.retrieve_all_pairs_distance(names)) for t in ts]))
    return seen
