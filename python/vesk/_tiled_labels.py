"""Connected-component labelling of a 2-D dask array, block by block.

``label(mask, label_block, connectivity)`` gives the labels of the whole
image's non-zero pixels, numbered from 1 in raster order of each component's
first pixel (scipy.ndimage.label's numbering), as a lazy dask array with the
mask's chunks, and the number of components. The labels are int32 when the
count fits, int64 otherwise; the image may hold 2**31 pixels and more.

``label_block(block, connectivity)`` labels one block, a C-contiguous 2-D
uint8 array, and returns ``(labels, count)`` numbered the same way (as
``scipy.ndimage.label`` and ``vesk.label`` do).

How: a first pass labels every block on its own and keeps, of each, its
count, the place of each of its components' first pixel, and its labels
along its four edges; the pairs of labels that touch across each seam between
blocks (edge neighbours, and with connectivity 8 diagonal ones, across the
corners of four blocks too) join the blocks' components in a small union-find
forest. Each joined component takes the first of its pieces' first pixels,
and the components are numbered in raster order of those. The lazy result
labels each block again and maps its labels through that block's table.

Memory: a block's labels live only while their block is labelled; what is
kept is per component (the place of each block's components' first pixels,
the tables), and the edges while their seams are paired.
"""
from typing import Any, Callable, List, Sequence, Tuple

import numpy as np
from numpy.typing import NDArray

import dask.array as da
from dask.base import tokenize
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph

LabelBlock = Callable[[NDArray[Any], int], Tuple[NDArray[Any], int]]

# The largest count that int32 labels hold.
_INT32_COUNT = 2**31 - 1
# Rows searched for first pixels at once, which bounds the scratch arrays.
_ROWS_AT_ONCE = 256


class _Edges:
    """A labelled block's count, its components' first pixels and its edge labels.

    Labels are read only in the rows and columns where the mask has pixels,
    so a sparse block's labels are read little more than its pixels are.
    """

    def __init__(self, mask: NDArray[Any], labels: NDArray[Any], count: int) -> None:
        self.count = count
        self.firsts = _first_pixels(labels, np.flatnonzero(mask.any(axis=1)), count)
        self.top, self.bottom = labels[0].copy(), labels[-1].copy()
        self.left, self.right = np.zeros_like(labels[:, 0]), np.zeros_like(labels[:, -1])
        for column, edge in ((0, self.left), (-1, self.right)):
            rows = np.flatnonzero(mask[:, column])
            edge[rows] = labels[rows, column]


def _as_mask(block: NDArray[Any]) -> NDArray[Any]:
    if block.dtype == np.uint8:
        return np.ascontiguousarray(block)
    return np.ascontiguousarray(block != 0).view(np.uint8)


def _labelled(block: NDArray[Any], label_block: LabelBlock, connectivity: int) -> Tuple[NDArray[Any], int]:
    labels, count = label_block(_as_mask(block), connectivity)
    labels = np.asarray(labels)
    if labels.shape != block.shape:
        raise ValueError(f"label_block gave labels of shape {labels.shape} for a block of shape {block.shape}")
    return labels, int(count)


