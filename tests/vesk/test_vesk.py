"""The numpy face vesk (Python 3): every operation of the registry against an
independent model (numpy, scipy.ndimage, scikit-image), its inputs left
alone, out= in every form, the documented examples, the argument checks."""
import doctest
import math
import os
import sys
import threading

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402
from vesk._operations import BY_NAME, OPERATIONS  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from support import another_thread_runs_during  # noqa: E402

from cases import CASES, Within, cases_for, for_shape, images_for, model  # noqa: E402


def run(name, images, kwargs, **extra):
    return getattr(vesk, name)(*images, **kwargs, **extra)


def test_every_operation_has_cases_and_a_model():
    assert set(CASES) == set(BY_NAME), "the test table must name exactly the registry's operations"


@pytest.mark.parametrize("name,dtype", [(name, dtype) for name in sorted(BY_NAME) for dtype in BY_NAME[name].dtypes])
def test_results_match_the_model(name, dtype):
    for case in cases_for(name, dtype):
        for images in images_for(BY_NAME[name], seed=1, dtype=dtype):
            kwargs = for_shape(case, images[0].shape)
            kept = [img.copy() for img in images]
            result = run(name, images, kwargs)
            for before, after in zip(kept, images):
                np.testing.assert_array_equal(before, after, err_msg=f"{name} changed its input")
            expected = model(name, images, kwargs)
            where = f"{name} {kwargs} {images[0].shape}"
            if isinstance(expected, Within):
                assert result.dtype == np.uint8 and result.shape == expected.value.shape, where
                assert np.all(np.abs(result - expected.value) <= expected.levels), where
                continue
            for got, want in zip(*((result, expected) if isinstance(expected, tuple) else ((result,), (expected,)))):
                if isinstance(want, np.ndarray):
                    assert got.dtype == want.dtype and got.shape == want.shape, where
                assert type(got) is type(want) or isinstance(want, np.ndarray), (where, type(got))
                np.testing.assert_array_equal(got, want, err_msg=where)


def strided(seed, shape=(23, 31), dtype=np.uint8):
    """A non-contiguous view into a larger image, and that image."""
    base = np.random.RandomState(seed).randint(0, 256, (shape[0] * 2 + 1, shape[1] * 3 + 2)).astype(dtype)
    return base[1::2, 2::3], base


IMAGE_RESULTS = sorted(op.name for op in OPERATIONS if op.result_kind.image)


@pytest.mark.parametrize("name", IMAGE_RESULTS)
def test_views_and_every_kind_of_out(name):
    operation = BY_NAME[name]
    kwargs = CASES[name][-1]
    view, base = strided(4)
    original = np.ascontiguousarray(view)
    others = [np.random.RandomState(5).randint(0, 256, view.shape).astype(np.uint8)][:operation.images - 1]
    expected = run(name, [original] + others, kwargs)
    kept = base.copy()
    for source in (view, np.asfortranarray(view), view[:, :, None]):
        np.testing.assert_array_equal(run(name, [source] + others, kwargs), expected)
    np.testing.assert_array_equal(base, kept)
    # Into a separate array, contiguous or strided; then onto the input itself.
    for out in (np.empty_like(expected), np.empty((view.shape[0], view.shape[1] * 2), np.uint8)[:, ::2]):
        assert run(name, [view] + others, kwargs, out=out) is out
        np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(base, kept)
    for image in (view, np.ascontiguousarray(view)):
        outside = base.copy()
        assert run(name, [image] + others, kwargs, out=image) is image
        np.testing.assert_array_equal(image, expected)
        if image is view:
            outside[1::2, 2::3] = expected
            np.testing.assert_array_equal(base, outside)  # only the view's pixels changed
    # out sharing the input's buffer one row further on.
    shared = np.zeros((original.shape[0] + 1, original.shape[1]), np.uint8)
    shared[:-1] = original
    run(name, [shared[:-1]] + others, kwargs, out=shared[1:])
    np.testing.assert_array_equal(shared[1:], expected)


