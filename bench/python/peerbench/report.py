"""The Markdown tables and the target summary."""

import os
import statistics


def number(value):
    if value is None:
        return "–"
    if value >= 100:
        return "{:,.0f}".format(value)
    if value >= 10:
        return "{:.1f}".format(value)
    return "{:.2f}".format(value)


def ratio(value):
    if value is None:
        return "–"
    return "{:,.0f}x".format(value) if value >= 10 else "{:.2f}x".format(value)


def divide(top, bottom):
    if top is None or bottom is None or bottom <= 0:
        return None
    return top / bottom


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" if i == 0 else "--:" for i in range(len(header))) + "|"]
    lines.extend("| " + " | ".join(row) + " |" for row in rows)
    return "\n".join(lines)


def _peer(result, name):
    figures = result["peers"].get(name)
    return figures if figures and "error" not in figures else None


def _timed(result, name):
    peer = _peer(result, name)
    if peer is None:
        return "–"
    total = result["torvane"]["trees"]
    return "all {:,}".format(total) if peer["trees"] == total else "{:,} of {:,}".format(peer["trees"], total)


def load_table(results, peers):
    header = ["dataset", "trees", "MB", "torvane MB/s", "torvane trees/s", "limit read MB/s", "best torvane load/limit read"]
    for name in peers:
        header += [name + " MB/s", name + " trees timed", name + "/torvane"]
    rows = []
    for result in results:
        ours = result["torvane"]
        limit = result.get("limit")
        limit_seconds = limit["read_seconds"] if limit else None
        row = [result["dataset"].name, "{:,}".format(ours["trees"]), number(result["dataset"].file_bytes / 1e6),
               number(ours["mb_per_s"]), number(ours["trees_per_s"]),
               number(limit["read_mb_per_s"]) if limit else "–", ratio(divide(ours["best_load_seconds"], limit_seconds))]
        for name in peers:
            peer = _peer(result, name)
            row += [number(peer["mb_per_s"]) if peer else "–", _timed(result, name),
                    ratio(divide(ours["mb_per_s"], peer["mb_per_s"])) if peer else "–"]
        rows.append(row)
    return table(header, rows)


def before_after_table(results):
    header = ["dataset", "MB", "baseline MB/s", "torvane MB/s", "speed-up (median)", "speed-up (best)",
              "baseline B/node", "torvane B/node"]
    rows = []
    for result in results:
        pair = result.get("side_by_side")
        if pair is None:
            continue
        megabytes = result["dataset"].file_bytes / 1e6
        before, after = pair["baseline"], pair["current"]
        rows.append([result["dataset"].name, number(megabytes),
                     number(megabytes / before["median_seconds"]), number(megabytes / after["median_seconds"]),
                     ratio(divide(before["median_seconds"], after["median_seconds"])),
                     ratio(divide(before["best_seconds"], after["best_seconds"])),
                     number(before["bytes_per_node"]), number(after["bytes_per_node"])])
    real = [r for r in results if "side_by_side" in r and r["dataset"].kind == "real"]
    if real:
        medians = [statistics.median([r["dataset"].file_bytes / 1e6 / r["side_by_side"][b]["median_seconds"] for r in real])
                   for b in ("baseline", "current")]
        rows.append(["median over the real files", "", number(medians[0]), number(medians[1]),
                     ratio(divide(medians[1], medians[0])), "", "", ""])
    return table(header, rows)


def compressed_table(results):
    header = ["dataset", "compressed MB", "text MB", "torvane MB/s of text", "plain file MB/s", "gzip/plain"]
    rows = []
    for result in results:
        packed = result.get("compressed")
        if packed is None:
            continue
        dataset = result["dataset"]
        text_mb = dataset.file_bytes / 1e6
        rows.append([dataset.name + ".gz", number(os.path.getsize(dataset.compressed_path) / 1e6), number(text_mb),
                     number(text_mb / packed["median_seconds"]), number(result["torvane"]["mb_per_s"]),
                     ratio(divide(text_mb / packed["median_seconds"], result["torvane"]["mb_per_s"]))])
    return table(header, rows)


def memory_table(results, peers):
    header = ["dataset", "nodes", "torvane B/node"]
    for name in peers:
        header += [name + " B/node", name + " nodes measured", name + "/torvane"]
    rows = []
    for result in results:
        ours = result["torvane"].get("bytes_per_node")
        row = [result["dataset"].name, "{:,}".format(result["dataset"].nodes), number(ours)]
        for name in peers:
            peer = _peer(result, name)
            theirs = peer.get("bytes_per_node") if peer else None
            row += [number(theirs), "{:,}".format(peer["nodes"]) if peer and "nodes" in peer else "–",
                    ratio(divide(theirs, ours))]
        rows.append(row)
    return table(header, rows)


def tally_table(results):
    header = ["dataset", "names", "quintet tally", "quartet tally", "coalescence profile",
              "limit: LCA reads only", "limit: C++ quintet", "limit: C++ quartet", "best quintet tally/LCA reads"]
    rows = []
    for result in results:
        ours = result["torvane"]
        limit = result.get("limit")
        rows.append([
            result["dataset"].name, " ".join(result["dataset"].names), number(ours["quintet_ns"]),
            number(ours["quartet_ns"]), number(ours["profile_ns"]),
            number(limit["lca_reads_ns_per_tree"]) if limit else "–",
            number(limit["quintet_ns_per_tree"]) if limit else "–",
            number(limit["quartet_ns_per_tree"]) if limit else "–",
            ratio(divide(ours["best_quintet_ns"], limit["lca_reads_ns_per_tree"])) if limit else "–",
        ])
    return table(header, rows)


