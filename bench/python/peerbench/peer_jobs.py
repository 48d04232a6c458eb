"""A peer's figures on the first trees of one dataset, checked against torvane's answers."""

import gc

from . import codes
from .datasets import read_lines
from .timing import median_seconds
from .torvane_jobs import close, first_profile_difference

# Disagreements shown per check; the count of the rest follows.
SHOWN = 3


def subset_lines(dataset, budget_bytes):
    """How many lines from the start of the file fit in `budget_bytes` (at least one)."""
    total = 0
    for count, size in enumerate(dataset.line_bytes):
        total += size
        if total > budget_bytes:
            return max(count, 1)
    return dataset.trees


def measure(peer, dataset, line_count, repeats):
    """Figures and per-tree answers of `peer` on the first `line_count` lines."""
    lines = read_lines(dataset, line_count)
    indices = [index for index, line in enumerate(lines) if line.strip()]
    text_lines = [lines[index] for index in indices]
    options = {"repeated_labels": dataset.repeated_labels} if peer.NAME == "DendroPy" else {}
    load_seconds, trees = median_seconds(lambda: peer.parse(text_lines, **options), repeats, between=gc.collect)
    if len(trees) != len(indices):
        raise RuntimeError("{} read {} trees from {} lines".format(peer.NAME, len(trees), len(indices)))
    prepared = peer.prepare(trees)
    names = dataset.names
    names4 = names[:4]
    quintet_code, quartet_code, pair_distances = peer.quintet_code, peer.quartet_code, peer.pair_distances

    def tally(code_of, chosen, size, over=prepared):
        counts = [0] * size
        for tree in over:
            code = code_of(tree, chosen)
            if code is not None:
                counts[code] += 1
        return counts

    def quintet_code_looking_up(tree, chosen):
        # The usual script keeps no leaf maps: each query finds its leaves anew.
        return quintet_code(peer.prepare([tree])[0], chosen)

    def profile():
        return codes.coalescence_profile(
            [quintet_code(tree, names) for tree in prepared], [pair_distances(tree, names) for tree in prepared])

    per_tree = 1e9 / max(len(prepared), 1)
    quintet_seconds, quintet_tally = median_seconds(lambda: tally(quintet_code, names, 15), repeats)
    quartet_seconds, quartet_tally = median_seconds(lambda: tally(quartet_code, names4, 3), repeats)
    raw_trees = list(trees)
    lookup_seconds, lookup_tally = median_seconds(
        lambda: tally(quintet_code_looking_up, names, 15, over=raw_trees), repeats)
    profile_seconds, peer_profile = median_seconds(profile, repeats)
    quintet_codes = [quintet_code(tree, names) for tree in prepared]
    quartet_codes = [quartet_code(tree, names4) for tree in prepared]
    distances = [pair_distances(tree, names) for tree in prepared]
    subset_bytes = sum(dataset.line_bytes[:line_count])
    figures = {
        "trees": len(prepared),
        "lines": line_count,
        "load_seconds": load_seconds,
        "mb_per_s": subset_bytes / 1e6 / load_seconds,
        "trees_per_s": len(prepared) / load_seconds,
        "quintet_ns": quintet_seconds * per_tree,
        "quartet_ns": quartet_seconds * per_tree,
        "quintet_lookup_ns": lookup_seconds * per_tree,
        "profile_ns": profile_seconds * per_tree,
        "single_quintet_ns": median_seconds(lambda: [quintet_code(t, names) for t in prepared], repeats)[0] * per_tree,
        "single_quartet_ns": median_seconds(lambda: [quartet_code(t, names4) for t in prepared], repeats)[0] * per_tree,
        "single_distances_ns": median_seconds(lambda: [pair_distances(t, names) for t in prepared], repeats)[0] * per_tree,
    }
    answers = {
        "indices": indices,
        "quintet_tally": quintet_tally,
        "quartet_tally": quartet_tally,
        "quintet_lookup_tally": lookup_tally,
        "profile": peer_profile,
        "quintet_codes": quintet_codes,
        "quartet_codes": quartet_codes,
        "distances": distances,
    }
    return figures, answers


def check(peer_name, dataset, peer, ours, report):
    """Reports every way the peer's answers differ from torvane's on the same trees."""
    indices = peer["indices"]
    for kind in ("quintet_codes", "quartet_codes"):
        wrong = [(i, ours[kind][i], code) for i, code in zip(indices, peer[kind]) if ours[kind][i] != code]
        if wrong:
            report(dataset, peer_name, "{} differ on {} of {} trees, e.g. {}".format(
                kind.replace("_", " "), len(wrong), len(indices),
                "; ".join("line {}: torvane {} vs {}".format(i + 1, a, b) for i, a, b in wrong[:SHOWN])))
    wrong = []
    for i, theirs in zip(indices, peer["distances"]):
        mine = ours["distances"][i]
        if (mine is None) != (theirs is None):
            wrong.append((i, mine, theirs))
        elif mine is not None:
            scale = max([abs(x) for x in mine + theirs if x == x] or [0.0])
            if not all(close(a, b, scale) for a, b in zip(mine, theirs)):
                wrong.append((i, mine, theirs))
    if wrong:
        report(dataset, peer_name, "pair distances differ on {} of {} trees, e.g. {}".format(
            len(wrong), len(indices), "; ".join("line {}: torvane {} vs {}".format(i + 1, a, b) for i, a, b in wrong[:SHOWN])))
    whole_file = len(indices) == len(ours["quintet_codes"])
    for kind, tally, size in (("quintet", "quintet", 15), ("quartet", "quartet", 3), ("quintet", "quintet_lookup", 15)):
        if whole_file:
            expected = ours[kind + "_tally"]
        else:
            codes_here = [ours[kind + "_codes"][i] for i in indices]
            expected = [codes_here.count(code) for code in range(size)]
        if peer[tally + "_tally"] != expected:
            report(dataset, peer_name, "{} tally {} vs torvane {}{}".format(
                tally.replace("_", " "), peer[tally + "_tally"], expected, "" if whole_file else " on the same trees"))
    if whole_file:
        where = first_profile_difference(peer["profile"], ours["profile"])
        if where is not None:
            report(dataset, peer_name, "coalescence profile entry {}: {!r} vs torvane {!r}".format(
                where, peer["profile"][where], ours["profile"][where]))