@pytest.mark.parametrize("name", sorted(op.name for op in OPERATIONS if op.images == 2))
def test_two_images_written_over_either(name):
    kwargs = CASES[name][0]
    a = np.random.RandomState(6).randint(0, 256, (17, 29)).astype(np.uint8)
    b = np.random.RandomState(7).randint(0, 256, a.shape).astype(np.uint8)
    expected = run(name, [a, b], kwargs)
    for target in ("a", "b"):
        first, second = a.copy(), b.copy()
        out = first if target == "a" else second
        assert run(name, [first, second], kwargs, out=out) is out
        np.testing.assert_array_equal(out, expected, err_msg=target)
    with pytest.raises(ValueError, match="same shape"):
        run(name, [a, b.T.copy()], kwargs)


MASK_RESULTS = sorted(op.name for op in OPERATIONS if op.result == "mask")


@pytest.mark.parametrize("name", MASK_RESULTS)
def test_bool_masks_give_bool_masks(name):
    operation = BY_NAME[name]
    kwargs = CASES[name][0]
    masks = [np.random.RandomState(seed).rand(19, 23) > 0.6 for seed in range(operation.images)]
    result = run(name, masks, kwargs)
    assert result.dtype == np.bool_
    levels = run(name, [mask.astype(np.uint8) * 255 for mask in masks], kwargs)
    np.testing.assert_array_equal(result, levels == 255)
    out = np.zeros(masks[0].shape, bool)
    assert run(name, masks, kwargs, out=out) is out
    np.testing.assert_array_equal(out, result)


@pytest.mark.parametrize("name", ["dilate", "white_tophat", "black_tophat"])
def test_mask_results_hold_only_false_and_true(name):
    # A constant border of 255 and tophats' differences modulo 256 leave
    # levels other than 0 and 1, which a mask holds as true.
    mask = np.random.RandomState(5).rand(9, 11) > 0.5
    kwargs = dict(footprint="square", size=3, mode="constant", cval=255)
    result = getattr(vesk, name)(mask, **kwargs)
    assert set(np.unique(result.view(np.uint8))) <= {0, 1}
    np.testing.assert_array_equal(result, getattr(vesk, name)(mask.astype(np.uint8), **kwargs) != 0)


@pytest.mark.parametrize("operation", OPERATIONS, ids=lambda op: op.name)
def test_documented_examples(operation):
    function = getattr(vesk, operation.name)
    assert function.__doc__.startswith(operation.summary)
    parser = doctest.DocTestParser()
    test = parser.get_doctest(function.__doc__, {"vesk": vesk, "np": np}, operation.name, None, 0)
    assert test.examples, f"{operation.name} has no example"
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0, f"the example of {operation.name} fails"


@pytest.mark.parametrize("name,idiom", [("threshold_otsu", "t + 1"), ("threshold_triangle", "t + 1"),
                                        ("threshold_mean", "math.floor(t) + 1")])
def test_thresholds_say_first_how_their_foreground_is_taken(name, idiom):
    """threshold keeps img >= t where scikit-image's habit is img > t: the
    first line of help() says so, and the idiom it gives is scikit-image's
    foreground."""
    filters = pytest.importorskip("skimage.filters")
    assert "img >= thresh" in vesk.threshold.__doc__.splitlines()[0]
    assert f"threshold(img, {idiom})" in getattr(vesk, name).__doc__.splitlines()[0]
    img = np.random.RandomState(4).normal(110, 40, (60, 70)).clip(0, 255).astype(np.uint8)
    img[20:40, 25:50] = 200
    t = getattr(vesk, name)(img)
    taken = vesk.threshold(img, eval(idiom, {"math": math, "t": t})) == 255
    np.testing.assert_array_equal(taken, img > getattr(filters, name)(img))