def peer_tally_table(results, peers, jobs, unit):
    """`jobs`: (column title, torvane's figure key, the peers' figure key), each job shown for torvane
    and every peer with a ratio."""
    header = ["dataset"]
    for title, _ours, _theirs in jobs:
        header.append("torvane " + title)
        for name in peers:
            header += [name, name + "/torvane"]
    rows = []
    for result in results:
        ours = result["torvane"]
        row = [result["dataset"].name]
        for _title, our_key, their_key in jobs:
            row.append(number(ours[our_key]))
            for name in peers:
                peer = _peer(result, name)
                row += [number(peer[their_key]) if peer else "–",
                        ratio(divide(peer[their_key], ours[our_key])) if peer else "–"]
        rows.append(row)
    return "All figures in {}.\n\n".format(unit) + table(header, rows)


def _judge(title, values, goal, at_least):
    values = [v for v in values if v is not None]
    if not values:
        return "- {}: not measured".format(title)
    met = sum(1 for v in values if (v >= goal if at_least else v <= goal))
    verdict = "MET" if met == len(values) else ("MISSED" if met == 0 else "PARTLY MET")
    return "- {}: {} on {} of {} datasets (worst {}, median {}, best {})".format(
        title, verdict, met, len(values),
        _fmt(min(values) if at_least else max(values)), _fmt(statistics.median(values)),
        _fmt(max(values) if at_least else min(values)))


def _fmt(value):
    return number(value) if value >= 1 else "{:.3f}".format(value)


def _load_targets(results):
    """The load goals: median over the real files, two named sets, and the shipped gzip file."""
    lines = ["Load (TreeSet(path) from Python, median MB/s):"]
    real = [r["torvane"]["mb_per_s"] for r in results if r["dataset"].kind == "real"]
    if real:
        median = statistics.median(real)
        lines.append("- median over the real files >= 250 MB/s: {} ({})".format("MET" if median >= 250 else "MISSED",
                                                                               number(median)))
    for label, match, goal in (("astral-sim100", "astral-sim100/", 150), ("1,000 x 1,000 simulated", "1,000 taxa x 1,000", 250)):
        found = [r["torvane"]["mb_per_s"] for r in results if match in r["dataset"].name]
        if found:
            lines.append("- {} >= {} MB/s: {} ({})".format(label, goal, "MET" if found[0] >= goal else "MISSED",
                                                          number(found[0])))
    for r in results:
        if "compressed" in r:
            speed = r["dataset"].file_bytes / 1e6 / r["compressed"]["median_seconds"]
            lines.append("- {}.gz, decompressed, parsed and indexed, >= 150 MB/s of text: {} ({}; the C++ benchmark's "
                         "gzip table has decompression plus parsing alone)".format(
                             r["dataset"].name, "MET" if speed >= 150 else "MISSED", number(speed)))
    # Below about 10,000 nodes the figure is the fixed cost of a load (code pages, buffers), not the nodes'.
    pairs = [r for r in results if "side_by_side" in r and r["dataset"].nodes >= 10000]
    if pairs:
        worse = [r["dataset"].name for r in pairs
                 if r["side_by_side"]["current"]["bytes_per_node"] > 1.02 * r["side_by_side"]["baseline"]["bytes_per_node"]]
        lines.append("- memory per node no worse than the baseline, files of 10,000 nodes or more (2% allowed for "
                     "page granularity): {}".format("MET" if not worse else "MISSED on " + ", ".join(worse)))
    lines.append("")
    return lines


def targets(results, peers, large_bytes):
    lines = _load_targets(results)
    large = [r for r in results if r["dataset"].file_bytes >= large_bytes]
    for label, chosen in (("all datasets", results), ("files of {:.0f} MB or more".format(large_bytes / 1e6), large)):
        if not chosen:
            continue
        lines.append("Over {}:".format(label))
        lines.append(_judge("load >= 250 MB/s (torvane MB/s)", [r["torvane"]["mb_per_s"] for r in chosen], 250, True))
        for name, goal in (("TreeSwift", 30), ("DendroPy", 100)):
            if name in peers:
                lines.append(_judge("load >= {}x {} (speed ratio)".format(goal, name), [
                    divide(r["torvane"]["mb_per_s"], _peer(r, name)["mb_per_s"]) if _peer(r, name) else None
                    for r in chosen], goal, True))
        if "TreeSwift" in peers:
            for kind, key, how in (("quintet", "quintet_ns", "leaf maps kept"), ("quartet", "quartet_ns", "leaf maps kept"),
                                   ("quintet", "quintet_lookup_ns", "leaves looked up per query")):
                lines.append(_judge("{} tally >= 1,000x TreeSwift, {} (time ratio)".format(kind, how), [
                    divide(_peer(r, "TreeSwift")[key], r["torvane"][kind + "_ns"]) if _peer(r, "TreeSwift")
                    else None for r in chosen], 1000, True))
            lines.append(_judge("the first reachable at all: TreeSwift quintet tally over the LCA-reads limit", [
                divide(_peer(r, "TreeSwift")["quintet_ns"], r["limit"]["lca_reads_ns_per_tree"])
                if _peer(r, "TreeSwift") and r.get("limit") else None for r in chosen], 1000, True))
            lines.append(_judge("memory per node <= 1/5 of TreeSwift (TreeSwift/torvane bytes per node)", [
                divide(_peer(r, "TreeSwift").get("bytes_per_node"), r["torvane"].get("bytes_per_node"))
                if _peer(r, "TreeSwift") else None for r in chosen], 5, True))
        lines.append(_judge("quintet tally within 2x of the LCA-reads limit (torvane/limit)", [
            divide(r["torvane"]["best_quintet_ns"], r["limit"]["lca_reads_ns_per_tree"]) if r.get("limit") else None
            for r in chosen], 2, False))
        lines.append("")
    return "\n".join(lines)
