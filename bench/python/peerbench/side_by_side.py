"""The load of the current build next to an older one (--baseline), in the same run.

Both builds are timed the same way, each in fresh processes that alternate (older,
current, older, current), so that a change in the machine's load falls on both; the
resident memory per node comes from memory_probe.py for each build.
"""

import json
import os
import statistics
import subprocess
import sys

PROBES = os.path.dirname(os.path.abspath(__file__))
LOAD_PROBE = os.path.join(PROBES, "load_probe.py")
MEMORY_PROBE = os.path.join(PROBES, "memory_probe.py")


def _environment(module_dir):
    environment = dict(os.environ)
    if module_dir is not None:
        environment["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, environment.get("PYTHONPATH")]))
    return environment


def _run(command, module_dir):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          env=_environment(module_dir))
    if done.returncode != 0:
        raise RuntimeError("{} failed: {}".format(" ".join(command[1:2]), done.stderr.strip().splitlines()[-1:]))
    return json.loads(done.stdout)


def module_file(module_dir):
    """Where the build in `module_dir` (None: the default import) lives, to show in the report."""
    command = [sys.executable, "-c", "import torvane; print(torvane.__file__)"]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          env=_environment(module_dir))
    return done.stdout.strip() if done.returncode == 0 else None


def measure(path, nodes, baseline_dir, repeats, rounds=2):
    """Load figures of both builds for one file: median and best seconds, trees, bytes per node."""
    builds = {"baseline": baseline_dir, "current": None}
    samples = {name: [] for name in builds}
    trees = {}
    for _ in range(rounds):
        for name, module_dir in builds.items():
            probe = _run([sys.executable, LOAD_PROBE, path, str(max(1, repeats // rounds))], module_dir)
            samples[name].extend(probe["samples"])
            trees[name] = probe["trees"]
    figures = {}
    for name, module_dir in builds.items():
        memory = _run([sys.executable, MEMORY_PROBE, "torvane", path, "0"], module_dir)
        figures[name] = {
            "median_seconds": statistics.median(samples[name]),
            "best_seconds": min(samples[name]),
            "trees": trees[name],
            "bytes_per_node": (memory["rss_after"] - memory["rss_before"]) / max(nodes, 1),
        }
    return figures


def measure_current(path, repeats):
    """Load figures of the current build alone (for a file the older one cannot read)."""
    probe = _run([sys.executable, LOAD_PROBE, path, str(repeats)], None)
    return {"median_seconds": statistics.median(probe["samples"]), "best_seconds": min(probe["samples"]),
            "trees": probe["trees"]}
