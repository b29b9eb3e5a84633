"""Image addresses in every form a script may pass them.

An address is any integer from -2**31 to 2**64-1: a negative value is a 32-bit
address in two's complement, any other value the address itself. In a 32-bit
process a value above 2**32-1 fits no pointer and is refused.
"""
import unittest

from support import (veskdll, Image, MappedImage, COMBINATIONS, HIGH_ADDRESS, PAGE, POINTER_BITS, map_high,
                     map_low, signed32)

# Point operations: (method, extra args, pixels before, pixels after, result).
POINT_CASES = [
    ("Threshold", (128,), [0, 127, 128, 255], [0, 0, 255, 255], None),
    ("Threshold2", (100, 200), [99, 100, 150, 200, 201], [0, 100, 150, 200, 255], None),
    ("Offset", (10,), [250, 0, 5], [4, 10, 15], None),
    ("Linscale", (2, 0), [200, 1, 0], [144, 2, 0], None),
    ("Lift", (), [10, 50, 100], [165, 205, 255], None),
    ("Max", (), [3, 200, 17], [3, 200, 17], 200),
]

# The pixels of a and b for the two-image methods.
PIXELS_A, PIXELS_B = [200, 50, 0xFF, 7], [100, 80, 0x0F, 9]

LONG = type(2 ** 64)  # long on Python 2, where a script may hold an address as one
IMAGE_OFFSET = 64  # where a mapped image starts, so bytes on both sides can be checked


def open_mapping(factory, *args):
    try:
        return factory(*args)
    except OSError as error:
        raise unittest.SkipTest("cannot map the memory: %s" % error)


class Low(object):
    """Images below 2**31: the address fits the 32-bit code as it is."""

    name = "below 2**31"

    def __init__(self):
        self.mapping = open_mapping(map_low, PAGE)

    def place(self, rows, cols, pixels):
        image = MappedImage(self.mapping, rows, cols, pixels, IMAGE_OFFSET)
        assert 0 <= image.address < 2 ** 31
        return image

    def check_outside(self, test, image):
        test.assertEqual(set(image.outside()), set([MappedImage.SENTINEL]), self.name)

    def close(self):
        self.mapping.close()


class High(Low):
    """Images in [2**31, 2**32), passed as the negative 32-bit value or as they are."""

    def __init__(self, negative, address):
        self.mapping = open_mapping(map_high, PAGE, address)
        self.negative = negative
        self.name = "in [2**31, 2**32) as %s" % ("a negative value" if negative else "it is")

    def place(self, rows, cols, pixels):
        real = self.mapping.address + IMAGE_OFFSET
        assert 2 ** 31 <= real < 2 ** 32
        return MappedImage(self.mapping, rows, cols, pixels, IMAGE_OFFSET,
                           signed32(real) if self.negative else real)


class Wide(object):
    """Images in the interpreter's ordinary memory, above 2**32."""

    name = "a 64-bit address"

    def __init__(self):
        if POINTER_BITS == 32:
            raise unittest.SkipTest("a 32-bit process has no address above 2**32")

    def place(self, rows, cols, pixels):
        image = Image(rows, cols, pixels)
        if image.address < 2 ** 32:
            raise unittest.SkipTest("this buffer happens to lie below 2**32")
        return image

    def check_outside(self, test, image):
        pass

    def close(self):
        pass


# Each kind of place: the name of its point-operation test, and the place.
PLACES = {
    "low": ("below_2_31", Low),
    "high-": ("above_2_31_as_negative", lambda: High(True, HIGH_ADDRESS)),
    "high+": ("above_2_31_as_unsigned", lambda: High(False, HIGH_ADDRESS + 0x100000)),
    "wide": ("at_a_64_bit_address", Wide),
}


