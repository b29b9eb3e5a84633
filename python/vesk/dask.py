"""vesk.dask: the vesk operations on images held as 2-D uint8 dask arrays.

Every function takes dask arrays (or anything ``dask.array.asarray`` accepts)
and returns a lazy dask array; computed, the result is byte for byte the
result of the same ``vesk`` function on the whole image, whatever the
chunking. Nothing runs until ``compute()``, on any Dask scheduler: threads
(the routines release the interpreter lock), processes or dask.distributed
(whose workers must be able to import vesk).

- Every result is computed block by block, each block by one task that
  renders the block's window from the sources through the whole chain of
  vesk.dask operations behind it: the window is widened by each filter's
  reach (half the window for smooth and unsharp, one pixel for sobel, two
  for the morphology, whose centres are only the pixels off the image's
  frame), and cut from the image's frame, so that tiles at the image's edge
  have no halo there and the border band the whole-image call keeps (or
  zeroes) is kept exactly there. Chained operations share no intermediate
  blocks: a task holds its own window only (see vesk._tiles). The second
  image of a two-image operation is read at the first's windows.
- ``histogram``, ``max`` and the mappings that depend on them (``equalize``,
  ``stretch_auto``, ``lift``) need the whole image first, so they read
  their input twice: one pass counts the levels (or finds the maximum) over
  all blocks, with 64-bit counts, and a second pass, which starts once the
  level table is known, renders the input again and maps it. Nothing is
  held in memory between the passes: files are read again, and the blocks
  of a plain dask array are computed again.
- ``imread`` and ``imwrite`` read and write tiled TIFF and zarr files
  lazily, window by window (see vesk._files): a pipeline from a file to a
  file holds a bounded number of windows at a time, whatever the image size.

Images may hold 2**31 pixels and more: blocks are split so that no window
(a block with its halo) holds more than 2**31 - 1 pixels, the routines' limit.
The formulas are the whole image's, with the exact pixel count n: equalize
maps level x to min(255, trunc(c(x) * scale)) with c(x) the 64-bit count of
pixels at or below x and scale 255 / n rounded to single precision.

Dask is optional for vesk: this module needs Debian's python3-dask (and
python3-distributed to run on a cluster).

Example::

    >>> import dask.array as da, numpy as np, vesk.dask
    >>> img = da.from_array(np.random.RandomState(0).randint(0, 256, (1000, 1000)).astype(np.uint8), chunks=250)
    >>> edges = vesk.dask.sobel(vesk.dask.smooth(img, 25))      # lazy
    >>> edges.compute().shape
    (1000, 1000)
"""
import math
from typing import Any, Callable

import numpy as np

try:
    import dask.array as da
except ImportError as error:
    raise ImportError("vesk.dask needs Dask: install Debian's python3-dask "
                      "(and python3-distributed to run on a cluster), e.g. apt-get install python3-dask") from error

import vesk

from . import _core, _tiles
from ._files import imread, imwrite

__all__ = [
    "histogram", "equalize", "stretch", "stretch_auto", "threshold", "threshold2", "offset", "linscale",
    "lift", "max", "sobel", "smooth", "unsharp", "add", "subtract", "absdiff", "bitwise", "dilate", "erode",
    "apply_level_table", "imread", "imwrite",
]

# A 1x1 image on which a trial call checks parameters with vesk's own messages.
_PROBE = np.zeros((1, 1), np.uint8)
_META = np.empty((0, 0), np.uint8)
_LEVELS = np.arange(256, dtype=np.uint8).reshape(1, 256)
# Dilate and erode read the four neighbours of a pixel and whether each lies
# off the image's frame: two rows and cols of halo keep every neighbour of a
# block's pixels off the tile's frame unless it is on the image's.
_MORPHOLOGY_REACH = 2


# --- arguments and chunks ----------------------------------------------------------------


