"""Writing tiled image files for vesk.dask: imwrite (see _files for the
formats and how writing streams)."""
import fcntl
import os
import re
import shutil
import struct
import uuid
import zlib
from typing import Any, Callable, List, Optional, Sequence, Tuple

import numpy as np

import dask
import dask.array as da

from . import _tiles
from ._files import FILE_DTYPES, TIFF_SUFFIXES, pgm_header_bytes, zarr_module

# The fastest level: deflate is the costliest step of a pipeline by far (docs/files.md).
_DEFLATE_LEVEL = 1
# Windows written by one task are at most this side (rounded to tiles).
_WRITE_SIDE = 8192
_SHORT, _LONG, _LONG8 = 3, 4, 16
_FORMATS = {_SHORT: "<u2", _LONG: "<u4", _LONG8: "<u8"}


class _TiffSink:
    """Writes a one-page gray tiled TIFF (BigTIFF if `big`) of 8- or 16-bit samples (little-endian,
    as the header says) tile by tile, in any order.

    The header points to no image until ``finish`` appends the tile table, so
    an unfinished file reads as no image at all.
    """
    tiled = True

    def __init__(self, path: str, shape: Tuple[int, int], tile: Tuple[int, int], deflate: Optional[int],
                 big: bool, dtype: "np.dtype[Any]") -> None:
        self.path, self.shape, self.tile, self.deflate, self.big = path, shape, tile, deflate, big
        self.stored = dtype.newbyteorder("<")
        self.tile_bytes = tile[0] * tile[1] * dtype.itemsize
        self.across = -(-shape[1] // tile[1])
        self.tiles = -(-shape[0] // tile[0]) * self.across
        self.header = 16 if big else 8

    def create(self) -> None:
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        try:
            head = struct.pack("<2sHHHQ", b"II", 43, 8, 0, 0) if self.big else struct.pack("<2sHI", b"II", 42, 0)
            os.write(fd, head)
            if self.deflate is None:
                os.ftruncate(fd, self.header + self.tiles * self.tile_bytes)
        finally:
            os.close(fd)

    def write(self, pixels: "np.ndarray[Any, Any]", window: _tiles.Window) -> "np.ndarray[Any, Any]":
        """Writes the tiles of window; returns [[index, offset, bytes], ...] of them."""
        (r0, r1, c0, c1), (rows, cols) = window, self.tile
        placed = []
        fd = os.open(self.path, os.O_WRONLY)  # never O_CREAT: a removed file stays removed
        try:
            for top in range(r0, r1, rows):
                # The window's tiles along a tile row, each padded to the full tile.
                band = np.zeros((rows, -(-(c1 - c0) // cols) * cols), self.stored)
                part = pixels[top - r0: top - r0 + rows]
                band[: part.shape[0], : part.shape[1]] = part
                tiles = np.ascontiguousarray(band.reshape(rows, -1, cols).swapaxes(0, 1))
                first = (top // rows) * self.across + c0 // cols
                if self.deflate is None:
                    size = self.tile_bytes
                    offset = self.header + first * size
                    _write_at(fd, tiles.data, offset)
                    placed += [(first + k, offset + k * size, size) for k in range(len(tiles))]
                else:
                    encoded = [zlib.compress(tile.data, self.deflate) for tile in tiles]
                    offset = _append(fd, b"".join(encoded))
                    for k, data in enumerate(encoded):
                        placed.append((first + k, offset, len(data)))
                        offset += len(data)
        finally:
            os.close(fd)
        return _boxed(np.array(placed, np.int64).reshape(-1, 3))

    def finish(self, placed: "np.ndarray[Any, Any]") -> None:
        offsets = np.zeros(self.tiles, np.int64)
        counts = np.zeros(self.tiles, np.int64)
        offsets[placed[:, 0]] = placed[:, 1]
        counts[placed[:, 0]] = placed[:, 2]
        if np.count_nonzero(counts) != self.tiles:
            raise RuntimeError(f"{self.path}: {self.tiles - np.count_nonzero(counts)} tiles were not written")
        with open(self.path, "r+b") as handle:
            end = handle.seek(0, os.SEEK_END)
            start = end + (end & 1)  # the tile table starts on a word boundary
            handle.seek(start)
            handle.write(self._directory(start, offsets, counts))
            handle.seek(8 if self.big else 4)
            handle.write(struct.pack("<Q" if self.big else "<I", start))
            handle.flush()
            os.fsync(handle.fileno())

    def _directory(self, start: int, offsets: "np.ndarray[Any, Any]", counts: "np.ndarray[Any, Any]") -> bytes:
        rows, cols = self.shape
        array_type = _LONG8 if self.big else _LONG
        entries = [(256, _LONG, [cols]), (257, _LONG, [rows]), (258, _SHORT, [8 * self.stored.itemsize]),
                   (259, _SHORT, [1 if self.deflate is None else 8]), (262, _SHORT, [1]), (277, _SHORT, [1]),
                   (284, _SHORT, [1]), (322, _LONG, [self.tile[1]]), (323, _LONG, [self.tile[0]]),
                   (324, array_type, offsets), (325, array_type, counts), (339, _SHORT, [1])]
        entry, count_format, inline = ("<HHQ", "<Q", 8) if self.big else ("<HHI", "<H", 4)
        size = len(struct.pack(count_format, 0)) + len(entries) * (inline + struct.calcsize(entry)) + inline
        head, values = [struct.pack(count_format, len(entries))], []
        after = start + size
        for tag, kind, value in entries:
            data = np.asarray(value).astype(_FORMATS[kind]).tobytes()
            head.append(struct.pack(entry, tag, kind, len(value)))
            if len(data) <= inline:
                head.append(data.ljust(inline, b"\0"))
            else:
                head.append(struct.pack("<Q" if self.big else "<I", after))
                values.append(data)
                after += len(data)
        head.append(bytes(inline))  # no next page
        return b"".join(head) + b"".join(values)


def _boxed(placed: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    """A window's [[tile, offset, bytes], ...] as the one element of its block."""
    box = np.empty((1, 1), object)
    box[0, 0] = placed
    return box


def _write_at(fd: int, data: memoryview, offset: int) -> None:
    data = memoryview(data).cast("B")
    while len(data):
        written = os.pwrite(fd, data, offset)
        data, offset = data[written:], offset + written


def _append(fd: int, data: bytes) -> int:
    """Appends data under an exclusive lock (tasks of several processes append to one file)."""
    fcntl.flock(fd, fcntl.LOCK_EX)
    try:
        offset = os.lseek(fd, 0, os.SEEK_END)
        _write_at(fd, memoryview(data), offset)
        return offset
    finally:
        fcntl.flock(fd, fcntl.LOCK_UN)


class _ZarrSink:
    """Writes a zarr array (one chunk per tile, in a folder) chunk file by chunk file, in any order."""
    tiled = True

    def __init__(self, path: str, shape: Tuple[int, int], tile: Tuple[int, int], deflate: Optional[int],
                 dtype: "np.dtype[Any]") -> None:
        self.path, self.shape, self.tile, self.deflate = path, shape, tile, deflate
        self.stored = dtype.newbyteorder("<")  # zarr's own default order

    def create(self) -> None:
        zarr = zarr_module()
        zarr.open(self.path, mode="w-", shape=self.shape, chunks=self.tile, dtype=self.stored,
                  compressor=self._compressor())

    def _compressor(self) -> Any:
        if self.deflate is None:
            return None
        from numcodecs import Zlib
        return Zlib(level=self.deflate)

    def write(self, pixels: "np.ndarray[Any, Any]", window: _tiles.Window) -> "np.ndarray[Any, Any]":
        (r0, r1, c0, c1), (rows, cols) = window, self.tile
        compressor = self._compressor()
        for top in range(r0, r1, rows):
            for left in range(c0, c1, cols):
                chunk = np.zeros((rows, cols), self.stored)  # edge chunks are stored whole
                part = pixels[top - r0: top - r0 + rows, left - c0: left - c0 + cols]
                chunk[: part.shape[0], : part.shape[1]] = part
                data = chunk.tobytes() if compressor is None else compressor.encode(chunk.tobytes())
                # Opened by path, without making folders: a removed array stays removed.
                with open(os.path.join(self.path, f"{top // rows}.{left // cols}"), "wb") as handle:
                    handle.write(data)
        return _boxed(np.zeros((0, 3), np.int64))

    def finish(self, placed: "np.ndarray[Any, Any]") -> None:
        pass


class _PgmSink:
    """Writes a binary PGM file, window by window in any order: its rows sit at fixed places.
    uint8 images get maxval 255, uint16 ones maxval 65535 and two big-endian bytes a sample."""
    tiled = False

    def __init__(self, path: str, shape: Tuple[int, int], dtype: "np.dtype[Any]") -> None:
        self.path, self.shape = path, shape
        self.stored = dtype.newbyteorder(">")
        self.header = pgm_header_bytes(shape, dtype)

    def create(self) -> None:
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        try:
            os.write(fd, self.header)
            os.ftruncate(fd, len(self.header) + self.shape[0] * self.shape[1] * self.stored.itemsize)
        finally:
            os.close(fd)

    def write(self, pixels: "np.ndarray[Any, Any]", window: _tiles.Window) -> "np.ndarray[Any, Any]":
        r0, r1, c0, c1 = window
        pixels = np.ascontiguousarray(pixels, self.stored)
        size = self.stored.itemsize
        fd = os.open(self.path, os.O_WRONLY)
        try:
            for row in range(r0, r1):
                _write_at(fd, pixels[row - r0].data, len(self.header) + (row * self.shape[1] + c0) * size)
        finally:
            os.close(fd)
        return _boxed(np.zeros((0, 3), np.int64))

    def finish(self, placed: "np.ndarray[Any, Any]") -> None:
        with open(self.path, "r+b") as handle:
            os.fsync(handle.fileno())


def _aligned(sizes: Sequence[int], size: int, tile: int) -> Tuple[int, ...]:
    """Block sizes along an axis with every boundary moved to the nearest multiple of tile,
    and none above _WRITE_SIDE (rounded to tiles)."""
    most = max(1, _WRITE_SIDE // tile) * tile
    bounds = {0, size}
    edge = 0
    for block in sizes[:-1]:
        edge += block
        bounds.add(min(size, round(edge / tile) * tile))
    ordered = sorted(bounds)
    for a, b in zip(ordered, ordered[1:]):
        bounds.update(range(a + most, b, most))
    ordered = sorted(bounds)
    return tuple(b - a for a, b in zip(ordered, ordered[1:])) or (0,)


def _tiles_in(window: _tiles.Window, tile: Tuple[int, int]) -> int:
    r0, r1, c0, c1 = window
    return (-(-(r1 - r0) // tile[0])) * (-(-(c1 - c0) // tile[1]))


def _remove(path: str) -> None:
    """Removes a temporary file or folder that tasks still running may write to by its name."""
    doomed = path + ".removed"
    try:
        os.replace(path, doomed)  # from here on, writes by the old name fail
    except FileNotFoundError:
        return
    if os.path.isdir(doomed):
        shutil.rmtree(doomed, ignore_errors=True)
    else:
        os.unlink(doomed)


# What a zarr array's folder holds: its metadata, and chunks named by their
# indices ("0.3", or "0/3" folders).
_ZARR_ENTRY = re.compile(r"\.zarray|\.zattrs|\d+(\.\d+)*")


def is_zarr_array(path: str) -> bool:
    """Whether path is a folder holding one zarr array and nothing else."""
    if os.path.islink(path) or not os.path.isfile(os.path.join(path, ".zarray")):
        return False
    return all(_ZARR_ENTRY.fullmatch(entry) for entry in os.listdir(path))


def check_replaceable(path: str) -> None:
    """Refuses to write over anything but what the writer itself writes at
    path: a file for a file format, a zarr array for .zarr."""
    if not os.path.lexists(path):
        return
    if path.lower().endswith(".zarr"):
        if not is_zarr_array(path):
            raise ValueError(f"{path} exists and is no zarr array (or holds more than one): only a zarr array is "
                             "replaced by a zarr array")
    elif os.path.isdir(path) and not os.path.islink(path):
        raise ValueError(f"{path} is a folder: only a file is replaced by a file")


def _replace(temporary: str, path: str) -> None:
    check_replaceable(path)
    if os.path.isdir(path) and not os.path.islink(path):
        # A folder cannot replace a folder in one step: the old one goes aside first.
        old = temporary + ".old"
        os.replace(path, old)
        os.replace(temporary, path)
        shutil.rmtree(old, ignore_errors=True)
    else:
        os.replace(temporary, path)


def _computed(jobs: "da.Array", tiles: List[int], progress: Optional[Callable[[int, int], None]]) -> Any:
    """jobs computed; progress(tiles written, all tiles) after each window."""
    if progress is None:
        return jobs.compute()
    total = sum(tiles)
    per_key = {key: count for key, count in zip(dask.core.flatten(jobs.__dask_keys__()), tiles)}
    done = [0]
    scheduler = dask.base.get_scheduler(collections=[jobs])
    client = getattr(scheduler, "__self__", None)
    progress(0, total)
    if client is not None and hasattr(client, "persist"):  # a dask.distributed Client
        from distributed import as_completed, futures_of
        kept = client.persist(jobs)
        for future in as_completed(futures_of(kept)):
            done[0] += per_key.get(future.key, 0)
            progress(done[0], total)
        return kept.compute()

    def counted(key: Any, result: Any, graph: Any, state: Any, worker: Any) -> None:
        if key in per_key:
            done[0] += per_key[key]
            progress(done[0], total)

    with dask.callbacks.Callback(posttask=counted):
        return jobs.compute()


def imwrite(path: "os.PathLike[str] | str", img: Any, *, tile: Any = 512, compression: Optional[str] = None,
            level: int = _DEFLATE_LEVEL, bigtiff: Optional[bool] = None,
            progress: Optional[Callable[[int, int], None]] = None) -> None:
    """Writes a 2-D uint8 or uint16 image to a tiled TIFF file (.tif, .tiff), a zarr array (.zarr) or a
    binary PGM file (.pgm), of the image's sample type.

    The image is computed window by window (whole tiles, following its
    blocks), on the current Dask scheduler, and each task writes its own
    tiles: the image is never whole in memory, and a vesk.dask pipeline from
    a file to a file holds a bounded number of windows at a time. The file is
    written under a temporary name in the same folder (``.NAME.*.part``) and
    renamed to ``path`` once complete, so ``path`` never holds a partial file;
    an error removes the temporary file (a killed process leaves it behind).
    On a dask.distributed cluster the workers write the tiles: the folder must
    be one they see at the same path, with file locks for compressed TIFF.

    A uint16 image gives a 16-bit TIFF (little-endian), a uint16 zarr array
    or a PGM file of maxval 65535 (two big-endian bytes a sample, as the
    format has them), read back as the same levels by vesk.dask.imread.

    tile: the tiles' side, or (rows, cols); multiples of 16 for TIFF. A PGM
    file has no tiles: its windows follow the image's blocks, and progress
    counts windows.
    compression: None (the default: fastest, and tiles go straight to their
    place) or "deflate" (zlib at ``level``, 1 to 9, 1 by default; worth it
    for images of few levels, such as thresholded ones, which shrink a
    hundredfold, while gray images barely halve, see docs/files.md).
    bigtiff: None chooses BigTIFF when the file could pass 4 GiB.
    progress: called as progress(tiles written, all tiles) as windows finish.
    """
    source = _tiles.dask_image(img, dtypes=FILE_DTYPES)
    dtype = np.dtype(source.dtype)
    target = os.path.abspath(os.fspath(path))
    name = os.path.basename(target)
    tile = (tile, tile) if isinstance(tile, int) else tuple(tile)
    if len(tile) != 2 or any(not isinstance(side, int) or side < 1 for side in tile):
        raise ValueError(f"tile must be a positive int or (rows, cols), got {tile!r}")
    if compression not in (None, "deflate"):
        raise ValueError(f"compression must be None or 'deflate', got {compression!r}")
    deflate = None if compression is None else int(level)
    if deflate is not None and not 0 <= deflate <= 9:
        raise ValueError(f"level must be 0 to 9, got {level!r}")
    shape = (int(source.shape[0]), int(source.shape[1]))
    temporary = os.path.join(os.path.dirname(target), f".{name}.{uuid.uuid4().hex[:12]}.part")
    if name.lower().endswith(".zarr"):
        sink: Any = _ZarrSink(temporary, shape, tile, deflate, dtype)
    elif name.lower().endswith(TIFF_SUFFIXES):
        if any(side % 16 for side in tile):
            raise ValueError(f"TIFF tiles must be multiples of 16 pixels, got {tile}")
        if 0 in shape:
            raise ValueError(f"a TIFF file cannot hold an image without pixels (shape {shape})")
        padded = -(-shape[0] // tile[0]) * tile[0] * -(-shape[1] // tile[1]) * tile[1] * dtype.itemsize
        big = padded + padded // 1000 + (1 << 24) >= 1 << 32 if bigtiff is None else bool(bigtiff)
        sink = _TiffSink(temporary, shape, tile, deflate, big, dtype)
    elif name.lower().endswith(".pgm"):
        sink = _PgmSink(temporary, shape, dtype)
        tile = (1, 1)
    else:
        raise ValueError(f"{name}: write .tif, .tiff (tiled TIFF), .zarr (zarr array) or .pgm (binary PGM)")

    check_replaceable(target)
    plan = _tiles.plan_of(source)
    chunks = tuple(_aligned(sizes, size, side) for sizes, size, side in zip(source.chunks, shape, tile))
    if _tiles.layout(chunks, shape, _tiles.reach_of(plan)) != chunks:
        raise ValueError(f"a halo of {_tiles.reach_of(plan)} pixels leaves no window of whole tiles "
                         f"{tile} within 2**31 - 1 pixels")
    try:
        sink.create()
        jobs = _tiles.per_window(plan, shape, chunks, sink.write, "write")
        tiles = [_tiles_in(window, tile) if sink.tiled else 1 for row in _tiles.windows(chunks) for window in row]
        placed = _computed(jobs, tiles, progress)
        sink.finish(np.concatenate([np.zeros((0, 3), np.int64)] + list(placed.ravel())))
        _replace(temporary, target)
    except BaseException as error:
        _remove(temporary)
        if isinstance(error, OSError) and error.errno is not None and \
                str(error.filename or temporary).startswith(temporary):
            # The temporary file is gone: the message names the file being written.
            raise OSError(error.errno, error.strerror, target) from error
        raise