def _first_pixels(labels: NDArray[Any], rows: NDArray[Any], count: int) -> NDArray[Any]:
    """The raster index in the block of the first pixel of each label 1 .. count;
    rows are the rows that hold pixels, in order.

    Labels numbered in raster order first appear where a value exceeds every
    one before it, which happens only where a run of equal values starts:
    only the runs' first values are compared.
    """
    cols = labels.shape[1]
    found: List[NDArray[Any]] = [np.zeros(0, np.int64)]
    highest = 0
    for start in range(0, len(rows), _ROWS_AT_ONCE):
        at = rows[start:start + _ROWS_AT_ONCE]
        part = labels[at].ravel()
        runs = np.concatenate(([0], np.flatnonzero(part[1:] != part[:-1]) + 1))
        values = part[runs].astype(np.int64)
        before = np.maximum.accumulate(np.concatenate(([highest], values[:-1])))
        new = runs[values > before]
        found.append(at[new // cols] * cols + new % cols)
        highest = max(highest, int(values.max()))
    firsts = np.concatenate(found).astype(np.int64)
    if len(firsts) != count or not np.array_equal(labels.ravel()[firsts], np.arange(1, count + 1)):
        raise ValueError("label_block must number the components 1 .. count in raster order of their first pixel")
    return firsts


def _summary(block: NDArray[Any], label_block: LabelBlock, connectivity: int) -> _Edges:
    return _Edges(block, *_labelled(block, label_block, connectivity))


def _touching(a: NDArray[Any], b: NDArray[Any], reach: int) -> NDArray[Any]:
    """The distinct label pairs (a[x], b[y]), both non-zero, with |x - y| <= reach: a and b lie along a seam."""
    pairs = []
    for shift in range(-reach, reach + 1):
        x = a[max(0, -shift): len(a) - max(0, shift)]
        y = b[max(0, shift): len(b) - max(0, -shift)]
        both = (x != 0) & (y != 0)
        pairs.append(x[both].astype(np.int64) << 32 | y[both].astype(np.int64))
    keys = np.unique(np.concatenate(pairs))
    return np.stack([keys >> 32, keys & 0xFFFFFFFF], axis=1)


def _vertical_seam(left: _Edges, right: _Edges, reach: int) -> NDArray[Any]:
    return _touching(left.right, right.left, reach)


def _horizontal_seam(upper: _Edges, lower: _Edges, reach: int) -> NDArray[Any]:
    return _touching(upper.bottom, lower.top, reach)


def _corner(upper: _Edges, lower: _Edges, lower_right: bool) -> NDArray[Any]:
    """The pair across the corner of four blocks: the upper block's bottom-right
    pixel and the top-left one of the lower block to its right (lower_right),
    or its bottom-left pixel and the top-right one of the lower block to its left."""
    if lower_right:
        return _touching(upper.bottom[-1:], lower.top[:1], 0)
    return _touching(upper.bottom[:1], lower.top[-1:], 0)


# The blocks whose seams with a block are paired at that block, as offsets:
# right and below, and with connectivity 8 also below-right and below-left
# across the corners of four blocks.
_LINKED = {0: ((0, 1), (1, 0)), 1: ((0, 1), (1, 0), (1, 1), (1, -1))}


def _links(edges: _Edges, offsets: List[Tuple[int, int]], others: List[_Edges],
           reach: int) -> Tuple[int, NDArray[Any], List[NDArray[Any]]]:
    """A block's count and first pixels, and the pairs of labels across its
    seams with the blocks at these offsets from it."""
    pairs = []
    for offset, other in zip(offsets, others):
        if offset == (0, 1):
            pairs.append(_vertical_seam(edges, other, reach))
        elif offset == (1, 0):
            pairs.append(_horizontal_seam(edges, other, reach))
        else:
            pairs.append(_corner(edges, other, offset == (1, 1)))
    return edges.count, edges.firsts, pairs


def _roots(nodes: int, a: NDArray[Any], b: NDArray[Any]) -> NDArray[Any]:
    """For the graph on nodes 0 .. nodes - 1 with edges (a[k], b[k]), the smallest node of each node's component.

    Each round hooks every root met by an edge onto the smaller root across
    it, then halves paths until each node points at a root.
    """
    parent = np.arange(nodes)
    while True:
        ra, rb = parent[a], parent[b]
        apart = ra != rb
        if not apart.any():
            return parent
        a, b, ra, rb = a[apart], b[apart], ra[apart], rb[apart]
        np.minimum.at(parent, np.maximum(ra, rb), np.minimum(ra, rb))
        while True:
            grand = parent[parent]
            if np.array_equal(grand, parent):
                break
            parent = grand


def _relabel(block: NDArray[Any], table: NDArray[Any], label_block: LabelBlock, connectivity: int) -> NDArray[Any]:
    labels, count = _labelled(block, label_block, connectivity)
    if count != len(table) - 1:
        raise ValueError(f"label_block gave {count} components for a block where it gave {len(table) - 1} before")
    return table[labels]


def _nonempty(sizes: Sequence[int]) -> Tuple[int, ...]:
    return tuple(size for size in sizes if size > 0)


def label(mask: "da.Array", label_block: LabelBlock, connectivity: int = 4) -> Tuple["da.Array", int]:
    """The whole image's labels of mask's non-zero pixels, lazily, and their count.

    mask: a 2-D dask array of known chunk sizes (any dtype; non-zero is
    foreground). connectivity: 4 (edge neighbours) or 8 (also corners).
    The blocks are labelled once now, to count and join the components, and
    again when the result is computed.
    """
    if mask.ndim != 2:
        raise ValueError(f"mask must be 2-D, got {mask.ndim}-D")
    if any(np.isnan(size) for sizes in mask.chunks for size in sizes):
        raise ValueError("mask must have known chunk sizes; call compute_chunk_sizes() first")
    if connectivity not in (4, 8):
        raise ValueError(f"connectivity must be 4 or 8, got {connectivity!r}")
    if mask.size == 0:
        return da.zeros(mask.shape, dtype=np.int32, chunks=mask.chunks), 0
    mask = mask.rechunk(tuple(_nonempty(sizes) for sizes in mask.chunks))
    reach = 1 if connectivity == 8 else 0
    row_starts = np.concatenate(([0], np.cumsum(mask.chunks[0])[:-1]))
    col_starts = np.concatenate(([0], np.cumsum(mask.chunks[1])[:-1]))
    width = mask.shape[1]
    block_rows, block_cols = mask.numblocks

    # First pass, one task per block in each of two graph layers, so the plan
    # grows with the number of blocks: every block's count, first pixels and
    # edges; then, per block, those with the pairs of labels across its seams
    # to the right and below (and its lower corners).
    token = tokenize(mask, label_block, connectivity)
    summaries, links = "tiled-label-summaries-" + token, "tiled-label-links-" + token
    keys = mask.__dask_keys__()
    summary_layer = {(summaries, i, j): (_summary, keys[i][j], label_block, connectivity)
                     for i in range(block_rows) for j in range(block_cols)}
    link_layer = {}
    for i in range(block_rows):
        for j in range(block_cols):
            offsets = [(di, dj) for di, dj in _LINKED[reach]
                       if 0 <= i + di < block_rows and 0 <= j + dj < block_cols]
            link_layer[(links, i, j)] = (_links, (summaries, i, j), offsets,
                                         [(summaries, i + di, j + dj) for di, dj in offsets], reach)
    gathered = "tiled-label-gathered-" + token
    layers = dict(mask.dask.layers)
    dependencies = dict(mask.dask.dependencies)
    layers[summaries], dependencies[summaries] = summary_layer, {mask.name}
    layers[links], dependencies[links] = link_layer, {summaries}
    layers[gathered] = {gathered: (list, [(links, i, j) for i in range(block_rows) for j in range(block_cols)])}
    dependencies[gathered] = {links}
    linked = Delayed(gathered, HighLevelGraph(layers, dependencies)).compute()
    computed_pieces = [(count, firsts) for count, firsts, _ in linked]
    seams = []  # (first block, second block, pairs of their labels)
    for b, (_, _, pairs) in enumerate(linked):
        i, j = divmod(b, block_cols)
        offsets = [(di, dj) for di, dj in _LINKED[reach] if 0 <= i + di < block_rows and 0 <= j + dj < block_cols]
        seams.extend(((i, j), (i + di, j + dj), found) for (di, dj), found in zip(offsets, pairs))
    computed_pairs = [found for _, _, found in seams]

    # Pieces (a block's components) numbered block after block, from 0.
    counts = np.array([count for count, _ in computed_pieces], np.int64)
    offsets = np.concatenate(([0], np.cumsum(counts)))
    total = int(offsets[-1])
    first_pixel = np.empty(total, np.int64)
    for b, (_, firsts) in enumerate(computed_pieces):
        i, j = divmod(b, block_cols)
        block_width = mask.chunks[1][j]
        first_pixel[offsets[b]: offsets[b + 1]] = ((row_starts[i] + firsts // block_width) * width
                                                   + col_starts[j] + firsts % block_width)

    # Pieces joined across the seams: each one's component is named by a piece of it.
    def piece(block: Tuple[int, int], labels: NDArray[Any]) -> NDArray[Any]:
        return offsets[block[0] * block_cols + block[1]] + labels - 1

    component = np.arange(total)
    if seams:
        one = np.concatenate([piece(first, pairs[:, 0]) for (first, _, _), pairs in zip(seams, computed_pairs)])
        other = np.concatenate([piece(second, pairs[:, 1]) for (_, second, _), pairs in zip(seams, computed_pairs)])
        joined = np.unique(np.concatenate((one, other)))
        roots = _roots(len(joined), np.searchsorted(joined, one), np.searchsorted(joined, other))
        component[joined] = joined[roots]
        np.minimum.at(first_pixel, component[joined], first_pixel[joined])

    # Components numbered in raster order of their first pixel.
    named = np.flatnonzero(component == np.arange(total))
    count = len(named)
    numbers = np.zeros(total, np.int64)
    numbers[named[np.argsort(first_pixel[named], kind="stable")]] = np.arange(1, count + 1)
    numbers = numbers[component]

    dtype = np.int32 if count <= _INT32_COUNT else np.int64
    name = "tiled-labels-" + token
    graph = {}
    for i in range(block_rows):
        for j in range(block_cols):
            b = i * block_cols + j
            table = np.concatenate(([0], numbers[offsets[b]: offsets[b + 1]])).astype(dtype)
            graph[(name, i, j)] = (_relabel, keys[i][j], table, label_block, connectivity)
    layers = HighLevelGraph.from_collections(name, graph, dependencies=[mask])
    return da.Array(layers, name, chunks=mask.chunks, dtype=dtype, meta=np.empty((0, 0), dtype)), count