def _image(img: Any, name: str = "img") -> "da.Array":
    if isinstance(img, (str, bytes)):
        raise TypeError(f"{name} must be a 2-D uint8 array, not {type(img).__name__}")
    array = img if isinstance(img, da.Array) else da.asarray(img)
    if array.dtype != np.uint8:
        raise TypeError(f"{name} must have dtype uint8, got {array.dtype} "
                        f"(convert it yourself, e.g. x.clip(0, 255).astype(np.uint8))")
    if array.ndim != 2:
        raise ValueError(f"{name} must be 2-D (rows, cols), got {array.ndim}-D with shape {array.shape}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} must have a known shape; call compute_chunk_sizes() first")
    return array


def _blockwise(routine: Callable[..., Any], img: Any, **params: Any) -> "da.Array":
    """routine(block, **params) on every block of img, after a trial call checks params."""
    routine(_PROBE, **params)
    return _tiles.step(_image(img), routine, 0, params)


def _overlapping(routine: Callable[..., Any], img: Any, reach: int, **params: Any) -> "da.Array":
    """routine on every block's window widened by `reach` pixels, cut back to the block."""
    routine(_PROBE, **params)
    return _tiles.step(_image(img), routine, reach, params)


def _combined(routine: Callable[..., Any], a: Any, b: Any, **params: Any) -> "da.Array":
    first, second = _image(a, "a"), _image(b, "b")
    if first.shape != second.shape:
        raise ValueError(f"a and b must have the same shape, got {first.shape} and {second.shape}")
    routine(_PROBE, _PROBE, **params)
    return _tiles.pair(first, second, routine, params)


# --- measuring ---------------------------------------------------------------------------


def histogram(img: Any) -> "da.Array":
    """The number of pixels at each level: a lazy int64 array of 256 counts.

    The blocks' counts are added in 64 bits, so images of 2**31 pixels and
    more are counted exactly. Computed, equals ``vesk.histogram`` of the
    whole image.
    """
    return _tiles.counts(_image(img))


def max(img: Any) -> "da.Array":  # noqa: A001 - the operation's name, as vesk.max
    """The brightest level: a lazy 0-d int64 array (0 for an image without pixels).

    ``int(vesk.dask.max(img))`` computes it.
    """
    return _tiles.brightest(_image(img))


# --- gray-level mappings -------------------------------------------------------------------


def _equalization_table(counts: "np.ndarray[Any, Any]", pixels: int) -> "np.ndarray[Any, Any]":
    return vesk.equalization_table(counts, pixels)


def _stretch_auto_table(counts: "np.ndarray[Any, Any]", plevel: float, mindist: int) -> "np.ndarray[Any, Any]":
    r1, r2 = vesk.stretch_limits(counts, plevel, mindist)
    return vesk.stretch(_LEVELS, r1, r2, 4, 250)[0]


def _lift_table(brightest: Any) -> "np.ndarray[Any, Any]":
    # Every level present is at most the brightest, so the offset never wraps for them.
    return vesk.offset(_LEVELS, 255 - int(brightest))[0]


def equalize(img: Any) -> "da.Array":
    """Histogram equalisation over the whole image (see ``vesk.equalize``).

    One pass counts the levels over all blocks (64-bit), the table follows
    from the counts and the exact pixel count, and a second pass maps every
    block through it.
    """
    source = _image(img)
    if source.size == 0:
        return _blockwise(vesk.equalize, source)
    return _tiles.mapped(source, _tiles.table(_equalization_table, _tiles.counts(source), source.size))


def stretch_auto(img: Any, plevel: float, mindist: int) -> "da.Array":
    """Contrast stretch with breakpoints from the whole image's histogram (see ``vesk.stretch_auto``)."""
    vesk.stretch_auto(_PROBE, plevel, mindist)
    source = _image(img)
    if source.size == 0:
        return _blockwise(vesk.stretch_auto, source, plevel=plevel, mindist=mindist)
    return _tiles.mapped(source, _tiles.table(_stretch_auto_table, _tiles.counts(source), plevel, mindist))


def lift(img: Any) -> "da.Array":
    """Adds 255 - max of the whole image to every pixel (see ``vesk.lift``)."""
    source = _image(img)
    if source.size == 0:
        return _blockwise(vesk.lift, source)
    return _tiles.mapped(source, _tiles.table(_lift_table, _tiles.brightest(source)))


