"""The tiled path: a large image file read, run through the steps and written
window by window with vesk.dask, so that memory stays bounded whatever the
image's size.

A file takes it when vesk.dask can read it in tiles (a gray 8- or 16-bit TIFF,
tiled or in strips, classic or BigTIFF; a uint8 or uint16 zarr array; a binary
PGM of maxval 255 or 256..65535, row by row) and it is large: its pixels times WHOLE_IMAGE_BYTES exceed the memory
limit, or it holds more pixels than one vesk call takes. zarr arrays, read or
written, always take it. Every other file is read whole, as before.
"""
import math
import os
import re
import threading

import vesk

from . import files, operations
from .errors import ToolError

DEFAULT_MEMORY_LIMIT = 1 << 30
# Samples per pixel that the whole-image path holds at its peak: the decoder's
# copy or the input kept for a two-image step, the image, a step's scratch
# (bytes per pixel for 8-bit images, twice that for 16-bit ones).
WHOLE_IMAGE_BYTES = 3
# Samples (as above) per pixel of a window in flight: its source window with halos, the
# results along the chain, the writer's copy; with a share of the limit for
# the windows (the rest is the interpreter, numpy, dask and their buffers).
WINDOW_BYTES, WINDOW_SHARE = 16, 4
SMALLEST_WINDOW, LARGEST_WINDOW = 64, 2048
OUTPUT_SUFFIXES = (".tif", ".tiff", ".zarr", ".pgm")
_UNITS = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}
# One large file at a time in a batch: each one's windows already use every core.
_ONE_AT_A_TIME = threading.Lock()


def memory_size(text):
    """'512M', '1.5G', '800000' (bytes; K, M, G, T are powers of 1024), for argparse."""
    found = re.match(r"^\s*(\d+(?:\.\d*)?)\s*([kmgt]?)(?:i?b)?\s*$", text, re.IGNORECASE)
    if not found or float(found.group(1)) * _UNITS[found.group(2).lower()] < 1:
        raise ValueError(text)
    return int(float(found.group(1)) * _UNITS[found.group(2).lower()])


memory_size.__name__ = "size"  # argparse's word for a value it refuses


