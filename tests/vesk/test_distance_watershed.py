"""The distance transform against scipy and the watershed against
scikit-image on their sample images and on drawn scenes, whole and (for the
distance transform) tiled on many chunkings."""
import os
import sys

import numpy as np
import pytest
import scipy.ndimage as ndi
import skimage.data
import skimage.segmentation
from skimage.feature import peak_local_max

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

da = pytest.importorskip("dask.array")  # noqa: E402
vd = pytest.importorskip("vesk.dask")


def discs(shape, centres, radii):
    rows, cols = np.ogrid[:shape[0], :shape[1]]
    mask = np.zeros(shape, bool)
    for (r, c), radius in zip(centres, radii):
        mask |= (rows - r) ** 2 + (cols - c) ** 2 <= radius ** 2
    return mask


def touching_discs():
    return discs((120, 160), [(60, 50), (60, 105), (28, 80)], [35, 30, 20])


def sparse(shape, zeros, seed):
    return np.random.RandomState(seed).rand(*shape) >= zeros


MASKS = {
    "one pixel": np.ones((1, 1), bool),
    "one zero pixel": np.zeros((1, 1), bool),
    "one row": sparse((1, 50), 0.1, 1),
    "one column": sparse((40, 1), 0.1, 2),
    "no background": np.ones((13, 17), bool),
    "no background, one row": np.ones((1, 9), bool),
    "only background": np.zeros((5, 6), bool),
    "sparse zeros": sparse((97, 83), 0.002, 3),
    "dense zeros": sparse((64, 64), 0.4, 4),
    "touching discs": touching_discs(),
    "horse": ~skimage.data.horse(),
    "coins above 100": skimage.data.coins() > 100,
}


@pytest.mark.parametrize("name", sorted(MASKS))
def test_distance_transform_equals_scipy(name):
    mask = MASKS[name]
    expected = ndi.distance_transform_edt(mask)
    for given in (mask, mask.astype(np.uint8) * 255):
        got = vesk.distance_transform_edt(given)
        assert got.dtype == np.float64 and got.shape == mask.shape
        np.testing.assert_array_equal(got, expected)


# Blocks down to one pixel on the small masks; on the large ones, blocks of
# whole rows, whole columns, and squares with ragged edges.
TILINGS = ([(name, chunks) for name in ("one row", "one column", "no background")
            for chunks in ((1, 1), (7, 40), (5, 1000), (1000, 3))]
           + [(name, chunks) for name in ("sparse zeros", "touching discs", "coins above 100")
              for chunks in ((16, 16), (33, 29), (7, 1000), (1000, 11))])


@pytest.mark.parametrize("name, chunks", TILINGS)
def test_tiled_distance_transform_equals_the_whole_image(name, chunks):
    mask = MASKS[name]
    tiled = vd.distance_transform_edt(da.from_array(mask, chunks=chunks))
    assert tiled.chunks == da.from_array(mask, chunks=chunks).chunks
    np.testing.assert_array_equal(tiled.compute(), vesk.distance_transform_edt(mask))


def quantised(distance, scale):
    return (255 - np.minimum(np.rint(scale * distance), 255)).astype(np.uint8)


def peak_markers(distance, mask, side):
    peaks = peak_local_max(distance, footprint=np.ones((side, side)), labels=mask.astype(int),
                           exclude_border=False)
    markers = np.zeros(mask.shape, np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    return markers


def distance_scene(mask, scale, side):
    """Levels from the negated distance, a marker at each of its peaks: many
    markers of different labels share a level."""
    distance = ndi.distance_transform_edt(mask)
    return quantised(distance, scale), peak_markers(distance, mask, side), mask


def coins_scene():
    """scikit-image's own example: dark background and bright coins marked
    by level, flooded over the Sobel gradient."""
    coins = skimage.data.coins()
    markers = np.zeros(coins.shape, np.int32)
    markers[coins < 30], markers[coins > 150] = 1, 2
    return vesk.sobel(coins), markers, None


def noise_scene():
    rng = np.random.RandomState(5)
    levels = rng.randint(0, 256, (50, 70)).astype(np.uint8)
    markers = np.zeros(levels.shape, np.int32)
    markers.flat[rng.choice(levels.size, 30, replace=False)] = rng.randint(-5, 6, 30) * 7 + 1
    return levels, markers, rng.rand(*levels.shape) > 0.2


SCENES = {
    "touching discs": lambda: distance_scene(touching_discs(), 4, 9),
    "horse": lambda: distance_scene(~skimage.data.horse(), 2, 15),
    "horse, plateau peaks": lambda: distance_scene(~skimage.data.horse(), 1, 3),
    "coins": coins_scene,
    "noise with a mask": noise_scene,
    "one pixel": lambda: (np.array([[7]], np.uint8), np.array([[3]], np.int32), None),
    "one row": lambda: (np.array([[1, 5, 9, 9, 9, 5, 1]], np.uint8), np.array([[1, 0, 0, 0, 0, 0, 2]], np.int32),
                        None),
    "no markers": lambda: (np.zeros((4, 5), np.uint8), np.zeros((4, 5), np.int32), None),
}


@pytest.mark.parametrize("name", sorted(SCENES))
@pytest.mark.parametrize("connectivity, skimage_connectivity", [(1, 1), (2, 2), (4, 1), (8, 2)])
def test_watershed_equals_skimage(name, connectivity, skimage_connectivity):
    levels, markers, mask = SCENES[name]()
    expected = skimage.segmentation.watershed(levels, markers, mask=mask, connectivity=skimage_connectivity)
    got = vesk.watershed(levels, markers, mask=mask, connectivity=connectivity)
    assert got.dtype == np.int32
    np.testing.assert_array_equal(got, expected)


def test_watershed_splits_touching_discs_as_drawn():
    levels, markers, mask = distance_scene(touching_discs(), 4, 9)
    labels = vesk.watershed(levels, markers, mask=mask)
    assert markers.max() == 3
    assert sorted(np.unique(labels).tolist()) == [0, 1, 2, 3]
    centres = [(60, 50), (60, 105), (28, 80)]
    assert len({labels[centre] for centre in centres}) == 3
    np.testing.assert_array_equal(labels != 0, mask)


@pytest.mark.parametrize("call, error, words", [
    (lambda: vesk.watershed(np.zeros((3, 4), np.uint8), np.zeros((4, 3), np.int32)), ValueError, "markers"),
    (lambda: vesk.watershed(np.zeros((3, 4), np.uint8), np.zeros((3, 4), np.int32), mask=np.ones((3, 3), bool)),
     ValueError, "mask"),
    (lambda: vesk.watershed(np.zeros((3, 4), np.uint8), np.zeros((3, 4), np.float64)), TypeError, "markers"),
    (lambda: vesk.watershed(np.zeros((3, 4), np.float64), np.zeros((3, 4), np.int32)), TypeError, "img"),
    (lambda: vesk.watershed(np.zeros((3, 4), np.uint8), np.zeros((3, 4), np.int32), connectivity=3), ValueError,
     "connectivity"),
])
def test_watershed_refuses_what_does_not_fit(call, error, words):
    with pytest.raises(error, match=words):
        call()
