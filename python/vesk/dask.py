"""vesk.dask: the vesk operations on images held as 2-D uint8 dask arrays.

Every function takes dask arrays (or anything ``dask.array.asarray`` accepts)
and returns a lazy dask array; computed, the result is byte for byte the
result of the same ``vesk`` function on the whole image, whatever the
chunking. Nothing runs until ``compute()``, on any Dask scheduler: threads
(the routines release the interpreter lock), processes or dask.distributed
(whose workers must be able to import vesk).

- Point and two-image operations run block by block; the second image of a
  two-image operation is rechunked to the first's chunks.
- Neighbourhood operations (filters, morphology) run on overlapping tiles:
  each block with a halo of its neighbours' pixels as deep as the operation
  reaches (from the registry). The image's own edges get the border mode
  (``mode='wrap'`` takes its halo from the opposite edge); tile seams are
  exact. Blocks narrower than the halo are merged.
- ``histogram``, ``max`` and the thresholds reduce over the blocks with 64-bit
  counts; ``equalize``, ``stretch_auto`` and ``lift`` then map every block
  through one level table made from the whole image's counts.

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

from . import _checks, _core, _functions
from ._operations import OPERATIONS, Operation

_MAX_PIXELS = 2**31 - 1
# The side of the largest square tile the routines take.
_TILE_SIDE = math.isqrt(_MAX_PIXELS)
_META = np.empty((0, 0), np.uint8)


# --- arguments and chunks ----------------------------------------------------------------


def _image(img: Any, name: str, masks: bool) -> "da.Array":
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


def _split(sizes: Sequence[int], most: int) -> Tuple[int, ...]:
    """Chunk sizes along one axis with every size above `most` split into near-equal parts."""
    out: List[int] = []
    for size in sizes:
        parts = -(-size // most)
        if parts <= 1:
            out.append(size)
            continue
        out.extend(size // parts + (1 if index < size % parts else 0) for index in range(parts))
    return tuple(out)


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
            chunks = [_split(sizes, target) for sizes in chunks]
        elif img.size <= _MAX_PIXELS:
            chunks = [(img.shape[0],), (img.shape[1],)]
        else:
            raise ValueError(f"a halo of {reach} pixels leaves no tile within 2**31 - 1 pixels "
                             f"for an image of shape {img.shape}")
    return img.rechunk(tuple(chunks)), depth(chunks)


# --- the strategies, one per family of the registry ----------------------------------------


def _block_runner(operation: Operation, params: Dict[str, Any], masks: bool) -> Callable[..., Any]:
    """The routine on one block (or two), into a new block."""
    def run(*blocks: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
        sources = [np.ascontiguousarray(block).view(np.uint8) for block in blocks]
        target = np.empty(sources[0].shape, np.uint8)
        triples = [_functions.triple(source) for source in sources]
        operation.run(triples[0] if len(triples) == 1 else tuple(triples), _functions.triple(target), params)
        return target.view(np.bool_) if masks else target
    return run


def _result_dtype(operation: Operation, images: Sequence["da.Array"]) -> Any:
    masks = operation.result == "mask" and all(image.dtype == np.bool_ for image in images)
    return masks, (np.bool_ if masks else np.uint8)


def _pointwise(operation: Operation, source: "da.Array", params: Dict[str, Any]) -> "da.Array":
    masks, dtype = _result_dtype(operation, [source])
    tiled, _ = _tiled(source, (0, 0))
    return tiled.map_blocks(_block_runner(operation, params, masks), dtype=dtype, meta=_META.astype(dtype))


def _neighbourhood(operation: Operation, source: "da.Array", params: Dict[str, Any]) -> "da.Array":
    assert operation.reach is not None
    masks, dtype = _result_dtype(operation, [source])
    tiled, (rows, cols) = _tiled(source, operation.reach(params))
    work = _block_runner(operation, params, masks)
    if rows == 0 and cols == 0:
        return tiled.map_blocks(work, dtype=dtype, meta=_META.astype(dtype))
    # At the image's own edges a tile has no halo and the routine applies the
    # mode itself, except for wrap, whose halo comes from the far edge.
    boundary = "periodic" if params.get("mode") == _core.WRAP else "none"
    return tiled.map_overlap(work, depth={0: rows, 1: cols}, boundary={0: boundary, 1: boundary}, trim=True,
                             dtype=dtype, meta=_META.astype(dtype))


def _combined(operation: Operation, a: "da.Array", b: "da.Array", params: Dict[str, Any]) -> "da.Array":
    if a.shape != b.shape:
        raise ValueError(f"a and b must have the same shape, got {a.shape} and {b.shape}")
    masks, dtype = _result_dtype(operation, [a, b])
    first, _ = _tiled(a, (0, 0))
    return da.map_blocks(_block_runner(operation, params, masks), first, b.rechunk(first.chunks), dtype=dtype,
                         meta=_META.astype(dtype))


def _block_counts(block: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    counts = np.empty(256, np.int64)
    source = np.ascontiguousarray(block)
    _core.histogram(*_functions.triple(source), counts)
    return counts.reshape(1, 1, 256)


def _counts(img: "da.Array") -> "da.Array":
    """The 256 counts of the whole image, added in 64 bits."""
    source, _ = _tiled(img, (0, 0))
    per_block = source.map_blocks(_block_counts, new_axis=2, chunks=(1, 1, 256), dtype=np.int64,
                                  meta=np.empty((0, 0, 0), np.int64))
    return per_block.sum(axis=(0, 1), dtype=np.int64).rechunk(256)


def _map_table(block: "np.ndarray[Any, Any]", table: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    source = np.ascontiguousarray(block)
    target = np.empty_like(source)
    _core.map_levels(*_functions.triple(source), *_functions.triple(target), np.ascontiguousarray(table, np.uint8))
    return target


def _global(operation: Operation, source: "da.Array", params: Dict[str, Any]) -> "da.Array":
    """One level table from the whole image's counts, then every block through it."""
    assert operation.from_counts is not None
    table = da.from_delayed(dask.delayed(operation.from_counts, pure=True)(_counts(source), params), (256,), np.uint8)
    tiled, _ = _tiled(source, (0, 0))
    return da.blockwise(_map_table, "ij", tiled, "ij", table, "k", concatenate=True, dtype=np.uint8, meta=_META)