def test_label_takes_the_neighbour_counts_of_opencv_and_scikit_image():
    cv2 = pytest.importorskip("cv2")
    mask = (np.random.RandomState(5).rand(40, 50) < 0.45).astype(np.uint8)
    for neighbours, scipy_number in ((4, 1), (8, 2)):
        labels, count = vesk.label(mask, connectivity=neighbours)
        np.testing.assert_array_equal(labels, vesk.label(mask, connectivity=scipy_number)[0])
        assert count == cv2.connectedComponents(mask, connectivity=neighbours)[0] - 1
    for wrong in (0, 3, 6):
        with pytest.raises(ValueError, match="connectivity must be 1 or 4 .* or 2 or 8"):
            vesk.label(mask, connectivity=wrong)


def test_a_disk_by_its_radius_as_scikit_image_draws_it():
    morphology = pytest.importorskip("skimage.morphology")
    img = np.random.RandomState(6).randint(0, 256, (30, 40)).astype(np.uint8)
    for radius in (1, 3):
        np.testing.assert_array_equal(vesk.dilate(img, "disk", radius=radius),
                                      morphology.dilation(img, morphology.disk(radius)))
        np.testing.assert_array_equal(vesk.opening(img, "disk", radius=radius),
                                      vesk.opening(img, "disk", size=2 * radius + 1))
    with pytest.raises(ValueError, match=r"give size or radius, not both: radius=3 is size=7"):
        vesk.erode(img, "disk", size=3, radius=3)
    with pytest.raises(ValueError, match="radius applies to footprint='disk'"):
        vesk.erode(img, "square", radius=2)
    with pytest.raises(ValueError, match="radius must lie in 0"):
        vesk.erode(img, "disk", radius=-1)


class TestImages:
    img = np.arange(12, dtype=np.uint8).reshape(3, 4)

    @pytest.mark.parametrize("bad,error,words", [
        (np.zeros((3, 4)), TypeError, r"float64.*\w+ \* 255"),
        (np.zeros((3, 4), np.int32), TypeError, r"int32 .*; for levels in 0\.\.255 use np\.clip\(\w+, 0, 255\)"),
        (np.zeros((3, 4), np.int8), TypeError, r"int8 .*; for levels -128\.\.127 use \(\w+\.astype\(np\.int16\) \+ 128\)"),
        (np.zeros((3, 4), bool), TypeError, r"bool mask.*astype"),
        ([[1, 2], [3, 4]], TypeError, r"Python list, which numpy makes int64; .* np\.array\(\w+, dtype\).*np\.uint8"),
        (((1, 2), (3, 4)), TypeError, r"Python tuple"),
        (10, TypeError, r"not a number \(10\)"),
        (2.5, TypeError, r"not a number \(2\.5\)"),
        (np.uint8(7), TypeError, r"not a number"),
        ("photo.png", TypeError, "str"),
        (b"\x01\x02", TypeError, "bytes"),
        (None, TypeError, "NoneType"),
        (np.zeros(5, np.uint8), ValueError, "1-D"),
        (np.zeros((2, 3, 2), np.uint8), ValueError, r"3-D with shape \(2, 3, 2\)$"),
        (np.zeros((2, 3, 3), np.uint8), ValueError, r"3-D.*ITU-R 601 luma.*as_gray=True|3-D.*as_gray=True.*ITU-R 601"),
        (np.zeros((2, 3, 4), np.uint8), ValueError, r"colour image.*\[\.\.\., :3\]"),
    ])
    def test_images_that_are_not_2d_uint8(self, bad, error, words):
        for call in (lambda x: vesk.smooth(x, 3), vesk.histogram, vesk.max, lambda x: vesk.add(self.img, x)):
            with pytest.raises(error, match=words):
                call(bad)

    def test_out_that_cannot_take_the_result(self):
        read_only = self.img.copy()
        read_only.flags.writeable = False
        cases = [(read_only, ValueError, "read-only"), (np.zeros((4, 3), np.uint8), ValueError, "shape"),
                 (np.zeros((3, 4), np.int16), TypeError, "dtype"), ([[0] * 4] * 3, TypeError, "numpy array"),
                 (np.zeros((3, 4), bool), TypeError, "dtype")]
        for out, error, words in cases:
            for call in (lambda o: vesk.lift(self.img, out=o), lambda o: vesk.absdiff(self.img, self.img, out=o)):
                with pytest.raises(error, match=words):
                    call(out)
        with pytest.raises(TypeError, match="int64"):
            vesk.histogram(self.img, out=np.zeros(256, np.int32))
        with pytest.raises(ValueError, match="shape"):
            vesk.histogram(self.img, out=np.zeros(255, np.int64))

    def test_histogram_out_and_array_likes(self):
        img = np.random.RandomState(9).randint(0, 256, (20, 20)).astype(np.uint8)
        counts = np.zeros(256, np.int64)
        assert vesk.histogram(img, out=counts) is counts
        strided_counts = np.zeros(512, np.int64)[::2]
        vesk.histogram(img.T, out=strided_counts)
        np.testing.assert_array_equal(counts, strided_counts)
        np.testing.assert_array_equal(vesk.histogram(memoryview(img)), counts)
        read_only = img.copy()
        read_only.flags.writeable = False
        np.testing.assert_array_equal(vesk.histogram(read_only), counts)


