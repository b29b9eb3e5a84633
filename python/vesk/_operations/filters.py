"""Neighbourhood filters: each result pixel depends on a window around it,
the image extended beyond its edges as `mode` says."""
from .. import _core
from . import Operation, Param
from .kinds import BORDER, SOURCE, TARGET, made

SIZE = Param("size", "size", "the window: an odd side, or a (rows, cols) pair of odd sides", default=3)
MODE = Param("mode", "mode",
             "how the image extends beyond its edges, as in scipy.ndimage: 'reflect' (d c b a | a b c d, the "
             "default), 'mirror' (d c b | a b c d), 'nearest' (a a a | a b c d), 'wrap' (b c d | a b c d), "
             "'constant' (cval beyond the edges); or 'keep': pixels whose window leaves the image keep their "
             "level", default="reflect", keyword_only=True)
CVAL = Param("cval", "level", "the level beyond the edges for mode='constant'", default=0, keyword_only=True)
# The median's histograms are sized for windows of at most this side.
MEDIAN_SIZE = SIZE._replace(high=_core.MEDIAN_LARGEST_SIDE)


def half_window(params):
    rows, cols = params["size"]
    return rows // 2, cols // 2


# amount in the kernel's units of 2**-16, rounded to nearest.
FIXED_AMOUNT = made(("int32",), ("amount",), lambda amount: (int(amount * _core.UNSHARP_AMOUNT_ONE + 0.5),))


ROWS = [
    Operation(
        name="sobel", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Sobel masks, at most 255.",
        doc="gx and gy are the differences of the column to the right and the column to the left, and of the "
            "row above and the row below, weighted 1, 2, 1 (scipy.ndimage.sobel's kernels); the magnitude is "
            "the sum of their absolute values, not the square root of their squares.",
        example=">>> vesk.sobel(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 36, 36, 0]",
        core="sobel", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
        legacy="Sobel", legacy_note="veskdll's Sobel is ``sobel(img, mode='keep')`` with the one-pixel frame set to 0",
    ),
    Operation(
        name="smooth", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(SIZE, MODE, CVAL),
        summary="Box mean: the mean over a window of odd sides, rounded to nearest.",
        doc="The window's sum divided by its pixel count, rounded to nearest (the count is odd, so a mean never "
            "ends in exactly one half); as scipy.ndimage.uniform_filter on float input, rounded.",
        example=">>> a = np.full((4, 4), 10, np.uint8); a[1:3, 1:3] = 90\n"
                ">>> vesk.smooth(a, 3)[1].tolist()\n[28, 46, 46, 28]",
        core="smooth", arguments=(SOURCE, TARGET, "size", BORDER),
        reach=half_window,
        legacy="Smooth",
        legacy_note="veskdll's Smooth(kernelsize) takes a pixel count: its window side is isqrt(kernelsize) made "
                    "odd, its sum is divided by kernelsize itself and truncated, and its border band is kept; "
                    "for kernelsize = s * s with s odd it equals ``smooth(img, s, mode='keep')`` except where "
                    "rounding and truncation differ",
        sheet=("5",),
    ),
    Operation(
        name="unsharp", tiling="neighbourhood", result="image", dtypes=("uint8",),
        params=(SIZE, Param("amount", "real", "how much of the difference from the mean is added", default=1.0,
                            low=0.0, high=255.0, keyword_only=True), MODE, CVAL),
        summary="Unsharp mask: p + amount * (p - m), m the box mean over the window, in both directions.",
        doc="m is ``smooth(img, size, mode=mode, cval=cval)``; the step amount * (p - m) is rounded to nearest "
            "(halves away from zero), with amount taken in steps of 2**-16, and the result held in 0..255. "
            "scikit-image's unsharp_mask is the same formula on a Gaussian blur, in floating point.",
        example=">>> a = np.full((3, 3), 10, np.uint8); a[1, 1] = 100\n>>> int(vesk.unsharp(a, 3)[1, 1])\n180",
        core="unsharp", arguments=(SOURCE, TARGET, "size", FIXED_AMOUNT, BORDER),
        reach=half_window,
        legacy="Unsharp", legacy_note="veskdll's Unsharp only brightens (p + max(0, p - m)) with its own Smooth",
        sheet=("5",),
    ),
    Operation(
        name="gaussian", tiling="neighbourhood", result="image", dtypes=("uint8",),
        params=(Param("sigma", "sigma", "the standard deviation in pixels, or a (rows, cols) pair of them; 0 leaves "
                      "that axis as it is", low=0.0),
                MODE, CVAL,
                Param("truncate", "real", "the window reaches int(truncate * sigma + 0.5) pixels from its centre, "
                      "as in scipy.ndimage (at most 4096)", default=4.0, low=0.0, keyword_only=True)),
        summary="Gaussian blur with integer weights of the sampled Gaussian, exact on every path and tile.",
        doc="Separable: down the columns, then along the rows. Along each axis the weights are w_k = "
            "round(2**17 * g_k / G) for g_k = exp(-k**2 / (2 sigma**2)), k = 1 .. int(truncate * sigma + 0.5), "
            "and G the sum of the g over the whole window; the centre takes the rest of 2**17, so the weights sum "
            "to exactly 1. The columns' pass keeps 8 fractional bits, the rows' pass rounds to the nearest level. "
            "For windows up to 127 pixels a side the result lies within one level of the sampled Gaussian in real "
            "arithmetic (scipy.ndimage.gaussian_filter on float input, with the same mode and truncate).",
        example=">>> a = np.zeros((5, 5), np.uint8); a[2, 2] = 255\n>>> vesk.gaussian(a, 1)[2].tolist()\n"
                "[6, 25, 41, 25, 6]",
        core="gaussian", arguments=(SOURCE, TARGET, "sigma", "truncate", BORDER),
        reach=lambda p: tuple(_core.gaussian_radius(sigma, p["truncate"]) for sigma in p["sigma"]),
        sheet=("2",),
    ),
    Operation(
        name="median", tiling="neighbourhood", result="image", dtypes=("uint8",),
        params=(MEDIAN_SIZE, MODE, CVAL),
        summary="Median filter: the middle level of the window (of odd sides, so an odd count).",
        doc="As scipy.ndimage.median_filter with the same size and mode. Sorting networks for 3x3 and 5x5, "
            "counting for other small windows, sliding histograms for large ones, whose cost per pixel does "
            "not grow with the window.",
        example=">>> a = np.array([[10, 10, 10], [10, 255, 10], [10, 10, 10]], np.uint8)\n"
                ">>> int(vesk.median(a)[1, 1])\n10",
        core="median", arguments=(SOURCE, TARGET, "size", BORDER),
        reach=half_window, sheet=("5",),
    ),
]
