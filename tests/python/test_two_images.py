"""Two-image methods: shapes, aliasing and overlap of a and b."""
import unittest

from support import veskdll, Image, TWO_IMAGE_METHODS

PIXELS = [0, 1, 100, 128, 200, 255, 0x0F, 0xF0, 77, 3, 254, 60]

# (method, extra args, pixel function of a's and b's values)
COMBINATIONS = [
    ("Add", (), lambda x, y: min(255, x + y)),
    ("Subtract", (), lambda x, y: max(0, x - y)),
    ("SubtractEx", (), lambda x, y: abs(x - y)),
    ("Op", ("or",), lambda x, y: x | y),
    ("Op", ("XOR",), lambda x, y: x ^ y),
    ("Op", ("And",), lambda x, y: x & y),
]


class TwoImagesTest(unittest.TestCase):
    def test_shapes_that_differ_leave_both_images_alone(self):
        # Same pixel count, other shape; and the same rows or cols only.
        for shape_a, shape_b in (((2, 6), (3, 4)), ((3, 4), (2, 6)), ((3, 4), (3, 3)), ((3, 4), (2, 4))):
            for name, extra, _ in COMBINATIONS:
                a_before = PIXELS[:shape_a[0] * shape_a[1]]
                b_before = PIXELS[::-1][:shape_b[0] * shape_b[1]]
                a, b = Image(shape_a[0], shape_a[1], a_before), Image(shape_b[0], shape_b[1], b_before)
                self.assertIsNone(getattr(veskdll, name)(*(a.args() + b.args() + extra)))
                self.assertEqual((a.pixels(), b.pixels()), (a_before, b_before), (name, extra, shape_a, shape_b))

    def test_same_image_as_a_and_b(self):
        for name, extra, formula in COMBINATIONS:
            image = Image(3, 4, PIXELS)
            self.assertIsNone(getattr(veskdll, name)(*(image.args() + image.args() + extra)))
            self.assertEqual(image.pixels(), [formula(p, p) for p in PIXELS], (name, extra))

    def test_overlapping_images_use_the_values_from_before_the_call(self):
        # In a 3 x 4 buffer, one image is rows 0-1 and the other rows 1-2, so
        # row 1 belongs to both; b's own row is never written.
        for a_offset, b_offset, b_only in ((0, 4, slice(8, 12)), (4, 0, slice(0, 4))):
            for name, extra, formula in COMBINATIONS:
                buffer = Image(3, 4, PIXELS)
                a_before, b_before = PIXELS[a_offset:a_offset + 8], PIXELS[b_offset:b_offset + 8]
                self.assertIsNone(getattr(veskdll, name)(
                    buffer.address + a_offset, 2, 4, buffer.address + b_offset, 2, 4, *extra))
                after = buffer.pixels()
                where = (name, extra, a_offset)
                self.assertEqual(after[a_offset:a_offset + 8],
                                 [formula(x, y) for x, y in zip(a_before, b_before)], where)
                self.assertEqual(after[b_only], PIXELS[b_only], where)

    def test_no_pixels_changes_nothing(self):
        for rows, cols in ((0, 4), (4, 0), (-2, 3), (3, -2)):
            for name in TWO_IMAGE_METHODS:
                a, b = Image(3, 4, PIXELS), Image(3, 4, PIXELS[::-1])
                extra = ("or",) if name == "Op" else ()
                self.assertIsNone(getattr(veskdll, name)(a.address, rows, cols, b.address, rows, cols, *extra))
                self.assertEqual((a.pixels(), b.pixels()), (PIXELS, PIXELS[::-1]), (name, rows, cols))


if __name__ == "__main__":
    unittest.main()
