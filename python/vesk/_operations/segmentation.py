"""Splitting an image into the regions that its markers flood."""
from . import Operation, Param
from .kinds import SOURCE, TARGET
from .labels import NEIGHBOURS

ROWS = [
    Operation(
        name="watershed", tiling="none", result="flood", dtypes=("uint8",),
        params=(Param("markers", "markers", "the labels to flood from (int32, or any integers that fit): 0 where "
                      "unmarked; pixels outside mask lose theirs"),
                Param("mask", "optional_mask", "where the flood may go (non-zero pixels); None: everywhere",
                      default=None, keyword_only=True),
                Param("connectivity", "int", "1: a pixel floods the 4 that share an edge; 2: also the 4 that "
                      "share a corner", default=1, low=1, high=2, keyword_only=True)),
        summary="Marker-controlled watershed: each pixel gets the label of the marker whose flood reaches it first.",
        doc="skimage.segmentation.watershed's flood of a uint8 image, label for label: a queue ordered by level, "
            "then by age (0 for every marker, then one more for each pixel as it joins). The pixel taken off the "
            "queue gives its label to each unlabelled neighbour (up, left, right, down, then the corners), which "
            "joins the queue at its own level, lower levels included. skimage leaves the order of markers on one "
            "level to its binary heap; where two labels' markers share a level, this heap is reproduced (n log "
            "n), elsewhere one first-in first-out list per level runs (linear). Pixels outside mask, markers "
            "included, and pixels no flood reaches get 0. One thread. On a distance transform d, flood the "
            "quantised negation, e.g. (255 - np.minimum(np.rint(2 * d), 255)).astype(np.uint8). No tiled form.",
        example=">>> img = np.array([[1, 5, 9, 9, 9, 5, 1]], np.uint8)\n"
                ">>> vesk.watershed(img, np.array([[1, 0, 0, 0, 0, 0, 2]])).tolist()\n[[1, 1, 1, 1, 2, 2, 2]]",
        core="watershed", arguments=(SOURCE, "markers", "mask", NEIGHBOURS, TARGET), command_line=False,
    ),
]
