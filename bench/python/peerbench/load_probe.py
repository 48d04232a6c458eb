"""Times TreeSet(path) in this fresh process, for a side-by-side comparison of two builds.

    python load_probe.py PATH REPEATS

Prints one JSON object: the seconds of each sample (as timing.sample_seconds takes
them) and the tree count. Which build of torvane loads is whatever this interpreter
imports, so the caller chooses it with PYTHONPATH.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from peerbench.timing import sample_seconds  # noqa: E402


def main(path, repeats):
    import torvane

    samples, trees = sample_seconds(lambda: torvane.TreeSet(path), repeats)
    print(json.dumps({"samples": samples, "trees": len(trees), "module": torvane.__file__}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
