"""Image files: any image read as a 2-D uint8 or uint16 array, and an array written.

8-bit images are read as uint8 and 16-bit ones (unsigned) as uint16, their
levels as they are; other sample types (signed, 32-bit, floating-point) are
converted to 8-bit gray, said in a note. PGM (P2 and P5, 8 or 16 bits, any
maxval) is read and written here with numpy and needs nothing else; PNG is
written here too, in 8 or 16 bits. Other formats go
through Pillow, and TIFF through tifffile where Pillow cannot read it or
cannot tell its sample type.
Only regular files are read, and a PGM's raster only as far as its header
says. An output is written under a short hidden temporary name in its folder
and renamed when complete, so that no partial file ever has an output's name.

Everything here works on whole images: read_image returns one array and
write_image takes one.
"""
import math
import os
import stat
import warnings

import numpy as np
from vesk._checks import MAX_PIXELS  # the most that one vesk call takes
from vesk._files import FILE_DTYPES  # the sample types read and written as they are
# vesk's own writers and Pillow's way out, and what the tool says of them (batch and cli use
# LOSSY_FORMATS, the formats Pillow writes lossily, and lossy_warning; DEFAULT_PNG_LEVEL is
# zlib's level, weighed in bench/batch_benchmark.py).
from vesk._images import (DEFAULT_PNG_LEVEL, LOSSY_FORMATS, lossy_warning,  # noqa: F401
                          pillow_pixels, wide_luma, write_pgm, write_png)

from .errors import EXIT_USAGE, ToolError