class AddressFormsTest(unittest.TestCase):
    def setUp(self):
        self.places = {}

    def tearDown(self):
        for place in self.places.values():
            place.close()

    def open(self, kind):
        if kind not in self.places:
            self.places[kind] = PLACES[kind][1]()
        return self.places[kind]

    def run_point_operations(self, kind):
        place = self.open(kind)
        for name, extra, before, after, result in POINT_CASES:
            image = place.place(1, len(before), before)
            self.assertEqual(getattr(veskdll, name)(*(image.args() + extra)), result, name)
            self.assertEqual(image.pixels(), after, (name, place.name))
            place.check_outside(self, image)

    def test_two_image_methods_mixing_address_forms(self):
        # An image fills its mapping's page with sentinels, so a and b come
        # from distinct places.
        pairs = [("low", "high-"), ("high-", "low"), ("wide", "high-"), ("high-", "wide"),
                 ("low", "wide"), ("wide", "low"), ("high+", "high-")]
        if POINTER_BITS == 32:
            pairs = [pair for pair in pairs if "wide" not in pair]
        for kind_a, kind_b in pairs:
            for name, extra, model in COMBINATIONS:
                place_a, place_b = self.open(kind_a), self.open(kind_b)
                a = place_a.place(1, len(PIXELS_A), PIXELS_A)
                b = place_b.place(1, len(PIXELS_B), PIXELS_B)
                self.assertIsNone(getattr(veskdll, name)(*(a.args() + b.args() + extra)))
                where = (name, extra, place_a.name, place_b.name)
                self.assertEqual(a.pixels(), [model(x, y) for x, y in zip(PIXELS_A, PIXELS_B)], where)
                self.assertEqual(b.pixels(), PIXELS_B, where)
                place_a.check_outside(self, a)
                place_b.check_outside(self, b)


def _point_operations_test(kind):
    return lambda self: self.run_point_operations(kind)


for _kind, (_test_name, _) in PLACES.items():
    setattr(AddressFormsTest, "test_point_operations_" + _test_name, _point_operations_test(_kind))


class ExtremeAddressesTest(unittest.TestCase):
    def test_ends_of_the_range_are_accepted(self):
        # With no pixels nothing is read, so any address in range will do.
        ends = (-2 ** 31, -1, 0, 2 ** 31, 2 ** 32 - 1) + ((2 ** 64 - 1,) if POINTER_BITS == 64 else ())
        for address in ends:
            self.assertEqual(veskdll.Max(address, 0, 5), 0, address)
            self.assertEqual(veskdll.Histogram(address, 5, 0), [0] * 256, address)
            self.assertIsNone(veskdll.Add(address, 0, 3, address, 0, 3), address)

    @unittest.skipUnless(POINTER_BITS == 32, "a 64-bit pointer holds every address up to 2**64-1")
    def test_values_past_2_32_fit_no_32_bit_pointer(self):
        for address in (2 ** 32, 2 ** 32 + 4096, 2 ** 63, 2 ** 64 - 1, LONG(2 ** 32)):
            for call in (lambda: veskdll.Max(address, 0, 5), lambda: veskdll.Add(0, 0, 3, address, 0, 3)):
                with self.assertRaises(OverflowError) as raised:
                    call()
                self.assertEqual(str(raised.exception), "image address does not fit a pointer", address)

    def test_minus_one_is_the_last_byte_below_2_32(self):
        mapping = open_mapping(map_high, PAGE, 2 ** 32 - PAGE)
        try:
            for address in (-1, 2 ** 32 - 1, LONG(-1)):
                image = MappedImage(mapping, 1, 1, [77], PAGE - 1, address)
                self.assertEqual(veskdll.Max(*image.args()), 77)
                self.assertIsNone(veskdll.Offset(*(image.args() + (3,))))
                self.assertEqual(image.pixels(), [80])
                self.assertEqual(set(image.outside()), set([MappedImage.SENTINEL]))
        finally:
            mapping.close()

    def test_minus_2_31_is_address_2_31(self):
        mapping = open_mapping(map_high, PAGE, 2 ** 31)
        try:
            for address in (-2 ** 31, 2 ** 31, LONG(-2 ** 31), LONG(2 ** 31)):
                image = MappedImage(mapping, 1, 2, [9, 201], 0, address)
                self.assertEqual(veskdll.Max(*image.args()), 201)
                self.assertIsNone(veskdll.Lift(*image.args()))
                self.assertEqual(image.pixels(), [63, 255])
        finally:
            mapping.close()


if __name__ == "__main__":
    unittest.main()
