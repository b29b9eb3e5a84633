"""The command-line tool in tools/ (Python 3 only)."""
import contextlib
import io
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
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

try:
    import distributed
except ImportError:
    distributed = None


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


class ToolFolder(unittest.TestCase):
    """A temporary folder to run the tool in."""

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
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=120)

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()


@unittest.skipUnless(PY3, "the tool runs under Python 3")
class ToolTest(ToolFolder):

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
        self.assertIn("RGB converted to 8-bit gray", done.stdout)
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
            # The pipeline and the output are checked before the input is looked at.
            (["missing.pgm", "out.pgm", "threshold:99999999999"], 2, "Threshold 99999999999"),
            (["missing.pgm", "out.xyz"], 2, "no writable image format ends in '.xyz'"),
            (["missing.pgm", "."], 2, ". is a folder"),
            (["missing.pgm", os.path.join("no-such-folder", "out.pgm")], 1, "no such folder"),
            (["--batch", "out", "missing.pgm", "smooth:9", "threshold:99999999999"], 2, "Threshold 99999999999"),
            (["--batch", "out", "missing.pgm", "--format", "xyz"], 2, "no writable image format"),
            (["--batch", "in.pgm", "missing.pgm"], 2, "that is a file"),
            (["--workers", "2", "in.pgm", "out.pgm"], 2, "only with --batch"),
        ]
        for arguments, status, message in cases:
            done = self.run_tool(*arguments)
            self.assertEqual(done.returncode, status, (arguments, done.stderr))
            self.assertIn(message, done.stderr.splitlines()[-1], arguments)
            self.assertNotIn("Traceback", done.stderr, arguments)
            self.assertFalse(os.path.exists(self.path("out.pgm")), arguments)
            self.assertFalse(os.path.exists(self.path("out")), arguments)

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


    def test_help_names_the_command_and_explains_kernel_sizes(self):
        # The installed command runs under its own name.
        command = self.path("veskdll-tool")
        os.symlink(os.path.abspath(TOOL), command)
        done = subprocess.run([sys.executable, command, "--help"], stdout=subprocess.PIPE, universal_newlines=True)
        self.assertTrue(done.stdout.startswith("usage: veskdll-tool "), done.stdout[:80])
        for name in ["histogramequalize", "contraststretchauto:plevel,mindist", "op:operation", "erode"]:
            self.assertRegex(done.stdout, r"\n  %s +\w" % name)
        self.assertIn("integer square root of kernelsize", done.stdout)

        self.write_input()
        done = self.run_tool("in.pgm", "out.pgm", "smooth:3")
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = bytearray(PIXELS)
        veskdll.Smooth(expected, ROWS, COLS, 3)
        self.assertEqual(self.read("out.pgm"), pgm(expected))

    def test_memory_error_is_one_line(self):
        tool = load_tool()

        def exhausted(data):
            raise MemoryError()

        tool.decode_pgm = exhausted
        self.write_input()
        for arguments, line in [
                (["in.pgm", "out.pgm"], "veskdll-tool: error: out of memory while reading in.pgm\n"),
                (["--batch", "out", "--workers", "1", "in.pgm"], "[1/1] failed in.pgm: out of memory while reading in.pgm\n"),
        ]:
            stderr, stdout = io.StringIO(), io.StringIO()
            with contextlib.redirect_stderr(stderr), contextlib.redirect_stdout(stdout):
                cwd = os.getcwd()
                os.chdir(self.folder)
                try:
                    status = tool.main(arguments, prog="veskdll-tool")
                finally:
                    os.chdir(cwd)
            self.assertEqual((status, stderr.getvalue()), (1, line), arguments)

    def test_slow_stages_are_said_and_quick_ones_are_not(self):
        tool = load_tool()
        for pause, said in [(0.3, ["  smoothing ...", "  smoothing took 0.3 s"]), (0.0, [])]:
            stream = io.StringIO()
            with tool.Stage("smoothing", stream, delay=0.1):
                time.sleep(pause)
            self.assertEqual(stream.getvalue().splitlines(), said)

    @unittest.skipIf(Image is None, "needs Pillow")
    def test_large_inputs_are_scaled_down_for_the_contact_sheet(self):
        rows, cols = 900, 1200
        self.write_input("large.pgm", pgm(bytes((r // 7 + c // 5) % 256 for r in range(rows) for c in range(cols)),
                                          rows, cols))
        done = self.run_tool("--sheet", "sheet.png", "large.pgm")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("scaled down to 360 x 270", done.stdout)
        size, _ = load_tool().sheet_layout(270, 360, 20)
        self.assertEqual(Image.open(self.path("sheet.png")).size, size)


BATCH_OPERATIONS = ["smooth:9", "sobel", "threshold:60"]


def batch_result(pixels):
    image = bytearray(pixels)
    rows, cols = len(pixels) // COLS, COLS
    veskdll.Smooth(image, rows, cols, 9)
    veskdll.Sobel(image, rows, cols)
    veskdll.Threshold(image, rows, cols, 60)
    return pgm(image, rows, cols)


@unittest.skipUnless(PY3, "the tool runs under Python 3")
class BatchTest(ToolFolder):
    """--batch: many files through one pipeline into a folder."""

    def setUp(self):
        ToolFolder.setUp(self)
        # Images of different heights, and things the batch must cope with.
        self.expected = {}
        os.makedirs(self.path("in"))
        for index in range(5):
            pixels = bytes((37 * i * i + 11 * i + index) % 256 for i in range((index + 3) * COLS))
            self.write_input(os.path.join("in", "image%d.pgm" % index), pgm(pixels, index + 3, COLS))
            self.expected["image%d.pgm" % index] = batch_result(pixels)
        self.write_input(os.path.join("in", "broken.pgm"), pgm(PIXELS)[:-5])
        with open(self.path(os.path.join("in", "notes.txt")), "w") as handle:
            handle.write("not an image, and not taken for one\n")

    def outputs(self):
        folder = self.path("out")
        return {name: self.read(os.path.join("out", name)) for name in os.listdir(folder)}

    def test_a_broken_file_fails_alone(self):
        for workers in ["1", "2"]:
            shutil.rmtree(self.path("out"), ignore_errors=True)
            done = self.run_tool("--batch", "out", "--workers", workers, "in", *BATCH_OPERATIONS)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertEqual(self.outputs(), self.expected)
            self.assertIn("failed %s: %s is not a readable PGM" % ((os.path.join("in", "broken.pgm"),) * 2),
                          done.stderr)
            self.assertIn("batch done: 5 written, 1 failed; 6 input(s)", done.stdout)
            self.assertRegex(done.stdout, "on %s (worker )?process" % workers)

    def test_existing_outputs_are_kept_unless_overwrite_is_given(self):
        os.makedirs(self.path("out"))
        kept = b"P5\n1 1\n255\n\x07"
        self.write_input(os.path.join("out", "image1.pgm"), kept)
        names = [os.path.join("in", "image%d.pgm" % index) for index in range(3)]
        done = self.run_tool("--batch", "out", *(names + BATCH_OPERATIONS))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("2 written, 0 failed, 1 skipped", done.stdout)
        self.assertEqual(self.read(os.path.join("out", "image1.pgm")), kept.replace(b"P5\n", b"P5\n# test image\n"))
        done = self.run_tool("--batch", "out", "--overwrite", *(names + BATCH_OPERATIONS))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.outputs(), {name: self.expected[name] for name in ["image0.pgm", "image1.pgm", "image2.pgm"]})

    def test_a_failing_write_leaves_no_partial_file(self):
        # Files may grow to 50 bytes: the larger outputs fail part-way through their write.
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (50, 50))

        done = subprocess.run([sys.executable, TOOL, "--batch", "out", "--workers", "2", "in"] + BATCH_OPERATIONS,
                              cwd=self.folder, preexec_fn=limit_file_size, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        small = {name: data for name, data in self.expected.items() if len(data) <= 50}
        self.assertTrue(0 < len(small) < len(self.expected))
        self.assertEqual(self.outputs(), small)
        self.assertEqual(done.stderr.count("File too large"), len(self.expected) - len(small))

    def test_an_interrupted_batch_leaves_only_complete_outputs(self):
        # A named pipe nobody writes to: reading it blocks, so the batch is
        # still running when the signal comes.
        os.mkfifo(self.path(os.path.join("in", "stuck.pgm")))
        for signal_number in [signal.SIGINT, signal.SIGTERM]:
            shutil.rmtree(self.path("out"), ignore_errors=True)
            batch = subprocess.Popen([sys.executable, TOOL, "--batch", "out", "--workers", "2", "in"] + BATCH_OPERATIONS,
                                     cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     universal_newlines=True)
            # Every file but the pipe is done once the progress has said so.
            said = [batch.stderr.readline() for _ in range(len(self.expected) + 1)]
            self.assertEqual(sum(line.startswith("[") for line in said), len(self.expected) + 1, said)
            batch.send_signal(signal_number)
            stdout, stderr = batch.communicate(timeout=60)
            self.assertEqual(batch.returncode, 130, said + [stderr])
            self.assertIn("batch interrupted: 5 written, 1 failed, 1 not done", stdout)
            self.assertEqual(self.outputs(), self.expected)

        # Run again, it does what is left.
        os.remove(self.path(os.path.join("in", "stuck.pgm")))
        self.write_input(os.path.join("in", "stuck.pgm"), pgm(PIXELS))
        done = self.run_tool("--batch", "out", "in", *BATCH_OPERATIONS)
        self.assertIn("1 written, 1 failed, 5 skipped", done.stdout)
        self.assertEqual(self.outputs(), dict(self.expected, **{"stuck.pgm": batch_result(PIXELS)}))

    @unittest.skipIf(distributed is None, "needs dask.distributed (Debian: python3-distributed)")
    def test_scheduler_runs_the_batch_on_its_workers(self):
        with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None) as cluster:
            done = self.run_tool("--batch", "out", "--scheduler", cluster.scheduler_address, "in", *BATCH_OPERATIONS)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("5 written, 1 failed", done.stdout)
        self.assertIn("on the workers of " + cluster.scheduler_address, done.stdout)
        self.assertEqual(self.outputs(), self.expected)


if __name__ == "__main__":
    unittest.main()
