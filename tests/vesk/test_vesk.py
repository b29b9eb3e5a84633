"""The numpy package vesk (Python 3 only): agreement with veskdll byte for
byte, argument checks, views and out=, and the building blocks."""
import math
import os
import sys
import threading

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import veskdll  # noqa: E402
import vesk  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from support import another_thread_runs_during  # noqa: E402

SHAPES = [(0, 0), (0, 5), (4, 0), (1, 1), (1, 7), (2, 3), (3, 3), (5, 17), (37, 64), (400, 401)]

# vesk function, its parameters, the veskdll method and its arguments after the image.
ONE_IMAGE = (
    [("equalize", {}, "HistogramEqualize", ()), ("lift", {}, "Lift", ()), ("sobel", {}, "Sobel", ()),
     ("dilate", {}, "Dilate", ()), ("erode", {}, "Erode", ())]
    + [("threshold", {"thresh": t}, "Threshold", (t,)) for t in (0, 1, 50, 128, 255, 256)]
    + [("threshold2", {"thresh1": t1, "thresh2": t2}, "Threshold2", (t1, t2))
       for t1, t2 in ((0, 255), (50, 150), (150, 50), (256, -1), (0, -1), (10, 255), (100, 100))]
    + [("offset", {"b": b}, "Offset", (b,)) for b in (-255, -1, 0, 1, 37, 255)]
    + [("linscale", {"a": a, "b": b}, "Linscale", (a, b))
       for a, b in ((-255, 3), (2, 1), (255, 255), (0, 7), (-1, -1), (3, -200))]
    + [("stretch", dict(zip(("r1", "r2", "s1", "s2"), p)), "ContrastStretch", p)
       for p in ((100, 150, 50, 200), (0, 100, 0, 255), (200, 100, 20, 240), (6, 200, 200, 250), (3, 4, 100, 100),
                 (50, 300, 0, 255), (-10, 245, 0, 255), (0, 0, 0, 0), (254, 255, 300, 65535),
                 (-65535, 65535, 0, 65535), (60, 190, 20, 235))]
    + [("stretch_auto", {"plevel": p, "mindist": m}, "ContrastStretchAuto", (p, m))
       for p, m in ((0.2, 20), (1.0, 20), (0.2, 0), (0.05, 100), (-1.0, 256), (0.5, 1), (0.0, 5), (0.999, 256))]
    + [(name, {"kernelsize": k}, method, (k,))
       for name, method in (("smooth", "Smooth"), ("unsharp", "Unsharp"))
       for k in (1, 2, 8, 9, 10, 25, 49, 81, 120, 1000, 2**31 - 1)]
)
TWO_IMAGE = [("add", (), "Add", ()), ("subtract", (), "Subtract", ()), ("absdiff", (), "SubtractEx", ())] + [
    ("bitwise", (op,), "Op", (op,)) for op in ("or", "xor", "and", "XoR", "AND")]


def random_images(seed):
    """Per shape: uniform noise, a few levels (clear histogram peaks), and black
    and white with some gray and marker (2) pixels, as the morphology reads them."""
    rng = np.random.RandomState(seed)
    for shape in SHAPES:
        yield rng.randint(0, 256, shape).astype(np.uint8)
        yield rng.choice(np.array([0, 3, 50, 60, 61, 70, 200, 255], np.uint8), shape, p=[.1, .05, .1, .3, .1, .2, .1, .05])
        yield rng.choice(np.array([0, 255, 2, 128], np.uint8), shape, p=[.5, .44, .03, .03])


def veskdll_result(method, img, args, second=None):
    result = img.copy()
    rows, cols = img.shape
    images = (result, rows, cols) + ((second, rows, cols) if second is not None else ())
    getattr(veskdll, method)(*(images + tuple(args)))
    return result


