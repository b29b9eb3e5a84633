"""vesk.dask.imread and imwrite (Python 3, needs Debian's python3-dask,
python3-tifffile and python3-zarr): round trips of 8- and 16-bit images, files
written by tifffile in tiles and strips (either byte order) read at any chunking, pipelines from files against the
whole-image vesk result, refused and damaged files, interrupted writes, and
(marked slow) a cluster reading by path and a file of more than 2**31 pixels
with the peak resident size of a file-to-file pipeline."""
import errno
import json
import os
import pickle
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import warnings
import zlib

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

da = pytest.importorskip("dask.array", reason="needs Debian's python3-dask")
tifffile = pytest.importorskip("tifffile", reason="needs Debian's python3-tifffile")
zarr = pytest.importorskip("zarr", reason="needs Debian's python3-zarr")
Image = pytest.importorskip("PIL.Image", reason="needs Debian's python3-pil")
import dask  # noqa: E402

import vesk  # noqa: E402
import vesk.dask as vd  # noqa: E402

from fresh_interpreters import child_environment  # noqa: E402

# smooth's size is the window's side.
BOX_5X5 = 5


def box(module, img):
    return module.smooth(img, BOX_5X5)


def pipeline(module, img):
    """The five-step pipeline of the file benchmark, through vesk or vesk.dask alike."""
    return module.dilate(module.threshold(module.sobel(box(module, module.equalize(img))), 40))


DTYPES = (np.uint8, np.uint16)
EDGES = (0, 1, 255, 256, 65534, 65535)


def noise(shape, seed=0, dtype=np.uint8):
    """Random levels of dtype; 16-bit ones start with the edge levels."""
    img = np.random.RandomState(seed).randint(0, np.iinfo(dtype).max + 1, shape).astype(dtype)
    if dtype == np.uint16:
        img.flat[:len(EDGES)] = EDGES
    return img


def photo(shape):
    """Smooth shading with a disc: the equalize, filters and threshold all have work."""
    rows, cols = np.ogrid[: shape[0], : shape[1]]
    disc = (rows - shape[0] / 2) ** 2 + (cols - shape[1] / 3) ** 2 < (min(shape) / 4) ** 2
    return ((rows + 2 * cols) % 180 + 60 * disc + (rows * 7 + cols * 13) % 9).astype(np.uint8)


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if ".part" in name)


# --- round trips and files from others ---------------------------------------------------------


WRITES = [
    ("plain.tif", {}, {"bigtiff": False, "compression": 1, "tile": (512, 512)}),
    ("deflate.tiff", {"compression": "deflate", "level": 1}, {"compression": 8}),
    ("big.tif", {"bigtiff": True, "tile": (256, 128)}, {"bigtiff": True, "tile": (256, 128)}),
    ("plain.zarr", {}, {"chunks": (512, 512), "compressor": None}),
    ("deflate.zarr", {"compression": "deflate", "tile": 256}, {"chunks": (256, 256), "compressor": "zlib"}),
    ("plain.pgm", {}, {}),
]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("name,options,expected", WRITES, ids=[w[0] for w in WRITES])
def test_round_trip(tmp_path, name, options, expected, dtype):
    img = noise((1000, 1300), dtype=dtype)
    img[400:, 700:] = 9  # a part that compresses
    path = tmp_path / name
    vd.imwrite(path, da.from_array(img, chunks=(300, 410)), **options)
    if name.endswith(".zarr"):
        stored = zarr.open(str(path), mode="r")
        assert stored.chunks == expected["chunks"] and stored.dtype == dtype
        assert (stored.compressor.codec_id if stored.compressor else None) == expected["compressor"]
        np.testing.assert_array_equal(stored[:], img)
    elif name.endswith(".pgm"):
        header = b"P5\n1300 1000\n%d\n" % np.iinfo(dtype).max  # 16 bits: maxval 65535, big-endian samples
        assert path.read_bytes()[:len(header)] == header
        raster = np.frombuffer(path.read_bytes()[len(header):], np.dtype(dtype).newbyteorder(">"))
        np.testing.assert_array_equal(raster.reshape(img.shape), img)
    else:
        with tifffile.TiffFile(path) as tif:  # an independent reader
            page = tif.pages[0]
            assert len(tif.pages) == 1 and page.is_tiled and page.photometric == 1 and page.dtype == dtype
            assert tif.is_bigtiff == expected.get("bigtiff", False)
            assert page.compression == expected.get("compression", 1)
            assert tuple(page.chunks) == expected.get("tile", (512, 512))
            np.testing.assert_array_equal(page.asarray(), img)
    back = vd.imread(path)
    assert back.dtype == dtype
    np.testing.assert_array_equal(back.compute(), img)
    assert leftovers(tmp_path) == []
    # Written again over the existing file or folder, from a lazy image read from it.
    vd.imwrite(path, back[::-1], **options)
    np.testing.assert_array_equal(vd.imread(path).compute(), img[::-1])
    assert leftovers(tmp_path) == [] and sorted(os.listdir(tmp_path)) == [name]


def test_libtiff_reads_the_written_files(tmp_path):
    vips = shutil.which("vips")
    if vips is None:
        pytest.skip("needs the vips tool (Debian's libvips-tools)")
    img = photo((700, 900))
    for options in ({}, {"compression": "deflate"}, {"bigtiff": True}):
        path = tmp_path / "out.tif"
        vd.imwrite(path, da.from_array(img, chunks=256), tile=256, **options)
        # vips runs without the sanitizer's preloaded runtime, which it does not survive.
        plain = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        run = subprocess.run([vips, "copy", str(path), str(tmp_path / "out.v")], capture_output=True, text=True,
                             env=plain, timeout=300)
        assert run.returncode == 0, run.stderr
        with open(tmp_path / "out.v", "rb") as handle:
            data = handle.read()
        # A .v file is a 64-byte header, then the pixels.
        np.testing.assert_array_equal(np.frombuffer(data, np.uint8, img.size, 64).reshape(img.shape), img, str(options))


