"""vesk.dask (Python 3, needs Debian's python3-dask): every function against the
whole-image vesk result over many chunkings, laziness and argument checks, the
process and distributed schedulers, and an image of more than 2**31 pixels."""
import os
import resource
import subprocess
import sys
import time

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

da = pytest.importorskip("dask.array", reason="needs Debian's python3-dask")
import dask  # noqa: E402

import vesk  # noqa: E402
import vesk.dask as vd  # noqa: E402
from vesk._operations import BY_NAME, OPERATIONS  # noqa: E402

from cases import FEW_LEVELS, cases_for  # noqa: E402
from fresh_interpreters import child_environment  # noqa: E402

# (shape, chunks): one-pixel blocks, one-pixel-wide columns, blocks smaller
# than every halo, uneven blocks (some of one pixel), a single block, and
# images too small for any filter's interior.
CHUNKINGS = [
    ((9, 11), (1, 1)),
    ((23, 17), (-1, 1)),
    ((20, 15), (2, 3)),
    ((40, 33), ((5, 1, 11, 23), (3, 17, 1, 12))),
    ((40, 33), (13, 8)),
    ((40, 33), -1),
    ((0, 0), 1),
    ((1, 7), 1),
    ((2, 3), 1),
    ((3, 3), (1, 2)),
]

TILED = sorted(name for name in vd.__all__ if name in BY_NAME and name != "label")


def some_cases(name, dtype):
    """A few of the table's cases for images of dtype: every border mode, and the largest windows
    (or the widest levels)."""
    cases = cases_for(name, dtype)
    return cases if len(cases) <= 8 else cases[:6] + cases[-2:]


def images(shape, seed, operation, dtype="uint8"):
    """Noise over the type's levels and a few of its levels (both ends and the 8-bit edges)."""
    rng = np.random.RandomState(seed)
    top = np.iinfo(dtype).max
    for levels in (None, np.array(FEW_LEVELS[dtype], dtype)):
        yield [rng.randint(0, top + 1, shape).astype(dtype) if levels is None else rng.choice(levels, shape)
               for _ in range(operation.images)]


def assert_equal(results, expected, labels):
    for result, want, label in zip(results, expected, labels):
        result, want = np.asarray(result), np.asarray(want)
        assert result.dtype == want.dtype and result.shape == want.shape, label
        np.testing.assert_array_equal(result, want, err_msg=label)


def test_every_operation_has_a_tiled_form():
    # Rows of tiling "none" (a watershed's flood may cross the whole image) have no tiled form.
    assert set(TILED) | {"label"} == {op.name for op in OPERATIONS if op.tiling != "none"}
    assert not any(hasattr(vd, op.name) for op in OPERATIONS if op.tiling == "none")


@pytest.mark.parametrize("connectivity", [1, 2, 4, 8])
def test_labels_match_the_whole_image(connectivity):
    for shape, chunks in CHUNKINGS:
        for density in (0.3, 0.6):
            mask = np.random.RandomState(len(shape) + int(density * 10)).rand(*shape) < density
            labels, count = vd.label(da.from_array(mask, chunks=chunks), connectivity=connectivity)
            expected, expected_count = vesk.label(mask, connectivity=connectivity)
            assert count == expected_count, (shape, chunks)
            np.testing.assert_array_equal(labels.compute(), expected, err_msg=f"{shape} {chunks}")


@pytest.mark.parametrize("name,dtype", [(name, dtype) for name in TILED for dtype in BY_NAME[name].dtypes])
def test_functions_match_the_whole_image(name, dtype):
    operation = BY_NAME[name]
    lazy, expected, labels, kept = [], [], [], []
    for kwargs in some_cases(name, dtype):
        for shape, chunks in CHUNKINGS:
            for imgs in images(shape, len(labels), operation, dtype):
                # A second image comes with other chunks, rechunked to the first's.
                arrays = [da.from_array(img, chunks=chunks if i == 0 else -1) for i, img in enumerate(imgs)]
                lazy.append(getattr(vd, name)(*arrays, **kwargs))
                expected.append(getattr(vesk, name)(*imgs, **kwargs))
                labels.append(f"{name} {dtype} {kwargs} shape {shape} chunks {chunks}")
                kept.append([(img, img.copy()) for img in imgs])
    assert all(isinstance(result, da.Array) for result in lazy)
    # The declared dtype is the blocks' (writers go by it).
    assert [result.dtype for result in lazy] == [np.asarray(want).dtype for want in expected]
    assert_equal(dask.compute(*lazy), expected, labels)
    for pairs in kept:
        for img, before in pairs:
            np.testing.assert_array_equal(img, before)


