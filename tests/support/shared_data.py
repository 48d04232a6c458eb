"""Where the tests and the benchmarks find the shared folder of real gene-tree files.

The first that exists of: the folder given, $TORVANE_DATA, /work/shared/data (the developers' machines),
and shared/data beside the repository (CI's fresh clones). Plain Python, so that the benchmarks need no
pytest; the tests' own helpers (tests/python/datafiles.py) build on it.
"""
import os
import sys
from pathlib import Path
from typing import Optional

REPO = Path(__file__).resolve().parents[2]


def shared_data_dir(given: Optional[str] = None) -> Optional[Path]:
    for candidate in (given, os.environ.get("TORVANE_DATA"), "/work/shared/data", str(REPO.parent / "shared" / "data")):
        if candidate and os.path.isdir(candidate):
            return Path(candidate).resolve()
    return None


def required_data_dir(given: Optional[str] = None) -> Path:
    """The folder, or an exit saying how to name it."""
    found = shared_data_dir(given)
    if found is None:
        sys.exit("no shared data folder: give --data DIR or set TORVANE_DATA")
    return found
