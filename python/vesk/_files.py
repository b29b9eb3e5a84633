"""Tiled image files for vesk.dask: imread here, imwrite and convert in
_file_writers.

Reading is lazy: ``imread`` returns a dask array whose blocks read their own
windows from the file by its path, tile by tile, so a task holds the tiles of
its window only and a dask graph holds the path, never pixels. TIFF files
(tiled or in strips, classic or BigTIFF, any compression tifffile decodes)
are read with Debian's python3-tifffile; zarr arrays with python3-zarr; binary
PGM files (P5, 8-bit) row by row with numpy alone.

Writing streams: ``imwrite`` computes the image window by window (windows
aligned to the file's tiles) and every task writes its own tiles, in any
order, to a temporary file beside the target, renamed to the target once
complete. Uncompressed TIFF tiles sit at fixed places, so tasks write them
without any lock; compressed tiles are appended under a file lock and the
tile table follows at the end. A PGM file's rows sit at fixed places too, and
tasks write their windows' parts of them. The TIFF writer is this module's own (tifffile
writes tiles only in row order, which would make a parallel computation keep
its out-of-order tiles in memory).

Only gray 8-bit images: one page (or one image with reduced-resolution
levels, whose full resolution is read), one sample per pixel.
"""
import os
import re
import struct
import threading
from collections import OrderedDict
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

import dask.array as da

from . import _tiles

TIFF_SUFFIXES = (".tif", ".tiff", ".btf", ".tf8")
# Blocks of about this side (a multiple of the file's tiles) by default.
_WINDOW_SIDE = 2048
# Strips span the width: blocks of whole strips with about this many pixels.
_STRIP_BLOCK_PIXELS = 4 << 20


def tifffile_module() -> Any:
    try:
        import tifffile
    except ImportError as error:
        raise ImportError("reading TIFF files needs tifffile: install Debian's python3-tifffile "
                          "(apt-get install python3-tifffile)") from error
    return tifffile


def zarr_module() -> Any:
    try:
        import zarr
    except ImportError as error:
        raise ImportError("zarr files need zarr: install Debian's python3-zarr "
                          "(apt-get install python3-zarr)") from error
    return zarr


# --- opened files, once per process --------------------------------------------------------
# Tasks name files by path; each process (a worker of a cluster too) opens a
# file once and keeps it while it is among the most recently used.

_OPENED: "OrderedDict[Tuple[Any, ...], Any]" = OrderedDict()
_OPENED_LOCK = threading.Lock()
_OPENED_MOST = 16


def _opened(token: Tuple[Any, ...], open_file: Callable[[], Any]) -> Any:
    """The opened file of token (path, size, time), opened by open_file() if not yet."""
    stat = os.stat(token[0])
    if (stat.st_size, stat.st_mtime_ns) != token[1:]:
        raise ValueError(f"{token[0]} has changed since it was opened for this image")
    with _OPENED_LOCK:
        found = _OPENED.get(token)
        if found is not None:
            _OPENED.move_to_end(token)
            return found
    found = open_file()
    with _OPENED_LOCK:
        _OPENED[token] = found
        while len(_OPENED) > _OPENED_MOST:
            _OPENED.popitem(last=False)[1].close()
    return found


def _token(path: str) -> Tuple[Any, ...]:
    stat = os.stat(path)
    return (path, stat.st_size, stat.st_mtime_ns)