@pytest.mark.parametrize("dtype", ["uint8", "uint16"])
def test_histogram_and_max_match_the_whole_image(dtype):
    cases = [(imgs[0], chunks) for shape, chunks in CHUNKINGS for imgs in images(shape, 3, BY_NAME["max"], dtype)]
    counts = dask.compute(*[vd.histogram(da.from_array(img, chunks=chunks)) for img, chunks in cases])
    brightest = dask.compute(*[vd.max(da.from_array(img, chunks=chunks)) for img, chunks in cases])
    for (img, chunks), count, level in zip(cases, counts, brightest):
        assert count.dtype == np.int64
        np.testing.assert_array_equal(count, vesk.histogram(img), err_msg=f"{img.shape} {chunks}")
        assert int(level) == vesk.max(img), (img.shape, chunks)


def test_a_number_for_b_matches_the_whole_image():
    img = np.random.RandomState(8).randint(0, 256, (40, 33)).astype(np.uint8)
    cases = [(name, b) for name in ("add", "subtract", "absdiff") for b in (100, -50, 300, 2.5, np.int64(7))]
    lazy = [getattr(vd, name)(da.from_array(img, chunks=(13, 8)), b) for name, b in cases]
    assert_equal(dask.compute(*lazy), [getattr(vesk, name)(img, b) for name, b in cases], map(repr, cases))


