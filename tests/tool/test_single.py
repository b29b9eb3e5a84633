"""One file through the tool: results, names, conversions, errors, help."""
import contextlib
import io
import os
import subprocess
import sys
import time

import numpy as np
import pytest
import vesk

from conftest import bound_memory, environment, noise, pgm, read_pgm
from vesk_tool import cli, convert, files, operations

IMAGE = noise(7, 9)
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools")

# Operations as the command line gives them (vesk's names and the old ones,
# any case), and the same work as vesk calls.
PIPELINES = [
    (["smooth:9", "sobel", "threshold:60"], lambda a: vesk.threshold(vesk.sobel(vesk.smooth(a, 9)), 60)),
    (["ContrastStretchAuto:0.2,60", "op:XOR", "max"], lambda a: vesk.bitwise(vesk.stretch_auto(a, 0.2, 60), a, "XOR")),
    (["linscale:3,1", "subtractex", "unsharp:9", "add", "threshold2:50,200", "dilate", "erode"],
     lambda a: vesk.erode(vesk.dilate(vesk.threshold2(vesk.add(vesk.unsharp(vesk.absdiff(vesk.linscale(a, 3, 1), a), 9),
                                                               a), 50, 200)))),
    (["contraststretch:40,200,10,240", "offset:-3", "lift", "histogramequalize", "subtract", "histogram"],
     lambda a: vesk.subtract(vesk.equalize(vesk.lift(vesk.offset(vesk.stretch(a, 40, 200, 10, 240), -3))), a)),
    (["Equalize", "stretch_auto:0.5,30", "absdiff", "bitwise:and", "smooth:3", "threshold:99"],
     lambda a: vesk.threshold(vesk.smooth(vesk.bitwise(vesk.absdiff(vesk.stretch_auto(vesk.equalize(a), 0.5, 30), a),
                                                       a, "and"), 3), 99)),
    # A number as b (saturating), then the input as b.
    (["add:100", "subtract:-20", "absdiff:2.5", "add"],
     lambda a: vesk.add(vesk.absdiff(vesk.subtract(vesk.add(a, 100), -20), 2.5), a)),
    # The distances as the tool writes them: rounded, 255 at most.
    (["threshold:120", "distance_transform_edt", "linscale:60,0"],
     lambda a: vesk.linscale(np.minimum(np.rint(vesk.distance_transform_edt(vesk.threshold(a, 120))), 255)
                             .astype(np.uint8), 60, 0)),
]


@pytest.mark.parametrize("index", range(len(PIPELINES)))
def test_pipelines_give_vesks_results(folder, index):
    steps, expected = PIPELINES[index]
    folder.write("in.pgm", pgm(IMAGE))
    done = folder.run("in.pgm", "out.pgm", *steps)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), expected(IMAGE))


@pytest.mark.parametrize("word, level", [("otsu", "threshold_otsu"), ("Triangle", "threshold_triangle"),
                                         ("mean", "threshold_mean")])
def test_automatic_thresholds_keep_the_pixels_above_skimages_level(folder, word, level):
    filters = pytest.importorskip("skimage.filters")
    # Two populations, so that each method finds its own level; measured
    # after the smoothing, on the image so far.
    image = np.where(noise(40, 50, seed=3) < 90, 60, 170).astype(np.uint8) + noise(40, 50, seed=4) // 8
    folder.write("in.pgm", pgm(image))
    done = folder.run("in.pgm", "out.pgm", "smooth:3", "threshold:" + word)
    assert done.returncode == 0, done.stderr
    smoothed = vesk.smooth(image, 3)
    expected = (smoothed > getattr(filters, level)(smoothed)).astype(np.uint8) * 255
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), expected)