def apply_level_table(img: Any, table: Any) -> "da.Array":
    """Replaces every pixel p by table[p] (256 levels, see ``vesk.apply_level_table``)."""
    vesk.apply_level_table(_PROBE, table)
    levels = np.asarray(table).astype(np.uint8)
    return _blockwise(vesk.apply_level_table, img, table=levels)


def stretch(img: Any, r1: int, r2: int, s1: int, s2: int) -> "da.Array":
    """Contrast stretch along three segments (see ``vesk.stretch``), block by block."""
    return _blockwise(vesk.stretch, img, r1=r1, r2=r2, s1=s1, s2=s2)


def threshold(img: Any, thresh: int) -> "da.Array":
    """p < thresh becomes 0, every other pixel 255 (see ``vesk.threshold``)."""
    return _blockwise(vesk.threshold, img, thresh=thresh)


def threshold2(img: Any, thresh1: int, thresh2: int) -> "da.Array":
    """p < thresh1 becomes 0, else p > thresh2 becomes 255 (see ``vesk.threshold2``)."""
    return _blockwise(vesk.threshold2, img, thresh1=thresh1, thresh2=thresh2)


def offset(img: Any, b: int) -> "da.Array":
    """p + b modulo 256 (see ``vesk.offset``)."""
    return _blockwise(vesk.offset, img, b=b)


def linscale(img: Any, a: int, b: int) -> "da.Array":
    """a * p + b modulo 256 (see ``vesk.linscale``)."""
    return _blockwise(vesk.linscale, img, a=a, b=b)


# --- neighbourhood filters ---------------------------------------------------------------


def _kernel_reach(kernelsize: int) -> int:
    vesk.smooth(_PROBE, kernelsize)  # checks kernelsize with vesk's message
    return int(_core.kernel_reach(kernelsize))


def smooth(img: Any, kernelsize: int) -> "da.Array":
    """Box mean over the whole image (see ``vesk.smooth``), on tiles with a halo of half the window."""
    return _overlapping(vesk.smooth, img, _kernel_reach(kernelsize), kernelsize=kernelsize)


def unsharp(img: Any, kernelsize: int) -> "da.Array":
    """Unsharp mask (see ``vesk.unsharp``), on tiles with a halo of half the window."""
    return _overlapping(vesk.unsharp, img, _kernel_reach(kernelsize), kernelsize=kernelsize)


def sobel(img: Any) -> "da.Array":
    """Sobel magnitude with the image's one-pixel frame 0 (see ``vesk.sobel``), on tiles with a 1-pixel halo."""
    return _overlapping(vesk.sobel, img, 1)


def dilate(img: Any) -> "da.Array":
    """Grows white regions by the 4-neighbour cross (see ``vesk.dilate``), on tiles with a 2-pixel halo."""
    return _overlapping(vesk.dilate, img, _MORPHOLOGY_REACH)


def erode(img: Any) -> "da.Array":
    """Shrinks white regions by the 4-neighbour cross (see ``vesk.erode``), on tiles with a 2-pixel halo."""
    return _overlapping(vesk.erode, img, _MORPHOLOGY_REACH)


# --- two-image operations -------------------------------------------------------------------


def add(a: Any, b: Any) -> "da.Array":
    """a + b, saturating (see ``vesk.add``); b is rechunked to a's chunks."""
    return _combined(vesk.add, a, b)


def subtract(a: Any, b: Any) -> "da.Array":
    """a - b, saturating (see ``vesk.subtract``)."""
    return _combined(vesk.subtract, a, b)


def absdiff(a: Any, b: Any) -> "da.Array":
    """|a - b| (see ``vesk.absdiff``)."""
    return _combined(vesk.absdiff, a, b)


def bitwise(a: Any, b: Any, op: str) -> "da.Array":
    """a | b, a ^ b or a & b for op "or", "xor", "and" (see ``vesk.bitwise``)."""
    return _combined(vesk.bitwise, a, b, op=op)
