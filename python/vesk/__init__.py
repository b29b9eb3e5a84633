"""vesk: bit-exact 8-bit grayscale image operations for numpy arrays.

An image is a 2-D numpy array of dtype uint8 (or anything ``np.asarray`` turns
into one). Every function leaves its inputs alone and returns a new array,
unless ``out=`` names an array of the image's shape (the input itself
included), which then receives the result and is returned. Views and
non-contiguous arrays are accepted as inputs and as ``out``.

The results are exactly those of the ``veskdll`` module's functions on the same
pixels: both call the same C++ routines. Integer semantics are those of
``veskdll``: real values are truncated toward zero, never rounded, and the
filters keep a border band of the input unchanged.

Any other dtype raises TypeError and any other number of dimensions
ValueError; parameters are checked (see each function) and errors name the
parameter. Images hold at most 2**31 - 1 pixels.

Building blocks for tiled or distributed work, with 64-bit counts:
``histogram`` (sum the tiles' counts), ``equalization_table`` and
``stretch_limits`` (from the summed counts), ``apply_level_table`` and
``stretch`` (per tile).

Example::

    >>> import numpy as np, vesk
    >>> a = np.array([[10, 10, 10, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 10, 10, 10]], dtype=np.uint8)
    >>> vesk.smooth(a, 9)[1].tolist()
    [10, 45, 45, 10]
"""
import math
import numbers
import operator
import struct
from typing import Any, Optional, Protocol, Sequence, Tuple, Union

import numpy as np
from numpy.typing import NDArray

from . import _core

__all__ = [
    "histogram", "equalize", "stretch", "stretch_auto", "threshold", "threshold2", "offset", "linscale",
    "lift", "max", "sobel", "smooth", "unsharp", "add", "subtract", "absdiff", "bitwise", "dilate", "erode",
    "apply_level_table", "equalization_table", "stretch_limits",
]


class _SupportsArray(Protocol):
    def __array__(self) -> "np.ndarray[Any, Any]": ...


#: What the functions accept as an image: a uint8 array, or an object or
#: nested sequence of ints that np.asarray turns into a 2-D uint8 array.
ImageLike = Union["np.ndarray[Any, Any]", _SupportsArray, Sequence[Sequence[int]]]
#: 256 integer counts, as ``histogram`` returns them.
CountsLike = Union["np.ndarray[Any, Any]", _SupportsArray, Sequence[int]]
Image = NDArray[np.uint8]

_MAX_PIXELS = 2**31 - 1
_MAX_TOTAL = 2**63 - 1


# --- argument checks -------------------------------------------------------------


def _image(img: Any, name: str) -> "np.ndarray[Any, Any]":
    """img as a C-contiguous 2-D uint8 array (img itself when it is one)."""
    return _image_and_copied(img, name)[0]


def _image_and_copied(img: Any, name: str) -> Tuple["np.ndarray[Any, Any]", bool]:
    """img as a C-contiguous 2-D uint8 array, and whether that is a copy of
    img's pixels made here (else it may be img or share its memory)."""
    if isinstance(img, (str, bytes)):
        raise TypeError(f"{name} must be a 2-D uint8 array, not {type(img).__name__}")
    array = img if type(img) is np.ndarray else np.asarray(img)
    if array.dtype != np.uint8:
        raise TypeError(f"{name} must have dtype uint8, got {array.dtype} "
                        f"(convert it yourself, e.g. np.clip(x, 0, 255).astype(np.uint8))")
    if array.ndim != 2:
        raise ValueError(f"{name} must be 2-D (rows, cols), got {array.ndim}-D with shape {array.shape}")
    if array.size > _MAX_PIXELS:
        raise ValueError(f"{name} has {array.size} pixels; at most 2**31 - 1 are supported")
    if array.flags.c_contiguous:
        return array, False
    return np.ascontiguousarray(array), True


