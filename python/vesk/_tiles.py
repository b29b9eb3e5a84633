"""Lazy images computed window by window, for vesk.dask.

A vesk.dask result carries a plan: the chain of operations from its sources
(files, which can be read at any window, or plain dask arrays). Each block of
a result is one task that renders its window from the sources: it reads (or
gathers from the source blocks) the window widened by every halo along the
chain, and applies the operations in turn, each to a window that shrinks by
its own reach. Chained filters thus share no blocks and hold no neighbours'
blocks in memory: a task holds its own window and nothing else, whatever the
image size, and a file source is read by the tasks themselves.

Operations that need the whole image first (the level tables of equalize,
stretch_auto, lift) split a plan into passes: one pass renders the input to
count levels or find the maximum, the table follows, and a second pass
renders the input again and maps it. Nothing is kept between the passes: file
sources are read again, and plain dask sources are cloned with a dependency
on the table (dask.graph_manipulation.bind), so their blocks are computed
again after the table rather than held from the first pass.

Windows are cut from the image's frame: a window at the image's edge has no
halo there, so every filter sees exactly what it sees on the whole image, and
the blocks' results are the whole-image bytes. No window with its halo holds
more than 2**31 - 1 pixels, the routines' limit: blocks are split until it
fits. Halos are carried per axis: a window one row high reads no extra rows.

A neighbourhood operation with mode='wrap' takes its halo at the image's
edges from the far edge, which a window cut from the image's frame cannot
see: it runs on overlapping blocks of a plain dask array instead (wrapped).
"""
import dataclasses
import functools
import math
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

import dask
import dask.array as da
from dask.base import tokenize
from dask.graph_manipulation import bind
from dask.highlevelgraph import HighLevelGraph

import vesk

from . import _checks
from ._checks import MAX_PIXELS, TILE_SIDE

_META = np.empty((0, 0), np.uint8)

Window = Tuple[int, int, int, int]  # first row, end row, first col, end col
Chunks = Tuple[Tuple[int, ...], Tuple[int, ...]]
Reach = Tuple[int, int]  # rows, cols
_NO_REACH = (0, 0)


def dask_image(img: Any, name: str = "img", masks: bool = False, dtypes: Sequence[Any] = (np.uint8,),
               operation: str = "") -> "da.Array":
    """img as a 2-D dask array of known shape, of one of `dtypes` (or, where
    masks are taken, bool); `operation` names the function in a refusal."""
    _checks.refuse_non_array(img, name)
    array = img if isinstance(img, da.Array) else da.asarray(img)
    if array.dtype not in dtypes and not (masks and array.dtype == np.bool_):
        raise TypeError(_checks.dtype_advice(name, array.dtype, img, tuple(np.dtype(d).name for d in dtypes),
                                             operation))
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim != 2:
        raise _checks.dimension_error(name, array.shape)
    if any(math.isnan(size) for size in array.shape):
        raise ValueError(f"{name} must have a known shape; call compute_chunk_sizes() first")
    return array


# --- plans ------------------------------------------------------------------------------
# While a plan is built, its sources and tables are dask collections; compiled
# for the tasks, they become indexes into the task's arguments, so a task
# holds parameters, readers (a path) and its own blocks, never a graph.


@dataclasses.dataclass(frozen=True, eq=False)
class Read:
    """A source read at any window: reader.read(window), reader.shape, reader.token."""
    reader: Any


@dataclasses.dataclass(frozen=True, eq=False)
class Blocks:
    """A plain dask array, gathered from its blocks (an index once compiled, with its dtype)."""
    array: Any
    dtype: Any = None


@dataclasses.dataclass(frozen=True, eq=False)
class Step:
    """routine(tile, **params), exact on the pixels at least `reach` (rows, cols) away from a cut edge,
    a result of dtype (written over a fresh tile of that dtype)."""
    routine: Callable[..., Any]
    params: Tuple[Tuple[str, Any], ...]
    reach: Reach
    source: Any
    dtype: Any = np.uint8


@dataclasses.dataclass(frozen=True, eq=False)
class Lookup:
    """Every pixel through tables made from the whole image (a dask array; an
    index once compiled): a table of every level of the pixels' type, or, with `apply`, apply(pixels,
    window, tables, out) for tables whose use depends on the pixels' places."""
    table: Any
    source: Any
    apply: Optional[Callable[..., Any]] = None


