"""The command-line tool in tools/ (Python 3 only)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from methods import METHODS, TWO_IMAGE_METHODS
from support import veskdll

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "veskdll_tool.py")
PY3 = sys.version_info[0] >= 3
ROWS, COLS = 7, 9
PIXELS = bytearray((53 * i * i + 17 * i) % 256 for i in range(ROWS * COLS))

try:
    from PIL import Image
except ImportError:
    Image = None


def pgm(pixels, rows=ROWS, cols=COLS):
    """A binary PGM as the tool writes it."""
    return b"P5\n%d %d\n255\n" % (cols, rows) + bytes(pixels)


def load_tool():
    """The tool's script, run as a module of its own so its functions can be called."""
    import types
    tool = types.ModuleType("veskdll_tool")
    tool.__file__ = TOOL
    with open(TOOL) as source:
        exec(compile(source.read(), TOOL, "exec"), tool.__dict__)
    return tool


@unittest.skipUnless(PY3, "the tool runs under Python 3")
class ToolTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write_input(self, name="in.pgm", data=None):
        """The test image as a PGM with a comment in its header."""
        with open(self.path(name), "wb") as handle:
            handle.write((pgm(PIXELS) if data is None else data).replace(b"P5\n", b"P5\n# test image\n", 1))

    def run_tool(self, *arguments, **environment):
        env = dict(os.environ, **environment)
        return subprocess.run([sys.executable, TOOL] + list(arguments), cwd=self.folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

    def test_pipelines_give_the_module_results(self):
        def expected(calls):
            image, original = bytearray(PIXELS), bytes(PIXELS)
            for name, extra, second in calls:
                images = (image, ROWS, COLS) + ((original, ROWS, COLS) if second else ())
                getattr(veskdll, name)(*(images + extra))
            return image

        cases = [
            (["smooth:9", "sobel", "threshold:60"],
             [("Smooth", (9,), False), ("Sobel", (), False), ("Threshold", (60,), False)]),
            (["ContrastStretchAuto:0.2,60", "op:XOR", "max"],
             [("ContrastStretchAuto", (0.2, 60), False), ("Op", ("XOR",), True)]),
            (["linscale:3,1", "subtractex", "unsharp:9", "add", "threshold2:50,200", "dilate", "erode"],
             [("Linscale", (3, 1), False), ("SubtractEx", (), True), ("Unsharp", (9,), False),
              ("Add", (), True), ("Threshold2", (50, 200), False), ("Dilate", (), False), ("Erode", (), False)]),
            (["contraststretch:40,200,10,240", "offset:-3", "lift", "histogramequalize", "subtract", "histogram"],
             [("ContrastStretch", (40, 200, 10, 240), False), ("Offset", (-3,), False), ("Lift", (), False),
              ("HistogramEqualize", (), False), ("Subtract", (), True)]),
        ]
        self.write_input()
        for operations, calls in cases:
            done = self.run_tool("in.pgm", "out.pgm", *operations)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(self.path("out.pgm"), "rb") as handle:
                self.assertEqual(handle.read(), pgm(expected(calls), ROWS, COLS),
                                 operations)

    def test_operation_table_matches_the_method_table(self):
        tool = load_tool()
        kinds = {"int": int, "float": float, "str": str}
        self.assertEqual(list(tool.OPERATIONS), [method.name.lower() for method in METHODS])
        for method in METHODS:
            operation = tool.OPERATIONS[method.name.lower()]
            self.assertEqual(operation.function, method.name)
            self.assertEqual(operation.params, tuple(name for name, _, _ in method.parameters), method.name)
            self.assertEqual(operation.types, tuple(kinds[kind] for _, kind, _ in method.parameters), method.name)
        self.assertEqual(tool.TWO_IMAGE, set(TWO_IMAGE_METHODS))

    def test_measuring_operations_print_their_results(self):
        self.write_input()
        done = self.run_tool("in.pgm", "out.pgm", "max", "histogram")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("max: %d" % max(PIXELS), done.stdout)
        self.assertIn(" ".join(str(c) for c in veskdll.Histogram(PIXELS, ROWS, COLS)), done.stdout)

    @unittest.skipIf(Image is None, "needs Pillow")
    def test_png_and_jpeg_become_8_bit_gray(self):
        colour = Image.new("RGB", (COLS, ROWS))
        colour.putdata([(p, (p * 3) % 256, 255 - p) for p in PIXELS])
        colour.save(self.path("in.png"))
        gray = bytearray(colour.convert("L").tobytes())
        done = self.run_tool("in.png", "out.png", "threshold:100")
        self.assertEqual(done.returncode, 0, done.stderr)
        veskdll.Threshold(gray, ROWS, COLS, 100)
        result = Image.open(self.path("out.png"))
        self.assertEqual((result.mode, result.size, result.tobytes()), ("L", (COLS, ROWS), bytes(gray)))

        colour.save(self.path("in.jpg"))
        done = self.run_tool("in.jpg", "out.pgm")
        self.assertEqual(done.returncode, 0, done.stderr)
        decoded = bytes(Image.open(self.path("in.jpg")).convert("L").tobytes())
        with open(self.path("out.pgm"), "rb") as handle:
            self.assertEqual(handle.read(), pgm(decoded))

    def test_pgm_needs_no_pillow(self):
        # A PIL package that cannot be imported, first on the path.
        blocker = self.path("blocker")
        os.makedirs(os.path.join(blocker, "PIL"))
        with open(os.path.join(blocker, "PIL", "__init__.py"), "w") as handle:
            handle.write("raise ImportError('no Pillow here')\n")
        text = "P2\n%d %d\n255\n%s\n" % (COLS, ROWS, " ".join(str(p) for p in PIXELS))
        with open(self.path("in.pgm"), "w") as handle:
            handle.write(text)
        done = self.run_tool("in.pgm", "out.pgm", "offset:1", PYTHONPATH=blocker)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("out.pgm"), "rb") as handle:
            self.assertEqual(handle.read()[-ROWS * COLS:], bytes((p + 1) % 256 for p in PIXELS))
        done = self.run_tool("in.pgm", "out.png", PYTHONPATH=blocker)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Pillow", done.stderr)

    def test_errors_exit_non_zero_with_a_clear_message(self):
        self.write_input()
        with open(self.path("text.png"), "w") as handle:
            handle.write("not an image\n")
        self.write_input("short.pgm", pgm(PIXELS)[:-5])
        cases = [
            (["missing.png", "out.pgm"], 1, "no such file: missing.png"),
            (["text.png", "out.pgm"], 1, "text.png is not an image"),
            (["short.pgm", "out.pgm"], 1, "short.pgm is not a readable PGM"),
            (["in.pgm", "out.pgm", "blur:3"], 2, "unknown operation 'blur'"),
            (["in.pgm", "out.pgm", "smooth"], 2, "smooth:kernelsize"),
            (["in.pgm", "out.pgm", "threshold:high"], 2, "threshold:high"),
            (["in.pgm", "out.pgm", "threshold:99999999999"], 2, "Threshold 99999999999"),
            (["in.pgm"], 2, "OUTPUT"),
            (["in.pgm", os.path.join("no-such-folder", "out.pgm")], 1, "cannot write"),
        ]
        for arguments, status, message in cases:
            done = self.run_tool(*arguments)
            self.assertEqual(done.returncode, status, (arguments, done.stderr))
            self.assertIn(message, done.stderr, arguments)
            self.assertFalse(os.path.exists(self.path("out.pgm")), arguments)

    @unittest.skipIf(Image is None, "needs Pillow")
    def test_no_arguments_draw_the_contact_sheet_of_all_functions(self):
        done = self.run_tool()
        self.assertEqual(done.returncode, 0, done.stderr)
        sheet_path = self.path("veskdll-contact-sheet.png")
        self.assertIn("wrote the contact sheet", done.stdout)
        self.assertIn(os.path.realpath(sheet_path), done.stdout.replace(self.folder, os.path.realpath(self.folder)))

        tool = load_tool()
        sample = tool.sample_image()
        sheet = Image.open(sheet_path)
        self.assertEqual(sheet.mode, "L")
        # Five columns of 184-pixel tiles, four rows of 160 + label, 8-pixel gaps.
        self.assertEqual(sheet.size, (5 * 184 + 6 * 8, 4 * (160 + 16) + 5 * 8))

        recipes = tool.sheet_recipes(veskdll, sample)
        _, corners = tool.sheet_layout(sample.rows, sample.cols, len(recipes) + 1)

        def tile(index):
            left, top = corners[index]
            return sheet.crop((left, top, left + sample.cols, top + sample.rows)).tobytes()

        self.assertEqual(tile(0), bytes(sample.pixels))
        functions = [label.split()[0] for label, _, _, _ in recipes]
        self.assertEqual(sorted(functions), sorted(n for n in dir(veskdll) if not n.startswith("_")))
        for index, (label, source, other, extra) in enumerate(recipes, 1):
            image = bytearray(source.pixels)
            images = (image, source.rows, source.cols) + ((other.pixels, other.rows, other.cols) if other else ())
            value = getattr(veskdll, functions[index - 1])(*(images + tuple(extra)))
            if value is None:
                self.assertEqual(tile(index), bytes(image), label)
            else:
                self.assertIn(str(value if isinstance(value, int) else value.index(max(value))), done.stdout)
                self.assertNotEqual(tile(index), bytes(sample.pixels), label)


if __name__ == "__main__":
    unittest.main()
