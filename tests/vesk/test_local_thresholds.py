"""The local thresholds against the peers a user would otherwise call:
scikit-image's threshold_local, threshold_sauvola and threshold_niblack (to
their rounding; exactly against the integer window sums they are defined
from), and cv2.adaptiveThreshold's mean mask through the documented recipe;
every mode, windows larger than the image, constant images, every chunking
in vesk.dask, and the same bytes at 1 to 7 threads on every kernel path."""
import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest
import scipy.ndimage as ndi

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

from fresh_interpreters import child_environment  # noqa: E402

filters = pytest.importorskip("skimage.filters")
data = pytest.importorskip("skimage.data")

MODES = ["reflect", "mirror", "nearest", "wrap", "constant"]


def generated(shape, seed):
    """Text-like dark strokes on an uneven background, with noise."""
    rng = np.random.default_rng(seed)
    rows, cols = np.mgrid[0:shape[0], 0:shape[1]]
    background = 90 + 100 * cols / max(1, shape[1]) + rng.normal(0, 12, shape)
    strokes = (rng.random(shape) < 0.08) | ((rows // 3 + cols // 5) % 7 == 0)
    return np.clip(np.where(strokes, background - 70, background), 0, 255).astype(np.uint8)


IMAGES = {
    "page": lambda: data.page(),
    "coins": lambda: data.coins()[60:190, 100:280],
    "generated 37x53": lambda: generated((37, 53), 1),
    "generated 1x40": lambda: generated((1, 40), 2),
    "generated 6x5": lambda: generated((6, 5), 3),
}


def window_sums(img, size, mode, cval=0):
    """Each window's exact sum and sum of squares (int64)."""
    pixels = img.astype(np.int64)
    footprint = np.ones(size, np.int64)
    return (ndi.correlate(pixels, footprint, mode=mode, cval=cval),
            ndi.correlate(pixels * pixels, footprint, mode=mode, cval=cval * cval))


def wide(img):
    """A window wider than a small image, as wide as the peers' filters finish quickly on a large one."""
    return 2 * max(img.shape) + 1 if img.size < 1000 else 41


def assert_masks_differ_only_at_ties(img, ours, theirs, tolerance):
    """The foregrounds img > t differ only where a peer's threshold lies within its rounding of the pixel."""
    differ = (img > ours) != (img > theirs)
    assert np.all(np.abs(theirs[differ] - img[differ]) <= tolerance)


@pytest.mark.parametrize("image", sorted(IMAGES))
@pytest.mark.parametrize("method", ["gaussian", "mean", "median"])
@pytest.mark.parametrize("mode", MODES)
def test_threshold_local_equals_scikit_image(image, method, mode):
    img = IMAGES[image]()
    for block, offset in ((3, 0), (15, 4), ((5, 31), -2.5), (wide(img), 1)):
        ours = vesk.threshold_local(img, block, method, offset=offset, mode=mode, cval=40)
        theirs = filters.threshold_local(img, block, method, offset=offset, mode=mode, cval=40)
        assert ours.dtype == np.float64 and ours.shape == img.shape
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-9, err_msg=f"{block}, {offset}")
        assert_masks_differ_only_at_ties(img, ours, theirs, 1e-9)


@pytest.mark.parametrize("mode", MODES)
def test_the_mean_mask_is_exact(mode):
    """img > t exactly when n * (img + offset) > S, the window's integer sum over its n pixels:
    scipy's floating sums put some ties on either side."""
    page, small = data.page(), generated((9, 14), 5)
    for img, block, offset in ((page, 3, 0), (page, 11, 5), (page, (7, 3), -3), (small, 41, 2)):
        size = (block, block) if isinstance(block, int) else block
        sums, _ = window_sums(img, size, mode, 40)
        exact = size[0] * size[1] * (img.astype(np.int64) + offset) > sums
        ours = img > vesk.threshold_local(img, block, "mean", offset=offset, mode=mode, cval=40)
        np.testing.assert_array_equal(ours, exact)


@pytest.mark.parametrize("block", [3, 11, 35, 201])
@pytest.mark.parametrize("C", [0, 5, -3, 12])
def test_opencv_mean_mask_from_the_threshold_image(block, C):
    """cv2.adaptiveThreshold (MEAN_C, BINARY; it always extends by replication) rounds the mean to a
    level first: its mask is img > rint(t) - C with t the 'nearest' mean, or img > smooth - C."""
    cv2 = pytest.importorskip("cv2")
    for img in (data.page(), data.coins(), generated((90, 70), 4)):
        theirs = cv2.adaptiveThreshold(img, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY, block, C) == 255
        t = vesk.threshold_local(img, block, "mean", mode="nearest")
        np.testing.assert_array_equal(img > np.rint(t) - C, theirs)
        np.testing.assert_array_equal(img.astype(int) > vesk.smooth(img, block, mode="nearest").astype(int) - C,
                                      theirs)


@pytest.mark.parametrize("image", sorted(IMAGES))
def test_sauvola_and_niblack_equal_scikit_image(image):
    img = IMAGES[image]()
    for window, k, r in ((3, 0.2, None), (15, 0.5, 64.0), ((5, 31), -0.1, None), (wide(img), 0.2, 100)):
        size = (window, window) if isinstance(window, int) else window
        n = size[0] * size[1]
        sums, squares = window_sums(img, size, "mirror")
        m = sums / n
        s = np.sqrt((n * squares - sums * sums).astype(np.float64)) / n
        sauvola = vesk.threshold_sauvola(img, window, k, r)
        # Bit for bit the formula on the exact sums.
        np.testing.assert_array_equal(sauvola, m * (1 + k * (s / (127.5 if r is None else r) - 1)))
        np.testing.assert_array_equal(vesk.threshold_niblack(img, window, k), m - k * s)
        # scikit-image's integral images round; most where the window is nearly flat.
        theirs = filters.threshold_sauvola(img, window, k, r)
        np.testing.assert_allclose(sauvola, theirs, rtol=0, atol=1e-6)
        assert_masks_differ_only_at_ties(img, sauvola, theirs, 1e-6)
        np.testing.assert_allclose(vesk.threshold_niblack(img, window, k), filters.threshold_niblack(img, window, k),
                                   rtol=0, atol=1e-6)


@pytest.mark.parametrize("mode", MODES)
def test_constant_images(mode):
    """A flat image (cval the same level) has every mean and median at its level and no spread, the
    windows larger than the image included."""
    img = np.full((5, 12), 201, np.uint8)
    for block in (3, (1, 9), 31):
        for method in ("mean", "median"):
            np.testing.assert_array_equal(vesk.threshold_local(img, block, method, 1, mode=mode, cval=201), 200.0)
        np.testing.assert_allclose(vesk.threshold_local(img, block, "gaussian", 1, mode=mode, cval=201), 200.0,
                                   rtol=0, atol=1e-12)
        np.testing.assert_array_equal(vesk.threshold_sauvola(img, block, 0.2), 201 * 0.8)
        np.testing.assert_array_equal(vesk.threshold_niblack(img, block, 0.2), 201.0)


@pytest.mark.parametrize("call, error, message", [
    (lambda img: vesk.threshold_local(img, 3, mode="keep"), ValueError, "keep"),
    (lambda img: vesk.threshold_local(img, 4), ValueError, "odd"),
    (lambda img: vesk.threshold_local(img, 8195), ValueError, "8193"),
    (lambda img: vesk.threshold_local(img, 3, "generic"), ValueError, "'gaussian', 'mean', 'median'"),
    (lambda img: vesk.threshold_local(img, 3, offset=float("nan")), ValueError, "finite"),
    (lambda img: vesk.threshold_sauvola(img, 15, r="wide"), TypeError, "r must be"),
    (lambda img: vesk.threshold_niblack(img.astype(np.float32)), TypeError, "uint8"),
])
def test_refused_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call(np.zeros((6, 6), np.uint8))


@pytest.mark.parametrize("name, params", [
    ("threshold_local", dict(block_size=15)),                                  # the Gaussian reaches past the block
    ("threshold_local", dict(block_size=(9, 31), method="mean", offset=2, mode="wrap")),
    ("threshold_local", dict(block_size=7, method="median", mode="constant", cval=9)),
    ("threshold_local", dict(block_size=301, method="mean", mode="mirror")),  # wider than the image
    ("threshold_sauvola", dict(window_size=25, k=0.3)),
    ("threshold_niblack", dict(window_size=(3, 41))),
])
def test_dask_equals_the_whole_image_for_every_chunking(name, params):
    import dask.array as da
    import vesk.dask
    img = data.coins()[:140, :170]
    whole = getattr(vesk, name)(vesk.smooth(img, 3), **params)
    for chunks in ((40, 50), (7, 9), 140, (140, 13)):
        lazy = getattr(vesk.dask, name)(vesk.dask.smooth(da.from_array(img, chunks=chunks), 3), **params)
        assert lazy.dtype == np.float64
        np.testing.assert_array_equal(lazy.compute(scheduler="sync"), whole)


_DIGEST = """
import hashlib, numpy as np, vesk
from skimage import data
img = np.tile(data.page(), (6, 3))
digest = hashlib.sha256()
for method in ("gaussian", "mean", "median"):
    digest.update(vesk.threshold_local(img, 35, method, offset=3).tobytes())
digest.update(vesk.threshold_sauvola(img, (15, 41)).tobytes())
digest.update(vesk.threshold_niblack(img, 101).tobytes())
print(digest.hexdigest())
"""


def test_same_bytes_at_every_thread_count_and_kernel_path():
    expected = hashlib.sha256()
    img = np.tile(data.page(), (6, 3))  # bands for up to 7 threads
    for method in ("gaussian", "mean", "median"):
        expected.update(vesk.threshold_local(img, 35, method, offset=3).tobytes())
    expected.update(vesk.threshold_sauvola(img, (15, 41)).tobytes())
    expected.update(vesk.threshold_niblack(img, 101).tobytes())
    for threads, path in ((1, "baseline"), (2, "avx2"), (3, "baseline"), (4, "avx512"), (7, "avx2")):
        environment = dict(child_environment(), VESKDLL_NUM_THREADS=str(threads), VESKDLL_KERNEL_PATH=path)
        run = subprocess.run([sys.executable, "-c", _DIGEST], env=environment, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert run.stdout.strip() == expected.hexdigest(), (threads, path)
