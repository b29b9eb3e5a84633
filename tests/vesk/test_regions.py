"""vesk.regions against skimage.measure.regionprops_table on scikit-image's
sample images and generated labellings, and vesk.dask.regions against the
whole image's table over many chunkings, with labels crossing every seam."""
import os
import sys

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402
from vesk import _regions  # noqa: E402

measure = pytest.importorskip("skimage.measure", reason="needs Debian's python3-skimage")
data = pytest.importorskip("skimage.data", reason="needs Debian's python3-skimage")

PROPERTIES = ["label", "area", "bbox", "centroid", "orientation", "axis_major_length", "axis_minor_length",
              "eccentricity", "equivalent_diameter_area", "extent", "perimeter"]
INTENSITY = ["intensity_mean", "intensity_min", "intensity_max", "centroid_weighted"]


def sample_labellings():
    """(name, labels, img): the sample images thresholded at Otsu's level and labelled."""
    for name in ("coins", "page", "text", "camera"):
        img = getattr(data, name)()
        labels, _ = vesk.label(vesk.threshold(img, vesk.threshold_otsu(img) + 1), connectivity=2)
        yield name, labels, img
    horse = ~data.horse()
    labels, _ = vesk.label(horse)
    yield "horse", labels, (horse * 200 + 20).astype(np.uint8)
    rng = np.random.RandomState(4)
    img = rng.randint(0, 256, (61, 47)).astype(np.uint8)
    # Labels with gaps, labels of several pieces, and one-pixel regions.
    pieces = (rng.randint(0, 9, (61, 47)) * (rng.rand(61, 47) < 0.5)).astype(np.int32)
    yield "pieces", pieces, img
    yield "one pixel", np.array([[3]], np.int32), np.array([[7]], np.uint8)
    yield "one row", np.array([[1, 1, 0, 2, 2, 2, 0, 1]], np.int32), np.arange(8, dtype=np.uint8).reshape(1, 8)
    yield "one column", np.array([[1], [1], [0], [2]], np.int32), np.array([[1], [2], [3], [0]], np.uint8)
    yield "background only", np.zeros((4, 5), np.int32), np.zeros((4, 5), np.uint8)
    # 16-bit intensities: the edge levels, and a stretch confined to part of the range.
    edges = np.array([0, 1, 255, 256, 65534, 65535], np.uint16)
    yield "pieces uint16", pieces, edges[rng.randint(0, 6, pieces.shape)]
    yield "pieces uint16 high", pieces, (64000 + rng.randint(0, 1536, pieces.shape)).astype(np.uint16)
    coins = data.coins()
    labels, _ = vesk.label(vesk.threshold(coins, vesk.threshold_otsu(coins) + 1), connectivity=2)
    yield "coins uint16", labels, coins.astype(np.uint16) * 257 + rng.randint(0, 257, coins.shape).astype(np.uint16)


def exact_ties(labels, found):
    """The rows whose exact central moments tie (mu_rr == mu_cc, or mu_rc == 0 with mu_rr < mu_cc),
    where scikit-image's orientation takes its sign from rounding: from integer sums."""
    r, c = np.indices(labels.shape)
    flat = labels.ravel()

    def total(values):
        return np.bincount(flat, weights=values.ravel().astype(np.float64))[found["label"]].astype(np.int64)

    area, sr, sc = total(np.ones_like(r)), total(r), total(c)
    rr, cc, rc = area * total(r * r) - sr * sr, area * total(c * c) - sc * sc, area * total(r * c) - sr * sc
    return (rr == cc) | ((rc == 0) & (rr < cc))


def assert_tables_close(found, expected, labels):
    assert set(expected) <= set(found)
    ties = exact_ties(labels, found)
    for column, values in expected.items():
        keep = ~ties if column == "orientation" else slice(None)
        np.testing.assert_allclose(np.asarray(found[column], np.float64)[keep], np.asarray(values, np.float64)[keep],
                                   rtol=1e-9, atol=1e-9, err_msg=column)


@pytest.mark.parametrize("name,labels,img", list(sample_labellings()), ids=lambda value: value
                         if isinstance(value, str) else "")
