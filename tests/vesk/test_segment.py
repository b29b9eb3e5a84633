"""Mask clean-up against scipy.ndimage and scikit-image on their sample
images and on generated masks (holes on the border, nested holes, objects of
exactly min_size, one-pixel and one-row images, both connectivities), whole
and tiled."""
import os
import sys

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

ndi = pytest.importorskip("scipy.ndimage", reason="needs Debian's python3-scipy")
morphology = pytest.importorskip("skimage.morphology", reason="needs Debian's python3-skimage")
segmentation = pytest.importorskip("skimage.segmentation", reason="needs Debian's python3-skimage")
data = pytest.importorskip("skimage.data", reason="needs Debian's python3-skimage")


def masks():
    """(name, bool mask): sample images at Otsu's level, and generated masks."""
    for name in ("coins", "page", "text"):
        img = getattr(data, name)()
        yield name, img > vesk.threshold_otsu(img)
    yield "horse", ~data.horse()
    rng = np.random.RandomState(2)
    for density in (0.3, 0.55, 0.75):
        yield f"noise {density}", rng.rand(67, 45) < density
    # Components joined only at corners, in runs of one pixel.
    yield "checkerboard", np.indices((12, 21)).sum(axis=0) % 2 == 0
    ring = np.zeros((9, 9), bool)
    ring[1:8, 1:8] = True
    ring[2:7, 2:7] = False
    ring[3:6, 3:6] = True  # an island in the hole
    ring[4, 4] = False  # and a hole in the island
    yield "nested holes", ring
    edge = np.ones((5, 6), bool)
    edge[0, 2] = edge[2, 5] = edge[2, 2] = False
    edge[3, 3] = False
    edge[4, 4] = False  # a hole that reaches the edge only through a corner
    yield "holes on the edges", edge
    yield "one pixel on", np.ones((1, 1), bool)
    yield "one pixel off", np.zeros((1, 1), bool)
    yield "one row", np.array([[1, 0, 1, 1, 0, 0, 1, 1, 1]], bool)
    yield "one column", np.array([[1], [0], [1], [1]], bool)


MASKS = list(masks())
STRUCTURES = {1: ndi.generate_binary_structure(2, 1), 2: ndi.generate_binary_structure(2, 2)}


def models():
    """(operation, vesk arguments, model)."""
    # 4 and 8, the neighbour counts OpenCV names them by, are scipy's 1 and 2.
    for connectivity, c in ((1, 1), (2, 2), (4, 1), (8, 2)):
        yield ("fill_holes", {"connectivity": connectivity},
               lambda m, c=c: ndi.binary_fill_holes(m, STRUCTURES[c]))
        for size in (0, 1, 2, 3, 7, 64):
            yield ("remove_small_objects", {"min_size": size, "connectivity": connectivity},
                   lambda m, s=size, c=c: morphology.remove_small_objects(m, s, connectivity=c))
            yield ("remove_small_holes", {"area_threshold": size, "connectivity": connectivity},
                   lambda m, s=size, c=c: morphology.remove_small_holes(m, s, connectivity=c))
    for buffer in (0, 2):
        yield ("clear_border", {"buffer_size": buffer},
               lambda m, b=buffer: segmentation.clear_border(m, buffer_size=b) if b < min(m.shape) else None)


MODELS = list(models())


@pytest.mark.parametrize("name,kwargs,model", MODELS, ids=[f"{n}-{k}" for n, k, _ in MODELS])
def test_masks_match_scipy_and_scikit_image(name, kwargs, model):
    function = getattr(vesk, name)
    for mask_name, mask in MASKS:
        expected = model(mask)
        if expected is None:
            with pytest.raises(ValueError, match="buffer_size"):
                function(mask, **kwargs)
            continue
        found = function(mask, **kwargs)
        assert found.dtype == np.bool_
        np.testing.assert_array_equal(found, expected, err_msg=mask_name)
        # 0/255 and other non-zero levels are masks too, and come back as 0/255.
        levels = mask.astype(np.uint8) * np.uint8(200)
        np.testing.assert_array_equal(function(levels, **kwargs), expected.astype(np.uint8) * 255,
                                      err_msg=mask_name)


def test_clear_border_of_labels():
    img = data.coins()
    labels, _ = vesk.label(img > vesk.threshold_otsu(img), connectivity=2)
    for buffer in (0, 5):
        expected = segmentation.clear_border(labels, buffer_size=buffer)
        found = vesk.clear_border(labels, buffer_size=buffer)
        assert found.dtype == np.int32
        np.testing.assert_array_equal(found, expected)
    out = labels.copy()
    assert vesk.clear_border(out, out=out) is out
    np.testing.assert_array_equal(out, segmentation.clear_border(labels))


@pytest.mark.parametrize("call,error,words", [
    (lambda: vesk.remove_small_objects(np.ones((3, 3), bool), -1), ValueError, "min_size"),
    (lambda: vesk.fill_holes(np.ones((3, 3), bool), connectivity=3), ValueError, "connectivity"),
    (lambda: vesk.clear_border(np.ones((3, 5), bool), buffer_size=3), ValueError, "buffer_size"),
    (lambda: vesk.clear_border(np.ones((3, 5), np.int32), buffer_size=3), ValueError, "buffer_size"),
    (lambda: vesk.fill_holes(np.ones((3, 3), np.float32)), TypeError, "mask"),
])
def test_arguments_are_checked(call, error, words):
    with pytest.raises(error, match=words):
        call()


da = pytest.importorskip("dask.array", reason="needs Debian's python3-dask")
import vesk.dask as vd  # noqa: E402


TILED = [(n, k) for n, k, _ in MODELS if k.get("min_size", 3) == 3 and k.get("area_threshold", 3) == 3]


@pytest.mark.parametrize("many", [False, pytest.param(True, marks=pytest.mark.slow)], ids=["blocks", "many-blocks"])
@pytest.mark.parametrize("name,kwargs", TILED, ids=[f"{n}-{k}" for n, k in TILED])
def test_tiled_results_equal_the_whole_images(name, kwargs, many):
    for mask_name, mask in MASKS:
        if mask.size > 5000 or (name == "clear_border" and kwargs["buffer_size"] >= min(mask.shape)):
            continue
        # Uneven blocks; with many, one-pixel blocks on the small masks, blocks of one row or
        # column on the others, and a single block.
        small = mask.size <= 100
        chunks_tried = [(7, 9)] + ((([(1, 1)] if small else [(1, 23), (13, 1)]) + [(200, 200)]) if many else [])
        for chunks in chunks_tried:
            expected = getattr(vesk, name)(mask, **kwargs)
            found = getattr(vd, name)(da.from_array(mask, chunks=chunks), **kwargs).compute()
            np.testing.assert_array_equal(found, expected, err_msg=f"{mask_name} in blocks of {chunks}")


def test_tiled_clean_up_of_a_sample_image():
    img = data.coins()
    tiles = da.from_array(img > vesk.threshold_otsu(img), chunks=(97, 130))
    whole = vesk.remove_small_objects(vesk.fill_holes(img > vesk.threshold_otsu(img)), 64)
    np.testing.assert_array_equal(vd.remove_small_objects(vd.fill_holes(tiles), 64).compute(), whole)