class TestAgreesWithVeskdll:
    @pytest.mark.parametrize("name,kwargs,method,args", ONE_IMAGE, ids=lambda v: str(v))
    def test_one_image_functions(self, name, kwargs, method, args):
        for img in random_images(1):
            before = img.copy()
            result = getattr(vesk, name)(img, **kwargs)
            np.testing.assert_array_equal(img, before)
            assert result.dtype == np.uint8 and result.shape == img.shape
            np.testing.assert_array_equal(result, veskdll_result(method, img, args), err_msg=f"{name} {img.shape}")

    @pytest.mark.parametrize("name,extra,method,args", TWO_IMAGE, ids=lambda v: str(v))
    def test_two_image_functions(self, name, extra, method, args):
        images = list(random_images(2))
        for a, b in zip(images, images[3:] + images[:3]):
            if a.shape != b.shape:
                continue
            kept_a, kept_b = a.copy(), b.copy()
            result = getattr(vesk, name)(a, b, *extra)
            np.testing.assert_array_equal(a, kept_a)
            np.testing.assert_array_equal(b, kept_b)
            np.testing.assert_array_equal(result, veskdll_result(method, a, args, b))

    def test_measuring(self):
        for img in random_images(3):
            counts = vesk.histogram(img)
            assert counts.dtype == np.int64 and counts.shape == (256,)
            assert counts.tolist() == veskdll.Histogram(img, *img.shape)
            assert vesk.max(img) == veskdll.Max(img, *img.shape)
            assert type(vesk.max(img)) is int


