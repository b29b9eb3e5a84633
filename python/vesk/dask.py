"""vesk.dask: the vesk operations on images held as 2-D uint8 dask arrays.

Every function takes dask arrays (or anything ``dask.array.asarray`` accepts)
and returns a lazy dask array; computed, the result is byte for byte the
result of the same ``vesk`` function on the whole image, whatever the
chunking. Nothing runs until ``compute()``, on any Dask scheduler: threads
(the routines release the interpreter lock), processes or dask.distributed
(whose workers must be able to import vesk).

- Every result is computed block by block, each block by one task that
  renders the block's window from the sources through the whole chain of
  vesk.dask operations behind it (vesk._tiles): the window is widened by
  each filter's reach (from the registry) and cut at the image's own edges,
  where the border mode applies as on the whole image; chained operations
  share no intermediate blocks, so a task holds its own window only. A
  filter with mode='wrap', whose halo at the edges comes from the far edge,
  runs on overlapping tiles instead.
- ``histogram``, ``max`` and the thresholds reduce over the blocks with
  64-bit counts. ``equalize``, ``stretch_auto`` and ``lift`` need the whole
  image first, so they read their input twice: one pass counts the levels,
  a second, which starts once the level table is known, renders the input
  again and maps it; nothing is held between the passes.
- ``label`` labels every block alone, joins the components across the seams
  and numbers them over the whole image.
- ``imread`` and ``imwrite`` read and write tiled TIFF and zarr files
  window by window (vesk._files, vesk._file_writers): a pipeline from a file to a file holds a
  bounded number of windows at a time, whatever the image size.

Images may hold 2**31 pixels and more: blocks are rechunked so that no tile
(a block with its halo) holds more than 2**31 - 1 pixels, the routines' limit.

Dask is optional for vesk: this module needs Debian's python3-dask (and
python3-distributed to run on a cluster).

Example::

    >>> import dask.array as da, numpy as np, vesk.dask
    >>> img = da.from_array(np.random.RandomState(0).randint(0, 256, (1000, 1000)).astype(np.uint8), chunks=250)
    >>> edges = vesk.dask.sobel(vesk.dask.smooth(img, 5))      # lazy
    >>> edges.compute().shape
    (1000, 1000)
"""
import builtins
import math
from typing import Any, Callable, Dict, List, Sequence, Tuple

import numpy as np

try:
    import dask
    import dask.array as da
except ImportError as error:
    raise ImportError("vesk.dask needs Dask: install Debian's python3-dask "
                      "(and python3-distributed to run on a cluster), e.g. apt-get install python3-dask") from error

import vesk

from . import _checks, _core, _functions, _runners, _tiles
from ._file_writers import imwrite
from ._files import imread
from ._operations import OPERATIONS, Operation

_MAX_PIXELS = 2**31 - 1
# The side of the largest square tile the routines take.
_TILE_SIDE = math.isqrt(_MAX_PIXELS)
_META = np.empty((0, 0), np.uint8)


# --- arguments and chunks ----------------------------------------------------------------


def _image(img: Any, name: str = "img", masks: bool = False) -> "da.Array":
    if isinstance(img, (str, bytes)):
        raise TypeError(f"{name} must be a 2-D uint8 array, not {type(img).__name__}")
    array = img if isinstance(img, da.Array) else da.asarray(img)
    if array.dtype != np.uint8 and not (masks and array.dtype == np.bool_):
        raise TypeError(_checks.dtype_advice(name, array.dtype))
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim != 2:
        raise ValueError(f"{name} must be 2-D (rows, cols), got {array.ndim}-D with shape {array.shape}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} must have a known shape; call compute_chunk_sizes() first")
    return array


def _merged(sizes: Sequence[int], least: int) -> Tuple[int, ...]:
    """Chunk sizes along one axis with neighbours merged until each is at least `least`."""
    out: List[int] = []
    run = 0
    for size in sizes:
        run += size
        if run >= least:
            out.append(run)
            run = 0
    if run:
        if out:
            out[-1] += run
        else:
            out.append(run)
    return tuple(out) or (sum(sizes),)


