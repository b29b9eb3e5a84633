"""The exact Euclidean distance transform of a 2-D dask array.

``distance_transform_edt(mask)`` gives, as a lazy float64 dask array with
the mask's chunks, the same values as ``vesk.distance_transform_edt`` on the
whole mask (and so as ``scipy.ndimage.distance_transform_edt``), for masks
of 2**31 pixels and more.

A distance may reach across the whole image, so no halo would do. The
transform is separable: each pixel's distance is the least
``(c - c')**2 + g(c')**2`` over its row, where g is the distance in rows to
the nearest zero pixel of the same column. So:

1. every block of rows is summed up per column: the last and the first row
   holding a zero (two int64 rows per block);
2. running maxima down and minima up over those summaries give each strip
   of rows, per column, its distance to the nearest zero above and below it;
3. the mask, cut into strips of whole rows, is transformed strip by strip by
   the routine that takes those two rows of distances
   (``_core.distance_transform_strip``): its column pass starts from them,
   and its row pass sees whole rows, so each strip holds the whole image's
   values; the result is rechunked to the mask's chunks.

Memory: a task holds one strip (the mask's rows of one row chunk, fewer when
a strip would pass 2**26 pixels) and its result, and the summaries, 16 bytes
per column per strip.
"""
from typing import Any, List, Tuple

import numpy as np
from numpy.typing import NDArray

import dask
import dask.array as da
from dask.array.reductions import cumreduction

from . import _core

# The most pixels a strip holds (one task's mask, and 8 bytes a pixel of result).
_STRIP_PIXELS = 2**26
_NONE_ABOVE = -1
_NONE_BELOW = np.iinfo(np.int64).max


def _strip_heights(row_chunks: Tuple[int, ...], cols: int) -> Tuple[int, ...]:
    """The mask's row chunks, each cut into strips of at most _STRIP_PIXELS."""
    most = max(1, _STRIP_PIXELS // max(cols, 1))
    heights: List[int] = []
    for size in row_chunks:
        pieces = -(-size // most)
        heights.extend(size // pieces + (k < size % pieces) for k in range(pieces))
    return tuple(heights)


def _zero_rows(block: NDArray[Any], block_info: Any = None) -> NDArray[np.int64]:
    """Per column of the block: the image row of its last zero pixel (or
    _NONE_ABOVE) and of its first (or _NONE_BELOW)."""
    top = block_info[0]["array-location"][0][0]
    zeros = block == 0
    any_zero = zeros.any(axis=0)
    first = top + np.argmax(zeros, axis=0)
    last = top + block.shape[0] - 1 - np.argmax(zeros[::-1], axis=0)
    return np.stack([np.where(any_zero, last, _NONE_ABOVE), np.where(any_zero, first, _NONE_BELOW)]).astype(np.int64)


def _strip(mask: NDArray[Any], last_above: NDArray[np.int64], first_below: NDArray[np.int64],
           first_row: int) -> NDArray[np.float64]:
    rows, cols = mask.shape
    last_row = first_row + rows - 1
    above = np.where(last_above == _NONE_ABOVE, -1, first_row - last_above).astype(np.int32)
    below = np.where(first_below == _NONE_BELOW, -1, first_below - last_row).astype(np.int32)
    source = np.ascontiguousarray(mask if mask.dtype == np.uint8 else mask.view(np.uint8))
    distances = np.empty((rows, cols), np.float64)
    _core.distance_transform_strip(source, rows, cols, above, 1, cols, below, 1, cols, first_row,
                                   distances, rows, cols)
    return distances


def distance_transform_edt(mask: "da.Array") -> "da.Array":
    rows, cols = mask.shape
    if rows * cols == 0:
        return da.zeros(mask.shape, np.float64, chunks=mask.chunks)
    if mask.dtype == np.bool_:
        mask = mask.astype(np.uint8)
    heights = _strip_heights(mask.chunks[0], cols)
    banded = mask.rechunk((heights, mask.chunks[1]))
    summaries = banded.map_blocks(_zero_rows, chunks=((2,) * len(heights), banded.chunks[1]), dtype=np.int64)
    last = summaries[0::2]
    first = summaries[1::2]
    # The last zero row at or above each strip's end, and the first at or below its start.
    last_by = cumreduction(np.maximum.accumulate, np.maximum, _NONE_ABOVE, last, axis=0, dtype=np.int64)
    first_from = cumreduction(np.minimum.accumulate, np.minimum, _NONE_BELOW, first[::-1], axis=0,
                                 dtype=np.int64)[::-1]
    whole_rows = banded.rechunk((heights, cols))
    strips = []
    start = 0
    for k, height in enumerate(heights):
        above = last_by[k - 1] if k > 0 else da.full((cols,), _NONE_ABOVE, np.int64)
        below = first_from[k + 1] if k + 1 < len(heights) else da.full((cols,), _NONE_BELOW, np.int64)
        task = dask.delayed(_strip, pure=True)(whole_rows.blocks[k], above, below, start)
        strips.append(da.from_delayed(task, (height, cols), np.float64))
        start += height
    return da.concatenate(strips, axis=0).rechunk(mask.chunks)