class TestParameters:
    img = np.arange(12, dtype=np.uint8).reshape(3, 4)

    @pytest.mark.parametrize("call,name,low,high", [
        (lambda i, v: vesk.threshold(i, v), "thresh", 0, 256),
        (lambda i, v: vesk.threshold2(i, v, 100), "thresh1", 0, 256),
        (lambda i, v: vesk.threshold2(i, 100, v), "thresh2", -1, 255),
        (lambda i, v: vesk.offset(i, v), "b", -255, 255),
        (lambda i, v: vesk.linscale(i, v, 0), "a", -255, 255),
        (lambda i, v: vesk.stretch(i, v, 100, 10, 200), "r1", -65535, 65535),
        (lambda i, v: vesk.stretch(i, 10, 100, v, 200), "s1", 0, 65535),
        (lambda i, v: vesk.stretch_auto(i, 0.2, v), "mindist", 0, 256),
    ])
    def test_integer_ranges(self, call, name, low, high):
        for value in (low, high, np.int32(low)):
            call(self.img, value)
        for value in (low - 1, high + 1, -2**40, 2**40):
            with pytest.raises(ValueError, match=rf"^{name} must lie in"):
                call(self.img, value)
        for value in (1.0, "1", None, True):
            with pytest.raises(TypeError, match=rf"^{name} must be an integer"):
                call(self.img, value)

    @pytest.mark.parametrize("size,error", [(4, ValueError), (0, ValueError), (-3, ValueError), ((3, 4), ValueError),
                                            ((3, 3, 3), ValueError), (3.0, TypeError), ("3", TypeError),
                                            (True, TypeError)])
    def test_window_sizes(self, size, error):
        with pytest.raises(error, match="^size"):
            vesk.smooth(self.img, size)

    def test_the_medians_largest_window(self):
        largest = vesk._core.MEDIAN_LARGEST_SIDE
        np.testing.assert_array_equal(vesk.median(self.img, (1, largest)), vesk.median(self.img, (1, 7)))
        for size in (largest + 2, (1, largest + 2), (largest + 2, 3)):
            with pytest.raises(ValueError, match=f"^size must be an odd window side from 1 to {largest}"):
                vesk.median(self.img, size)

    @pytest.mark.parametrize("mode,cval,error,words", [
        ("reflect101", 0, ValueError, "^mode must be one of"), ("REFLECT", 0, ValueError, "^mode"),
        (1, 0, TypeError, "^mode"), ("constant", 256, ValueError, "^cval"), ("constant", -1, ValueError, "^cval"),
        ("constant", 2.5, ValueError, "^cval"), ("constant", "0", TypeError, "^cval")])
    def test_modes_and_constants(self, mode, cval, error, words):
        with pytest.raises(error, match=words):
            vesk.sobel(self.img, mode=mode, cval=cval)

    def test_plevel(self):
        for value in (float("nan"), float("inf"), 1e39):
            with pytest.raises(ValueError, match="^plevel must be finite"):
                vesk.stretch_auto(self.img, value, 20)
            with pytest.raises(ValueError, match="^plevel must be finite"):
                vesk.stretch_limits(np.ones(256, np.int64), value, 20)
        for value in ("0.2", None, True, 1j):
            with pytest.raises(TypeError, match="^plevel must be a real number"):
                vesk.stretch_auto(self.img, value, 20)

    @pytest.mark.parametrize("op,error", [("xro", ValueError), ("", ValueError), ("xor\0", ValueError),
                                          ("nand", ValueError), (b"xor", TypeError), (1, TypeError)])
    def test_bitwise_names(self, op, error):
        with pytest.raises(error, match="^op must be"):
            vesk.bitwise(self.img, self.img, op)

    def test_building_block_arguments(self):
        good = np.ones(256, np.int64)
        for counts, error in ((np.ones(255, np.int64), ValueError), (np.ones(256), TypeError), ("x" * 256, TypeError),
                              (-good, ValueError), (np.full(256, 2**62, np.int64), ValueError)):
            with pytest.raises(error, match="count"):
                vesk.equalization_table(counts)
            with pytest.raises(error, match="count"):
                vesk.stretch_limits(counts, 0.2, 20)
        with pytest.raises(ValueError, match="pixels"):
            vesk.equalization_table(np.zeros(256, np.int64))
        for table, error in ((np.zeros(255, np.uint8), ValueError), (np.full(256, 256), ValueError),
                             (np.zeros(256), TypeError), ("t" * 256, TypeError)):
            with pytest.raises(error, match="table"):
                vesk.apply_level_table(self.img, table)


