"""Tiled connected-component labelling (vesk/_tiled_labels.py) with
scipy.ndimage.label labelling the blocks, against scipy.ndimage.label of the
whole image over many chunkings; and (marked slow) an image of more than
2**31 pixels whose components cross many tiles, against a model of its shapes
(its blocks labelled by scipy.ndimage.label on copies without their runs of
empty lines)."""
import importlib.util
import os
import tracemalloc

import numpy as np
import pytest

da = pytest.importorskip("dask.array", reason="needs Debian's python3-dask")
ndi = pytest.importorskip("scipy.ndimage", reason="needs Debian's python3-scipy")
from shapes import spiral  # noqa: E402

# Loaded from its file, so that neither the package nor its binding is needed.
_SPEC = importlib.util.spec_from_file_location(
    "tiled_labels", os.path.join(os.path.dirname(__file__), "..", "..", "python", "vesk", "_tiled_labels.py"))
tiled = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(tiled)

STRUCTURES = {4: ndi.generate_binary_structure(2, 1), 8: ndi.generate_binary_structure(2, 2)}


def scipy_label_block(block, connectivity):
    labels, count = ndi.label(block, STRUCTURES[connectivity])
    return np.asarray(labels, np.int32), count


def sparse_label_block(block, connectivity):
    """scipy.ndimage.label's labels of the block, from a copy with every run of
    empty rows and of empty columns cut to one (which keeps every pixel's
    neighbours and the raster order): cheap for blocks of few non-empty lines."""
    rows, cols = block.any(axis=1), block.any(axis=0)
    keep_rows = rows | np.concatenate(([False], rows[:-1]))
    keep_cols = cols | np.concatenate(([False], cols[:-1]))
    small, count = ndi.label(block[np.ix_(keep_rows, keep_cols)], STRUCTURES[connectivity])
    # Where the block's pixels are, the small copy's labels at their rows and columns there.
    row_in_small, col_in_small = np.cumsum(keep_rows) - 1, np.cumsum(keep_cols) - 1
    rows_at = np.flatnonzero(rows)
    r, c = np.nonzero(block[rows_at])
    labels = np.empty(block.shape, np.int32)
    labels.fill(0)  # written whole, as any labeller's output is: pages of calloc's zeros are slow to read
    labels[rows_at[r], c] = small[row_in_small[rows_at[r]], col_in_small[c]]
    return labels, count


def masks(shape, seed):
    rng = np.random.RandomState(seed)
    for density in (0.1, 0.45, 0.6, 0.9):
        yield f"density {density}", (rng.random_sample(shape) < density).astype(np.uint8) * 255
    rows, cols = np.indices(shape)
    yield "checkerboard", ((rows + cols) % 2).astype(np.uint8)
    yield "diagonal stripes", ((rows - cols) % 3 == 0).astype(np.uint8)
    yield "spiral", spiral(*shape)


# (shape, chunks): one-pixel blocks (every pixel a corner of four), one-pixel
# rows and columns, uneven blocks, one block, and blocks of 64 and more.
CHUNKINGS = [
    ((9, 11), (1, 1)),
    ((23, 17), (-1, 1)),
    ((17, 23), (1, -1)),
    ((20, 15), (2, 3)),
    ((40, 33), ((5, 1, 11, 23), (3, 17, 1, 12))),
    ((40, 33), -1),
    ((1, 40), (1, 7)),
    ((150, 130), (64, 37)),
]


@pytest.mark.parametrize("shape,chunks", CHUNKINGS, ids=str)
@pytest.mark.parametrize("connectivity", [4, 8])
def test_matches_the_whole_image(shape, chunks, connectivity):
    for seed, (what, mask) in enumerate(masks(shape, sum(shape))):
        expected, expected_count = ndi.label(mask, STRUCTURES[connectivity])
        labels, count = tiled.label(da.from_array(mask, chunks=chunks), scipy_label_block, connectivity)
        assert count == expected_count, what
        assert labels.dtype == np.int32 and labels.chunks == da.from_array(mask, chunks=chunks).chunks
        np.testing.assert_array_equal(labels.compute(), expected, err_msg=what)