# (how tifffile writes it, chunks to read with): tiles, strips (the last one
# short), compression, tiles and strips that cut through the image's edge,
# chunks that do not follow the tiles, and big-endian samples (16 bits).
FOREIGN = [
    ({"tile": (128, 64)}, None),
    ({"tile": (128, 64)}, (300, 410)),
    ({"tile": (128, 64), "compression": "zlib", "bigtiff": True}, (97, 1000)),
    ({"rowsperstrip": 64}, None),
    ({"rowsperstrip": 7, "compression": "zlib"}, (300, 410)),
    ({}, 1000),
    ({"tile": (64, 128), "byteorder": ">"}, (300, 410)),
    ({"rowsperstrip": 7, "byteorder": ">"}, (300, 410)),
    ({"rowsperstrip": 7, "byteorder": ">", "compression": "zlib"}, None),
]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("options,chunks", FOREIGN, ids=lambda v: str(v))
def test_reading_files_written_by_tifffile(tmp_path, options, chunks, dtype):
    img = noise((1000, 1300), seed=3, dtype=dtype)
    path = tmp_path / "in.tif"
    tifffile.imwrite(path, img, **options)
    lazy = vd.imread(path, chunks=chunks)
    assert lazy.dtype == dtype and lazy.shape == img.shape
    if chunks is None:  # blocks of whole tiles or strips, split only at the image's edge
        segment = (options.get("rowsperstrip", 0), img.shape[1]) if "rowsperstrip" in options else options["tile"]
        for sizes, side in zip(lazy.chunks, segment):
            assert all(size % side == 0 for size in sizes[:-1]), lazy.chunks
    np.testing.assert_array_equal(lazy.compute(), img)
    np.testing.assert_array_equal(lazy[517:611, 3:1299].compute(), img[517:611, 3:1299])
    np.testing.assert_array_equal(vesk.imread(path), img)  # the whole-image reader agrees


def test_16_bit_pgm_windows(tmp_path):
    """Big-endian samples from a hand-built raster at any window, a maxval of 1000 kept as
    its levels, a level above it named, and a 16-bit file cut short refused at open."""
    path = tmp_path / "in.pgm"
    path.write_bytes(b"P5\n3 2\n65535\n" + bytes([0, 0, 0, 1, 0, 255, 1, 0, 255, 254, 255, 255]))
    lazy = vd.imread(path, chunks=(1, 2))
    assert lazy.dtype == np.uint16
    np.testing.assert_array_equal(lazy.compute(), [[0, 1, 255], [256, 65534, 65535]])
    img = noise((50, 70), seed=4, dtype=np.uint16) % 1001
    path.write_bytes(b"P5 70 50 1000\n" + img.astype(">u2").tobytes())
    np.testing.assert_array_equal(vd.imread(path, chunks=(16, 32)).compute(), img)
    img[37, 5] = 1001
    path.write_bytes(b"P5 70 50 1000\n" + img.astype(">u2").tobytes())
    with pytest.raises(ValueError, match=re.escape(f"{path} is corrupt: rows 32..47 hold levels above its maxval 1000")):
        vd.imread(path, chunks=(16, 32)).compute()
    path.write_bytes(b"P5 70 50 1000\n" + img.astype(">u2").tobytes()[:-1])
    with pytest.raises(ValueError, match="need 7014 bytes, and it has 7013"):
        vd.imread(path)


# --- pipelines from files ----------------------------------------------------------------


PIPELINES = [
    ("the five steps", lambda m, x: pipeline(m, x)),
    ("stretch_auto, unsharp 9x9", lambda m, x: m.unsharp(m.stretch_auto(x, 0.2, 20), 9)),
    ("lift of erode, 31x31 mean", lambda m, x: m.smooth(m.lift(m.erode(m.threshold(x, 120))), 31)),
    ("two passes, two images", lambda m, x: m.absdiff(m.equalize(m.sobel(x)), m.equalize(box(m, x)))),
]


@pytest.mark.parametrize("label,build", PIPELINES, ids=[p[0] for p in PIPELINES])
def test_pipelines_from_files_match_the_whole_image(tmp_path, label, build):
    img = photo((900, 1100))
    path = tmp_path / "in.tif"
    tifffile.imwrite(path, img, tile=(128, 128))
    expected = build(vesk, img)
    for chunks in (None, (300, 410), 64):
        result = build(vd, vd.imread(path, chunks=chunks))
        np.testing.assert_array_equal(result.compute(), expected, err_msg=f"{label}, chunks {chunks}")
    out = tmp_path / "out.tif"
    vd.imwrite(out, build(vd, vd.imread(path, chunks=(300, 410))), tile=(128, 256))
    np.testing.assert_array_equal(tifffile.imread(out), expected)


def test_convert_runs_operation_rows_and_counts_tiles(tmp_path):
    img = photo((1000, 1100))
    source, target = tmp_path / "in.tif", tmp_path / "out.zarr"
    tifffile.imwrite(source, img, tile=(256, 256))
    calls = []
    operations = [("equalize",), ("smooth", BOX_5X5), ("sobel",), ("threshold", 40), ("dilate",)]
    vd.convert(source, target, operations, chunks=512, tile=256, progress=lambda done, total: calls.append((done, total)))
    np.testing.assert_array_equal(zarr.open(str(target), mode="r")[:], pipeline(vesk, img))
    tiles = 4 * 5
    assert calls[0] == (0, tiles) and calls[-1] == (tiles, tiles)
    # One call before the first window and one after each: blocks of 512 rows and cols are 2 x 3 windows.
    assert [done for done, _ in calls] == sorted(done for done, _ in calls) and len(calls) == 1 + 2 * 3
    with pytest.raises(ValueError, match="'histogram'"):
        vd.convert(source, target, [("histogram",)])