def test_measurements_are_printed(folder):
    folder.write("in.pgm", pgm(IMAGE))
    done = folder.run("in.pgm", "out.pgm", "max", "histogram")
    assert done.returncode == 0, done.stderr
    assert "max: %d" % vesk.max(IMAGE) in done.stdout
    assert ": " + " ".join(str(c) for c in vesk.histogram(IMAGE)) + "\n" in done.stdout
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), IMAGE)


def test_existing_outputs_are_replaced_only_with_overwrite(folder):
    folder.write("in.pgm", pgm(IMAGE))
    folder.write("old.pgm", b"kept")
    for output, said in [("old.pgm", "old.pgm exists (--overwrite replaces it)"),
                         ("in.pgm", "in.pgm is the input itself (--overwrite replaces it)")]:
        before = folder.read(output)
        done = folder.run("in.pgm", output, "sobel")
        assert (done.returncode, done.stderr.splitlines()[-1]) == (1, "veskdll-tool: error: " + said)
        assert folder.read(output) == before
        done = folder.run("--overwrite", "in.pgm", output, "sobel")
        assert done.returncode == 0, done.stderr
        np.testing.assert_array_equal(read_pgm(folder.path(output)), vesk.sobel(IMAGE))
    assert folder.listing() == ["in.pgm", "old.pgm"]


def test_a_dangling_link_as_output_is_replaced_only_with_overwrite(folder):
    folder.write("in.pgm", pgm(IMAGE))
    os.symlink("nowhere.pgm", folder.path("out.pgm"))
    done = folder.run("in.pgm", "out.pgm", "sobel")
    assert (done.returncode, done.stderr.splitlines()[-1]) == (
        1, "veskdll-tool: error: out.pgm exists, as a symbolic link to nothing (--overwrite replaces the link)")
    assert os.readlink(folder.path("out.pgm")) == "nowhere.pgm"
    done = folder.run("--overwrite", "in.pgm", "out.pgm", "sobel")
    assert done.returncode == 0, done.stderr
    assert not os.path.islink(folder.path("out.pgm")) and folder.listing() == ["in.pgm", "out.pgm"]
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), vesk.sobel(IMAGE))


def test_names_after_double_dash_are_files(folder):
    folder.write("-x.pgm", pgm(IMAGE))
    done = folder.run("--", "-x.pgm", "-y.pgm", "threshold:50")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("-y.pgm")), vesk.threshold(IMAGE, 50))


def test_the_longest_names_the_file_system_takes_are_written(folder):
    name = "n" * 251 + ".pgm"
    folder.write(name, pgm(IMAGE))
    os.mkdir(folder.path("out"))
    done = folder.run(name, os.path.join("out", name), "sobel")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("out", name)), vesk.sobel(IMAGE))
    assert folder.listing("out") == [name]


@pytest.mark.parametrize("output,steps,warned", [
    ("out.jpg", ["threshold:100"], True), ("out.webp", ["sobel"], True),
    ("out.jpg", [], False), ("out.png", ["threshold:100"], False)])
def test_lossy_formats_are_warned_of_for_exact_results(folder, output, steps, warned):
    folder.write("in.pgm", pgm(noise(40, 40)))
    done = folder.run("in.pgm", output, *steps)
    assert done.returncode == 0, done.stderr
    assert ("veskdll-tool: warning: %s is lossy" % files.output_format(output) in done.stderr) == warned


def test_png_outputs_read_back_at_every_level(folder):
    from PIL import Image
    pixels = vesk.smooth(noise(1100, 1000), 9)  # more rows than the writer takes at a time
    folder.write("in.pgm", pgm(pixels))
    sizes = []
    for level in (0, 1, 9):
        done = folder.run("--png-level", level, "in.pgm", "out%d.png" % level)
        assert done.returncode == 0, done.stderr
        np.testing.assert_array_equal(np.asarray(Image.open(folder.path("out%d.png" % level))), pixels)
        sizes.append(os.path.getsize(folder.path("out%d.png" % level)))
    assert sizes[0] > sizes[1] > sizes[2]


# --- reading ----------------------------------------------------------------------