@dataclasses.dataclass(frozen=True, eq=False)
class Pair:
    """routine(first, second, **params) on the same window of both."""
    routine: Callable[..., Any]
    params: Tuple[Tuple[str, Any], ...]
    first: Any
    second: Any


def _children(node: Any) -> Tuple[Any, ...]:
    if isinstance(node, (Step, Lookup)):
        return (node.source,)
    if isinstance(node, Pair):
        return (node.first, node.second)
    return ()


def _describe(node: Any) -> Any:
    """A tokenizable description of a plan (names of the collections in it)."""
    if isinstance(node, Read):
        return ("read", node.reader.token)
    if isinstance(node, Blocks):
        return ("blocks", node.array.name)
    if isinstance(node, Step):
        return ("step", node.routine.__name__, node.params, node.reach, _describe(node.source))
    if isinstance(node, Lookup):
        return ("lookup", node.table.name, None if node.apply is None else tokenize(node.apply),
                _describe(node.source))
    return ("pair", node.routine.__name__, node.params, _describe(node.first), _describe(node.second))


def plan_of(img: "da.Array") -> Any:
    """The plan behind img: its own if vesk.dask made it, else its blocks."""
    return getattr(img, "_vesk_plan", None) or Blocks(img)


def _with_plan(array: "da.Array", plan: Any) -> "da.Array":
    array._vesk_plan = plan
    return array


@dataclasses.dataclass
class _Compiled:
    recipe: Any
    arrays: List["da.Array"]
    margins: List[Reach]  # per array: how far beyond a block's window the recipe reads it
    tables: List["da.Array"]
    margin: Reach  # the widest halo of any source, per axis


def _compile(plan: Any) -> _Compiled:
    arrays: Dict[str, int] = {}
    tables: Dict[str, int] = {}
    found = _Compiled(None, [], [], [], _NO_REACH)

    def walk(node: Any, margin: Reach) -> Any:
        if isinstance(node, Read):
            found.margin = _widest(found.margin, margin)
            return node
        if isinstance(node, Blocks):
            index = arrays.setdefault(node.array.name, len(arrays))
            if index == len(found.arrays):
                found.arrays.append(node.array)
                found.margins.append(margin)
            found.margins[index] = _widest(found.margins[index], margin)
            found.margin = _widest(found.margin, margin)
            return Blocks(index, node.array.dtype)
        if isinstance(node, Step):
            reach = (margin[0] + node.reach[0], margin[1] + node.reach[1])
            return dataclasses.replace(node, source=walk(node.source, reach))
        if isinstance(node, Lookup):
            index = tables.setdefault(node.table.name, len(tables))
            if index == len(found.tables):
                found.tables.append(node.table)
            return dataclasses.replace(node, table=index, source=walk(node.source, margin))
        return dataclasses.replace(node, first=walk(node.first, margin), second=walk(node.second, margin))

    found.recipe = walk(plan, _NO_REACH)
    return found


def _widest(a: Reach, b: Reach) -> Reach:
    return (max(a[0], b[0]), max(a[1], b[1]))


def reach_of(plan: Any) -> Reach:
    return _compile(plan).margin


# --- windows ------------------------------------------------------------------------------


def _widened(window: Window, margin: Reach, shape: Tuple[int, int]) -> Window:
    r0, r1, c0, c1 = window
    rows, cols = margin
    return (max(0, r0 - rows), min(shape[0], r1 + rows), max(0, c0 - cols), min(shape[1], c1 + cols))


def _bounds(sizes: Sequence[int]) -> "np.ndarray[Any, Any]":
    return np.concatenate([[0], np.cumsum(sizes, dtype=np.int64)])