class TestArguments:
    img = np.arange(12, dtype=np.uint8).reshape(3, 4)

    @pytest.mark.parametrize("bad,error,words", [
        (np.zeros((3, 4)), TypeError, "float64"),
        (np.zeros((3, 4), np.int16), TypeError, "int16"),
        (np.zeros((3, 4), bool), TypeError, "bool"),
        ([[1, 2], [3, 4]], TypeError, "int64"),
        ("photo.png", TypeError, "str"),
        (b"\x01\x02", TypeError, "bytes"),
        (None, TypeError, "object"),
        (np.zeros(5, np.uint8), ValueError, "1-D"),
        (np.zeros((2, 3, 3), np.uint8), ValueError, "3-D"),
        (np.uint8(7), ValueError, "0-D"),
    ])
    def test_images_that_are_not_2d_uint8(self, bad, error, words):
        for call in (lambda x: vesk.smooth(x, 9), vesk.histogram, vesk.max, lambda x: vesk.add(self.img, x)):
            with pytest.raises(error, match=words):
                call(bad)

    @pytest.mark.parametrize("call,name", [
        (lambda i, v: vesk.threshold(i, v), "thresh"),
        (lambda i, v: vesk.threshold2(i, v, 100), "thresh1"),
        (lambda i, v: vesk.threshold2(i, 100, v), "thresh2"),
        (lambda i, v: vesk.offset(i, v), "b"),
        (lambda i, v: vesk.linscale(i, v, 0), "a"),
        (lambda i, v: vesk.linscale(i, 1, v), "b"),
        (lambda i, v: vesk.stretch(i, v, 100, 10, 200), "r1"),
        (lambda i, v: vesk.stretch(i, 10, v, 10, 200), "r2"),
        (lambda i, v: vesk.stretch(i, 10, 100, v, 200), "s1"),
        (lambda i, v: vesk.stretch(i, 10, 100, 10, v), "s2"),
        (lambda i, v: vesk.stretch_auto(i, 0.2, v), "mindist"),
        (lambda i, v: vesk.smooth(i, v), "kernelsize"),
        (lambda i, v: vesk.unsharp(i, v), "kernelsize"),
    ])
    def test_integer_parameters(self, call, name):
        limits = {"thresh": (0, 256), "thresh1": (0, 256), "thresh2": (-1, 255), "b": (-255, 255), "a": (-255, 255),
                  "r1": (-65535, 65535), "r2": (-65535, 65535), "s1": (0, 65535), "s2": (0, 65535),
                  "mindist": (0, 256), "kernelsize": (1, 2**31 - 1)}[name]
        for value in limits:
            call(self.img, value)
            call(self.img, np.int32(value))
        for value in (limits[0] - 1, limits[1] + 1, -2**40, 2**40):
            with pytest.raises(ValueError, match=rf"^{name} must lie in"):
                call(self.img, value)
        for value in (1.0, "1", None, True):
            with pytest.raises(TypeError, match=rf"^{name} must be an integer"):
                call(self.img, value)

    def test_plevel(self):
        for value in (float("nan"), float("inf"), -float("inf"), 1e39, -3.5e38):
            with pytest.raises(ValueError, match="^plevel must be finite"):
                vesk.stretch_auto(self.img, value, 20)
            with pytest.raises(ValueError, match="^plevel must be finite"):
                vesk.stretch_limits(np.ones(256, np.int64), value, 20)
        for value in ("0.2", None, True, 1j):
            with pytest.raises(TypeError, match="^plevel must be a real number"):
                vesk.stretch_auto(self.img, value, 20)
        for value in (3.4e38, np.float32(0.2), 1, -0.0):
            np.testing.assert_array_equal(vesk.stretch_auto(self.img, value, 20),
                                          veskdll_result("ContrastStretchAuto", self.img, (float(value), 20)))

    def test_two_images_of_different_shapes(self):
        for name, extra, _, _ in TWO_IMAGE:
            for other in (self.img.T, self.img[:2], np.zeros((0, 0), np.uint8)):
                with pytest.raises(ValueError, match="same shape"):
                    getattr(vesk, name)(self.img, other.copy(), *extra)

    @pytest.mark.parametrize("op,error", [("xro", ValueError), ("", ValueError), ("xor\0", ValueError),
                                          ("x or", ValueError), ("xor ", ValueError), ("oR\u0131", ValueError),
                                          (b"xor", TypeError), (1, TypeError), (None, TypeError)])
    def test_bitwise_names(self, op, error):
        with pytest.raises(error, match="^op must be"):
            vesk.bitwise(self.img, self.img, op)

    def test_out_that_cannot_take_the_result(self):
        read_only = self.img.copy()
        read_only.flags.writeable = False
        cases = [(read_only, ValueError, "read-only"), (np.zeros((4, 3), np.uint8), ValueError, "shape"),
                 (np.zeros((3, 4), np.int16), TypeError, "dtype"), ([[0] * 4] * 3, TypeError, "numpy array")]
        for out, error, words in cases:
            for call in (lambda o: vesk.lift(self.img, out=o), lambda o: vesk.absdiff(self.img, self.img, out=o)):
                with pytest.raises(error, match=words):
                    call(out)
        with pytest.raises(TypeError, match="int64"):
            vesk.histogram(self.img, out=np.zeros(256, np.int32))
        with pytest.raises(ValueError, match="shape"):
            vesk.histogram(self.img, out=np.zeros(255, np.int64))

    def test_building_block_arguments(self):
        good = np.ones(256, np.int64)
        for counts, error in ((np.ones(255, np.int64), ValueError), (np.ones(256), TypeError), ("x" * 256, TypeError),
                              (-good, ValueError), (np.full(256, 2**62, np.int64), ValueError),
                              (np.full(256, 2**63, np.uint64), ValueError)):
            with pytest.raises(error, match="count"):
                vesk.equalization_table(counts)
            with pytest.raises(error, match="count"):
                vesk.stretch_limits(counts, 0.2, 20)
        with pytest.raises(ValueError, match="pixels"):
            vesk.equalization_table(np.zeros(256, np.int64))
        with pytest.raises(ValueError, match="pixels"):
            vesk.equalization_table(good, 0)
        for table, error in ((np.zeros(255, np.uint8), ValueError), (np.full(256, 256), ValueError),
                             (np.zeros(256), TypeError), ("t" * 256, TypeError)):
            with pytest.raises(error, match="table"):
                vesk.apply_level_table(self.img, table)


