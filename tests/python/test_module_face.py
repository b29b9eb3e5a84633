import unittest

from support import veskdll, Image

METHODS = [
    ("Histogram", "histogram(imptr,rows,cols) -> []"),
    ("HistogramEqualize", "histogramequalize(imptr,rows,cols) -> []"),
    ("ContrastStretch", "contraststretch(imptr,rows,cols,r1,r2,s1,s2) -> []"),
    ("ContrastStretchAuto", "contraststretchauto(imptr,rows,cols,plevel,mindist) -> []"),
    ("Threshold", "threshold(imptr,rows,cols,thresh) -> []"),
    ("Sobel", "sobel(imptr,rows,cols) -> []"),
    ("Smooth", "Smooth(imptr,rows,cols,kernelsize) -> []"),
    ("Unsharp", "Unsharp(imptr,rows,cols,kernelsize) -> []"),
    ("Subtract", "Subtract(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    ("Add", "Add(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    ("Max", "Max(imptr,rows,cols) -> max"),
    ("Lift", "Lift(imptr,rows,cols) -> "),
    ("Offset", "Offset(imptr,rows,cols,b) -> "),
    ("Linscale", "Linscale(imptr,rows,cols,a,b) -> "),
    ("Threshold2", "threshold(imptr,rows,cols,thresh1,thresh2) -> []"),
    ("SubtractEx", "SubtractEx(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    ("Op", "Op(imptra,rowsa,colsa,imptrb,rowsb,colsb,operation) -> imptra"),
    ("Dilate", "Dilate(imptr,rows,cols) -> "),
    ("Erode", "Erode(imptr,rows,cols) -> "),
]


class ModuleFaceTest(unittest.TestCase):
    def test_exactly_the_nineteen_methods_with_their_docstrings(self):
        public = sorted(name for name in dir(veskdll) if not name.startswith("_"))
        self.assertEqual(public, sorted(name for name, _ in METHODS))
        for name, doc in METHODS:
            self.assertEqual(getattr(veskdll, name).__doc__, doc, name)

    def test_module_has_no_docstring(self):
        self.assertIsNone(veskdll.__doc__)
        self.assertEqual(veskdll.__name__, "veskdll")

    def test_histogram_returns_the_level_counts(self):
        image = Image(2, 3, [0, 0, 255, 7, 7, 7])
        counts = veskdll.Histogram(*image.args())
        self.assertEqual(len(counts), 256)
        expected = [0] * 256
        expected[0], expected[7], expected[255] = 2, 3, 1
        self.assertEqual(counts, expected)


if __name__ == "__main__":
    unittest.main()
