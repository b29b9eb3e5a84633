"""How the module reads the values of byte, threshold and name arguments."""
import sys
import unittest

from support import veskdll, Image, COMBINATIONS

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
LEVELS = [0, 1, 5, 127, 128, 250, 254, 255]

# (method, extra args, expected pixels for LEVELS)
CASES = [
    # Byte arguments count modulo 256.
    ("Offset", (266,), [(p + 10) % 256 for p in LEVELS]),
    ("Offset", (-1,), [(p + 255) % 256 for p in LEVELS]),
    ("Offset", (256,), LEVELS),
    ("Offset", (INT32_MIN,), LEVELS),
    ("Offset", (INT32_MAX,), [(p + 255) % 256 for p in LEVELS]),
    ("Linscale", (257, 0), LEVELS),
    ("Linscale", (1, -1), [(p + 255) % 256 for p in LEVELS]),
    ("Linscale", (3, -1), [(3 * p + 255) % 256 for p in LEVELS]),
    ("Linscale", (-255, 512), LEVELS),
    # Thresholds are compared as signed 32-bit values with the unsigned pixel.
    ("Threshold", (INT32_MIN,), [255] * 8),
    ("Threshold", (-1,), [255] * 8),
    ("Threshold", (256,), [0] * 8),
    ("Threshold", (INT32_MAX,), [0] * 8),
    ("Threshold2", (INT32_MIN, INT32_MAX), LEVELS),
    ("Threshold2", (INT32_MAX, INT32_MIN), [0] * 8),
    ("Threshold2", (-1, 127), [0, 1, 5, 127, 255, 255, 255, 255]),
    ("Threshold2", (128, -1), [0, 0, 0, 0, 255, 255, 255, 255]),
]


class ArgumentValuesTest(unittest.TestCase):
    def test_byte_and_threshold_arguments(self):
        for name, extra, expected in CASES:
            image = Image(2, 4, LEVELS)
            self.assertIsNone(getattr(veskdll, name)(*(image.args() + extra)))
            self.assertEqual(image.pixels(), expected, (name, extra))

    def test_threshold_beyond_32_bits_does_not_parse(self):
        image = Image(2, 4, LEVELS)
        self.assertRaises(OverflowError, veskdll.Threshold, *(image.args() + (2 ** 31,)))
        self.assertEqual(image.pixels(), LEVELS)


class OpNameTest(unittest.TestCase):
    A, B = [0x0F, 0xF0, 0x3C, 0xFF], [0xF0, 0xF0, 0xF0, 0x0F]
    MODELS = dict((extra[0], model) for name, extra, model in COMBINATIONS if name == "Op")

    def combine(self, operation):
        a, b = Image(2, 2, self.A), Image(2, 2, self.B)
        self.assertIsNone(veskdll.Op(*(a.args() + b.args() + (operation,))), operation)
        self.assertEqual(b.pixels(), self.B, operation)
        return a.pixels()

    def test_names_fold_ascii_capitals(self):
        for operation in ("or", "OR", "Or", "xor", "XOR", "xOr", "and", "And", "AND"):
            model = self.MODELS[operation.lower()]
            self.assertEqual(self.combine(operation), [model(x, y) for x, y in zip(self.A, self.B)], operation)

    def test_other_names_change_nothing(self):
        for operation in (" or", "or ", "", "nand", "o", "orr", "xo", "an", "andor", "or\t", "x0r",
                          "\xd3r", "\uff4f\uff52" if sys.version_info[0] >= 3 else "\xef\xbd\x8f\xef\xbd\x92"):
            self.assertEqual(self.combine(operation), self.A, repr(operation))

    @unittest.skipIf(sys.version_info[0] < 3, "on Python 2 bytes is str")
    def test_bytes_name_is_a_type_error(self):
        a, b = Image(2, 2, self.A), Image(2, 2, self.B)
        self.assertRaises(TypeError, veskdll.Op, *(a.args() + b.args() + (b"or",)))
        self.assertEqual(a.pixels(), self.A)


if __name__ == "__main__":
    unittest.main()
