"""Arguments built to make the module touch memory it must not.

A later argument's conversion that resizes or closes an earlier image's
object (Python 2's `buffer` objects), numpy arrays that also have an integer
value, buffers whose items are pointers or object references, and the
interpreter's own errors for an operation name and an integer argument.
"""
import ctypes
import decimal
import mmap
import sys
import unittest

from support import veskdll

try:
    import numpy
except ImportError:
    numpy = None

PY3 = sys.version_info[0] >= 3
SIZE = 1 << 20  # large enough that freeing it returns the pages to the system
ROWS, COLS = SIZE // 1024, 1024


class Conversion(object):
    """An integer argument whose conversion first runs `action`."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __int__(self):
        self.action()
        return self.value
    __index__ = __int__


@unittest.skipIf(PY3, "Python 3 has no buffer objects")
class BufferObjectTest(unittest.TestCase):
    """A buffer object does not pin the object beneath it, so its pointer is
    only good once no more Python code runs."""

    def test_buffer_over_a_bytearray_emptied_by_a_later_argument(self):
        data = bytearray(b"\x05" * SIZE)

        def empty():
            del data[:]
        with self.assertRaises(ValueError):
            veskdll.Max(buffer(data), Conversion(ROWS, empty), COLS)  # noqa: F821

    def test_buffer_over_a_bytearray_moved_by_a_later_argument(self):
        data = bytearray(b"\x05" * SIZE)

        def replace():
            data[:] = b"\x07" * (2 * SIZE)  # a new block, the old one freed
        self.assertEqual(veskdll.Max(buffer(data), Conversion(ROWS, replace), COLS), 7)  # noqa: F821

    def test_buffer_over_an_mmap_closed_by_a_later_argument(self):
        region = mmap.mmap(-1, SIZE)
        region.write(b"\x05" * SIZE)
        with self.assertRaises(TypeError):  # the buffer object's error for a closed mmap
            veskdll.Max(buffer(region), Conversion(ROWS, region.close), COLS)  # noqa: F821

    def test_buffer_as_second_image_emptied_by_its_own_rows(self):
        image, data = bytearray(b"\x01" * SIZE), bytearray(b"\x05" * SIZE)

        def empty():
            del data[:]
        with self.assertRaises(ValueError):
            veskdll.Add(image, ROWS, COLS, buffer(data), Conversion(ROWS, empty), COLS)  # noqa: F821
        self.assertEqual(image, bytearray(b"\x01" * SIZE))

    def test_buffer_object_of_a_slice_is_still_an_image(self):
        data = bytearray(range(10))
        self.assertEqual(veskdll.Max(buffer(data, 2, 4), 2, 2), 5)  # noqa: F821
        with self.assertRaises(ValueError):
            veskdll.Max(buffer(data, 2, 4), 1, 5)  # noqa: F821


@unittest.skipIf(numpy is None, "needs numpy")
class NumpyArrayTest(unittest.TestCase):
    """A numpy array of any shape is an image; a numpy integer scalar is an address."""

    def test_zero_dimensional_arrays_are_images_of_their_bytes(self):
        self.assertEqual(veskdll.Max(numpy.array(7, numpy.uint8), 1, 1), 7)
        self.assertEqual(veskdll.Histogram(numpy.array(0x0102, numpy.uint16), 1, 2)[1:3], [1, 1])
        value = numpy.zeros((), numpy.uint16)
        value[()] = 0x4080
        veskdll.Threshold(value, 1, 2, 0x50)  # bytes 0x80, 0x40
        self.assertEqual(int(value), 0x00FF)
        flag = numpy.array(True)
        veskdll.Offset(flag, 1, 1, 1)
        self.assertEqual(flag.tobytes(), b"\x02")

    def test_zero_dimensional_array_shorter_than_the_shape_is_refused(self):
        value = numpy.array(7, numpy.uint8)
        for name, args in [("Offset", (1, 2, 1)), ("Max", (2, 2))]:
            with self.assertRaises(ValueError):
                getattr(veskdll, name)(value, *args)
        self.assertEqual(int(value), 7)

    def test_integer_scalars_stay_addresses(self):
        pixels = (ctypes.c_ubyte * 4)(3, 9, 4, 1)
        address = ctypes.addressof(pixels)
        for scalar in (numpy.uint64(address), numpy.int64(address), numpy.uintp(address)):
            self.assertEqual(veskdll.Max(scalar, 2, 2), 9, type(scalar))

    def test_arrays_with_an_integer_value_as_second_image(self):
        image = bytearray(b"\x10")
        veskdll.Add(image, 1, 1, numpy.array(5, numpy.uint8), 1, 1)
        self.assertEqual(image, bytearray(b"\x15"))


POINTER_CASES = [
    ("c_char_p", lambda: ctypes.c_char_p(b"x" * 50)),
    ("c_wchar_p", lambda: ctypes.c_wchar_p(u"x" * 50)),
    ("c_void_p", lambda: ctypes.c_void_p(1)),
    ("py_object", lambda: ctypes.py_object("x" * 50)),
    ("pointer", lambda: ctypes.pointer(ctypes.c_ubyte(5))),
    ("function pointer", lambda: ctypes.CFUNCTYPE(None)()),
    ("array of c_char_p", lambda: (ctypes.c_char_p * 2)(b"a", b"b")),
    ("array of c_void_p", lambda: (ctypes.c_void_p * 2)(1, 2)),
    ("structure with a pointer", lambda: type("S", (ctypes.Structure,), {
        "_fields_": [("level", ctypes.c_ubyte), ("name", ctypes.c_char_p)]})()),
]
if numpy is not None:
    POINTER_CASES += [
        ("object array", lambda: numpy.array(["x" * 50, 1.5], dtype=object)),
        ("0-d object array", lambda: numpy.array(7, dtype=object)),
        ("structure with an object", lambda: numpy.zeros(2, dtype=[("level", "u1"), ("name", "O")])),
    ]


def snapshot(value):
    return bytes(bytearray(memoryview(value).tobytes()))


class PointerBufferTest(unittest.TestCase):
    """Bytes that are pointers or object references are no pixels."""

    def test_pointer_items_are_refused_untouched(self):
        for kind, make in POINTER_CASES:
            value = make()
            count = len(snapshot(value))
            before = snapshot(value)
            calls = [
                ("Offset", lambda: veskdll.Offset(value, 1, count, 1)),
                ("Max", lambda: veskdll.Max(value, 1, count)),
                ("Add b", lambda: veskdll.Add(bytearray(count), 1, count, value, 1, count)),
            ]
            for name, call in calls:
                with self.assertRaises(TypeError, msg="%s %s" % (kind, name)):
                    call()
                self.assertEqual(snapshot(value), before, (kind, name))
            repr(value)  # the objects it refers to are intact

    def test_field_names_and_complex_numbers_are_no_pointers(self):
        fields = type("S", (ctypes.Structure,), {"_fields_": [("Pointer", ctypes.c_ubyte), ("Obj", ctypes.c_ubyte)]})
        values = [fields(3, 9)]
        if numpy is not None:
            values += [numpy.zeros(2, dtype=[("Obj", "u1"), ("P", "u1")]), numpy.zeros(1, numpy.complex64)]
        for value in values:
            count = len(snapshot(value))
            self.assertEqual(veskdll.Max(value, 1, count), max(bytearray(snapshot(value))), repr(value))


class InterpreterErrorTest(unittest.TestCase):
    """The interpreter's own rules for a string and an integer, as the README states them."""

    def test_operation_names_that_do_not_parse(self):
        if PY3:
            cases = [(u"o\0r", ValueError), (u"\udc80", UnicodeEncodeError), (b"or", TypeError)]
        else:
            cases = [(b"o\0r", TypeError), (u"o\0r", TypeError), (u"x\xe9", UnicodeEncodeError)]
        for name, error in cases:
            a, b = bytearray(b"\x0f\xf0"), bytearray(b"\xff\xff")
            with self.assertRaises(error, msg=repr(name)):
                veskdll.Op(a, 1, 2, b, 1, 2, name)
            self.assertEqual(a, bytearray(b"\x0f\xf0"))

    def test_decimal_integer_argument(self):
        image = bytearray(b"\x01\x02")
        if PY3:
            with self.assertRaises(TypeError):
                veskdll.Offset(image, 1, 2, decimal.Decimal("7.9"))
            self.assertEqual(image, bytearray(b"\x01\x02"))
        else:
            veskdll.Offset(image, 1, 2, decimal.Decimal("7.9"))  # truncated, as int() does
            self.assertEqual(image, bytearray(b"\x08\x09"))


if __name__ == "__main__":
    unittest.main()
