"""One worked example per one-image method family, end to end through the
module (the two-image methods: test_two_images).

The image unit's own tests cover the arithmetic in depth; these show that
each wrapper hands the right arguments to the right routine and that the
result lands in the caller's memory.
"""
import unittest

from support import veskdll, Image


def grid(text):
    return [int(value) for value in text.split()]


# (method, rows, cols, pixels before, extra args, pixels after)
ONE_IMAGE_CASES = [
    ("HistogramEqualize", 2, 5, grid("0 0 50 50 50 100 100 200 255 255"), (),
     grid("51 51 127 127 127 178 178 204 255 255")),
    ("ContrastStretch", 1, 10, grid("0 1 99 100 101 149 150 200 254 255"), (100, 150, 50, 200),
     grid("0 0 49 50 53 197 200 226 254 255")),
    # The 10 x 10 example: 10 pixels at 50, 40 at 60, 30 at 70, 20 at 200.
    ("ContrastStretchAuto", 10, 10, [50] * 10 + [60] * 40 + [70] * 30 + [200] * 20, (0.2, 20),
     [15] * 10 + [126] * 40 + [238] * 30 + [253] * 20),
    ("ContrastStretchAuto", 10, 10, [50] * 10 + [60] * 40 + [70] * 30 + [200] * 20, (1.0, 20),
     [250] * 10 + [251] * 40 + [251] * 30 + [253] * 20),
    ("Smooth", 3, 3, grid("0 0 0  0 90 0  0 0 0"), (9,), grid("0 0 0  0 10 0  0 0 0")),
    ("Smooth", 5, 5, [200] * 25, (10,),
     grid("200 200 200 200 200  200 180 180 180 200  200 180 180 180 200"
          "  200 180 180 180 200  200 200 200 200 200")),
    ("Sobel", 3, 3, grid("10 20 30  10 20 30  10 20 30"), (), grid("0 0 0  0 80 0  0 0 0")),
    ("Unsharp", 3, 3, grid("50 50 50  50 100 50  50 50 50"), (9,), grid("50 50 50  50 145 50  50 50 50")),
    ("Dilate", 5, 5, grid("0 0 0 0 0  0 0 0 0 0  0 0 255 0 0  0 0 0 0 0  0 0 0 0 0"), (),
     grid("0 0 0 0 0  0 0 255 0 0  0 255 255 255 0  0 0 255 0 0  0 0 0 0 0")),
    ("Erode", 3, 3, grid("255 255 255  255 0 255  255 255 255"), (), grid("255 0 255  0 0 0  255 0 255")),
]


class OperationResultsTest(unittest.TestCase):
    def test_one_image_methods(self):
        for name, rows, cols, before, extra, after in ONE_IMAGE_CASES:
            image = Image(rows, cols, before)
            self.assertIsNone(getattr(veskdll, name)(*(image.args() + extra)), name)
            self.assertEqual(image.pixels(), after, (name, extra))


if __name__ == "__main__":
    unittest.main()
