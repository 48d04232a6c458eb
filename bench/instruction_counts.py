"""Instructions of a load and of a table under callgrind, for builds of the module side by side.

    python bench/instruction_counts.py [--baseline DIR] [--table] FILE...

For each file and build, runs the interpreter under `valgrind --tool=callgrind`
three ways (import torvane; then TreeSet(FILE); then also
quartet_table(taxa(), threads=1)) and prints the instructions of the
interpreter's main thread that the load and the table add, which do not move
with the machine's load as times do (the other threads, numpy's, are left out).
--baseline DIR is a folder holding another build of the module (a copy of an
older torvane.abi3.so); --table adds the table, which takes a minute or more a
file of a hundred taxa. Needs valgrind.
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

STEPS = """
import sys, torvane
if sys.argv[2] != "import":
    trees = torvane.TreeSet(sys.argv[1])
if sys.argv[2] == "table":
    trees.quartet_table(trees.taxa(), threads=1)
"""


def main_thread_instructions(path, step, module_dir):
    environment = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    environment.pop("PYTHONPATH", None)
    if module_dir:
        environment["PYTHONPATH"] = module_dir
    with tempfile.TemporaryDirectory() as folder:
        command = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                   "--callgrind-out-file=" + os.path.join(folder, "out.%p"), sys.executable, "-c", STEPS, path, step]
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment, check=True)
        main = [name for name in glob.glob(os.path.join(folder, "out.*")) if name.endswith("-01")]
        with open(main[0]) as stream:
            for line in stream:
                if line.startswith("summary:"):
                    return int(line.split()[1])
    raise RuntimeError("callgrind wrote no summary for {}".format(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+", help="tree files")
    parser.add_argument("--baseline", metavar="DIR", help="a folder holding another build of the module")
    parser.add_argument("--table", action="store_true", help="also count quartet_table over every taxon")
    arguments = parser.parse_args()
    builds = [("baseline", arguments.baseline)] if arguments.baseline else []
    builds.append(("current", None))
    print("| file | build | load instructions | table instructions |")
    print("|---|---|---|---|")
    for path in arguments.files:
        for name, module_dir in builds:
            imported = main_thread_instructions(path, "import", module_dir)
            loaded = main_thread_instructions(path, "load", module_dir)
            table = main_thread_instructions(path, "table", module_dir) - loaded if arguments.table else None
            print("| {} | {} | {:,} | {} |".format(os.path.basename(path), name, loaded - imported,
                                                  "{:,}".format(table) if table is not None else "–"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
