"""A typed script using vesk; mypy must accept it (see test_typing.py)."""
from typing import Tuple

import numpy as np
from numpy.typing import NDArray

import vesk


def edges(img: NDArray[np.uint8]) -> Tuple[NDArray[np.uint8], int]:
    smoothed = vesk.smooth(img, size=5, mode="nearest")
    out = np.empty_like(img)
    vesk.sobel(smoothed, out=out)
    counts: NDArray[np.int64] = vesk.histogram(out)
    r1, r2 = vesk.stretch_limits(counts, plevel=0.05, mindist=100)
    stretched = vesk.stretch(out, r1, r2, 4, 250)
    table: NDArray[np.uint8] = vesk.equalization_table(counts)
    mixed = vesk.bitwise(vesk.apply_level_table(stretched, table), img, "xor")
    return vesk.add(mixed, vesk.threshold(img, 128), out=mixed), vesk.max(img)


def objects(img: NDArray[np.uint8]) -> Tuple[NDArray[np.int32], int, float]:
    mask: NDArray[np.bool_] = vesk.opening(vesk.gaussian(img, (2.0, 1.5)) > vesk.threshold_otsu(img), "disk", 5)
    labels, count = vesk.label(mask, connectivity=2)
    table = vesk.regions(labels, img)
    return labels, count, float(table["area"].mean()) + vesk.threshold_mean(img)


def sixteen_bits(img: NDArray[np.uint16], dark: NDArray[np.uint16]) -> Tuple[NDArray[np.uint16], NDArray[np.uint8]]:
    corrected: NDArray[np.uint16] = vesk.subtract(img, dark)
    return vesk.offset(corrected, 1000), vesk.threshold(corrected, 30000)
