"""torvane's figures on one dataset, and its answers for the agreement checks."""

from collections import Counter

from . import codes
import statistics

from .timing import median_seconds, sample_seconds

# SingleTree calls are timed over at most this many trees from the start of the file.
SINGLE_TREE_SAMPLE = 20_000


def measure(dataset, repeats):
    import torvane

    load_samples, trees = sample_seconds(lambda: torvane.TreeSet(dataset.path), repeats)
    load_seconds = statistics.median(load_samples)
    count = len(trees)
    names = dataset.names
    names4 = names[:4]
    per_tree = 1e9 / max(count, 1)
    quintet_samples, quintet_tally = sample_seconds(lambda: trees.tally_single_quintet(names), repeats)
    quintet_seconds = statistics.median(quintet_samples)
    quartet_seconds, quartet_tally = median_seconds(lambda: trees.tally_single_quartet(names4), repeats)
    profile_seconds, profile = median_seconds(lambda: trees.coalesence_times_by_topology(names), repeats)

    singles = [trees[i] for i in range(min(count, SINGLE_TREE_SAMPLE))]
    per_call = 1e9 / max(len(singles), 1)

    def each_quintet():
        for tree in singles:
            tree.retrieve_quintet_type(names)

    def each_quartet():
        for tree in singles:
            tree.retrieve_quartet_type(names4)

    def each_distances():
        for tree in singles:
            tree.retrieve_all_pairs_distance(names)

    figures = {
        "trees": count,
        "load_seconds": load_seconds,
        "best_load_seconds": min(load_samples),
        "mb_per_s": dataset.file_bytes / 1e6 / load_seconds,
        "trees_per_s": count / load_seconds,
        "quintet_ns": quintet_seconds * per_tree,
        "best_quintet_ns": min(quintet_samples) * per_tree,
        "quartet_ns": quartet_seconds * per_tree,
        "profile_ns": profile_seconds * per_tree,
        "single_quintet_ns": median_seconds(each_quintet, repeats)[0] * per_call,
        "single_quartet_ns": median_seconds(each_quartet, repeats)[0] * per_call,
        "single_distances_ns": median_seconds(each_distances, repeats)[0] * per_call,
    }
    answers = {
        "quintet_tally": quintet_tally,
        "quartet_tally": quartet_tally,
        "profile": profile,
        "quintet_codes": [tree.retrieve_quintet_type(names) for tree in trees],
        "quartet_codes": [tree.retrieve_quartet_type(names4) for tree in trees],
        "distances": [tree.retrieve_all_pairs_distance(names) for tree in trees],
    }
    return figures, answers


def self_consistency(dataset, answers, report):
    """The tallies and the profile against torvane's own per-tree answers."""
    for kind, size in (("quintet", 15), ("quartet", 3)):
        seen = Counter(code for code in answers[kind + "_codes"] if code is not None)
        expected = [seen.get(code, 0) for code in range(size)]
        if expected != answers[kind + "_tally"]:
            report(dataset, "torvane", "tally_single_{} {} but its per-tree codes count {}".format(
                kind, answers[kind + "_tally"], expected))
    rebuilt = codes.coalescence_profile(answers["quintet_codes"], answers["distances"])
    where = first_profile_difference(rebuilt, answers["profile"])
    if where is not None:
        report(dataset, "torvane", "coalesence_times_by_topology entry {} is {!r}, its per-tree answers give {!r}".format(
            where, answers["profile"][where], rebuilt[where]))


def close(a, b, scale):
    """Float agreement up to rounding of sums taken in another order."""
    if a != a or b != b:  # NaN
        return a != a and b != b
    return abs(a - b) <= 1e-9 * max(abs(a), abs(b), scale, 1e-300) + 1e-12


def first_profile_difference(left, right):
    if len(left) != len(right):
        return -1
    for index, (a, b) in enumerate(zip(left, right)):
        if not close(a, b, 0.0):
            return index
    return None