# What a folder given to --batch contributes: files with these endings.
IMAGE_EXTENSIONS = {".pgm", ".pnm", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".gif", ".webp"}
PGM = "PGM"  # format names are Pillow's; these two are written here
ZARR = "ZARR"
_OWN_FORMATS = {".pgm": PGM, ".png": "PNG"}
WIDE_FORMATS = (PGM, "PNG", "TIFF", ZARR)  # the output formats that hold 16-bit samples
PILLOW_BLOCKS = 8  # blocks of memory (16 MiB each) that Pillow keeps for the next image
CHUNK = 1 << 20  # samples scaled at a time: the scratch stays in the cache
TEMPORARY_PREFIX, TEMPORARY_SUFFIX = ".vesk-", ".part"
TIFF_MAGIC = (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")
_SPECIAL_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
                  (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


def pillow(purpose):
    """PIL.Image, or a ToolError saying how to install it."""
    try:
        from PIL import Image
    except ImportError:
        raise ToolError("%s needs Pillow (Debian: apt-get install python3-pil); PGM works without it" % purpose) from None
    # The tool's own limit applies: the most pixels that vesk takes.
    Image.MAX_IMAGE_PIXELS = None
    # Pillow returns each image's memory at once; kept for the next image of
    # a batch, it spares the faults of touching fresh memory, which cost more
    # than decoding a PNG (see bench/batch_benchmark.py).
    if "PILLOW_BLOCKS_MAX" not in os.environ and hasattr(Image.core, "set_blocks_max"):
        Image.core.set_blocks_max(PILLOW_BLOCKS)
    return Image


def _tifffile():
    try:
        import tifffile
    except ImportError:
        return None
    return tifffile


# --- what a path is -------------------------------------------------------------


def _special_kind(mode):
    """None for a regular file's mode, else what the file is ('a FIFO')."""
    if stat.S_ISREG(mode):
        return None
    return next((name for test, name in _SPECIAL_KINDS if test(mode)), "not a regular file")


def special_file(path):
    """What path is if it is no regular file ('a FIFO', following links); None
    for a regular file and for a path that does not exist."""
    try:
        return _special_kind(os.stat(path).st_mode)
    except OSError:
        return None


def open_regular(path):
    """path opened for reading, refused unless it is a regular file. The open
    itself does not wait: a FIFO without a writer would block it."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        raise ToolError("no such file: %s" % path) from None
    except OSError as error:
        raise ToolError("cannot read %s: %s" % (path, error.strerror or error)) from None
    kind = _special_kind(os.fstat(descriptor).st_mode)
    if kind is not None:
        os.close(descriptor)
        raise ToolError("%s is %s, not a regular file" % (path, kind))
    os.set_blocking(descriptor, True)
    return os.fdopen(descriptor, "rb")


# --- reading ----------------------------------------------------------------------


def read_image(path):
    """The image file at path as a writable 2-D uint8 or uint16 array, and the
    conversion made to get there (None for gray as it was). What vesk.imread
    reads (8- and 16-bit files), it reads, as vesk.dask.imread does on the
    tiled path; the rest (signed, floating-point, several pages) is converted
    here."""
    with open_regular(path) as handle:
        try:
            head = handle.read(4)
            if head[:2] in (b"P2", b"P5"):
                return _read_pgm(handle, path)
            found = _probed(path)
            # A 16-bit colour PNG Pillow decodes to 8 bits only: it goes to Pillow as such below.
            if found is not None and found.dtype in FILE_DTYPES and (
                    found.format != "TIFF" or found.windowed or found.colour or found.decoder == "Pillow") and \
                    not (found.dtype == np.uint16 and found.colour and found.format != "TIFF"):
                return _read_with_vesk(path, found)
            handle.seek(0)
            return _read_other(handle, head[:4] in TIFF_MAGIC, path)
        except OSError as error:
            raise ToolError("cannot read %s: %s" % (path, error.strerror or error)) from None


def _probed(path):
    """vesk.probe's word on path, or None where it has none (the tool's readers say why)."""
    import vesk
    try:
        return vesk.probe(path)
    except (ValueError, ImportError):
        return None


def _read_with_vesk(path, found):
    import vesk
    if found.decoder == "Pillow":
        pillow("reading %s" % os.path.basename(path))  # the tool's settings for Pillow
    _check_size(found.shape[0], found.shape[1], path)
    try:
        image = vesk.imread(path, as_gray=True)
    except ValueError as error:
        raise ToolError(str(error)) from None
    bits = 8 * image.dtype.itemsize
    if found.colour:
        return image, "%s converted to %d-bit gray" % ("RGB" if found.photometric == "rgb" else found.photometric,
                                                       bits)
    if found.photometric == "miniswhite":
        return image, "white-is-zero gray (MINISWHITE) inverted to %d-bit gray" % bits
    return image, None


def _check_size(rows, cols, path):
    if rows * cols > MAX_PIXELS:
        raise ToolError("%s is %d x %d pixels: more than the 2**31 - 1 that one vesk call takes" % (path, cols, rows))


def _read_pgm(handle, path):
    from vesk._files import pgm_header
    try:
        kind, cols, rows, maxval, start = pgm_header(handle.fileno(), path)
    except ValueError as error:
        raise ToolError(str(error)) from None
    _check_size(rows, cols, path)
    image = np.empty((rows, cols), np.uint16 if maxval > 255 else np.uint8)
    handle.seek(start)
    source = handle
    if kind == b"P5":
        got = _read_p5(source, image.reshape(-1), maxval)
    else:
        got = _read_p2(source, image.reshape(-1), maxval, path)
    if got < image.size:
        raise ToolError("%s is not a readable PGM image: its raster holds %d of its %d x %d samples"
                        % (path, got, cols, rows))
    if maxval >= 255:
        return image, None
    return image, "gray levels 0..%d scaled to 8-bit gray" % maxval


def _scale_into(target, samples, maxval, scratch):
    """target = min(maxval, samples), scaled to 0..255 for a maxval below 255, in the scratch's width."""
    work = scratch[:len(samples)]
    np.copyto(work, samples, casting="unsafe")
    np.minimum(work, maxval, out=work)
    if maxval < 255:
        work *= 255
        work //= maxval
    np.copyto(target, work, casting="unsafe")


def _read_p5(source, flat, maxval):
    """Reads the raster into flat (16-bit levels as they are, 8-bit ones scaled to 0..255);
    returns the samples read."""
    if maxval == 255:
        return source.readinto(flat)
    chunk = np.empty(min(flat.size, CHUNK), ">u2" if maxval > 255 else np.uint8)
    scratch = np.empty(chunk.size, np.uint32)
    done = 0
    while done < flat.size:
        part = chunk[:min(chunk.size, flat.size - done)]
        got = source.readinto(part) // part.itemsize
        _scale_into(flat[done:done + got], part[:got], maxval, scratch)
        done += got
        if got < part.size:
            break
    return done


def _read_p2(source, flat, maxval, path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # numpy's word on text it stops parsing at
        samples = np.fromstring(source.read(), np.int64, sep=" ")[:flat.size]
    if samples.size and samples.min() < 0:
        raise ToolError("%s is not a readable PGM image: its raster holds a negative sample" % path)
    _scale_into(flat[:samples.size], samples, maxval, np.empty(samples.size, np.int64))
    return samples.size


def _read_other(handle, is_tiff, path):
    Image = pillow("reading %s" % os.path.basename(path))
    tifffile = _tifffile() if is_tiff else None
    try:
        picture = Image.open(handle)
        _check_size(picture.height, picture.width, path)
        # Pillow gives 16-bit signed and 32-bit unsigned samples as 32-bit signed ones.
        if tifffile is not None and picture.mode in ("I", "F"):
            return _read_tiff(tifffile, handle, path)
        picture.load()
    except (MemoryError, ToolError):
        raise
    except Exception as error:  # Pillow raises many kinds for a damaged or foreign file
        if tifffile is not None:
            return _read_tiff(tifffile, handle, path)
        raise ToolError("%s is not an image Pillow can read: %s" % (path, error)) from None
    return _from_pillow(picture)


def _from_pillow(picture):
    if picture.mode in ("I;16", "I;16B", "I;16L", "I;16N", "I", "F"):
        samples = np.asarray(picture)
        if picture.format == "PNG":  # Pillow holds a PNG's 16-bit levels in 32 bits
            samples = samples.astype(np.uint16)
        return to_gray(samples)
    gray = picture if picture.mode == "L" else picture.convert("L")
    conversion = None if picture.mode == "L" else "%s converted to 8-bit gray" % picture.mode
    return pillow_pixels(gray), conversion


def _read_tiff(tifffile, handle, path):
    handle.seek(0)
    try:
        with tifffile.TiffFile(handle, name=os.path.basename(path)) as tiff:
            series = tiff.series[0]
            if len(series.shape) > 2 and series.shape[-1] not in (3, 4):
                pages = tiff.pages[0]
                note = "the first of %d pages" % len(tiff.pages)
                samples = pages.asarray()
            else:
                note, samples = None, series.asarray()
    except MemoryError:
        raise
    except Exception as error:  # tifffile too raises many kinds
        raise ToolError("%s is not a TIFF image that Pillow or tifffile can read: %s" % (path, error)) from None
    _check_size(samples.shape[0], samples.shape[1] if samples.ndim > 1 else 1, path)
    image, conversion = to_gray(samples)
    return image, "; ".join(filter(None, [note, conversion])) or None


# --- conversion to 8-bit gray -----------------------------------------------------


def depth(image):
    """'8-bit gray' or '16-bit gray': what an image read as it was holds."""
    return "%d-bit gray" % (8 * image.dtype.itemsize)


def sample_type(dtype):
    """'32-bit signed integer', '16-bit', '64-bit floating-point' ..."""
    kinds = {"u": "", "i": " signed integer", "f": " floating-point", "b": " boolean"}
    if dtype.kind == "u" and dtype.itemsize > 2:
        return "%d-bit unsigned integer" % (8 * dtype.itemsize)
    return "%d-bit%s" % (8 * dtype.itemsize, kinds.get(dtype.kind, " " + dtype.name))


def to_gray(samples):
    """Gray (2-D) or colour (rows, cols, 3 or 4) samples of any numeric type
    as a 2-D uint8 or uint16 array, and the conversion made (None if none was).
    8- and 16-bit levels stay as they are (colour as its luma in the same
    depth, as vesk.imread gives it); other types are scaled from their
    lowest to their highest level onto 0..255."""
    kind = sample_type(samples.dtype)
    if samples.ndim == 3 and samples.shape[-1] in (3, 4):
        colour = samples[..., :3]
        if samples.dtype == np.uint8:  # Pillow's own weights and rounding
            weighted = (colour[..., 0] * np.uint32(19595) + colour[..., 1] * np.uint32(38470)
                        + colour[..., 2] * np.uint32(7471) + np.uint32(0x8000)) >> 16
            return weighted.astype(np.uint8), "RGB converted to 8-bit gray"
        if samples.dtype == np.uint16:
            return wide_luma(colour), "16-bit RGB converted to 16-bit gray"
        gray, low, high = _rescaled(colour @ np.array([0.299, 0.587, 0.114]))
        return gray, "%s RGB converted to gray, levels %.6g..%.6g scaled to 8-bit gray" % (kind, low, high)
    if samples.ndim != 2:
        raise ToolError("an image of shape %s is neither gray nor colour" % (samples.shape,))
    if samples.dtype in FILE_DTYPES:
        return np.require(samples, samples.dtype.newbyteorder("="), requirements=["C", "W"]), None
    if samples.dtype == np.bool_:
        return samples.astype(np.uint8) * np.uint8(255), "black and white converted to 8-bit gray"
    if samples.dtype.kind not in "uif":
        raise ToolError("samples of type %s are not gray levels" % samples.dtype)
    gray, low, high = _rescaled(samples)
    return gray, "%s gray, levels %.6g..%.6g scaled to 8-bit gray" % (kind, low, high)


def _rescaled(samples):
    """samples mapped linearly from their lowest and highest level onto 0..255
    (truncated), chunk by chunk; and those two levels."""
    low, high = float(np.nanmin(samples)), float(np.nanmax(samples))
    span = high - low if high > low else math.inf  # one level: all 0
    gray = np.empty(samples.shape, np.uint8)
    flat_in, flat_out = samples.reshape(-1), gray.reshape(-1)
    for start in range(0, flat_in.size, CHUNK):
        part = flat_in[start:start + CHUNK].astype(np.float64)
        part -= low
        part *= 255.0
        part /= span
        np.nan_to_num(part, copy=False)
        np.copyto(flat_out[start:start + CHUNK], part, casting="unsafe")
    return gray, low, high


# --- writing ----------------------------------------------------------------------


def output_format(path):
    """The format that writes path, by Pillow's name, from its ending."""
    extension = os.path.splitext(path)[1].lower()
    if extension in _OWN_FORMATS:
        return _OWN_FORMATS[extension]
    if extension == ".zarr":  # a folder that vesk.dask writes, on the tiled path
        return ZARR
    Image = pillow("writing %s" % os.path.basename(path))
    kind = Image.registered_extensions().get(extension)
    if kind is None or kind not in Image.SAVE:
        raise ToolError("cannot write %s: no writable image format ends in %r (try .png or .pgm)"
                        % (path, extension), EXIT_USAGE)
    return kind


def temporary_path(folder, tag):
    """Where an output is written before it is complete: a hidden name of a
    fixed length in the output's folder (tag: 16 hex digits)."""
    return os.path.join(folder, TEMPORARY_PREFIX + tag + TEMPORARY_SUFFIX)


def _existing_ancestor(folder):
    while not os.path.isdir(folder) and os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
    return folder


def check_output_name(path):
    """Refuses an output name longer than its folder's file system takes."""
    name = os.fsencode(os.path.basename(path))
    folder = _existing_ancestor(os.path.dirname(os.path.abspath(path)))
    try:
        limit = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = 255
    if len(name) > limit:
        raise ToolError("cannot write %s: its name is %d bytes, and the file system takes at most %d"
                        % (path, len(name), limit), EXIT_USAGE)


def check_folder_writable(folder, tag):
    """Makes and removes a temporary file in folder: whether outputs can be
    written there, as the one who runs the tool (access() says yes to root
    where the file system says no)."""
    probe = temporary_path(folder, tag)
    try:
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
        os.remove(probe)
    except OSError as error:
        raise ToolError("cannot write into %s: %s" % (folder, error.strerror or error)) from None


def check_output(path, tag):
    """Whether an image can be written at path, checked before any input is
    read; returns its format. tag names the trial file (16 hex digits)."""
    if os.path.isdir(path) and os.path.splitext(path)[1].lower() != ".zarr":
        raise ToolError("%s is a folder: name an output file, or write many with --batch %s INPUT ..."
                        % (path, path), EXIT_USAGE)
    if os.path.splitext(path)[1].lower() == ".zarr" and os.path.lexists(path):
        from vesk._file_writers import check_replaceable  # what vesk.dask.imwrite itself replaces
        try:
            check_replaceable(path)
        except ValueError as error:
            raise ToolError(str(error), EXIT_USAGE) from None
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ToolError("cannot write %s: no such folder %s" % (path, folder))
    check_output_name(path)
    kind = output_format(path)
    check_folder_writable(folder, tag)
    return kind


def for_format(image, kind):
    """image as the output format kind holds it, and the conversion made (None if none):
    16-bit levels keep their high byte in a format of 8-bit samples (JPEG, BMP, ...)."""
    if image.dtype == np.uint8 or kind in WIDE_FORMATS:
        return image, None
    return (image >> 8).astype(np.uint8), "16-bit result written as 8-bit gray (high byte): %s holds 8 bits" % kind


def write_image(image, path, temporary, overwrite=True, png_level=DEFAULT_PNG_LEVEL):
    """Writes image (uint8, or uint16 in a format that holds it: see for_format) to
    temporary, then renames it to path: path never holds a partial image. Without
    overwrite, an existing path is refused."""
    kind = output_format(path)
    try:
        with open(temporary, "xb") as handle:
            if kind == PGM:
                write_pgm(handle, image)
            elif kind == "PNG":
                write_png(handle, image, png_level)
            else:
                pillow("writing %s" % os.path.basename(path)).fromarray(image).save(handle, format=kind)
        if not overwrite and os.path.exists(path):
            raise ToolError("%s exists (--overwrite replaces it)" % path)
        os.replace(temporary, path)
    except (OSError, ValueError, KeyError) as error:
        raise ToolError("cannot write %s: %s" % (path, getattr(error, "strerror", None) or error)) from None
    finally:
        if os.path.lexists(temporary):
            os.remove(temporary)


def write_table(path, table):
    """A dict of equal-length columns as CSV: a header of the column names, then
    a line per row, floats written in full (repr)."""
    import csv
    try:
        with open(path, "w", newline="") as stream:
            writer = csv.writer(stream)
            writer.writerow(list(table))
            writer.writerows(zip(*(column.tolist() for column in table.values())))
    except OSError as error:
        raise ToolError("cannot write %s: %s" % (path, error.strerror or error)) from None
