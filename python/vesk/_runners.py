"""How a vesk function runs a row, by its kind of result: checks the images
and parameters, gives the row's routine a new result (or out=) and returns
it. The result kinds (vesk._operations.kinds) name these runners."""
from typing import Any, Dict, List, Tuple

import numpy as np

from . import _checks

Triple = Tuple["np.ndarray[Any, Any]", int, int]


def image_names(operation: Any) -> Tuple[str, ...]:
    if operation.images == 2:
        return ("a", "b")
    # The components' operations take a mask (watershed, beside them, floods an image).
    masks = operation.section in ("labels", "segment") and operation.result_kind.masks
    return ("mask",) if masks else ("img",)


def triple(array: "np.ndarray[Any, Any]") -> Triple:
    rows, cols = array.shape
    return array, rows, cols


def _lent(img: Any, array: "np.ndarray[Any, Any]") -> Triple:
    """What the routine reads for img, checked as array: img itself where it is
    no numpy array and array is numpy's view of its buffer. The routine then
    takes the memory when it runs, keeping the interpreter lock for exporters
    whose memory may move (a ctypes array, which ctypes.resize reallocates
    while exported); a view taken earlier could by then point at freed memory."""
    rows, cols = array.shape
    if type(img) is not np.ndarray and isinstance(array.base, memoryview) and array.base.obj is img:
        return img, rows, cols
    return array, rows, cols


def _sources(operation: Any, images: Tuple[Any, ...]) -> Tuple[List["np.ndarray[Any, Any]"], bool]:
    """The checked images, of a pixel type the row takes, and whether all of
    them are bool masks."""
    masks = operation.result_kind.masks
    if operation.images == 1:
        source, mask = _checks.image(images[0], image_names(operation)[0], masks, operation.dtypes, operation.name)
        return [source], mask
    a, a_mask = _checks.image(images[0], "a", masks, operation.dtypes, operation.name)
    b, b_mask = _checks.image(images[1], "b", masks, operation.dtypes, operation.name)
    if a.shape != b.shape:
        raise ValueError(f"a and b must have the same shape, got {a.shape} and {b.shape}")
    if a.dtype != b.dtype:
        raise TypeError(f"a and b must have the same dtype, got {a.dtype} and {b.dtype}")
    return [a, b], a_mask and b_mask


def _writes_directly(out: "np.ndarray[Any, Any]", sources: List["np.ndarray[Any, Any]"]) -> bool:
    """Whether the routine may write into out: contiguous, and each source
    either out itself (in place) or apart from it."""
    if not out.flags.c_contiguous:
        return False
    return all(source is out or not np.may_share_memory(out, source) for source in sources)


def _run(operation: Any, images: Tuple[Any, ...], sources: List["np.ndarray[Any, Any]"], target: Tuple[Any, ...],
         params: Dict[str, Any]) -> Any:
    lent = [_lent(img, source) for img, source in zip(images, sources)]
    return operation.call(lent, target, params, _checks.pixel_type(sources[0]))


def _as_mask(operation: Any, levels: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    """A result computed on 0/1 levels as a bool mask. A neighbourhood's
    constant border above 1, or a tophat's difference taken modulo 256, may
    leave other levels, which are true (as vesk.dask's masks and scipy's xor
    tophats have them); bitwise operations keep 0 and 1 as they are."""
    if operation.tiling == "combine":
        return levels.view(np.bool_)
    return np.not_equal(levels, 0, out=levels.view(np.bool_))


def run_image(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    sources, masks = _sources(operation, images)
    params = operation.checked(values, _checks.pixel_type(sources[0]))
    shape = sources[0].shape
    # The result has the images' pixel type (uint8 for bool masks), unless its kind fixes it.
    levels = _checks.PIXEL_TYPES[operation.result_kind.levels] if operation.result_kind.levels else sources[0].dtype
    if out is not None:
        _checks.out_array(out, shape, np.bool_ if masks else levels)
        if _writes_directly(out, sources):
            _run(operation, images, sources, triple(out.view(np.uint8) if masks else out), params)
            if masks:
                _as_mask(operation, out.view(np.uint8))
            return out
        target = np.empty(shape, levels)
        _run(operation, images, sources, triple(target), params)
        out[...] = _as_mask(operation, target) if masks else target
        return out
    target = np.empty(shape, levels)
    _run(operation, images, sources, triple(target), params)
    return _as_mask(operation, target) if masks else target


def run_counts(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    sources, _ = _sources(operation, images)
    # One count per level of the image's type.
    counts = np.empty(65536 if _checks.pixel_type(sources[0]) == "uint16" else 256, np.int64)
    _run(operation, images, sources, (counts,), operation.checked(values))
    if out is None:
        return counts
    _checks.out_array(out, counts.shape, np.int64)
    out[...] = counts
    return out


def run_int(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> int:
    sources, _ = _sources(operation, images)
    return int(_run(operation, images, sources, (), operation.checked(values)))


def run_float(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> float:
    sources, _ = _sources(operation, images)
    return float(_run(operation, images, sources, (), operation.checked(values)))


def run_labels(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any],
               out: Any) -> Tuple["np.ndarray[Any, Any]", int]:
    sources, _ = _sources(operation, images)
    labels = np.empty(sources[0].shape, np.int32)
    count = _run(operation, images, sources, triple(labels), operation.checked(values))
    return labels, int(count)


def run_distances(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any],
                  out: Any) -> "np.ndarray[Any, Any]":
    sources, _ = _sources(operation, images)
    distances = np.empty(sources[0].shape, np.float64)
    _run(operation, images, sources, triple(distances), operation.checked(values))
    return distances


def run_flood(operation: Any, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> "np.ndarray[Any, Any]":
    """Labels from a flood over the image; the array parameters must have its shape."""
    sources, _ = _sources(operation, images)
    params = operation.checked(values)
    shape = sources[0].shape
    for name, value in params.items():
        if isinstance(value, np.ndarray) and value.shape != shape:
            raise ValueError(f"{name} must have the image's shape {shape}, got {value.shape}")
    labels = np.empty(shape, np.int32)
    _run(operation, images, sources, triple(labels), params)
    return labels
