"""The torvane_limit executable of bench/cpp: found, or built with CMake, and run."""

import json
import os
import shutil
import subprocess
import time

BUILD_DIR = os.path.join("build", "bench-peers")
RELATIVE_BINARY = os.path.join("bench", "cpp", "torvane_limit")


def find_or_build(repo_root, given):
    """(path or None, message). Builds into build/bench-peers when nothing is given or found."""
    if given:
        if os.access(given, os.X_OK):
            return given, "torvane_limit: {}".format(given)
        return None, "torvane_limit: {} is not an executable; limit rows skipped".format(given)
    build = os.path.join(repo_root, BUILD_DIR)
    binary = os.path.join(build, RELATIVE_BINARY)
    cmake = shutil.which("cmake")
    if cmake is None:
        if os.access(binary, os.X_OK):
            return binary, "torvane_limit: {} (cmake not found, so not rebuilt)".format(binary)
        return None, "torvane_limit: cmake not found; limit rows skipped (or pass --limit-binary PATH)"
    configure = [cmake, "-S", repo_root, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DTORVANE_BUILD_BENCHMARKS=ON", "-DTORVANE_BUILD_MODULE=OFF"]
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")) and shutil.which("ninja"):
        configure[3:3] = ["-G", "Ninja"]
    start = time.perf_counter()
    for command in (configure, [cmake, "--build", build, "--target", "torvane_limit"]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            tail = "\n".join(done.stdout.splitlines()[-15:])
            return None, "torvane_limit: build failed ({}); limit rows skipped:\n{}".format(" ".join(command), tail)
    return binary, "torvane_limit: built or brought up to date in {:.1f} s at {}".format(time.perf_counter() - start, binary)


def run(binary, path, names):
    """The JSON object torvane_limit prints for `path` and the five names."""
    done = subprocess.run([binary, path, *names], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("torvane_limit failed on {}: {}".format(path, done.stderr.strip()))
    return json.loads(done.stdout)
