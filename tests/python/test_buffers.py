"""Objects that export a buffer, passed where an image address stands."""
import array
import mmap
import os
import sys
import tempfile
import unittest

from methods import METHODS, valid_values
from support import veskdll, Image

try:
    import numpy
except ImportError:
    numpy = None

PY3 = sys.version_info[0] >= 3
ROWS, COLS = 5, 6
PIXELS = [(37 * i + 11) % 256 for i in range(ROWS * COLS)]
OTHER = [(91 * i + 5) % 256 for i in range(ROWS * COLS)]



def methods_with_images(images):
    """(name, valid parameter values) of the methods whose images are as given."""
    return [(method.name, valid_values(method)) for method in METHODS if method.images == images]


# Every method by what it does with its images, with its valid parameters.
IN_PLACE = methods_with_images(("written",))
TWO_IMAGE = methods_with_images(("written", "read"))
READ_ONLY = methods_with_images(("read",))


def by_address(name, extra, a=PIXELS, b=None):
    """The method's return value and a's pixels afterwards, through addresses."""
    image, other = Image(ROWS, COLS, a), Image(ROWS, COLS, b)
    args = image.args() + (other.args() if b is not None else ())
    result = getattr(veskdll, name)(*(args + tuple(extra)))
    return result, image.pixels()


def make_mmap(data, writable=True):
    if writable:
        region = mmap.mmap(-1, len(data))
        region.write(bytes(bytearray(data)))
        return region
    handle, path = tempfile.mkstemp()
    try:
        os.write(handle, bytes(bytearray(data)))
        return mmap.mmap(handle, 0, access=mmap.ACCESS_READ)
    finally:
        os.close(handle)
        os.remove(path)


# name -> (make(pixels) -> object, read(object) -> list of bytes)
WRITABLE_KINDS = [
    ("bytearray", bytearray, list),
    ("memoryview", lambda p: memoryview(bytearray(p)), lambda v: list(bytearray(v.tobytes()))),
    ("array", lambda p: array.array("B", p), lambda a: a.tolist()),
    ("mmap", make_mmap, lambda m: list(bytearray(m[:]))),
]
READ_ONLY_KINDS = [
    ("mmap read", lambda p: make_mmap(p, writable=False), lambda m: list(bytearray(m[:]))),
]
if PY3:
    READ_ONLY_KINDS += [
        ("bytes", bytes, list),
        ("memoryview read", lambda p: memoryview(bytes(p)), lambda v: list(v.tobytes())),
    ]
else:
    READ_ONLY_KINDS += [("buffer", lambda p: buffer(bytearray(p)), lambda b: list(bytearray(b)))]  # noqa: F821
if numpy is not None:
    def make_array(pixels):
        result = numpy.array(pixels, numpy.uint8)
        return result.reshape(ROWS, COLS) if result.size == ROWS * COLS else result

    def read_only_array(pixels):
        result = make_array(pixels)
        result.flags.writeable = False
        return result
    WRITABLE_KINDS.append(("numpy", make_array, lambda a: a.ravel().tolist()))
    READ_ONLY_KINDS.append(("numpy read", read_only_array, lambda a: a.ravel().tolist()))


