"""Whole image files: vesk.imread and vesk.imwrite.

PNG, JPEG, BMP and the rest of Pillow's formats go through Pillow; TIFF
through tifffile where it decodes the file's compression (the same reader
as vesk.dask.imread's, so both give the same pixels), else Pillow; PGM is
read and written here with numpy. Images of 8-bit (uint8) and 16-bit
(uint16) samples: gray ones as they are, colour ones (and colour palettes)
with as_gray=True, as their luma.
"""
import os
import struct
import uuid
import warnings
import zlib
from typing import Any

import numpy as np

from . import _checks
from ._files import (FILE_DTYPES, FileInfo, _Pgm, _TiffFile, colour_advice, pgm_header, pgm_header_bytes,
                     pillow_module, probe, tifffile_module)

# zlib's fastest level: PNG's deflate is the costliest step of writing by far.
DEFAULT_PNG_LEVEL = 1
# Rows of a PNG filtered and compressed at a time: the scratch stays in the cache.
_PNG_BLOCK = 1 << 20
LOSSY_FORMATS = frozenset({"JPEG", "MPO", "WEBP"})  # Pillow writes these lossily by default
_PGM_SUFFIXES = (".pgm", ".pnm")
_TIFF_SUFFIXES = (".tif", ".tiff")
# scikit-image's rgb2gray weights (ITU-R 709), for 16-bit colour.
_LUMA_709 = np.array([0.2125, 0.7154, 0.0721])


def imread(path: "os.PathLike[str] | str", *, as_gray: bool = False) -> "np.ndarray[Any, Any]":
    """The image of a PNG, JPEG, TIFF, PGM/PNM or BMP file (or another Pillow reads) as a
    new 2-D array: uint8 for 8-bit samples, uint16 for 16-bit ones (a 16-bit PNG, TIFF or
    PGM of maxval 256..65535, whose levels 0..maxval are kept as they are).

    A gray file is read as it is; one that stores white as 0 (a MINISWHITE
    TIFF) is inverted, so that 255 (65535) is white. A colour file (RGB, or a
    palette of colours) is refused unless ``as_gray=True``, which gives its
    luma: for 8-bit colour the ITU-R 601 luma ``(19595 R + 38470 G + 7471 B
    + 32768) >> 16``, the levels of Pillow's mode "L" (unchanged from earlier
    versions); for 16-bit colour (a TIFF) scikit-image's
    ``img_as_uint(rgb2gray(rgb))``, the ITU-R 709 luma ``0.2125 R + 0.7154 G
    + 0.0721 B`` rounded to uint16, since Pillow has no 16-bit colour and
    that is what ``skimage.io.imread(path, as_gray=True)`` gives there, in
    16 bits. A 16-bit colour PNG is refused: Pillow decodes it to 8 bits
    only. Files of other samples (int16, 32-bit, float: the message names
    the file and the type), zarr arrays (vesk.dask.imread reads them) and
    damaged or truncated files raise ValueError naming the file and what it
    holds.

    >>> import os, tempfile, numpy as np, vesk
    >>> path = os.path.join(tempfile.mkdtemp(), "ramp.png")
    >>> vesk.imwrite(path, np.arange(12, dtype=np.uint8).reshape(3, 4))
    >>> vesk.imread(path)[1]
    array([4, 5, 6, 7], dtype=uint8)
    """
    path = os.fspath(path)
    found = probe(path)
    if found.format == "ZARR":
        raise ValueError(f"{path} is a zarr array: read it with vesk.dask.imread (window by window)")
    if found.dtype not in FILE_DTYPES and not (found.dtype == np.bool_ and found.format != "TIFF"):
        raise ValueError(f"{path} holds {found.dtype.itemsize * 8}-bit samples of type {found.dtype}; "
                         "vesk.imread reads 8- and 16-bit images (uint8, uint16)")
    if found.colour and not as_gray:
        raise ValueError(f"{path} {colour_advice(found)}")
    wide_colour = found.colour and found.dtype == np.uint16
    if wide_colour and found.format != "TIFF":
        raise ValueError(f"{path} holds 16-bit colour, which Pillow decodes to 8 bits only: save it as a 16-bit "
                         "TIFF (vesk.imread gives its luma in 16 bits) or as 8-bit colour")
    if found.shape[0] * found.shape[1] > _checks.MAX_PIXELS:
        raise ValueError(f"{path} is {found.shape[1]} x {found.shape[0]} pixels: more than the 2**31 - 1 that "
                         "one vesk call takes (vesk.dask.imread reads TIFF, PGM and zarr files in windows)")
    window = (0, found.shape[0], 0, found.shape[1])
    if found.format == "PGM":
        return _read_pgm(path, found)
    if found.format == "TIFF":
        if found.windowed:
            return _whole(_TiffFile(path), window)
        if wide_colour:
            return _wide_luma(path)
        # Pillow decodes the compressions and colour layouts that tifffile alone does not.
        if not (found.colour or found.decoder == "Pillow"):
            raise ValueError(f"{path}: {found.note}")
    return _read_pillow(path, found)