def test_convert_runs_16_bit_point_operations_and_a_threshold(tmp_path):
    img = (np.random.RandomState(6).normal(30000, 9000, (700, 900)).clip(0, 65535)).astype(np.uint16)
    img.flat[:6] = (0, 1, 255, 256, 65534, 65535)
    source = tmp_path / "in16.tif"
    tifffile.imwrite(source, img, tile=(256, 256), bigtiff=True)
    levels = [("stretch", 2000, 60000, 100, 65000), ("equalize",), ("linscale", 3, -7), ("lift",)]
    whole = vesk.lift(vesk.linscale(vesk.equalize(vesk.stretch(img, 2000, 60000, 100, 65000)), 3, -7))
    for steps, expected in ((levels, whole), (levels + [("threshold", 40000)], vesk.threshold(whole, 40000))):
        target = tmp_path / f"out{len(steps)}.tif"
        vd.convert(source, target, steps, chunks=(300, 250), tile=256)
        found = tifffile.imread(target)
        assert found.dtype == expected.dtype
        np.testing.assert_array_equal(found, expected)


MISSING = """
import sys
sys.modules[sys.argv[1]] = None
import numpy, vesk.dask as vd
try:
    vd.imread(sys.argv[2])
except ImportError as error:
    print(error)
"""