def test_spiral_across_many_tiles():
    mask = spiral(301, 257)
    for connectivity in (4, 8):
        labels, count = tiled.label(da.from_array(mask, chunks=(13, 19)), scipy_label_block, connectivity)
        assert count == 1
        np.testing.assert_array_equal(labels.compute(), mask.astype(np.int32))


def test_the_sparse_block_labeller_is_scipys():
    rng = np.random.RandomState(8)
    for trial in range(200):
        mask = rng.random_sample((rng.randint(1, 40), rng.randint(1, 40))) < rng.random_sample()
        mask[rng.random_sample(mask.shape[0]) < 0.5] = False
        mask[:, rng.random_sample(mask.shape[1]) < 0.5] = False
        for connectivity in (4, 8):
            labels, count = sparse_label_block(mask.astype(np.uint8), connectivity)
            expected, expected_count = scipy_label_block(mask.astype(np.uint8), connectivity)
            assert count == expected_count
            np.testing.assert_array_equal(labels, expected)


def test_any_dtype_and_no_pixels():
    rng = np.random.RandomState(3)
    values = rng.randint(-3, 3, (30, 40)).astype(np.int16)
    expected, count = ndi.label(values != 0)
    for mask in (values, values != 0, values.astype(np.float32)):
        labels, n = tiled.label(da.from_array(mask, chunks=(7, 9)), scipy_label_block)
        assert n == count
        np.testing.assert_array_equal(labels.compute(), expected)
    for shape in ((0, 5), (4, 0)):
        labels, n = tiled.label(da.zeros(shape, np.uint8, chunks=2), scipy_label_block, 8)
        assert n == 0 and labels.shape == shape and labels.compute().shape == shape


def test_int64_labels_when_the_count_leaves_int32(monkeypatch):
    monkeypatch.setattr(tiled, "_INT32_COUNT", 5)
    mask = (np.random.RandomState(1).random_sample((30, 30)) < 0.3).astype(np.uint8)
    expected, count = ndi.label(mask)
    labels, n = tiled.label(da.from_array(mask, chunks=8), scipy_label_block)
    assert n == count > 5 and labels.dtype == np.int64
    np.testing.assert_array_equal(labels.compute(), expected)


def test_blocks_are_labelled_once_now_and_once_when_computed():
    calls = []

    def counting(block, connectivity):
        calls.append(block.shape)
        return scipy_label_block(block, connectivity)

    mask = da.from_array(spiral(40, 30), chunks=10)
    labels, _ = tiled.label(mask, counting, 8)
    assert len(calls) == 12
    labels.compute()
    assert len(calls) == 24


def test_arguments_and_numbering_are_checked():
    mask = da.from_array(spiral(20, 20), chunks=10)
    with pytest.raises(ValueError, match="connectivity"):
        tiled.label(mask, scipy_label_block, 6)
    with pytest.raises(ValueError, match="2-D"):
        tiled.label(da.zeros((2, 2, 2), np.uint8), scipy_label_block)

    def reversed_numbers(block, connectivity):
        labels, count = scipy_label_block(block, connectivity)
        return np.where(labels > 0, count + 1 - labels, 0).astype(np.int32), count

    blobs = da.from_array(np.kron(np.eye(4, dtype=np.uint8), np.ones((3, 3), np.uint8)), chunks=12)
    with pytest.raises(ValueError, match="raster order"):
        tiled.label(blobs, reversed_numbers)


# --- an image of more than 2**31 pixels ---------------------------------------------------

BIG_SIDE = 46341                        # 2,147,488,281 pixels
BIG_CHUNK = 4096                        # 144 blocks of 16.8 MB
SPIRAL_STEP, ARM = 2500, 3              # the big spiral's arms: 3 pixels wide, 2500 apart


