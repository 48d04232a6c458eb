"""Distance matrices as files other tools read: a NEXUS DISTANCES block for SplitsTree, a PHYLIP
square matrix, and (with splitspy) the NeighborNet outline as a picture."""
import math
import os
import re
import warnings
from typing import Any, BinaryIO, ContextManager, List, Sequence, Tuple

import numpy as np

from ..errors import InputError, MissingExtra, UsageError

FORMATS = ("nexus", "phylip")
# NEXUS names with anything beyond these are written in single quotes.
PLAIN_NAME = re.compile(r"[A-Za-z0-9_.]+\Z")
OUTLINE_SIZE = 7.0  # inches, at 150 dots per inch


def write_distances(distances: Tuple[Sequence[str], np.ndarray], path: Any, *old_order: Any, format: str = "nexus") -> None:
    """Writes distances, the (taxa, matrix) pair nanuq_distances and tinnik_distances return, to `path`
    ('-' for stdout), whole or not at all: what is written first and where second, as write_cf_table
    takes them. format: "nexus" (a DISTANCES block for SplitsTree) or "phylip" (a square matrix).

    The former order, write_distances(path, taxa, matrix, format), still works for one release, with
    a DeprecationWarning."""
    if isinstance(distances, (str, os.PathLike)):
        warnings.warn("write_distances(path, taxa, matrix) is now write_distances((taxa, matrix), path); the old order "
                      "goes in the next release", DeprecationWarning, stacklevel=2)
        if len(old_order) > 2:
            raise TypeError("write_distances() takes path, taxa, matrix and format in the old order")
        path, distances, format = distances, (path, old_order[0]), old_order[1] if len(old_order) > 1 else format
    elif old_order:
        raise TypeError("write_distances() takes distances and path; format is a keyword")
    taxa, matrix = distances
    if format not in FORMATS:
        raise UsageError("format must be one of {}, got {!r}".format(", ".join(FORMATS), format))
    text = nexus_text(taxa, matrix) if format == "nexus" else phylip_text(taxa, matrix)
    with _target(path) as sink:
        sink.write(text.encode("utf-8"))


def nexus_text(taxa: Sequence[str], matrix: np.ndarray) -> str:
    """A TAXA block and a DISTANCES block (labels left, diagonal, both triangles), the layout
    MSCquartets' nexusDist writes and SplitsTree reads."""
    names = [_nexus_name(name) for name in taxa]
    lines = ["#NEXUS", "", "BEGIN TAXA;", "DIMENSIONS NTAX={};".format(len(names)), "TAXLABELS"]
    lines += ["  " + name for name in names]
    lines += [";", "END;", "", "BEGIN DISTANCES;", "DIMENSIONS NTAX={};".format(len(names)),
              "FORMAT LABELS=LEFT DIAGONAL TRIANGLE=BOTH;", "MATRIX"]
    width = max((len(name) for name in names), default=0)
    lines += ["  {} {}".format(name.ljust(width), " ".join(_number(value) for value in row)) for name, row in zip(names, matrix)]
    lines += [";", "END;", ""]
    return "\n".join(lines)


def phylip_text(taxa: Sequence[str], matrix: np.ndarray) -> str:
    """The count of taxa, then a line per taxon: its name (padded to 10 characters, as strict
    PHYLIP reads it; longer names as relaxed PHYLIP does) and its row."""
    for name in taxa:
        if not name or re.search(r"\s", name):
            raise InputError("taxon name {!r}: a PHYLIP name cannot be empty or hold spaces".format(name))
    width = max([10] + [len(name) + 1 for name in taxa if len(name) >= 10])
    lines = [str(len(taxa))]
    lines += ["{}{}".format(name.ljust(width), " ".join(_number(value) for value in row)) for name, row in zip(taxa, matrix)]
    return "\n".join(lines) + "\n"


def write_outline(path: str, taxa: Sequence[str], matrix: np.ndarray, title: str = "") -> None:
    """Runs NeighborNet (splitspy) on the matrix and draws the phylogenetic outline of its splits to
    `path` (.png, .pdf or .svg). Raises MissingExtra naming the extra when splitspy is missing."""
    kind = outline_kind(path)
    figure = outline_figure(taxa, matrix, title)
    with _target(path) as sink:
        # Tight bounds take in every label, however far out the outline puts it.
        figure.savefig(sink, format=kind, bbox_inches="tight", pad_inches=0.15)


