"""Grayscale morphology: the maximum (dilation) and minimum (erosion) over a
footprint, and the operations made of them. On a 0/255 image, or a bool
mask, this is binary morphology."""
import functools
from typing import Any, Mapping, Tuple

import numpy as np

from .. import _core
from . import Operation, Param
from .kinds import BORDER, SOURCE, TARGET, constant, made
from .filters import CVAL, MODE

FOOTPRINT = Param("footprint", "footprint",
                  "'cross' (the 3x3 cross by default: the centre and its four edge neighbours, with arms of "
                  "size // 2), 'square' (size x size, or a (rows, cols) rectangle), 'disk' (diameter size, as "
                  "skimage.morphology.disk(size // 2)), or a 2-D bool array whose centre (rows // 2, cols // 2) "
                  "is the origin", default="cross")
SIZE = Param("size", "size", "the side (cross, square) or diameter (disk) of a named footprint: odd; a (rows, "
             "cols) pair for a rectangle", default=3)
ITERATIONS = Param("iterations", "int", "how many times the dilations and erosions are applied", default=1,
                   low=1, high=2**20, keyword_only=True)
PARAMS = (FOOTPRINT, SIZE, ITERATIONS, MODE, CVAL)


@functools.lru_cache(maxsize=64)
def named_footprint(name: str, rows: int, cols: int) -> "np.ndarray[Any, Any]":
    if name == "square":
        return np.ones((rows, cols), np.uint8)
    if rows != cols:
        raise ValueError(f"a {name} takes one size, got {(rows, cols)}")
    half = rows // 2
    if name == "cross":
        members = np.zeros((rows, rows), np.uint8)
        members[half, :] = 1
        members[:, half] = 1
        return members
    offsets = np.arange(-half, half + 1)
    return (offsets[:, None] ** 2 + offsets[None, :] ** 2 <= half * half).astype(np.uint8)


def footprint_of(params: Mapping[str, Any]) -> "np.ndarray[Any, Any]":
    footprint = params["footprint"]
    if isinstance(footprint, str):
        return named_footprint(footprint, *params["size"])
    if params["size"] != (3, 3):
        raise ValueError("size applies to a named footprint; a footprint array gives its own size")
    return footprint


def reach_of(params: Mapping[str, Any], steps: int) -> Tuple[int, int]:
    rows, cols = footprint_of(params).shape
    return steps * params["iterations"] * (rows // 2), steps * params["iterations"] * (cols // 2)


def _plane(footprint: Any, size: Tuple[int, int]) -> Tuple[Any, int, int]:
    members = footprint_of({"footprint": footprint, "size": size})
    return (members, *members.shape)


# The footprint's members as a uint8 plane (origin at its centre), from footprint and size.
FOOTPRINT_PLANE = made(("plane[uint8]",), ("footprint", "size"), _plane)


def _row(name, op, steps, summary, doc, example, **extra):
    return Operation(name=name, tiling="neighbourhood", result="mask", dtypes=("uint8",), params=PARAMS,
                     summary=summary, doc=doc, example=example, core="morphology",
                     arguments=(SOURCE, TARGET, constant("morphology_op", op), FOOTPRINT_PLANE, "iterations", BORDER),
                     reach=lambda params: reach_of(params, steps), **extra)


_LEGACY_NOTE = ("veskdll's {} is binary and marks only from pixels off the image's one-pixel frame, treats the "
                "level 2 as a marker and passes other gray levels through; here every pixel of any level takes "
                "part")

ROWS = [
    _row("dilate", _core.DILATE, 1, "The maximum over the footprint around each pixel (dilation).",
         "As scipy.ndimage.grey_dilation with the same footprint and mode, which reads the footprint mirrored "
         "through its origin; skimage.morphology.dilation agrees for symmetric footprints.",
         ">>> a = np.zeros((3, 3), np.uint8); a[1, 1] = 255\n>>> vesk.dilate(a).tolist()\n"
         "[[0, 255, 0], [255, 255, 255], [0, 255, 0]]",
         legacy="Dilate", legacy_note=_LEGACY_NOTE.format("Dilate"), sheet=("cross", "3")),
    _row("erode", _core.ERODE, 1, "The minimum over the footprint around each pixel (erosion).",
         "As skimage.morphology.erosion and scipy.ndimage.grey_erosion with the same footprint and mode.",
         ">>> a = np.zeros((7, 7), np.uint8); a[2:5, 2:5] = 255\n>>> np.argwhere(vesk.erode(a)).tolist()\n[[3, 3]]",
         legacy="Erode", legacy_note=_LEGACY_NOTE.format("Erode"), sheet=("cross", "3")),
    _row("opening", _core.OPENING, 2, "Erosion, then dilation: removes bright details smaller than the footprint.",
         "", ">>> a = np.zeros((5, 5), np.uint8); a[2, 2] = 255\n>>> int(vesk.opening(a).max())\n0",
         sheet=("disk", "5")),
    _row("closing", _core.CLOSING, 2, "Dilation, then erosion: fills dark details smaller than the footprint.",
         "", ">>> a = np.full((5, 5), 255, np.uint8); a[2, 2] = 0\n>>> int(vesk.closing(a).min())\n255",
         sheet=("disk", "5")),
    _row("white_tophat", _core.WHITE_TOPHAT, 2, "The image minus its opening: the bright details the opening removes.",
         "", ">>> a = np.full((5, 5), 10, np.uint8); a[2, 2] = 50\n>>> int(vesk.white_tophat(a)[2, 2])\n40",
         sheet=("disk", "5")),
    _row("black_tophat", _core.BLACK_TOPHAT, 2, "The closing minus the image: the dark details the closing fills.",
         "", ">>> a = np.full((5, 5), 50, np.uint8); a[2, 2] = 10\n>>> int(vesk.black_tophat(a)[2, 2])\n40",
         sheet=("disk", "5")),
    _row("gradient", _core.GRADIENT, 1, "The dilation minus the erosion: the morphological gradient.",
         "", ">>> a = np.zeros((3, 5), np.uint8); a[:, 2:] = 200\n>>> vesk.gradient(a)[1].tolist()\n"
         "[0, 200, 200, 0, 0]", sheet=("cross", "3")),
]