def test_the_table_equals_scikit_images(name, labels, img):
    expected = measure.regionprops_table(labels, img, properties=PROPERTIES + INTENSITY)
    found = vesk.regions(labels, img)
    assert found["label"].dtype == np.int32 and found["area"].dtype == np.int64
    assert found["intensity_min"].dtype == found["intensity_max"].dtype == img.dtype
    assert_tables_close(found, expected, labels)
    np.testing.assert_array_equal(found["intensity_sum"],
                                  [int(img[labels == label].sum(dtype=np.int64)) for label in found["label"]])
    without = vesk.regions(labels)
    assert "intensity_mean" not in without
    assert_tables_close(without, measure.regionprops_table(labels, properties=PROPERTIES), labels)


@pytest.mark.parametrize("drawn,orientation", [
    ([[1, 1, 1]], np.pi / 2),                     # a row: the major axis along the columns
    ([[1], [1], [1]], 0.0),                       # a column
    ([[1, 1], [1, 1]], 0.0),                      # a square: the moments tie, no direction
    ([[1, 0], [0, 1]], np.pi / 4),                # a diagonal down to the right
    ([[0, 1], [1, 0]], -np.pi / 4),
])
def test_orientation_of_exact_ties(drawn, orientation):
    assert vesk.regions(np.array(drawn, np.int32))["orientation"][0] == pytest.approx(orientation)


def test_windows_of_a_large_image_merge_exactly(monkeypatch):
    """Sums taken over windows of a few pixels and merged give the table of one window."""
    labels, img = next((labels, img) for name, labels, img in sample_labellings() if name == "coins")
    whole = vesk.regions(labels, img)
    monkeypatch.setattr(_regions, "WINDOW_SIDE", 7)
    pieced = vesk.regions(labels, img)
    for column in whole:
        np.testing.assert_array_equal(pieced[column], whole[column], err_msg=column)


@pytest.mark.parametrize("labels,img,error,words", [
    (np.zeros((3, 3), np.int64), None, TypeError, "int32"),
    (np.zeros(3, np.int32), None, ValueError, "2-D"),
    (np.zeros((3, 3), np.int32), np.zeros((3, 4), np.uint8), ValueError, "shape"),
    (np.zeros((3, 3), np.int32), np.zeros((3, 3), np.float32), TypeError, "img"),
])
def test_arguments_are_checked(labels, img, error, words):
    with pytest.raises(error, match=words):
        vesk.regions(labels, img)


da = pytest.importorskip("dask.array", reason="needs Debian's python3-dask")
import vesk.dask as vd  # noqa: E402
from shapes import spiral  # noqa: E402


@pytest.mark.parametrize("chunks", [pytest.param((1, 1), marks=pytest.mark.slow), (2, 3), (5, 7), (13, 64), (64, 64)])
def test_tiled_tables_equal_the_whole_images(chunks):
    # A spiral crossing every seam, beside blobs and single pixels, over many tiles.
    rng = np.random.RandomState(8)
    mask = np.zeros((57, 64), np.uint8)
    mask[:, :33] = spiral(57, 33)
    mask[:, 34:] = rng.rand(57, 30) < 0.45
    img = rng.randint(0, 256, mask.shape).astype(np.uint8)
    labels, count = vd.label(da.from_array(mask, chunks=chunks), connectivity=2)
    whole_labels, whole_count = vesk.label(mask, connectivity=2)
    assert count == whole_count
    whole = vesk.regions(whole_labels, img)
    tiled = vd.regions(labels, da.from_array(img, chunks=(11, 9)))
    assert set(tiled) == set(whole)
    for column in whole:
        np.testing.assert_array_equal(tiled[column], whole[column], err_msg=column)
    assert vd.regions(labels)["perimeter"].tolist() == whole["perimeter"].tolist()


def test_tiled_table_of_an_empty_labelling():
    table = vd.regions(da.zeros((10, 10), dtype=np.int32, chunks=4))
    assert all(len(values) == 0 for values in table.values())
