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
import os
import sys
import warnings
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

import numpy as np

try:
    import dask
    import dask.array as da
except ImportError as error:
    raise ImportError("vesk.dask needs Dask: install Debian's python3-dask "
                      "(and python3-distributed to run on a cluster), e.g. apt-get install python3-dask") from error

import vesk

from . import _checks, _core, _files, _functions, _pipeline, _runners, _tiles
from ._file_writers import imwrite
from ._operations import BY_NAME, OPERATIONS, Operation

_META = np.empty((0, 0), np.uint8)


# --- the strategies, one per tiling of the registry ----------------------------------------
# The results are rendered window by window from their sources through the
# whole chain of operations behind them (vesk._tiles): a task holds its own
# window, widened by the chain's reach, and nothing else.


def _stepped(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """A point or neighbourhood operation, window by window."""
    reach = operation.reach(params) if operation.reach is not None else (0, 0)
    if params.get("mode") == _core.WRAP:
        return _tiles.wrapped(source, getattr(vesk, operation.name), reach, values)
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
        return _tiles.step(source, getattr(vesk, operation.name), (0, 0), values)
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


_STRATEGIES: Dict[str, Callable[..., Any]] = {
    "point": _stepped, "neighbourhood": _stepped, "global": _global, "measure": _measure, "label": _labels,
}


def _run(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    masks = operation.result_kind.masks
    arrays = [_tiles.dask_image(img, name, masks) for img, name in zip(images, _runners.image_names(operation))]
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



def imread(path: "os.PathLike[str] | str", chunks: Any = None, *, as_gray: bool = False) -> "da.Array":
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

    A TIFF file that stores white as 0 (MINISWHITE) is read inverted; one of
    palette indexes through its palette, refused unless the palette is gray or
    ``as_gray=True`` (the ITU-R 601 luma, as vesk.imread). PNG, JPEG and
    other formats that cannot be read in parts are refused with a message
    pointing at vesk.imread, which reads them whole.

    Any other pixel type (a PGM's maxval other than 255), several samples
    per pixel, several pages or images, a truncated file or one whose tiles cannot be decoded raise
    ValueError naming what the file holds, as do a segment table that does
    not fit the image or the file's size, and a path that is no regular
    file or folder (a FIFO is never read). A zarr array of more than 10**11
    pixels is read with a warning, since its missing chunks read as its fill
    value; ``dask.config.set({"vesk.zarr-warning-pixels": N})`` raises the
    bound. TIFF files need Debian's python3-tifffile, zarr arrays python3-zarr.
    """
    reader = _files.Reader(path, as_gray)
    pixels = reader.shape[0] * reader.shape[1]
    most = dask.config.get(_files.ZARR_PIXELS_SETTING, _files.ZARR_WARNING_PIXELS)
    if reader.kind == "zarr" and pixels > most:
        warnings.warn(f"{reader.path} declares {reader.shape[1]} x {reader.shape[0]} pixels, more than {most}; "
                      "the chunks a zarr array leaves out read as its fill value, so check that the array is "
                      f"what you meant (dask.config.set({{'{_files.ZARR_PIXELS_SETTING}': N}}) raises this bound)",
                      stacklevel=2)
    blocks = reader.chunks() if chunks is None else da.core.normalize_chunks(chunks, reader.shape, dtype=np.uint8)
    return _tiles.source(reader, blocks, "imread")


def convert(source: "os.PathLike[str] | str", target: "os.PathLike[str] | str",
            operations: Sequence[Sequence[Any]], *, chunks: Any = None,
            progress: Optional[Callable[[int, int], None]] = None, **write_options: Any) -> None:
    """Reads source, applies vesk.dask operations in order and writes target, window by window.

    operations: (name, parameters...) rows, e.g. [("equalize",), ("smooth", 5),
    ("threshold", 40)], with the names and parameters of vesk.dask's one-image
    functions that give an image. progress(tiles written, all tiles) and
    write_options go to imwrite.
    """
    steps = []
    for name, *params in operations:
        operation = BY_NAME.get(name)
        if operation is None or operation.images != 1 or not operation.result_kind.image:
            names = sorted(op.name for op in _TILED if op.images == 1 and op.result_kind.image)
            raise ValueError(f"unknown one-image operation {name!r}; one of {', '.join(names)}")
        if len(params) > len(operation.params):
            raise ValueError(f"{name} takes at most {len(operation.params)} parameters, got {len(params)}")
        steps.append((name, {param.name: value for param, value in zip(operation.params, params)}))
    img = _pipeline.run(sys.modules[__name__], imread(source, chunks), steps)
    imwrite(target, img, progress=progress, **write_options)


__all__ = [operation.name for operation in _TILED] + ["imread", "imwrite"]
