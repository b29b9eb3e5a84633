"""vesk.clahe against OpenCV's createCLAHE(...).apply, byte for byte, on the
sample images and generated ones (grids that divide the image or not, images
smaller than the grid, flat images, clip limits at both ends), and tiled in
vesk.dask over chunkings finer and coarser than the tiles, chained with
filters; the parameters it refuses."""
import os
import sys

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

cv2 = pytest.importorskip("cv2")
skimage_data = pytest.importorskip("skimage.data")

RNG = np.random.RandomState(28)
IMAGES = {
    "coins": skimage_data.coins(),
    "camera": skimage_data.camera(),
    "page": skimage_data.page(),
    "moon": skimage_data.moon(),
    "random 301x457": RNG.randint(0, 256, (301, 457)).astype(np.uint8),
    "flat": np.full((50, 70), 77, np.uint8),
    "two levels": np.where(RNG.rand(64, 64) < 0.5, 10, 240).astype(np.uint8),
    "5x3": RNG.randint(0, 256, (5, 3)).astype(np.uint8),
    "1x1": np.array([[200]], np.uint8),
    "1x40": RNG.randint(0, 256, (1, 40)).astype(np.uint8),
    "37x128": RNG.randint(0, 256, (37, 128)).astype(np.uint8),  # the grid divides the columns only
}
# (rows, cols) as vesk takes them; OpenCV's tileGridSize is (cols, rows).
GRIDS = [(8, 8), (3, 5), (1, 1), (16, 4), (2, 9)]
# No clipping, a limit of one count, the default, a limit above every tile's area.
CLIPS = [0.0, 1e-9, 0.5, 2.0, 40.0, 1000.0]


def opencv(img, clip_limit, grid):
    return cv2.createCLAHE(clip_limit, (grid[1], grid[0])).apply(img)


@pytest.mark.parametrize("name", IMAGES)
def test_equals_opencv(name):
    img = IMAGES[name]
    for grid in GRIDS:
        for clip in CLIPS:
            np.testing.assert_array_equal(vesk.clahe(img, clip, grid), opencv(img, clip, grid),
                                          err_msg=f"{name} grid {grid} clip {clip}")


def test_defaults_and_a_square_grid_as_one_number():
    img = IMAGES["coins"]
    np.testing.assert_array_equal(vesk.clahe(img), opencv(img, 2.0, (8, 8)))
    np.testing.assert_array_equal(vesk.clahe(img, 3.0, 4), opencv(img, 3.0, (4, 4)))


def test_limits_beyond_opencvs_int_clip_nothing():
    # OpenCV's int limit overflows from clip * area / 256 > 2**31 - 1 and then clips at one count.
    img = IMAGES["camera"]
    np.testing.assert_array_equal(vesk.clahe(img, 1e300, (2, 2)), opencv(img, 0.0, (2, 2)))
    np.testing.assert_array_equal(vesk.clahe(img, 1e300, (2, 2)), vesk.clahe(img, 1e4, (2, 2)))


def test_in_place_and_views():
    img = IMAGES["page"].copy()
    expected = opencv(img, 2.0, (8, 8))
    view = np.zeros((img.shape[0] + 2, img.shape[1] + 4), np.uint8)
    view[1:-1, 2:-2] = img
    np.testing.assert_array_equal(vesk.clahe(view[1:-1, 2:-2]), expected)
    assert vesk.clahe(img, out=img) is img
    np.testing.assert_array_equal(img, expected)


@pytest.mark.parametrize("value, error", [
    (dict(clip_limit=-0.5), ValueError), (dict(clip_limit=float("nan")), ValueError),
    (dict(clip_limit=float("inf")), ValueError), (dict(clip_limit="2"), TypeError),
    (dict(tile_grid=0), ValueError), (dict(tile_grid=(8, 257)), ValueError), (dict(tile_grid=(2, 3, 4)), ValueError),
    (dict(tile_grid=2.5), TypeError),
])
def test_refused_parameters_name_themselves(value, error):
    with pytest.raises(error, match=next(iter(value))):
        vesk.clahe(IMAGES["5x3"], **value)


def test_tiled_equals_the_whole_image_for_every_chunking():
    da = pytest.importorskip("dask.array")
    import dask
    import vesk.dask as vd
    lazy, expected, labels = [], [], []
    for name, grid, clip in [("camera", (8, 8), 2.0), ("random 301x457", (3, 5), 0.0), ("37x128", (16, 4), 1e-9),
                             ("5x3", (8, 8), 2.0), ("flat", (2, 9), 40.0)]:
        img = IMAGES[name]
        # Blocks larger than the tiles, smaller, uneven, of one row; of a few pixels and of one on small images.
        chunkings = [-1, 64, (37, 61), (1, -1)] + ([(13, 7), 1] if img.size < 4000 else [])
        for chunks in chunkings:
            lazy.append(vd.clahe(da.from_array(img, chunks=chunks), clip, grid))
            expected.append(vesk.clahe(img, clip, grid))
            labels.append(f"{name} grid {grid} clip {clip} chunks {chunks}")
    # Chained after and before filters: the windows' shares come from rendered windows.
    img = IMAGES["coins"]
    source = da.from_array(img, chunks=(50, 90))
    lazy.append(vd.smooth(vd.clahe(vd.gaussian(source, 1.5), 3.0, (4, 6)), 5))
    expected.append(vesk.smooth(vesk.clahe(vesk.gaussian(img, 1.5), 3.0, (4, 6)), 5))
    labels.append("coins chained")
    for result, want, label in zip(dask.compute(*lazy), expected, labels):
        np.testing.assert_array_equal(result, want, err_msg=label)
