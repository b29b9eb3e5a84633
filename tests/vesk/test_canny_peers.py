"""vesk.canny against cv2.Canny on vesk's own Gaussian blur (the blur is
tested on its own): scikit-image's sample images, generated ones and noise,
several threshold pairs in OpenCV's units, both magnitudes, at several
thread counts and tiled with tiles smaller than the blur's window; its
defaults and refusals."""
import os
import sys

import numpy as np
import pytest
import scipy.ndimage as ndi

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402
from vesk import _core  # noqa: E402

cv2 = pytest.importorskip("cv2")
data = pytest.importorskip("skimage.data")

THRESHOLDS = [(None, None), (10, 30), (50, 150), (100, 100), (0, 0), (3.7, 1000.2), (200.5, 201)]


def photo(shape, seed):
    rng = np.random.default_rng(seed)
    smooth = ndi.gaussian_filter(rng.uniform(0, 255, shape), 3)
    return np.clip(smooth + rng.normal(0, 12, shape), 0, 255).astype(np.uint8)


def cv2_canny(img, sigma=1.0, low=None, high=None, l2=False, mode="reflect"):
    low, high = 25.5 if low is None else low, 51.0 if high is None else high
    return cv2.Canny(vesk.gaussian(img, sigma, mode=mode), low, high, L2gradient=l2) > 0


IMAGES = {"coins": data.coins, "camera": data.camera, "page": data.page, "text": data.text,
          "photo": lambda: photo((301, 257), 3),
          "noise": lambda: np.random.default_rng(4).integers(0, 256, (97, 131), dtype=np.uint8)}


@pytest.mark.parametrize("name", sorted(IMAGES))
@pytest.mark.parametrize("l2", [False, True])
def test_equals_cv2_canny_on_the_blurred_image(name, l2):
    img = IMAGES[name]()
    for sigma, mode in ((1.0, "reflect"), (0, "reflect"), (2.5, "nearest"), (1.5, "constant")):
        for low, high in THRESHOLDS:
            ours = vesk.canny(img, sigma, low, high, l2=l2, mode=mode)
            assert ours.dtype == np.bool_
            np.testing.assert_array_equal(ours, cv2_canny(img, sigma, low, high, l2, mode),
                                          err_msg=f"{name} sigma {sigma} {mode} {low} {high}")


def test_the_same_edges_at_every_thread_count():
    img = photo((1100, 1300), 5)
    expected = cv2_canny(img, 1.0, 20, 60)
    try:
        for threads in range(1, 8):
            _core.set_thread_count(threads)
            np.testing.assert_array_equal(vesk.canny(img, 1.0, 20, 60), expected, err_msg=f"{threads} threads")
    finally:
        _core.set_thread_count(0)


def test_tiled_edges_cross_tiles_smaller_than_the_window():
    da = pytest.importorskip("dask.array")
    import vesk.dask as vd
    img = data.coins()
    for chunks, mode in (((13, 17), "reflect"), ((50, 384), "wrap"), ((303, 7), "constant")):
        tiled = vd.canny(da.from_array(img, chunks=chunks), 2.0, 15, 40, l2=True, mode=mode)
        np.testing.assert_array_equal(tiled.compute(), vesk.canny(img, 2.0, 15, 40, l2=True, mode=mode),
                                      err_msg=f"{chunks} {mode}")


def test_defaults_are_scikit_images_in_opencvs_units():
    img = data.camera()
    np.testing.assert_array_equal(vesk.canny(img), vesk.canny(img, 1.0, 0.1 * 255, 0.2 * 255, mode="reflect"))
    # Thresholds compare strictly: a step of 9 levels has magnitude 36.
    step = np.zeros((5, 8), np.uint8)
    step[:, 4:] = 9
    assert vesk.canny(step, 0, 10, 35.9).any() and not vesk.canny(step, 0, 10, 36).any()
    assert vesk.canny(step, 0, 10, 35.9, l2=True).any() and not vesk.canny(step, 0, 10, 36, l2=True).any()


@pytest.mark.parametrize("img", [np.zeros((9, 9), np.uint8), np.full((40, 3), 200, np.uint8),
                                 np.zeros((0, 5), np.uint8)])
def test_constant_and_empty_images_have_no_edges(img):
    result = vesk.canny(img, 1.0, 0, 0)
    assert result.shape == img.shape and result.dtype == np.bool_ and not result.any()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(low_threshold=50, high_threshold=20), ValueError, "at most high_threshold"),
    (dict(low_threshold=-1), ValueError, "low_threshold"),
    (dict(l2=1), TypeError, "l2 must be a bool"),
    (dict(sigma=-1), ValueError, "sigma"),
    (dict(high_threshold="51"), TypeError, "high_threshold"),
])
def test_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        vesk.canny(np.zeros((5, 5), np.uint8), **kwargs)
