"""vesk._core's Gaussian blur and median filter against scipy.ndimage: the
median exactly, the Gaussian within one level of the sampled Gaussian in
double precision, over every border mode, per-axis windows and images
smaller than the windows; Keep (no peer) against the interior of the others."""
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
SHAPES = [(1, 1), (1, 9), (7, 1), (5, 6), (40, 57), (97, 130)]
CVAL = 77


def random_image(shape, seed):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


def median(image, reach, mode, cval=CVAL, target=None):
    rows, cols = image.shape
    target = np.empty_like(image) if target is None else target
    _core.median(image, rows, cols, target, rows, cols, reach[0], reach[1], mode, cval)
    return target


def gaussian(image, sigmas, truncate, mode, cval=CVAL):
    rows, cols = image.shape
    target = np.empty_like(image)
    _core.gaussian(image, rows, cols, target, rows, cols, sigmas[0], sigmas[1], truncate, mode, cval)
    return target


MEDIAN_REACHES = [(1, 1), (2, 2), (0, 1), (1, 0), (1, 3), (3, 2), (3, 3), (7, 7), (4, 9), (10, 10)]
NUMPY_PAD_MODES = {"reflect": "symmetric", "mirror": "reflect", "nearest": "edge", "wrap": "wrap"}


@pytest.mark.parametrize("mode", MODES)
def test_median_is_scipys_median_filter(mode):
    for seed, shape in enumerate(SHAPES):
        image = random_image(shape, seed)
        for reach in MEDIAN_REACHES:
            size = (2 * reach[0] + 1, 2 * reach[1] + 1)
            expected = ndi.median_filter(image, size=size, mode=mode, cval=CVAL)
            np.testing.assert_array_equal(median(image, reach, MODES[mode]), expected, err_msg=f"{shape} {size}")


@pytest.mark.parametrize("mode", NUMPY_PAD_MODES)
def test_median_of_windows_many_times_the_image(mode):
    # scipy extends an image only so far; numpy's padding repeats the pattern.
    for seed, shape in enumerate([(1, 1), (2, 3), (5, 6)]):
        image = random_image(shape, seed)
        for reach in ((20, 25), (13, 2), (0, 30)):
            padded = np.pad(image, ((reach[0], reach[0]), (reach[1], reach[1])), mode=NUMPY_PAD_MODES[mode])
            windows = np.lib.stride_tricks.sliding_window_view(padded, (2 * reach[0] + 1, 2 * reach[1] + 1))
            expected = np.median(windows.reshape(shape + (-1,)), axis=-1).astype(np.uint8)
            np.testing.assert_array_equal(median(image, reach, MODES[mode]), expected, err_msg=f"{shape} {reach}")


def test_median_of_smooth_images_and_in_place():
    # Neighbouring windows of a smooth image share their median's bin, which
    # the sliding histograms handle apart from noise.
    rows, cols = 300, 420
    y, x = np.mgrid[0:rows, 0:cols]
    image = (127.5 + 100 * np.sin(x / 37.0) * np.cos(y / 23.0)
             + np.random.default_rng(3).normal(0, 6, (rows, cols))).clip(0, 255).astype(np.uint8)
    for reach in ((1, 1), (2, 2), (7, 7), (3, 12)):
        size = (2 * reach[0] + 1, 2 * reach[1] + 1)
        expected = ndi.median_filter(image, size=size, mode="reflect")
        np.testing.assert_array_equal(median(image, reach, _core.REFLECT), expected, err_msg=str(size))
        in_place = image.copy()
        median(in_place, reach, _core.REFLECT, target=in_place)
        np.testing.assert_array_equal(in_place, expected, err_msg=f"{size} in place")


def gaussian_cases():
    for sigma in (0.3, 0.5, 0.8, 1.0, 1.5, 2.0, 3.0, 5.0, 7.5, 10.0):
        yield (sigma, sigma), 4.0
    for pair in ((0.3, 10.0), (10.0, 0.3), (0.0, 2.0), (2.0, 0.0), (1.2, 4.5), (6.0, 0.7)):
        yield pair, 4.0
    for sigmas, truncate in (((2.0, 2.0), 1.0), ((3.0, 1.0), 2.5), ((1.0, 1.0), 8.0)):
        yield sigmas, truncate


