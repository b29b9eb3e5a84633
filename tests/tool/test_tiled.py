"""Large files through the tool's tiled path: the bytes of the whole-image
run, one-line errors that leave nothing behind, and bounded memory."""
import os
import resource
import signal
import struct
import subprocess

import numpy as np
import pytest
import vesk

from conftest import COMMAND, environment, noise, pgm, read_pgm

tifffile = pytest.importorskip("tifffile")

# 600 x 700 pixels at 3 bytes a pixel pass a limit of 1M, whose windows are
# under 100 pixels a side: the image takes many windows.
LIMIT = ["--memory-limit", "1M"]
STEPS = ["equalize", "smooth:5", "add:-30", "absdiff", "sobel", "threshold:otsu", "dilate", "distance_transform_edt",
         "histogram"]


def expected(image):
    edges = vesk.sobel(vesk.absdiff(vesk.add(vesk.smooth(vesk.equalize(image), 5), -30), image))
    distances = vesk.distance_transform_edt(vesk.dilate(vesk.threshold(edges, vesk.threshold_otsu(edges) + 1)))
    return np.minimum(np.rint(distances), 255).astype(np.uint8)


def written(path):
    if path.endswith(".pgm"):
        return read_pgm(path)
    if path.endswith(".zarr"):
        import zarr
        return zarr.open(path, mode="r")[:]
    return tifffile.imread(path)


def image_file(folder, name, image):
    if name.endswith(".pgm"):
        return folder.write(name, pgm(image))
    layout = {"rowsperstrip": 16} if name.startswith("strips") else {"tile": (64, 64)}
    tifffile.imwrite(folder.path(name), image, **layout)
    return folder.path(name)


@pytest.mark.parametrize("source, arguments, target", [
    ("in.tif", ["in.tif", "out.tif"], "out.tif"),
    ("strips.tif", ["strips.tif", "out.tiff"], "out.tiff"),
    ("in.pgm", ["in.pgm", "out.pgm"], "out.pgm"),
    ("in.tif", ["in.tif", "out.zarr"], "out.zarr"),
    ("in.tif", ["--batch", "out", "--format", "pgm", "in.tif"], os.path.join("out", "in.pgm")),
])
def test_large_files_give_the_whole_images_bytes(folder, source, arguments, target):
    if target.endswith(".zarr"):
        pytest.importorskip("zarr")
    image = noise(600, 700)
    image_file(folder, source, image)
    done = folder.run(*LIMIT, *arguments, *STEPS)
    assert done.returncode == 0, done.stderr
    assert "tiled path (1.2 MiB whole at 3 bytes a pixel is more than --memory-limit 1 MiB)" in done.stdout + \
        done.stderr
    np.testing.assert_array_equal(written(folder.path(target)), expected(image))
    assert " ".join(str(c) for c in vesk.histogram(expected(image))) in done.stdout + done.stderr


@pytest.mark.parametrize("source, target", [("in.tif", "out.tif"), ("strips.tif", "out.pgm"), ("in.pgm", "out.zarr")])
def test_16_bit_files_keep_their_levels_on_the_tiled_path(folder, source, target):
    if target.endswith(".zarr"):
        pytest.importorskip("zarr")
    image = np.random.RandomState(2).randint(0, 65536, (600, 700)).astype(np.uint16)
    image.flat[:6] = (0, 1, 255, 256, 65534, 65535)
    if source.endswith(".pgm"):
        folder.write(source, b"P5\n700 600\n65535\n" + image.astype(">u2").tobytes())
    else:
        image_file(folder, source, image)
    # 600 x 700 pixels at 6 bytes a pixel pass a limit of 2M.
    done = folder.run("--memory-limit", "2M", source, target)
    assert done.returncode == 0, done.stderr
    assert "600 pixels, 16-bit gray" in done.stdout
    assert "whole at 6 bytes a pixel is more than --memory-limit 2 MiB" in done.stdout + done.stderr
    found = written(folder.path(target))
    assert found.dtype == np.uint16
    np.testing.assert_array_equal(found, image)


# Point operations on 16-bit levels, then the automatic threshold's 8-bit mask.
STEPS_16 = ["lift", "stretch:1000,60000,300,65000", "equalize", "offset:-3000", "threshold2:500,64000", "threshold:otsu"]


def expected_16(image):
    levels = vesk.threshold2(vesk.offset(vesk.equalize(vesk.stretch(vesk.lift(image), 1000, 60000, 300, 65000)), -3000),
                             500, 64000)
    return vesk.threshold(levels, vesk.threshold_otsu(levels) + 1)


