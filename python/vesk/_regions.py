"""The regions table: exact sums per label from the image unit, merged over
windows (pieces of a large image, or the tiles of vesk.dask), and the
measurements derived from them with numpy.

A window's sums are int64 and exact (coordinates relative to the window, at
most 2**15 rows and columns a window). Merging moves each window's sums to
coordinates relative to the region's own bounding box in extended precision
(np.longdouble: integers up to 2**64 exactly on x86-64), so the central
moments lose nothing to the distance from the image's origin.
"""
import math
from typing import Any, Dict, List, NamedTuple, Optional

import numpy as np
from numpy.typing import NDArray

from . import _checks, _core

# The fields of a row of sums, in the image unit's order (TRegionSums).
FIELDS = ("area", "top", "left", "bottom", "right", "sum_row", "sum_col", "sum_row_row", "sum_col_col",
          "sum_row_col", "sum_level", "min_level", "max_level", "sum_level_row", "sum_level_col", "straight",
          "diagonal", "corner")
assert len(FIELDS) == _core.REGION_SUM_FIELDS
_F = {name: k for k, name in enumerate(FIELDS)}
# The largest window side whose sums stay exact in int64.
WINDOW_SIDE = 2**15
# How far the perimeter looks past a window: a border pixel's pattern needs
# its neighbours' neighbours.
REACH = 2

_SQRT2 = math.sqrt(2.0)


class Part(NamedTuple):
    """The sums of the labels ids over one window whose first pixel is at (row, col) of the image."""
    ids: NDArray[Any]
    sums: NDArray[Any]
    row: int
    col: int


def labels_in(window: NDArray[Any]) -> NDArray[Any]:
    """The distinct non-zero labels of a window, increasing, as int32: read
    off the first value of each run along the rows, so a window of large
    regions costs little more than one comparison a pixel."""
    flat = window.ravel()
    if flat.size == 0:
        return np.zeros(0, np.int32)
    starts = np.flatnonzero(flat[1:] != flat[:-1]) + 1
    values = np.unique(np.concatenate((flat[:1], flat[starts])))
    return values[values != 0].astype(np.int32)


def window_sums(plane: NDArray[Any], top: int, left: int, rows: int, cols: int, levels: Optional[NDArray[Any]],
                ids: NDArray[Any], row: int, col: int) -> Part:
    """The sums of ids over the window (top, left, rows, cols) of plane (C-contiguous int32)."""
    ids = np.ascontiguousarray(ids, np.int32).reshape(1, -1)
    sums = np.empty((ids.shape[1], _core.REGION_SUM_FIELDS), np.int64)
    lev = levels if levels is not None else np.empty((0, 0), np.uint8)
    sums_of = _core.region_sums_uint16 if lev.dtype == np.uint16 else _core.region_sums
    sums_of(plane, *plane.shape, top, left, rows, cols, lev, *lev.shape, ids, *ids.shape, sums,
            *sums.shape)
    return Part(ids.ravel(), sums, row, col)


def merge(parts: List[Part]) -> Dict[str, NDArray[Any]]:
    """The whole image's sums per label from the windows' parts: "label", and
    per field a column (bounding boxes in image coordinates, moments about
    the region's top-left corner as np.longdouble)."""
    parts = [part for part in parts if len(part.ids)]
    if not parts:
        empty = {name: np.zeros(0, np.int64) for name in FIELDS}
        empty["label"] = np.zeros(0, np.int32)
        return empty
    ids = np.concatenate([part.ids for part in parts])
    sums = np.concatenate([part.sums for part in parts])
    rows = np.concatenate([np.full(len(part.ids), part.row, np.int64) for part in parts])
    cols = np.concatenate([np.full(len(part.ids), part.col, np.int64) for part in parts])
    present = sums[:, _F["area"]] > 0
    ids, sums, rows, cols = ids[present], sums[present], rows[present], cols[present]
    labels, index = np.unique(ids, return_inverse=True)
    n = len(labels)
    once = n == len(ids)  # each label in one part: nothing to combine
    out: Dict[str, NDArray[Any]] = {"label": labels.astype(np.int32)}

    def reduce(values: NDArray[Any], how: Any, start: Any) -> NDArray[Any]:
        result = np.full(n, start, values.dtype)
        if once:
            result[index] = values
        else:
            how.at(result, index, values)
        return result

    big = np.iinfo(np.int64).max
    top = reduce(sums[:, _F["top"]] + rows, np.minimum, big)
    left = reduce(sums[:, _F["left"]] + cols, np.minimum, big)
    out["top"], out["left"] = top, left
    out["bottom"] = reduce(sums[:, _F["bottom"]] + rows, np.maximum, 0)
    out["right"] = reduce(sums[:, _F["right"]] + cols, np.maximum, 0)
    for name in ("area", "sum_level", "straight", "diagonal", "corner"):
        out[name] = reduce(sums[:, _F[name]], np.add, 0)
    out["min_level"] = reduce(sums[:, _F["min_level"]], np.minimum, big)
    out["max_level"] = reduce(sums[:, _F["max_level"]], np.maximum, 0)

    # Each part's coordinates moved to the region's top-left corner: r' = r + d.
    wide = np.longdouble
    d_row = (rows - top[index]).astype(wide)
    d_col = (cols - left[index]).astype(wide)
    area = sums[:, _F["area"]].astype(wide)
    s_r, s_c = sums[:, _F["sum_row"]].astype(wide), sums[:, _F["sum_col"]].astype(wide)
    moved = {
        "sum_row": s_r + d_row * area,
        "sum_col": s_c + d_col * area,
        "sum_row_row": sums[:, _F["sum_row_row"]].astype(wide) + 2 * d_row * s_r + d_row * d_row * area,
        "sum_col_col": sums[:, _F["sum_col_col"]].astype(wide) + 2 * d_col * s_c + d_col * d_col * area,
        "sum_row_col": sums[:, _F["sum_row_col"]].astype(wide) + d_row * s_c + d_col * s_r + d_row * d_col * area,
        "sum_level_row": sums[:, _F["sum_level_row"]].astype(wide) + d_row * sums[:, _F["sum_level"]].astype(wide),
        "sum_level_col": sums[:, _F["sum_level_col"]].astype(wide) + d_col * sums[:, _F["sum_level"]].astype(wide),
    }
    for name, values in moved.items():
        out[name] = reduce(values, np.add, 0)
    return out


