"""vesk.imread, vesk.imwrite and vesk.probe: whole image files of 8- and
16-bit samples, and the same pixels as vesk.dask.imread wherever both read a
file."""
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
# 16-bit levels whose both bytes vary, with the edge levels at the start.
GRAY16 = (scene().astype(np.uint16) << 8) | scene(seed=6)
GRAY16.flat[:6] = (0, 1, 255, 256, 65534, 65535)
IMAGES = {"uint8": GRAY, "uint16": GRAY16}
BOTH, BYTE = ("uint8", "uint16"), ("uint8",)


def pgm(img, kind=b"P5", maxval=None, comment=b""):
    """A PGM file's bytes: maxval the dtype's largest level by default, samples big-endian."""
    maxval = np.iinfo(img.dtype).max if maxval is None else maxval
    head = b"%s\n%s%d %d\n%d\n" % (kind, comment, img.shape[1], img.shape[0], maxval)
    if kind == b"P2":
        return head + " ".join(map(str, img.ravel())).encode()
    return head + img.astype(">u2" if maxval > 255 else np.uint8).tobytes()


# (file name, writer of an image, the dtypes it is written in); every file is written by
# Pillow, tifffile or by hand, and vesk.imread gives the image back.
WRITTEN = [
    ("gray.png", lambda p, g: Image.fromarray(g).save(p), BOTH),  # 16 bits: Pillow's mode I;16
    ("gray.bmp", lambda p, g: Image.fromarray(g).save(p), BYTE),
    ("gray.pgm", lambda p, g: Image.fromarray(g).save(p), BYTE),
    ("gray.tif", lambda p, g: tifffile.imwrite(p, g), BOTH),
    ("tiled.tif", lambda p, g: tifffile.imwrite(p, g, tile=(16, 16), compression="zlib"), BOTH),
    ("big-endian.tif", lambda p, g: tifffile.imwrite(p, g, tile=(16, 16), byteorder=">"), BOTH),
    ("big-endian-strips.tif", lambda p, g: tifffile.imwrite(p, g, rowsperstrip=5, byteorder=">"), BOTH),
    ("lzw.tif", lambda p, g: Image.fromarray(g).save(p, compression="tiff_lzw"), BOTH),  # Pillow decodes it
    ("packbits.tif", lambda p, g: Image.fromarray(g).save(p, compression="packbits"), BOTH),
    ("white.tif", lambda p, g: tifffile.imwrite(p, np.iinfo(g.dtype).max - g, photometric="miniswhite"), BOTH),
    ("text.pgm", lambda p, g: p.write_bytes(pgm(g, b"P2", comment=b"# levels as words\n")), BOTH),
    ("comment.pgm", lambda p, g: p.write_bytes(pgm(g, comment=b"#" + b"c" * 70000 + b"\n")), BOTH),
]
READS = [(name, write, dtype) for name, write, dtypes in WRITTEN for dtype in dtypes]


@pytest.mark.parametrize("name, write, dtype", READS, ids=[f"{row[0]}-{row[2]}" for row in READS])
def test_reads_gray_files(tmp_path, name, write, dtype):
    path = tmp_path / name
    write(path, IMAGES[dtype])
    found = vesk.imread(path)
    assert found.dtype == dtype and vesk.probe(path).dtype == dtype
    np.testing.assert_array_equal(found, IMAGES[dtype])


def test_pgm_16_bit_samples_are_big_endian_levels_up_to_maxval(tmp_path):
    """A hand-built 16-bit raster, the levels of a maxval of 1000 kept as they are,
    8 bits up to maxval 255 and 16 from 256, and a 16-bit file cut short."""
    cases = [
        (b"P5\n3 2\n65535\n" + bytes([0, 0, 0, 1, 0, 255, 1, 0, 255, 254, 255, 255]),
         np.array([[0, 1, 255], [256, 65534, 65535]], np.uint16)),
        (b"P5 2 1 1000\n" + bytes([3, 232, 0, 7]), np.array([[1000, 7]], np.uint16)),
        (b"P5 2 1 256\n" + bytes([1, 0, 0, 255]), np.array([[256, 255]], np.uint16)),
        (b"P5 2 1 255\n" + bytes([255, 0]), np.array([[255, 0]], np.uint8)),
        (b"P2 2 1 1000\n1000 7", np.array([[1000, 7]], np.uint16)),
    ]
    for index, (data, expected) in enumerate(cases):
        path = tmp_path / f"{index}.pgm"
        path.write_bytes(data)
        found = vesk.imread(path)
        assert found.dtype == expected.dtype, data
        np.testing.assert_array_equal(found, expected, str(data))
    (tmp_path / "cut.pgm").write_bytes(b"P5 3 2 65535\n" + bytes(11))
    with pytest.raises(ValueError, match="cut.pgm is truncated: its 2 rows of 3 pixels need 25 bytes, and it has 24"):
        vesk.imread(tmp_path / "cut.pgm")
    (tmp_path / "over.pgm").write_bytes(b"P2 2 1 1000\n1001 7")
    with pytest.raises(ValueError, match="over.pgm .*levels outside 0..1000"):
        vesk.imread(tmp_path / "over.pgm")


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


