"""vesk: exact, fast 8-bit grayscale image operations for numpy arrays.

An image is a 2-D numpy array of dtype uint8 (a (rows, cols, 1) array is
taken as 2-D; the morphology, ``bitwise`` and ``label`` also take bool masks).
Every function leaves its inputs alone and returns a new array, unless
``out=`` names an array of the result's shape (the input itself included),
which then receives the result and is returned. Views and strided arrays are
accepted as inputs and as ``out``. Window sizes are sides (``size=5`` is a 5x5
window) and border modes have scipy.ndimage's names (``mode='reflect'``, the
default, ``'mirror'``, ``'nearest'``, ``'wrap'``, ``'constant'`` with
``cval=``), plus ``'keep'``, which leaves pixels whose window leaves the image
as they are.

Results are exact integers, the same on every processor path, thread count
and tiling; each function's documentation states its formula. The veskdll
module keeps the legacy semantics (in place, kernel sizes as pixel counts, a
border band kept); each function names the veskdll method it relates to.

Any other dtype raises TypeError naming the conversion that suits it; other
shapes raise ValueError; parameters are checked and errors name them.
Images hold at most 2**31 - 1 pixels (vesk.dask tiles larger ones).

Example::

    >>> import numpy as np, vesk
    >>> a = np.array([[10, 10, 10, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 10, 10, 10]], dtype=np.uint8)
    >>> vesk.threshold(vesk.smooth(a, 3), 40).tolist()[1]
    [0, 255, 255, 0]
"""
from typing import Any, NamedTuple, Optional, Tuple

import numpy as np

from . import _checks, _core, _functions
from ._operations import OPERATIONS, Param

__version__ = _core.__version__

for _operation in OPERATIONS:
    globals()[_operation.name] = _functions.numpy_function(_operation)
del _operation


def equalization_table(counts: Any, pixels: Optional[int] = None) -> Any:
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
    values = _checks.check_counts(counts)
    if pixels is None:
        total = int(sum(values.tolist()))
    else:
        total = _checks.check_int(pixels, _PIXELS)
    if total <= 0:
        raise ValueError("pixels must be positive (the counts are all 0)")
    table = np.empty(256, np.uint8)
    _core.equalization_table(values, total, table)
    return table


def stretch_limits(counts: Any, plevel: float, mindist: int) -> Tuple[int, int]:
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
    checked = _STRETCH_AUTO.checked({"plevel": plevel, "mindist": mindist})
    r1, r2 = _core.stretch_limits(_checks.check_counts(counts), checked["plevel"], checked["mindist"])
    return int(r1), int(r2)


class Regions(NamedTuple):
    """The components of a labelling: area[k - 1] pixels of label k, within
    rows bbox[k - 1, 0] .. bbox[k - 1, 2] - 1 and columns bbox[k - 1, 1] ..
    bbox[k - 1, 3] - 1 (scikit-image's bbox)."""
    area: Any
    bbox: Any


def regions(labels: Any, count: Optional[int] = None) -> Regions:
    """The area and bounding box of each label 1..count of a labelling.

    Parameters
    ----------
    labels : 2-D int32 array, as ``label`` gives it (0 is the background)
    count : int, optional
        The number of labels; the largest label by default. A label without
        pixels has area 0 and the box (0, 0, 0, 0).

    Returns
    -------
    Regions(area, bbox): int64 array of count areas, int64 array of count
    rows (min_row, min_col, max_row, max_col), max exclusive.

    Example
    -------
    >>> labels, count = vesk.label(np.array([[1, 1, 0], [0, 0, 1], [0, 1, 1]], np.uint8))
    >>> found = vesk.regions(labels, count)
    >>> found.area.tolist(), found.bbox.tolist()
    ([2, 3], [[0, 0, 1, 2], [1, 1, 3, 3]])
    """
    array = np.asarray(labels)
    if array.dtype != np.int32:
        raise TypeError(f"labels must have dtype int32, as label gives them, got {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"labels must be 2-D, got shape {array.shape}")
    array = np.ascontiguousarray(array)
    if count is None:
        count = int(array.max()) if array.size else 0
    count = _checks.check_int(count, _COUNT)
    found = np.empty((count, 5), np.int64)
    _core.regions(array, *array.shape, found, count, 5)
    return Regions(found[:, 0].copy(), found[:, 1:].copy())


_COUNT = Param("count", "int", "", low=0, high=_checks.MAX_PIXELS)
_PIXELS = Param("pixels", "int", "", low=1, high=_checks.MAX_TOTAL)
_STRETCH_AUTO = next(operation for operation in OPERATIONS if operation.name == "stretch_auto")

__all__ = [operation.name for operation in OPERATIONS] + ["equalization_table", "stretch_limits", "regions",
                                                           "Regions"]
