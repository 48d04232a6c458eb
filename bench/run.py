"""torvane next to what users would write instead (TreeSwift, DendroPy) and next to the hardware floor.

    python bench/run.py [--quick] [--data DIR] [--cache DIR] [--limit-binary PATH] [--baseline DIR]

Prints Markdown tables of medians to standard output and progress to standard
error. Every peer answer is checked against torvane's on the same trees; any
disagreement is printed and makes the exit status 1. Nothing is installed: a
missing peer or msprime only drops its rows, with a message saying how to get it.
See bench/README.md for what each column means.
"""

import argparse
import importlib.util
import json
import os
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(BENCH_DIR, "python"))

from peerbench import datasets, limit, peer_jobs, report, side_by_side, simulate, timing, torvane_jobs  # noqa: E402
# The shared data folder, found as the tests find it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from shared_data import shared_data_dir  # noqa: E402


# The few small real files a quick run takes: plain, polytomies, missing taxa, CRLF with root labels.
QUICK_REAL = (
    "mscquartets-sim9/dataGeneTreeSample",
    "yeast-rokas2003/dataYeastRokas",
    "papionini-vanderpool2020/dataPapioniniVanderpool",
    "qr-avian/test.tre",
    "phylonetworks-snaq/raxmltrees.tre",
)
# Bytes of tree text each peer reads per dataset; its per-tree figures come from those trees.
PEER_BUDGET = {"full": {"TreeSwift": 2_000_000, "DendroPy": 600_000}, "quick": {"TreeSwift": 150_000, "DendroPy": 60_000}}
REPEATS = {"full": {"torvane": 7, "peer": 3}, "quick": {"torvane": 3, "peer": 3}}
LARGE_FILE_BYTES = 1_000_000
MEMORY_PROBE = os.path.join(BENCH_DIR, "python", "peerbench", "memory_probe.py")


def progress(*parts):
    print(*parts, file=sys.stderr, flush=True)




def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a few small files, fewer repeats: a smoke test under a minute")
    parser.add_argument("--data", default=shared_data_dir() and str(shared_data_dir()), help="folder of real gene-tree files (default: %(default)s)")
    parser.add_argument("--cache", default=os.path.join(BENCH_DIR, ".cache"), help="simulated sets and scans (default: %(default)s)")
    parser.add_argument("--limit-binary", help="torvane_limit executable (default: build it into build/bench-peers)")
    parser.add_argument("--baseline", metavar="DIR",
                        help="a folder holding an older build of the module (e.g. one of main), loaded side by side")
    return parser.parse_args()


def load_peers(notes):
    from peerbench import dendropy_peer, treeswift_peer

    available = []
    for peer in (treeswift_peer, dendropy_peer):
        if importlib.util.find_spec(peer.PACKAGE) is None:
            notes.append("NOTE: {} is not installed, so its rows are skipped. Install it with `pip install {}` "
                         "(or every benchmark dependency with `pip install '.[bench]'`).".format(peer.NAME, peer.PACKAGE))
            progress(notes[-1])
        else:
            available.append(peer)
    return available


def versions(peers):
    from importlib import metadata

    found = []
    simulator = ["msprime"] if importlib.util.find_spec("msprime") else []
    for package in ["torvane"] + [peer.PACKAGE for peer in peers] + simulator:
        try:
            found.append("{} {}".format(package, metadata.version(package)))
        except metadata.PackageNotFoundError:
            pass
    return ", ".join(found)


