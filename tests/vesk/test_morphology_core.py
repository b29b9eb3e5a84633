"""vesk._core.morphology against scipy.ndimage's grey and binary morphology
and scikit-image's: every operation, footprints of every decomposition (with
asymmetric and even-sized ones), iterations and every border mode."""
import os
import sys

import numpy as np
import pytest
from scipy import ndimage as ndi
from skimage import morphology as skm

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

from vesk import _core  # noqa: E402

MODES = {"reflect": _core.REFLECT, "mirror": _core.MIRROR, "nearest": _core.NEAREST, "wrap": _core.WRAP,
         "constant": _core.CONSTANT}
OPS = ["dilate", "erode", "opening", "closing", "white_tophat", "black_tophat", "gradient"]
OP_CODES = {"dilate": _core.DILATE, "erode": _core.ERODE, "opening": _core.OPENING, "closing": _core.CLOSING,
            "white_tophat": _core.WHITE_TOPHAT, "black_tophat": _core.BLACK_TOPHAT, "gradient": _core.GRADIENT}

_rng = np.random.RandomState(7)
FOOTPRINTS = {
    "point": np.ones((1, 1), np.uint8),
    "cross": ndi.generate_binary_structure(2, 1).astype(np.uint8),
    "square3": np.ones((3, 3), np.uint8),
    "square15": np.ones((15, 15), np.uint8),
    "rect4x7": np.ones((4, 7), np.uint8),
    "disk3": skm.disk(3).astype(np.uint8),
    "disk6": skm.disk(6).astype(np.uint8),
    "asymmetric": (_rng.rand(5, 7) < 0.5).astype(np.uint8) * 3,
    "even": (_rng.rand(4, 6) < 0.6).astype(np.uint8),
    "offcentre": np.array([[1, 1, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0]], np.uint8),
}
SHAPES = [(1, 1), (6, 17), (40, 33), (67, 130)]


def core(image, op, footprint, iterations=1, mode="reflect", cval=0, target=None):
    out = np.empty_like(image) if target is None else target
    footprint = np.ascontiguousarray(footprint, np.uint8)
    _core.morphology(image, *image.shape, out, *out.shape, OP_CODES[op], footprint, *footprint.shape, iterations,
                     MODES.get(mode, _core.KEEP), cval)
    return out


def scipy_model(image, op, footprint, iterations, mode, cval):
    """The operation from scipy.ndimage's grey dilation and erosion, each
    repeated `iterations` times; differences in uint8 as scipy takes them."""
    kw = dict(footprint=footprint, mode=mode, cval=cval)

    def dilated(x):
        for _ in range(iterations):
            x = ndi.grey_dilation(x, **kw)
        return x

    def eroded(x):
        for _ in range(iterations):
            x = ndi.grey_erosion(x, **kw)
        return x

    if iterations == 1 and op != "dilate" and op != "erode":
        whole = {"opening": ndi.grey_opening, "closing": ndi.grey_closing, "white_tophat": ndi.white_tophat,
                 "black_tophat": ndi.black_tophat, "gradient": ndi.morphological_gradient}[op]
        return whole(image, **kw)
    return {"dilate": lambda: dilated(image), "erode": lambda: eroded(image),
            "opening": lambda: dilated(eroded(image)), "closing": lambda: eroded(dilated(image)),
            "white_tophat": lambda: image - dilated(eroded(image)),
            "black_tophat": lambda: eroded(dilated(image)) - image,
            "gradient": lambda: dilated(image) - eroded(image)}[op]()


def random_image(shape, seed):
    return np.random.RandomState(seed).randint(0, 256, shape).astype(np.uint8)


@pytest.mark.parametrize("name", sorted(FOOTPRINTS))
@pytest.mark.parametrize("mode", sorted(MODES))
def test_dilation_and_erosion_match_scipy(name, mode):
    footprint = FOOTPRINTS[name]
    for seed, shape in enumerate(SHAPES):
        image = random_image(shape, seed)
        for op in ("dilate", "erode"):
            expected = scipy_model(image, op, footprint, 1, mode, 77)
            np.testing.assert_array_equal(core(image, op, footprint, 1, mode, 77), expected, err_msg=f"{op} {shape}")


@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("name", ["cross", "square15", "disk3", "asymmetric", "even", "offcentre"])
def test_every_operation_and_iteration_matches_scipy(op, name):
    footprint = FOOTPRINTS[name]
    image = random_image((45, 70), 3)
    for iterations in (1, 2, 3):
        for mode, cval in (("reflect", 0), ("nearest", 0), ("wrap", 0), ("constant", 200)):
            expected = scipy_model(image, op, footprint, iterations, mode, cval)
            np.testing.assert_array_equal(core(image, op, footprint, iterations, mode, cval), expected,
                                          err_msg=f"{mode} x{iterations}")


