"""vesk.dask: the vesk operations on images held as 2-D uint8 dask arrays (uint16 ones
where the vesk operation takes them: its row's dtypes).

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
  again and maps it; nothing is held between the passes. ``clahe`` does the
  same with a table per tile of its grid, from the blocks' shares of the
  tiles' counts, and maps each pixel by its place in the whole image.
- ``label`` labels every block alone, joins the components across the seams
  and numbers them over the whole image. ``fill_holes``,
  ``remove_small_objects``, ``remove_small_holes`` and ``clear_border`` are
  built on those merged components, and ``regions`` merges the blocks'
  exact sums by label into the whole image's table.
- ``imread`` and ``imwrite`` read and write TIFF, zarr and PGM files of
  8-bit (uint8) or 16-bit (uint16) samples window by window (vesk._files, vesk._file_writers): a pipeline from a file to a file holds a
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
import functools
import math
import os
import sys
import warnings
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

import numpy as np

try:
    import dask
    import dask.array as da
    from dask.base import tokenize
    from dask.delayed import Delayed
    from dask.highlevelgraph import HighLevelGraph
except ImportError as error:
    raise ImportError("vesk.dask needs Dask: install Debian's python3-dask "
                      "(and python3-distributed to run on a cluster), e.g. apt-get install python3-dask") from error

import vesk

from . import _checks, _core, _files, _functions, _pipeline, _regions, _runners, _tiles
from ._file_writers import imwrite
from ._operations import BY_NAME, OPERATIONS, Operation

_META = np.empty((0, 0), np.uint8)


# --- the strategies, one per tiling of the registry ----------------------------------------
# The results are rendered window by window from their sources through the
# whole chain of operations behind them (vesk._tiles): a task holds its own
# window, widened by the chain's reach, and nothing else.


def _block_dtype(operation: Operation, source: "da.Array") -> "np.dtype[Any]":
    """The dtype of the blocks of a result of the image's shape: fixed by the result kind, or the image's own."""
    kind = operation.result_kind
    return np.dtype(kind.dtype or kind.levels or source.dtype)


def _stepped(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """A point or neighbourhood operation, window by window."""
    reach = operation.reach(params) if operation.reach is not None else (0, 0)
    dtype = _block_dtype(operation, source)
    if params.get("mode") == _core.WRAP:
        return _tiles.wrapped(source, getattr(vesk, operation.name), reach, values, dtype)
    return _tiles.step(source, getattr(vesk, operation.name), reach, values, dtype)


def _combined(operation: Operation, a: "da.Array", b: "da.Array", values: Dict[str, Any],
              params: Dict[str, Any]) -> "da.Array":
    if a.shape != b.shape:
        raise ValueError(f"a and b must have the same shape, got {a.shape} and {b.shape}")
    if a.dtype != b.dtype:
        raise TypeError(f"a and b must have the same dtype, got {a.dtype} and {b.dtype}")
    return _tiles.pair(a, b, getattr(vesk, operation.name), values, _block_dtype(operation, a))


def _global(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """One level table from the whole image's counts, then every window through it."""
    assert operation.from_counts is not None
    if source.size == 0:
        return _tiles.step(source, getattr(vesk, operation.name), (0, 0), values, source.dtype)
    table = _tiles.table(operation.from_counts, _tiles.counts(source), params,
                         shape=(_tiles.levels(source.dtype),), dtype=source.dtype)
    return _tiles.mapped(source, table)


def _tile_tables(operation: Operation, source: "da.Array", values: Dict[str, Any],
                 params: Dict[str, Any]) -> "da.Array":
    """Counts from every window added up, tables from them, then every window mapped by its pixels' places."""
    steps = operation.tile_steps
    assert steps is not None
    if source.size == 0:
        return _tiles.step(source, getattr(vesk, operation.name), (0, 0), values)
    shape = (int(source.shape[0]), int(source.shape[1]))
    count = functools.partial(steps.counts, shape, params)
    # The counts' and tables' shapes, from an empty window's share.
    nothing = count(np.zeros((0, 0), np.uint8), (0, 0, 0, 0))
    tables_shape = steps.tables(shape, params, nothing).shape
    counts = _tiles.added(source, count, nothing.shape)
    tables = _tiles.table(functools.partial(steps.tables, shape, params), counts, shape=tables_shape)
    return _tiles.placed(source, tables, functools.partial(steps.apply, shape, params))


