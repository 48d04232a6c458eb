"""The simplex (ternary) plot of quartet concordance factors: tree-likeness at a glance."""
import csv
import gzip
import math
import os
from typing import IO, TYPE_CHECKING, List, Optional, Sequence, Tuple

import numpy as np

from ..errors import InputError, UsageError

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure
from ..tables.output import output_file
from ..progress import progress_bar
from ..tables.counting import QUARTET_LABELS, SNAQ_LABELS

PICTURE_TYPES = ("png", "pdf", "svg")
# Inches and dots per inch: a 900 x 900 pixel PNG.
SIZE = 6.0
DPI = 150
POINT_COLOUR = "#1f5fa6"
# Beyond this many points the plot shows their density: faster to draw than millions of markers,
# and it shows where they crowd.
MAX_MARKERS = 100_000
DENSITY_BINS = 600
# The table is read in blocks of this size.
BLOCK_BYTES = 16 << 20


def read_shares(path: str, quiet: bool = False) -> np.ndarray:
    """The (k, 3) concordance factors of a quartet table (CSV, .gz or Parquet): CF12_34.. as written, or 12|34.. counts
    divided by their sum (rows whose three counts are all 0 are left out). A progress bar over the
    bytes read shows on a terminal unless `quiet`."""
    from ..reading.gzip_faults import told_as_input_errors
    from ..statistics.tested import is_parquet

    with told_as_input_errors(path):
        parquet = is_parquet(path)
    if parquet:
        return _parquet_shares(path)
    with told_as_input_errors(path), open(path, "rb") as raw, progress_bar(os.fstat(raw.fileno()).st_size, "bytes", enabled=not quiet) as progress:
        stream: IO[bytes] = gzip.GzipFile(fileobj=raw) if path.endswith(".gz") else raw  # type: ignore[assignment]
        header = next(csv.reader([stream.readline().decode("utf-8")]), None)
        if not header:
            raise InputError("{}: the file is empty".format(path))
        for labels, are_counts in ((SNAQ_LABELS, False), (QUARTET_LABELS, True)):
            if all(label in header for label in labels):
                break
        else:
            raise InputError("{}: no columns {} or {}: not a quartet table".format(path, ",".join(SNAQ_LABELS), ",".join(QUARTET_LABELS)))
        from_end = [len(header) - header.index(label) for label in labels]
        blocks = []
        line = 2
        carried = b""
        for block in iter(lambda: stream.read(BLOCK_BYTES), b""):
            lines = (carried + block).split(b"\n")
            carried = lines.pop()
            blocks.append(_numbers(path, lines, line, from_end))
            line += len(lines)
            progress.update(raw.tell() - progress.n)
        blocks.append(_numbers(path, [carried], line, from_end))
    values = np.concatenate(blocks)
    if are_counts:
        totals = values.sum(axis=1)
        values = values[totals > 0] / totals[totals > 0, None]
    return values


def _parquet_shares(path: str) -> np.ndarray:
    """read_shares of a Parquet table."""
    from ..statistics.tested import _floats, _namer, read_parquet_columns

    labels, columns = read_parquet_columns(path)
    for wanted, are_counts in ((SNAQ_LABELS, False), (QUARTET_LABELS, True)):
        if all(label in labels for label in wanted):
            break
    else:
        raise InputError("{}: no columns {} or {}: not a quartet table".format(path, ",".join(SNAQ_LABELS), ",".join(QUARTET_LABELS)))
    where = _namer(None)
    values = np.stack([_floats(columns[labels.index(label)], label, where) for label in wanted], axis=1)
    if are_counts:
        totals = values.sum(axis=1)
        values = values[totals > 0] / totals[totals > 0, None]
    return values