class TestBuildingBlocks:
    def test_tiles_add_up_to_the_whole_image(self):
        img = np.random.RandomState(11).choice(np.array([0, 50, 60, 61, 70, 200], np.uint8), (40, 37))
        tiles = np.array_split(img, 4, axis=0)
        total = sum(vesk.histogram(tile) for tile in tiles)
        np.testing.assert_array_equal(total, vesk.histogram(img))
        table = vesk.equalization_table(total)
        equalized = np.vstack([vesk.apply_level_table(tile, table) for tile in tiles])
        np.testing.assert_array_equal(equalized, vesk.equalize(img))
        for plevel, mindist in ((0.2, 20), (0.05, 100), (1.0, 20), (0.5, 0)):
            r1, r2 = vesk.stretch_limits(total, plevel, mindist)
            np.testing.assert_array_equal(vesk.stretch(img, r1, r2, 4, 250), vesk.stretch_auto(img, plevel, mindist))

    @pytest.mark.parametrize("factor", [1, 4096, 2**33])
    def test_64_bit_totals(self, factor):
        """Counts beyond 32 bits against the formula written out step by step."""
        counts = np.random.RandomState(13).choice([0, 1, 5, 40, 90], 256) * factor
        pixels = int(sum(counts.tolist()))
        scale = float(np.float32(255.0 / pixels))
        expected = [255 if c * scale >= 255 else int(c * scale) for c in np.cumsum(counts).tolist()]
        assert vesk.equalization_table(counts).tolist() == expected


def test_threads_share_the_module():
    img = np.random.RandomState(10).randint(0, 256, (300, 300)).astype(np.uint8)
    expected = vesk.sobel(vesk.smooth(img, 5))
    results = [None] * 4

    def work(slot):
        results[slot] = [vesk.sobel(vesk.smooth(img, 5)) for _ in range(5)]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for runs in results:
        for result in runs:
            np.testing.assert_array_equal(result, expected)


def test_the_interpreter_lock_is_released_during_the_work():
    image = np.random.RandomState(5).randint(0, 256, (4096, 4096)).astype(np.uint8)
    out = np.empty_like(image)
    ran, seconds = another_thread_runs_during(lambda: vesk.smooth(image, 31, out=out))
    assert ran, "another thread never ran in the middle of a %.0f ms call" % (seconds * 1e3)