def _measure(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    if operation.name == "max":
        return _tiles.brightest(source) if source.size else da.zeros((), dtype=np.int64)
    counts = _tiles.counts(source) if source.size else da.from_array(np.zeros(_tiles.levels(source.dtype), np.int64))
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


# --- mask clean-up on the tiled labelling's merged components ------------------------------
# Each labels the foreground (or the background) over the whole image, finds
# per block what it needs of each label (pixel counts, or whether it lies on
# the image's edges), merges that into one table by label, and maps every
# block through the table.


def _runs(block: "np.ndarray[Any, Any]") -> Tuple["np.ndarray[Any, Any]", "np.ndarray[Any, Any]"]:
    """The distinct non-zero labels of a block and their pixel counts, from the runs along its rows."""
    flat = np.ascontiguousarray(block).ravel()
    if flat.size == 0:
        return np.zeros(0, np.int64), np.zeros(0, np.int64)
    starts = np.concatenate(([0], np.flatnonzero(flat[1:] != flat[:-1]) + 1))
    lengths = np.diff(np.append(starts, flat.size))
    ids, index = np.unique(flat[starts], return_inverse=True)
    counts = np.bincount(index, weights=lengths).astype(np.int64)
    return ids[ids != 0].astype(np.int64), counts[ids != 0]


def _block_areas(block: "np.ndarray[Any, Any]", block_info: Any = None) -> Any:
    return _runs(block)


def _block_edges(band: int) -> Callable[..., Any]:
    """The labels of a block within `band` pixels of the image's edges (each counted once)."""
    def found(block: "np.ndarray[Any, Any]", block_info: Any = None) -> Any:
        (r0, r1), (c0, c1) = block_info[0]["array-location"]
        rows, cols = block_info[0]["shape"]
        at_rows, at_cols = np.arange(r0, r1), np.arange(c0, c1)
        in_rows = (at_rows < band) | (at_rows >= rows - band)
        in_cols = (at_cols < band) | (at_cols >= cols - band)
        ids = np.unique(block[in_rows[:, None] | in_cols[None, :]])
        ids = ids[ids != 0].astype(np.int64)
        return ids, np.ones(len(ids), np.int64)
    return found


def _per_label(labels: "da.Array", count: int, per_block: Callable[..., Any]) -> "np.ndarray[Any, Any]":
    """The sums over the blocks of per_block's (ids, values), as an array indexed by label 0 .. count."""
    def part(block: "np.ndarray[Any, Any]", block_info: Any = None) -> "np.ndarray[Any, Any]":
        found = np.empty((1, 1), object)
        found[0, 0] = per_block(block, block_info)
        return found

    parts = labels.map_blocks(part, dtype=object, chunks=(1, 1), meta=np.empty((0, 0), object)).compute()
    totals = np.zeros(count + 1, np.int64)
    for ids, values in parts.ravel():
        np.add.at(totals, ids, values)
    return totals


def _through(labels: "da.Array", mask: "da.Array", table: "np.ndarray[Any, Any]", rule: Callable[..., Any]) -> Any:
    """rule(mask block, table[labels block]) for every block, lazily, as 0/255 levels."""
    kept = dask.delayed(table, pure=True)
    return da.map_blocks(lambda m, l, t: np.where(rule(m != 0, t[l]), np.uint8(255), np.uint8(0)), mask, labels,
                         kept, dtype=np.uint8, meta=_META)


def _components(operation: Operation, source: "da.Array", values: Dict[str, Any],
                params: Dict[str, Any]) -> "da.Array":
    from ._tiled_labels import label
    connectivity = 4 if params.get("connectivity", 2) == 1 else 8
    if source.size == 0:
        return source.astype(np.uint8)
    if operation.name == "clear_border":
        labels, count = label(source, _label_block, 8)
        band = params["buffer_size"] + 1
        touching = _per_label(labels, count, _block_edges(band)) > 0
        return _through(labels, source, touching, lambda m, t: m & ~t)
    background = operation.name in ("fill_holes", "remove_small_holes")
    inverted = (source == 0).astype(np.uint8) if background else source
    labels, count = label(inverted, _label_block, connectivity)
    if operation.name == "fill_holes":
        outside = _per_label(labels, count, _block_edges(1)) > 0
        outside[0] = True
        return _through(labels, source, outside, lambda m, t: m | ~t)
    areas = _per_label(labels, count, _block_areas)
    if operation.name == "remove_small_objects":
        return _through(labels, source, areas >= params["min_size"], lambda m, t: m & t)
    small = areas < params["area_threshold"]
    small[0] = False
    return _through(labels, source, small, lambda m, t: m | t)


# --- Canny's edges: each pixel's class window by window, the hysteresis over the tiled labelling ---


def _canny_classes(smoothed: "np.ndarray[Any, Any]", low: int, high: int, l2: int) -> "np.ndarray[Any, Any]":
    """vesk.canny's classes of a smoothed window before the hysteresis: 0, 1 (kept), 2 (kept, above high)."""
    source = np.ascontiguousarray(smoothed)
    classes = np.empty(source.shape, np.uint8)
    _core.canny_classes(*_runners.triple(source), *_runners.triple(classes), low, high, l2)
    return classes


def _strong_labels(block_labels: "np.ndarray[Any, Any]", classes: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    found = np.empty((1, 1), object)
    found[0, 0] = np.unique(block_labels[classes == 2])
    return found


def _canny(operation: Operation, source: "da.Array", values: Dict[str, Any], params: Dict[str, Any]) -> "da.Array":
    """The Gaussian blur tiled as vesk.dask.gaussian; each pixel's class from the blurred image within 2 pixels
    (windows cut from the image's frame, as the whole image has it at its edges); the edges are then the
    8-connected components of kept pixels that hold a pixel above high, found over the tiled labelling."""
    from ._operations.filters import canny_thresholds
    from ._tiled_labels import label
    low, high, l2 = canny_thresholds(params["low_threshold"], params["high_threshold"], params["l2"])
    if source.size == 0:
        return source.astype(np.bool_)
    blur = BY_NAME["gaussian"]
    blurred = {"sigma": values["sigma"], "mode": values["mode"], "cval": 0, "truncate": 4.0}
    smoothed = _stepped(blur, source, blurred, blur.checked(blurred))
    classes = _tiles.step(smoothed, _canny_classes, (2, 2), {"low": low, "high": high, "l2": l2})
    labels, count = label(classes, _label_block, 8)
    parts = da.map_blocks(_strong_labels, labels, classes, dtype=object, chunks=(1, 1),
                          meta=np.empty((0, 0), object)).compute()
    strong = np.zeros(count + 1, np.bool_)
    for ids in parts.ravel():
        strong[ids] = True
    strong[0] = False
    table = dask.delayed(strong, pure=True)
    return labels.map_blocks(lambda block_labels, t: t[block_labels], table, dtype=np.bool_,
                             meta=np.empty((0, 0), np.bool_))


def _block_sums(plane: "np.ndarray[Any, Any]", levels: Any, row: int, col: int, halo: Tuple[int, int]) -> Any:
    """The sums of one block's labels; plane is the block with a halo of
    (rows, cols) labels on each side (zeros beyond the image's edges)."""
    if plane.dtype != np.int32:
        if plane.size and (plane.min() < np.iinfo(np.int32).min or plane.max() > np.iinfo(np.int32).max):
            raise ValueError("regions measures labels within the int32 range")
        plane = plane.astype(np.int32)
    plane = np.ascontiguousarray(plane)
    rows, cols = plane.shape[0] - 2 * halo[0], plane.shape[1] - 2 * halo[1]
    core = plane[halo[0]:halo[0] + rows, halo[1]:halo[1] + cols]
    if levels is not None:
        levels = np.pad(np.ascontiguousarray(levels), ((halo[0], halo[0]), (halo[1], halo[1])))
    return _regions.window_sums(plane, halo[0], halo[1], rows, cols, levels, _regions.labels_in(core), row, col)


def regions(labels: Any, img: Any = None) -> Dict[str, Any]:
    """The regions table of a tiled labelling, computed now: the table ``vesk.regions`` gives for
    the whole image (same columns, same values), for images of 2**31 pixels and more too.

    Each block contributes the exact sums of its labels (its pixels only; its neighbours'
    labels within two pixels, for the perimeter's border patterns), merged by label over the
    whole image: two graph layers, one task per block and one for the table.

    Parameters
    ----------
    labels : 2-D dask array of int32 (or int64 within the int32 range) labels, as
        ``vesk.dask.label`` gives them
    img : 2-D uint8 dask array of the labels' shape, optional (rechunked to the labels' chunks)

    Returns
    -------
    dict of str to 1-D numpy arrays (see ``vesk.regions``).
    """
    array = labels if isinstance(labels, da.Array) else da.asarray(labels)
    if array.dtype not in (np.int32, np.int64):
        raise TypeError(f"labels must have dtype int32 (or int64), as label gives them, got {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"labels must be 2-D, got shape {array.shape}")
    if any(math.isnan(size) for size in array.shape):
        raise ValueError("labels must have a known shape; call compute_chunk_sizes() first")
    if array.size == 0:
        return vesk.regions(np.zeros(array.shape, np.int32), None if img is None else np.zeros(array.shape, np.uint8))
    reach = _regions.REACH
    chunks = []
    for sizes in array.chunks:
        sizes = _tiles.split_sizes(tuple(size for size in sizes if size), _regions.WINDOW_SIDE)
        chunks.append(_tiles.merged(sizes, reach) if len(sizes) > 1 else sizes)
    array = array.rechunk(tuple(chunks))
    halo = tuple(reach if len(sizes) > 1 else 0 for sizes in array.chunks)
    planes = da.overlap.overlap(array, depth={0: halo[0], 1: halo[1]}, boundary={0: 0, 1: 0}) \
        if any(halo) else array
    sources = [planes]
    if img is not None:
        levels = _tiles.dask_image(img)
        if levels.shape != array.shape:
            raise ValueError(f"img must have the shape of labels, {array.shape}, got {levels.shape}")
        levels = levels.rechunk(array.chunks)
        sources.append(levels)
    token = tokenize(planes, None if img is None else sources[1])
    name, gathered = "vesk-region-sums-" + token, "vesk-regions-" + token
    starts = [np.concatenate(([0], np.cumsum(sizes)[:-1])).tolist() for sizes in array.chunks]
    plane_keys = planes.__dask_keys__()
    level_keys = sources[1].__dask_keys__() if img is not None else None
    layer = {(name, i, j): (_block_sums, plane_keys[i][j], None if level_keys is None else level_keys[i][j],
                            starts[0][i], starts[1][j], halo)
             for i in range(len(array.chunks[0])) for j in range(len(array.chunks[1]))}
    layers: Dict[str, Any] = {}
    dependencies: Dict[str, Any] = {}
    for source in sources:
        layers.update(source.dask.layers)
        dependencies.update(source.dask.dependencies)
    layers[name], dependencies[name] = layer, {source.name for source in sources}
    layers[gathered] = {gathered: (_regions.merge, list(layer))}
    dependencies[gathered] = {name}
    merged = Delayed(gathered, HighLevelGraph(layers, dependencies)).compute()
    return _regions.table(merged, img is not None)


def _distances(operation: Operation, source: "da.Array", values: Dict[str, Any],
               params: Dict[str, Any]) -> "da.Array":
    from ._tiled_distance import distance_transform_edt
    return distance_transform_edt(source)


_STRATEGIES: Dict[str, Callable[..., Any]] = {
    "point": _stepped, "neighbourhood": _stepped, "global": _global, "measure": _measure, "label": _labels,
    "components": _components,
    "distance": _distances, "tile_tables": _tile_tables, "canny": _canny,
}


def _run(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    operation, images, values = _runners.for_number(operation, images, values)
    masks = operation.result_kind.masks
    dtypes = tuple(_checks.PIXEL_TYPES[dtype] for dtype in operation.dtypes)
    arrays = [_tiles.dask_image(img, name, masks, dtypes, operation=f"vesk.dask.{operation.name}")
              for img, name in zip(images, _runners.image_names(operation))]
    params = operation.checked(values, _checks.pixel_type(arrays[0]))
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
    "components": "Labels the whole image's components over the tiles at once (two passes over the blocks: "
                  "the labelling's join, then what each block holds of every component), then maps every block "
                  "through the table by component, lazily: the result equals the whole image's, whatever the "
                  "chunking.",
    "label": "Labels every block alone at once, to count and join the components across the seams (int64 "
             "labels when the count passes 2**31 - 1), and again, lazily, when the result is computed: "
             "returns (lazy labels, count).",
    "tile_tables": "Reads the image twice: a pass adds up every block's share of the tiles' counts (64-bit), a "
                   "second maps every block through the tables made from them, each pixel by its place in the "
                   "whole image: the result equals the whole image's, whatever the chunking.",
    "canny": "Blurs as vesk.dask.gaussian, classifies every pixel from the blurred image within 2 pixels "
             "(windows cut from the image's frame), then labels the kept pixels over the tiles (8-connected, as "
             "vesk.dask.label) and keeps the components that hold a pixel above high_threshold: exact for any "
             "chunking; the labelling reads the blocks twice.",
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



def imread(path: "os.PathLike[str] | str", chunks: Any = None, *, as_gray: bool = False) -> "da.Array":
    """The gray image of a TIFF file, zarr array or binary PGM file, as a lazy 2-D dask array
    of uint8 (8-bit samples) or uint16 (16-bit samples).

    Nothing is read but the file's layout: each block reads the tiles (or
    strips) of its window when computed, by the file's path, so the graph
    holds the path and every worker of a cluster reads its own tiles (the
    path must name the file for the workers too: a shared or copied folder).
    By default blocks are whole tiles, about 2048 pixels on a side (whole
    strips of about 4 Mpixels for a file in strips; 2048 pixels on a side,
    read row by row, for a PGM file); any ``chunks`` dask
    accepts work too. The file must stay unchanged while the image is in
    use: a changed file is an error when its blocks are read.

    A 16-bit file reads as its levels, in the machine's byte order: a PGM's
    big-endian samples of maxval 256..65535 as they are (0..maxval, not
    scaled), a TIFF's of either byte order, a zarr array's of any. A TIFF
    file that stores white as 0 (MINISWHITE) is read inverted (255 - x, or
    65535 - x); one of 8-bit palette indexes through its palette, refused
    unless the palette is gray or ``as_gray=True`` (the ITU-R 601 luma, as
    vesk.imread). PNG, JPEG and other formats that cannot be read in parts
    are refused with a message pointing at vesk.imread, which reads them whole.

    Any other pixel type (int16, float, a PGM's maxval below 255, ...: the
    message names the file and the type), several samples per pixel, several pages or images, a truncated file or one whose tiles cannot be decoded raise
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
    blocks = reader.chunks() if chunks is None else da.core.normalize_chunks(chunks, reader.shape, dtype=reader.dtype)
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
        if operation is None or operation.images != 1 or operation.result not in _pipeline.IMAGE_RESULTS:
            names = sorted(op.name for op in _TILED if op.images == 1 and op.result in _pipeline.IMAGE_RESULTS)
            raise ValueError(f"unknown one-image operation {name!r}; one of {', '.join(names)}")
        if len(params) > len(operation.params):
            raise ValueError(f"{name} takes at most {len(operation.params)} parameters, got {len(params)}")
        steps.append((name, {param.name: value for param, value in zip(operation.params, params)}))
    img = _pipeline.run(sys.modules[__name__], imread(source, chunks), steps)
    imwrite(target, img, progress=progress, **write_options)


__all__ = [operation.name for operation in _TILED] + ["imread", "imwrite", "regions"]