SKIMAGE_OPS = {"dilate": skm.dilation, "erode": skm.erosion, "opening": skm.opening, "closing": skm.closing,
               "white_tophat": skm.white_tophat, "black_tophat": skm.black_tophat}


@pytest.mark.parametrize("op", sorted(SKIMAGE_OPS))
@pytest.mark.parametrize("name", ["cross", "square3", "square15", "disk3", "disk6"])
def test_symmetric_footprints_match_skimage(op, name):
    # scikit-image extends the image as scipy's reflect does.
    image = random_image((50, 61), 5)
    expected = SKIMAGE_OPS[op](image, FOOTPRINTS[name])
    np.testing.assert_array_equal(core(image, op, FOOTPRINTS[name]), expected)


def test_asymmetric_dilation_mirrors_the_footprint():
    # vesk dilates as scipy.ndimage does, by the footprint mirrored through its
    # origin; scikit-image 0.19 and OpenCV read it unmirrored: their dilation
    # by the mirrored footprint is vesk's, and erosions agree as they are.
    footprint = FOOTPRINTS["asymmetric"]
    image = random_image((30, 41), 9)
    mirrored = footprint[::-1, ::-1]
    np.testing.assert_array_equal(core(image, "dilate", footprint), skm.dilation(image, mirrored))
    np.testing.assert_array_equal(core(image, "erode", footprint), skm.erosion(image, footprint))
    assert not np.array_equal(core(image, "dilate", footprint), skm.dilation(image, footprint))


@pytest.mark.parametrize("high", [255, 1])
@pytest.mark.parametrize("name", ["cross", "square3", "disk3", "asymmetric", "even"])
def test_binary_images_match_scipy_binary_morphology(high, name):
    # A 0/high image is binary morphology; the constant level is the border value.
    footprint = FOOTPRINTS[name]
    mask = np.random.RandomState(11).rand(37, 52) < 0.55
    image = mask.astype(np.uint8) * high
    for border_value in (0, 1):
        for iterations in (1, 2):
            kw = dict(structure=footprint.astype(bool), iterations=iterations, border_value=border_value)
            for op, model in (("dilate", ndi.binary_dilation), ("erode", ndi.binary_erosion),
                              ("opening", ndi.binary_opening), ("closing", ndi.binary_closing)):
                result = core(image, op, footprint, iterations, "constant", border_value * high)
                np.testing.assert_array_equal(result, model(mask, **kw).astype(np.uint8) * high,
                                              err_msg=f"{op} border {border_value} x{iterations}")


@pytest.mark.parametrize("name", ["cross", "square15", "disk6", "even"])
def test_keep_computes_the_interior_and_keeps_the_band(name):
    footprint = FOOTPRINTS[name]
    rows, cols = np.nonzero(footprint)
    reach_rows = int(np.max(np.abs(rows - footprint.shape[0] // 2)))
    reach_cols = int(np.max(np.abs(cols - footprint.shape[1] // 2)))
    image = random_image((40, 57), 13)
    for op in ("dilate", "erode"):
        result = core(image, op, footprint, 1, "keep")
        expected = image.copy()
        inner = (slice(reach_rows, 40 - reach_rows), slice(reach_cols, 57 - reach_cols))
        expected[inner] = scipy_model(image, op, footprint, 1, "reflect", 0)[inner]
        np.testing.assert_array_equal(result, expected)


def test_in_place_gives_the_same_bytes():
    image = random_image((64, 90), 17)
    for op in OPS:
        for name in ("cross", "square15", "disk6"):
            expected = core(image, op, FOOTPRINTS[name], 2, "mirror")
            work = image.copy()
            core(work, op, FOOTPRINTS[name], 2, "mirror", target=work)
            np.testing.assert_array_equal(work, expected, err_msg=f"{op} {name}")


def test_bad_arguments():
    image = np.zeros((4, 5), np.uint8)
    out = np.empty_like(image)
    footprint = np.ones((3, 3), np.uint8)
    with pytest.raises(ValueError):
        _core.morphology(image, 4, 5, out, 4, 5, 7, footprint, 3, 3, 1, _core.REFLECT, 0)
    with pytest.raises(ValueError):
        _core.morphology(image, 4, 5, out, 4, 5, -1, footprint, 3, 3, 1, _core.REFLECT, 0)
    with pytest.raises(ValueError):
        _core.morphology(image, 4, 5, out, 4, 5, _core.DILATE, footprint, 4, 3, 1, _core.REFLECT, 0)
