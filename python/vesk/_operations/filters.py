"""Neighbourhood filters: each result pixel depends on a window around it,
the image extended beyond its edges as `mode` says."""
import math

from .. import _core
from .rows import Operation, Param
from .kinds import BORDER, SOURCE, TARGET, Argument, constant, made

SIZE = Param("size", "size", "the window: an odd side, or a (rows, cols) pair of odd sides", default=3)
MODE = Param("mode", "mode",
             "how the image extends beyond its edges, as in scipy.ndimage: 'reflect' (d c b a | a b c d, the "
             "default), 'mirror' (d c b | a b c d), 'nearest' (a a a | a b c d), 'wrap' (b c d | a b c d), "
             "'constant' (cval beyond the edges); or 'keep': pixels whose window leaves the image keep their "
             "level", default="reflect", keyword_only=True)
CVAL = Param("cval", "level", "the level beyond the edges for mode='constant'", default=0, keyword_only=True)
# The median's histograms are sized for windows of at most this side.
MEDIAN_SIZE = SIZE._replace(high=_core.MEDIAN_LARGEST_SIDE)


def half_window(params, name="size"):
    rows, cols = params[name]
    return rows // 2, cols // 2


# The local thresholds' windows, up to the routine's largest side.
BLOCK_SIZE = Param("block_size", "size", "the window: an odd side, or a (rows, cols) pair of odd sides",
                   high=_core.LOCAL_THRESHOLD_LARGEST_SIDE)
WINDOW_SIZE = BLOCK_SIZE._replace(name="window_size", default=15)
LOCAL_MODE = MODE._replace(doc="how the image extends beyond its edges, as in scipy.ndimage: 'reflect' (d c b a | a b "
                               "c d, the default), 'mirror' (d c b | a b c d), 'nearest' (a a a | a b c d), 'wrap' "
                               "(b c d | a b c d), 'constant' (cval beyond the edges); 'keep' is refused")
K = Param("k", "real", "how far the standard deviation moves the threshold", default=0.2)
# scikit-image's extension for Sauvola and Niblack: np.pad's 'reflect', scipy's 'mirror'.
MIRROR_BORDER = Argument(("border",), (), lambda sources, target, params, dtype: (_core.MIRROR, 0))
# None: half the range of the levels, 127.5 for 8-bit images (scikit-image's default).
DYNAMIC_RANGE = made(("double",), ("r",), lambda r: (127.5 if r is None else r,))


def local_reach(params):
    """How far threshold_local reads: the window, or the Gaussian's radius int(4 sigma + 0.5) for sigma =
    (side - 1) / 6, which reaches past it."""
    rows, cols = half_window(params, "block_size")
    if params["method"] == _core.LOCAL_GAUSSIAN:
        return int(4.0 * (rows / 3.0) + 0.5), int(4.0 * (cols / 3.0) + 0.5)
    return rows, cols


# amount in the kernel's units of 2**-16, rounded to nearest.
FIXED_AMOUNT = made(("int32",), ("amount",), lambda amount: (int(amount * _core.UNSHARP_AMOUNT_ONE + 0.5),))


# scikit-image's defaults for 8-bit images: 10% and 20% of the dtype's largest level.
CANNY_LOW, CANNY_HIGH = 0.1 * 255, 0.2 * 255