def test_16_bit_files_through_point_operations_and_a_threshold_on_both_paths(folder):
    image = (np.random.RandomState(5).normal(20000, 6000, (600, 700)).clip(0, 50000)).astype(np.uint16)
    image_file(folder, "in.tif", image)
    want = expected_16(image)
    assert 0 < np.count_nonzero(want) < want.size
    for limit, output in ((("--memory-limit", "2M"), "tiled.tif"), ((), "whole.tif")):
        done = folder.run(*limit, "in.tif", output, *STEPS_16)
        assert done.returncode == 0, done.stderr
        np.testing.assert_array_equal(written(folder.path(output)), want, err_msg=output)


def test_edges_come_out_as_0_255_levels_on_both_paths(folder):
    # vesk.canny's bool edges, written as a mask's levels whole and tiled.
    image = vesk.gaussian(noise(600, 700), 4)
    image_file(folder, "in.tif", image)
    want = np.where(vesk.canny(image, 1.5, 2, 6, l2=True), 255, 0).astype(np.uint8)
    assert 0 < np.count_nonzero(want) < want.size // 4
    for limit, output in ((LIMIT, "tiled.tif"), ((), "whole.tif")):
        done = folder.run(*limit, "in.tif", output, "canny:1.5,2,6,true")
        assert done.returncode == 0, done.stderr
        np.testing.assert_array_equal(written(folder.path(output)), want, err_msg=output)


def test_a_zarr_array_goes_through_the_tiled_path(folder):
    zarr = pytest.importorskip("zarr")
    image = noise(300, 200)
    zarr.open(folder.path("in.zarr"), mode="w", shape=image.shape, chunks=(64, 64), dtype=np.uint8)[:] = image
    done = folder.run("in.zarr", "out.pgm", "smooth:5")
    assert done.returncode == 0, done.stderr
    assert "tiled path (a zarr array)" in done.stdout
    np.testing.assert_array_equal(read_pgm(folder.path("out.pgm")), vesk.smooth(image, 5))


