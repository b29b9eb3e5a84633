"""Connected components of a mask."""
import numpy as np

from .. import _core
from .rows import Operation, Param


def _label(source, target, params):
    labels = np.empty(source[1:], np.int32)
    count = _core.label(*source, labels, *labels.shape, 4 if params["connectivity"] == 1 else 8)
    return labels, int(count)


ROWS = [
    Operation(
        name="label", family="label", result="labels",
        params=(Param("connectivity", "int", "1: pixels that share an edge are connected (scipy.ndimage.label's "
                      "default); 2: also pixels that share a corner", default=1, low=1, high=2,
                      keyword_only=True),),
        summary="Labels the connected components of a mask's non-zero pixels: (labels, count).",
        doc="labels is an int32 array of the mask's shape: 0 for the background, 1..count for the components, "
            "numbered in raster order of each component's first pixel, exactly as scipy.ndimage.label numbers "
            "them. ``regions(labels)`` gives each component's area and bounding box.",
        example=">>> labels, count = vesk.label(np.array([[1, 1, 0, 1], [0, 0, 0, 1], [1, 0, 1, 1]], bool))\n"
                ">>> count, labels.tolist()\n(3, [[1, 1, 0, 2], [0, 0, 0, 2], [3, 0, 2, 2]])",
        run=_label, command_line=False,
    ),
]
