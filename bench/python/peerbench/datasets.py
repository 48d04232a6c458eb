"""The benchmark's tree files and what an independent scan of them says.

The scan does not use torvane or a peer: it strips [...] comments and counts,
per line, the nodes (every '(' opens an internal node and every ',' adds a
sibling, so nodes = '(' + ',' + 1) and the leaf labels (text after '(' or ','
up to the next ':', ',', ')', ';' or '['). Results are cached beside the data in the cache
directory, keyed by the file's size and modification time.
"""

import gzip
import json
import os
import re
import shutil
from collections import Counter
from dataclasses import dataclass, field

_COMMENT = re.compile(r"\[[^\[\]]*\]")
_LEAF_LABEL = re.compile(r"(?<=[(,])[^(),:;\[\]]*(?=[:,);\[]|$)")


@dataclass
class Dataset:
    name: str  # shown in the tables
    path: str  # plain-text file torvane and the peers read
    kind: str  # "real" or "generated"
    file_bytes: int = 0
    line_bytes: list = field(default_factory=list)  # bytes of each line, newline included
    line_nodes: list = field(default_factory=list)  # nodes of each line's tree, 0 for an empty line
    taxa: int = 0
    repeated_labels: bool = False  # some tree holds one label on several leaves
    names: tuple = ()  # the five taxa queried, chosen below
    compressed_path: str = ""  # the gzip file as shipped, when `path` is its decompressed copy

    @property
    def trees(self):
        return len(self.line_bytes)

    @property
    def nodes(self):
        return sum(self.line_nodes)


def _strip_comments(line):
    while "[" in line:
        stripped = _COMMENT.sub("", line)
        if stripped == line:
            break
        line = stripped
    return line


def _scan(path):
    line_bytes, line_nodes = [], []
    presence = Counter()
    first_seen = {}
    repeated = False
    with open(path, "rb") as stream:
        for raw in stream:
            line_bytes.append(len(raw))
            line = _strip_comments(raw.decode("utf-8").strip())
            if not line:
                line_nodes.append(0)
                continue
            line_nodes.append(line.count("(") + line.count(",") + 1)
            labels = [label.strip() for label in _LEAF_LABEL.findall(line)]
            distinct = set(labels)
            repeated = repeated or len(distinct) != len(labels)
            presence.update(distinct)
            for label in labels:
                first_seen.setdefault(label, len(first_seen))
    return {
        "file_bytes": os.path.getsize(path),
        "line_bytes": line_bytes,
        "line_nodes": line_nodes,
        "taxa": len(presence),
        "repeated_labels": repeated,
        "names": _choose_names(presence, first_seen),
    }


def _choose_names(presence, first_seen):
    """Five taxa present in nearly every tree, spread over the order of first appearance.

    Spreading them keeps the five from being one clade of neighbours in the first
    tree, so the topologies vary from tree to tree.
    """
    if len(presence) < 5:
        return []
    most = max(presence.values())
    common = sorted((label for label, count in presence.items() if count >= 0.9 * most), key=first_seen.get)
    if len(common) < 5:
        common = sorted(presence, key=lambda label: (-presence[label], first_seen[label]))[:5]
        common.sort(key=first_seen.get)
    return [common[round(i * (len(common) - 1) / 4)] for i in range(5)]


def scanned(dataset, cache_dir):
    """Fills in the scan of `dataset`, from the cache when the file is unchanged."""
    stat = os.stat(dataset.path)
    key = "{}:{}:{}".format(os.path.abspath(dataset.path), stat.st_size, stat.st_mtime_ns)
    cache_path = os.path.join(cache_dir, "scans", re.sub(r"[^A-Za-z0-9._-]", "_", dataset.name) + ".json")
    scan = None
    if os.path.exists(cache_path):
        with open(cache_path) as stream:
            stored = json.load(stream)
        if stored.get("key") == key:
            scan = stored["scan"]
    if scan is None:
        scan = _scan(dataset.path)
        os.makedirs(os.path.dirname(cache_path), exist_ok=True)
        _write_atomically(cache_path, json.dumps({"key": key, "scan": scan}))
    dataset.file_bytes = scan["file_bytes"]
    dataset.line_bytes = scan["line_bytes"]
    dataset.line_nodes = scan["line_nodes"]
    dataset.taxa = scan["taxa"]
    dataset.repeated_labels = scan["repeated_labels"]
    dataset.names = tuple(scan["names"])
    return dataset


def _write_atomically(path, text):
    partial = path + ".partial"
    with open(partial, "w") as stream:
        stream.write(text)
    os.replace(partial, path)


def real_datasets(data_dir, cache_dir, only=None):
    """Every gene-tree file under `data_dir` (README and published-number folders left out).

    A .gz file is decompressed once into the cache. `only`, when given, is a list of
    paths relative to `data_dir` to take instead of all.
    """
    found = []
    for folder, subfolders, files in os.walk(data_dir):
        subfolders[:] = sorted(d for d in subfolders if d != "peer_expectations" and not d.startswith("."))
        for file_name in sorted(files):
            relative = os.path.relpath(os.path.join(folder, file_name), data_dir)
            if file_name.lower().endswith((".md", ".json", ".txt")) or file_name.startswith("."):
                continue
            found.append(relative)
    if only is not None:
        found = [relative for relative in only if relative in found]
    datasets = []
    for relative in found:
        source = os.path.join(data_dir, relative)
        name = relative
        compressed = ""
        if relative.endswith(".gz"):
            name = relative[: -len(".gz")]
            compressed = source
            source = _decompressed(source, os.path.join(cache_dir, "real", name))
        datasets.append(Dataset(name=name, path=source, kind="real", compressed_path=compressed))
    return datasets


def _decompressed(source, target):
    if os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(source):
        return target
    os.makedirs(os.path.dirname(target), exist_ok=True)
    partial = target + ".partial"
    with gzip.open(source, "rb") as packed, open(partial, "wb") as plain:
        shutil.copyfileobj(packed, plain, 1 << 20)
    os.replace(partial, target)
    return target


def read_lines(dataset, count):
    """The first `count` lines of the file as text, line ends kept."""
    lines = []
    with open(dataset.path, encoding="utf-8", newline="") as stream:
        for line in stream:
            if len(lines) == count:
                break
            lines.append(line)
    return lines