class TestViewsAndOut:
    @staticmethod
    def strided(seed, shape=(23, 31)):
        """A non-contiguous view into a larger image, and that image."""
        base = np.random.RandomState(seed).randint(0, 256, (shape[0] * 2 + 1, shape[1] * 3 + 2)).astype(np.uint8)
        return base[1::2, 2::3], base

    @pytest.mark.parametrize("name,kwargs,method,args", ONE_IMAGE[::3], ids=lambda v: str(v))
    def test_one_image_inputs_and_outs(self, name, kwargs, method, args):
        function = getattr(vesk, name)
        view, base = self.strided(4)
        expected = veskdll_result(method, np.ascontiguousarray(view), args)
        kept = base.copy()
        for source in (view, np.asfortranarray(view), memoryview(np.ascontiguousarray(view))):
            np.testing.assert_array_equal(function(source, **kwargs), expected)
        np.testing.assert_array_equal(base, kept)
        # Into a separate array, contiguous or strided; then onto the input itself.
        for out in (np.empty_like(expected), np.empty((view.shape[0], view.shape[1] * 2), np.uint8)[:, ::2]):
            assert function(view, out=out, **kwargs) is out
            np.testing.assert_array_equal(out, expected)
        np.testing.assert_array_equal(base, kept)
        for image in (view, np.ascontiguousarray(view)):
            outside = base.copy()
            assert function(image, out=image, **kwargs) is image
            np.testing.assert_array_equal(image, expected)
            if image is view:
                outside[1::2, 2::3] = expected
                np.testing.assert_array_equal(base, outside)  # only the view's pixels changed

    def test_out_overlapping_the_input_in_part(self):
        base = np.random.RandomState(5).randint(0, 256, (40, 30)).astype(np.uint8)
        img, out = base[:30], base[10:]
        expected = veskdll_result("Smooth", img.copy(), (9,))
        vesk.smooth(img, 9, out=out)
        np.testing.assert_array_equal(base[10:], expected)

    @pytest.mark.parametrize("name,extra,method,args", TWO_IMAGE[:4], ids=lambda v: str(v))
    def test_two_image_views_and_aliases(self, name, extra, method, args):
        function = getattr(vesk, name)
        a, base = self.strided(6)
        b = np.random.RandomState(7).randint(0, 256, a.shape).astype(np.uint8)
        expected = veskdll_result(method, np.ascontiguousarray(a), args, b)
        np.testing.assert_array_equal(function(a, b, *extra), expected)
        for target in ("a", "b", "a-copy", "b-copy"):
            first, second = (a.copy(), b.copy()) if target.endswith("copy") else (np.ascontiguousarray(a), b.copy())
            if target.endswith("copy"):
                first = first.copy()
            out = first if target.startswith("a") else second
            assert function(first, second, *extra, out=out) is out
            np.testing.assert_array_equal(out, expected, err_msg=target)
        # out a strided view; out sharing a's buffer one row further on.
        strided, _ = self.strided(8)
        function(a, b, *extra, out=strided)
        np.testing.assert_array_equal(strided, expected)
        shared = np.zeros((a.shape[0] + 1, a.shape[1]), np.uint8)
        shared[:-1] = a
        function(shared[:-1], b, *extra, out=shared[1:])
        np.testing.assert_array_equal(shared[1:], expected)

    def test_histogram_out_and_array_likes(self):
        img = np.random.RandomState(9).randint(0, 256, (20, 20)).astype(np.uint8)
        counts = np.zeros(256, np.int64)
        assert vesk.histogram(img, out=counts) is counts
        strided = np.zeros(512, np.int64)[::2]
        vesk.histogram(img.T, out=strided)
        np.testing.assert_array_equal(counts, strided)
        np.testing.assert_array_equal(vesk.histogram(memoryview(img)), counts)
        read_only = img.copy()
        read_only.flags.writeable = False
        np.testing.assert_array_equal(vesk.histogram(read_only), counts)
        np.testing.assert_array_equal(vesk.smooth(read_only, 9), veskdll_result("Smooth", img, (9,)))

    def test_threads_share_the_module(self):
        img = np.random.RandomState(10).randint(0, 256, (300, 300)).astype(np.uint8)
        expected = veskdll_result("Unsharp", img, (25,))
        results = [None] * 4

        def work(slot):
            results[slot] = [vesk.unsharp(img, 25) for _ in range(5)]

        threads = [threading.Thread(target=work, args=(slot,)) for slot in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for runs in results:
            for result in runs:
                np.testing.assert_array_equal(result, expected)


class TestBuildingBlocks:
    def test_tiles_add_up_to_the_whole_image(self):
        for img in random_images(11):
            if img.shape[0] < 4 or img.size == 0:  # an empty histogram has no equalisation table
                continue
            total = sum(vesk.histogram(tile) for tile in np.array_split(img, 4, axis=0))
            np.testing.assert_array_equal(total, vesk.histogram(img))
            table = vesk.equalization_table(total)
            equalized = np.vstack([vesk.apply_level_table(t, table) for t in np.array_split(img, 4, axis=0)])
            np.testing.assert_array_equal(equalized, vesk.equalize(img))
            for plevel, mindist in ((0.2, 20), (0.05, 100), (1.0, 20), (0.5, 0)):
                r1, r2 = vesk.stretch_limits(total, plevel, mindist)
                np.testing.assert_array_equal(vesk.stretch(img, r1, r2, 4, 250), vesk.stretch_auto(img, plevel, mindist))

    def test_level_table_against_numpy_indexing(self):
        rng = np.random.RandomState(12)
        img = rng.randint(0, 256, (33, 65)).astype(np.uint8)
        for table in (rng.randint(0, 256, 256).astype(np.uint8), list(range(255, -1, -1)), np.arange(256, dtype=np.int64)):
            np.testing.assert_array_equal(vesk.apply_level_table(img, table), np.asarray(table, np.uint8)[img])

    @pytest.mark.parametrize("factor", [1, 4096, 2**33])
    def test_64_bit_totals(self, factor):
        """Counts beyond 32 bits against the formulas written out step by step."""
        rng = np.random.RandomState(13)
        counts = rng.choice([0, 1, 5, 40, 90], 256) * factor
        pixels = int(sum(counts.tolist()))
        scale = float(np.float32(255.0 / pixels))
        cumulative = np.cumsum(counts).tolist()
        expected = [255 if c * scale >= 255 else int(c * scale) for c in cumulative]
        assert vesk.equalization_table(counts).tolist() == expected
        assert vesk.equalization_table(counts, pixels * 2).tolist() == [
            int(c * float(np.float32(255.0 / (pixels * 2)))) for c in cumulative]

        values = counts.tolist()
        peak = values.index(max(values))
        for plevel, mindist in ((0.2, 20), (0.5, 200), (0.01, 3)):
            threshold = float(np.float32(math.trunc(max(values) * float(np.float32(plevel)))))
            qualified = [k for k in range(256) if values[k] > threshold and abs(peak - k) < mindist]
            r1 = max(qualified[0] - 1, 0) if qualified and peak > 0 else 0
            r2 = qualified[-1] + 1 if qualified else 0
            assert vesk.stretch_limits(counts, plevel, mindist) == (r1, r2)


def test_the_interpreter_lock_is_released_during_the_work():
    image = np.random.RandomState(5).randint(0, 256, (4096, 4096)).astype(np.uint8)
    out = np.empty_like(image)
    ran, seconds = another_thread_runs_during(lambda: vesk.unsharp(image, 81, out=out))
    assert ran, "another thread never ran in the middle of a %.0f ms call" % (seconds * 1e3)