def test_16_bit_colour_with_as_gray_gives_scikit_images_luma_in_16_bits(tmp_path):
    color = pytest.importorskip("skimage.color", reason="needs Debian's python3-skimage")
    util = pytest.importorskip("skimage.util")
    rgb = np.dstack([GRAY16, GRAY16[::-1], np.full_like(GRAY16, 65535)])
    rgb[0, :3] = [[0, 0, 0], [65535, 65535, 65535], [1, 256, 65534]]
    tifffile.imwrite(tmp_path / "rgb.tif", rgb, photometric="rgb")
    with pytest.raises(ValueError, match=r"holds colour .*as_gray=True"):
        vesk.imread(tmp_path / "rgb.tif")
    found = vesk.imread(tmp_path / "rgb.tif", as_gray=True)
    assert found.dtype == np.uint16
    np.testing.assert_array_equal(found, util.img_as_uint(color.rgb2gray(rgb)))
    cv2 = pytest.importorskip("cv2", reason="needs Debian's python3-opencv")
    cv2.imwrite(str(tmp_path / "rgb.png"), rgb)
    with pytest.raises(ValueError, match="rgb.png holds 16-bit colour, which Pillow decodes to 8 bits only"):
        vesk.imread(tmp_path / "rgb.png", as_gray=True)


def test_refused_files_say_what_they_hold(tmp_path):
    cases = [
        ("i16.tif", lambda p: tifffile.imwrite(p, GRAY.astype(np.int16)), "i16.tif holds 16-bit samples of type int16"),
        ("f32.tif", lambda p: tifffile.imwrite(p, GRAY.astype(np.float32)), "f32.tif holds 32-bit samples of type float32"),
        ("low.pgm", lambda p: p.write_bytes(b"P2 2 1 100\n1 2"), "low.pgm holds levels 0..100"),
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


OUTPUTS = [(name, dtype) for name, dtypes in (("out.png", BOTH), ("out.pgm", BOTH), ("out.pnm", BOTH),
                                               ("out.tif", BOTH), ("out.bmp", BYTE)) for dtype in dtypes]


@pytest.mark.parametrize("name, dtype", OUTPUTS, ids=[f"{name}-{dtype}" for name, dtype in OUTPUTS])
def test_writes_what_others_read_exactly(tmp_path, name, dtype):
    path = tmp_path / name
    img = IMAGES[dtype]
    vesk.imwrite(path, img)
    np.testing.assert_array_equal(np.asarray(Image.open(path)), img)  # 16 bits: Pillow's modes I and I;16
    if name.endswith(".tif"):
        np.testing.assert_array_equal(tifffile.imread(path), img)
    back = vesk.imread(path)
    assert back.dtype == dtype
    np.testing.assert_array_equal(back, img)
    assert os.listdir(tmp_path) == [name]  # no temporary file left
    # What was read, written again, is the same file.
    vesk.imwrite(tmp_path / ("again" + name[3:]), back)
    assert (tmp_path / ("again" + name[3:])).read_bytes() == path.read_bytes()


@pytest.mark.parametrize("name", ["mask.png", "mask.pgm", "mask.tif"])
def test_a_bool_mask_is_written_as_0_255_levels(tmp_path, name):
    mask = IMAGES["uint8"] > 100
    vesk.imwrite(tmp_path / name, mask)
    np.testing.assert_array_equal(vesk.imread(tmp_path / name), np.where(mask, 255, 0))


def test_16_bit_pgm_is_maxval_65535_and_big_endian(tmp_path):
    vesk.imwrite(tmp_path / "out.pgm", np.array([[0, 1, 255], [256, 65534, 65535]], np.uint16))
    assert (tmp_path / "out.pgm").read_bytes() == b"P5\n3 2\n65535\n" + bytes([0, 0, 0, 1, 0, 255, 1, 0, 255, 254,
                                                                                 255, 255])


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
        (lambda: vesk.imwrite(tmp_path / "out.bmp", GRAY16), ValueError, "BMP holds 8-bit samples, and the image is "
                                                                         "uint16; write it as .png, .pgm or .tif"),
        (lambda: vesk.imwrite(tmp_path / "out.jpg", GRAY16), ValueError, "JPEG holds 8-bit samples"),
        (lambda: vesk.imwrite(tmp_path / "out.png", GRAY.astype(np.int16)), TypeError, "int16"),
        (lambda: vesk.imwrite(tmp_path / "out.png", GRAY.astype(np.uint32)), TypeError, "uint32"),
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
    (tmp_path / "16.pgm").write_bytes(pgm(GRAY16, maxval=4095))
    tifffile.imwrite(tmp_path / "16.tif", GRAY16, rowsperstrip=8, byteorder=">")
    Image.fromarray(GRAY16).save(tmp_path / "16.png")
    found = {name: vesk.probe(tmp_path / name)
             for name in ("tiles.tif", "strips.tif", "in.png", "in.pgm", "16.pgm", "16.tif", "16.png")}
    assert found["tiles.tif"][:8] == ("TIFF", "tiles", np.uint8, (37, 53), (16, 32), "miniswhite", "deflate", True)
    assert found["strips.tif"][:3] == ("TIFF", "strips", np.uint8) and found["strips.tif"].compression == "lzw"
    assert not found["strips.tif"].windowed and "imagecodecs" in found["strips.tif"].note
    assert found["in.png"][:4] == ("PNG", "whole", np.uint8, (37, 53, 3)) and found["in.png"].colour
    assert found["in.pgm"][:5] == ("PGM", "rows", np.uint8, (37, 53), (1, 53)) and found["in.pgm"].windowed
    assert found["16.pgm"][:5] == ("PGM", "rows", np.uint16, (37, 53), (1, 53)) and found["16.pgm"].windowed
    assert found["16.tif"][:5] == ("TIFF", "strips", np.uint16, (37, 53), (8, 53)) and found["16.tif"].windowed
    assert found["16.png"][:5] == ("PNG", "whole", np.uint16, (37, 53), None)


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
