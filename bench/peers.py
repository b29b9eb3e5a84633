"""What bench/benchmark.py times: for every vesk operation, the call a user
writes in vesk (a new result) and the calls a user writes instead with the
peers (OpenCV, numpy, scipy.ndimage, scikit-image), with the same parameters
and each making its own new result; then the targets of single operations
against one OpenCV call each.

Every call takes the row's inputs (one image, or two for the two-image
operations). Level tables the peers look up are built once here, as a user
would keep them; the rest of what a peer needs is inside its call.
"""
import atexit
import os
import shutil
import tempfile
from typing import Any, Callable, Dict, NamedTuple, Tuple

import cv2
import numpy as np
import scipy.ndimage as ndi
import skimage.exposure
import skimage.feature
import skimage.filters
import skimage.measure
import skimage.morphology
import skimage.segmentation
from skimage.feature import peak_local_max

import vesk

# Targets, as vesk's time over the fastest peer's.
COMPUTE_BOUND = 0.8   # histograms, level tables and filters: work per pixel beyond one read and one write
MEMORY_BOUND = 1.0    # a read and a write per pixel (and the morphology, labels and measures near it)

STRETCH = (60, 190, 20, 235)      # r1, r2, s1, s2
STRETCH_AUTO = (0.05, 100)        # plevel, mindist
THRESHOLD = 128
THRESHOLD2 = (64, 192)
OFFSET = 37
LINSCALE = (3, 7)
SIGMA = 2.0
GAUSSIAN_SIDE = 2 * int(4 * SIGMA + 0.5) + 1   # vesk's and scipy's window at truncate=4: 17
CANNY_SIDE = 2 * int(4 * 1.0 + 0.5) + 1        # canny's default blur, sigma 1: 9
CROSS = skimage.morphology.diamond(1).astype(np.uint8)
CROSS_BOOL = CROSS.astype(bool)
SQUARE_15 = np.ones((15, 15), np.uint8)
DISK_7 = skimage.morphology.disk(3).astype(np.uint8)   # vesk's footprint='disk', size=7
# A 5x5 sharpening kernel (weights summing to 1), and a 15x15 separable one
# (binomial-like column times triangle row) with its sum as divisor.
SHARPEN_5 = np.array([[0, 0, -1, 0, 0], [0, -1, -2, -1, 0], [-1, -2, 17, -2, -1], [0, -1, -2, -1, 0],
                      [0, 0, -1, 0, 0]])
SEPARABLE_15 = np.outer([1, 3, 6, 10, 15, 21, 28, 36, 28, 21, 15, 10, 6, 3, 1],
                        [1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1])
# What cv2.filter2D takes for them: the kernel turned (it correlates) and divided.
SHARPEN_5_CV2 = SHARPEN_5[::-1, ::-1].astype(np.float32)
SEPARABLE_15_CV2 = (SEPARABLE_15[::-1, ::-1] / SEPARABLE_15.sum()).astype(np.float32)
# The local thresholds' window, and the mean mask as cv2.adaptiveThreshold gives it (it always replicates).
LOCAL_BLOCK = 35
SAUVOLA_WINDOW = 15
SCHARR_X = np.array([[-3, 0, 3], [-10, 0, 10], [-3, 0, 3]], np.float32)
PREWITT_X = np.array([[-1, 0, 1], [-1, 0, 1], [-1, 0, 1]], np.float32)


def photo(size, seed):
    """A gray image with the statistics of a photograph: smooth shading,
    edges at several scales and sensor noise."""
    rng = np.random.RandomState(seed)
    image = np.zeros((size, size), np.float32)
    for cells, weight in ((4, 90.0), (16, 45.0), (64, 20.0)):
        coarse = rng.uniform(-1.0, 1.0, (cells, cells)).astype(np.float32)
        image += weight * cv2.resize(coarse, (size, size), interpolation=cv2.INTER_CUBIC)
    image += rng.normal(0.0, 6.0, (size, size)).astype(np.float32)
    return np.clip(image + 120.0, 0, 255).astype(np.uint8)


def photo16(size, seed):
    """A 16-bit photograph: the 8-bit one spread over 0..65535 with noise in the low bits."""
    fine = np.random.RandomState(seed + 100).randint(0, 257, (size, size))
    return np.clip(photo(size, seed).astype(np.int64) * 257 + fine - 128, 0, 65535).astype(np.uint16)


def black_and_white(size, seed):
    """Blobs of 255 on 0, as a thresholded photograph gives."""
    return np.where(photo(size, seed) >= 120, 255, 0).astype(np.uint8)


# PNG files read and written by the file rows, at zlib level 1: vesk.imwrite's default and the tool's.
PNG_LEVEL = 1
FILES = tempfile.mkdtemp(prefix="vesk-bench-")
atexit.register(shutil.rmtree, FILES, True)


def png_file(size):
    """A photograph in a PNG file of PNG_LEVEL, as cv2 writes it; its path."""
    path = os.path.join(FILES, "photo-%d.png" % size)
    if not os.path.exists(path):
        cv2.imwrite(path, photo(size, 1), [cv2.IMWRITE_PNG_COMPRESSION, PNG_LEVEL])
    return path


def noisy_black_and_white(size, seed):
    """A threshold of a photograph under strong noise, high in its levels: many
    small specks (about 50,000 components, 8-connected, at 2048x2048), the
    short runs and frequent joins where labelling costs most per pixel."""
    noise = np.random.RandomState(seed).normal(0.0, 20.0, (size, size))
    return np.where(photo(size, seed) + noise >= 160, 255, 0).astype(np.uint8)