def big_spiral(top, left, bottom, right):
    """The rectangles (r0, r1, c0, c1) of a square spiral of 3-pixel arms inside
    rows top .. bottom and cols left .. right (half-open), winding inwards."""
    rects = []
    while bottom - top >= 2 * SPIRAL_STEP and right - left >= 2 * SPIRAL_STEP:
        rects.append((top, top + ARM, left, right))                      # top arm, left to right
        rects.append((top, bottom, right - ARM, right))                  # right arm, down
        rects.append((bottom - ARM, bottom, left, right))                # bottom arm
        rects.append((top + SPIRAL_STEP, bottom, left, left + ARM))      # left arm, up to below the next top
        rects.append((top + SPIRAL_STEP, top + SPIRAL_STEP + ARM, left, left + SPIRAL_STEP + ARM))  # step in
        top, left, bottom, right = top + SPIRAL_STEP, left + SPIRAL_STEP, bottom - SPIRAL_STEP, right - SPIRAL_STEP
    return rects


def big_components():
    """Each component as its rectangles: the spiral, a column from row 0 to its
    right and a row below it, each crossing twelve tiles, and a staircase of
    single pixels through the corner of four tiles, joined by corners."""
    end = 12 * 3840
    return [big_spiral(100, 100, end, end),
            [(0, end, end + 100, end + 100 + ARM)],
            [(end + 100, end + 100 + ARM, 0, BIG_SIDE)],
            [(4090 + k, 4091 + k, 4090 + k, 4091 + k) for k in range(12)]]


def paint(image, components, numbers, r0, c0):
    """image (the part of the image from row r0, col c0) with every component's pixels set to its number."""
    image.fill(0)
    r1, c1 = r0 + image.shape[0], c0 + image.shape[1]
    for rects, number in zip(components, numbers):
        for top, bottom, left, right in rects:
            top, bottom, left, right = max(top, r0), min(bottom, r1), max(left, c0), min(right, c1)
            if top < bottom and left < right:
                image[top - r0:bottom - r0, left - c0:right - c0] = number
    return image


@pytest.mark.slow
def test_image_beyond_2_to_the_31_pixels():
    """The spiral winds through most of the 144 tiles; the labels of the
    tiles around its first pixel, around the staircase's corner and at the
    image's corners must be the model's. The blocks are never all held:
    every allocation together stays below 1 GiB (the labels alone are 8 GiB).
    With 8-connectivity, so that the staircase joins across the corner of
    four tiles; the small images above cover 4-connectivity."""
    assert BIG_SIDE * BIG_SIDE > 2**31
    connectivity = 8
    components = big_components()
    # The model is only right if different components do not touch.
    for k, rects in enumerate(components):
        for other in components[k + 1:]:
            for a in rects:
                for b in other:
                    assert max(b[0] - a[1], a[0] - b[1]) > 0 or max(b[2] - a[3], a[2] - b[3]) > 0
    # Numbered in raster order of each component's first pixel.
    firsts = [min((top, left) for top, _, left, _ in rects) for rects in components]
    numbers = np.empty(len(components), np.int64)
    numbers[np.argsort([r * BIG_SIDE + c for r, c in firsts])] = np.arange(1, len(components) + 1)

    def block(block_info=None):
        (r0, r1), (c0, c1) = block_info[None]["array-location"]
        return paint(np.empty((r1 - r0, c1 - c0), np.uint8), components, [255] * len(components), r0, c0)

    mask = da.map_blocks(block, chunks=da.core.normalize_chunks(BIG_CHUNK, (BIG_SIDE, BIG_SIDE)),
                         dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
    tracemalloc.start()
    try:
        labels, count = tiled.label(mask, sparse_label_block, connectivity)
        assert count == len(components) and labels.dtype == np.int32
        expected = np.empty((BIG_CHUNK, BIG_CHUNK), np.int32)
        for i, j in ((0, 0), (0, 11), (11, 0), (11, 11), (0, 1), (1, 0), (1, 1), (5, 6)):
            r0, c0 = i * BIG_CHUNK, j * BIG_CHUNK
            view = expected[:min(BIG_CHUNK, BIG_SIDE - r0), :min(BIG_CHUNK, BIG_SIDE - c0)]
            np.testing.assert_array_equal(labels.blocks[i, j].compute(),
                                          paint(view, components, numbers, r0, c0), err_msg=f"{i}, {j}")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 2**30, peak
