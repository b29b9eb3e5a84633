"""Tiled image files for vesk.dask: the readers here (vesk.dask.imread
makes a dask array of them), imwrite in _file_writers.

Reading is lazy: ``imread`` returns a dask array whose blocks read their own
windows from the file by its path, tile by tile, so a task holds the tiles of
its window only and a dask graph holds the path, never pixels. TIFF files
(tiled or in strips, classic or BigTIFF, any compression tifffile decodes)
are read with Debian's python3-tifffile; zarr arrays with python3-zarr; binary
PGM files (P5, 8- or 16-bit) row by row with numpy alone.

Writing streams: ``imwrite`` computes the image window by window (windows
aligned to the file's tiles) and every task writes its own tiles, in any
order, to a temporary file beside the target, renamed to the target once
complete. Uncompressed TIFF tiles sit at fixed places, so tasks write them
without any lock; compressed tiles are appended under a file lock and the
tile table follows at the end. A PGM file's rows sit at fixed places too, and
tasks write their windows' parts of them. The TIFF writer is this module's own (tifffile
writes tiles only in row order, which would make a parallel computation keep
its out-of-order tiles in memory).

Only gray images of 8 or 16 bits a sample (uint8, uint16: FILE_DTYPES): one
page (or one image with reduced-resolution levels, whose full resolution is
read), one sample per pixel. Samples come in the machine's byte order
whatever the file's (a PGM's 16-bit samples are big-endian, a TIFF's either).
A TIFF file that stores white as 0 (MINISWHITE) is read inverted, and one of
8-bit palette indexes through its palette's luma (as_gray), as Pillow reads
them: what vesk.imread and the tool read whole is what vesk.dask reads window
by window.

``probe`` says what a file holds and how it is laid out, from its header
alone; vesk.imread, vesk.dask.imread and the tool decide by it.
"""
from __future__ import annotations

import os
import stat
import struct
import threading
from collections import OrderedDict
from typing import TYPE_CHECKING, Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np

if TYPE_CHECKING:
    from . import _tiles

TIFF_SUFFIXES = (".tif", ".tiff", ".btf", ".tf8")
# The sample types that files are read as and written from.
FILE_DTYPES = (np.dtype(np.uint8), np.dtype(np.uint16))
# Blocks of about this side (a multiple of the file's tiles) by default.
_WINDOW_SIDE = 2048
# Strips span the width: blocks of whole strips with about this many pixels.
_STRIP_BLOCK_PIXELS = 4 << 20
# Decoded compressed strips kept for the next windows of their rows, in bytes
# (the most recent strip is kept whatever its size).
_STRIPS_KEPT_BYTES = 64 << 20
# The most pixels one stored byte can give, per TIFF compression: a segment
# with fewer bytes than its pixels need at this rate is no segment of this image.
# None: 1; PackBits: a 2-byte run of 128; deflate: zlib's 1032 at best.
_MOST_EXPANSION = {1: 1, 32773: 64, 8: 1032, 32946: 1032}
# zarr arrays that declare more pixels than this are read with a warning: the
# chunks an array leaves out read as its fill value, so a few bytes of
# metadata can declare any size. Raised with dask.config.set({ZARR_PIXELS_SETTING: N}).
ZARR_PIXELS_SETTING = "vesk.zarr-warning-pixels"
ZARR_WARNING_PIXELS = 10**11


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


def _read_at(fd: int, count: int, offset: int) -> bytearray:
    """count bytes at offset, fewer only at the end of the file: one read
    returns at most about 2 GiB (0x7ffff000 bytes on Linux)."""
    data = bytearray(count)
    view, done = memoryview(data), 0
    while done < count:
        got = os.preadv(fd, [view[done:]], offset + done)
        if got == 0:
            del view
            del data[done:]
            break
        done += got
    return data


def native(dtype: Any) -> "np.dtype[Any]":
    """dtype in the machine's byte order."""
    return np.dtype(dtype).newbyteorder("=")