class _TiffFile:
    """The segments (tiles or strips) of a gray 8-bit TIFF image, read with pread."""

    def __init__(self, path: str) -> None:
        tifffile = tifffile_module()
        try:
            with tifffile.TiffFile(path) as tif:
                series = tif.series
                page = series[0].pages[0] if series else tif.pages[0]
                held = _held(series, page)
                self.offsets = np.asarray(page.dataoffsets, np.int64)
                self.counts = np.asarray(page.databytecounts, np.int64)
        except (tifffile.TiffFileError, struct.error, IndexError, KeyError, ValueError, OSError) as error:
            raise ValueError(f"{path} is not a TIFF file that can be read: {error}") from error
        if held:
            raise ValueError(f"{path} holds {', '.join(held)}; vesk reads gray 8-bit images "
                             "(one page, one sample per pixel)")
        self.shape = (int(page.imagelength), int(page.imagewidth))
        self.segment = tuple(int(side) for side in page.chunks[:2])  # a tile, or a strip
        self.grid = tuple(int(count) for count in page.chunked[:2])
        self.decode = page.decode
        self.jpegtables = page.jpegtables
        self.tiled = bool(page.is_tiled)
        self.path = path
        size = os.path.getsize(path)
        past = int(np.count_nonzero(self.offsets + self.counts > size))
        if past:
            kind = "tiles" if self.tiled else "strips"
            raise ValueError(f"{path} is truncated or corrupt: {past} of its {len(self.offsets)} {kind} "
                             f"end past the end of the file ({size} bytes)")
        self.fd = os.open(path, os.O_RDONLY)
        try:
            self.piece(0)  # an undecodable compression shows at once, not in the middle of a pass
        except BaseException:
            os.close(self.fd)
            raise

    def close(self) -> None:
        os.close(self.fd)

    def piece(self, index: int) -> Optional["np.ndarray[Any, Any]"]:
        """Segment `index` as a 2-D array (None for a segment the file leaves out: zeros)."""
        count = int(self.counts[index])
        if count == 0:
            return None
        data = os.pread(self.fd, count, int(self.offsets[index]))
        if len(data) != count:
            raise ValueError(f"{self.path} is truncated: segment {index} ends past the end of the file")
        try:
            pixels, _, _ = self.decode(data, index, jpegtables=self.jpegtables)
        except Exception as error:
            raise ValueError(f"{self.path}: segment {index} cannot be decoded ({error})") from error
        return pixels.reshape(pixels.shape[1], pixels.shape[2])

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        out = np.zeros((r1 - r0, c1 - c0), np.uint8)
        rows, cols = self.segment
        for i in range(r0 // rows, -(-r1 // rows)):
            for j in range(c0 // cols, -(-c1 // cols)):
                pixels = self.piece(i * self.grid[1] + j)
                if pixels is None:
                    continue
                top, left = i * rows, j * cols
                a0, a1 = max(r0, top), min(r1, top + pixels.shape[0])
                b0, b1 = max(c0, left), min(c1, left + pixels.shape[1])
                out[a0 - r0: a1 - r0, b0 - c0: b1 - c0] = pixels[a0 - top: a1 - top, b0 - left: b1 - left]
        return out


def _held(series: Sequence[Any], page: Any) -> List[str]:
    """What a TIFF file holds that is not one gray 8-bit image."""
    held = []
    if page.dtype != np.uint8:
        held.append(f"{page.bitspersample}-bit pixels of type {page.dtype}")
    if page.samplesperpixel != 1:
        held.append(f"{page.samplesperpixel} samples per pixel ({page.photometric.name})")
    elif page.photometric.name not in ("MINISBLACK", "MINISWHITE"):
        held.append(f"{page.photometric.name.lower()} pixels")
    if len(series) > 1:
        held.append(f"{len(series)} images")
    elif series and len(series[0].shape) > 2 + (page.samplesperpixel != 1):
        held.append(f"{int(np.prod(series[0].shape[:-2 - (page.samplesperpixel != 1)]))} pages")
    return held


class _Zarr:
    def __init__(self, path: str) -> None:
        zarr = zarr_module()
        found = zarr.open(path, mode="r")
        if not isinstance(found, zarr.Array):
            raise ValueError(f"{path} holds a zarr group; pass the path of one of its arrays")
        if found.dtype != np.uint8 or found.ndim != 2:
            raise ValueError(f"{path} holds a zarr array of {found.dtype} with shape {found.shape}; "
                             "vesk reads gray 8-bit images (2-D uint8)")
        self.array = found
        self.shape = tuple(int(side) for side in found.shape)
        self.segment = tuple(int(side) for side in found.chunks)

    def close(self) -> None:
        pass

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        return np.asarray(self.array[r0:r1, c0:c1])


_PGM_FIELD = rb"(?:\s|#[^\r\n]*[\r\n])+(\d+)"
_PGM_HEADER = re.compile(rb"P5" + _PGM_FIELD * 3 + rb"\s")


class _Pgm:
    """The rows of a binary 8-bit PGM file (P5, maxval 255), read with pread."""

    def __init__(self, path: str) -> None:
        self.fd = os.open(path, os.O_RDONLY)
        try:
            found = _PGM_HEADER.match(os.pread(self.fd, 4096, 0))
            if found is None:
                raise ValueError(f"{path} is not a binary PGM file with a readable header")
            cols, rows, maxval = (int(field) for field in found.groups())
            if maxval != 255:
                raise ValueError(f"{path} holds levels 0..{maxval}; vesk reads gray 8-bit images (maxval 255)")
            self.start = found.end()
            size = os.fstat(self.fd).st_size
            if self.start + rows * cols > size:
                raise ValueError(f"{path} is truncated: its {rows} rows of {cols} pixels need "
                                 f"{self.start + rows * cols} bytes, and it has {size}")
        except BaseException:
            os.close(self.fd)
            raise
        self.shape = (rows, cols)
        self.segment = (1, 1)  # any window is read row by row

    def close(self) -> None:
        os.close(self.fd)

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        cols = self.shape[1]
        if c0 == 0 and c1 == cols:
            data = os.pread(self.fd, (r1 - r0) * cols, self.start + r0 * cols)
            return np.frombuffer(data, np.uint8).reshape(r1 - r0, cols).copy()
        out = np.empty((r1 - r0, c1 - c0), np.uint8)
        for row in range(r0, r1):
            out[row - r0] = np.frombuffer(os.pread(self.fd, c1 - c0, self.start + row * cols + c0), np.uint8)
        return out


def _kind(path: str) -> str:
    if os.path.isdir(path):
        return "zarr"
    with open(path, "rb") as handle:
        return "pgm" if handle.read(2) == b"P5" else "tiff"


_OPENERS: Dict[str, Callable[[str], Any]] = {"zarr": lambda path: _Zarr(path), "pgm": lambda path: _Pgm(path),
                                              "tiff": lambda path: _TiffFile(path)}


class Reader:
    """Reads windows of a file's image; pickles as the file's path and identity."""

    def __init__(self, path: str) -> None:
        self.path = os.path.abspath(os.fspath(path))
        self.kind = _kind(self.path)
        # A zarr array's identity is its metadata file's.
        metadata = os.path.join(self.path, ".zarray")
        self.token = _token(metadata if self.kind == "zarr" and os.path.exists(metadata) else self.path)
        opened = self._opened()
        self.shape = opened.shape
        self.segment = opened.segment
        self.strips = self.kind == "tiff" and not opened.tiled

    def _opened(self) -> Any:
        return _opened(self.token, lambda: _OPENERS[self.kind](self.path))

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        return self._opened().read(window)

    def chunks(self) -> _tiles.Chunks:
        """Blocks of whole tiles, about _WINDOW_SIDE on a side; of whole strips for strips."""
        rows, cols = self.shape
        if self.strips:
            per_block = max(1, _STRIP_BLOCK_PIXELS // max(1, cols) // self.segment[0]) * self.segment[0]
            return da.core.normalize_chunks((per_block, cols), self.shape)
        sides = [max(1, round(_WINDOW_SIDE / side)) * side for side in self.segment]
        return da.core.normalize_chunks(tuple(sides), self.shape)


def imread(path: "os.PathLike[str] | str", chunks: Any = None) -> "da.Array":
    """The gray 8-bit image of a TIFF file, zarr array or binary PGM file, as a lazy 2-D uint8 dask array.

    Nothing is read but the file's layout: each block reads the tiles (or
    strips) of its window when computed, by the file's path, so the graph
    holds the path and every worker of a cluster reads its own tiles (the
    path must name the file for the workers too: a shared or copied folder).
    By default blocks are whole tiles, about 2048 pixels on a side (whole
    strips of about 4 Mpixels for a file in strips; 2048 pixels on a side,
    read row by row, for a PGM file); any ``chunks`` dask
    accepts work too. The file must stay unchanged while the image is in
    use: a changed file is an error when its blocks are read.

    Any other pixel type (a PGM's maxval other than 255), several samples
    per pixel, several pages or images, a truncated file or one whose tiles cannot be decoded raise
    ValueError naming what the file holds. TIFF files need Debian's
    python3-tifffile, zarr arrays python3-zarr.
    """
    reader = Reader(path)
    blocks = reader.chunks() if chunks is None else da.core.normalize_chunks(chunks, reader.shape, dtype=np.uint8)
    return _tiles.source(reader, blocks, "imread")