def scaled(samples, maxval):
    return np.array([[min(255, int(s) * 255 // maxval) for s in row] for row in samples], np.uint8)


SAMPLES = np.array([[0, 1, 99, 100, 254], [255, 256, 999, 1000, 65535]])
PGM_FILES = [
    ("P5 8-bit", b"P5\n# made by hand\n5 2\n255\n" + SAMPLES.clip(0, 255).astype(np.uint8).tobytes(),
     SAMPLES.clip(0, 255), None),
    ("P5 maxval 100", b"P5 5 2 100\n" + SAMPLES.clip(0, 255).astype(np.uint8).tobytes(), scaled(SAMPLES.clip(0, 255), 100),
     "gray levels 0..100 scaled to 8-bit gray"),
    # 16-bit levels stay as they are (those above maxval at maxval), written back with maxval 65535.
    ("P5 16-bit", b"P5\n5\t2\r\n1000\n" + SAMPLES.astype(">u2").tobytes(), SAMPLES.clip(0, 1000).astype(np.uint16),
     "16-bit gray"),
    ("P2 16-bit", b"P2\n# text\n5 2\n# more\n65535\n" + " ".join(map(str, SAMPLES.ravel())).encode() + b"\n",
     SAMPLES.astype(np.uint16), "16-bit gray"),
    ("P2 8-bit", b"P2 5 2 255 " + b"\n".join(b"%d" % s for s in SAMPLES.clip(0, 255).ravel()),
     SAMPLES.clip(0, 255), None),
]


@pytest.mark.parametrize("name,data,expected,note", PGM_FILES, ids=[case[0] for case in PGM_FILES])
def test_pgm_files_of_any_depth_are_read(folder, name, data, expected, note):
    folder.write("in.pgm", data)
    done = folder.run("in.pgm", "out.pgm")
    assert done.returncode == 0, done.stderr
    found = read_pgm(folder.path("out.pgm"))
    assert found.dtype == (np.uint16 if note == "16-bit gray" else np.uint8)
    np.testing.assert_array_equal(found, expected)
    assert (note in done.stdout) if note else ("8-bit gray" in done.stdout)


@pytest.mark.parametrize("data,said", [
    (b"P5\n-4 -3\n255\n" + bytes(12), "its width is '-4', not a positive whole number"),
    (b"P5\n4 0\n255\n", "it is 4 x 0 pixels"),
    (b"P5\n4 3\n70000\n" + bytes(24), "its maxval 70000 is not in 1..65535"),
    (b"P5\n4 3\n255\n" + bytes(7), "its raster holds 7 of its 4 x 3 samples"),
    (b"P2\n4 3\n255\n1 2 3", "its raster holds 3 of its 4 x 3 samples"),
    (b"P2\n2 1\n255\n1 -2", "a negative sample"),
    (b"P5\n4 ", "its header ends before the height"),
    (b"P2\n100000 100000\n255\n", "is 100000 x 100000 pixels: more than the 2**31 - 1 that one vesk call takes"),
    # Read in tiles, which take that many pixels.
    (b"P5\n100000 100000\n255\n", "is truncated: its 100000 rows of 100000 pixels need 10000000021 bytes, "
                                  "and it has 21"),
])
def test_damaged_pgm_files_are_named_for_their_fault(folder, data, said):
    folder.write("bad.pgm", data)
    done = folder.run("bad.pgm", "out.pgm")
    assert done.returncode == 1
    assert done.stderr.startswith("veskdll-tool: error: bad.pgm ") and done.stderr.endswith(said + "\n"), done.stderr


def test_png_and_jpeg_become_8_bit_gray(folder):
    from PIL import Image
    colour = Image.fromarray(np.dstack([IMAGE, IMAGE * 3, 255 - IMAGE]), "RGB")
    colour.save(folder.path("in.png"))
    done = folder.run("in.png", "out.png", "threshold:100")
    assert done.returncode == 0, done.stderr
    assert "RGB converted to 8-bit gray" in done.stdout
    result = Image.open(folder.path("out.png"))
    assert result.mode == "L"
    np.testing.assert_array_equal(np.asarray(result), vesk.threshold(np.asarray(colour.convert("L")), 100))

    colour.save(folder.path("in.jpg"))
    done = folder.run("in.jpg", "out.pgm")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), np.asarray(Image.open(folder.path("in.jpg")).convert("L")))


LEVELS = np.array([[0, 7, 300, 1000], [4095, 30000, 60001, 65535]])
SIGNED = np.array([[-70000, 7, 300, 1000], [4095, 30000, 60001, 65535]])


def stretched(samples):
    """Lowest level to 0, highest to 255, in exact integer arithmetic."""
    low, high = int(samples.min()), int(samples.max())
    return np.array([[(int(s) - low) * 255 // (high - low) for s in row] for row in samples], np.uint8)


@pytest.mark.parametrize("samples,said", [
    (LEVELS.astype(np.uint16), "4 x 2 pixels, 16-bit gray"),
    (LEVELS.astype(">u2"), "4 x 2 pixels, 16-bit gray"),
    (SIGNED.astype(np.int32), "32-bit signed integer gray, levels -70000..65535 scaled to 8-bit gray"),
    (SIGNED.clip(-32768, 32767).astype(np.int16), "16-bit signed integer gray, levels -32768..32767 scaled"),
    (np.where(LEVELS == 65535, 2**32 - 1, LEVELS).astype(np.uint32), "32-bit unsigned integer gray, levels 0..4.29497e+09"),
    (SIGNED.astype(np.float32), "32-bit floating-point gray, levels -70000..65535 scaled"),
    (SIGNED.astype(np.float64), "64-bit floating-point gray, levels -70000..65535 scaled"),
], ids=lambda case: str(getattr(case, "dtype", "")))
def test_tiff_samples_are_named_by_their_real_type(folder, samples, said):
    tifffile = pytest.importorskip("tifffile")
    tifffile.imwrite(folder.path("in.tif"), samples)
    done = folder.run("in.tif", "out.pgm")
    assert done.returncode == 0, done.stderr
    assert said in done.stdout
    expected = samples if samples.dtype.kind == "u" and samples.itemsize == 2 else stretched(samples.astype(np.int64))
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), expected)


def test_16_bit_levels_pass_through_and_narrow_only_where_the_format_has_8_bits(folder):
    from PIL import Image
    tifffile = pytest.importorskip("tifffile")
    Image.fromarray(LEVELS.astype(np.uint16)).save(folder.path("in.png"))
    for target in ("out.pgm", "out.png", "out.tif"):
        done = folder.run("--overwrite", "in.png", target)
        assert done.returncode == 0, done.stderr
        assert "16-bit gray" in done.stdout and "8-bit" not in done.stdout
        np.testing.assert_array_equal(vesk.imread(folder.path(target)), LEVELS.astype(np.uint16), target)
    np.testing.assert_array_equal(tifffile.imread(folder.path("out.tif")), LEVELS)
    done = folder.run("in.png", "out.bmp")
    assert done.returncode == 0, done.stderr
    assert "16-bit result written as 8-bit gray (high byte): BMP holds 8 bits" in done.stdout
    np.testing.assert_array_equal(np.asarray(Image.open(folder.path("out.bmp"))), LEVELS >> 8)


def test_an_operation_that_takes_8_bits_says_so_for_a_16_bit_image(folder):
    from PIL import Image
    Image.fromarray(LEVELS.astype(np.uint16)).save(folder.path("in.png"))
    try:
        expected = vesk.sobel(LEVELS.astype(np.uint16))
    except TypeError as error:  # the operation's own message, as the tool gives it
        done = folder.run("in.png", "out.png", "sobel")
        assert done.returncode == 2 and "Traceback" not in done.stderr
        assert done.stderr == "veskdll-tool: error: sobel: %s\n" % error
        return
    done = folder.run("in.png", "out.png", "sobel")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(vesk.imread(folder.path("out.png")), expected)


def test_pgm_needs_no_pillow(folder):
    blocker = folder.write(os.path.join("blocker", "PIL", "__init__.py"), b"raise ImportError('no Pillow here')\n")
    env = environment(PYTHONPATH=os.path.dirname(os.path.dirname(blocker)))
    folder.write("in.pgm", b"P2\n9 7\n255\n" + " ".join(map(str, IMAGE.ravel())).encode())
    done = folder.run("in.pgm", "out.pgm", "offset:1", env=env)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), IMAGE + np.uint8(1))
    done = folder.run("in.pgm", "out.png", "sobel", env=env)
    assert done.returncode == 0, done.stderr
    done = folder.run("in.pgm", "out.jpg", env=env)
    assert done.returncode == 1
    assert "Pillow" in done.stderr


# --- errors ---------------------------------------------------------------------------


def usage_of(name):
    return operations.call_form(operations.find_operation(name))


ERRORS = [
    (["missing.png", "out.pgm"], 1, "no such file: missing.png"),
    (["text.png", "out.pgm"], 1, "text.png is not an image"),
    (["fifo.pgm", "out.pgm"], 1, "fifo.pgm is a FIFO, not a regular file"),
    (["zero.pgm", "out.pgm"], 1, "zero.pgm is a character device, not a regular file"),
    (["in.pgm", "out.pgm", "blur:3"], 2, "unknown operation 'blur'"),
    (["in.pgm", "out.pgm", "gausian:2"], 2, "unknown operation 'gausian'; did you mean gaussian?"),
    (["in.pgm", "out.pgm", "stretch"], 2, usage_of("stretch")),
    (["in.pgm", "out.pgm", "threshold:high"], 2, "threshold:high: thresh must be a whole number"),
    (["in.pgm", "out.pgm", "threshold:99999999999"], 2, "threshold:99999999999: thresh"),
    (["in.pgm", "out.pgm", "op:nand"], 2, "op:nand: op"),
    (["in.pgm", "out.pgm", "bitwise:nand"], 2, "bitwise:nand: op"),
    (["in.pgm"], 2, "OUTPUT"),
    (["in.pgm", os.path.join("no-such-folder", "out.pgm")], 1, "cannot write"),
    (["in.pgm", "-x.pgm"], 2, "unrecognized arguments: -x.pgm"),
    (["--png-level", "10", "in.pgm", "out.png"], 2, "--png-level takes 0 to 9"),
    (["--memory-limit", "lots", "in.pgm", "out.pgm"], 2, "--memory-limit: invalid size value: 'lots'"),
    # The pipeline and the output are checked before the input is looked at.
    (["missing.pgm", "out.pgm", "threshold:99999999999"], 2, "threshold:99999999999"),
    (["missing.pgm", "out.pgm", "threshold:nonsense"], 2,
     "threshold:nonsense: thresh must be a whole number, or otsu, triangle, mean, not 'nonsense'"),
    (["missing.pgm", "out.xyz"], 2, "no writable image format ends in '.xyz'"),
    (["missing.pgm", "."], 2, ". is a folder"),
    (["missing.pgm", os.path.join("no-such-folder", "out.pgm")], 1, "no such folder"),
    (["missing.pgm", "n" * 252 + ".pgm"], 2, "its name is 256 bytes, and the file system takes at most 255"),
    (["--batch", "out", "missing.pgm", "smooth:9", "threshold:99999999999"], 2, "threshold:99999999999"),
    (["--batch", "out", "missing.pgm", "--format", "xyz"], 2, "no writable image format"),
    (["--batch", "out", "missing.pgm", "--format", "p" * 252], 2, "its name is"),
    (["--batch", "in.pgm", "missing.pgm"], 2, "that is a file"),
    (["--batch", "out", "--scheduler", "tls://127.0.0.1:9", "in.pgm"], 1, "cannot reach the scheduler"),
    (["--batch", "out", "--scheduler", "nonsense", "in.pgm"], 1, "cannot reach the scheduler"),
    (["--workers", "2", "in.pgm", "out.pgm"], 2, "only with --batch"),
]


def test_errors_are_one_line_and_write_nothing(folder):
    folder.write("in.pgm", pgm(IMAGE))
    folder.write("text.png", b"not an image\n")
    os.mkfifo(folder.path("fifo.pgm"))
    os.symlink("/dev/zero", folder.path("zero.pgm"))
    before = folder.listing()
    runs = [(arguments, status, said, folder.start(*arguments, preexec_fn=bound_memory))
            for arguments, status, said in ERRORS]
    try:
        for arguments, status, said, run in runs:
            _, stderr = run.communicate(timeout=60)
            assert run.returncode == status, (arguments, stderr)
            assert said in stderr.splitlines()[-1], (arguments, stderr)
            assert "Traceback" not in stderr, arguments
    finally:
        for _, _, _, run in runs:
            run.kill()
            run.communicate()
    assert folder.listing() == before


def test_memory_running_out_is_one_line(folder, monkeypatch):
    def exhausted(path):
        raise MemoryError()

    monkeypatch.setattr(files, "read_image", exhausted)
    monkeypatch.chdir(folder.root)
    folder.write("in.pgm", pgm(IMAGE))
    for arguments, line in [
            (["in.pgm", "out.pgm"], "veskdll-tool: error: out of memory while reading in.pgm\n"),
            (["--batch", "out", "--workers", "1", "in.pgm"], "[1/1] failed in.pgm: out of memory while reading in.pgm\n"),
    ]:
        stderr, stdout = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(stderr), contextlib.redirect_stdout(stdout):
            status = cli.main(arguments, prog="veskdll-tool")
        assert (status, stderr.getvalue()) == (1, line), arguments


def test_slow_stages_are_said_and_quick_ones_are_not():
    for pause, said in [(0.3, ["  smoothing ...", "  smoothing took"]), (0.0, [])]:
        stream = io.StringIO()
        with convert.Stage("smoothing", stream, delay=0.1):
            time.sleep(pause)
        lines = stream.getvalue().splitlines()
        # The time said is at least the pause, more on a busy machine.
        assert [line.rsplit(" ", 2)[0] if "took" in line else line for line in lines] == said
        if said:
            assert float(lines[-1].split()[-2]) >= pause


def test_help_lists_every_operation_from_the_table(folder):
    # The launcher in tools/, run under the installed command's name.
    command = folder.path("veskdll-tool")
    os.symlink(os.path.abspath(os.path.join(TOOLS, "veskdll_tool.py")), command)
    for run in ([sys.executable, command, "--help"], [sys.executable, "-m", "vesk_tool", "--help"]):
        done = subprocess.run(run, stdout=subprocess.PIPE, universal_newlines=True, env=environment(), check=True)
        assert done.stdout.startswith("usage: veskdll-tool "), done.stdout[:80]
        for row in operations.OPERATIONS:
            assert "\n    %s\n" % operations.call_form(row) in done.stdout, row.name
            for alias in row.aliases:
                assert alias in done.stdout, alias
        assert "\n    threshold:otsu|triangle|mean\n" in done.stdout


def test_a_disk_by_its_radius(folder):
    img = noise(30, 40)
    folder.write("in.pgm", pgm(img))
    done = folder.run("in.pgm", "out.pgm", "opening:disk,radius=2")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), vesk.opening(img, "disk", size=5))
    done = folder.run("in.pgm", "both.pgm", "opening:disk,5,radius=2")
    assert done.returncode == 2 and "give size or radius, not both: radius=2 is size=5" in done.stderr