def outline_figure(taxa: Sequence[str], matrix: np.ndarray, title: str = "") -> Any:
    """The matplotlib Figure of the NeighborNet outline: each taxon's label beyond its tip, away from
    the outline's middle, labels that would overlap moved apart along their side (with a thin line
    back to their tip)."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from splitspy.nnet import nnet_algo  # type: ignore[import-untyped,import-not-found,unused-ignore]
    from splitspy.outlines import outline_algo  # type: ignore[import-untyped,import-not-found,unused-ignore]

    labels = list(taxa)
    if len(labels) < 4:
        raise InputError("a NeighborNet outline needs 4 or more taxa, got {}".format(len(labels)))
    rows: List[List[float]] = [[float(value) for value in row] for row in matrix]
    cycle, splits = nnet_algo.neighbor_net(labels, rows)
    graph, _ = outline_algo.compute(labels, cycle, splits)
    figure = Figure(figsize=(OUTLINE_SIZE, OUTLINE_SIZE), dpi=150)
    FigureCanvasAgg(figure)
    axes = figure.add_axes((0.08, 0.08, 0.84, 0.84))
    axes.set_aspect("equal")
    axes.axis("off")
    for edge in graph.edges():
        (x1, y1), (x2, y2) = edge.src().pos, edge.tar().pos
        axes.plot([x1, x2], [-y1, -y2], color="black", linewidth=1)
    points = [node.pos for node in graph.nodes()]
    middle = np.mean(np.array(points, dtype=float), axis=0) if points else np.zeros(2)
    texts = []
    for node in graph.nodes():
        if node.label:
            x, y = node.pos
            angle = math.atan2(-(y - middle[1]), x - middle[0])
            offset = (6 * math.cos(angle), 6 * math.sin(angle))
            text = axes.annotate(node.label, (x, -y), xytext=offset, textcoords="offset points",
                                 ha="left" if math.cos(angle) >= 0 else "right", va="center", fontsize=9)
            texts.append((text, offset))
    axes.margins(0.15)
    if title:
        figure.suptitle(title, fontsize=11)
    _spread_labels(figure, texts)
    return figure


def _spread_labels(figure: Any, texts: List[Any]) -> None:
    """Moves overlapping labels apart vertically, half the overlap each, until none overlap (or a bound
    of rounds is reached), and draws a thin line from a moved label to its tip."""
    figure.canvas.draw()  # so that the limits, and so where each label falls, are final
    renderer = figure.canvas.get_renderer()
    pixels_per_point = figure.dpi / 72.0
    # Each label's box in pixels as drawn now; moving a label moves its box by its change of offset.
    boxes = [text.get_window_extent(renderer) for text, _ in texts]
    x0 = [box.x0 for box in boxes]
    x1 = [box.x1 for box in boxes]
    y0 = [box.y0 for box in boxes]
    height = [box.height for box in boxes]
    shift = [0.0] * len(texts)
    for _ in range(500):
        moved = False
        for i in range(len(texts)):
            for j in range(i + 1, len(texts)):
                if x1[i] <= x0[j] or x1[j] <= x0[i]:
                    continue
                low_i, low_j = y0[i] + shift[i], y0[j] + shift[j]
                overlap = min(low_i + height[i], low_j + height[j]) - max(low_i, low_j)
                if overlap <= 0:
                    continue
                # The overlap and a pixel, split between the two: the upper one goes up.
                push = (overlap + 1.0) / 2
                upper, lower = (i, j) if low_i + height[i] / 2 >= low_j + height[j] / 2 else (j, i)
                shift[upper] += push
                shift[lower] -= push
                moved = True
        if not moved:
            break
    offsets = [(offset[0], offset[1] + moved_by / pixels_per_point) for (_, offset), moved_by in zip(texts, shift)]
    for (text, _), offset in zip(texts, offsets):
        text.xyann = offset
    for (text, start), offset in zip(texts, offsets):
        if abs(offset[1] - start[1]) > 3:  # far from its tip: a thin line shows whose label it is
            axes = text.axes
            text.remove()
            axes.annotate(text.get_text(), text.xy, xytext=tuple(offset), textcoords="offset points",
                          ha=text.get_horizontalalignment(), va="center", fontsize=text.get_fontsize(),
                          arrowprops={"arrowstyle": "-", "color": "grey", "linewidth": 0.5, "shrinkA": 1, "shrinkB": 1})


def outline_kind(path: str) -> str:
    """The picture type of an outline's name, once splitspy and matplotlib are known to be there:
    checked before any work, so that a missing extra leaves nothing written."""
    kind = path.rsplit(".", 1)[-1].lower() if "." in path else ""
    if kind not in ("png", "pdf", "svg"):
        raise UsageError("the outline's name must end in .png, .pdf or .svg, got '{}'".format(path))
    try:
        import matplotlib  # noqa: F401
        import splitspy.outlines.outline_algo  # type: ignore[import-untyped,import-not-found,unused-ignore]  # noqa: F401
    except ImportError:
        raise MissingExtra("the NeighborNet outline needs splitspy and matplotlib: pip install 'torvane[network]'") from None
    return kind


def _target(path: str) -> ContextManager[BinaryIO]:
    """Where every file of this module goes: through the package's one way of writing a result."""
    from ..tables.output import output_file

    return output_file(path)


def _nexus_name(name: str) -> str:
    return name if PLAIN_NAME.match(name) else "'{}'".format(name.replace("'", "''"))


def _number(value: Any) -> str:
    value = float(value)
    return str(int(value)) if value.is_integer() and abs(value) < 1e15 else repr(value)