def damaged_tiff(path, fault):
    tifffile.imwrite(path, noise(600, 700), tile=(64, 64), compression="zlib")
    with tifffile.TiffFile(path) as tiff:
        offset, count = tiff.pages[0].dataoffsets[50], tiff.pages[0].databytecounts[50]
        offsets_entry = tiff.pages[0].tags["TileOffsets"].offset
    with open(path, "r+b") as handle:
        if fault == "truncated":
            handle.truncate(offset + count // 2)
        elif fault == "short table":  # TileOffsets said to hold 5 entries of 110
            handle.seek(offsets_entry + 4)
            handle.write(struct.pack("<I", 5))
        else:
            handle.seek(offset)
            handle.write(b"\xff" * count)


@pytest.mark.parametrize("name, fault, output, said", [
    ("cut.tif", "truncated", "out.tif", "error: cut.tif is truncated or corrupt: 60 of its 110 tiles end past the "
                                        "end"),
    ("bad.tif", "garbage", "out.tif", "bad.tif: segment 50 cannot be decoded"),
    ("bad.tif", "garbage", "out.zarr", "bad.tif: segment 50 cannot be decoded"),
    ("table.tif", "short table", "out.tif", "table.tif is corrupt: its 700 x 600 pixels take 110 tiles, and its tile "
                                            "table holds 5 offsets and 110 byte counts"),
    ("in.tif", None, "out.png", "cannot write out.png: in.tif is 1.2 MiB whole at 3 bytes a pixel is more than "
                                "--memory-limit 1 MiB, and the tiled path writes .tif, .tiff, .zarr, .pgm"),
])
def test_errors_are_one_line_and_leave_no_output(folder, name, fault, output, said):
    if fault:
        damaged_tiff(folder.path(name), fault)
    else:
        image_file(folder, name, noise(600, 700))
    before = folder.listing()
    done = folder.run(*LIMIT, name, output, "equalize", "sobel")
    assert done.returncode == 1, done.stderr
    assert said in done.stderr.splitlines()[-1]
    assert "Traceback" not in done.stderr
    assert folder.listing() == before


def test_only_a_zarr_array_is_replaced_by_a_zarr_array(folder):
    pytest.importorskip("zarr")
    image_file(folder, "in.tif", noise(60, 70))
    folder.write(os.path.join("notes.zarr", "notes.txt"), b"kept")
    done = folder.run("--overwrite", "in.tif", "notes.zarr", "sobel")
    assert done.returncode == 2, done.stderr
    assert "notes.zarr exists and is no zarr array" in done.stderr.splitlines()[-1]
    assert folder.listing("notes.zarr") == ["notes.txt"]
    done = folder.run("in.tif", "array.zarr", "sobel")
    assert done.returncode == 0, done.stderr
    done = folder.run("--overwrite", "in.tif", "array.zarr", "smooth:3")
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(written(folder.path("array.zarr")), vesk.smooth(noise(60, 70), 3))


def limited_file_size():
    """preexec_fn: files of at most 100 KB, and EFBIG rather than the signal past that."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))


def test_an_output_that_cannot_be_sized_is_named_and_leaves_nothing(folder):
    image_file(folder, "in.tif", noise(600, 700))
    before = folder.listing()
    done = folder.run(*LIMIT, "in.tif", "out.tif", "sobel", preexec_fn=limited_file_size)
    assert done.returncode == 1, done.stderr
    assert done.stderr.splitlines()[-1].endswith("error: cannot write out.tif: File too large")
    assert folder.listing() == before


@pytest.mark.slow
def test_a_file_of_gigabytes_stays_within_512_mb(folder):
    # A tiled BigTIFF of 2.5 GB, written tile by tile.
    side, tile = 50000, 512
    pattern = noise(tile, tile)
    tiles = (np.roll(pattern, index % 97) for index in range((side // tile + 1) ** 2))
    tifffile.imwrite(folder.path("in.tif"), tiles, shape=(side, side), dtype=np.uint8, tile=(tile, tile),
                     bigtiff=True)
    with open(folder.path("said"), "w") as said:
        process = subprocess.Popen(COMMAND + ["in.tif", "out.tif", "equalize", "smooth:5", "sobel", "threshold:40",
                                              "dilate"], cwd=folder.root, env=environment(), stdout=said,
                                   stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)  # this child's own peak
    output = folder.read("said").decode()
    assert os.waitstatus_to_exitcode(status) == 0, output
    assert "tiled path" in output
    assert usage.ru_maxrss * 1024 < 512 << 20
    with tifffile.TiffFile(folder.path("out.tif")) as tiff:
        assert tiff.pages[0].shape == (side, side)


COLOURMAP = (np.arange(768).reshape(3, 256) * 97 % 65536).astype(np.uint16)


def special_file(folder, name, image):
    """Files whose pixels are not their levels as stored, or whose header is long."""
    path = folder.path(name)
    if name == "white.tif":
        tifffile.imwrite(path, 255 - image, photometric="miniswhite", tile=(64, 64))
    elif name == "palette.tif":
        tifffile.imwrite(path, image, photometric="palette", colormap=COLOURMAP, tile=(64, 64))
    elif name == "lzw.tif":
        from PIL import Image
        Image.fromarray(image).save(path, compression="tiff_lzw")
    else:
        folder.write(name, b"P5\n#" + b"c" * 70000 + b"\n%d %d\n255\n" % image.shape[::-1] + image.tobytes())


@pytest.mark.parametrize("name", ["white.tif", "palette.tif", "lzw.tif", "comment.pgm"])
def test_both_paths_read_a_file_alike(folder, name):
    image = noise(600, 700)
    special_file(folder, name, image)
    whole = folder.run(name, "whole.pgm", "smooth:5")
    tiled = folder.run(*LIMIT, name, "tiled.pgm", "smooth:5")
    assert whole.returncode == 0 and tiled.returncode == 0, whole.stderr + tiled.stderr
    # What the file shows: 255 is white, a palette's colours give their luma.
    shown = {"palette.tif": vesk.imread(folder.path(name), as_gray=True)}.get(name, image)
    np.testing.assert_array_equal(read_pgm(folder.path("whole.pgm")), vesk.smooth(shown, 5))
    np.testing.assert_array_equal(read_pgm(folder.path("tiled.pgm")), read_pgm(folder.path("whole.pgm")))
    assert ("tiled path" in tiled.stdout) == (name != "lzw.tif"), tiled.stdout


def test_measure_writes_the_same_table_whole_and_tiled(folder):
    """--measure labels the result and writes its regions table, from the whole image and tiled."""
    import csv
    rng = np.random.RandomState(5)
    image = (vesk.gaussian(noise(600, 700), 6) > 127).astype(np.uint8) * 200 + rng.randint(0, 40, (600, 700)) \
        .astype(np.uint8)
    image_file(folder, "in.tif", image)
    steps = ["threshold:otsu", "fill_holes", "remove_small_objects:64"]
    whole = folder.run("--measure", "whole.csv", "in.tif", "whole.pgm", *steps)
    tiled = folder.run(*LIMIT, "--measure", "tiled.csv", "in.tif", "tiled.pgm", *steps)
    assert whole.returncode == 0 and tiled.returncode == 0, whole.stderr + tiled.stderr
    assert "tiled path" in tiled.stdout and "tiled path" not in whole.stdout
    assert folder.read("whole.csv") == folder.read("tiled.csv")
    mask = vesk.remove_small_objects(vesk.fill_holes(vesk.threshold(image, vesk.threshold_otsu(image) + 1)), 64)
    table = vesk.regions(vesk.label(mask)[0], image)
    with open(folder.path("whole.csv"), newline="") as stream:
        rows = list(csv.reader(stream))
    assert rows[0] == list(table)
    assert [float(row[rows[0].index("perimeter")]) for row in rows[1:]] == table["perimeter"].tolist()
    assert "wrote the regions table of %d components" % len(table["label"]) in whole.stdout
