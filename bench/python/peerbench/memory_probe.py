"""Resident memory a library holds after loading trees, measured in this fresh process.

    python memory_probe.py torvane|treeswift|dendropy PATH LINES [repeated-labels]

Prints one JSON object: rss_before and rss_after in bytes, read from
/proc/self/status around the load, the text already in memory (for the peers)
and garbage collected on both sides.
"""

import gc
import json
import sys


def resident_bytes():
    with open("/proc/self/status") as stream:
        for line in stream:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def main(library, path, line_count, repeated_labels):
    lines = []
    if library != "torvane":
        with open(path, encoding="utf-8", newline="") as stream:
            for line in stream:
                if len(lines) == line_count:
                    break
                lines.append(line)
    if library == "torvane":
        import torvane

        load = lambda: torvane.TreeSet(path)  # noqa: E731
    elif library == "treeswift":
        import treeswift

        load = lambda: [treeswift.read_tree_newick(line) for line in lines if line.strip()]  # noqa: E731
    else:
        import dendropy

        options = {"suppress_internal_node_taxa": True, "suppress_leaf_node_taxa": True} if repeated_labels else {}
        text = "".join(lines)
        load = lambda: dendropy.TreeList.get(data=text, schema="newick", preserve_underscores=True, **options)  # noqa: E731
    gc.collect()
    before = resident_bytes()
    loaded = load()
    gc.collect()
    after = resident_bytes()
    print(json.dumps({"rss_before": before, "rss_after": after, "loaded": len(loaded)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), len(sys.argv) > 4)