def _in_native_order(samples: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    """A writable array of samples in the machine's byte order, swapped in place."""
    if samples.dtype.isnative:
        return samples
    return samples.byteswap(inplace=True).view(native(samples.dtype))


def _read_rows(fd: int, start: int, cols: int, window: _tiles.Window, stored: Any) -> "np.ndarray[Any, Any]":
    """A window of a raster of `cols` samples of type `stored` (its byte order the file's) a row,
    whose row 0 starts at byte `start`, in the machine's byte order."""
    r0, r1, c0, c1 = window
    stored = np.dtype(stored)
    size = stored.itemsize
    if c0 == 0 and c1 == cols:
        data = _read_at(fd, (r1 - r0) * cols * size, start + r0 * cols * size)
        return _in_native_order(np.frombuffer(data, stored).reshape(r1 - r0, cols))
    out = np.empty((r1 - r0, c1 - c0), native(stored))
    for row in range(r0, r1):
        out[row - r0] = np.frombuffer(_read_at(fd, (c1 - c0) * size, start + (row * cols + c0) * size), stored)
    return out


def _token(path: str) -> Tuple[Any, ...]:
    stat = os.stat(path)
    return (path, stat.st_size, stat.st_mtime_ns)


class _TiffFile:
    """The segments (tiles or strips) of a gray 8- or 16-bit TIFF image, read with pread."""

    def __init__(self, path: str) -> None:
        tifffile = tifffile_module()
        try:
            with tifffile.TiffFile(path) as tif:
                series = tif.series
                page = series[0].pages[0] if series else tif.pages[0]
                held = _held(series, page)
                self.levels = gray_levels(page)
                self.stored = np.dtype(page.dtype).newbyteorder(tif.byteorder)
                self.offsets = np.asarray(page.dataoffsets, np.int64)
                self.counts = np.asarray(page.databytecounts, np.int64)
        except (tifffile.TiffFileError, struct.error, IndexError, KeyError, ValueError, OSError) as error:
            raise ValueError(f"{path} is not a TIFF file that can be read: {error}") from error
        if held:
            raise ValueError(f"{path} holds {', '.join(held)}; {_WHAT_IS_READ}")
        self.shape = (int(page.imagelength), int(page.imagewidth))
        self.dtype = native(self.stored)
        self.segment = tuple(int(side) for side in page.chunks[:2])  # a tile, or a strip
        self.grid = tuple(int(count) for count in page.chunked[:2])
        self.decode = page.decode
        self.jpegtables = page.jpegtables
        self.tiled = bool(page.is_tiled)
        self.path = path
        # Uncompressed strips are read row by row: a window never reads a whole strip.
        self.raw_strips = not self.tiled and page.compression == 1 and page.fillorder == 1
        _check_segments(path, self, page.compression)
        try:
            # An undecodable compression shows at once, not in the middle of a pass; nothing is decoded.
            self.decode(None, 0, jpegtables=self.jpegtables)
        except Exception as error:
            raise ValueError(f"{path}: its {page.compression.name.lower()} segments cannot be decoded "
                             f"({error})") from error
        self.kept: "OrderedDict[int, Optional[np.ndarray[Any, Any]]]" = OrderedDict()
        self.decoding: Dict[int, threading.Lock] = {}
        self.lock = threading.Lock()
        self.fd = os.open(path, os.O_RDONLY)

    def close(self) -> None:
        os.close(self.fd)

    def piece(self, index: int) -> Optional["np.ndarray[Any, Any]"]:
        """Segment `index` as a 2-D array (None for a segment the file leaves out: zeros)."""
        count = int(self.counts[index])
        if count == 0:
            return None
        try:
            data = _read_at(self.fd, count, int(self.offsets[index]))
        except OSError as error:
            raise OSError(error.errno, error.strerror, self.path) from error
        if len(data) != count:
            raise ValueError(f"{self.path} is truncated: segment {index} ends past the end of the file")
        try:
            pixels, _, _ = self.decode(data, index, jpegtables=self.jpegtables)
        except Exception as error:
            raise ValueError(f"{self.path}: segment {index} cannot be decoded ({error})") from error
        return pixels.reshape(pixels.shape[1], pixels.shape[2])

    def strip(self, index: int, last: bool) -> Optional["np.ndarray[Any, Any]"]:
        """Compressed strip `index` decoded once for the windows along its rows:
        kept until `last` (the window that reaches its last pixel) or until
        newer strips pass _STRIPS_KEPT_BYTES."""
        with self.lock:
            decoding = self.decoding.setdefault(index, threading.Lock())
        with decoding:  # a strip wanted by two windows at once is decoded once
            with self.lock:
                found = index in self.kept
                pixels = self.kept.pop(index) if found else None
            if not found:
                pixels = self.piece(index)
            with self.lock:
                if last:
                    self.decoding.pop(index, None)
                    return pixels
                self.kept[index] = pixels
                while len(self.kept) > 1 and sum(p.nbytes for p in self.kept.values() if p is not None) > \
                        _STRIPS_KEPT_BYTES:
                    self.decoding.pop(self.kept.popitem(last=False)[0], None)
            return pixels

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        out = np.zeros((r1 - r0, c1 - c0), self.dtype)
        rows, cols = self.segment
        for i in range(r0 // rows, -(-r1 // rows)):
            for j in range(c0 // cols, -(-c1 // cols)):
                index = i * self.grid[1] + j
                top, left = i * rows, j * cols
                bottom = min(top + rows, self.shape[0])
                if self.raw_strips:
                    if self.counts[index]:
                        a0, a1 = max(r0, top), min(r1, bottom)
                        start = int(self.offsets[index]) - top * cols * self.stored.itemsize
                        out[a0 - r0: a1 - r0] = _read_rows(self.fd, start, cols, (a0, a1, c0, c1), self.stored)
                    continue
                if self.tiled:
                    pixels = self.piece(index)
                else:
                    pixels = self.strip(index, r1 >= bottom and c1 >= self.shape[1])
                if pixels is None:
                    continue
                a0, a1 = max(r0, top), min(r1, top + pixels.shape[0])
                b0, b1 = max(c0, left), min(c1, left + pixels.shape[1])
                out[a0 - r0: a1 - r0, b0 - c0: b1 - c0] = pixels[a0 - top: a1 - top, b0 - left: b1 - left]
        return out if self.levels is None else np.take(self.levels, out, out=out)


def _check_segments(path: str, tif: _TiffFile, compression: int) -> None:
    """Refuses a segment table that does not fit the image's grid of segments,
    or the file: segments past its end, or too few bytes for their pixels."""
    kind = "tiles" if tif.tiled else "strips"
    segments = tif.grid[0] * tif.grid[1]
    if len(tif.offsets) != segments or len(tif.counts) != segments:
        raise ValueError(f"{path} is corrupt: its {tif.shape[1]} x {tif.shape[0]} pixels take {segments} {kind}, "
                         f"and its {kind[:-1]} table holds {len(tif.offsets)} offsets and {len(tif.counts)} "
                         "byte counts")
    size = os.path.getsize(path)
    past = int(np.count_nonzero(tif.offsets + tif.counts > size))
    if past:
        raise ValueError(f"{path} is truncated or corrupt: {past} of its {segments} {kind} "
                         f"end past the end of the file ({size} bytes)")
    expansion = _MOST_EXPANSION.get(int(compression))
    if expansion is None:
        return
    rows, cols = tif.segment
    pixels = np.full(segments, rows * cols, np.int64)
    if not tif.tiled:  # the last strip holds the rows that are left
        pixels[-1] = (tif.shape[0] - (segments - 1) * rows) * cols
    short = int(np.count_nonzero((tif.counts > 0) & (tif.counts * expansion < pixels * tif.stored.itemsize)))
    if short:
        raise ValueError(f"{path} is corrupt: it declares {tif.shape[1]} x {tif.shape[0]} pixels, and {short} of "
                         f"its {segments} {kind} hold too few bytes for their pixels ({size} bytes in all)")


_WHAT_IS_READ = "vesk reads gray 8- and 16-bit images (uint8, uint16: one page, one sample per pixel)"


def _held(series: Sequence[Any], page: Any) -> List[str]:
    """What a TIFF file holds that is not one gray 8- or 16-bit image."""
    held = []
    if page.dtype not in FILE_DTYPES:
        held.append(f"{page.bitspersample}-bit pixels of type {page.dtype}")
    elif page.photometric.name == "PALETTE" and page.dtype != np.uint8:
        held.append(f"{page.bitspersample}-bit palette indexes")
    if page.samplesperpixel != 1:
        held.append(f"{page.samplesperpixel} samples per pixel ({page.photometric.name})")
    elif page.photometric.name not in ("MINISBLACK", "MINISWHITE", "PALETTE"):
        held.append(f"{page.photometric.name.lower()} pixels")
    if len(series) > 1:
        held.append(f"{len(series)} images")
    elif series and len(series[0].shape) > 2 + (page.samplesperpixel != 1):
        held.append(f"{int(np.prod(series[0].shape[:-2 - (page.samplesperpixel != 1)]))} pages")
    return held


class _Zarr:
    def __init__(self, path: str) -> None:
        zarr = zarr_module()
        if not any(os.path.isfile(os.path.join(path, name)) for name in (".zarray", ".zgroup")):
            raise ValueError(f"{path} is a folder that holds no zarr array (no .zarray file in it)")
        found = zarr.open(path, mode="r")
        if not isinstance(found, zarr.Array):
            raise ValueError(f"{path} holds a zarr group; pass the path of one of its arrays")
        if native(found.dtype) not in FILE_DTYPES or found.ndim != 2:
            raise ValueError(f"{path} holds a zarr array of {found.dtype} with shape {found.shape}; "
                             "vesk reads gray 8- and 16-bit images (2-D uint8 or uint16)")
        self.array = found
        self.path = path
        self.dtype = native(found.dtype)
        self.shape = tuple(int(side) for side in found.shape)
        self.segment = tuple(int(side) for side in found.chunks)

    def close(self) -> None:
        pass

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        try:
            return _in_native_order(np.asarray(self.array[r0:r1, c0:c1]))
        except Exception as error:
            raise ValueError(self._damaged(window, error)) from error

    def _damaged(self, window: _tiles.Window, error: Exception) -> str:
        """What failed in reading window: the first of its chunks that cannot be read, by its file."""
        r0, r1, c0, c1 = window
        (rows, cols), separator = self.segment, getattr(self.array, "_dimension_separator", None) or "."
        for i in range(r0 // rows, -(-r1 // rows)):
            for j in range(c0 // cols, -(-c1 // cols)):
                try:
                    self.array[i * rows: (i + 1) * rows, j * cols: (j + 1) * cols]
                except Exception as found:
                    chunk = os.path.join(self.path, f"{i}{separator}{j}")
                    return f"{self.path}: chunk ({i}, {j}) in {chunk} cannot be read ({found})"
        return f"{self.path}: rows {r0}..{r1 - 1}, columns {c0}..{c1 - 1} cannot be read ({error})"


class _Pgm:
    """The rows of a binary PGM file, read with pread: 8-bit (maxval 255) as uint8, 16-bit
    (maxval 256..65535, two big-endian bytes a sample, as the format has them) as uint16."""

    def __init__(self, path: str) -> None:
        self.fd = os.open(path, os.O_RDONLY)
        try:
            kind, cols, rows, self.maxval, self.start = pgm_header(self.fd, path)
            if not _pgm_windowed(kind, self.maxval):
                raise ValueError(f"{path} {_pgm_held(kind, self.maxval)}; {_PGM_READ}")
            self.stored = np.dtype(">u2" if self.maxval > 255 else np.uint8)
            size = os.fstat(self.fd).st_size
            needed = self.start + rows * cols * self.stored.itemsize
            if needed > size:
                raise ValueError(f"{path} is truncated: its {rows} rows of {cols} pixels need "
                                 f"{needed} bytes, and it has {size}")
        except BaseException:
            os.close(self.fd)
            raise
        self.path = path
        self.shape = (rows, cols)
        self.dtype = native(self.stored)
        self.segment = (1, 1)  # any window is read row by row

    def close(self) -> None:
        os.close(self.fd)

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        pixels = _read_rows(self.fd, self.start, self.shape[1], window, self.stored)
        if self.maxval not in (255, 65535) and pixels.size and int(pixels.max()) > self.maxval:
            raise ValueError(f"{self.path} is corrupt: rows {window[0]}..{window[1] - 1} hold levels above its "
                             f"maxval {self.maxval}")
        return pixels


def _kind(path: str) -> str:
    # Opened without waiting, and read only if regular: a FIFO would block both.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            return "zarr"
        if not stat.S_ISREG(mode):
            raise ValueError(f"{path} is not a regular file or a folder (a FIFO, device or socket); "
                             "vesk reads image files and zarr folders")
        return "pgm" if os.pread(fd, 2, 0) in _PGM_KINDS else "tiff"
    finally:
        os.close(fd)


_OPENERS: Dict[str, Callable[[str], Any]] = {"zarr": lambda path: _Zarr(path), "pgm": lambda path: _Pgm(path),
                                              "tiff": lambda path: _TiffFile(path)}


class Reader:
    """Reads windows of a file's image; pickles as the file's path and identity."""

    def __init__(self, path: str, as_gray: bool = False) -> None:
        self.path = os.path.abspath(os.fspath(path))
        if not os.path.isdir(self.path):
            found = probe(self.path)
            if not found.windowed:
                raise ValueError(f"{self.path}: {found.note}")
            if found.colour and not as_gray:
                raise ValueError(f"{self.path} {colour_advice(found)}")
        self.kind = _kind(self.path)
        # A zarr array's identity is its metadata file's.
        metadata = os.path.join(self.path, ".zarray")
        self.token = _token(metadata if self.kind == "zarr" and os.path.exists(metadata) else self.path)
        opened = self._opened()
        self.shape = opened.shape
        self.dtype = opened.dtype
        self.segment = opened.segment
        self.strips = self.kind == "tiff" and not opened.tiled

    def _opened(self) -> Any:
        return _opened(self.token, lambda: _OPENERS[self.kind](self.path))

    def read(self, window: _tiles.Window) -> "np.ndarray[Any, Any]":
        return self._opened().read(window)

    def chunks(self) -> _tiles.Chunks:
        """Blocks of whole tiles, about _WINDOW_SIDE on a side; of whole strips for strips."""
        import dask.array as da
        rows, cols = self.shape
        if self.strips:
            per_block = max(1, _STRIP_BLOCK_PIXELS // max(1, cols) // self.segment[0]) * self.segment[0]
            return da.core.normalize_chunks((per_block, cols), self.shape)
        sides = [max(1, round(_WINDOW_SIDE / side)) * side for side in self.segment]
        return da.core.normalize_chunks(tuple(sides), self.shape)


# --- what a file holds ------------------------------------------------------------------------


class FileInfo(NamedTuple):
    """What an image file holds and how it is laid out, from its header (vesk.probe)."""
    format: str  # "TIFF", "PGM", "PNG", "JPEG", "BMP", "ZARR", or another name of Pillow's
    layout: str  # "tiles", "strips", "rows" (PGM), "chunks" (zarr) or "whole" (read at once)
    dtype: "np.dtype[Any]"  # of a sample
    shape: Tuple[int, ...]  # (rows, cols), or (rows, cols, samples)
    segment: Optional[Tuple[int, int]]  # (rows, cols) of a tile, strip or chunk; None when read whole
    photometric: str  # "minisblack", "miniswhite", "palette", "rgb", "bilevel", ...
    compression: str  # "none", "deflate", "lzw", "jpeg", "packbits", "png", "text" (a P2 PGM), ...
    windowed: bool  # vesk.dask.imread reads it window by window
    colour: bool  # its levels come from colours: read with as_gray=True
    note: str  # why it is not windowed, or ""
    decoder: str  # what decodes its pixels: "tifffile", "Pillow", "numpy" or "zarr"


_GRAY_PHOTOMETRIC = ("minisblack", "miniswhite", "bilevel")


def gray_levels(page: Any) -> "Optional[np.ndarray[Any, Any]]":
    """The level table (256 or 65536 levels) that turns a TIFF page's samples into gray levels
    as Pillow shows them: inverted for MINISWHITE, the palette's luma (of its 8 high bits)
    for an 8-bit PALETTE; None for MINISBLACK."""
    kind = page.photometric.name
    if kind == "MINISWHITE":
        dtype = page.dtype if page.dtype in FILE_DTYPES else np.uint8
        return np.arange(np.iinfo(dtype).max, -1, -1, dtype=dtype)
    if kind == "PALETTE" and page.colormap is not None:
        colours = (np.asarray(page.colormap, np.uint32)[:, :256] >> 8)
        colours = np.pad(colours, ((0, 0), (0, 256 - colours.shape[1])))
        return luma(colours[0], colours[1], colours[2])
    return None


def luma(red: Any, green: Any, blue: Any) -> "np.ndarray[Any, Any]":
    """ITU-R 601 luma of 8-bit colours with Pillow's weights and rounding (its mode "L")."""
    weighted = (np.asarray(red, np.uint32) * np.uint32(19595) + np.asarray(green, np.uint32) * np.uint32(38470)
                + np.asarray(blue, np.uint32) * np.uint32(7471) + np.uint32(0x8000)) >> 16
    return weighted.astype(np.uint8)


def colour_advice(found: FileInfo) -> str:
    return (f"holds colour ({found.photometric}); vesk works on gray images: read it with as_gray=True "
            "for its ITU-R 601 luma")


# The most of a PGM header read: enough for any comment a writer leaves.
PGM_HEADER_LIMIT = 1 << 20
_PGM_KINDS = (b"P2", b"P5")


def pgm_header(fd: int, path: str) -> Tuple[bytes, int, int, int, int]:
    """(b"P2" or b"P5", cols, rows, maxval, offset of the raster) of the PGM file open at fd."""
    head = b""
    while True:
        more = os.pread(fd, 1 << 16, len(head))
        head += more
        try:
            return _pgm_fields(head, path, complete=not more or len(head) >= PGM_HEADER_LIMIT)
        except _PartHeader:
            continue


class _PartHeader(Exception):
    pass


def _pgm_fields(head: bytes, path: str, complete: bool) -> Tuple[bytes, int, int, int, int]:
    if head[:2] not in _PGM_KINDS:
        raise ValueError(f"{path} is not a gray PGM file (P2 or P5)")
    fields, position = [], 2
    for name in ("width", "height", "maxval"):
        while position < len(head) and (head[position:position + 1].isspace() or head[position] == ord("#")):
            if head[position] == ord("#"):
                ends = [end for end in (head.find(b"\n", position), head.find(b"\r", position)) if end >= 0]
                position = min(ends) if ends else len(head)
            position += 1
        start = position
        while position < len(head) and not head[position:position + 1].isspace() and head[position] != ord("#"):
            position += 1
        if position >= len(head):
            if not complete:
                raise _PartHeader
            raise ValueError(f"{path} is not a readable PGM image: its header ends before the {name}")
        word = head[start:position]
        if not word.isdigit():
            raise ValueError(f"{path} is not a readable PGM image: its {name} is "
                             f"{word.decode('latin-1')!r}, not a positive whole number")
        fields.append(int(word))
    cols, rows, maxval = fields
    if cols == 0 or rows == 0:
        raise ValueError(f"{path} is not a readable PGM image: it is {cols} x {rows} pixels")
    if not 0 < maxval < 65536:
        raise ValueError(f"{path} is not a readable PGM image: its maxval {maxval} is not in 1..65535")
    return head[:2], cols, rows, maxval, position + 1  # a single whitespace ends the header


_PGM_READ = "vesk.dask reads binary PGM files (P5) of maxval 255 (8-bit) or 256..65535 (16-bit)"


def _pgm_windowed(kind: bytes, maxval: int) -> bool:
    """Whether vesk.dask reads the PGM file: binary, 8-bit of all 256 levels or 16-bit."""
    return kind == b"P5" and maxval >= 255


def _pgm_held(kind: bytes, maxval: int) -> str:
    if kind == b"P2":
        return "is a text PGM file (P2)"
    if maxval < 255:
        return f"holds levels 0..{maxval}"
    return f"is a binary {8 if maxval == 255 else 16}-bit PGM file"


def pgm_header_bytes(shape: Tuple[int, int], dtype: "np.dtype[Any]") -> bytes:
    """The header of a binary PGM file of a uint8 (maxval 255) or uint16 (maxval 65535) image."""
    return b"P5\n%d %d\n%d\n" % (shape[1], shape[0], np.iinfo(dtype).max)


def regular_file(path: str) -> None:
    """Refuses a path that is no regular file, without opening it (a FIFO would block)."""
    mode = os.stat(path).st_mode
    if not stat.S_ISREG(mode):
        raise ValueError(f"{path} is not a regular file or a folder (a FIFO, device or socket)")


def probe(path: "os.PathLike[str] | str") -> FileInfo:
    """What the image file at path holds and how it is laid out, from its header alone.

    TIFF files are probed with tifffile, zarr arrays (folders) with zarr, PGM
    files here, and other formats (PNG, JPEG, BMP, ...) with Pillow. ``dtype``
    is the type vesk reads its samples as (uint8, uint16; others are
    refused). ``windowed`` says whether vesk.dask.imread reads the file window
    by window (an 8- or 16-bit gray TIFF, or an 8-bit palette one, in a
    compression tifffile decodes; a binary PGM of maxval 255 or 256..65535; a
    2-D uint8 or uint16 zarr array); ``note`` says why not. ValueError for a
    file that none of them reads.
    """
    path = os.fspath(path)
    if os.path.isdir(path):
        return _probe_zarr(path)
    regular_file(path)
    fd = os.open(path, os.O_RDONLY)
    try:
        magic = os.pread(fd, 4, 0)
        if magic[:2] in _PGM_KINDS:
            return _probe_pgm(fd, path)
    finally:
        os.close(fd)
    if magic in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        return _probe_tiff(path)
    return _probe_pillow(path)


def _probe_pgm(fd: int, path: str) -> FileInfo:
    kind, cols, rows, maxval, _ = pgm_header(fd, path)
    windowed = _pgm_windowed(kind, maxval)
    note = "" if windowed else f"it {_pgm_held(kind, maxval)}; {_PGM_READ}"
    return FileInfo("PGM", "rows", np.dtype(np.uint8 if maxval < 256 else np.uint16), (rows, cols), (1, cols),
                    "minisblack", "none" if kind == b"P5" else "text", windowed, False, note, "numpy")


def _probe_tiff(path: str) -> FileInfo:
    tifffile = tifffile_module()
    try:
        with tifffile.TiffFile(path) as tif:
            series = tif.series
            page = series[0].pages[0] if series else tif.pages[0]
            held = _held(series, page)
            photometric = page.photometric.name.lower()
            compression = page.compression.name.lower().replace("adobe_", "")
            colour = photometric == "palette" and page.colormap is not None and not (
                np.array_equal(page.colormap[0], page.colormap[1])
                and np.array_equal(page.colormap[1], page.colormap[2]))
            colour = colour or page.samplesperpixel > 1
            shape = (int(page.imagelength), int(page.imagewidth))
            if page.samplesperpixel > 1:
                shape += (int(page.samplesperpixel),)
            found = FileInfo("TIFF", "tiles" if page.is_tiled else "strips", np.dtype(page.dtype), shape,
                             (int(page.chunks[0]), int(page.chunks[1])), photometric, compression, False,
                             colour, "", "")
            decodable = _decodable(tifffile, page.compression)
    except (tifffile.TiffFileError, struct.error, IndexError, KeyError, ValueError, OSError) as error:
        raise ValueError(f"{path} is not a TIFF file that can be read: {error}") from error
    if held:
        note = f"it holds {', '.join(held)}; {_WHAT_IS_READ}"
    elif not decodable:
        note = (f"tifffile cannot decode its {compression.upper()} compression without imagecodecs: "
                "read it whole with vesk.imread (Pillow decodes it)")
    else:
        note = ""
    return found._replace(windowed=not note, note=note, decoder="tifffile" if decodable else "Pillow")


def _decodable(tifffile: Any, compression: Any) -> bool:
    try:
        tifffile.TIFF.DECOMPRESSORS[compression]
    except KeyError:  # a codec of imagecodecs', which is not installed
        return False
    return True


def _probe_zarr(path: str) -> FileInfo:
    zarr = zarr_module()
    try:
        found = zarr.open(path, mode="r")
    except Exception as error:  # zarr raises many kinds for a folder that holds no array
        raise ValueError(f"{path} is a folder that holds no zarr array: {error}") from error
    if not isinstance(found, zarr.Array):
        raise ValueError(f"{path} holds a zarr group; pass the path of one of its arrays")
    windowed = native(found.dtype) in FILE_DTYPES and found.ndim == 2
    note = "" if windowed else (f"it holds an array of {found.dtype} with shape {found.shape}; vesk reads 2-D uint8 "
                                "or uint16")
    segment = (int(found.chunks[0]), int(found.chunks[-1])) if found.ndim >= 2 else None
    dtype = native(found.dtype) if native(found.dtype) in FILE_DTYPES else found.dtype
    return FileInfo("ZARR", "chunks", dtype, tuple(int(side) for side in found.shape), segment, "minisblack",
                    str(getattr(found.compressor, "codec_id", None) or "none"), windowed, False, note, "zarr")


_PILLOW_PHOTOMETRIC = {"L": "minisblack", "1": "bilevel", "P": "palette", "RGB": "rgb", "RGBA": "rgb",
                       "LA": "minisblack", "CMYK": "separated", "YCbCr": "ycbcr", "I;16": "minisblack",
                       "I;16B": "minisblack", "I": "minisblack", "F": "minisblack", "PA": "palette"}
_PILLOW_DTYPES = {"1": np.bool_, "I;16": np.uint16, "I;16B": np.uint16, "I": np.int32, "F": np.float32}


def _probe_pillow(path: str) -> FileInfo:
    image_module = pillow_module()
    try:
        with image_module.open(path) as picture:
            mode, (cols, rows), kind = picture.mode, picture.size, picture.format
            compression = str(picture.info.get("compression") or kind.lower())
            colour = mode not in ("L", "1", "I;16", "I;16B", "I", "F")
            if mode == "P":
                palette = np.array(picture.getpalette() or [], np.uint8).reshape(-1, 3)
                colour = not (np.all(palette[:, 0] == palette[:, 1]) and np.all(palette[:, 1] == palette[:, 2]))
    except (OSError, SyntaxError, ValueError) as error:
        raise ValueError(f"{path} is not an image file that vesk reads (TIFF, PGM, PNG, JPEG, BMP and the "
                         f"rest of Pillow's): {error}") from error
    samples = len(picture.getbands())
    dtype = np.dtype(_PILLOW_DTYPES.get(mode, np.uint8))
    if mode == "I" and kind in ("PNG", "PPM"):  # Pillow holds their 16-bit levels in 32 bits
        dtype = np.dtype(np.uint16)
    if kind == "PNG" and colour and _png_bit_depth(path) == 16:  # which Pillow decodes to 8 bits
        dtype = np.dtype(np.uint16)
    shape = (rows, cols) if samples == 1 or mode == "P" else (rows, cols, samples)
    note = (f"it is a {kind} file, which cannot be read in parts: read it whole with vesk.imread")
    return FileInfo(kind, "whole", dtype, shape, None,
                    _PILLOW_PHOTOMETRIC.get(mode, mode.lower()), compression, False, colour, note, "Pillow")


def _png_bit_depth(path: str) -> int:
    """The bit depth in a PNG file's header (its IHDR chunk comes first)."""
    with open(path, "rb") as handle:
        head = handle.read(25)
    return head[24] if len(head) == 25 else 0


def pillow_module() -> Any:
    try:
        from PIL import Image
    except ImportError as error:
        raise ImportError("reading and writing PNG, JPEG and BMP files needs Pillow: install Debian's "
                          "python3-pil (apt-get install python3-pil)") from error
    return Image
