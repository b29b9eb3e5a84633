"""The box mean and the unsharp mask of vesk._core against independent
models: scipy.ndimage.uniform_filter on float64 input, rounded, in every
border mode (Keep: its interior, the band copied), and the unsharp mask's
integer formula written out in numpy, next to the float definition
(image + amount * (image - blurred)) that scikit-image's unsharp_mask uses."""
import os
import sys

import numpy as np
import pytest
import scipy.ndimage as ndi

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

from vesk import _core  # noqa: E402

MODES = {"reflect": _core.REFLECT, "mirror": _core.MIRROR, "nearest": _core.NEAREST, "wrap": _core.WRAP,
         "constant": _core.CONSTANT}
# Odd window sides, square and not, some larger than the images they run on.
WINDOWS = [(1, 1), (3, 3), (1, 5), (7, 3), (5, 9), (15, 15), (17, 17), (3, 41)]
SHAPES = [(1, 1), (2, 9), (9, 2), (6, 7), (31, 40), (64, 129)]
CVAL = 77
ONE = _core.UNSHARP_AMOUNT_ONE


def image(shape, seed):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


def core_smooth(img, window, mode, cval=CVAL):
    rows, cols = img.shape
    out = np.empty_like(img)
    _core.smooth(img, rows, cols, out, rows, cols, window[0] // 2, window[1] // 2, mode, cval)
    return out


def core_unsharp(img, window, amount, mode, cval=CVAL):
    rows, cols = img.shape
    out = np.empty_like(img)
    _core.unsharp(img, rows, cols, out, rows, cols, window[0] // 2, window[1] // 2, amount, mode, cval)
    return out


def blurred(img, window, mode):
    """scipy's window mean in double precision."""
    return ndi.uniform_filter(img.astype(np.float64), size=window, mode=mode, cval=CVAL)


def rounded_mean(img, window, mode):
    # Odd windows: the mean's fraction is k / pixels, never a half, and far
    # from one next to the filter's rounding error.
    return np.floor(blurred(img, window, mode) + 0.5).astype(np.int64)


def keep_band(img, window, result):
    """Keep: pixels whose window leaves the image are the source's."""
    expected = img.copy()
    hr, hc = window[0] // 2, window[1] // 2
    rows, cols = img.shape
    if rows > 2 * hr and cols > 2 * hc:
        expected[hr:rows - hr, hc:cols - hc] = result[hr:rows - hr, hc:cols - hc]
    return expected


@pytest.mark.parametrize("window", WINDOWS)
@pytest.mark.parametrize("mode", sorted(MODES))
def test_smooth_is_the_rounded_uniform_filter(window, mode):
    for seed, shape in enumerate(SHAPES):
        img = image(shape, seed)
        np.testing.assert_array_equal(core_smooth(img, window, MODES[mode]), rounded_mean(img, window, mode),
                                      err_msg=f"{shape} {window} {mode}")


@pytest.mark.parametrize("window", WINDOWS)
def test_smooth_keep_computes_the_interior_only(window):
    for seed, shape in enumerate(SHAPES):
        img = image(shape, seed)
        expected = keep_band(img, window, rounded_mean(img, window, "nearest").astype(np.uint8))
        np.testing.assert_array_equal(core_smooth(img, window, _core.KEEP), expected, err_msg=f"{shape} {window}")


def test_smooth_in_place_and_on_extremes():
    # The source itself as target, and white or black images, whose window
    # sums reach the widest a window allows.
    for img in (image((40, 50), 3), np.full((40, 50), 255, np.uint8), np.zeros((40, 50), np.uint8)):
        for window in ((15, 15), (17, 17), (1, 255)):
            expected = rounded_mean(img, window, "reflect")
            same = img.copy()
            _core.smooth(same, 40, 50, same, 40, 50, window[0] // 2, window[1] // 2, _core.REFLECT, 0)
            np.testing.assert_array_equal(same, expected, err_msg=f"{window}")


def sharpened(img, window, amount, mode):
    """The integer formula: p + sign(d) * floor((|d| * amount + 2**15) / 2**16), d = p - m,
    m the rounded mean, held within 0 .. 255."""
    p = img.astype(np.int64)
    d = p - rounded_mean(img, window, mode)
    step = (np.abs(d) * min(amount, 255 * ONE) + 2**15) >> 16
    return np.clip(p + np.sign(d) * step, 0, 255).astype(np.uint8)


AMOUNTS = [0, ONE // 4, ONE // 2, ONE, 3 * ONE // 2, int(round(0.7 * ONE)), 10 * ONE, 300 * ONE]


@pytest.mark.parametrize("amount", AMOUNTS)
@pytest.mark.parametrize("mode", sorted(MODES))
def test_unsharp_matches_its_integer_formula(amount, mode):
    for seed, shape in enumerate(SHAPES):
        img = image(shape, seed)
        for window in ((3, 3), (5, 3), (17, 17)):
            np.testing.assert_array_equal(core_unsharp(img, window, amount, MODES[mode]),
                                          sharpened(img, window, amount, mode),
                                          err_msg=f"{shape} {window} {amount} {mode}")


def test_unsharp_keep_computes_the_interior_only():
    img = image((31, 40), 5)
    expected = keep_band(img, (5, 5), sharpened(img, (5, 5), ONE, "nearest"))
    np.testing.assert_array_equal(core_unsharp(img, (5, 5), ONE, _core.KEEP), expected)


@pytest.mark.parametrize("amount", [0.5, 1.0, 2.0])
def test_unsharp_stays_near_the_float_definition(amount):
    # image + amount * (image - blurred), clipped, as scikit-image's
    # unsharp_mask computes it (with a box for its Gaussian): rounding the
    # mean first moves a result by at most amount / 2, and rounding the step
    # by at most 1/2 more.
    img = image((64, 80), 9)
    exact = np.clip(img + amount * (img - blurred(img, (5, 5), "reflect")), 0, 255)
    ours = core_unsharp(img, (5, 5), int(amount * ONE), _core.REFLECT).astype(np.float64)
    assert np.max(np.abs(ours - exact)) <= amount / 2 + 0.5 + 1e-9


def test_unsharp_brightens_and_darkens_alike():
    # Inverting the image inverts the result: halves round away from the
    # mean, and odd windows have no halves in their means.
    img = image((33, 47), 11)
    for amount in (ONE // 2, ONE, 5 * ONE // 2):
        for mode in (_core.REFLECT, _core.CONSTANT):
            inverted = core_unsharp(255 - img, (3, 5), amount, mode, 255 - CVAL)
            np.testing.assert_array_equal(inverted, 255 - core_unsharp(img, (3, 5), amount, mode))