def test_results_are_lazy_and_make_each_source_block_once_per_pass():
    calls = []

    def source_block(block_info=None):
        calls.append(block_info[None]["chunk-location"])
        return np.full(block_info[None]["chunk-shape"], 7, np.uint8)

    img = da.map_blocks(source_block, chunks=((10, 10), (8, 8)), dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
    blocks = [(0, 0), (0, 1), (1, 0), (1, 1)]
    filtered = vd.sobel(vd.smooth(img, 5))
    pipeline = vd.equalize(filtered)
    assert calls == []
    whole = vesk.sobel(vesk.smooth(np.full((20, 16), 7, np.uint8), 5))
    np.testing.assert_array_equal(filtered.compute(), whole)
    assert sorted(calls) == blocks  # the chained filters share the source blocks
    calls.clear()
    np.testing.assert_array_equal(pipeline.compute(), vesk.equalize(whole))
    # equalize counts in one pass and maps in another, making the blocks again
    # rather than holding them until the table is known.
    assert sorted(calls) == sorted(blocks * 2)


def test_halos_reach_as_far_as_the_window_along_each_axis():
    calls = []

    def source_block(block_info=None):
        calls.append(block_info[None]["chunk-location"])
        rows, cols = block_info[None]["array-location"]
        return (np.add.outer(np.arange(*rows) * 7, np.arange(*cols) * 3) % 251).astype(np.uint8)

    img = da.map_blocks(source_block, chunks=((10, 10, 10), (8, 8)), dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
    whole = img.compute()
    for size, mode, read in (((1, 5), "reflect", [(1, 0), (1, 1)]), ((5, 1), "reflect", [(0, 0), (1, 0), (2, 0)]),
                             ((1, 5), "wrap", None), ((5, 3), "wrap", None)):
        result = vd.smooth(img, size, mode=mode)
        np.testing.assert_array_equal(result.compute(), vesk.smooth(whole, size, mode=mode), err_msg=f"{size} {mode}")
        if read is not None:
            calls.clear()
            result.blocks[1, 0].compute()
            assert sorted(calls) == read, (size, calls)


def test_arguments_are_checked_when_called():
    img = da.zeros((8, 8), dtype=np.uint8, chunks=4)
    cases = [
        (lambda: vd.smooth(da.zeros((8, 8), dtype=np.int16, chunks=4), 3), TypeError, "int16"),
        (lambda: vd.sobel(da.zeros((2, 8, 8), dtype=np.uint8)), ValueError, "2-D"),
        (lambda: vd.sobel("photo.png"), TypeError, "str"),
        (lambda: vd.sobel(da.zeros((8, 8, 3), dtype=np.uint8)), ValueError, "ITU-R 601 luma"),
        (lambda: vd.sobel([[1, 2], [3, 4]]), TypeError, "Python list, which numpy makes int64"),
        (lambda: vd.bitwise(img, 10, "or"), TypeError, "b must be a 2-D uint8 array, not a number"),
        (lambda: vd.smooth(da.zeros((8, 8), dtype=np.int8, chunks=4), 3), TypeError, r"int8 .*; for levels -128"),
        (lambda: vd.add(img, da.zeros((8, 9), dtype=np.uint8)), ValueError, "same shape"),
        (lambda: vd.add(img, da.zeros((8, 8), dtype=np.uint16)), TypeError, "same dtype"),
        (lambda: vd.clahe(da.zeros((8, 8), dtype=np.uint16, chunks=4)), TypeError, "vesk.dask.clahe is 8-bit only"),
        (lambda: vd.threshold(img.astype(np.uint16), 65537), ValueError, "thresh"),
        (lambda: vd.subtract(img, float("nan")), ValueError, "b must be finite"),
        (lambda: vd.bitwise(img, img, "xro"), ValueError, "'or', 'xor' or 'and'"),
        (lambda: vd.smooth(img, 0), ValueError, "size"),
        (lambda: vd.median(img, vesk._core.MEDIAN_LARGEST_SIDE + 2), ValueError, "size"),
        (lambda: vd.unsharp(img, 2.5), TypeError, "size"),
        (lambda: vd.sobel(img, mode="reflect101"), ValueError, "mode"),
        (lambda: vd.threshold(img, 257), ValueError, "thresh"),
        (lambda: vd.stretch_auto(img, float("inf"), 20), ValueError, "plevel"),
        (lambda: vd.stretch(img, 1, 2, -1, 3), ValueError, "s1"),
        (lambda: vd.apply_level_table(img, np.arange(255)), ValueError, "table"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words.replace("(", r"\(")):
            call()


def test_tiles_of_huge_images_stay_within_the_32_bit_count():
    # Nothing is computed: the chunks of the results show the tiles.
    shape = (40000, 53700)
    single = da.zeros(shape, dtype=np.uint8, chunks=-1)
    for result, reach in ((vd.threshold(single, 9), 0), (vd.smooth(single, 31), 15), (vd.sobel(single), 1),
                          (vd.add(single, single), 0)):
        rows, cols = result.chunks
        assert sum(rows) * sum(cols) == shape[0] * shape[1]
        assert (max(rows) + 2 * reach) * (max(cols) + 2 * reach) <= 2**31 - 1, result.chunks
    with pytest.raises(ValueError, match="2\\*\\*31"):
        vd.smooth(da.zeros((46341, 46341), dtype=np.uint8, chunks=4096), 46339)


def test_importing_without_dask():
    script = ("import sys\nsys.modules['dask'] = None\nimport vesk, numpy\n"
              "assert vesk.max(numpy.ones((2, 2), numpy.uint8)) == 1\n"
              "try:\n    import vesk.dask\nexcept ImportError as error:\n    print(error)\n")
    run = subprocess.run([sys.executable, "-c", script], env=child_environment(), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "python3-dask" in run.stdout and "python3-distributed" in run.stdout


def pipeline_cases():
    rng = np.random.RandomState(4)
    a = rng.randint(0, 256, (300, 200)).astype(np.uint8)
    b = rng.randint(0, 256, (300, 200)).astype(np.uint8)
    x, y = da.from_array(a, chunks=(64, 48)), da.from_array(b, chunks=(100, 100))
    lazy = [vd.smooth(x, 7), vd.sobel(x, mode="wrap"), vd.equalize(vd.unsharp(x, 5)), vd.absdiff(x, y),
            vd.stretch_auto(x, 0.2, 20), vd.histogram(x)]
    expected = [vesk.smooth(a, 7), vesk.sobel(a, mode="wrap"), vesk.equalize(vesk.unsharp(a, 5)), vesk.absdiff(a, b),
                vesk.stretch_auto(a, 0.2, 20), vesk.histogram(a)]
    return lazy, expected


@pytest.mark.slow
def test_process_scheduler(monkeypatch):
    for name, value in child_environment().items():
        monkeypatch.setenv(name, value)
    lazy, expected = pipeline_cases()
    assert_equal(dask.compute(*lazy, scheduler="processes", num_workers=2), expected, range(len(expected)))


@pytest.mark.slow
def test_distributed_local_cluster(monkeypatch):
    distributed = pytest.importorskip("dask.distributed", reason="needs Debian's python3-distributed")
    # The workers are fresh interpreters started from this environment.
    for name, value in child_environment().items():
        monkeypatch.setenv(name, value)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert len(set(client.run(os.getpid).values())) == 2
        lazy, expected = pipeline_cases()
        assert_equal(client.compute(lazy, sync=True), expected, range(len(expected)))


# --- an image of more than 2**31 pixels ---------------------------------------------------

BIG_SHAPE = (40000, 53700)             # 2,148,000,000 pixels
BIG_CHUNKS = (8000, 10740)             # 25 blocks of 86 MB
ROW_PERIOD, COL_PERIOD = 251, 253


def pattern_block(block_info=None):
    """Pixel (r, c) = (r mod 251) & (c mod 253), from the block's place in the image."""
    (r0, r1), (c0, c1) = block_info[None]["array-location"]
    rows = (np.arange(r0, r1) % ROW_PERIOD).astype(np.uint8)
    cols = (np.arange(c0, c1) % COL_PERIOD).astype(np.uint8)
    return np.bitwise_and.outer(rows, cols)


def pattern(r0, r1, c0, c1):
    return np.bitwise_and.outer(np.arange(r0, r1) % ROW_PERIOD, np.arange(c0, c1) % COL_PERIOD).astype(np.int64)


def residue_counts(size, period):
    return np.array([size // period + (k < size % period) for k in range(period)], np.int64)


@pytest.mark.slow
def test_image_beyond_2_to_the_31_pixels():
    """Budget: under 60 s (2-3 s on this 2-core machine), and a peak resident size
    below 1.5 GiB, asserted: the image alone is 2 GiB, so it is never whole in memory."""
    started = time.perf_counter()
    chunks = tuple(tuple(min(step, size - start) for start in range(0, size, step))
                   for size, step in zip(BIG_SHAPE, BIG_CHUNKS))
    img = da.map_blocks(pattern_block, chunks=chunks, dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
    rows, cols = BIG_SHAPE
    assert rows * cols > 2**31

    # Counts in closed form: each pair of residues (a, b) occurs rows_a * cols_b times.
    rows_of = residue_counts(rows, ROW_PERIOD)
    cols_of = residue_counts(cols, COL_PERIOD)
    levels = np.bitwise_and.outer(np.arange(ROW_PERIOD), np.arange(COL_PERIOD))
    expected_counts = np.zeros(256, np.int64)
    np.add.at(expected_counts, levels.ravel(), np.outer(rows_of, cols_of).ravel())
    assert expected_counts.sum() == rows * cols

    # A tile of the smoothed image across a corner of four blocks, and one at
    # the image's corner, where the border band is kept.
    side, reach = 5, 2
    inner = (7990, 8010, 10730, 10750)
    corner = (rows - 6, rows, cols - 6, cols)
    smoothed = vd.smooth(img, side, mode="keep")
    equalized = vd.equalize(img)
    counts, brightest, inner_tile, corner_tile, equalized_tile = dask.compute(
        vd.histogram(img), vd.max(img), smoothed[7990:8010, 10730:10750], smoothed[-6:, -6:], equalized[:3, :300])

    np.testing.assert_array_equal(counts, expected_counts)
    assert int(brightest) == np.flatnonzero(expected_counts).max()
    for tile, (r0, r1, c0, c1) in ((inner_tile, inner), (corner_tile, corner)):
        around = pattern(r0 - reach, min(r1 + reach, rows), c0 - reach, min(c1 + reach, cols))
        sums = np.lib.stride_tricks.sliding_window_view(around, (2 * reach + 1, 2 * reach + 1)).sum(axis=(2, 3))
        expected = pattern(r0, r1, c0, c1)
        interior = expected[: sums.shape[0], : sums.shape[1]]
        interior[...] = (sums + side * side // 2) // (side * side)
        np.testing.assert_array_equal(tile, expected.astype(np.uint8))
    # equalize: level x becomes trunc(c(x) * float32(255 / n)) with the exact 64-bit n.
    scale = float(np.float32(255.0 / (rows * cols)))
    table = np.minimum(255, (np.cumsum(expected_counts) * scale).astype(np.int64))
    np.testing.assert_array_equal(equalized_tile, table[pattern(0, 3, 0, 300)].astype(np.uint8))

    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(f"2**31+ image: {time.perf_counter() - started:.1f} s, peak resident {peak / 2**30:.2f} GiB")
    if not os.environ.get("VESKDLL_SANITIZED"):  # the sanitizer's shadow and quarantine add to the peak
        assert peak < 1.5 * 2**30
