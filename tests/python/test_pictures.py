"""The pictures at their default size: every label on the canvas, none over another, a legend entry for every
group of quartets (the untested ones too)."""
import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("matplotlib")

import torvane_tools  # noqa: E402
from torvane_tools.plots.simplex import simplex_figure, verdict_groups  # noqa: E402

from datafiles import BUNDLED, shared  # noqa: E402


def label_boxes(figure):
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    from matplotlib.text import Text

    texts = [text for text in figure.findobj(Text) if text.get_visible() and text.get_text()]
    # Text's own extent: an annotation's would take in the line back to its tip.
    return [(text.get_text(), Text.get_window_extent(text, renderer)) for text in texts], figure.bbox


def overlapping(boxes):
    return [(a, b) for i, (a, box_a) in enumerate(boxes) for b, box_b in boxes[i + 1:] if box_a.overlaps(box_b)]


def test_the_tested_simplex_keeps_its_labels_and_legend_on_the_canvas_and_apart():
    tested = torvane_tools.test_table(str(BUNDLED / "yeast_rokas2003.tre"))
    # Two quartets that no tree resolves, as a table of real data may hold.
    tested.loc[0, ["12|34", "13|24", "14|23"]] = 0.0
    tested.loc[1, ["12|34", "13|24", "14|23"]] = 0.0
    shares, groups, untested = verdict_groups(tested, 0.05, 0.95)
    assert untested == 2 and len(shares) == len(tested) - 2
    figure = simplex_figure(shares, title="a title as long as the command writes for a table's name", groups=groups,
                            untested=untested)
    boxes, canvas = label_boxes(figure)
    for label, box in boxes:
        assert canvas.x0 <= box.x0 and box.x1 <= canvas.x1 and canvas.y0 <= box.y0 and box.y1 <= canvas.y1, label
    assert not overlapping(boxes)
    legend = [label for label, _ in boxes if label.endswith(")")]
    assert len(legend) == 5 and legend[-1] == "untested, no tree resolves them (2)"
    assert {"12|34", "13|24", "14|23"} <= {label for label, _ in boxes}


def test_the_neighbornet_outline_keeps_its_labels_apart():
    pytest.importorskip("splitspy")
    from torvane_tools.statistics.distance_output import outline_figure

    # 37 mammals, whose outline crowds labels at several of its tips.
    tested = torvane_tools.test_table(str(shared("song-mammals/song_mammals.424.gene.tre")))
    taxa, matrix = torvane_tools.nanuq_distances(tested, seed=1)
    boxes, _ = label_boxes(outline_figure(taxa, matrix, "NANUQ song-mammals"))
    assert sorted(label for label, _ in boxes if label != "NANUQ song-mammals") == sorted(taxa)
    assert not overlapping(boxes)