def test_missing_packages_are_named(tmp_path):
    tifffile.imwrite(tmp_path / "in.tif", noise((20, 30)))
    zarr.save_array(str(tmp_path / "in.zarr"), noise((20, 30)))
    for module, path in (("tifffile", "in.tif"), ("zarr", "in.zarr")):
        run = subprocess.run([sys.executable, "-c", MISSING, module, str(tmp_path / path)], env=child_environment(),
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert f"install Debian's python3-{module}" in run.stdout, run.stdout


# --- refused and damaged files -------------------------------------------------------------


def test_refused_pixel_types_and_layouts(tmp_path):
    gray = noise((40, 50))
    files = [
        ("i16.tif", lambda p: tifffile.imwrite(p, gray.astype(np.int16)), "i16.tif: it holds 16-bit pixels of type int16"),
        ("float.tif", lambda p: tifffile.imwrite(p, gray.astype(np.float32)), "32-bit pixels of type float32"),
        ("palette16.tif", lambda p: tifffile.imwrite(p, gray.astype(np.uint16), photometric="palette",
                                                     colormap=np.zeros((3, 65536), np.uint16)),
         "16-bit palette indexes"),
        ("rgb.tif", lambda p: tifffile.imwrite(p, np.dstack([gray] * 3), photometric="rgb"), "3 samples per pixel (RGB)"),
        ("pages.tif", lambda p: tifffile.imwrite(p, np.stack([gray] * 3), photometric="minisblack"), "3 pages"),
        ("two.tif", lambda p: [tifffile.imwrite(p, gray), tifffile.imwrite(p, gray[:10], append=True)], "2 images"),
        ("palette.tif", lambda p: tifffile.imwrite(p, gray, photometric="palette",
                                                   colormap=(np.arange(768).reshape(3, 256) * 97 % 65536).astype(np.uint16)),
         "holds colour (palette); .* as_gray=True"),
        ("in.png", lambda p: Image.fromarray(gray).save(p), "a PNG file, which cannot be read in parts: read it whole "
                                                            "with vesk.imread"),
        ("bits.tif", lambda p: tifffile.imwrite(p, gray > 100), "1-bit pixels of type bool"),
        ("i16.zarr", lambda p: zarr.save_array(str(p), gray.astype(np.int16)), "i16.zarr holds a zarr array of int16"),
        ("cube.zarr", lambda p: zarr.save_array(str(p), np.stack([gray] * 2)), "shape (2, 40, 50)"),
        ("group.zarr", lambda p: zarr.open_group(str(p), mode="w").create_dataset("x", data=gray), "zarr group"),
        ("low.pgm", lambda p: p.write_bytes(b"P5 50 40 100\n" + (gray % 101).tobytes()), "holds levels 0..100"),
        ("cut.pgm", lambda p: p.write_bytes(b"P5\n# cut\n50 40\n255\n" + gray.tobytes()[:1999]),
         "rows of 50 pixels need 2019 bytes, and it has 2018"),
        ("text.pgm", lambda p: p.write_bytes(b"P5\n50 forty\n255\n"), "its height is 'forty', not a positive"),
        ("p2.pgm", lambda p: p.write_bytes(b"P2\n2 1\n255\n1 2\n"), "is a text PGM file"),
    ]
    for name, make, words in files:
        path = tmp_path / name
        make(path)
        with pytest.raises(ValueError, match=words.replace("(", r"\(").replace(")", r"\)")):
            vd.imread(path)
    img = da.from_array(gray, chunks=16)
    writes = [
        (lambda: vd.imwrite(tmp_path / "out.png", img), ValueError, ".tif, .tiff .* .pgm"),
        (lambda: vd.imwrite(tmp_path / "out.tif", img, tile=100), ValueError, "multiples of 16"),
        (lambda: vd.imwrite(tmp_path / "out.tif", img, compression="lzw"), ValueError, "'deflate'"),
        (lambda: vd.imwrite(tmp_path / "out.tif", img[:0]), ValueError, "without pixels"),
        (lambda: vd.imwrite(tmp_path / "out.tif", img.astype(np.int16)), TypeError, "dtype int16"),
        (lambda: vd.imwrite(tmp_path / "out.pgm", img.astype(np.uint32)), TypeError, "dtype uint32"),
        (lambda: vd.imwrite(tmp_path / "out.tif", np.dstack([gray] * 3)), ValueError, "2-D"),
    ]
    for call, error, words in writes:
        with pytest.raises(error, match=words):
            call()
    assert not (tmp_path / "out.tif").exists() and leftovers(tmp_path) == []


DAMAGED = """
import json, os, sys
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import vesk.dask as vd
messages = {}
for name in sys.argv[1:]:
    try:
        vd.imread(name).sum().compute()
        messages[name] = None
    except ValueError as error:
        messages[name] = str(error)
print(json.dumps(messages))
"""


def test_truncated_and_corrupt_files_fail_clearly(tmp_path):
    img = noise((600, 700), seed=5)
    whole = tmp_path / "whole.tif"
    tifffile.imwrite(whole, img, tile=(128, 128), compression="zlib")
    data = whole.read_bytes()
    with tifffile.TiffFile(whole) as tif:
        offsets, counts = tif.pages[0].dataoffsets, tif.pages[0].databytecounts
    cases = {
        "truncated.tif": data[: offsets[-3]],  # the last tiles are missing
        "header.tif": data[:8],
        "garbage.tif": b"II*\0" + bytes(range(256)) * 4,
        "text.tif": b"not an image at all\n" * 10,
    }
    # One tile's deflate stream overwritten with other bytes.
    corrupt = bytearray(data)
    corrupt[offsets[7]: offsets[7] + counts[7]] = bytes(reversed(data[offsets[7]: offsets[7] + counts[7]]))
    cases["corrupt.tif"] = bytes(corrupt)
    for name, content in cases.items():
        (tmp_path / name).write_bytes(content)
    names = sorted(cases)
    # In a child with a time limit: a damaged file must fail, not hang.
    run = subprocess.run([sys.executable, "-c", DAMAGED] + [str(tmp_path / n) for n in names], env=child_environment(),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    messages = json.loads(run.stdout)
    expected = {"truncated.tif": "truncated or corrupt: 3 of its 30 tiles end past the end of the file",
                "header.tif": "not a TIFF file that can be read", "garbage.tif": "not a TIFF file that can be read",
                "text.tif": "not an image file that vesk reads", "corrupt.tif": "segment 7 cannot be decoded"}
    for name in names:
        assert messages[str(tmp_path / name)] is not None and expected[name] in messages[str(tmp_path / name)], name

    # A file changed after imread fails when its blocks are read.
    path = tmp_path / "changing.tif"
    path.write_bytes(data)
    lazy = vd.imread(path)
    time.sleep(0.01)
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises(ValueError, match="changed since it was opened"):
        lazy.compute()


def crafted_tiff(path, cols, rows, segments, *, compression=1, rowsperstrip=None, tile=None, offsets=None,
                 counts=None, bits=8):
    """A classic TIFF of one gray page of `bits` a sample, its segment table written as
    given: `segments` (bytes objects) stored one after another, and the
    table's offsets and counts (by default those of the segments; [] leaves
    the tag out)."""
    data = b"".join(segments)
    starts = list(np.cumsum([8] + [len(s) for s in segments])[:-1])
    offsets = starts if offsets is None else offsets
    counts = [len(s) for s in segments] if counts is None else counts
    table_at = 8 + len(data)
    tags = [(256, [cols]), (257, [rows]), (258, [bits]), (259, [compression]), (262, [1]), (277, [1])]
    if tile is None:
        tags += [(273, offsets), (278, [rowsperstrip or rows]), (279, counts)]
    else:
        tags += [(322, [tile[1]]), (323, [tile[0]]), (324, offsets), (325, counts)]
    tags = [(tag, values) for tag, values in tags if len(values)]
    values_at = table_at + 2 + 12 * len(tags) + 4
    entries, values = [], b""
    for tag, numbers in tags:
        packed = np.asarray(numbers, "<u4").tobytes()
        if len(numbers) == 1:
            entries.append(struct.pack("<HHI", tag, 4, 1) + packed)
        else:
            entries.append(struct.pack("<HHII", tag, 4, len(numbers), values_at + len(values)))
            values += packed
    ifd = struct.pack("<H", len(tags)) + b"".join(entries) + struct.pack("<I", 0)
    path.write_bytes(b"II*\0" + struct.pack("<I", table_at) + data + ifd + values)
    return path


# A 100 x 120 image in 64 x 64 tiles (2 x 2 of them), or in strips of 16 rows (7 of them).
SMALL = noise((100, 120), seed=8)
TILES = [np.pad(SMALL, ((0, 28), (0, 8)))[r: r + 64, c: c + 64].tobytes() for r in (0, 64) for c in (0, 64)]
STRIPS = [SMALL[r: r + 16].tobytes() for r in range(0, 100, 16)]
TABLES = [
    ("no TileOffsets", dict(tile=(64, 64), offsets=[]), "take 4 tiles, and its tile table holds 0 offsets and 4"),
    ("fewer offsets than counts", dict(tile=(64, 64), offsets=[8, 8]), "its tile table holds 2 offsets and 4 byte"),
    ("fewer strips than the rows", dict(rowsperstrip=16, counts=[1920] * 4), "take 7 strips, and its strip table holds"),
    ("tiles too short", dict(tile=(64, 64), counts=[100] * 4), "4 of its 4 tiles hold too few bytes"),
    ("8-bit strips declared 16-bit", dict(rowsperstrip=16, bits=16), "7 of its 7 strips hold too few bytes"),
    # Files of a few hundred bytes that declare 10**6 x 10**6 pixels.
    ("one huge strip", dict(cols=10**6, rows=10**6, segments=[bytes(100)]),
     "declares 1000000 x 1000000 pixels, and 1 of its 1 strips hold too few bytes"),
    ("one huge deflate strip", dict(cols=10**6, rows=10**6, compression=8, segments=[zlib.compress(bytes(4096))]),
     "declares 1000000 x 1000000 pixels, and 1 of its 1 strips hold too few bytes"),
]


@pytest.mark.parametrize("label,layout,said", TABLES, ids=[t[0] for t in TABLES])
def test_segment_tables_that_do_not_fit_the_image_are_refused_at_open(tmp_path, label, layout, said):
    layout = dict(layout)
    cols, rows = layout.pop("cols", 120), layout.pop("rows", 100)
    segments = layout.pop("segments", TILES if "tile" in layout else STRIPS)
    path = crafted_tiff(tmp_path / "damaged.tif", cols, rows, segments, **layout)
    with pytest.raises(ValueError, match=re.escape(f"{path} is corrupt: ") + ".*" + re.escape(said)):
        vd.imread(path)


def test_the_crafted_tiff_reads_as_tifffile_reads_it(tmp_path):
    """The fixture above makes readable files when its table is whole."""
    for segments, layout in ((TILES, dict(tile=(64, 64))), (STRIPS, dict(rowsperstrip=16))):
        path = crafted_tiff(tmp_path / "whole.tif", 120, 100, segments, **layout)
        np.testing.assert_array_equal(tifffile.imread(path), SMALL)
        np.testing.assert_array_equal(vd.imread(path).compute(), SMALL)


NOT_IMAGES = """
import json, os, sys
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import vesk.dask as vd
messages = {}
for name in sys.argv[1:]:
    try:
        vd.imread(name).sum().compute()
    except ValueError as error:
        messages[name] = str(error)
print(json.dumps(messages))
"""


def test_what_is_no_image_is_named_without_waiting(tmp_path):
    os.mkfifo(tmp_path / "fifo.tif")  # no writer: opening it to read would wait forever
    (tmp_path / "empty.zarr").mkdir()
    (tmp_path / "text.pgm").write_bytes(b"P2\n3 2\n255\n0 1 2\n3 4 5\n")
    (tmp_path / "colour.ppm").write_bytes(b"P6\n1 1\n255\n\0\0\0")
    cases = {"fifo.tif": "fifo.tif is not a regular file or a folder (a FIFO, device or socket)",
             "empty.zarr": "empty.zarr is a folder that holds no zarr array",
             "text.pgm": "text.pgm: it is a text PGM file (P2)",
             "colour.ppm": "colour.ppm: it is a PPM file"}
    names = [str(tmp_path / name) for name in cases]
    run = subprocess.run([sys.executable, "-c", NOT_IMAGES] + names, env=child_environment(), capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    messages = json.loads(run.stdout)
    for name, said in cases.items():
        assert said in messages.get(str(tmp_path / name), ""), (name, messages)


def test_a_damaged_zarr_chunk_is_named(tmp_path):
    path = tmp_path / "in.zarr"
    zarr.save_array(str(path), noise((300, 200)), chunks=(100, 100))  # blosc, zarr's default
    (path / "1.0").write_bytes(b"\xff" * 40)
    lazy = vd.imread(path, chunks=(150, 200))
    with pytest.raises(ValueError, match=re.escape(f"{path}: chunk (1, 0) in {path / '1.0'} cannot be read")):
        lazy.compute()


def test_a_zarr_array_declaring_a_huge_image_is_warned_of(tmp_path):
    path = str(tmp_path / "huge.zarr")
    zarr.open(path, mode="w", shape=(10**6, 10**6), chunks=(1000, 1000), dtype=np.uint8)  # metadata alone
    with pytest.warns(UserWarning, match="declares 1000000 x 1000000 pixels, more than 100000000000; the chunks"):
        assert vd.imread(path).shape == (10**6, 10**6)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with dask.config.set({"vesk.zarr-warning-pixels": 10**12}):
            vd.imread(path)


class CountedReads:
    """os.pread and os.preadv with each call's size recorded, returning at
    most `most` bytes a call (Linux returns at most 0x7ffff000)."""

    def __init__(self, monkeypatch, most=None):
        self.sizes, self.most = [], most
        pread, preadv = os.pread, os.preadv

        def capped_pread(fd, count, offset):
            self.sizes.append(count)
            return pread(fd, min(count, self.most or count), offset)

        def capped_preadv(fd, buffers, offset):
            (buffer,) = buffers
            self.sizes.append(len(buffer))
            return preadv(fd, [memoryview(buffer)[: self.most or len(buffer)]], offset)

        monkeypatch.setattr(os, "pread", capped_pread)
        monkeypatch.setattr(os, "preadv", capped_preadv)


READ_IN_PIECES = [
    ("in.tif", {"tile": (64, 64), "compression": "zlib"}),
    ("in.tif", {"compression": "zlib"}),
    ("in.tif", {}),
    ("in.tif", {"rowsperstrip": 100}),
    ("in.pgm", None),
]


@pytest.mark.parametrize("name,options", READ_IN_PIECES, ids=lambda v: str(v))
def test_segments_come_whole_from_reads_that_return_less(tmp_path, monkeypatch, name, options):
    img = noise((300, 500), seed=4)
    path = tmp_path / name
    if options is None:
        path.write_bytes(b"P5\n500 300\n255\n" + img.tobytes())
    else:
        tifffile.imwrite(path, img, **options)
    reads = CountedReads(monkeypatch, most=1000)
    np.testing.assert_array_equal(vd.imread(path).compute(), img)
    assert max(reads.sizes) > 1000


def test_strips_are_read_for_the_rows_a_window_needs(tmp_path, monkeypatch):
    img = noise((600, 700), seed=6)
    plain, packed = tmp_path / "plain.tif", tmp_path / "packed.tif"
    tifffile.imwrite(plain, img)  # one strip, uncompressed
    tifffile.imwrite(packed, img, compression="zlib", rowsperstrip=600)
    with tifffile.TiffFile(packed) as tif:
        (strip_bytes,) = tif.pages[0].databytecounts
    reads = CountedReads(monkeypatch)
    opened = vd.imread(packed, chunks=(100, 100))
    assert sum(reads.sizes) < 1000  # opening decodes nothing

    # An uncompressed strip: a window reads its own rows and columns.
    reads.sizes.clear()
    np.testing.assert_array_equal(vd.imread(plain, chunks=(50, 100))[100:110, 200:260].compute(), img[100:110, 200:260])
    assert sum(reads.sizes) <= 16 + 50 * 100  # the format's magic bytes, then the window's rows

    # A compressed strip: decoded once for all the windows along it.
    reads.sizes.clear()
    with dask.config.set(scheduler="synchronous"):
        np.testing.assert_array_equal(opened.compute(), img)
    assert reads.sizes.count(strip_bytes) == 1

    # Windows with halos, on threads, across strips of either kind.
    for options in ({"rowsperstrip": 48}, {"rowsperstrip": 48, "compression": "zlib"}):
        tifffile.imwrite(tmp_path / "strips.tif", img, **options)
        np.testing.assert_array_equal(vd.smooth(vd.imread(tmp_path / "strips.tif", chunks=(70, 90)), 5).compute(),
                                      vesk.smooth(img, 5))


# --- interrupted writes -----------------------------------------------------------------------


def failing_image(shape, chunks, bad_block):
    def block(block_info=None):
        if block_info[None]["chunk-location"] == bad_block:
            raise RuntimeError("the source failed")
        return np.full(block_info[None]["chunk-shape"], 7, np.uint8)

    return da.map_blocks(block, chunks=chunks, dtype=np.uint8, meta=np.empty((0, 0), np.uint8))


@pytest.mark.parametrize("name", ["out.tif", "out.zarr"])
def test_an_error_while_writing_leaves_the_old_file_and_no_temporary(tmp_path, name):
    path = tmp_path / name
    old = photo((300, 300))
    vd.imwrite(path, da.from_array(old, chunks=128), tile=128)
    img = failing_image((600, 640), ((128,) * 4 + (88,), (128,) * 5), (3, 2))
    with pytest.raises(RuntimeError, match="the source failed"):
        vd.imwrite(path, vd.sobel(img), tile=128)
    assert leftovers(tmp_path) == [] and sorted(os.listdir(tmp_path)) == [name]
    np.testing.assert_array_equal(vd.imread(path).compute(), old)
    with pytest.raises(RuntimeError, match="the source failed"):
        vd.imwrite(tmp_path / ("new" + name), vd.sobel(img), tile=128)
    assert sorted(os.listdir(tmp_path)) == [name]


def test_only_what_the_writer_writes_is_replaced(tmp_path):
    img = da.from_array(photo((200, 300)), chunks=128)
    folder = tmp_path / "scan.tif"  # a folder with a file's name
    folder.mkdir()
    (folder / "notes.txt").write_text("kept")
    not_an_array = tmp_path / "notes.zarr"
    not_an_array.mkdir()
    (not_an_array / "notes.txt").write_text("kept")
    an_array_and_more = tmp_path / "more.zarr"
    zarr.save_array(str(an_array_and_more), noise((20, 30)))
    (an_array_and_more / "notes.txt").write_text("kept")
    (tmp_path / "file.zarr").write_text("kept")
    refused = [(folder, "scan.tif is a folder: only a file is replaced by a file"),
               (not_an_array, "notes.zarr exists and is no zarr array"),
               (an_array_and_more, "more.zarr exists and is no zarr array (or holds more than one)"),
               (tmp_path / "file.zarr", "file.zarr exists and is no zarr array")]
    before = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    for path, said in refused:
        with pytest.raises(ValueError, match=re.escape(said)):
            vd.imwrite(path, img, tile=128)
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == before
    # A zarr array (also in nested chunk folders) is replaced by a zarr array.
    for layout in (".", "/"):
        array = tmp_path / f"array{len(layout)}.zarr"
        zarr.open(str(array), mode="w", shape=(20, 30), chunks=(10, 10), dtype=np.uint8,
                  dimension_separator=layout)[:] = noise((20, 30))
        vd.imwrite(array, img, tile=128)
        np.testing.assert_array_equal(vd.imread(array).compute(), img.compute())


FILE_SIZE_LIMIT = """
import os, sys
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import dask.array as da, numpy as np
import vesk.dask as vd
try:
    vd.imwrite(sys.argv[1], da.zeros((600, 700), dtype=np.uint8, chunks=256))
except OSError as error:
    print(error)
"""


def limited_file_size():
    """preexec_fn: files of at most 100 KB, and EFBIG rather than the signal past that."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))


@pytest.mark.parametrize("name", ["out.tif", "out.pgm"])
def test_a_file_that_cannot_be_sized_leaves_no_temporary_and_is_named(tmp_path, name):
    run = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMIT, str(tmp_path / name)], env=child_environment(),
                         capture_output=True, text=True, timeout=120, preexec_fn=limited_file_size)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == f"[Errno {errno.EFBIG}] File too large: '{tmp_path / name}'"
    assert os.listdir(tmp_path) == []


SLOW_WRITER = """
import os, sys, time
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import dask.array as da, numpy as np
import vesk.dask as vd

def block(block_info=None):
    time.sleep(0.05)
    return np.full(block_info[None]["chunk-shape"], 200, np.uint8)

img = da.map_blocks(block, chunks=((64,) * 40, (64,) * 40), dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
vd.imwrite(sys.argv[1], vd.threshold(img, 9), tile=64)
"""


@pytest.mark.parametrize("name", ["killed.tif", "killed.zarr"])
def test_killing_the_writer_leaves_nothing_under_the_final_name(tmp_path, name):
    path = tmp_path / name
    writer = subprocess.Popen([sys.executable, "-c", SLOW_WRITER, str(path)], env=child_environment())
    try:
        deadline = time.monotonic() + 60
        while not leftovers(tmp_path) and time.monotonic() < deadline and writer.poll() is None:
            time.sleep(0.02)
        assert leftovers(tmp_path), "the writer made no temporary file"
        time.sleep(0.5)  # some tiles written
        assert writer.poll() is None, "the writer finished before it could be killed"
        writer.send_signal(signal.SIGKILL)
        writer.wait(timeout=30)
    finally:
        if writer.poll() is None:
            writer.kill()
    assert not path.exists()
    # What is left is the temporary (named so), and it reads as no image.
    (temporary,) = leftovers(tmp_path)
    assert temporary.startswith("." + name + ".")
    if name.endswith(".tif"):
        with pytest.raises(ValueError):
            vd.imread(tmp_path / temporary)


# --- a cluster reads by path ------------------------------------------------------------------


@pytest.mark.slow
def test_distributed_workers_read_and_write_by_path(tmp_path, monkeypatch):
    distributed = pytest.importorskip("dask.distributed", reason="needs Debian's python3-distributed")
    img = photo((1500, 1300))
    source = tmp_path / "in.tif"
    tifffile.imwrite(source, img, tile=(256, 256))
    lazy = pipeline(vd, vd.imread(source, chunks=512))
    # The graph holds the path and parameters, not pixels: it is the same
    # few kilobytes per block whatever the image holds.
    graph_bytes = len(pickle.dumps(dict(lazy.__dask_graph__())))
    assert graph_bytes < 5000 * lazy.npartitions, graph_bytes
    for name, value in child_environment().items():
        monkeypatch.setenv(name, value)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        calls = []
        vd.imwrite(tmp_path / "out.tif", lazy, tile=256, compression="deflate", progress=lambda d, t: calls.append(d))
        vd.imwrite(tmp_path / "out.zarr", lazy, tile=256)
        counts = client.compute(vd.histogram(vd.imread(tmp_path / "out.tif")), sync=True)
    expected = pipeline(vesk, img)
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out.tif"), expected)
    np.testing.assert_array_equal(zarr.open(str(tmp_path / "out.zarr"), mode="r")[:], expected)
    np.testing.assert_array_equal(counts, vesk.histogram(expected))
    assert calls[-1] == 6 * 6 and leftovers(tmp_path) == []


# --- more than 2**31 pixels, tile by tile --------------------------------------------------------

BIG_SHAPE = (40000, 53700)  # 2,148,000,000 pixels
BIG_TILE = 512
A, B = 3, 5  # pixel (r, c) = (3 r + 5 c) mod 256 (mod 65536 for 16 bits)


def region(r0, r1, c0, c1, dtype=np.uint8):
    """The pattern's pixels in rows r0:r1, cols c0:c1 (the sums wrap modulo the dtype's range)."""
    levels = np.iinfo(dtype).max + 1
    rows = (A * np.arange(r0, r1, dtype=np.int64) % levels).astype(dtype)
    cols = (B * np.arange(c0, c1, dtype=np.int64) % levels).astype(dtype)
    return np.add.outer(rows, cols, dtype=dtype)


def big_counts():
    """The histogram in closed form: how many rows and cols fall in each residue mod 256."""
    def residues(size):
        return np.array([size // 256 + (k < size % 256) for k in range(256)], np.int64)

    levels = (A * np.arange(256)[:, None] + B * np.arange(256)[None, :]) % 256
    counts = np.zeros(256, np.int64)
    np.add.at(counts, levels.ravel(), np.outer(residues(BIG_SHAPE[0]), residues(BIG_SHAPE[1])).ravel())
    return counts


def write_pattern(path, shape, dtype=np.uint8):
    """The pattern in a tiled BigTIFF, written by tifffile tile by tile."""
    def tiles():
        for top in range(0, shape[0], BIG_TILE):
            for left in range(0, shape[1], BIG_TILE):
                yield region(top, top + BIG_TILE, left, left + BIG_TILE, dtype)

    tifffile.imwrite(path, tiles(), shape=shape, dtype=dtype, tile=(BIG_TILE, BIG_TILE), bigtiff=True)


def peak_of_child(script, *arguments):
    """Runs a Python child; its own peak resident bytes, from wait4 once it has ended."""
    child = subprocess.Popen([sys.executable, "-c", script, *arguments], env=child_environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.stdout.read(), child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert child.returncode == 0, err.decode()[-3000:]
    return usage.ru_maxrss * 1024, out


FILE_PIPELINE = """
import os, sys, time
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import vesk.dask as vd
started = time.perf_counter()
img = vd.imread(sys.argv[1])
vd.imwrite(sys.argv[2], vd.dilate(vd.threshold(vd.sobel(vd.smooth(vd.equalize(img), int(sys.argv[3]))), 40)))
print(round(time.perf_counter() - started, 1))
"""
# Read and written only: the operations take 8-bit images so far.
FILE_COPY = """
import os, sys, time
sys.path[:0] = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
import vesk.dask as vd
started = time.perf_counter()
vd.imwrite(sys.argv[2], vd.imread(sys.argv[1]))
print(round(time.perf_counter() - started, 1))
"""


def sample_windows(shape):
    """Windows to check: at the corners and edges, and across block and tile boundaries."""
    rows, cols = shape
    starts_r = [0, 2043, rows // 2 - 7, rows - 40]
    starts_c = [0, 2047, cols // 2 + 3, cols - 40]
    return [(r, min(rows, r + 40), c, min(cols, c + 40)) for r in starts_r for c in starts_c]


# (dtype, the child's pipeline, the output's rows r0:r1 from the pattern's rows top:bottom
# around them): 8 bits through the five steps, 16 bits read and written.
BIG_CASES = [
    (np.uint8, FILE_PIPELINE,
     lambda table, top, bottom, cols: vesk.dilate(vesk.threshold(vesk.sobel(vesk.smooth(
         table[region(top, bottom, 0, cols)], BOX_5X5)), 40))),
    (np.uint16, FILE_COPY, lambda table, top, bottom, cols: region(top, bottom, 0, cols, np.uint16)),
]


@pytest.mark.slow
@pytest.mark.parametrize("dtype,script,expected", BIG_CASES, ids=["uint8-pipeline", "uint16-read-write"])
def test_file_beyond_2_to_the_31_pixels(tmp_path, dtype, script, expected):
    """A 40000 x 53700 TIFF (2.15 GB at 8 bits, 4.3 GB at 16) written by
    tifffile tile by tile; at 8 bits its histogram against the closed form and
    equalize against the formula at sample windows. Then from file to file in
    a child process, the five-step pipeline at 8 bits, a read and a write at
    16 (the operations take 8 bits so far), the output checked row of tiles
    by row of tiles against whole-image vesk on the rows widened by the
    pipeline's reach. Bound, asserted: the child's peak resident size stays
    below 512 MB (the file is 2 or 4 GiB; about 100 MB here). Time budget:
    one to three minutes here, 10 minutes at most; it writes 4.3 or 8.6 GB to
    the temporary folder, hence slow."""
    source, target = tmp_path / "big.tif", tmp_path / "out.tif"
    try:
        write_pattern(source, BIG_SHAPE, dtype)
        rows, cols = BIG_SHAPE
        assert rows * cols > 2**31
        table = None
        if dtype == np.uint8:  # the level checks of the 8-bit operations
            counts = big_counts()
            assert counts.sum() == rows * cols
            img = vd.imread(source)
            windows = sample_windows(BIG_SHAPE)
            computed = dask.compute(vd.histogram(img),
                                    *[vd.equalize(img)[r0:r1, c0:c1] for r0, r1, c0, c1 in windows])
            np.testing.assert_array_equal(computed[0], counts)
            # equalize: level x becomes trunc(c(x) * float32(255 / n)) with the exact 64-bit n.
            scale = float(np.float32(255.0 / (rows * cols)))
            table = np.minimum(255, (np.cumsum(counts) * scale).astype(np.int64)).astype(np.uint8)
            for window, got in zip(windows, computed[1:]):
                np.testing.assert_array_equal(got, table[region(*window)], err_msg=str(window))

        peak, out = peak_of_child(script, str(source), str(target), str(BOX_5X5))
        seconds = float(out.decode().split()[-1])
        source.unlink()  # 2 or 4 GB less on the disk while the output is checked
        reach = 2 + 1 + 1 if script is FILE_PIPELINE else 0  # the 5 x 5 mean, Sobel, the 3 x 3 cross
        with tifffile.TiffFile(target) as tif:
            # BigTIFF is chosen only for files that could pass 4 GiB: the 16-bit one.
            assert tif.is_bigtiff == (dtype == np.uint16)
            assert tif.pages[0].shape == BIG_SHAPE and tif.pages[0].is_tiled and tif.pages[0].dtype == dtype
        # Every row of tiles, read by tifffile's own reader, against whole-image vesk on
        # the row widened by the pipeline's reach (whole rows: the image's own edges).
        stored = zarr.open(tifffile.imread(target, aszarr=True), mode="r")
        for r0 in range(0, rows, BIG_TILE):
            r1 = min(rows, r0 + BIG_TILE)
            top, bottom = max(0, r0 - reach), min(rows, r1 + reach)
            whole = expected(table, top, bottom, cols)
            np.testing.assert_array_equal(stored[r0:r1], whole[r0 - top: r1 - top], err_msg=f"rows {r0}:{r1}")
        print(f"2**31+ {np.dtype(dtype).name} file to file: {seconds} s, peak resident {peak >> 20} MB")
        if not os.environ.get("VESKDLL_SANITIZED"):  # the sanitizer's shadow memory adds to the peak
            assert peak < 512 * 2**20
    finally:  # pytest keeps the folders of the last runs
        for path in (source, target):
            if path.exists():
                path.unlink()


def test_file_pipeline_memory_does_not_grow_with_the_image(tmp_path):
    """A 10000 x 10000 file (100 MB) through the five steps in a child: above
    what its imports take, its peak resident size is a few windows, below
    the image itself; the slow test above checks the bound at 2**31 pixels."""
    source, target = tmp_path / "in.tif", tmp_path / "out.tif"
    write_pattern(source, (10000, 10000))
    imports, _ = peak_of_child("import os, sys\nsys.path[:0] = os.environ.get('PYTHONPATH', '').split(os.pathsep)\n"
                               "import vesk.dask, tifffile")
    peak, _ = peak_of_child(FILE_PIPELINE, str(source), str(target), str(BOX_5X5))
    np.testing.assert_array_equal(tifffile.imread(target), pipeline(vesk, region(0, 10000, 0, 10000)))
    if not os.environ.get("VESKDLL_SANITIZED"):
        assert peak - imports < 80 * 2**20, (peak >> 20, imports >> 20)


def test_a_plain_dask_source_is_held_a_few_rows_of_blocks_at_a_time(tmp_path):
    """Writing (and counting) takes a generated dask image's blocks a row at
    a time: at most about three rows of its blocks are alive at once, where
    dask's own order would hold most of them until the border windows run."""
    import threading
    import weakref
    alive, most, lock = [0], [0], threading.Lock()

    def gone():
        with lock:
            alive[0] -= 1

    def block(block_info=None):
        (r0, r1), (c0, c1) = block_info[None]["array-location"]
        made = region(r0, r1, c0, c1)
        with lock:
            alive[0] += 1
            most[0] = max(most[0], alive[0])
        weakref.finalize(made, gone)
        return made

    side, count = 64, 12
    img = da.map_blocks(block, chunks=((side,) * count,) * 2, dtype=np.uint8, meta=np.empty((0, 0), np.uint8))
    vd.imwrite(tmp_path / "out.tif", pipeline(vd, img), tile=64)
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out.tif"), pipeline(vesk, region(0, side * count, 0, side * count)))
    assert alive[0] == 0 and most[0] <= 3 * count + 2, most[0]
