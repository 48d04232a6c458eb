"""The simplex (ternary) plot of quartet concordance factors: tree-likeness at a glance."""
import csv
import gzip
import math
import os
from typing import IO, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from .errors import InputError, UsageError
from .output import output_file
from .tables import QUARTET_LABELS, SNAQ_LABELS

PICTURE_TYPES = ("png", "pdf", "svg")
# Inches and dots per inch: a 900 x 900 pixel PNG.
SIZE = 6.0
DPI = 150
POINT_COLOUR = "#1f5fa6"


def read_shares(path: str) -> np.ndarray:
    """The (k, 3) concordance factors of a quartet table: CF12_34.. as written, or 12|34.. counts
    divided by their sum (rows whose three counts are all 0 are left out)."""
    with _open_text(path) as text:
        rows = csv.reader(text)
        header = next(rows, None)
        if header is None:
            raise InputError("{}: the file is empty".format(path))
        for labels, are_counts in ((SNAQ_LABELS, False), (QUARTET_LABELS, True)):
            if all(label in header for label in labels):
                break
        else:
            raise InputError("{}: no columns {} or {}: not a quartet table".format(path, ",".join(SNAQ_LABELS), ",".join(QUARTET_LABELS)))
        columns = [header.index(label) for label in labels]
        values = _numbers(path, rows, columns)
    if are_counts:
        totals = values.sum(axis=1)
        values = values[totals > 0] / totals[totals > 0, None]
    return values


def _open_text(path: str) -> IO[str]:
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="utf-8", newline="")
    return open(path, encoding="utf-8", newline="")


def _numbers(path: str, rows: Iterator[List[str]], columns: Sequence[int]) -> np.ndarray:
    picked = []
    try:
        for row in rows:
            picked.append([float(row[column]) for column in columns])
    except (ValueError, IndexError):
        # The reader has just read the bad row: its line number names it.
        line = getattr(rows, "line_num", 0)
        raise InputError("{}:{}: expected numbers in columns {}".format(path, line, ", ".join(str(c + 1) for c in columns))) from None
    return np.array(picked, dtype=np.float64).reshape(-1, 3)


def simplex_plot(shares: np.ndarray, path: str, title: Optional[str] = None,
                 corners: Sequence[str] = ("t1t2|t3t4", "t1t3|t2t4", "t1t4|t2t3")) -> None:
    """Draws one point per row of the (k, 3) shares in a triangle whose corners are the three
    topologies, and writes the picture to `path` (.png, .pdf or .svg, whole or not at all).

    Raises ImportError naming matplotlib when it is not installed, UsageError for another file type.
    """
    kind = os.path.splitext(path)[1].lower().lstrip(".")
    if kind not in PICTURE_TYPES:
        raise UsageError("the picture's name must end in {}, got '{}'".format(", ".join("." + t for t in PICTURE_TYPES), path))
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
    size, alpha = _marker(len(points))
    axes.scatter(points[:, 0], points[:, 1], s=size, alpha=alpha, color=POINT_COLOUR, linewidths=0, rasterized=True)
    axes.plot(*centre, marker="+", markersize=14, markeredgewidth=2, color="crimson")
    for vertex, label, alignment in zip(vertices, corners, (("right", "top"), ("left", "top"), ("center", "bottom"))):
        offset = (vertex - centre) * 0.06
        axes.text(vertex[0] + offset[0], vertex[1] + offset[1], label, ha=alignment[0], va=alignment[1], fontsize=12)
    axes.set_xlim(-0.15, 1.15)
    axes.set_ylim(-0.12, math.sqrt(3) / 2 + 0.1)
    if title:
        figure.suptitle(title, fontsize=11)
    with output_file(path) as picture:
        figure.savefig(picture, format=kind, dpi=DPI)


def _marker(points: int) -> Tuple[float, float]:
    """Marker area and opacity: large and solid for a few points, small and faint for millions."""
    scale = math.sqrt(max(points, 1))
    return max(0.5, min(16.0, 400.0 / scale)), max(0.05, min(0.8, 60.0 / scale))