def _numbers(path: str, lines: List[bytes], first_line: int, from_end: Sequence[int]) -> np.ndarray:
    """The fields `from_end` (1 is the last) of the lines, as a (k, 3) array. Counted from the end,
    since the numbers follow every taxon name, which alone may be quoted and hold a comma."""
    cuts = max(from_end)
    fields = []
    for number, line in enumerate(lines, first_line):
        if not line.strip():
            continue
        parts = line.rsplit(b",", cuts)
        if len(parts) <= cuts:
            raise InputError("{}:{}: expected {} or more columns".format(path, number, cuts + 1))
        fields.extend([parts[-place] for place in from_end])
    try:
        return np.array(fields, dtype=bytes).astype(np.float64).reshape(-1, 3)
    except ValueError:
        pass
    # Only to name the line: the first field that is not a number.
    for number, line in enumerate(lines, first_line):
        parts = line.rsplit(b",", cuts)
        for field in [parts[-place] for place in from_end] if line.strip() else []:
            if not _is_number(field):
                raise InputError("{}:{}: '{}' is not a number".format(path, number, field.decode("utf-8", "replace").strip()))
    raise InputError("{}: the numbers of lines {} to {} do not read".format(path, first_line, first_line + len(lines) - 1))


def _is_number(text: bytes) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


# The corners are topologies of each row's own four taxa, numbered 1 to 4 in the row's order: a
# caption says so, since labels such as t1t2|t3t4 read like taxon names.
CORNERS = ("12|34", "13|24", "14|23")
CAPTION = "corners: the topologies of each quartet's taxa 1-4 (t1..t4); + the star tree"


def simplex_plot(shares: np.ndarray, path: str, title: Optional[str] = None, corners: Sequence[str] = CORNERS,
                 groups: Optional[Sequence[Tuple[str, str, np.ndarray]]] = None, untested: int = 0) -> None:
    """Draws one point per row of the (k, 3) shares in a triangle whose corners are the three
    topologies, and writes the picture to `path` (.png, .pdf or .svg, whole or not at all).
    groups: (legend, colour, row mask) to draw each group of rows in its colour (see verdict_groups);
    untested: how many quartets no tree resolves, which have no point but an entry in the legend.

    Raises ImportError naming matplotlib when it is not installed, UsageError for another file type.
    """
    kind = os.path.splitext(path)[1].lower().lstrip(".")
    if kind not in PICTURE_TYPES:
        raise UsageError("the picture's name must end in {}, got '{}'".format(", ".join("." + t for t in PICTURE_TYPES), path))
    figure = simplex_figure(shares, title, corners, groups, untested)
    with output_file(path) as picture:
        figure.savefig(picture, format=kind, dpi=DPI)


def simplex_figure(shares: np.ndarray, title: Optional[str] = None, corners: Sequence[str] = CORNERS,
                   groups: Optional[Sequence[Tuple[str, str, np.ndarray]]] = None, untested: int = 0) -> "Figure":
    """The matplotlib Figure that simplex_plot writes."""
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError("the simplex plot needs matplotlib: pip install 'torvane[plot]'", name="matplotlib") from None

    # Corner k stands for share k: a point is the mean of the corners weighted by its shares.
    vertices = np.array([[0.0, 0.0], [1.0, 0.0], [0.5, math.sqrt(3) / 2]])
    points = shares @ vertices
    centre = vertices.mean(axis=0)
    figure = Figure(figsize=(SIZE, SIZE), dpi=DPI)
    FigureCanvasAgg(figure)
    axes = figure.add_axes((0.06, 0.06, 0.88, 0.84))
    axes.set_aspect("equal")
    axes.axis("off")
    axes.plot(*np.vstack([vertices, vertices[:1]]).T, color="black", linewidth=1)
    for vertex in vertices:
        # Where the two minor shares are equal: the quartets of a species tree lie here.
        axes.plot([centre[0], vertex[0]], [centre[1], vertex[1]], color="grey", linewidth=0.8, linestyle="--")
    if groups is not None:
        _groups(axes, points, groups, untested)
    elif len(points) > MAX_MARKERS:
        _density(axes, points)
    else:
        size, alpha = _marker(len(points))
        axes.scatter(points[:, 0], points[:, 1], s=size, alpha=alpha, color=POINT_COLOUR, linewidths=0, rasterized=True)
    axes.plot(*centre, marker="+", markersize=14, markeredgewidth=2, color="crimson")
    for vertex, label, alignment in zip(vertices, corners, (("right", "top"), ("left", "top"), ("center", "bottom"))):
        offset = (vertex - centre) * 0.06
        axes.text(vertex[0] + offset[0], vertex[1] + offset[1], label, ha=alignment[0], va=alignment[1], fontsize=12)
    axes.set_xlim(-0.15, 1.15)
    axes.set_ylim(-0.12, math.sqrt(3) / 2 + 0.1)
    figure.text(0.5, 0.03, CAPTION, ha="center", va="bottom", fontsize=8, color="dimgrey")
    if title:
        figure.suptitle(title, fontsize=11)
    return figure