def _check_out(out: Any, shape: Tuple[int, ...], dtype: Any = np.uint8) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out must have dtype {np.dtype(dtype)}, got {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, expected {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def _same_start(a: "np.ndarray[Any, Any]", b: "np.ndarray[Any, Any]") -> bool:
    return bool(a.__array_interface__["data"][0] == b.__array_interface__["data"][0])


def _integer(value: Any, name: str, low: int, high: int) -> int:
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must lie in {low}..{high}, got {number}")
    return number


def _single(value: Any, name: str) -> float:
    """A finite real that stays finite in single precision, as the routine takes it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    number = float(value)
    try:
        single = struct.unpack("f", struct.pack("f", number))[0]
    except OverflowError:  # older Pythons refuse to round a finite value to infinity
        single = math.inf
    if not math.isfinite(single):
        raise ValueError(f"{name} must be finite in single precision, got {value!r}")
    return number


def _counts(counts: Any) -> "np.ndarray[Any, Any]":
    """256 non-negative integer counts with a total below 2**63, as contiguous int64."""
    if isinstance(counts, (str, bytes)):
        raise TypeError(f"counts must be 256 integers, not {type(counts).__name__}")
    array = np.asarray(counts)
    if array.dtype.kind not in "iu":
        raise TypeError(f"counts must have an integer dtype, got {array.dtype}")
    if array.shape != (256,):
        raise ValueError(f"counts must have shape (256,), got {array.shape}")
    values = array.tolist()
    if min(values) < 0:
        raise ValueError("counts must not be negative")
    if sum(values) > _MAX_TOTAL:
        raise ValueError("the counts' total must be below 2**63")
    return np.ascontiguousarray(array, dtype=np.int64)


# --- running the routines -----------------------------------------------------------


def _into(routine: Any, img: Any, out: Optional[Image], *params: Any) -> Image:
    """Runs a routine of _core from img into a new array, or into out."""
    source = _image(img, "img")
    rows, cols = source.shape
    if out is not None:
        _check_out(out, source.shape)
        # The routine writes onto its source itself or onto memory apart from it.
        if out.flags.c_contiguous and (not np.may_share_memory(out, source) or _same_start(out, source)):
            routine(source, rows, cols, out, rows, cols, *params)
            return out
    target = np.empty_like(source)
    routine(source, rows, cols, target, rows, cols, *params)
    if out is None:
        return target
    out[...] = target
    return out


def _in_place(routine: Any, img: Any, out: Optional[Image], *params: Any) -> Image:
    """Runs an in-place routine of _core on a copy of img, or on out."""
    source, copied = _image_and_copied(img, "img")
    rows, cols = source.shape
    if out is None:
        target = source if copied else source.copy()
        routine(target, rows, cols, *params)
        return target
    _check_out(out, source.shape)
    if out.flags.c_contiguous:
        if out is not source and not _same_start(out, source):
            np.copyto(out, source)
        routine(out, rows, cols, *params)
        return out
    # A strided out: work on a contiguous copy and write the pixels back.
    target = source if copied else source.copy()
    routine(target, rows, cols, *params)
    out[...] = target
    return out


def _combine(a: Any, b: Any, op: int, out: Optional[Image]) -> Image:
    first = _image(a, "a")
    second = _image(b, "b")
    if first.shape != second.shape:
        raise ValueError(f"a and b must have the same shape, got {first.shape} and {second.shape}")
    rows, cols = first.shape
    if out is None:
        target = np.empty_like(first)
        _core.combine(first, rows, cols, second, rows, cols, target, rows, cols, op)
        return target
    _check_out(out, first.shape)
    # The routine writes onto a itself or onto memory apart from a; b may overlap out in any way.
    if out.flags.c_contiguous and (out is first or not np.may_share_memory(out, first) or _same_start(out, first)):
        _core.combine(first, rows, cols, second, rows, cols, out, rows, cols, op)
        return out
    target = np.empty_like(first)
    _core.combine(first, rows, cols, second, rows, cols, target, rows, cols, op)
    out[...] = target
    return out


# --- measuring -------------------------------------------------------------------------


def histogram(img: ImageLike, *, out: Optional["NDArray[np.int64]"] = None) -> "NDArray[np.int64]":
    """The number of pixels at each gray level.

    Parameters
    ----------
    img : 2-D uint8 array
    out : int64 array of shape (256,), optional
        Receives the counts and is returned.

    Returns
    -------
    int64 array of shape (256,): element k counts the pixels whose value is k.
    The counts of the tiles of an image add up to the image's counts.

    Example
    -------
    >>> vesk.histogram(np.array([[0, 0, 255], [7, 7, 7]], np.uint8))[[0, 7, 255]].tolist()
    [2, 3, 1]
    """
    source = _image(img, "img")
    rows, cols = source.shape
    if out is None:
        counts = np.empty(256, np.int64)
        _core.histogram(source, rows, cols, counts)
        return counts
    _check_out(out, (256,), np.int64)
    target = out if out.flags.c_contiguous else np.empty(256, np.int64)
    _core.histogram(source, rows, cols, target)
    if target is not out:
        out[...] = target
    return out


def max(img: ImageLike) -> int:  # noqa: A001 - the operation's name, as np.max
    """The brightest level of the image; 0 for an image without pixels.

    Example
    -------
    >>> vesk.max(np.array([[3, 200], [7, 9]], np.uint8))
    200
    """
    source = _image(img, "img")
    return int(_core.max(source, source.shape[0], source.shape[1]))


# --- gray-level mappings -----------------------------------------------------------


def equalize(img: ImageLike, *, out: Optional[Image] = None) -> Image:
    """Histogram equalisation.

    Level x becomes min(255, trunc(c(x) * scale)), where c(x) counts the
    pixels at or below x and scale is 255 / n (n pixels) rounded to single
    precision; the product is formed in double precision. Nothing moves the
    darkest level to 0, and the brightest present level becomes 255 or 254
    depending on how 255 / n rounds (254 for n = 7, 255 for n = 10).

    Parameters
    ----------
    img : 2-D uint8 array
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.equalize(np.array([[0, 0, 50, 50, 50], [100, 100, 200, 255, 255]], np.uint8)).tolist()
    [[51, 51, 127, 127, 127], [178, 178, 204, 255, 255]]
    """
    return _into(_core.equalize, img, out)


def stretch(img: ImageLike, r1: int, r2: int, s1: int, s2: int, *, out: Optional[Image] = None) -> Image:
    """Contrast stretch along three segments through (0, 0), (r1, s1), (r2, s2), (255, 255).

    Level x < r1 becomes trunc(x * s1/r1); r1 <= x < r2 becomes
    trunc((x - r1) * (s2 - s1)/(r2 - r1) + s1); x >= r2 becomes
    trunc((x - r2) * (255 - s2)/(255 - r2) + s2). Each slope is rounded to
    single precision, the rest is double precision, results of 255 and more
    store 255. r1 = 0 acts as 1 and r2 < r1 acts as r1. The far end of a
    segment can land one level low through the rounded slope.

    Parameters
    ----------
    img : 2-D uint8 array
    r1, r2 : int in -65535..65535
        Input levels of the breakpoints. Outside 0..255 they still define the
        segments' lines (r2 = 300 leaves no high segment).
    s1, s2 : int in 0..65535
        Output levels at the breakpoints; values above 255 saturate. Negative
        output levels, which would wrap modulo 256, are rejected.
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.stretch(np.array([[0, 99, 100, 150, 255]], np.uint8), 100, 150, 50, 200).tolist()
    [[0, 49, 50, 200, 255]]
    """
    return _into(_core.stretch, img, out,
                     _integer(r1, "r1", -65535, 65535), _integer(r2, "r2", -65535, 65535),
                     _integer(s1, "s1", 0, 65535), _integer(s2, "s2", 0, 65535))


def stretch_auto(img: ImageLike, plevel: float, mindist: int, *, out: Optional[Image] = None) -> Image:
    """Contrast stretch with breakpoints found around the histogram's peak.

    With t = trunc(max count * plevel) (plevel in single precision), a level
    qualifies when its count exceeds t and it lies less than mindist levels
    from the peak (the lowest most frequent level). r1 is one below the lowest
    qualifying level (searched only when the peak is above 0), r2 one above
    the highest; then ``stretch(img, r1, r2, 4, 250)``. See ``stretch_limits``.

    Parameters
    ----------
    img : 2-D uint8 array
    plevel : real, finite in single precision
        The share of the peak's count that a level must exceed.
    mindist : int in 0..256
        Levels must lie closer than this to the peak; 0 lets none qualify.
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> img = np.repeat(np.array([50, 60, 70, 200], np.uint8), [10, 40, 30, 20]).reshape(10, 10)
    >>> np.unique(vesk.stretch_auto(img, 0.2, 20)).tolist()
    [15, 126, 238, 253]
    """
    return _into(_core.stretch_auto, img, out, _single(plevel, "plevel"), _integer(mindist, "mindist", 0, 256))


def threshold(img: ImageLike, thresh: int, *, out: Optional[Image] = None) -> Image:
    """p < thresh becomes 0, every other pixel 255.

    Parameters
    ----------
    img : 2-D uint8 array
    thresh : int in 0..256
        0 makes every pixel 255, 256 every pixel 0; values beyond act the same
        and are rejected.
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.threshold(np.array([[10, 50, 100]], np.uint8), 50).tolist()
    [[0, 255, 255]]
    """
    return _into(_core.threshold, img, out, _integer(thresh, "thresh", 0, 256))


def threshold2(img: ImageLike, thresh1: int, thresh2: int, *, out: Optional[Image] = None) -> Image:
    """p < thresh1 becomes 0, else p > thresh2 becomes 255, else p is kept.

    Parameters
    ----------
    img : 2-D uint8 array
    thresh1 : int in 0..256
        0 sends no pixel to 0, 256 every pixel.
    thresh2 : int in -1..255
        255 sends no pixel to 255, -1 every pixel at or above thresh1.
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.threshold2(np.array([[10, 100, 200]], np.uint8), 50, 150).tolist()
    [[0, 100, 255]]
    """
    return _into(_core.threshold2, img, out,
                     _integer(thresh1, "thresh1", 0, 256), _integer(thresh2, "thresh2", -1, 255))


def offset(img: ImageLike, b: int, *, out: Optional[Image] = None) -> Image:
    """p + b modulo 256 (wrapping, not saturating).

    Parameters
    ----------
    img : 2-D uint8 array
    b : int in -255..255
        Taken modulo 256, so -1 subtracts one (and 0 becomes 255).
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.offset(np.array([[0, 100, 250]], np.uint8), 10).tolist()
    [[10, 110, 4]]
    """
    return _into(_core.offset, img, out, _integer(b, "b", -255, 255) % 256)


def linscale(img: ImageLike, a: int, b: int, *, out: Optional[Image] = None) -> Image:
    """a * p + b modulo 256 (wrapping, not saturating).

    Parameters
    ----------
    img : 2-D uint8 array
    a, b : int in -255..255
        Both taken modulo 256.
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> vesk.linscale(np.array([[0, 10, 200]], np.uint8), 2, 1).tolist()
    [[1, 21, 145]]
    """
    return _into(_core.linscale, img, out, _integer(a, "a", -255, 255) % 256, _integer(b, "b", -255, 255) % 256)


def lift(img: ImageLike, *, out: Optional[Image] = None) -> Image:
    """Adds 255 - max to every pixel, so the brightest becomes 255 (no pixel passes 255).

    Example
    -------
    >>> vesk.lift(np.array([[0, 100, 200]], np.uint8)).tolist()
    [[55, 155, 255]]
    """
    return _into(_core.lift, img, out)


def apply_level_table(img: ImageLike, table: CountsLike, *, out: Optional[Image] = None) -> Image:
    """Replaces every pixel p by table[p] (the routine behind equalize and stretch).

    Parameters
    ----------
    img : 2-D uint8 array
    table : 256 levels, uint8 array (or integers in 0..255)
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> table = 255 - np.arange(256, dtype=np.uint8)
    >>> vesk.apply_level_table(np.array([[0, 10]], np.uint8), table).tolist()
    [[255, 245]]
    """
    if isinstance(table, (str, bytes)):
        raise TypeError(f"table must be 256 levels, not {type(table).__name__}")
    levels = np.asarray(table)
    if levels.shape != (256,):
        raise ValueError(f"table must have shape (256,), got {levels.shape}")
    if levels.dtype != np.uint8:
        if levels.dtype.kind not in "iu":
            raise TypeError(f"table must have dtype uint8, got {levels.dtype}")
        if levels.min() < 0 or levels.max() > 255:
            raise ValueError("table entries must lie in 0..255")
        levels = levels.astype(np.uint8)
    return _into(_core.map_levels, img, out, np.ascontiguousarray(levels))


def equalization_table(counts: CountsLike, pixels: Optional[int] = None) -> Image:
    """The level table of ``equalize`` for an image with these counts.

    ``apply_level_table(img, equalization_table(histogram(img)))`` equals
    ``equalize(img)``; for tiles, pass the sum of the tiles' histograms.

    Parameters
    ----------
    counts : 256 non-negative integers, total below 2**63 (64-bit, so totals
        beyond 2**31 pixels work)
    pixels : int, optional
        The pixel count n behind the scale 255 / n; the counts' total by
        default. Must be positive.

    Returns
    -------
    uint8 array of shape (256,).

    Example
    -------
    >>> vesk.equalization_table(vesk.histogram(np.full((1, 7), 9, np.uint8)))[9]
    254
    """
    values = _counts(counts)
    total = int(sum(values.tolist())) if pixels is None else _integer(pixels, "pixels", 1, _MAX_TOTAL)
    if total <= 0:
        raise ValueError("pixels must be positive (the counts are all 0)")
    table = np.empty(256, np.uint8)
    _core.equalization_table(values, total, table)
    return table


def stretch_limits(counts: CountsLike, plevel: float, mindist: int) -> Tuple[int, int]:
    """The breakpoints (r1, r2) that ``stretch_auto`` finds in these counts.

    ``stretch(img, *stretch_limits(histogram(img), plevel, mindist), 4, 250)``
    equals ``stretch_auto(img, plevel, mindist)``; for tiles, pass the sum of
    the tiles' histograms. Parameters as ``stretch_auto``; counts are 256
    non-negative integers with a total below 2**63.

    Example
    -------
    >>> img = np.repeat(np.array([50, 60, 70, 200], np.uint8), [10, 40, 30, 20]).reshape(10, 10)
    >>> vesk.stretch_limits(vesk.histogram(img), 0.2, 20)
    (49, 71)
    """
    r1, r2 = _core.stretch_limits(_counts(counts), _single(plevel, "plevel"), _integer(mindist, "mindist", 0, 256))
    return int(r1), int(r2)


# --- neighbourhood filters ------------------------------------------------------------


def sobel(img: ImageLike, *, out: Optional[Image] = None) -> Image:
    """Edge magnitude: |gx| + |gy| of the 3x3 Sobel masks, at most 255.

    Interior pixels only; the one-pixel frame becomes 0 (images with fewer
    than 3 rows or cols become all 0).

    Example
    -------
    >>> vesk.sobel(np.array([[0, 0, 9, 9]] * 3, np.uint8))[1].tolist()
    [0, 36, 36, 0]
    """
    result = _into(_core.sobel, img, out, _core.KEEP, 0)
    if result.size:
        result[[0, -1], :] = 0
        result[:, [0, -1]] = 0
    return result


def smooth(img: ImageLike, kernelsize: int, *, out: Optional[Image] = None) -> Image:
    """Box mean: window sum divided by kernelsize, truncated; the border band is kept.

    The window side is isqrt(kernelsize), at least 3, made odd by adding 1;
    pixels closer than half a side to the border keep their values. The
    divisor is kernelsize itself, so a kernelsize below side**2 brightens,
    and quotients above 255 store 255.

    Parameters
    ----------
    img : 2-D uint8 array
    kernelsize : int in 1..2**31-1
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> a = np.full((4, 4), 10, np.uint8); a[1:3, 1:3] = 90
    >>> vesk.smooth(a, 9)[1].tolist()
    [10, 45, 45, 10]
    """
    return _in_place(_core.legacy_smooth, img, out, _integer(kernelsize, "kernelsize", 1, 2**31 - 1))


def unsharp(img: ImageLike, kernelsize: int, *, out: Optional[Image] = None) -> Image:
    """Unsharp mask: min(255, p + max(0, p - smooth(img, kernelsize)[p])).

    Only the excess over the local mean is added (never subtracted); the
    smoothed border band equals the input there, so the border is kept.

    Parameters
    ----------
    img : 2-D uint8 array
    kernelsize : int in 1..2**31-1
    out : uint8 array of img's shape, optional

    Example
    -------
    >>> a = np.full((3, 3), 10, np.uint8); a[1, 1] = 100
    >>> vesk.unsharp(a, 9)[1, 1]
    180
    """
    return _in_place(_core.legacy_unsharp, img, out, _integer(kernelsize, "kernelsize", 1, 2**31 - 1))


# --- binary morphology ----------------------------------------------------------------


def dilate(img: ImageLike, *, out: Optional[Image] = None) -> Image:
    """Grows white (255) regions by one step of the 4-neighbour cross.

    A 0 pixel becomes 255 when one of its four neighbours (up, down, left,
    right) that lies off the one-pixel frame was 255 at the start: frame
    pixels never act as centres, so corners never grow. The value 2 is the
    routine's marker and comes out as 255 wherever it stood; other gray
    levels pass through. Meant for black-and-white images (see ``threshold``).

    Example
    -------
    >>> a = np.zeros((3, 3), np.uint8); a[1, 1] = 255
    >>> vesk.dilate(a).tolist()
    [[0, 255, 0], [255, 255, 255], [0, 255, 0]]
    """
    return _in_place(_core.dilate, img, out)


def erode(img: ImageLike, *, out: Optional[Image] = None) -> Image:
    """Shrinks white (255) regions by one step of the 4-neighbour cross.

    A 255 pixel becomes 0 when one of its four neighbours that lies off the
    one-pixel frame was 0 at the start: frame pixels never act as centres. The
    value 2 comes out as 0; other gray levels pass through. Meant for
    black-and-white images (see ``threshold``).

    Example
    -------
    >>> a = np.zeros((7, 7), np.uint8); a[2:5, 2:5] = 255
    >>> np.argwhere(vesk.erode(a)).tolist()
    [[3, 3]]
    """
    return _in_place(_core.erode, img, out)


# --- two-image operations ---------------------------------------------------------------


def add(a: ImageLike, b: ImageLike, *, out: Optional[Image] = None) -> Image:
    """a + b per pixel, 255 where the sum passes 255 (saturating).

    Parameters
    ----------
    a, b : 2-D uint8 arrays of one shape (ValueError otherwise)
    out : uint8 array of that shape, optional; may be a or b

    Example
    -------
    >>> vesk.add(np.array([[100, 200]], np.uint8), np.array([[100, 100]], np.uint8)).tolist()
    [[200, 255]]
    """
    return _combine(a, b, _core.ADD, out)


def subtract(a: ImageLike, b: ImageLike, *, out: Optional[Image] = None) -> Image:
    """a - b per pixel, 0 where b exceeds a (saturating).

    Parameters as ``add``.

    Example
    -------
    >>> vesk.subtract(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()
    [[70, 0]]
    """
    return _combine(a, b, _core.SUBTRACT, out)


def absdiff(a: ImageLike, b: ImageLike, *, out: Optional[Image] = None) -> Image:
    """|a - b| per pixel.

    Parameters as ``add``.

    Example
    -------
    >>> vesk.absdiff(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()
    [[70, 30]]
    """
    return _combine(a, b, _core.ABSDIFF, out)


def bitwise(a: ImageLike, b: ImageLike, op: str, *, out: Optional[Image] = None) -> Image:
    """a | b, a ^ b or a & b per pixel.

    Parameters
    ----------
    a, b : 2-D uint8 arrays of one shape (ValueError otherwise)
    op : str
        "or", "xor" or "and", ASCII case-insensitive; any other name raises
        ValueError.
    out : uint8 array of that shape, optional; may be a or b

    Example
    -------
    >>> vesk.bitwise(np.array([[12]], np.uint8), np.array([[10]], np.uint8), "xor").tolist()
    [[6]]
    """
    if not isinstance(op, str):
        raise TypeError(f"op must be a str, not {type(op).__name__}")
    code = _core.find_bitwise(op)
    if code is None:
        raise ValueError(f"op must be 'or', 'xor' or 'and', got {op!r}")
    return _combine(a, b, code, out)