def _whole(opened: Any, window: Any) -> "np.ndarray[Any, Any]":
    try:
        return opened.read(window)
    finally:
        opened.close()


def _wide_luma(path: str) -> "np.ndarray[Any, Any]":
    """The 16-bit colour TIFF at path as its luma (wide_luma)."""
    tifffile = tifffile_module()
    try:
        with tifffile.TiffFile(path) as tif:
            colour = (tif.series[0].pages[0] if tif.series else tif.pages[0]).asarray()
    except Exception as error:  # tifffile raises many kinds for a damaged file
        raise ValueError(f"{path} is truncated or damaged: TIFF decoding failed ({error})") from None
    if colour.ndim != 3 or colour.shape[2] < 3:
        raise ValueError(f"{path} holds samples of shape {colour.shape}, not RGB")
    return wide_luma(colour)


def wide_luma(colour: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    """16-bit RGB(A) samples (rows, cols, 3 or 4) as scikit-image's img_as_uint(rgb2gray(rgb)),
    the ITU-R 709 luma rounded to uint16, a block of rows at a time."""
    gray = np.empty(colour.shape[:2], np.uint16)
    step = max(1, (1 << 20) // max(1, colour.shape[1]))
    for top in range(0, colour.shape[0], step):
        # img_as_float's scale, rgb2gray's weights, img_as_uint's rounding, in their order.
        levels = np.multiply(colour[top:top + step, :, :3], 1.0 / 65535, dtype=np.float64) @ _LUMA_709
        levels *= 65535
        np.rint(levels, out=levels)
        np.clip(levels, 0, 65535, out=levels)
        gray[top:top + step] = levels
    return gray


def _read_pgm(path: str, found: FileInfo) -> "np.ndarray[Any, Any]":
    if found.compression != "text":
        return _whole(_Pgm(path), (0, found.shape[0], 0, found.shape[1]))
    with open(path, "rb") as handle:
        _, cols, rows, maxval, start = pgm_header(handle.fileno(), path)
        if maxval < 255:
            raise ValueError(f"{path} holds levels 0..{maxval}; vesk.imread reads PGM files of maxval 255 "
                             "(8-bit) or 256..65535 (16-bit)")
        handle.seek(start)
        words = handle.read().split()
    if len(words) < rows * cols:
        raise ValueError(f"{path} is truncated: its raster holds {len(words)} of its {cols} x {rows} samples")
    try:
        samples = np.array(words[:rows * cols], np.int64)
    except ValueError:
        raise ValueError(f"{path} is not a readable PGM image: its raster holds a word that is no level") from None
    if samples.min() < 0 or samples.max() > maxval:
        raise ValueError(f"{path} is not a readable PGM image: its raster holds levels outside 0..{maxval}")
    return samples.astype(found.dtype).reshape(rows, cols)


def _read_pillow(path: str, found: FileInfo) -> "np.ndarray[Any, Any]":
    image_module = pillow_module()
    try:
        with image_module.open(path) as picture:
            picture.load()
            if found.dtype == np.uint16:  # Pillow holds 16-bit levels in modes I;16 and (32-bit) I
                return np.asarray(picture).astype(np.uint16)
            gray = picture if picture.mode == "L" else picture.convert("L")
            return pillow_pixels(gray)
    except (OSError, SyntaxError, ValueError) as error:
        raise ValueError(f"{path} is truncated or damaged: {found.format} decoding failed ({error})") from None


def pillow_pixels(gray: Any) -> "np.ndarray[Any, Any]":
    """A loaded mode "L" picture's pixels as a new array. Pillow's own way out
    (tobytes) assembles them in 64 KiB pieces and costs more than decoding a
    PNG; a Pillow image over the array's memory takes them in one paste."""
    array = np.empty((gray.height, gray.width), np.uint8)
    try:
        shared = pillow_module().core.map_buffer(array, gray.size, "raw", 0, ("L", 0, 1))
        shared.paste(gray.im, (0, 0) + gray.size)
    except (AttributeError, TypeError, ValueError):  # a Pillow without these internals
        return np.array(gray)
    return array


# --- writing ----------------------------------------------------------------------------------


def imwrite(path: "os.PathLike[str] | str", img: Any, *, compression: Any = None) -> None:
    """Writes a 2-D uint8 or uint16 image to a file whose name's ending says the format: PNG,
    PGM/PNM (binary), TIFF, BMP, JPEG, or another that Pillow writes.

    A uint16 image is written in 16 bits: a 16-bit gray PNG, a 16-bit TIFF, a
    PGM of maxval 65535 (two big-endian bytes a sample); formats of 8-bit
    samples only (JPEG, BMP, GIF, WebP, ...) refuse it. vesk.imread reads
    every such file back as the same levels. A bool mask (canny's edges, a
    comparison such as ``img > t``) is written as 0/255 levels.

    The file is written under a temporary name in its folder and renamed
    once complete, so ``path`` never holds a partial file. compression: for
    PNG the zlib level, 0 (none) to 9 (smallest), 1 by default (the fastest
    that compresses); for TIFF None or "deflate"; for JPEG the quality, 1 to
    95 (Pillow's 75 by default). JPEG and WebP are lossy: the exact levels
    the operations give (a threshold's 0 and 255 among them) come back
    changed, and a warning says so.
    """
    image = file_image(img)
    path = os.fspath(path)
    suffix = os.path.splitext(path)[1].lower()
    folder = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(folder, f".{os.path.basename(path)}.{uuid.uuid4().hex[:12]}.part")
    writer = _writer(path, suffix, compression, image.dtype)
    try:
        with open(temporary, "xb") as handle:
            writer(handle, image)
        os.replace(temporary, path)
    finally:
        if os.path.lexists(temporary):
            os.remove(temporary)


def file_image(img: Any, name: str = "img") -> "np.ndarray[Any, Any]":
    """img as a C-contiguous 2-D uint8 or uint16 array, as the writers take it
    (a bool mask as 0/255 levels, as a mask's levels are everywhere here)."""
    if isinstance(img, np.ndarray) and img.dtype == np.bool_:
        img = img.astype(np.uint8) * np.uint8(255)
    if isinstance(img, np.ndarray) and img.dtype == np.uint16:
        if img.ndim == 3 and img.shape[2] == 1:
            img = img[:, :, 0]
        if img.ndim != 2:
            raise _checks.dimension_error(name, img.shape)
        return np.ascontiguousarray(img)
    return _checks.image(img, name)[0]


def _writer(path: str, suffix: str, compression: Any, dtype: "np.dtype[Any]") -> Any:
    """The function that writes an image of path's format (and of samples of dtype) to a file handle."""
    if suffix == ".png":
        level = DEFAULT_PNG_LEVEL if compression is None else compression
        if not isinstance(level, int) or isinstance(level, bool) or not 0 <= level <= 9:
            raise ValueError(f"compression for PNG is a zlib level 0..9, got {compression!r}")
        return lambda handle, image: write_png(handle, image, level)
    if suffix in _PGM_SUFFIXES:
        _no_compression(path, compression)
        return write_pgm
    if suffix in _TIFF_SUFFIXES:
        if compression not in (None, "deflate"):
            raise ValueError(f"compression for TIFF is None or 'deflate', got {compression!r}")
        tifffile = tifffile_module()
        return lambda handle, image: tifffile.imwrite(handle, image, photometric="minisblack",
                                                      compression="zlib" if compression else None)
    image_module = pillow_module()
    kind = image_module.registered_extensions().get(suffix)
    if kind is None or kind not in image_module.SAVE:
        raise ValueError(f"cannot write {path}: no writable image format ends in {suffix!r} (try .png or .pgm)")
    if dtype != np.uint8:
        raise ValueError(f"cannot write {path}: {kind} holds 8-bit samples, and the image is {dtype}; write it as "
                         ".png, .pgm or .tif (16-bit), or convert it first: (img >> 8).astype(np.uint8)")
    options = {}
    if kind in LOSSY_FORMATS:
        warnings.warn(lossy_warning(kind, "PNG or PGM"), stacklevel=3)
        if compression is not None:
            options["quality"] = compression
    else:
        _no_compression(path, compression)
    return lambda handle, image: image_module.fromarray(image).save(handle, format=kind, **options)


def _no_compression(path: str, compression: Any) -> None:
    if compression is not None:
        raise ValueError(f"{path}: its format takes no compression, got {compression!r}")


def lossy_warning(kind: str, remedy: str) -> str:
    """The warning for results written in a lossy format."""
    return (f"{kind} is lossy: the exact levels that the operations give (a threshold's 0 and 255 among them) "
            f"come back changed; {remedy} keeps them")


def write_pgm(handle: Any, image: "np.ndarray[Any, Any]") -> None:
    """A binary PGM file: maxval 255 for uint8, 65535 for uint16 (big-endian samples)."""
    handle.write(pgm_header_bytes(image.shape, image.dtype))
    handle.write(np.ascontiguousarray(image, image.dtype.newbyteorder(">")).data)


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(data, zlib.crc32(kind)))


def write_png(handle: Any, image: "np.ndarray[Any, Any]", level: int) -> None:
    """A gray PNG of the image's depth (8 or 16 bits), every row filtered as
    its difference from the row above ("Up"), compressed at zlib level, a
    block of rows at a time. The filter is one vector pass, where Pillow's
    choice of a filter per row costs more than the compression itself (see
    bench/batch_benchmark.py). The filter works on bytes: a 16-bit row is its
    big-endian bytes."""
    bits = 8 * image.dtype.itemsize
    if bits == 16:
        image = np.ascontiguousarray(image, ">u2").view(np.uint8).reshape(image.shape[0], -1)
    rows, cols = image.shape
    handle.write(b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", cols * 8 // bits, rows, bits,
                                                                         0, 0, 0, 0)))
    compressor = zlib.compressobj(level)
    block_rows = max(1, _PNG_BLOCK // max(1, cols))
    filtered = np.empty((min(rows, block_rows), cols + 1), np.uint8)
    filtered[:, 0] = 2  # the filter type "Up"
    for start in range(0, rows, block_rows):
        block = image[start:start + block_rows]
        part = filtered[:len(block)]
        if start:
            np.subtract(block, image[start - 1:start - 1 + len(block)], out=part[:, 1:])
        else:  # the first row has zeros above it
            part[0, 1:] = block[0]
            np.subtract(block[1:], block[:-1], out=part[1:, 1:])
        data = compressor.compress(part)
        if data:
            handle.write(_png_chunk(b"IDAT", data))
    handle.write(_png_chunk(b"IDAT", compressor.flush()) + _png_chunk(b"IEND", b""))
