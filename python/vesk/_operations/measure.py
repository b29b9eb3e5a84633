"""Measuring: the histogram and the brightest level."""
import numpy as np

from .. import _core
from . import Operation


def _histogram(source, target, params):
    counts = np.empty(256, np.int64)
    _core.histogram(*source, counts)
    return counts


ROWS = [
    Operation(
        name="histogram", family="measure", result="counts", params=(),
        summary="The number of pixels at each gray level.",
        doc="Element k of the result counts the pixels whose level is k (int64, so the counts of tiles add up "
            "to the whole image's, beyond 2**31 pixels too).",
        example=">>> vesk.histogram(np.array([[0, 0, 255], [7, 7, 7]], np.uint8))[[0, 7, 255]].tolist()\n"
                "[2, 3, 1]",
        run=_histogram, legacy="Histogram", legacy_note="the same counts (a list there)",
    ),
    Operation(
        name="max", family="measure", result="int", params=(),
        summary="The brightest level of the image; 0 for an image without pixels.",
        doc="",
        example=">>> vesk.max(np.array([[3, 200], [7, 9]], np.uint8))\n200",
        run=lambda source, target, params: int(_core.max(*source)),
        from_counts=lambda counts, params: int(np.flatnonzero(counts)[-1]) if counts.any() else 0,
        legacy="Max", legacy_note="the same value",
    ),
]
