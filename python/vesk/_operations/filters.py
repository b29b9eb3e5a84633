"""Neighbourhood filters: each result pixel depends on a window around it,
the image extended beyond its edges as `mode` says."""
from .. import _core
from .rows import Operation, Param, levels
from .kinds import BORDER, SOURCE, TARGET, made

SIZE = Param("size", "size", "the window: an odd side, or a (rows, cols) pair of odd sides", default=3)
MODE = Param("mode", "mode",
             "how the image extends beyond its edges, as in scipy.ndimage: 'reflect' (d c b a | a b c d, the "
             "default), 'mirror' (d c b | a b c d), 'nearest' (a a a | a b c d), 'wrap' (b c d | a b c d), "
             "'constant' (cval beyond the edges); or 'keep': pixels whose window leaves the image keep their "
             "level", default="reflect", keyword_only=True)
CVAL = Param("cval", "level", "the level beyond the edges for mode='constant' (up to 255 for uint8, 65535 for "
             "uint16)", default=0, high=levels(lambda top: top), keyword_only=True)
_BOTH = ("uint8", "uint16")
# The median's histograms are sized for windows of at most this side.
MEDIAN_SIZE = SIZE._replace(high=_core.MEDIAN_LARGEST_SIDE)


def half_window(params):
    rows, cols = params["size"]
    return rows // 2, cols // 2


# amount in the kernel's units of 2**-16, rounded to nearest.
FIXED_AMOUNT = made(("int32",), ("amount",), lambda amount: (int(amount * _core.UNSHARP_AMOUNT_ONE + 0.5),))