def _measure(operation: Operation, source: "da.Array", params: Dict[str, Any]) -> "da.Array":
    counts = _counts(source)
    if operation.result == "counts":
        return counts
    assert operation.from_counts is not None
    dtype = np.int64 if operation.result == "int" else np.float64
    value = dask.delayed(operation.from_counts, pure=True)(counts, params)
    return da.from_delayed(value, (), dtype)


def _label_block(block: "np.ndarray[Any, Any]", connectivity: int) -> Tuple["np.ndarray[Any, Any]", int]:
    source = np.ascontiguousarray(block).view(np.uint8) if block.dtype == np.bool_ else np.ascontiguousarray(block)
    labels = np.empty(source.shape, np.int32)
    return labels, int(_core.label(*_functions.triple(source), labels, *labels.shape, connectivity))


def _labels(operation: Operation, source: "da.Array", params: Dict[str, Any]) -> Tuple["da.Array", int]:
    """Every block labelled alone, joined across the seams, numbered over the whole image."""
    from ._tiled_labels import label
    return label(source, _label_block, 4 if params["connectivity"] == 1 else 8)


_STRATEGIES: Dict[str, Callable[..., Any]] = {
    "point": _pointwise, "neighbourhood": _neighbourhood, "global": _global, "measure": _measure, "label": _labels,
}


def _run(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    masks = operation.result in ("mask", "labels")
    arrays = [_image(img, name, masks) for img, name in zip(images, _functions.image_names(operation))]
    params = _checks.parameters(operation, values)
    if operation.family == "combine":
        return _combined(operation, arrays[0], arrays[1], params)
    return _STRATEGIES[operation.family](operation, arrays[0], params)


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
}


def _dask_function(operation: Operation) -> Callable[..., Any]:
    if operation.result in ("image", "mask"):
        result = "a lazy dask array of the image's shape"
    elif operation.result == "labels":
        result = "(a lazy dask array of labels, int32 or int64, count)"
    else:
        result = "a lazy dask array: " + _functions.RESULT_DOCS[operation.result]
    doc = _functions.docstring(operation, _functions.image_doc(operation, dask=True), False, result,
                               note=f"Computed, equals ``vesk.{operation.name}`` on the whole image. "
                                    + _NOTES[operation.family])
    return _functions.make(operation, _run, _functions.image_names(operation), False, "vesk.dask", doc)


_TILED = [operation for operation in OPERATIONS if operation.family in _NOTES]
for _operation in _TILED:
    globals()[_operation.name] = _dask_function(_operation)
del _operation

__all__ = [operation.name for operation in _TILED]
