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
``imread`` and ``imwrite`` read and write whole 8-bit image files (PNG, JPEG,
TIFF, PGM/PNM, BMP), and ``probe`` says what a file holds.

Example::

    >>> import numpy as np, vesk
    >>> a = np.array([[10, 10, 10, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 90, 90, 10],
    ...               [10, 10, 10, 10]], dtype=np.uint8)
    >>> vesk.threshold(vesk.smooth(a, 3), 40).tolist()[1]
    [0, 255, 255, 0]
"""
from typing import Any, Dict, Optional, Tuple

import numpy as np

from . import _checks, _core, _functions, _regions
from ._files import FileInfo, probe
from ._images import imread, imwrite
from ._operations import OPERATIONS, Param
from ._operations import segment as _segment

__version__ = _core.__version__

for _operation in OPERATIONS:
    globals()[_operation.name] = _functions.numpy_function(_operation)
del _operation


def _with_labels(masks_function: Any) -> Any:
    """clear_border for masks, taking int32 labels too."""
    def clear_border(mask: Any, *, buffer_size: int = 0, out: Any = None) -> Any:
        array = mask if isinstance(mask, np.ndarray) else np.asarray(mask)
        if array.dtype != np.int32:
            return masks_function(mask, buffer_size=buffer_size, out=out)
        if array.ndim != 2:
            raise ValueError(f"labels must be 2-D, got shape {array.shape}")
        params = _CLEAR_BORDER.checked({"buffer_size": buffer_size})
        _segment.buffer_size(array.shape, params)
        source = np.ascontiguousarray(array)
        if out is None:
            out = np.empty(array.shape, np.int32)
        else:
            _checks.out_array(out, array.shape, np.int32)
        target = out if out.flags.c_contiguous else np.empty(array.shape, np.int32)
        _core.clear_border_labels(source, *source.shape, target, *target.shape, params["buffer_size"])
        if target is not out:
            out[...] = target
        return out
    clear_border.__doc__ = masks_function.__doc__
    clear_border.__module__ = masks_function.__module__
    return clear_border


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


def regions(labels: Any, img: Any = None) -> Dict[str, Any]:
    """The regions table of a labelling: one row per label present, as columns.

    A dict of numpy arrays that pandas takes as it is (``pandas.DataFrame(table)``),
    with scikit-image's ``regionprops_table`` names, rows in increasing label order:

    - ``label`` (int32), ``area`` (int64: pixels), ``bbox-0`` .. ``bbox-3`` (min row, min col, max row,
      max col; max exclusive), ``centroid-0``, ``centroid-1`` (mean row and column);
    - with ``img``: ``intensity_sum`` (int64, exact), ``intensity_mean``, ``intensity_min``,
      ``intensity_max`` (the image's dtype), ``centroid_weighted-0``, ``centroid_weighted-1`` (the levels as
      weights; NaN for a region whose levels are all 0);
    - from the central second moments mu_rr, mu_cc, mu_rc over the area (the inertia tensor
      ``[[mu_cc, -mu_rc], [-mu_rc, mu_rr]]`` and its eigenvalues l1 >= l2): ``orientation``
      (0.5 * atan2(2 mu_rc, mu_rr - mu_cc), radians between the row axis and the major axis),
      ``axis_major_length`` (4 sqrt(l1)), ``axis_minor_length`` (4 sqrt(l2)), ``eccentricity``
      (sqrt(1 - l2 / l1), 0 when l1 == 0), ``equivalent_diameter_area`` (sqrt(4 area / pi));
    - ``extent`` (area over the bounding box's area) and ``perimeter``: scikit-image's 4-connected
      estimate, which weighs each border pixel of the region (a pixel with an edge neighbour outside
      it) by the pattern of border pixels around it: 1 along straight edges, sqrt(2) along
      diagonal ones, (1 + sqrt(2)) / 2 where they meet, 0 at the ends of lines.

    The sums behind the columns are exact integers taken in one pass; the columns equal
    ``skimage.measure.regionprops_table``'s to floating-point rounding (a region's pixels are
    measured alone, as there: other labels count as outside), but for the orientation of regions
    whose moments tie exactly: where mu_rr == mu_cc, or mu_rc == 0 with mu_rr < mu_cc, scikit-image's
    sign (+-pi/4, +-pi/2) follows the rounding of its floating-point moments (and its special case
    for mu_rr == mu_cc), while here the formula above takes the exact moments (0 for mu_rc == 0 and
    mu_rr == mu_cc, as for a disc; pi/2 for a horizontal line).

    Parameters
    ----------
    labels : 2-D int32 array, as ``label`` gives it; 0 is the background, and labels below 0
        are not measured
    img : 2-D uint8 or uint16 array of the labels' shape, optional (vesk.dask.regions: uint8)
        The image whose levels the intensity columns measure.

    Returns
    -------
    dict of str to 1-D arrays, all of one length.

    Example
    -------
    >>> labels, count = vesk.label(np.array([[1, 1, 0], [0, 0, 1], [0, 1, 1]], np.uint8))
    >>> table = vesk.regions(labels)
    >>> table["label"].tolist(), table["area"].tolist(), table["bbox-2"].tolist()
    ([1, 2], [2, 3], [1, 3])
    >>> vesk.regions(labels, np.full((3, 3), 10, np.uint8))["intensity_sum"].tolist()
    [20, 30]
    """
    return _regions.regions(labels, img)


_CLEAR_BORDER = next(operation for operation in OPERATIONS if operation.name == "clear_border")
clear_border = _with_labels(globals()["clear_border"])  # noqa: F811
_PIXELS = Param("pixels", "int", "", low=1, high=_checks.MAX_TOTAL)
_STRETCH_AUTO = next(operation for operation in OPERATIONS if operation.name == "stretch_auto")

__all__ = [operation.name for operation in OPERATIONS] + ["equalization_table", "stretch_limits", "regions",
                                                           "imread", "imwrite", "probe", "FileInfo"]