ROWS = [
    Operation(
        name="sobel", tiling="neighbourhood", result="image", dtypes=_BOTH, params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Sobel masks, at most the top level.",
        doc="gx and gy are the differences of the column to the right and the column to the left, and of the "
            "row above and the row below, weighted 1, 2, 1 (scipy.ndimage.sobel's kernels); the magnitude is "
            "the sum of their absolute values, not the square root of their squares. It is held at the top "
            "level: min(|gx| + |gy|, 255) for uint8, min(|gx| + |gy|, 65535) for uint16 (in exact integers: "
            "np.minimum(abs(gx) + abs(gy), top) of scipy.ndimage.correlate on int32).",
        example=">>> vesk.sobel(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 36, 36, 0]",
        core="sobel", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
        legacy="Sobel", legacy_note="veskdll's Sobel is ``sobel(img, mode='keep')`` with the one-pixel frame set to 0",
    ),
    Operation(
        name="scharr", tiling="neighbourhood", result="image", dtypes=_BOTH, params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Scharr masks, at most the top level.",
        doc="As sobel with the weights 3, 10, 3 across each difference (OpenCV's Scharr kernels, not "
            "normalised); the magnitude is the sum of the absolute values: cv2.Scharr in both directions "
            "into int16, cv2.convertScaleAbs and cv2.add give the same bytes (with mode='mirror').",
        example=">>> vesk.scharr(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 144, 144, 0]",
        core="scharr", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
    ),
    Operation(
        name="prewitt", tiling="neighbourhood", result="image", dtypes=_BOTH, params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Prewitt masks, at most the top level.",
        doc="As sobel with the weights 1, 1, 1 across each difference (scipy.ndimage.prewitt's kernels); the "
            "magnitude is the sum of the absolute values.",
        example=">>> vesk.prewitt(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 27, 27, 0]",
        core="prewitt", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
    ),
    Operation(
        name="laplace", tiling="neighbourhood", result="image", dtypes=_BOTH, params=(MODE, CVAL),
        summary="Laplacian magnitude: |up + down + left + right - 4 p|, at most the top level.",
        doc="The absolute value of scipy.ndimage.laplace (the second differences along both axes) in exact "
            "integers, held at the top level (255 for uint8, 65535 for uint16); for uint8 cv2.Laplacian into "
            "int16 then cv2.convertScaleAbs gives the same bytes (with mode='mirror').",
        example=">>> a = np.zeros((3, 3), np.uint8); a[1, 1] = 10\n>>> vesk.laplace(a).tolist()\n"
                "[[0, 10, 0], [10, 40, 10], [0, 10, 0]]",
        core="laplace", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
    ),
    Operation(
        name="convolve", tiling="neighbourhood", result="image", dtypes=("uint8",),
        params=(Param("kernel", "kernel", "the integer weights: a 2-D array of odd sides up to 31, their absolute "
                      "values summing to at most 4210752"),
                Param("divisor", "divisor", "what the sum is divided by: a non-zero integer, or None for the "
                      "kernel's sum (1 when that is 0)", default=None, keyword_only=True),
                Param("offset", "int", "added to the quotient before its one rounding", default=0, low=-65536,
                      high=65536, keyword_only=True),
                MODE, CVAL),
        summary="Convolution with an integer kernel: exact sums, divided and rounded once, halves to even.",
        doc="s = sum over i, j of kernel[i, j] * p[r + R - i, c + C - j] (R, C half the kernel's sides): the "
            "kernel turned half a circle, as scipy.ndimage.convolve takes it (correlate and cv2.filter2D do "
            "not turn it). The result is clip(rint((s + offset * divisor) / divisor), 0, 255), halves to even, "
            "as np.clip(np.rint((scipy.ndimage.convolve(img.astype(np.int64), kernel, mode=mode, cval=cval) + "
            "offset * divisor) / divisor), 0, 255), and as cv2.filter2D(img, -1, kernel[::-1, ::-1] / divisor, "
            "delta=offset) where OpenCV computes exactly (power-of-two divisors, kernels up to 11x11). A kernel "
            "that is the product of an integer column and an integer row runs as two one-dimensional passes.",
        example=">>> vesk.convolve(np.array([[0, 0, 10, 0, 0]], np.uint8), [[1, 2, 3]], divisor=1).tolist()\n"
                "[[0, 10, 20, 30, 0]]",
        core="convolve", arguments=(SOURCE, TARGET, "kernel", "divisor", "offset", BORDER),
        reach=lambda params: (params["kernel"].shape[0] // 2, params["kernel"].shape[1] // 2),
        sheet=("0 -1 0;-1 5 -1;0 -1 0",),
    ),
    Operation(
        name="smooth", tiling="neighbourhood", result="image", dtypes=_BOTH, params=(SIZE, MODE, CVAL),
        summary="Box mean: the mean over a window of odd sides, rounded to nearest.",
        doc="The window's sum divided by its pixel count, rounded to nearest (the count is odd, so a mean never "
            "ends in exactly one half); as scipy.ndimage.uniform_filter on float input, rounded, for uint8 and "
            "uint16 alike: floor(sum / n + 1/2) in exact integers (sums of up to 32767 uint16 pixels in 32 bits, "
            "64 bits beyond). Sides may reach "
            "2**30 - 1: a window wider than the image reads the extended image as far as it reaches (the modes "
            "repeat a pattern, or hold one level beyond the edges), summed from each row's sums over one "
            "period, so memory and time grow with the image, not the window.",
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
        name="unsharp", tiling="neighbourhood", result="image", dtypes=_BOTH,
        params=(SIZE, Param("amount", "real", "how much of the difference from the mean is added", default=1.0,
                            low=0.0, high=255.0, keyword_only=True), MODE, CVAL),
        summary="Unsharp mask: p + amount * (p - m), m the box mean over the window, in both directions.",
        doc="m is ``smooth(img, size, mode=mode, cval=cval)`` (windows wider than the image as there); the step "
            "amount * (p - m) is rounded to nearest "
            "(halves away from zero), with amount taken in steps of 2**-16, and the result held in 0..255 for "
            "uint8, 0..65535 for uint16. "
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
            "to exactly 1; where that would leave the centre negative (wide windows of nearly flat samples, "
            "such as sigma 1477 with truncate 1), every side weight is rounded down instead, so none is "
            "negative. The columns' pass keeps 8 fractional bits, the rows' pass rounds to the nearest level. "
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
        doc="As scipy.ndimage.median_filter with the same size and mode; sides up to 8193. Sorting networks "
            "for 3x3 and 5x5, "
            "counting for other small windows, sliding histograms for large ones, whose cost per pixel does "
            "not grow with the window.",
        example=">>> a = np.array([[10, 10, 10], [10, 255, 10], [10, 10, 10]], np.uint8)\n"
                ">>> int(vesk.median(a)[1, 1])\n10",
        core="median", arguments=(SOURCE, TARGET, "size", BORDER),
        reach=half_window, sheet=("5",),
    ),
]