def table(merged: Dict[str, NDArray[Any]], intensity: bool, levels: Any = np.uint8) -> Dict[str, NDArray[Any]]:
    """The columns of the regions table from the merged sums; the least and
    greatest levels in the image's dtype (`levels`)."""
    area = merged["area"]
    a = area.astype(np.longdouble)
    top, left, bottom, right = merged["top"], merged["left"], merged["bottom"], merged["right"]
    mean_r = merged["sum_row"] / np.maximum(a, 1)
    mean_c = merged["sum_col"] / np.maximum(a, 1)
    # Central second moments over the area (the inertia tensor's entries).
    mu_rr = ((merged["sum_row_row"] - merged["sum_row"] * mean_r) / np.maximum(a, 1)).astype(np.float64)
    mu_cc = ((merged["sum_col_col"] - merged["sum_col"] * mean_c) / np.maximum(a, 1)).astype(np.float64)
    mu_rc = ((merged["sum_row_col"] - merged["sum_row"] * mean_c) / np.maximum(a, 1)).astype(np.float64)
    columns: Dict[str, NDArray[Any]] = {
        "label": merged["label"],
        "area": area.astype(np.int64),
        "bbox-0": top.astype(np.int64), "bbox-1": left.astype(np.int64),
        "bbox-2": bottom.astype(np.int64), "bbox-3": right.astype(np.int64),
        "centroid-0": (top + mean_r).astype(np.float64),
        "centroid-1": (left + mean_c).astype(np.float64),
    }
    if intensity:
        total = merged["sum_level"]
        with np.errstate(invalid="ignore", divide="ignore"):
            weight = total.astype(np.longdouble)
            columns["intensity_sum"] = total.astype(np.int64)
            columns["intensity_mean"] = (weight / a).astype(np.float64)
            columns["intensity_min"] = merged["min_level"].astype(levels)
            columns["intensity_max"] = merged["max_level"].astype(levels)
            columns["centroid_weighted-0"] = (top + merged["sum_level_row"] / weight).astype(np.float64)
            columns["centroid_weighted-1"] = (left + merged["sum_level_col"] / weight).astype(np.float64)
    # The inertia tensor [[mu_cc, -mu_rc], [-mu_rc, mu_rr]] and its eigenvalues, as scikit-image forms them.
    tensor = np.empty((len(area), 2, 2))
    tensor[:, 0, 0], tensor[:, 0, 1], tensor[:, 1, 0], tensor[:, 1, 1] = mu_cc, -mu_rc, -mu_rc, mu_rr
    eigen = np.clip(np.linalg.eigvalsh(tensor), 0, None) if len(area) else np.zeros((0, 2))
    large, small = eigen[:, 1], eigen[:, 0]
    with np.errstate(invalid="ignore", divide="ignore"):
        orientation = 0.5 * np.arctan2(2 * mu_rc, mu_rr - mu_cc)
        eccentricity = np.where(large == 0, 0.0, np.sqrt(1 - small / np.where(large == 0, 1, large)))
    columns["orientation"] = orientation
    columns["axis_major_length"] = 4 * np.sqrt(large)
    columns["axis_minor_length"] = 4 * np.sqrt(small)
    columns["eccentricity"] = eccentricity
    columns["equivalent_diameter_area"] = np.sqrt(4 * area / math.pi)
    columns["extent"] = area / ((bottom - top) * (right - left)).astype(np.float64)
    columns["perimeter"] = (merged["straight"] + merged["diagonal"] * _SQRT2
                            + merged["corner"] * ((1 + _SQRT2) / 2))
    return columns


def regions(labels: Any, img: Any = None) -> Dict[str, NDArray[Any]]:
    """The regions table of a labelling (see vesk.regions)."""
    array = np.asarray(labels)
    if array.dtype != np.int32:
        raise TypeError(f"labels must have dtype int32, as label gives them, got {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"labels must be 2-D, got shape {array.shape}")
    if array.size > _checks.MAX_PIXELS:
        raise ValueError(f"labels has {array.size} pixels; at most 2**31 - 1 are supported "
                         f"(vesk.dask.regions measures larger ones)")
    array = np.ascontiguousarray(array)
    levels = None
    if img is not None:
        levels, _ = _checks.image(img, "img", dtypes=("uint8", "uint16"), operation="regions")
        if levels.shape != array.shape:
            raise ValueError(f"img must have the shape of labels, {array.shape}, got {levels.shape}")
    highest = int(array.max()) if array.size else 0
    ids = np.arange(1, highest + 1, dtype=np.int32) if highest <= array.size else labels_in(array)
    parts = [window_sums(array, top, left, min(WINDOW_SIDE, array.shape[0] - top),
                         min(WINDOW_SIDE, array.shape[1] - left), levels, ids, top, left)
             for top in range(0, array.shape[0], WINDOW_SIDE) for left in range(0, array.shape[1], WINDOW_SIDE)]
    return table(merge(parts), levels is not None, np.uint8 if levels is None else levels.dtype)
