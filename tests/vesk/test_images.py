"""vesk.imread, vesk.imwrite and vesk.probe: whole image files, and the same
pixels as vesk.dask.imread wherever both read a file."""
import os
import sys
import warnings

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

Image = pytest.importorskip("PIL.Image", reason="needs Debian's python3-pil")
tifffile = pytest.importorskip("tifffile", reason="needs Debian's python3-tifffile")

import vesk  # noqa: E402


def scene(shape=(37, 53), seed=5):
    """Smooth ramps and noise: compresses, and has every kind of neighbour."""
    rng = np.random.RandomState(seed)
    ramp = np.add.outer(np.arange(shape[0]) * 3, np.arange(shape[1]) * 2)
    return ((ramp + rng.randint(0, 40, shape)) % 256).astype(np.uint8)


def colour(shape=(37, 53)):
    return np.dstack([scene(shape, 1), scene(shape, 2), scene(shape, 3)])


COLOURMAP = (np.arange(768, dtype=np.uint16).reshape(3, 256) * 97 % 65536).astype(np.uint16)


# --- reading what others write ------------------------------------------------------------------

GRAY = scene()
# (file name, writer, what vesk.imread gives); every file is written by Pillow or tifffile.
WRITTEN = [
    ("gray.png", lambda p: Image.fromarray(GRAY).save(p), GRAY),
    ("gray.bmp", lambda p: Image.fromarray(GRAY).save(p), GRAY),
    ("gray.pgm", lambda p: Image.fromarray(GRAY).save(p), GRAY),
    ("gray.tif", lambda p: tifffile.imwrite(p, GRAY), GRAY),
    ("tiled.tif", lambda p: tifffile.imwrite(p, GRAY, tile=(16, 16), compression="zlib"), GRAY),
    ("lzw.tif", lambda p: Image.fromarray(GRAY).save(p, compression="tiff_lzw"), GRAY),
    ("packbits.tif", lambda p: Image.fromarray(GRAY).save(p, compression="packbits"), GRAY),
    ("white.tif", lambda p: tifffile.imwrite(p, 255 - GRAY, photometric="miniswhite"), GRAY),
    ("text.pgm", lambda p: p.write_bytes(b"P2\n# levels as words\n53 37\n255\n"
                                         + " ".join(map(str, GRAY.ravel())).encode()), GRAY),
    ("comment.pgm", lambda p: p.write_bytes(b"P5\n#" + b"c" * 70000 + b"\n53 37\n255\n" + GRAY.tobytes()), GRAY),
]


@pytest.mark.parametrize("name, write, expected", WRITTEN, ids=[row[0] for row in WRITTEN])
def test_reads_gray_files(tmp_path, name, write, expected):
    path = tmp_path / name
    write(path)
    np.testing.assert_array_equal(vesk.imread(path), expected)


def test_jpeg_reads_as_pillow_decodes_it(tmp_path):
    for name, picture in (("gray.jpg", GRAY), ("colour.jpg", colour())):
        Image.fromarray(picture).save(tmp_path / name, quality=90)
        expected = np.asarray(Image.open(tmp_path / name).convert("L"))
        np.testing.assert_array_equal(vesk.imread(tmp_path / name, as_gray=True), expected)


@pytest.mark.parametrize("name", ["colour.png", "colour.bmp", "colour.tif", "palette.png", "palette.tif"])
def test_colour_needs_as_gray_and_gives_pillows_luma(tmp_path, name):
    path = tmp_path / name
    if name == "palette.tif":
        tifffile.imwrite(path, GRAY, photometric="palette", colormap=COLOURMAP)
        rgb = (COLOURMAP >> 8).astype(np.uint8).T[GRAY]
    elif name == "palette.png":
        picture = Image.fromarray(GRAY, "P")
        picture.putpalette((COLOURMAP >> 8).astype(np.uint8).T.ravel().tolist())
        picture.save(path)
        rgb = (COLOURMAP >> 8).astype(np.uint8).T[GRAY]
    else:
        rgb = colour()
        Image.fromarray(rgb).save(path)
    with pytest.raises(ValueError, match=r"holds colour .*as_gray=True"):
        vesk.imread(path)
    expected = np.asarray(Image.fromarray(rgb).convert("L"))
    np.testing.assert_array_equal(vesk.imread(path, as_gray=True), expected)
    np.testing.assert_array_equal(vesk.imread(path, as_gray=True), np.asarray(Image.open(path).convert("L")))


def test_refused_files_say_what_they_hold(tmp_path):
    cases = [
        ("u16.png", lambda p: Image.fromarray(GRAY.astype(np.uint16) * 257).save(p), "16-bit samples"),
        ("u16.tif", lambda p: tifffile.imwrite(p, GRAY.astype(np.uint16)), "16-bit samples"),
        ("u16.pgm", lambda p: p.write_bytes(b"P5 2 1 65535\n\0\1\0\2"), "16-bit samples"),
        ("cut.png", lambda p: _cut(p), "truncated or damaged: PNG"),
        ("text.txt", lambda p: p.write_bytes(b"hello"), "not an image file that vesk reads"),
        ("pages.tif", lambda p: tifffile.imwrite(p, np.stack([GRAY] * 2), photometric="minisblack"), "2 pages"),
    ]
    for name, make, words in cases:
        make(tmp_path / name)
        with pytest.raises(ValueError, match=words):
            vesk.imread(tmp_path / name)
    os.mkfifo(tmp_path / "fifo.png")
    with pytest.raises(ValueError, match="not a regular file"):
        vesk.imread(tmp_path / "fifo.png")