def _groups(axes: "Axes", points: np.ndarray, groups: Sequence[Tuple[str, str, np.ndarray]], untested: int) -> None:
    """Each group's points in its colour, solid so that the colours stay what they name, and a
    legend with the size of each group, its markers all of one size whatever the points' size."""
    from matplotlib.lines import Line2D

    size, _ = _marker(len(points))
    handles = []
    for legend, colour, rows in groups:
        chosen = points[rows]
        if len(chosen) > MAX_MARKERS:
            _density(axes, chosen, colour)
        else:
            axes.scatter(chosen[:, 0], chosen[:, 1], s=max(size, 4.0), color=colour, linewidths=0, rasterized=True)
        handles.append(Line2D([], [], linestyle="none", marker="o", markersize=6, color=colour,
                              label="{} ({:,})".format(legend, len(chosen))))
    if untested:
        handles.append(Line2D([], [], linestyle="none", marker="o", markersize=6, markerfacecolor="none", color="grey",
                              label="untested, no tree resolves them ({:,})".format(untested)))
    axes.legend(handles=handles, loc="upper left", fontsize=8, frameon=False)


# MSCquartets' colours of the tests' verdicts (quartetTestPlot).
TEST_COLOURS = (
    ("tree not rejected", "blue"),
    ("tree and star rejected", "red"),
    ("neither rejected", "goldenrod"),
    ("tree rejected, star not", "darkgreen"),
)


def verdict_groups(tests: object, alpha: float, beta: float,
                   test: str = "T3") -> Tuple[np.ndarray, List[Tuple[str, str, np.ndarray]], int]:
    """The shares of a tested table's quartets and their groups by the tests' verdicts at the levels
    alpha (the tree test: T3 or cut) and beta (the star test), coloured as MSCquartets colours
    them. A test rejects at p <= its level: a quartet NANUQ judges a tree is one whose tree test does not.
    Quartets that no tree resolves have no shares and are in no group: the third value counts them."""
    from ..statistics.tested import significance, tested_quartets

    if test not in ("T3", "cut"):
        raise UsageError("the tree test must be 'T3' or 'cut', got {!r}".format(test))
    alpha = significance("alpha", alpha)
    beta = significance("beta", beta)
    table = tested_quartets(tests, ("p_" + test, "p_star"))
    totals = table.counts.sum(axis=1)
    kept = totals > 0
    shares = table.counts[kept] / totals[kept, None]
    tree = table.values["p_" + test][kept] > alpha
    star = table.values["p_star"][kept] > beta
    masks = (tree & ~star, ~tree & ~star, tree & star, ~tree & star)
    groups = [(legend, colour, mask) for (legend, colour), mask in zip(TEST_COLOURS, masks)]
    return shares, groups, int(np.count_nonzero(~kept))


def _density(axes: "Axes", points: np.ndarray, colour: str = POINT_COLOUR) -> None:
    """The points as an image of their density, for tables too large to draw point by point: the
    colour of the points, its opacity growing with the log of the count in each pixel."""
    from matplotlib.colors import to_rgb

    height = math.sqrt(3) / 2
    counts, _, _ = np.histogram2d(points[:, 0], points[:, 1], bins=(DENSITY_BINS, int(DENSITY_BINS * height)),
                                  range=((0.0, 1.0), (0.0, height)))
    image = np.zeros(counts.T.shape + (4,))
    image[..., :3] = to_rgb(colour)
    # Opacity by log count, full at the 99th percentile of the occupied pixels: the crowded corners
    # would otherwise wash out the rest.
    occupied = counts[counts > 0]
    full = np.log1p(np.percentile(occupied, 99)) if len(occupied) else 1.0
    image[..., 3] = np.minimum(1.0, np.log1p(counts.T) / full)
    axes.imshow(image, origin="lower", extent=(0.0, 1.0, 0.0, height), interpolation="nearest", zorder=1)


def _marker(points: int) -> Tuple[float, float]:
    """Marker area and opacity: large and solid for a few points, small and faint for millions."""
    scale = math.sqrt(max(points, 1))
    return max(0.5, min(16.0, 400.0 / scale)), max(0.05, min(0.8, 60.0 / scale))