def collect_datasets(arguments, mode, problems_out):
    chosen = []
    if arguments.data and os.path.isdir(arguments.data):
        only = None
        if mode == "quick":
            present = datasets.real_datasets(arguments.data, arguments.cache)
            only = [d.name for d in present if d.name in QUICK_REAL]
            if not only:
                only = [d.name for d in sorted(present, key=lambda d: os.path.getsize(d.path))[:3]]
        chosen.extend(datasets.real_datasets(arguments.data, arguments.cache, only))
    else:
        problems_out.append("NOTE: no data folder ({}); only simulated sets are measured.".format(arguments.data))
        progress(problems_out[-1])
    scales = simulate.QUICK_SCALES if mode == "quick" else simulate.FULL_SCALES
    if importlib.util.find_spec("msprime") is None:
        problems_out.append("NOTE: msprime is not installed, so the simulated sets are skipped. Install it with "
                            "`pip install msprime` (or `pip install '.[bench]'`).")
        progress(problems_out[-1])
    else:
        workers = max(1, min(timing.usable_cores() - 1, 8))
        for scale in scales:
            start = time.perf_counter()
            path = simulate.generated(scale, arguments.cache, workers)
            spent = time.perf_counter() - start
            if spent > 1:
                progress("simulated {} in {:.0f} s".format(scale.name, spent))
            chosen.append(datasets.Dataset(name=scale.name, path=path, kind="generated"))
    for dataset in chosen:
        datasets.scanned(dataset, arguments.cache)
    usable = [d for d in chosen if len(d.names) == 5]
    for dataset in chosen:
        if len(dataset.names) != 5:
            problems_out.append("NOTE: {} has fewer than five taxa; left out".format(dataset.name))
    return usable


def probe_memory(library, dataset, line_count):
    """Bytes per node resident after `library` loads the first `line_count` lines, in a fresh interpreter."""
    command = [sys.executable, MEMORY_PROBE, library, dataset.path, str(line_count)]
    if dataset.repeated_labels:
        command.append("repeated-labels")
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("memory probe of {} failed: {}".format(library, done.stderr.strip().splitlines()[-1:]))
    measured = json.loads(done.stdout)
    nodes = sum(dataset.line_nodes[:line_count])
    return (measured["rss_after"] - measured["rss_before"]) / max(nodes, 1), nodes


