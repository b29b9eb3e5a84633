"""Measuring: the histogram, the brightest level and the automatic thresholds."""
import numpy as np

from .. import _core
from .rows import Operation
from .kinds import COUNTS, SOURCE, TARGET

_BOTH = ("uint8", "uint16")


def _by_levels(core, counts):
    """The _core routine `core` for the counts of an image's levels: 256 (uint8) or 65536 (uint16)."""
    return getattr(_core, core if len(counts) == 256 else f"{core}_uint16")

ROWS = [
    Operation(
        name="histogram", tiling="measure", result="counts", dtypes=_BOTH, params=(),
        summary="The number of pixels at each gray level.",
        doc="Element k of the result counts the pixels whose level is k: 256 counts for uint8 images, 65536 "
            "for uint16 (np.bincount(img.ravel(), minlength=256 or 65536); one bin per level, as scikit-image's "
            "histogram gives integer images). int64, so the counts of tiles add up to the whole image's, beyond "
            "2**31 pixels too.",
        example=">>> vesk.histogram(np.array([[0, 0, 255], [7, 7, 7]], np.uint8))[[0, 7, 255]].tolist()\n"
                "[2, 3, 1]",
        core="histogram", arguments=(SOURCE, TARGET), legacy="Histogram", legacy_note="the same counts (a list there)",
    ),
    Operation(
        name="max", tiling="measure", result="int", dtypes=_BOTH, params=(),
        summary="The brightest level of the image; 0 for an image without pixels.",
        doc="",
        example=">>> vesk.max(np.array([[3, 200], [7, 9]], np.uint8))\n200",
        core="max", arguments=(SOURCE,),
        from_counts=lambda counts, params: int(np.flatnonzero(counts)[-1]) if counts.any() else 0,
        legacy="Max", legacy_note="the same value",
    ),
    Operation(
        name="threshold_otsu", tiling="measure", result="int", dtypes=_BOTH, params=(),
        summary="Otsu's threshold t, the level that best splits the histogram in two; the foreground img > t "
                "is threshold(img, t + 1).",
        doc="The value skimage.filters.threshold_otsu gives for a uint8 or uint16 image, with its arithmetic "
            "(its histogram of an integer image has one bin per level, whatever nbins says): over the "
            "levels present (lowest to highest, 256 or 65536 levels at most), the first level t that maximises w1 * w2 * (m1 - m2)**2, the weights and means of "
            "the levels up to t and above it, in double precision. An image of one level gives that "
            "level, an image without pixels 0.",
        example=">>> img = np.array([[10, 12, 11, 200, 205, 210]], np.uint8)\n>>> t = vesk.threshold_otsu(img)\n"
                ">>> t, vesk.threshold(img, t + 1).tolist()\n(12, [[0, 0, 0, 255, 255, 255]])",
        core="otsu", arguments=(COUNTS,),
        from_counts=lambda counts, params: int(_by_levels("otsu", counts)(counts)),
    ),
    Operation(
        name="threshold_triangle", tiling="measure", result="int", dtypes=_BOTH, params=(),
        summary="The triangle method's threshold t, for a histogram with one dominant peak; the foreground "
                "img > t is threshold(img, t + 1).",
        doc="The value skimage.filters.threshold_triangle gives for a uint8 or uint16 image, with its "
            "arithmetic (one bin per level, as for Otsu's; the histogram spans the levels present): the "
            "level farthest below the line from the histogram's peak to the far end of its longer side (the "
            "foreground lies above a dark peak). An image of one level gives that level (scikit-image "
            "raises an error there), an image without pixels 0.",
        example=">>> img = np.repeat(np.arange(10, 110, 10, dtype=np.uint8), [1, 2, 4, 8, 16, 32, 64, 40, 20, 13])\n"
                ">>> vesk.threshold_triangle(img.reshape(10, 20))\n69",
        core="triangle", arguments=(COUNTS,),
        from_counts=lambda counts, params: int(_by_levels("triangle", counts)(counts)),
    ),
    Operation(
        name="threshold_mean", tiling="measure", result="float", dtypes=_BOTH, params=(),
        summary="The mean level t, a float as skimage.filters.threshold_mean gives it; the foreground img > t "
                "is threshold(img, math.floor(t) + 1).",
        doc="The exact sum of the levels divided by the pixel count in double precision; equal to numpy's "
            "mean while the sum stays below 2**53. An image without pixels gives NaN.",
        example=">>> vesk.threshold_mean(np.array([[0, 10], [20, 31]], np.uint8))\n15.25",
        core="mean", arguments=(COUNTS,),
        from_counts=lambda counts, params: float(_by_levels("mean", counts)(counts)),
    ),
]
