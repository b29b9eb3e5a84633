"""The module against the method table: its methods, their docstrings and
return values, its type stub; calls with no pixels or too many, and calls
that see only their own arguments."""
import os
import random
import re
import sys
import unittest

from methods import BY_NAME, METHODS, TWO_IMAGE_METHODS, image_names, valid_values
from support import veskdll, Image, call

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                    "stubs", "veskdll-stubs", "__init__.pyi")
PATTERN = [0, 255, 255, 0, 7, 200, 255, 255, 255, 128, 3, 0, 255, 0, 90, 255, 60, 0, 255, 255]


class ModuleFaceTest(unittest.TestCase):
    def test_exactly_the_nineteen_methods_with_their_docstrings(self):
        public = sorted(name for name in dir(veskdll) if not name.startswith("_"))
        self.assertEqual(public, sorted(method.name for method in METHODS))
        for method in METHODS:
            self.assertEqual(getattr(veskdll, method.name).__doc__, method.doc, method.name)

    @unittest.skipIf(sys.version_info[0] < 3, "the stub is for Python 3")
    def test_stub_declares_the_methods_of_the_method_table(self):
        import ast
        with open(STUB) as handle:
            tree = ast.parse(handle.read())
        functions = [node for node in tree.body if isinstance(node, ast.FunctionDef)]
        self.assertEqual([node.name for node in functions], [method.name for method in METHODS])
        image_types = {"written": "_Image", "read": "_ReadImage"}
        for node, method in zip(functions, METHODS):
            documented = re.match(r"\w+\(([^)]*)\)", method.doc).group(1).split(",")
            arguments = [(a.arg, ast.unparse(a.annotation)) for a in node.args.posonlyargs]
            roles = [role for role in method.images for _ in range(3)]  # imptr, rows and cols of each image
            image_arguments = [(name, image_types[role] if name.startswith("imptr") else "int")
                               for name, role in zip(image_names(method), roles)]
            self.assertEqual(arguments, image_arguments + [(name, kind) for name, kind, _ in method.parameters],
                             method.name)
            self.assertEqual([name for name, _ in arguments], documented, method.name)
            self.assertEqual(node.args.args, [], method.name + " takes positional arguments only")
            returns = ast.unparse(node.returns)
            self.assertEqual(returns, {"list": "List[int]"}.get(method.returns, method.returns), method.name)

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


    def test_return_values(self):
        for name in BY_NAME:
            image, other = Image(4, 5, PATTERN), Image(4, 5, PATTERN[::-1])
            result = call(name, image.args(), other.args())
            returns = BY_NAME[name].returns
            if returns == "int":
                self.assertIs(type(result), int)
                self.assertEqual(result, 255)
            elif returns == "list":
                self.assertIs(type(result), list)
                self.assertEqual(len(result), 256)
                self.assertEqual(set(type(count) for count in result), set([int]))
                self.assertEqual(sum(result), 20)
            else:
                self.assertIsNone(result, name)

    def test_no_pixels_returns_the_usual_value_and_touches_nothing(self):
        # Shapes whose product is 0 or negative, including the ends of the
        # 32-bit range, which describe no pixels at all.
        for rows, cols in ((0, 5), (5, 0), (-2, 3), (3, -2), (INT32_MIN, 1), (-1, INT32_MAX),
                           (-65536, 32768), (0, INT32_MIN)):
            for name in BY_NAME:
                image = Image(4, 5, PATTERN)
                result = call(name, (image.address, rows, cols))
                self.assertEqual(result, {"int": 0, "list": [0] * 256}.get(BY_NAME[name].returns), (name, rows, cols))
                self.assertEqual(image.pixels(), PATTERN, (name, rows, cols))

    def test_pixel_count_beyond_32_bits_raises_overflow_error(self):
        # Each exact product leaves the signed 32-bit range; wrapped to 32
        # bits it would be 0, negative or small and positive.
        for rows, cols in ((65536, 65536), (-3, 1000000000), (INT32_MIN, -1), (46341, 46341),
                           (65537, 65537), (-65536, 32769), (INT32_MAX, INT32_MAX)):
            for name in BY_NAME:
                image, other = Image(4, 5, PATTERN), Image(4, 5, PATTERN[::-1])
                huge = (image.address, rows, cols)
                calls = [(huge, other.args())]
                if name in TWO_IMAGE_METHODS:
                    calls += [(image.args(), (other.address, rows, cols)), (huge, (other.address, rows, cols))]
                for a, b in calls:
                    self.assertRaises(OverflowError, call, name, a, b)
                    self.assertEqual((image.pixels(), other.pixels()), (PATTERN, PATTERN[::-1]),
                                     (name, rows, cols))

    def test_calls_in_any_order_see_only_their_own_arguments(self):
        cases = [(method.name, valid_values(method)) for method in METHODS] + [
            ("Threshold", (50,)), ("Threshold2", (200, 100)), ("Smooth", (25,)), ("Smooth", (2,)),
            ("Unsharp", (16,)), ("Offset", (-7,)), ("Linscale", (3, 4)), ("ContrastStretch", (10, 240, 0, 255)),
            ("ContrastStretchAuto", (0.5, 3)), ("Op", ("and",)), ("Op", ("or",)), ("Op", ("nand",)),
        ]
        shapes = [(4, 5), (5, 4), (3, 6), (6, 6)]

        def run(index):
            name, extra = cases[index]
            rows, cols = shapes[index % len(shapes)]
            pixels = [(value * (index + 3) + index) % 256 for value in range(rows * cols)]
            pixels[rows * cols // 2] = 255 if index % 2 else 0
            a, b = Image(rows, cols, pixels), Image(rows, cols, pixels[::-1])
            return call(name, a.args(), b.args(), extra), a.pixels(), b.pixels()

        alone = [run(index) for index in range(len(cases))]
        order = list(range(len(cases))) * 3
        random.Random(7).shuffle(order)
        for index in order:
            self.assertEqual(run(index), alone[index], cases[index])


if __name__ == "__main__":
    unittest.main()