@pytest.mark.parametrize("mode", MODES)
def test_gaussian_within_one_level_of_scipys_gaussian_filter(mode):
    shapes = [(1, 1), (3, 8), (23, 17), (120, 150)]
    differing = compared = 0
    for seed, shape in enumerate(shapes):
        image = random_image(shape, seed)
        for sigmas, truncate in gaussian_cases():
            exact = ndi.gaussian_filter(image.astype(np.float64), sigma=sigmas, mode=mode, cval=CVAL,
                                        truncate=truncate)
            result = gaussian(image, sigmas, truncate, MODES[mode]).astype(np.float64)
            worst = np.abs(result - exact).max()
            assert worst < 1, f"{shape} sigmas {sigmas} truncate {truncate}: off by {worst}"
            differing += np.count_nonzero(result != np.round(exact))
            compared += result.size
    # Almost every pixel is the rounded real result.
    assert differing < 0.02 * compared


def test_gaussian_keeps_flat_images_and_edges_of_steps():
    # Large levels next to small ones test the truncations at both ends.
    for level in (0, 1, 128, 254, 255):
        image = np.full((50, 60), level, np.uint8)
        for sigma in (0.4, 2.0, 10.0):
            np.testing.assert_array_equal(gaussian(image, (sigma, sigma), 4.0, _core.NEAREST), image)
    step = np.zeros((64, 64), np.uint8)
    step[:, 32:] = 255
    step[20:40, 10:20] = 255
    for sigma in (0.3, 1.0, 2.0, 6.0):
        exact = ndi.gaussian_filter(step.astype(np.float64), sigma=sigma, mode="mirror")
        assert np.abs(gaussian(step, (sigma, sigma), 4.0, _core.MIRROR) - exact).max() < 1


KEEP_CASES = [("median", reach) for reach in ((1, 1), (2, 2), (3, 1), (7, 7))] + [
    ("gaussian", sigmas) for sigmas in ((1.0, 1.0), (2.0, 0.5), (0.0, 3.0))]


@pytest.mark.parametrize("routine, parameter", KEEP_CASES)
def test_keep_is_the_source_near_the_edges_and_the_others_inside(routine, parameter):
    image = random_image((45, 70), 9)
    if routine == "median":
        reach = parameter
        kept = median(image, reach, _core.KEEP)
        inside = median(image, reach, _core.REFLECT)
    else:
        reach = (_core.gaussian_radius(parameter[0], 4.0), _core.gaussian_radius(parameter[1], 4.0))
        kept = gaussian(image, parameter, 4.0, _core.KEEP)
        inside = gaussian(image, parameter, 4.0, _core.REFLECT)
    band = np.ones(image.shape, bool)
    band[reach[0]:image.shape[0] - reach[0], reach[1]:image.shape[1] - reach[1]] = False
    np.testing.assert_array_equal(kept[band], image[band])
    np.testing.assert_array_equal(kept[~band], inside[~band])
    # Windows larger than the image leave all of it.
    small = random_image((3, 4), 2)
    np.testing.assert_array_equal(median(small, (2, 2), _core.KEEP), small)
    np.testing.assert_array_equal(gaussian(small, (2.0, 2.0), 4.0, _core.KEEP), small)


def test_gaussian_radius_and_refused_parameters():
    assert [_core.gaussian_radius(s, t) for s, t in ((2.0, 4.0), (0.3, 4.0), (0.1, 4.0), (0.625, 4.0), (0.0, 4.0),
                                                     (1.5, 1.0))] == [8, 1, 0, 3, 0, 2]
    image = random_image((4, 5), 1)
    before = image.copy()
    for sigma, truncate in ((-1.0, 4.0), (1.0, -4.0), (float("nan"), 4.0), (1.0, float("inf")), (2000.0, 4.0)):
        with pytest.raises(ValueError):
            _core.gaussian_radius(sigma, truncate)
        with pytest.raises(ValueError):
            _core.gaussian(image, 4, 5, image, 4, 5, sigma, 1.0, truncate, _core.REFLECT, 0)
    with pytest.raises(ValueError):
        _core.median(image, 4, 5, image, 4, 5, 4097, 1, _core.REFLECT, 0)
    with pytest.raises(ValueError):
        _core.median(image, 4, 5, image, 4, 5, -1, 1, _core.REFLECT, 0)
    np.testing.assert_array_equal(image, before)