def _tiled(img: "da.Array", reach: Tuple[int, int]) -> Tuple["da.Array", Tuple[int, int]]:
    """img rechunked for tiles with a halo of `reach` pixels, and the halo per axis.

    Along an axis of several blocks each block is at least as wide as the
    reach, so a halo comes from the next block alone; an axis of one block
    needs no halo. No tile holds more than 2**31 - 1 pixels.
    """
    chunks = [_merged(sizes, axis_reach) if len(sizes) > 1 else sizes
              for sizes, axis_reach in zip(img.chunks, reach)]

    def depth(axis_chunks: Sequence[Tuple[int, ...]]) -> Tuple[int, int]:
        return (reach[0] if len(axis_chunks[0]) > 1 else 0, reach[1] if len(axis_chunks[1]) > 1 else 0)

    def tile_pixels(axis_chunks: Sequence[Tuple[int, ...]]) -> int:
        halo = depth(axis_chunks)
        return (builtins.max(axis_chunks[0]) + 2 * halo[0]) * (builtins.max(axis_chunks[1]) + 2 * halo[1])

    if tile_pixels(chunks) > _MAX_PIXELS:
        # Square-ish tiles of at most _TILE_SIDE with their halo; each part of a
        # split block stays at least half the target, so at least the reach.
        most = builtins.max(reach)
        target = _TILE_SIDE - 2 * most
        if target >= 2 * most and target >= 1:
            chunks = [_tiles.split_sizes(sizes, target) for sizes in chunks]
        elif img.size <= _MAX_PIXELS:
            chunks = [(img.shape[0],), (img.shape[1],)]
        else:
            raise ValueError(f"a halo of {reach} pixels leaves no tile within 2**31 - 1 pixels "
                             f"for an image of shape {img.shape}")
    return img.rechunk(tuple(chunks)), depth(chunks)


# --- the strategies, one per tiling of the registry ----------------------------------------
# The results are rendered window by window from their sources through the
# whole chain of operations behind them (vesk._tiles): a task holds its own
# window, widened by the chain's reach, and nothing else.