def canny_thresholds(low, high, l2):
    """The routine's whole thresholds in the magnitude's units, as cv2.Canny
    makes them: floor(t), or floor(t * t) under l2 (t at most 32767, far above
    any magnitude)."""
    low = CANNY_LOW if low is None else low
    high = CANNY_HIGH if high is None else high
    if high < low:
        raise ValueError(f"low_threshold must be at most high_threshold, got {low} and {high}")
    def whole(t):
        t = min(t, 32767.0)
        return math.floor(t * t if l2 else t)
    return whole(low), whole(high), int(l2)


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
        name="scharr", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Scharr masks, at most 255.",
        doc="As sobel with the weights 3, 10, 3 across each difference (OpenCV's Scharr kernels, not "
            "normalised); the magnitude is the sum of the absolute values: cv2.Scharr in both directions "
            "into int16, cv2.convertScaleAbs and cv2.add give the same bytes (with mode='mirror').",
        example=">>> vesk.scharr(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 144, 144, 0]",
        core="scharr", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
    ),
    Operation(
        name="prewitt", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(MODE, CVAL),
        summary="Edge magnitude: |gx| + |gy| of the 3x3 Prewitt masks, at most 255.",
        doc="As sobel with the weights 1, 1, 1 across each difference (scipy.ndimage.prewitt's kernels); the "
            "magnitude is the sum of the absolute values.",
        example=">>> vesk.prewitt(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()\n[0, 27, 27, 0]",
        core="prewitt", arguments=(SOURCE, TARGET, BORDER),
        reach=lambda params: (1, 1),
    ),
    Operation(
        name="laplace", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(MODE, CVAL),
        summary="Laplacian magnitude: |up + down + left + right - 4 p|, at most 255.",
        doc="The absolute value of scipy.ndimage.laplace (the second differences along both axes) in exact "
            "integers; cv2.Laplacian into int16 then cv2.convertScaleAbs gives the same bytes (with "
            "mode='mirror').",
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
        name="smooth", tiling="neighbourhood", result="image", dtypes=("uint8",), params=(SIZE, MODE, CVAL),
        summary="Box mean: the mean over a window of odd sides, rounded to nearest.",
        doc="The window's sum divided by its pixel count, rounded to nearest (the count is odd, so a mean never "
            "ends in exactly one half); as scipy.ndimage.uniform_filter on float input, rounded. Sides may reach "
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
        name="unsharp", tiling="neighbourhood", result="image", dtypes=("uint8",),
        params=(SIZE, Param("amount", "real", "how much of the difference from the mean is added", default=1.0,
                            low=0.0, high=255.0, keyword_only=True), MODE, CVAL),
        summary="Unsharp mask: p + amount * (p - m), m the box mean over the window, in both directions.",
        doc="m is ``smooth(img, size, mode=mode, cval=cval)`` (windows wider than the image as there); the step "
            "amount * (p - m) is rounded to nearest "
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
        name="canny", tiling="canny", result="edges", dtypes=("uint8",),
        params=(Param("sigma", "sigma", "the Gaussian blur's standard deviation in pixels, or a (rows, cols) pair; 0 "
                      "leaves that axis unblurred", default=1.0, low=0.0),
                Param("low_threshold", "optional_real", "edges continue through pixels whose magnitude exceeds this; "
                      "None: 25.5 (10% of 255, scikit-image's default)", default=None, low=0.0),
                Param("high_threshold", "optional_real", "edges start at pixels whose magnitude exceeds this; None: "
                      "51 (20% of 255)", default=None, low=0.0),
                Param("l2", "flag", "the magnitude is sqrt(gx**2 + gy**2) (True) or |gx| + |gy| (False)",
                      default=False, keyword_only=True),
                MODE._replace(doc="the blur's border: " + MODE.doc.replace("(cval beyond", "(0 beyond"))),
        summary="Canny's edges: the Gaussian blur, the 3x3 Sobel gradient, thinning across the edge, hysteresis.",
        doc="s = gaussian(img, sigma, mode=mode) (truncate 4); gx and gy are the 3x3 Sobel differences of s (weights "
            "1, 2, 1; gx right minus left, gy below minus above), s extended by repeating its edge pixels; the "
            "magnitude m is |gx| + |gy|, or sqrt(gx**2 + gy**2) with l2=True. A pixel is kept where m > "
            "low_threshold and m is a maximum across the edge, in the nearest of four directions (horizontal, "
            "vertical, the two diagonals; 22.5 degrees as the integer ratio 13573 / 2**15; the pixel must beat its "
            "neighbour before and at least equal the one after, and beat both on the diagonals; magnitudes outside "
            "the image count 0). Kept pixels with m > high_threshold are edges, and so is every kept pixel "
            "8-connected to an edge through kept pixels. Equals cv2.Canny(gaussian(img, sigma, mode=mode), "
            "low_threshold, high_threshold, L2gradient=l2) > 0 byte for byte. The thresholds are in the units of "
            "the unnormalised Sobel magnitude of 0..255 levels, OpenCV's units and scikit-image's for uint8 images "
            "(scikit-image divides them by 255 on its 0..1 scale); the defaults are scikit-image's (25.5, 51), but "
            "scikit-image's magnitude is the Euclidean one (l2=True), its thinning interpolates between neighbours, "
            "its thresholds compare with >= and its default mode is 'constant', so its edges differ in places.",
        example=">>> a = np.zeros((5, 6), np.uint8); a[:, 3:] = 200\n>>> vesk.canny(a, 0).astype(int)[2].tolist()\n"
                "[0, 0, 1, 0, 0, 0]",
        core="canny", arguments=(SOURCE, TARGET, "sigma", constant("double", 4.0),
                                 made(("border",), ("mode",), lambda mode: (mode, 0)),
                                 made(("int64", "int64", "int32"), ("low_threshold", "high_threshold", "l2"),
                                      canny_thresholds)),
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
    Operation(
        name="threshold_local", tiling="neighbourhood", result="thresholds", dtypes=("uint8",),
        params=(BLOCK_SIZE,
                Param("method", "local_method", "the window's statistic: 'gaussian' (weighted by the sampled "
                      "Gaussian of sigma = (block_size - 1) / 6), 'mean' or 'median'", default="gaussian"),
                Param("offset", "real", "subtracted from the statistic", default=0.0),
                LOCAL_MODE, CVAL),
        summary="Local threshold: the window's Gaussian mean, mean or median minus offset, as float64.",
        doc="As skimage.filters.threshold_local; ``img > threshold_local(img, ...)`` is the foreground. 'mean': "
            "S / n (S the window's exact integer sum, n its pixels) rounded once to the nearest double, offset "
            "then subtracted: for a whole offset, img > t exactly when img + offset > S / n. 'gaussian': "
            "scipy.ndimage.gaussian_filter's sampled weights (truncate 4) in double precision, down the columns "
            "then along the rows, each sum in scipy's order of terms (equal to scikit-image's to the last bits). "
            "'median': the window's median level. cv2.adaptiveThreshold(img, 255, ADAPTIVE_THRESH_MEAN_C, "
            "THRESH_BINARY, b, C) rounds the mean to a level first: it is ``img > np.rint(threshold_local(img, "
            "b, 'mean', mode='nearest')) - C`` (whole C; ``vesk.smooth(img, b, mode='nearest')`` is that rounded "
            "mean), while scikit-image's mask is ``img > threshold_local(img, b, 'mean', offset=C)``.",
        example=">>> a = np.array([[0, 0, 90, 0, 0]], np.uint8)\n"
                ">>> t = vesk.threshold_local(a, 3, 'mean')\n>>> t.tolist()\n"
                "[[0.0, 30.0, 30.0, 30.0, 0.0]]\n>>> (a > t).astype(int).tolist()\n[[0, 0, 1, 0, 0]]",
        core="threshold_local", arguments=(SOURCE, TARGET, "method", "block_size", "offset", BORDER),
        reach=local_reach, sheet=("15", "mean", "5"),
    ),
    Operation(
        name="threshold_sauvola", tiling="neighbourhood", result="thresholds", dtypes=("uint8",),
        params=(WINDOW_SIZE, K,
                Param("r", "optional_real", "the dynamic range of the standard deviation; None for half the "
                      "levels' range, 127.5", default=None)),
        summary="Sauvola's local threshold: m * (1 + k * (s / r - 1)), as float64.",
        doc="m and s are the mean and standard deviation of the window around each pixel, the image extended as "
            "np.pad's 'reflect' (scipy's 'mirror'), as skimage.filters.threshold_sauvola: m = S / n and s = "
            "sqrt(n Q - S**2) / n from the window's exact integer sum S and sum of squares Q over its n pixels "
            "(n Q - S**2 rounded to a double once), then the formula in double precision. scikit-image takes "
            "them from floating-point integral images, so its thresholds stray from these by its rounding, most "
            "where the window is nearly flat.",
        example=">>> a = np.array([[10, 10, 10], [10, 100, 10], [10, 10, 10]], np.uint8)\n"
                ">>> round(float(vesk.threshold_sauvola(a, 3)[1, 1]), 6)\n16.88735",
        core="threshold_sauvola", arguments=(SOURCE, TARGET, "window_size", "k", DYNAMIC_RANGE, MIRROR_BORDER),
        reach=lambda params: half_window(params, "window_size"), sheet=("15",),
    ),
    Operation(
        name="threshold_niblack", tiling="neighbourhood", result="thresholds", dtypes=("uint8",),
        params=(WINDOW_SIZE, K),
        summary="Niblack's local threshold: m - k * s, as float64.",
        doc="m and s as in threshold_sauvola (exact window sums, the image extended as scipy's 'mirror'), as "
            "skimage.filters.threshold_niblack.",
        example=">>> a = np.array([[10, 10, 10], [10, 100, 10], [10, 10, 10]], np.uint8)\n"
                ">>> round(float(vesk.threshold_niblack(a, 3)[1, 1]), 6)\n14.343146",
        core="threshold_niblack", arguments=(SOURCE, TARGET, "window_size", "k", MIRROR_BORDER),
        reach=lambda params: half_window(params, "window_size"), sheet=("15",),
    ),
]
