"""Two-image methods: each pixel of a from the pixels of a and b at its place,
b left alone; shapes that differ, aliasing and overlap of a and b."""
import unittest

from support import veskdll, Image, COMBINATIONS

# With OTHER at the same places these hold sums above 255, differences below
# 0 both ways, and bit patterns that or, xor and and each change.
PIXELS = [0, 1, 100, 128, 200, 255, 0x0F, 0xF0, 77, 3, 254, 60]
OTHER = PIXELS[::-1]

# Pairs of shapes that give a and b no common image: the same pixel count in
# another shape, the same rows or cols only, and shapes with no pixels.
NO_COMMON_IMAGE = [((2, 6), (3, 4)), ((3, 4), (2, 6)), ((3, 4), (3, 3)), ((3, 4), (2, 4)),
                   ((0, 4), (0, 4)), ((4, 0), (4, 0)), ((-2, 3), (-2, 3)), ((3, -2), (3, -2))]


class TwoImagesTest(unittest.TestCase):
    def test_each_pixel_of_a_from_a_and_b(self):
        for name, extra, model in COMBINATIONS:
            a, b = Image(3, 4, PIXELS), Image(3, 4, OTHER)
            self.assertIsNone(getattr(veskdll, name)(*(a.args() + b.args() + extra)))
            self.assertEqual(a.pixels(), [model(x, y) for x, y in zip(PIXELS, OTHER)], (name, extra))
            self.assertEqual(b.pixels(), OTHER, (name, extra))

    def test_without_a_common_image_nothing_changes(self):
        # Both buffers hold 12 pixels, more than any of the shapes describes.
        for (rows_a, cols_a), (rows_b, cols_b) in NO_COMMON_IMAGE:
            for name, extra, _ in COMBINATIONS:
                a, b = Image(3, 4, PIXELS), Image(3, 4, OTHER)
                self.assertIsNone(getattr(veskdll, name)(a.address, rows_a, cols_a, b.address, rows_b, cols_b, *extra))
                self.assertEqual((a.pixels(), b.pixels()), (PIXELS, OTHER), (name, extra, rows_a, cols_a))

    def test_same_image_as_a_and_b(self):
        for name, extra, model in COMBINATIONS:
            image = Image(3, 4, PIXELS)
            self.assertIsNone(getattr(veskdll, name)(*(image.args() + image.args() + extra)))
            self.assertEqual(image.pixels(), [model(p, p) for p in PIXELS], (name, extra))

    def test_overlapping_images_use_the_values_from_before_the_call(self):
        # In a 3 x 4 buffer, one image is rows 0-1 and the other rows 1-2, so
        # row 1 belongs to both; b's own row is never written.
        for a_offset, b_offset, b_only in ((0, 4, slice(8, 12)), (4, 0, slice(0, 4))):
            for name, extra, model in COMBINATIONS:
                buffer = Image(3, 4, PIXELS)
                a_before, b_before = PIXELS[a_offset:a_offset + 8], PIXELS[b_offset:b_offset + 8]
                self.assertIsNone(getattr(veskdll, name)(
                    buffer.address + a_offset, 2, 4, buffer.address + b_offset, 2, 4, *extra))
                after = buffer.pixels()
                where = (name, extra, a_offset)
                self.assertEqual(after[a_offset:a_offset + 8], [model(x, y) for x, y in zip(a_before, b_before)], where)
                self.assertEqual(after[b_only], PIXELS[b_only], where)


if __name__ == "__main__":
    unittest.main()