def main():
    arguments = parse_arguments()
    mode = "quick" if arguments.quick else "full"
    started = time.perf_counter()
    if importlib.util.find_spec("torvane") is None:
        progress("torvane is not importable from {}. Install it with `pip install {}`, or put a build of the "
                 "module on PYTHONPATH.".format(sys.executable, REPO_ROOT))
        return 2
    notes = []
    disagreements = []
    peers = load_peers(notes)
    peer_names = [peer.NAME for peer in peers]

    def disagree(dataset, who, what):
        line = "DISAGREEMENT on {} ({}): {}".format(dataset.name, who, what)
        disagreements.append(line)
        progress("!" * 8, line)

    limit_binary, limit_message = limit.find_or_build(REPO_ROOT, arguments.limit_binary)
    progress(limit_message)
    if limit_binary is None:
        notes.append(limit_message.splitlines()[0])
    os.makedirs(arguments.cache, exist_ok=True)
    chosen = collect_datasets(arguments, mode, notes)
    if not chosen:
        progress("Nothing to measure: no data folder with tree files and no simulated sets.")
        return 2
    repeats = REPEATS[mode]
    cores = timing.usable_cores()
    pinned = timing.pin_to_one_core()

    baseline = None
    if arguments.baseline:
        baseline = {"dir": os.path.abspath(arguments.baseline), "file": side_by_side.module_file(arguments.baseline),
                    "current": side_by_side.module_file(None)}
        if baseline["file"] is None or baseline["file"] == baseline["current"]:
            notes.append("NOTE: --baseline {} holds no other build of torvane; the side-by-side table is skipped".format(
                arguments.baseline))
            progress(notes[-1])
            baseline = None

    results = []
    for dataset in chosen:
        progress("measuring {} ({:,} trees, {:.1f} MB)".format(dataset.name, dataset.trees, dataset.file_bytes / 1e6))
        figures, answers = torvane_jobs.measure(dataset, repeats["torvane"])
        if figures["trees"] != dataset.trees:
            disagree(dataset, "torvane", "{} trees, the file has {} lines".format(figures["trees"], dataset.trees))
        torvane_jobs.self_consistency(dataset, answers, disagree)
        figures["bytes_per_node"], _nodes = probe_memory("torvane", dataset, dataset.trees)
        result = {"dataset": dataset, "torvane": figures, "peers": {}, "limit": None}
        if baseline is not None:
            result["side_by_side"] = side_by_side.measure(dataset.path, dataset.nodes, baseline["dir"], repeats["torvane"])
        if dataset.compressed_path:
            result["compressed"] = side_by_side.measure_current(dataset.compressed_path, repeats["torvane"])
        if limit_binary:
            try:
                result["limit"] = limit.run(limit_binary, dataset.path, dataset.names)
            except (RuntimeError, ValueError) as error:
                notes.append("NOTE: {}".format(error))
        for peer in peers:
            line_count = peer_jobs.subset_lines(dataset, PEER_BUDGET[mode][peer.NAME])
            try:
                peer_figures, peer_answers = peer_jobs.measure(peer, dataset, line_count, repeats["peer"])
                peer_figures["bytes_per_node"], peer_figures["nodes"] = probe_memory(peer.PACKAGE, dataset, line_count)
            except Exception as error:  # a peer that cannot read a file loses its row, not the run
                notes.append("NOTE: {} on {}: {}: {}".format(peer.NAME, dataset.name, type(error).__name__, error))
                progress(notes[-1])
                result["peers"][peer.NAME] = {"error": str(error)}
                continue
            peer_jobs.check(peer.NAME, dataset, peer_answers, answers, disagree)
            result["peers"][peer.NAME] = peer_figures
        results.append(result)

    print("# torvane benchmarks{}".format(" (--quick)" if arguments.quick else ""))
    print()
    print("Machine: {}, {} usable cores ({} logical in all){}; Python {}; {}.".format(
        timing.cpu_model(), cores, os.cpu_count(), "" if pinned is None else ", timings pinned to core {}".format(pinned),
        sys.version.split()[0], versions(peers)))
    print("Each figure is the median of {} repeats for torvane and {} for the peers. Peers read at most {} "
          "of each file (the first trees; the trees-timed columns say how many).".format(
              repeats["torvane"], repeats["peer"],
              " / ".join("{:,} bytes ({})".format(PEER_BUDGET[mode][n], n) for n in peer_names) or "nothing"))
    print()
    print("## Load: TreeSet(path), and each peer's Newick reader\n")
    print(report.load_table(results, peer_names))
    if baseline is not None:
        print("\n## Load before and after: the build in {} and this one, same run\n".format(baseline["dir"]))
        print(report.before_after_table(results))
    if any("compressed" in r for r in results):
        print("\n## Load of gzip-compressed files as shipped: TreeSet(path) on the .gz file\n")
        print(report.compressed_table(results))
    print("\n## Resident memory per tree node after loading (fresh process per figure)\n")
    print(report.memory_table(results, peer_names))
    print("\n## Tallies against the limit: ns per tree\n")
    print(report.tally_table(results))
    if peer_names:
        print("\n## Tallies against the peers\n")
        print(report.peer_tally_table(results, peer_names, (
            ("quintet tally", "quintet_ns", "quintet_ns"), ("quartet tally", "quartet_ns", "quartet_ns"),
            ("coalescence profile", "profile_ns", "profile_ns")), "ns per tree; the peers keep each tree's leaf map"))
        print()
        print(report.peer_tally_table(results, peer_names, (
            ("quintet tally", "quintet_ns", "quintet_lookup_ns"),),
            "ns per tree; here the peers look the five leaves up in every query, as a script without "
            "per-tree maps does"))
    print("\n## SingleTree queries\n")
    print(report.peer_tally_table(results, peer_names, (
        ("retrieve_quintet_type", "single_quintet_ns", "single_quintet_ns"),
        ("retrieve_quartet_type", "single_quartet_ns", "single_quartet_ns"),
        ("retrieve_all_pairs_distance", "single_distances_ns", "single_distances_ns")), "ns per call"))
    print("\n## Targets\n")
    print(report.targets(results, peer_names, LARGE_FILE_BYTES))
    for note in notes:
        print(note)
    print("\nAgreement: {}".format(
        "every peer answer matched torvane's (per-tree codes, tallies, path lengths, profiles)" if not disagreements
        else "{} DISAGREEMENTS".format(len(disagreements))))
    for line in disagreements:
        print(line)
    print("\nRun time: {:.0f} s".format(time.perf_counter() - started))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