class BufferImageTest(unittest.TestCase):
    def test_calls_change_the_image(self):
        # The comparisons below mean something only if the calls change the
        # pixels (the gray ones, or black and white ones for the morphology).
        black_and_white = [255 * (i % 3 == 1) for i in range(ROWS * COLS)]
        for name, extra in IN_PLACE:
            self.assertTrue(any(by_address(name, extra, pixels)[1] != pixels for pixels in (PIXELS, black_and_white)),
                            name)
        for name, extra in TWO_IMAGE:
            self.assertNotEqual(by_address(name, extra, PIXELS, OTHER)[1], PIXELS, name)

    def test_exact_fit_buffers_give_the_address_results(self):
        for kind, make, read in WRITABLE_KINDS:
            for name, extra in IN_PLACE + READ_ONLY:
                image = make(PIXELS)
                result = getattr(veskdll, name)(image, ROWS, COLS, *extra)
                self.assertEqual((result, read(image)), by_address(name, extra), (kind, name))
            for name, extra in TWO_IMAGE:
                for other_kind, make_other, _ in WRITABLE_KINDS + READ_ONLY_KINDS:
                    a, b = make(PIXELS), make_other(OTHER)
                    getattr(veskdll, name)(a, ROWS, COLS, b, ROWS, COLS, *extra)
                    self.assertEqual(read(a), by_address(name, extra, PIXELS, OTHER)[1], (kind, other_kind, name))

    def test_buffer_and_address_mix_in_one_call(self):
        a = bytearray(PIXELS)
        b = Image(ROWS, COLS, OTHER)
        veskdll.Add(a, ROWS, COLS, *(b.args()))
        self.assertEqual(list(a), by_address("Add", (), PIXELS, OTHER)[1])

    def test_read_only_buffers_are_read_but_never_written(self):
        for kind, make, read in READ_ONLY_KINDS:
            for name, extra in READ_ONLY:
                image = make(PIXELS)
                self.assertEqual(getattr(veskdll, name)(image, ROWS, COLS, *extra), by_address(name, extra)[0])
            for name, extra in IN_PLACE:
                image = make(PIXELS)
                with self.assertRaises((BufferError, TypeError, ValueError)):
                    getattr(veskdll, name)(image, ROWS, COLS, *extra)
                self.assertEqual(read(image), PIXELS, (kind, name))
            for name, extra in TWO_IMAGE:
                a, b = make(PIXELS), bytearray(OTHER)
                with self.assertRaises((BufferError, TypeError, ValueError)):
                    getattr(veskdll, name)(a, ROWS, COLS, b, ROWS, COLS, *extra)
                self.assertEqual(read(a), PIXELS, (kind, name))

    def test_short_buffers_raise_value_error_naming_both_sizes(self):
        # Both shapes count ROWS * COLS pixels; a negative pair multiplies to a positive count.
        for rows, cols in [(ROWS, COLS), (-ROWS, -COLS)]:
            for kind, make, read in WRITABLE_KINDS:
                short = make(PIXELS[:-1])
                for name, extra in IN_PLACE + READ_ONLY:
                    with self.assertRaises(ValueError) as caught:
                        getattr(veskdll, name)(short, rows, cols, *extra)
                    message = str(caught.exception)
                    self.assertTrue(str(ROWS * COLS - 1) in message and str(ROWS * COLS) in message, message)
                    self.assertEqual(read(short), PIXELS[:-1], (kind, name))
                for name, extra in TWO_IMAGE:
                    a, full = make(PIXELS), bytearray(OTHER)
                    with self.assertRaises(ValueError):
                        getattr(veskdll, name)(a, rows, cols, short, rows, cols, *extra)
                    self.assertEqual(read(a), PIXELS, (kind, name))
                    with self.assertRaises(ValueError):
                        getattr(veskdll, name)(short, rows, cols, full, rows, cols, *extra)
                    self.assertEqual(read(short), PIXELS[:-1], (kind, name))

    def test_a_longer_buffer_is_used_from_its_first_byte(self):
        image = bytearray(PIXELS + [200] * 4)
        veskdll.Offset(image, ROWS, COLS, 1)
        self.assertEqual(list(image), [(p + 1) % 256 for p in PIXELS] + [200] * 4)

    def test_no_pixels_need_no_bytes(self):
        for rows, cols in [(0, COLS), (ROWS, 0), (-1, COLS)]:
            image = bytearray()
            self.assertIsNone(veskdll.Offset(image, rows, cols, 1))
            self.assertEqual(veskdll.Max(image, rows, cols), 0)
            self.assertEqual(image, bytearray())

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_non_contiguous_arrays_are_refused_untouched(self):
        base = numpy.array(PIXELS * 4, numpy.uint8).reshape(2 * ROWS, 2 * COLS)
        views = [base[:, ::2], base[::2, :COLS], base.T]
        for view in views:
            for name, extra in [("Threshold", (100,)), ("Max", ())]:
                with self.assertRaises((BufferError, ValueError)):
                    getattr(veskdll, name)(view, ROWS, COLS, *extra)
        self.assertEqual(base.ravel().tolist(), PIXELS * 4)

    @unittest.skipUnless(PY3, "Python 2's memoryview has no strided slices")
    def test_strided_memoryview_is_refused(self):
        data = bytearray(PIXELS * 2)
        with self.assertRaises(BufferError):
            veskdll.Threshold(memoryview(data)[::2], ROWS, COLS, 100)
        self.assertEqual(list(data), PIXELS * 2)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_numpy_forms_from_the_quick_start(self):
        a = numpy.array(PIXELS, numpy.uint8).reshape(ROWS, COLS)
        b = a.copy()
        veskdll.Smooth(a, a.shape[0], a.shape[1], 9)
        veskdll.Smooth(b.ctypes.data, b.shape[0], b.shape[1], 9)
        self.assertEqual(a.ravel().tolist(), by_address("Smooth", (9,))[1])
        self.assertEqual(a.tolist(), b.tolist())
        # A numpy integer scalar exports a buffer too, but it is an address.
        self.assertEqual(veskdll.Max(numpy.uintp(a.ctypes.data), 1, 1), a[0, 0])

    def test_text_is_no_image(self):
        texts = [u"\x01" * 30, "\x01" * 30]
        for text in texts:
            with self.assertRaises(TypeError):
                veskdll.Max(text, ROWS, COLS)
            with self.assertRaises(TypeError):
                veskdll.Add(bytearray(PIXELS), ROWS, COLS, text, ROWS, COLS)

    def assertReleased(self, data):
        data.extend(b"\x00")  # raises BufferError while a buffer is still exported
        del data[-1]

    def test_buffers_are_released_on_every_path(self):
        calls = [
            lambda a, b: veskdll.Threshold(a, ROWS, COLS, 100),                   # success
            lambda a, b: veskdll.Histogram(a, ROWS, COLS),                        # success, returns a list
            lambda a, b: veskdll.Threshold(a, ROWS, COLS, "x"),                   # later argument fails
            lambda a, b: veskdll.Add(a, ROWS, COLS, b, ROWS, COLS, 1),            # too many arguments
            lambda a, b: veskdll.Add(a, ROWS, COLS, b, ROWS + 1, COLS),           # b too short
            lambda a, b: veskdll.Add(a, ROWS, COLS, 1.5, ROWS, COLS),             # b of the wrong type
            lambda a, b: veskdll.Add(a, ROWS, COLS, b, 1 << 16, 1 << 16),         # pixel count overflows
        ]
        for call in calls:
            a, b = bytearray(PIXELS), bytearray(OTHER)
            try:
                call(a, b)
            except (TypeError, ValueError, OverflowError):
                pass
            self.assertReleased(a)
            self.assertReleased(b)

    def test_image_is_held_while_later_arguments_parse(self):
        image = bytearray(PIXELS)

        class Growing(object):
            def __index__(self):
                image.extend(bytearray(1 << 20))  # would move the pixels if the buffer were not held
                return 100
            __int__ = __index__

        with self.assertRaises(BufferError):
            veskdll.Threshold(image, ROWS, COLS, Growing())
        self.assertEqual(list(image), PIXELS)

    def test_old_style_buffer_is_read_after_later_arguments_parse(self):
        # Python 3 holds the array's buffer as above; Python 2's array only has
        # the old protocol, so the call must use where the pixels are afterwards.
        image = array.array("B", PIXELS)

        class Growing(object):
            def __index__(self):
                image.extend(array.array("B", [0]) * (1 << 20))
                return 100
            __int__ = __index__

        if PY3:
            with self.assertRaises(BufferError):
                veskdll.Threshold(image, ROWS, COLS, Growing())
            self.assertEqual(image.tolist(), PIXELS)
        else:
            veskdll.Threshold(image, ROWS, COLS, Growing())
            self.assertEqual(image[:ROWS * COLS].tolist(), [0 if p < 100 else 255 for p in PIXELS])


if __name__ == "__main__":
    unittest.main()
