"""vesk.convolve and the edge magnitudes against the peers a user would
otherwise call: cv2.filter2D wherever OpenCV computes exactly (power-of-two
divisors, kernels up to 11x11, the borders it has), scipy.ndimage.convolve
on int32 input with the kernel turned as it turns it (correlate does not),
and OpenCV's Scharr and Laplacian."""
import os
import sys

import numpy as np
import pytest
import scipy.ndimage as ndi

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

cv2 = pytest.importorskip("cv2")

# vesk's modes and OpenCV's borders that extend the image the same way
# (OpenCV's filter2D refuses BORDER_WRAP; constant with cval 0).
CV2_BORDERS = {"reflect": cv2.BORDER_REFLECT, "mirror": cv2.BORDER_REFLECT_101, "nearest": cv2.BORDER_REPLICATE,
               "constant": cv2.BORDER_CONSTANT}


def photo(shape, seed):
    rng = np.random.default_rng(seed)
    smooth = ndi.gaussian_filter(rng.uniform(0, 255, shape), 3)
    return np.clip(smooth + rng.normal(0, 20, shape), 0, 255).astype(np.uint8)


@pytest.mark.parametrize("side", [3, 5, 7, 11])
@pytest.mark.parametrize("divisor", [1, 16, 256])
@pytest.mark.parametrize("mode", sorted(CV2_BORDERS))
def test_equals_filter2d_where_opencv_is_exact(side, divisor, mode):
    rng = np.random.default_rng(side * divisor)
    img = photo((61, 83), side)
    kernel = rng.integers(-6, 7, (side, side))
    offset = int(rng.integers(-20, 20))
    ours = vesk.convolve(img, kernel, divisor=divisor, offset=offset, mode=mode)
    # filter2D correlates: it takes the kernel turned; its delta is added before its one rounding.
    theirs = cv2.filter2D(img, -1, (kernel[::-1, ::-1] / divisor).astype(np.float32), delta=offset,
                          borderType=CV2_BORDERS[mode])
    np.testing.assert_array_equal(ours, theirs)


@pytest.mark.parametrize("mode", ["reflect", "mirror", "nearest", "wrap", "constant"])
def test_equals_scipy_convolve_and_not_correlate(mode):
    img = photo((40, 57), 1)
    kernel = np.array([[1, 0, -2], [4, 3, 0], [0, -1, 5]])     # no symmetry: turning it matters
    sums = ndi.convolve(img.astype(np.int32), kernel, mode=mode, cval=9)
    expected = np.clip(np.rint(sums / 10), 0, 255).astype(np.uint8)
    ours = vesk.convolve(img, kernel, mode=mode, cval=9)
    np.testing.assert_array_equal(ours, expected)
    correlated = np.clip(np.rint(ndi.correlate(img.astype(np.int32), kernel, mode=mode, cval=9) / 10), 0, 255)
    assert (ours != correlated).mean() > 0.5


def test_separable_and_general_kernels_agree():
    """A separable kernel (two passes) and the same kernel plus a zero-sum
    ripple that breaks the factorisation (taps) differ by the ripple alone."""
    img = photo((70, 90), 2)
    column, row = np.array([1, 4, 6, 4, 1]), np.array([1, 2, 3, 2, 1])
    separable = np.outer(column, row)
    ripple = np.zeros((5, 5), np.int64)
    ripple[0, 0], ripple[4, 4] = 1, -1
    for kernel in (separable, separable + ripple):
        sums = ndi.convolve(img.astype(np.int64), kernel, mode="mirror")
        expected = np.clip(np.rint(sums / kernel.sum()), 0, 255).astype(np.uint8)
        np.testing.assert_array_equal(vesk.convolve(img, kernel, mode="mirror"), expected)


def test_scharr_and_laplace_equal_opencv():
    img = photo((50, 66), 3)
    scharr = cv2.add(cv2.convertScaleAbs(cv2.Scharr(img, cv2.CV_16S, 1, 0)),
                     cv2.convertScaleAbs(cv2.Scharr(img, cv2.CV_16S, 0, 1)))
    np.testing.assert_array_equal(vesk.scharr(img, mode="mirror"), scharr)
    laplacian = cv2.convertScaleAbs(cv2.Laplacian(img, cv2.CV_16S))
    np.testing.assert_array_equal(vesk.laplace(img, mode="mirror"), laplacian)


@pytest.mark.parametrize("kernel, message", [
    (np.ones((2, 3), np.int64), "odd sides"),
    (np.ones((33, 1), np.int64), "odd sides"),
    (np.ones((3, 3)) * 0.5, "integer"),
    (np.full((1, 1), 4210753), "at most 4210752"),
])
def test_refuses_kernels_it_cannot_take_exactly(kernel, message):
    with pytest.raises((TypeError, ValueError), match=message):
        vesk.convolve(np.zeros((4, 4), np.uint8), kernel)


def test_refuses_a_zero_divisor():
    with pytest.raises(ValueError, match="divisor"):
        vesk.convolve(np.zeros((4, 4), np.uint8), [[1]], divisor=0)


@pytest.mark.parametrize("mode", ["reflect", "mirror", "nearest", "wrap", "constant", "keep"])
def test_constant_images(mode):
    """Every window of a constant image (cval the same level) sums to the level times the kernel's sum,
    the kernel larger than the image included; every edge magnitude is 0."""
    img = np.full((5, 12), 37, np.uint8)
    kernel = np.random.default_rng(5).integers(-9, 10, (7, 15))
    divisor = 5
    expected = np.clip(np.rint((37 * kernel.sum() + 3 * divisor) / divisor), 0, 255)
    result = vesk.convolve(img, kernel, divisor=divisor, offset=3, mode=mode, cval=37)
    np.testing.assert_array_equal(result, img if mode == "keep" else np.full(img.shape, expected))
    flat = np.zeros(img.shape, np.uint8)
    if mode == "keep":
        flat[[0, -1], :] = flat[:, [0, -1]] = 37
    for edges in (vesk.sobel, vesk.scharr, vesk.prewitt, vesk.laplace):
        np.testing.assert_array_equal(edges(img, mode=mode, cval=37), flat)