def split_sizes(sizes: Sequence[int], most: int) -> Tuple[int, ...]:
    """Block sizes along one axis with every size above `most` split into near-equal parts."""
    out: List[int] = []
    for size in sizes:
        parts = -(-size // most)
        if parts <= 1:
            out.append(size)
            continue
        out.extend(size // parts + (1 if index < size % parts else 0) for index in range(parts))
    return tuple(out)


def merged(sizes: Sequence[int], least: int) -> Tuple[int, ...]:
    """Block sizes along one axis with neighbours merged until each is at least `least`."""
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


def layout(chunks: Chunks, shape: Tuple[int, int], margin: Reach, periodic: bool = False) -> Chunks:
    """chunks, split where a block with its halo (`margin` per axis) would hold more than
    2**31 - 1 pixels. A halo is cut at the image's edges, unless `periodic` (overlapping
    blocks, whose halo at an edge comes from the far edge). Every part of a split block
    keeps at least its halo, so that a halo comes from the next block alone and no block
    reads far more than it gives; an image whose halo leaves no such parts is one block
    if it fits, else refused."""

    def widest(axis: int) -> int:
        wide = max(chunks[axis], default=0) + 2 * margin[axis]
        return wide if periodic else min(shape[axis], wide)

    if widest(0) * widest(1) <= MAX_PIXELS:
        return chunks
    targets = [TILE_SIDE - 2 * reach for reach in margin]
    if all(target >= max(1, 2 * reach) for target, reach in zip(targets, margin)):
        return (split_sizes(chunks[0], targets[0]), split_sizes(chunks[1], targets[1]))
    if shape[0] * shape[1] <= MAX_PIXELS:
        return ((shape[0],), (shape[1],))
    raise ValueError(f"a halo of {margin} pixels leaves no tile within 2**31 - 1 pixels "
                     f"for an image of shape {shape}")


def windows(chunks: Chunks) -> List[List[Window]]:
    rows, cols = _bounds(chunks[0]), _bounds(chunks[1])
    return [[(int(rows[i]), int(rows[i + 1]), int(cols[j]), int(cols[j + 1])) for j in range(len(chunks[1]))]
            for i in range(len(chunks[0]))]


def _pieces(array: "da.Array", window: Window) -> List[List[Any]]:
    """[first row, first col, block key] of every block of array that meets window."""
    r0, r1, c0, c1 = window
    if r0 >= r1 or c0 >= c1:
        return []
    rows, cols = _bounds(array.chunks[0]), _bounds(array.chunks[1])
    found = []
    for i in range(int(np.searchsorted(rows, r0, "right")) - 1, int(np.searchsorted(rows, r1, "left"))):
        for j in range(int(np.searchsorted(cols, c0, "right")) - 1, int(np.searchsorted(cols, c1, "left"))):
            if rows[i] < rows[i + 1] and cols[j] < cols[j + 1]:
                found.append([int(rows[i]), int(cols[j]), (array.name, i, j)])
    return found


# --- rendering (inside the tasks) -----------------------------------------------------


class _Render:
    """Renders a compiled recipe at windows of an image of `shape`.

    Each result comes with whether it is a fresh array of this task's, which
    a point operation may then overwrite instead of allocating another.
    """

    def __init__(self, shape: Tuple[int, int], tables: Sequence[Any], pieces: Sequence[Sequence[Any]]) -> None:
        self.shape = shape
        self.tables = tables
        self.pieces = pieces

    def __call__(self, node: Any, window: Window) -> Tuple["np.ndarray[Any, Any]", bool]:
        r0, r1, c0, c1 = window
        if isinstance(node, Read):
            return node.reader.read(window), True
        if isinstance(node, Blocks):
            return self.gather(self.pieces[node.array], window, node.dtype)
        if isinstance(node, Step):
            params = dict(node.params)
            if node.reach == _NO_REACH:
                tile, fresh = self(node.source, window)
                fresh = fresh and tile.dtype == node.dtype
                return node.routine(tile, out=tile if fresh else None, **params), True
            outer = _widened(window, node.reach, self.shape)
            tile, _ = self(node.source, outer)
            result = node.routine(tile, **params)
            return result[r0 - outer[0]: r1 - outer[0], c0 - outer[2]: c1 - outer[2]], True
        if isinstance(node, Lookup):
            tile, fresh = self(node.source, window)
            table = self.tables[node.table]
            if node.apply is not None:
                return node.apply(tile, window, table, tile if fresh else None), True
            if tile.dtype == np.uint8:
                return vesk.apply_level_table(tile, table, out=tile if fresh else None), True
            return np.take(table, tile, out=tile if fresh else None), True
        first, _ = self(node.first, window)
        second, _ = self(node.second, window)
        return node.routine(first, second, **dict(node.params)), True

    @staticmethod
    def gather(pieces: Sequence[Sequence[Any]], window: Window, dtype: Any) -> Tuple["np.ndarray[Any, Any]", bool]:
        r0, r1, c0, c1 = window
        for top, left, block in pieces:
            if top <= r0 and left <= c0 and top + block.shape[0] >= r1 and left + block.shape[1] >= c1:
                return block[r0 - top: r1 - top, c0 - left: c1 - left], False  # a view: never written
        out = np.empty((r1 - r0, c1 - c0), dtype)
        for top, left, block in pieces:
            a0, a1 = max(r0, top), min(r1, top + block.shape[0])
            b0, b1 = max(c0, left), min(c1, left + block.shape[1])
            if a0 < a1 and b0 < b1:
                out[a0 - r0: a1 - r0, b0 - c0: b1 - c0] = block[a0 - top: a1 - top, b0 - left: b1 - left]
        return out, True


def _run(recipe: Any, shape: Tuple[int, int], window: Window, tables: Sequence[Any],
         pieces: Sequence[Sequence[Any]], finish: Optional[Callable[..., Any]]) -> Any:
    pixels, _ = _Render(shape, tables, pieces)(recipe, window)
    if finish is not None:
        return finish(pixels, window)
    # A cropped result would keep its whole tile alive as long as the block.
    return pixels.copy() if pixels.base is not None else pixels


def _done(*results: Any) -> None:
    return None


def _gated(value: Any, gate: Any) -> Any:
    return value


def _renamed(key: Any, tag: str) -> Any:
    return (f"{key[0]}-{tag}",) + key[1:] if isinstance(key, tuple) else f"{key}-{tag}"


def _substituted(task: Any, names: Dict[Any, Any]) -> Any:
    if isinstance(task, tuple) and task and callable(task[0]):
        return (task[0],) + tuple(_substituted(arg, names) for arg in task[1:])
    if isinstance(task, list):
        return [_substituted(arg, names) for arg in task]
    if isinstance(task, dict):
        return {k: _substituted(v, names) for k, v in task.items()}
    try:
        return names.get(task, task)
    except TypeError:  # unhashable: a literal
        return task


def _gate_rows(array: "da.Array", gates: Sequence[Any], tag: str, graph: Dict[Any, Any]) -> Dict[Any, Any]:
    """Copies of the tasks behind each row of array's blocks that no other row needs,
    made to wait for the row's gate key (None: no wait); returns the copies' keys by
    block key. Tasks that several rows share (a table, a whole source array) stay."""
    from dask.core import get_dependencies
    source = dict(array.__dask_graph__())
    owners: Dict[Any, set] = {}
    for b in range(len(gates)):
        stack = [(array.name, b, j) for j in range(len(array.chunks[1]))]
        while stack:
            key = stack.pop()
            rows = owners.setdefault(key, set())
            if b not in rows:
                rows.add(b)
                stack.extend(get_dependencies(source, key))
    names = {key: _renamed(key, f"{tag}{next(iter(rows))}") for key, rows in owners.items()
             if len(rows) == 1 and gates[next(iter(rows))] is not None}
    for key, name in names.items():
        dependencies = get_dependencies(source, key)
        copy = _substituted(source[key], names)
        row = next(iter(owners[key]))
        graph[name] = copy if any(d in names for d in dependencies) else (_gated, copy, gates[row])
    return {(array.name, b, j): names.get((array.name, b, j), (array.name, b, j))
            for b in range(len(gates)) for j in range(len(array.chunks[1]))}


def _layer(plan: Any, shape: Tuple[int, int], chunks: Chunks, name: str,
           finish: Optional[Callable[..., Any]], extra_axes: int, in_rows: bool) -> HighLevelGraph:
    """One task per block of `chunks`: the block's window rendered, then finish(pixels, window).

    With in_rows (for passes that run every window: counts, writers), a
    plain dask array whose halos the windows gather is released to the
    scheduler one row of its blocks at a time: the tasks behind a row of
    blocks are copied to wait until every row of windows that needs none of
    them has run. A block is then held for about two rows of windows,
    whatever order dask gives the tasks (its static order runs the border
    windows last, which would hold most blocks until the end). Without it,
    as for lazy results, any window computes alone (a slice stays cheap).
    """
    compiled = _compile(plan)
    tables = [(table.name,) + (0,) * table.ndim for table in compiled.tables]  # each one block
    grid = windows(chunks)
    done = ["row-" + name + "-%d" % i for i in range(len(grid))]
    graph: Dict[Any, Any] = {}
    copies: List[Dict[Any, Any]] = []
    for index, (array, margin) in enumerate(zip(compiled.arrays, compiled.margins)):
        gates: List[Any] = [None] * len(array.chunks[0])
        if margin[0] and in_rows:
            starts = _bounds(array.chunks[0])
            for b in range(len(gates)):
                # The last row of windows that needs none of block row b, even widened.
                free = [i for i, row in enumerate(grid) if row[0][1] + margin[0] <= starts[b]]
                gates[b] = done[free[-1]] if free else None
        copies.append(_gate_rows(array, gates, f"gated{index}-", graph) if any(gates) else {})
    gated = any(copies)
    for i, row in enumerate(grid):
        keys = []
        for j, window in enumerate(row):
            pieces = []
            for array, margin, copied in zip(compiled.arrays, compiled.margins, copies):
                found = _pieces(array, _widened(window, margin, shape))
                pieces.append([[top, left, copied.get(key, key)] for top, left, key in found])
            key = (name, i, j) + (0,) * extra_axes
            graph[key] = (_run, compiled.recipe, shape, window, tables, pieces, finish)
            keys.append(key)
        if gated:
            graph[done[i]] = (_done,) + tuple(keys) + ((done[i - 1],) if i else ())
    return HighLevelGraph.from_collections(name, graph, dependencies=compiled.arrays + compiled.tables)


def render(plan: Any, shape: Tuple[int, int], chunks: Chunks, label: str, dtype: Any = np.uint8) -> "da.Array":
    """The image of plan (of samples of dtype) in blocks of chunks (split to the 2**31 limit),
    carrying its plan."""
    chunks = layout(chunks, shape, reach_of(plan))
    name = f"vesk-{label}-" + tokenize(_describe(plan), chunks)
    graph = _layer(plan, shape, chunks, name, None, 0, False)
    return _with_plan(da.Array(graph, name, chunks, dtype=dtype, meta=np.empty((0, 0), dtype)), plan)


def per_window(plan: Any, shape: Tuple[int, int], chunks: Chunks, finish: Callable[..., Any], label: str,
               trailing: Tuple[int, ...] = (), dtype: Any = object) -> "da.Array":
    """finish(pixels, window) for every window of chunks: an array of one element per window
    (times `trailing`), for counts and writers."""
    name = f"vesk-{label}-" + tokenize(_describe(plan), chunks, finish)
    graph = _layer(plan, shape, chunks, name, finish, len(trailing), True)
    grid = tuple((1,) * len(sizes) for sizes in chunks) + tuple((size,) for size in trailing)
    return da.Array(graph, name, grid, dtype=dtype, meta=np.empty((0,) * len(grid), dtype))


def source(reader: Any, chunks: Chunks, label: str) -> "da.Array":
    """A dask array of reader's image (of samples of reader.dtype) whose blocks each read their own window."""
    return render(Read(reader), reader.shape, chunks, label, reader.dtype)


def image(img: "da.Array") -> Tuple[Any, Tuple[int, int], Chunks]:
    return plan_of(img), (int(img.shape[0]), int(img.shape[1])), img.chunks


def step(img: "da.Array", routine: Callable[..., Any], reach: Reach, params: Dict[str, Any],
         dtype: Any = np.uint8) -> "da.Array":
    plan, shape, chunks = image(img)
    return render(Step(routine, tuple(params.items()), reach, plan, np.dtype(dtype)), shape, chunks, routine.__name__,
                  dtype)


def pair(first: "da.Array", second: "da.Array", routine: Callable[..., Any], params: Dict[str, Any],
         dtype: Any = np.uint8) -> "da.Array":
    plan, shape, chunks = image(first)
    return render(Pair(routine, tuple(params.items()), plan, plan_of(second)), shape, chunks, routine.__name__,
                  dtype)


def wrapped(img: "da.Array", routine: Callable[..., Any], reach: Reach, params: Dict[str, Any],
            dtype: Any = np.uint8) -> "da.Array":
    """routine(tile, **params) with mode='wrap': overlapping blocks whose halo at the image's
    edges comes from the far edge (dask's periodic boundary). Along an axis of several blocks
    each block is at least as wide as the halo, so a halo comes from the next block alone;
    an axis of one block needs none."""
    shape = (int(img.shape[0]), int(img.shape[1]))
    chunks = tuple(merged(sizes, axis_reach) if len(sizes) > 1 else sizes
                   for sizes, axis_reach in zip(img.chunks, reach))
    chunks = layout((chunks[0], chunks[1]), shape, reach, periodic=True)
    rows, cols = (axis_reach if len(sizes) > 1 else 0 for sizes, axis_reach in zip(chunks, reach))
    tiled = img.rechunk(chunks)

    def work(block: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
        return routine(np.ascontiguousarray(block), **params)

    meta = np.empty((0, 0), dtype)
    if rows == 0 and cols == 0:
        return tiled.map_blocks(work, dtype=dtype, meta=meta)
    return tiled.map_overlap(work, depth={0: rows, 1: cols}, boundary={0: "periodic", 1: "periodic"}, trim=True,
                             dtype=dtype, meta=meta)


# --- the whole image first ------------------------------------------------------------------


def levels(dtype: Any) -> int:
    """The number of levels of images of dtype: 256 for uint8 (and bool masks), 65536 for uint16."""
    return 65536 if np.dtype(dtype) == np.uint16 else 256


def _block_counts(pixels: "np.ndarray[Any, Any]", window: Window) -> "np.ndarray[Any, Any]":
    return vesk.histogram(pixels).reshape(1, 1, -1)


def _block_max(pixels: "np.ndarray[Any, Any]", window: Window) -> "np.ndarray[Any, Any]":
    return np.full((1, 1), vesk.max(pixels), np.int64)


def counts(img: "da.Array") -> "da.Array":
    """The level counts of img (int64; 256, or 65536 for uint16), from one pass over its blocks."""
    plan, shape, chunks = image(img)
    chunks = layout(chunks, shape, reach_of(plan))
    count = levels(img.dtype)
    blocks = per_window(plan, shape, chunks, _block_counts, "counts", (count,), np.int64)
    return blocks.sum(axis=(0, 1), dtype=np.int64).rechunk(count)


def brightest(img: "da.Array") -> "da.Array":
    """The largest level of img (a 0-d int64 array), from one pass over its blocks."""
    plan, shape, chunks = image(img)
    chunks = layout(chunks, shape, reach_of(plan))
    return per_window(plan, shape, chunks, _block_max, "max", (), np.int64).max()


def _after(plan: Any, table: "da.Array") -> Any:
    """plan for a second pass that starts once table is known: its dask sources are
    cloned to depend on the table, so that no block of theirs waits in memory for it."""
    if isinstance(plan, Blocks):
        return Blocks(bind(plan.array, table, seed=tokenize(plan.array.name, table.name)))
    if isinstance(plan, Read):
        return plan
    if isinstance(plan, (Step, Lookup)):
        return dataclasses.replace(plan, source=_after(plan.source, table))
    return dataclasses.replace(plan, first=_after(plan.first, table), second=_after(plan.second, table))


def table(make: Callable[..., Any], *sources: Any, shape: Tuple[int, ...] = (256,), dtype: Any = np.uint8) -> "da.Array":
    """A table of levels of dtype (256 uint8 by default) computed by make(*sources) once the sources are."""
    return da.from_delayed(dask.delayed(make, pure=True)(*sources), shape, dtype)


def _window_share(count: Callable[..., Any], pixels: "np.ndarray[Any, Any]", window: Window) -> Any:
    share = count(pixels, window)
    return share.reshape((1, 1) + share.shape)


def added(img: "da.Array", count: Callable[..., Any], shape: Tuple[int, ...]) -> "da.Array":
    """The sum over img's windows of count(pixels, window), int64 arrays of `shape`, from one pass."""
    plan, image_shape, chunks = image(img)
    chunks = layout(chunks, image_shape, reach_of(plan))
    blocks = per_window(plan, image_shape, chunks, functools.partial(_window_share, count), "added", shape,
                        np.int64)
    return blocks.sum(axis=(0, 1), dtype=np.int64)


def placed(img: "da.Array", tables: "da.Array", apply: Callable[..., Any]) -> "da.Array":
    """apply(pixels, window, tables, out) on every window of img, rendered again in a pass after the tables."""
    plan, shape, chunks = image(img)
    return render(Lookup(tables, _after(plan, tables), apply), shape, chunks, "placed")


def mapped(img: "da.Array", levels: "da.Array") -> "da.Array":
    """img through the level table `levels`, rendered again in a pass after the table."""
    plan, shape, chunks = image(img)
    return render(Lookup(levels, _after(plan, levels)), shape, chunks, "levels", img.dtype)