def labelled(size, seed, cell=20):
    """About (size / cell)**2 labels: a blob of random radius in each cell of a grid (10,404 at 2048)."""
    rng = np.random.RandomState(seed)
    rows, cols = np.indices((size, size))
    cells = -(-size // cell)
    radius = rng.uniform(2.0, cell / 2.0, (cells, cells))[rows // cell, cols // cell]
    inside = (rows % cell - cell / 2.0) ** 2 + (cols % cell - cell / 2.0) ** 2 <= radius ** 2
    return vesk.label(inside)[0]


# The distance transform as watershed levels: 255 - 2 d, clipped.
FLOOD_SCALE = 2


def flood(size, seed):
    """Touching blobs split the usual way: levels from the negated distance
    transform of the blobs (quantised to uint8), a marker at each of its
    local maxima, the blobs as the mask."""
    mask = black_and_white(size, seed)
    distance = ndi.distance_transform_edt(mask)
    levels = (255 - np.minimum(np.rint(FLOOD_SCALE * distance), 255)).astype(np.uint8)
    peaks = peak_local_max(distance, footprint=np.ones((15, 15)), labels=mask, exclude_border=False)
    markers = np.zeros(mask.shape, np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    return levels, markers, mask


def cv2_watershed(levels, markers, mask):
    """OpenCV floods a colour image and marks the background with a label of its own."""
    seeds = markers.copy()
    seeds[mask == 0] = seeds.max() + 1
    return cv2.watershed(cv2.cvtColor(levels, cv2.COLOR_GRAY2BGR), seeds)


def inputs(kind, size):
    """The row's inputs: "gray" one photograph, "pair" two ("gray16" and "pair16" at 16 bits), "mask"
    blobs, "noisy mask" specks,
    "labels" the labels of about 10,000 blobs and a photograph, "flood" the levels, markers and mask
    of a watershed, "png" a photograph's PNG file."""
    if kind == "png":
        return (png_file(size),)
    if kind == "pair":
        return photo(size, 1), photo(size, 2)
    if kind == "gray16":
        return (photo16(size, 1),)
    if kind == "pair16":
        return photo16(size, 1), photo16(size, 2)
    if kind == "mask":
        return (black_and_white(size, 3),)
    if kind == "noisy mask":
        return (noisy_black_and_white(size, 3),)
    if kind == "labels":
        return labelled(size, 4), photo(size, 1)
    if kind == "flood":
        return flood(size, 3)
    return (photo(size, 1),)


def table_of(function):
    return np.array([function(level) for level in range(256)], np.uint8)


def stretch_table(r1, r2, s1, s2):
    """The three-segment stretch as a level table."""
    def level(x):
        r1_, r2_ = max(r1, 1), max(r2, max(r1, 1))
        if x < r1_:
            v = x * s1 / float(r1_)
        elif x < r2_:
            v = s1 + (x - r1_) * (s2 - s1) / float(max(r2_ - r1_, 1))
        else:
            v = s2 + (x - r2_) * (255 - s2) / float(max(255 - r2_, 1))
        return min(255, max(0, int(v)))
    return table_of(level)


def stretch_limits(counts, plevel, mindist):
    counts = np.asarray(counts).ravel()
    peak = int(np.argmax(counts))
    levels = np.arange(256)
    found = np.nonzero((counts > int(counts[peak] * plevel)) & (np.abs(peak - levels) < mindist))[0]
    if len(found) == 0:
        return 0, 0
    r1 = max(int(found[0]) - 1, 0) if peak > 0 else 0
    return r1, int(found[-1]) + 1


def cv2_stretch_auto(img):
    counts = cv2.calcHist([img], [0], None, [256], [0, 256])
    r1, r2 = stretch_limits(counts, *STRETCH_AUTO)
    return cv2.LUT(img, stretch_table(r1, r2, 4, 250))


def cv2_sobel(img):
    gx = cv2.convertScaleAbs(cv2.Sobel(img, cv2.CV_16S, 1, 0))
    gy = cv2.convertScaleAbs(cv2.Sobel(img, cv2.CV_16S, 0, 1))
    return cv2.add(gx, gy)


def cv2_gradient_sobel(img):
    gx, gy = cv2.spatialGradient(img)
    return cv2.add(cv2.convertScaleAbs(gx), cv2.convertScaleAbs(gy))


def cv2_gradient_pair(img, kernel_x):
    """|gx| + |gy| through two cv2.filter2D calls into int16, capped at 255."""
    gx = cv2.convertScaleAbs(cv2.filter2D(img, cv2.CV_16S, kernel_x))
    gy = cv2.convertScaleAbs(cv2.filter2D(img, cv2.CV_16S, kernel_x.T))
    return cv2.add(gx, gy)


def cv2_scharr(img):
    gx = cv2.convertScaleAbs(cv2.Scharr(img, cv2.CV_16S, 1, 0))
    gy = cv2.convertScaleAbs(cv2.Scharr(img, cv2.CV_16S, 0, 1))
    return cv2.add(gx, gy)


def scipy_prewitt(img):
    magnitude = np.abs(ndi.prewitt(img, 1, output=np.int16)) + np.abs(ndi.prewitt(img, 0, output=np.int16))
    return np.minimum(magnitude, 255).astype(np.uint8)


def cv2_adaptive_mean(img):
    return cv2.adaptiveThreshold(img, 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY, LOCAL_BLOCK, 0)


def scipy_convolve(img, kernel):
    """scipy.ndimage.convolve on int32 input, divided by the kernel's sum, rounded and held in 0..255."""
    sums = ndi.convolve(img.astype(np.int32), kernel.astype(np.int32))
    return np.clip(np.rint(sums / (kernel.sum() or 1)), 0, 255).astype(np.uint8)


def cv2_canny(img):
    """vesk.canny's default call in OpenCV: its blur (mode 'reflect' is BORDER_REFLECT) and scikit-image's
    default thresholds, in the same units."""
    blurred = cv2.GaussianBlur(img, (CANNY_SIDE, CANNY_SIDE), 1.0, borderType=cv2.BORDER_REFLECT)
    return cv2.Canny(blurred, 25.5, 51.0)


def cv2_sobel16(img):
    """|gx| + |gy| of a 16-bit image through cv2.Sobel into float32 (OpenCV has no 32-bit integer
    derivative of uint16), held at 65535."""
    gx = np.abs(cv2.Sobel(img, cv2.CV_32F, 1, 0))
    gy = np.abs(cv2.Sobel(img, cv2.CV_32F, 0, 1))
    return np.minimum(gx + gy, 65535).astype(np.uint16)


def scipy_sobel16(img):
    magnitude = np.abs(ndi.sobel(img, 1, output=np.int32)) + np.abs(ndi.sobel(img, 0, output=np.int32))
    return np.minimum(magnitude, 65535).astype(np.uint16)


def scipy_sobel(img):
    magnitude = np.abs(ndi.sobel(img, 1, output=np.int16)) + np.abs(ndi.sobel(img, 0, output=np.int16))
    return np.minimum(magnitude, 255).astype(np.uint8)


STRETCH_TABLE = stretch_table(*STRETCH)
THRESHOLD2_TABLE = table_of(lambda p: 0 if p < THRESHOLD2[0] else (255 if p > THRESHOLD2[1] else p))
OFFSET_TABLE = table_of(lambda p: (p + OFFSET) & 255)
LINSCALE_TABLE = table_of(lambda p: (LINSCALE[0] * p + LINSCALE[1]) & 255)
INVERT_TABLE = (255 - np.arange(256)).astype(np.uint8)
CLAHE_CV2 = cv2.createCLAHE(2.0, (8, 8))


class Row(NamedTuple):
    operation: str                         # the registry's name
    vesk: Callable[..., Any]               # the vesk call, on the row's inputs
    peers: Dict[str, Callable[..., Any]]   # each peer's call, by what it is
    target: float                          # vesk over the fastest peer
    kind: str = "gray"                     # see inputs()
    title: str = ""                        # for the targets of single operations
    note: str = ""


def morphology_row(name, cv2_op, ndi_op, skimage_op):
    return Row(name, getattr(vesk, name), {
        "cv2.morphologyEx": lambda img: cv2.morphologyEx(img, cv2_op, CROSS),
        "scipy.ndimage." + ndi_op.__name__: lambda img: ndi_op(img, footprint=CROSS_BOOL),
        "skimage.morphology." + skimage_op.__name__: lambda img: skimage_op(img, CROSS_BOOL),
    }, MEMORY_BOUND)


# One row per registry operation, at vesk's defaults where a parameter has one.
PEERS = [
    Row("histogram", vesk.histogram, {
        "cv2.calcHist": lambda img: cv2.calcHist([img], [0], None, [256], [0, 256]),
        "np.bincount": lambda img: np.bincount(img.ravel(), minlength=256),
        "scipy.ndimage.histogram": lambda img: ndi.histogram(img, 0, 255, 256),
        "skimage.exposure.histogram": lambda img: skimage.exposure.histogram(img, source_range="dtype"),
    }, COMPUTE_BOUND),
    Row("max", vesk.max, {
        "ndarray.max": lambda img: img.max(),
        "cv2.minMaxLoc": lambda img: cv2.minMaxLoc(img)[1],
    }, MEMORY_BOUND),
    Row("threshold_otsu", vesk.threshold_otsu, {
        "cv2.threshold OTSU (also writes the image)":
            lambda img: cv2.threshold(img, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU)[0],
        "skimage.filters.threshold_otsu": skimage.filters.threshold_otsu,
    }, COMPUTE_BOUND),
    Row("threshold_triangle", vesk.threshold_triangle, {
        "cv2.threshold TRIANGLE (also writes the image)":
            lambda img: cv2.threshold(img, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_TRIANGLE)[0],
        "skimage.filters.threshold_triangle": skimage.filters.threshold_triangle,
    }, COMPUTE_BOUND),
    Row("threshold_mean", vesk.threshold_mean, {
        "cv2.mean": lambda img: cv2.mean(img)[0],
        "ndarray.mean": lambda img: img.mean(),
    }, COMPUTE_BOUND),
    Row("equalize", vesk.equalize, {
        "cv2.equalizeHist": cv2.equalizeHist,
        "skimage.exposure.equalize_hist": skimage.exposure.equalize_hist,
    }, COMPUTE_BOUND),
    # scikit-image's equalize_adapthist is another algorithm (float results), and takes seconds: not timed.
    Row("clahe", vesk.clahe, {"cv2.createCLAHE(2, (8, 8)).apply": CLAHE_CV2.apply}, COMPUTE_BOUND),
    Row("stretch", lambda img: vesk.stretch(img, *STRETCH), {
        "cv2.LUT": lambda img: cv2.LUT(img, STRETCH_TABLE),
        "np.take": lambda img: np.take(STRETCH_TABLE, img),
    }, COMPUTE_BOUND),
    Row("stretch_auto", lambda img: vesk.stretch_auto(img, *STRETCH_AUTO), {
        "cv2.calcHist+LUT": cv2_stretch_auto,
    }, COMPUTE_BOUND),
    Row("threshold", lambda img: vesk.threshold(img, THRESHOLD), {
        "cv2.threshold": lambda img: cv2.threshold(img, THRESHOLD - 1, 255, cv2.THRESH_BINARY)[1],
        "np.where": lambda img: np.where(img >= THRESHOLD, np.uint8(255), np.uint8(0)),
    }, MEMORY_BOUND),
    Row("threshold2", lambda img: vesk.threshold2(img, *THRESHOLD2), {
        "cv2.LUT": lambda img: cv2.LUT(img, THRESHOLD2_TABLE),
        "np.where x2": lambda img: np.where(img < THRESHOLD2[0], np.uint8(0),
                                              np.where(img > THRESHOLD2[1], np.uint8(255), img)),
    }, MEMORY_BOUND),
    Row("offset", lambda img: vesk.offset(img, OFFSET), {
        "numpy +": lambda img: img + np.uint8(OFFSET),
        "cv2.LUT": lambda img: cv2.LUT(img, OFFSET_TABLE),
    }, MEMORY_BOUND),
    Row("linscale", lambda img: vesk.linscale(img, *LINSCALE), {
        "numpy * +": lambda img: img * np.uint8(LINSCALE[0]) + np.uint8(LINSCALE[1]),
        "cv2.LUT": lambda img: cv2.LUT(img, LINSCALE_TABLE),
    }, MEMORY_BOUND),
    Row("lift", vesk.lift, {
        "numpy max +": lambda img: img + np.uint8(255 - img.max()),
        "cv2.minMaxLoc+add": lambda img: cv2.add(img, 255 - int(cv2.minMaxLoc(img)[1])),
    }, MEMORY_BOUND),
    Row("apply_level_table", lambda img: vesk.apply_level_table(img, INVERT_TABLE), {
        "cv2.LUT": lambda img: cv2.LUT(img, INVERT_TABLE),
        "np.take": lambda img: np.take(INVERT_TABLE, img),
    }, COMPUTE_BOUND),
    Row("sobel", vesk.sobel, {
        "cv2.Sobel x2+abs+add": cv2_sobel,
        "cv2.spatialGradient+abs+add": cv2_gradient_sobel,
        "scipy.ndimage.sobel x2+abs+add": scipy_sobel,
    }, COMPUTE_BOUND),
    Row("scharr", vesk.scharr, {
        "cv2.Scharr x2+abs+add": cv2_scharr,
        "cv2.filter2D x2+abs+add": lambda img: cv2_gradient_pair(img, SCHARR_X),
    }, COMPUTE_BOUND),
    Row("prewitt", vesk.prewitt, {
        "cv2.filter2D x2+abs+add": lambda img: cv2_gradient_pair(img, PREWITT_X),
        "scipy.ndimage.prewitt x2+abs+add": scipy_prewitt,
    }, COMPUTE_BOUND),
    Row("laplace", vesk.laplace, {
        "cv2.Laplacian+abs": lambda img: cv2.convertScaleAbs(cv2.Laplacian(img, cv2.CV_16S)),
        "scipy.ndimage.laplace+abs": lambda img: np.minimum(np.abs(ndi.laplace(img, output=np.int16)), 255
                                                            ).astype(np.uint8),
    }, COMPUTE_BOUND),
    Row("convolve", lambda img: vesk.convolve(img, SHARPEN_5), {
        "cv2.filter2D": lambda img: cv2.filter2D(img, -1, SHARPEN_5_CV2, borderType=cv2.BORDER_REFLECT),
        "scipy.ndimage.convolve int32": lambda img: scipy_convolve(img, SHARPEN_5),
    }, COMPUTE_BOUND),
    Row("smooth", vesk.smooth, {
        "cv2.blur": lambda img: cv2.blur(img, (3, 3)),
        "scipy.ndimage.uniform_filter": lambda img: ndi.uniform_filter(img, 3),
        "skimage.filters.rank.mean": lambda img: skimage.filters.rank.mean(img, np.ones((3, 3), np.uint8)),
    }, COMPUTE_BOUND),
    Row("unsharp", vesk.unsharp, {
        "cv2.blur+addWeighted": lambda img: cv2.addWeighted(img, 2.0, cv2.blur(img, (3, 3)), -1.0, 0.0),
        "skimage.filters.unsharp_mask": lambda img: skimage.filters.unsharp_mask(img, radius=1, amount=1),
    }, COMPUTE_BOUND),
    Row("gaussian", lambda img: vesk.gaussian(img, SIGMA), {
        "cv2.GaussianBlur": lambda img: cv2.GaussianBlur(img, (GAUSSIAN_SIDE, GAUSSIAN_SIDE), SIGMA),
        "scipy.ndimage.gaussian_filter": lambda img: ndi.gaussian_filter(img, SIGMA),
        "skimage.filters.gaussian": lambda img: skimage.filters.gaussian(img, SIGMA),
    }, COMPUTE_BOUND),
    Row("canny", vesk.canny, {
        "cv2.GaussianBlur+Canny": cv2_canny,
        "skimage.feature.canny": lambda img: skimage.feature.canny(img, 1.0, mode="reflect"),
    }, 1.0),
    Row("median", vesk.median, {
        "cv2.medianBlur": lambda img: cv2.medianBlur(img, 3),
        "scipy.ndimage.median_filter": lambda img: ndi.median_filter(img, 3),
        "skimage.filters.median": skimage.filters.median,
    }, COMPUTE_BOUND),
    Row("threshold_local", lambda img: vesk.threshold_local(img, LOCAL_BLOCK, "mean", mode="nearest"), {
        "cv2.adaptiveThreshold MEAN_C": cv2_adaptive_mean,
        "skimage.filters.threshold_local mean": lambda img: skimage.filters.threshold_local(img, LOCAL_BLOCK, "mean"),
    }, COMPUTE_BOUND),
    Row("threshold_sauvola", lambda img: vesk.threshold_sauvola(img, SAUVOLA_WINDOW), {
        "skimage.filters.threshold_sauvola": lambda img: skimage.filters.threshold_sauvola(img, SAUVOLA_WINDOW),
    }, COMPUTE_BOUND),
    Row("threshold_niblack", lambda img: vesk.threshold_niblack(img, SAUVOLA_WINDOW), {
        "skimage.filters.threshold_niblack": lambda img: skimage.filters.threshold_niblack(img, SAUVOLA_WINDOW),
    }, COMPUTE_BOUND),
    morphology_row("dilate", cv2.MORPH_DILATE, ndi.grey_dilation, skimage.morphology.dilation),
    morphology_row("erode", cv2.MORPH_ERODE, ndi.grey_erosion, skimage.morphology.erosion),
    morphology_row("opening", cv2.MORPH_OPEN, ndi.grey_opening, skimage.morphology.opening),
    morphology_row("closing", cv2.MORPH_CLOSE, ndi.grey_closing, skimage.morphology.closing),
    morphology_row("white_tophat", cv2.MORPH_TOPHAT, ndi.white_tophat, skimage.morphology.white_tophat),
    morphology_row("black_tophat", cv2.MORPH_BLACKHAT, ndi.black_tophat, skimage.morphology.black_tophat),
    Row("gradient", vesk.gradient, {
        "cv2.morphologyEx": lambda img: cv2.morphologyEx(img, cv2.MORPH_GRADIENT, CROSS),
        "scipy.ndimage.morphological_gradient": lambda img: ndi.morphological_gradient(img, footprint=CROSS_BOOL),
    }, MEMORY_BOUND),
    Row("add", vesk.add, {
        "cv2.add": cv2.add,
        "numpy uint16 + min": lambda a, b: np.minimum(a.astype(np.uint16) + b, 255).astype(np.uint8),
    }, MEMORY_BOUND, kind="pair"),
    Row("subtract", vesk.subtract, {
        "cv2.subtract": cv2.subtract,
        "numpy int16 - max": lambda a, b: np.maximum(a.astype(np.int16) - b, 0).astype(np.uint8),
    }, MEMORY_BOUND, kind="pair"),
    Row("absdiff", vesk.absdiff, {
        "cv2.absdiff": cv2.absdiff,
        "numpy int16 - abs": lambda a, b: np.abs(a.astype(np.int16) - b).astype(np.uint8),
    }, MEMORY_BOUND, kind="pair"),
    Row("bitwise", lambda a, b: vesk.bitwise(a, b, "xor"), {
        "cv2.bitwise_xor": cv2.bitwise_xor,
        "np.bitwise_xor": np.bitwise_xor,
    }, MEMORY_BOUND, kind="pair"),
] + [
    # The operations on 16-bit images, against the peers that take uint16 (cv2.LUT does not).
    Row("histogram", vesk.histogram, {
        "cv2.calcHist": lambda img: cv2.calcHist([img], [0], None, [65536], [0, 65536]),
        "np.bincount": lambda img: np.bincount(img.ravel(), minlength=65536),
        "skimage.exposure.histogram": lambda img: skimage.exposure.histogram(img, source_range="dtype"),
    }, COMPUTE_BOUND, kind="gray16", title="histogram uint16"),
    Row("max", vesk.max, {
        "ndarray.max": lambda img: img.max(),
        "cv2.minMaxLoc": lambda img: cv2.minMaxLoc(img)[1],
    }, MEMORY_BOUND, kind="gray16", title="max uint16"),
    Row("threshold", lambda img: vesk.threshold(img, THRESHOLD * 257), {
        "cv2.threshold (a 16-bit result)":
            lambda img: cv2.threshold(img, THRESHOLD * 257 - 1, 65535, cv2.THRESH_BINARY)[1],
        "np.where": lambda img: np.where(img >= THRESHOLD * 257, np.uint8(255), np.uint8(0)),
    }, MEMORY_BOUND, kind="gray16", title="threshold uint16"),
    Row("threshold2", lambda img: vesk.threshold2(img, THRESHOLD2[0] * 257, THRESHOLD2[1] * 257), {
        "np.where x2": lambda img: np.where(img < THRESHOLD2[0] * 257, np.uint16(0),
                                              np.where(img > THRESHOLD2[1] * 257, np.uint16(65535), img)),
    }, MEMORY_BOUND, kind="gray16", title="threshold2 uint16"),
    Row("offset", lambda img: vesk.offset(img, OFFSET * 257), {
        "numpy +": lambda img: img + np.uint16(OFFSET * 257),
    }, MEMORY_BOUND, kind="gray16", title="offset uint16"),
    Row("linscale", lambda img: vesk.linscale(img, *LINSCALE), {
        "numpy * +": lambda img: img * np.uint16(LINSCALE[0]) + np.uint16(LINSCALE[1]),
    }, MEMORY_BOUND, kind="gray16", title="linscale uint16"),
    Row("lift", vesk.lift, {
        "numpy max +": lambda img: img + np.uint16(65535 - img.max()),
    }, MEMORY_BOUND, kind="gray16", title="lift uint16"),
    Row("add", vesk.add, {
        "cv2.add": cv2.add,
        "numpy uint32 + min": lambda a, b: np.minimum(a.astype(np.uint32) + b, 65535).astype(np.uint16),
    }, MEMORY_BOUND, kind="pair16", title="add uint16"),
    Row("subtract", vesk.subtract, {
        "cv2.subtract": cv2.subtract,
        "numpy int32 - max": lambda a, b: np.maximum(a.astype(np.int32) - b, 0).astype(np.uint16),
    }, MEMORY_BOUND, kind="pair16", title="subtract uint16"),
    Row("absdiff", vesk.absdiff, {
        "cv2.absdiff": cv2.absdiff,
        "numpy int32 - abs": lambda a, b: np.abs(a.astype(np.int32) - b).astype(np.uint16),
    }, MEMORY_BOUND, kind="pair16", title="absdiff uint16"),
    Row("bitwise", lambda a, b: vesk.bitwise(a, b, "xor"), {
        "cv2.bitwise_xor": cv2.bitwise_xor,
        "np.bitwise_xor": np.bitwise_xor,
    }, MEMORY_BOUND, kind="pair16", title="bitwise uint16"),
    Row("smooth", vesk.smooth, {
        "cv2.blur": lambda img: cv2.blur(img, (3, 3)),
        "scipy.ndimage.uniform_filter": lambda img: ndi.uniform_filter(img, 3),
    }, COMPUTE_BOUND, kind="gray16", title="smooth uint16"),
    Row("sobel", vesk.sobel, {
        "cv2.Sobel x2 float32+abs+add": cv2_sobel16,
        "scipy.ndimage.sobel x2 int32+abs+add": scipy_sobel16,
    }, COMPUTE_BOUND, kind="gray16", title="sobel uint16"),
] + [
    Row("label", vesk.label, {
        "cv2.connectedComponents": lambda mask: cv2.connectedComponents(mask, connectivity=4),
        "scipy.ndimage.label": ndi.label,
        "skimage.measure.label": lambda mask: skimage.measure.label(mask, connectivity=1),
    }, MEMORY_BOUND, kind="mask"),
    Row("distance_transform_edt", vesk.distance_transform_edt, {
        "cv2.distanceTransform L2 precise":
            lambda mask: cv2.distanceTransform(mask, cv2.DIST_L2, cv2.DIST_MASK_PRECISE),
        "scipy.ndimage.distance_transform_edt": ndi.distance_transform_edt,
    }, MEMORY_BOUND, kind="mask"),
    Row("watershed", lambda levels, markers, mask: vesk.watershed(levels, markers, mask=mask), {
        "cv2.watershed": cv2_watershed,
        "skimage.segmentation.watershed":
            lambda levels, markers, mask: skimage.segmentation.watershed(levels, markers, mask=mask),
    }, MEMORY_BOUND, kind="flood"),
]


def cv2_fill_holes(mask):
    """The background flooded from outside the image (a frame of zeros around it), and the rest kept."""
    framed = cv2.copyMakeBorder(mask, 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=0)
    cv2.floodFill(framed, None, (0, 0), 255)
    return cv2.bitwise_or(mask, cv2.bitwise_not(framed[1:-1, 1:-1]))


def cv2_remove_small(mask, least, holes=False):
    """The components' areas from connectedComponentsWithStats, and a look-up through them."""
    side = cv2.bitwise_not(mask) if holes else mask
    _, labels, stats, _ = cv2.connectedComponentsWithStats(side, connectivity=4)
    flip = stats[:, cv2.CC_STAT_AREA] < least
    flip[0] = False
    return np.where(flip[labels], np.uint8(255 if holes else 0), mask)


def cv2_clear_border(mask):
    """The components whose box reaches an edge, from connectedComponentsWithStats."""
    _, labels, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
    x, y, w, h = (stats[:, k] for k in (cv2.CC_STAT_LEFT, cv2.CC_STAT_TOP, cv2.CC_STAT_WIDTH, cv2.CC_STAT_HEIGHT))
    touching = (x == 0) | (y == 0) | (x + w == mask.shape[1]) | (y + h == mask.shape[0])
    touching[0] = True
    return np.where(touching[labels], 0, 255).astype(np.uint8)


SEGMENT_ROWS = [
    Row("fill_holes", vesk.fill_holes, {
        "cv2.floodFill": cv2_fill_holes,
        "scipy.ndimage.binary_fill_holes": lambda mask: ndi.binary_fill_holes(mask > 0),
    }, MEMORY_BOUND, kind="mask"),
    Row("remove_small_objects", vesk.remove_small_objects, {
        "cv2.connectedComponentsWithStats": lambda mask: cv2_remove_small(mask, 64),
        "skimage.morphology.remove_small_objects": lambda mask: skimage.morphology.remove_small_objects(mask > 0, 64),
    }, MEMORY_BOUND, kind="mask"),
    Row("remove_small_holes", vesk.remove_small_holes, {
        "cv2.connectedComponentsWithStats": lambda mask: cv2_remove_small(mask, 64, holes=True),
        "skimage.morphology.remove_small_holes": lambda mask: skimage.morphology.remove_small_holes(mask > 0, 64),
    }, MEMORY_BOUND, kind="mask"),
    Row("clear_border", vesk.clear_border, {
        "cv2.connectedComponentsWithStats": cv2_clear_border,
        "skimage.segmentation.clear_border": lambda mask: skimage.segmentation.clear_border(mask > 0),
    }, MEMORY_BOUND, kind="mask"),
]
PEERS += SEGMENT_ROWS

REGIONS_PROPERTIES = ("label", "area", "bbox", "centroid", "intensity_mean", "intensity_min", "intensity_max",
                      "centroid_weighted", "orientation", "axis_major_length", "axis_minor_length",
                      "eccentricity", "equivalent_diameter_area", "extent", "perimeter")


def target_row(title, operation, vesk_call, peer_name, peer_call, target, kind="gray", note=""):
    return Row(operation, vesk_call, {peer_name: peer_call}, target, kind, title, note)


# Single operations against the one OpenCV call they replace.
TARGETS = [
    target_row("median size 3", "median", lambda img: vesk.median(img, 3),
               "cv2.medianBlur 3", lambda img: cv2.medianBlur(img, 3), 1.0),
    target_row("median size 15", "median", lambda img: vesk.median(img, 15),
               "cv2.medianBlur 15", lambda img: cv2.medianBlur(img, 15), 0.5),
    target_row("gaussian sigma 2", "gaussian", lambda img: vesk.gaussian(img, SIGMA),
               "cv2.GaussianBlur 17x17", lambda img: cv2.GaussianBlur(img, (GAUSSIAN_SIDE, GAUSSIAN_SIDE), SIGMA),
               1.0),
    target_row("canny, Gaussian included", "canny", vesk.canny, "cv2.GaussianBlur+Canny", cv2_canny, 1.0),
    target_row("convolve 5x5", "convolve", lambda img: vesk.convolve(img, SHARPEN_5),
               "cv2.filter2D 5x5", lambda img: cv2.filter2D(img, -1, SHARPEN_5_CV2, borderType=cv2.BORDER_REFLECT),
               1.0),
    target_row("convolve 5x5 divisor 7", "convolve", lambda img: vesk.convolve(img, SHARPEN_5, divisor=7),
               "cv2.filter2D 5x5", lambda img: cv2.filter2D(img, -1, SHARPEN_5_CV2 / 7, borderType=cv2.BORDER_REFLECT),
               1.0, note="a divisor other than a power of two: quotients through a reciprocal, corrected"),
    target_row("convolve 15x15 separable", "convolve", lambda img: vesk.convolve(img, SEPARABLE_15),
               "cv2.filter2D 15x15", lambda img: cv2.filter2D(img, -1, SEPARABLE_15_CV2,
                                                              borderType=cv2.BORDER_REFLECT), 0.5),
    target_row("threshold_local mean 35", "threshold_local",
               lambda img: vesk.threshold_local(img, LOCAL_BLOCK, "mean", mode="nearest"),
               "cv2.adaptiveThreshold MEAN_C 35", cv2_adaptive_mean, 1.0,
               note="vesk gives the float64 threshold image (8 bytes a pixel), OpenCV the uint8 mask"),
    target_row("threshold_sauvola 15", "threshold_sauvola", lambda img: vesk.threshold_sauvola(img, SAUVOLA_WINDOW),
               "skimage threshold_sauvola 15", lambda img: skimage.filters.threshold_sauvola(img, SAUVOLA_WINDOW),
               0.2),
    target_row("dilate square 15", "dilate", lambda img: vesk.dilate(img, footprint="square", size=15),
               "cv2.dilate 15x15", lambda img: cv2.dilate(img, SQUARE_15), 0.5),
    target_row("erode square 15", "erode", lambda img: vesk.erode(img, footprint="square", size=15),
               "cv2.erode 15x15", lambda img: cv2.erode(img, SQUARE_15), 0.5),
    target_row("dilate disk 7", "dilate", lambda img: vesk.dilate(img, footprint="disk", size=7),
               "cv2.dilate disk", lambda img: cv2.dilate(img, DISK_7), 1.0),
    target_row("erode disk 7", "erode", lambda img: vesk.erode(img, footprint="disk", size=7),
               "cv2.erode disk", lambda img: cv2.erode(img, DISK_7), 1.0),
    target_row("label connectivity 2", "label", lambda mask: vesk.label(mask, connectivity=2),
               "cv2.connectedComponents 8", lambda mask: cv2.connectedComponents(mask, connectivity=8), 1.0,
               kind="mask"),
    target_row("label connectivity 2, noisy", "label", lambda mask: vesk.label(mask, connectivity=2),
               "cv2.connectedComponents 8", lambda mask: cv2.connectedComponents(mask, connectivity=8), 1.0,
               kind="noisy mask"),
    *(target_row(row.operation + " against scikit-image", row.operation, row.vesk,
                 *next((name, call) for name, call in row.peers.items() if not name.startswith("cv2")), 0.5,
                 kind="mask") for row in SEGMENT_ROWS),
    target_row("regions with intensity, 10,000 labels", "regions", lambda labels, img: vesk.regions(labels, img),
               "skimage.measure.regionprops_table",
               lambda labels, img: skimage.measure.regionprops_table(labels, img, properties=REGIONS_PROPERTIES), 0.2,
               kind="labels"),
    target_row("regions against cv2's stats", "regions", lambda labels, img: vesk.regions(labels, img),
               "cv2.connectedComponentsWithStats", lambda labels, img: cv2.connectedComponentsWithStats(
                   cv2.compare(labels, 0, cv2.CMP_NE), connectivity=4),
               1.0, kind="labels", note="cv2 labels the mask too but gives only area, box and centroid"),
    target_row("distance_transform_edt against scipy", "distance_transform_edt", vesk.distance_transform_edt,
               "scipy.ndimage.distance_transform_edt", ndi.distance_transform_edt, 0.5, kind="mask"),
    target_row("watershed against skimage", "watershed",
               lambda levels, markers, mask: vesk.watershed(levels, markers, mask=mask),
               "skimage.segmentation.watershed",
               lambda levels, markers, mask: skimage.segmentation.watershed(levels, markers, mask=mask), 0.5,
               kind="flood"),
    target_row("clahe clip 2, 8x8 tiles", "clahe", vesk.clahe,
               "cv2.createCLAHE(2, (8, 8)).apply", CLAHE_CV2.apply, 1.0),
    target_row("threshold_otsu", "threshold_otsu", vesk.threshold_otsu,
               "cv2.threshold OTSU", lambda img: cv2.threshold(img, 0, 255, cv2.THRESH_BINARY | cv2.THRESH_OTSU),
               1.0, note="cv2 also writes the thresholded image"),
    target_row("imread PNG", "imread", vesk.imread,
               "cv2.imread GRAYSCALE", lambda path: cv2.imread(path, cv2.IMREAD_GRAYSCALE), 1.1, kind="png"),
    target_row("imwrite PNG level 1", "imwrite", lambda img: vesk.imwrite(os.path.join(FILES, "vesk.png"), img),
               "cv2.imwrite level 1", lambda img: cv2.imwrite(os.path.join(FILES, "cv2.png"), img,
                                                               [cv2.IMWRITE_PNG_COMPRESSION, PNG_LEVEL]), 1.1),
]

# Timed on every kernel path; each path within PATH_TARGET of AVX2's time.
PATH_TARGET = 2.5
PATH_CALLS: Tuple[Tuple[str, Callable[..., Any]], ...] = (
    ("smooth 5x5", lambda img: vesk.smooth(img, 5)),
    ("unsharp 5x5", lambda img: vesk.unsharp(img, 5)),
    ("sobel", vesk.sobel),
)


PATH_YARDSTICK = "cv2.blur 5x5 of the image's top quarter"


def path_yardstick(img):
    """A fixed call that no kernel path changes, about as long as the calls
    timed, through which the processes' own speeds are compared."""
    return cv2.blur(img[: img.shape[0] // 4], (5, 5))


# vesk's mode='keep' against the legacy call it replaces, on the same image:
# (title, veskdll method and its arguments after the image, vesk call).
KEEP_TARGET = 1.1
KEEP = (
    ("smooth 3x3", ("Smooth", 9), lambda img, **out: vesk.smooth(img, 3, mode="keep", **out)),
    ("smooth 5x5", ("Smooth", 25), lambda img, **out: vesk.smooth(img, 5, mode="keep", **out)),
    ("sobel", ("Sobel",), lambda img, **out: vesk.sobel(img, mode="keep", **out)),
)


# veskdll's in-place calls against yardsticks timed beside them in one
# process: (title, call, yardstick title, target ratio). Two-image calls read
# two images and write one, so two plain copies of the image (numpy's copyto)
# bound them; the box mean's cost should not grow with its window.
def two_copies(image, first, second):
    np.copyto(first, image)
    np.copyto(second, image)


LEGACY_CALLS = (
    ("two plain copies", lambda veskdll, a, b, copies: two_copies(a, *copies)),
    ("Op xor", lambda veskdll, a, b, copies: veskdll.Op(a, a.shape[0], a.shape[1], b, b.shape[0], b.shape[1], "xor")),
    ("SubtractEx", lambda veskdll, a, b, copies: veskdll.SubtractEx(a, a.shape[0], a.shape[1], b, b.shape[0],
                                                                    b.shape[1])),
    ("Smooth 3x3", lambda veskdll, a, b, copies: veskdll.Smooth(a, a.shape[0], a.shape[1], 9)),
    ("Smooth 9x9", lambda veskdll, a, b, copies: veskdll.Smooth(a, a.shape[0], a.shape[1], 81)),
)
LEGACY_TARGETS = (
    ("Op xor", "two plain copies", 1.0),
    ("SubtractEx", "two plain copies", 1.0),
    ("Smooth 9x9", "Smooth 3x3", 1.5),
)


def missing_rows(operations):
    """The registry's operations without a row in PEERS, and the rows without an operation."""
    names = [operation.name for operation in operations]
    rows = [row.operation for row in PEERS]
    return [name for name in names if name not in rows], [name for name in rows if name not in names]