def shown(size):
    """1073741824 -> '1 GiB'."""
    for unit, scale in (("TiB", 1 << 40), ("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return "%.3g %s" % (size / scale, unit)
    return "%d bytes" % size


def is_zarr(path):
    return os.path.isdir(path) and os.path.exists(os.path.join(path, ".zarray"))


def layout(path):
    """(rows, cols), the (rows, cols) of the pieces that vesk.dask reads of
    the file at path and the bytes of a sample (1 or 2), or None for a file
    it cannot read in windows (vesk.probe says which, from the header alone)."""
    try:
        found = vesk.probe(path)
    except (OSError, ValueError, ImportError):  # the whole-image path reports the file
        return ((0, 0), (1, 1), 1) if is_zarr(path) else None  # a damaged zarr array: the tiled path says why
    if found.format == "ZARR" or found.windowed:
        return tuple(found.shape[:2]), tuple(found.segment or (1, 1)), found.dtype.itemsize
    return None


def takes_tiled_path(source, found, target, memory_limit):
    """Whether source, of layout found (None: not readable in tiles), goes to target by the tiled path."""
    if found is None:
        return False
    pixels = found[0][0] * found[0][1]
    return (_whole_bytes(found) > memory_limit or pixels > files.MAX_PIXELS or is_zarr(source)
            or files.output_format(target) == files.ZARR)


def check_target(target, why):
    if not target.lower().endswith(OUTPUT_SUFFIXES):
        raise ToolError("cannot write %s: %s, and the tiled path writes %s" % (target, why, ", ".join(OUTPUT_SUFFIXES)))


def window_chunks(found, memory_limit):
    """Blocks about as large as the memory limit allows (None: vesk.dask's
    own, about 2048 pixels a side): whole pieces of the file where they fit,
    else parts of them (a strip across a wide image is read once per block
    along it)."""
    threads = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    side = math.isqrt(memory_limit // WINDOW_SHARE // (threads * WINDOW_BYTES * found[2]))
    if side >= LARGEST_WINDOW:
        return None
    side = max(SMALLEST_WINDOW, side)
    return tuple(side // piece * piece if piece <= side else side for piece in found[1])


class TileProgress:
    """progress(done, total) of the tiles written, on stream: a tqdm bar on a
    terminal (when tqdm is installed), else a line at every tenth."""

    def __init__(self, stream, what):
        self.stream, self.what, self.bar, self.said = stream, what, None, 0
        self.tqdm = None
        if stream.isatty():
            try:
                from tqdm import tqdm
                self.tqdm = tqdm
            except ImportError:
                pass

    def __call__(self, done, total):
        if self.tqdm is not None:
            if self.bar is None:
                self.bar = self.tqdm(total=total, unit="tile", desc=self.what, file=self.stream, dynamic_ncols=True)
            self.bar.update(done - self.bar.n)
            return
        tenths = 10 * done // max(1, total)
        if tenths > self.said or done == total == 0:
            self.said = tenths
            self.stream.write("  %s: %d of %d tiles\n" % (self.what, done, total))
            self.stream.flush()

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _one_line(error):
    return " ".join(str(error).split()) or type(error).__name__


def convert(source, target, found, steps, say, stage, temporary, overwrite, memory_limit, stream, measure=None):
    """convert_file's work for a file that takes the tiled path (found: its
    layout); stream (or None) shows the tiles written."""
    import dask
    import vesk.dask as vd
    from vesk._file_writers import _remove, _replace  # vesk.dask's own: what it writes, it replaces

    if files.output_format(target) != files.ZARR:
        check_target(target, "%s is %s" % (source, _why(found, memory_limit)))
    chunks = window_chunks(found, memory_limit)
    # Written under the temporary name with the target's ending, which says the format.
    written = temporary + os.path.splitext(target)[1].lower()
    progress = TileProgress(stream, "writing %s" % target) if stream is not None else None
    with _ONE_AT_A_TIME, dask.config.set(scheduler="threads"):
        try:
            image = vd.imread(source, chunks, as_gray=True)
            rows, cols = image.shape
            say("read %s: %d x %d pixels, %d-bit gray" % (source, cols, rows, 8 * image.dtype.itemsize), False)
            say("tiled path (%s), in windows of %d x %d pixels"
                % (_why(found, memory_limit), image.chunks[0][0], image.chunks[1][0]), True)
            current = operations.run_pipeline(image, steps, say, stage, vd)
            try:
                vd.imwrite(written, current, progress=progress)
            except OSError as error:
                if error.filename != written:
                    raise
                raise ToolError("cannot write %s: %s" % (target, error.strerror or error)) from None
            if not overwrite and os.path.lexists(target):
                raise ToolError("%s exists (--overwrite replaces it)" % target)
            _replace(written, target)
            if measure is not None:
                with stage("measuring the regions"):
                    labels, count = vd.label(current)
                    files.write_table(measure, vd.regions(labels, image))
                say("wrote the regions table of %d components to %s" % (count, os.path.abspath(measure)), False)
        except (ValueError, OSError, RuntimeError) as error:
            # vesk.dask's messages name the file by its full path.
            raise ToolError(_one_line(error).replace(os.path.abspath(source), source)) from None
        finally:
            if progress is not None:
                progress.close()
            _remove(written)
    say("wrote %s" % os.path.abspath(target), False)


def _whole_bytes(found):
    return found[0][0] * found[0][1] * WHOLE_IMAGE_BYTES * found[2]


def _why(found, memory_limit):
    if _whole_bytes(found) > memory_limit:
        return "%s whole at %d bytes a pixel is more than --memory-limit %s" % (
            shown(_whole_bytes(found)), WHOLE_IMAGE_BYTES * found[2], shown(memory_limit))
    if found[0][0] * found[0][1] > files.MAX_PIXELS:
        return "more pixels than one vesk call takes"
    return "a zarr array"
