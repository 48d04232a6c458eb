"""Where the tests find gene-tree files and published numbers: bundled ones, and the shared data folder."""
import random
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUNDLED = REPO / "tests" / "data"


sys.path.insert(0, str(REPO / "tests" / "support"))
from shared_data import shared_data_dir  # noqa: E402


def shared(relative):
    """A file of the shared data folder, or a skip saying it is not on this machine."""
    root = shared_data_dir()
    if root is None or not (root / relative).is_file():
        pytest.skip("the shared data file {} is not on this machine (set TORVANE_DATA)".format(relative))
    return root / relative


def random_tree(rng, names):
    """A random rooted binary Newick tree over the names, built by joining random pairs."""
    nodes = list(names)
    while len(nodes) > 1:
        a, b = rng.sample(range(len(nodes)), 2)
        joined = "({},{})".format(nodes[a], nodes[b])
        nodes = [node for index, node in enumerate(nodes) if index not in (a, b)] + [joined]
    return nodes[0] + ";"


def write_random_trees(path, taxa, trees, seed):
    rng = random.Random(seed)
    names = ["taxon{:03d}".format(i) for i in range(taxa)]
    with open(str(path), "w") as out:
        for _ in range(trees):
            out.write(random_tree(rng, names) + "\n")
    return path


def wait_until_writing(folder, runs):
    """Returns once each of the command runs writing into `folder` has opened its temporary output
    file (its table is being counted and written), a minute at most: a moment that shows the runs
    are under way however fast the machine, where a fixed sleep would outlast a short run."""
    import time

    deadline = time.monotonic() + 60
    while len(list(Path(str(folder)).glob(".*.partial"))) < len(runs):
        for run in runs:
            assert run.poll() is None, "the job ended before it could be interrupted"
        assert time.monotonic() < deadline, "the runs did not start writing within a minute"
        time.sleep(0.005)


def interpreter_seconds():
    """The best of three runs of a Python that imports what a command imports (numpy, torvane, the
    command's module) and exits, on this machine now: the unit a test measures a command's prompt
    ending in, so that the bound follows the machine's speed (a loaded, pinned or sanitized machine
    starts and ends a process more slowly alike)."""
    import subprocess
    import time

    best = float("inf")
    for _ in range(3):
        started = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import numpy, torvane, torvane_tools.cli, torvane_tools.tables.counting"], check=True)
        best = min(best, time.perf_counter() - started)
    return best


def command_on_a_terminal(args, delay="0"):
    """The stderr `torvane ARGS` shows on a terminal (a pseudo-terminal it writes its stderr to), its
    progress bars drawn after `delay` seconds of work (TORVANE_PROGRESS_DELAY); the run must succeed."""
    import os
    import pty
    import subprocess

    environment = dict(os.environ, TORVANE_PROGRESS_DELAY=delay)
    leader, follower = pty.openpty()
    running = subprocess.Popen([sys.executable, "-m", "torvane_tools"] + [str(arg) for arg in args],
                               stdout=subprocess.DEVNULL, stderr=follower, env=environment)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        shown += chunk
    assert running.wait(timeout=120) == 0
    os.close(leader)
    return shown.decode()


def exact_floats():
    """read_csv's keywords that read every float exactly: pandas before 1.3 parses floats faster than
    exactly unless asked; later ones read them exactly by default."""
    import pandas

    return {"float_precision": "round_trip"} if tuple(int(p) for p in pandas.__version__.split(".")[:2]) < (1, 3) else {}


def resident_kib():
    """This process's resident memory, in KiB."""
    import os

    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


def least_growth_kib(work, enough=2048, windows=3):
    """The least growth of resident memory over up to `windows` runs of work(), stopping at the first
    under `enough`: a leak grows in every run, while a passing allocation of another thread (one an
    earlier test left, say) shows in one."""
    import gc

    least = None
    for _ in range(windows):
        gc.collect()
        start = resident_kib()
        work()
        gc.collect()
        growth = resident_kib() - start
        least = growth if least is None else min(least, growth)
        if least < enough:
            break
    return least