def _wrapped(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """A neighbourhood operation with mode='wrap': its halo at the image's edges comes
    from the far edge, on overlapping tiles of a plain dask array."""
    assert operation.reach is not None
    function = getattr(vesk, operation.name)
    tiled, (rows, cols) = _tiled(source, operation.reach(params))

    def work(block: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
        return function(np.ascontiguousarray(block), **values)

    if rows == 0 and cols == 0:
        return tiled.map_blocks(work, dtype=np.uint8, meta=_META)
    return tiled.map_overlap(work, depth={0: rows, 1: cols}, boundary={0: "periodic", 1: "periodic"}, trim=True,
                             dtype=np.uint8, meta=_META)


def _stepped(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """A point or neighbourhood operation, window by window."""
    if params.get("mode") == _core.WRAP:
        return _wrapped(operation, source, values, params)
    reach = builtins.max(operation.reach(params)) if operation.reach is not None else 0
    return _tiles.step(source, getattr(vesk, operation.name), reach, values)


def _combined(operation: Operation, a: "da.Array", b: "da.Array", values: Dict[str, Any],
              params: Dict[str, Any]) -> "da.Array":
    if a.shape != b.shape:
        raise ValueError(f"a and b must have the same shape, got {a.shape} and {b.shape}")
    return _tiles.pair(a, b, getattr(vesk, operation.name), values)


def _global(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """One level table from the whole image's counts, then every window through it."""
    assert operation.from_counts is not None
    if source.size == 0:
        return _tiles.step(source, getattr(vesk, operation.name), 0, values)
    return _tiles.mapped(source, _tiles.table(operation.from_counts, _tiles.counts(source), params))


def _measure(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    if operation.name == "max":
        return _tiles.brightest(source) if source.size else da.zeros((), dtype=np.int64)
    counts = _tiles.counts(source) if source.size else da.from_array(np.zeros(256, np.int64))
    if operation.result == "counts":
        return counts
    assert operation.from_counts is not None
    dtype = np.int64 if operation.result == "int" else np.float64
    return da.from_delayed(dask.delayed(operation.from_counts, pure=True)(counts, params), (), dtype)


def _label_block(block: "np.ndarray[Any, Any]", connectivity: int) -> Tuple["np.ndarray[Any, Any]", int]:
    source = np.ascontiguousarray(block).view(np.uint8) if block.dtype == np.bool_ else np.ascontiguousarray(block)
    labels = np.empty(source.shape, np.int32)
    return labels, int(_core.label(*_runners.triple(source), labels, *labels.shape, connectivity))


def _labels(operation: Operation, source: "da.Array", values: Dict[str, Any],
            params: Dict[str, Any]) -> Tuple["da.Array", int]:
    """Every block labelled alone, joined across the seams, numbered over the whole image."""
    from ._tiled_labels import label
    return label(source, _label_block, 4 if params["connectivity"] == 1 else 8)


def _distances(operation: Operation, source: "da.Array", values: Dict[str, Any],
               params: Dict[str, Any]) -> "da.Array":
    from ._tiled_distance import distance_transform_edt
    return distance_transform_edt(source)


_STRATEGIES: Dict[str, Callable[..., Any]] = {
    "point": _stepped, "neighbourhood": _stepped, "global": _global, "measure": _measure, "label": _labels,
    "distance": _distances,
}


def _run(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    masks = operation.result_kind.masks
    arrays = [_image(img, name, masks) for img, name in zip(images, _runners.image_names(operation))]
    params = operation.checked(values)
    # Bool masks run as 0/1 levels, and come back as masks.
    bools = masks and all(array.dtype == np.bool_ for array in arrays)
    arrays = [array.astype(np.uint8) if array.dtype == np.bool_ else array for array in arrays]
    if operation.tiling == "combine":
        result = _combined(operation, arrays[0], arrays[1], values, params)
    else:
        result = _STRATEGIES[operation.tiling](operation, arrays[0], values, params)
    return result.astype(np.bool_) if bools and operation.result == "mask" else result


_NOTES = {
    "point": "Runs block by block.",
    "combine": "Runs block by block; b is rechunked to a's chunks.",
    "neighbourhood": "Runs on tiles with a halo as deep as the operation reaches; the image's own edges get the "
                     "border mode.",
    "global": "Reads the image twice: a pass counts its levels, a second maps every block through the table "
              "made from the whole image's counts (64-bit).",
    "measure": "Reduces the blocks' 64-bit counts; the result is a lazy array (int() or .compute() gives it).",
    "label": "Labels every block alone at once, to count and join the components across the seams (int64 "
             "labels when the count passes 2**31 - 1), and again, lazily, when the result is computed: "
             "returns (lazy labels, count).",
    "distance": "Sums up each block of rows per column (its first and last zero rows), carries those down and up "
                "the image, then transforms strips of whole rows from them: exact for any chunking.",
}


def _dask_function(operation: Operation) -> Callable[..., Any]:
    doc = _functions.docstring(operation, _functions.image_doc(operation, dask=True), False,
                               operation.result_kind.dask_doc,
                               note=f"Computed, equals ``vesk.{operation.name}`` on the whole image. "
                                    + _NOTES[operation.tiling])
    return _functions.make(operation, _run, _runners.image_names(operation), False, "vesk.dask", doc)


_TILED = [operation for operation in OPERATIONS if operation.tiling in _NOTES]
for _operation in _TILED:
    globals()[_operation.name] = _dask_function(_operation)
del _operation

__all__ = [operation.name for operation in _TILED] + ["imread", "imwrite"]