def _cut(path):
    Image.fromarray(scene((300, 300))).save(path)
    data = path.read_bytes()
    path.write_bytes(data[: len(data) * 2 // 3])


# --- writing ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name", ["out.png", "out.pgm", "out.pnm", "out.tif", "out.bmp"])
def test_writes_what_others_read_exactly(tmp_path, name):
    path = tmp_path / name
    vesk.imwrite(path, GRAY)
    np.testing.assert_array_equal(np.asarray(Image.open(path)), GRAY)
    np.testing.assert_array_equal(vesk.imread(path), GRAY)
    assert os.listdir(tmp_path) == [name]  # no temporary file left


def test_png_compression_is_the_zlib_level(tmp_path):
    img = scene((256, 256))
    sizes = {}
    for level in (0, None, 9):
        vesk.imwrite(tmp_path / "out.png", img, compression=level)
        np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "out.png")), img)
        sizes[level] = os.path.getsize(tmp_path / "out.png")
    assert sizes[0] > sizes[None] > sizes[9]
    vesk.imwrite(tmp_path / "default.png", img)
    vesk.imwrite(tmp_path / "one.png", img, compression=1)
    assert (tmp_path / "one.png").read_bytes() == (tmp_path / "default.png").read_bytes()
    vesk.imwrite(tmp_path / "out.tif", img, compression="deflate")
    with tifffile.TiffFile(tmp_path / "out.tif") as tif:
        assert tif.pages[0].compression.name.endswith("DEFLATE")
        np.testing.assert_array_equal(tif.pages[0].asarray(), img)


def test_jpeg_writes_with_a_warning(tmp_path):
    with pytest.warns(UserWarning, match="JPEG is lossy"):
        vesk.imwrite(tmp_path / "out.jpg", GRAY, compression=95)
    assert np.abs(vesk.imread(tmp_path / "out.jpg").astype(int) - GRAY).max() < 40


def test_refused_writes_leave_nothing(tmp_path):
    cases = [
        (lambda: vesk.imwrite(tmp_path / "out.png", GRAY, compression=10), ValueError, "zlib level 0..9"),
        (lambda: vesk.imwrite(tmp_path / "out.tif", GRAY, compression="lzw"), ValueError, "'deflate'"),
        (lambda: vesk.imwrite(tmp_path / "out.pgm", GRAY, compression=1), ValueError, "no compression"),
        (lambda: vesk.imwrite(tmp_path / "out.xyz", GRAY), ValueError, "no writable image format"),
        (lambda: vesk.imwrite(tmp_path / "out.png", GRAY.astype(np.uint16)), TypeError, "uint16"),
        (lambda: vesk.imwrite(tmp_path / "out.png", colour()), ValueError, "2-D"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()
    assert os.listdir(tmp_path) == []


# --- probe, and one reader for the whole image and its windows ---------------------------------


def test_probe_says_layout_and_what_the_file_holds(tmp_path):
    tifffile.imwrite(tmp_path / "tiles.tif", GRAY, tile=(16, 32), compression="zlib", photometric="miniswhite")
    Image.fromarray(GRAY).save(tmp_path / "strips.tif", compression="tiff_lzw")
    Image.fromarray(colour()).save(tmp_path / "in.png")
    (tmp_path / "in.pgm").write_bytes(b"P5 53 37 255\n" + GRAY.tobytes())
    found = {name: vesk.probe(tmp_path / name) for name in ("tiles.tif", "strips.tif", "in.png", "in.pgm")}
    assert found["tiles.tif"][:8] == ("TIFF", "tiles", np.uint8, (37, 53), (16, 32), "miniswhite", "deflate", True)
    assert found["strips.tif"][:3] == ("TIFF", "strips", np.uint8) and found["strips.tif"].compression == "lzw"
    assert not found["strips.tif"].windowed and "imagecodecs" in found["strips.tif"].note
    assert found["in.png"][:4] == ("PNG", "whole", np.uint8, (37, 53, 3)) and found["in.png"].colour
    assert found["in.pgm"][:5] == ("PGM", "rows", np.uint8, (37, 53), (1, 53)) and found["in.pgm"].windowed


@pytest.mark.parametrize("name", ["white.tif", "palette.tif", "comment.pgm"])
def test_whole_and_windowed_reads_agree(tmp_path, name):
    vd = pytest.importorskip("vesk.dask", reason="needs Debian's python3-dask")
    path = tmp_path / name
    if name == "white.tif":
        tifffile.imwrite(path, GRAY, photometric="miniswhite", tile=(16, 16))
    elif name == "palette.tif":
        tifffile.imwrite(path, GRAY, photometric="palette", colormap=COLOURMAP, tile=(16, 16))
    else:
        path.write_bytes(b"P5\n#" + b"c" * 70000 + b"\n53 37\n255\n" + GRAY.tobytes())
    whole = vesk.imread(path, as_gray=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        windows = vd.imread(path, chunks=(10, 20), as_gray=True).compute()
    np.testing.assert_array_equal(windows, whole)
    np.testing.assert_array_equal(whole, np.asarray(Image.open(path).convert("L")))


def test_the_documented_example_runs():
    import doctest
    test = doctest.DocTestParser().get_doctest(vesk.imread.__doc__, {}, "vesk.imread", None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0 and test.examples
