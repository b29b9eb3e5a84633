"""Gray-level mappings: each pixel's new level depends on its level alone
(and, for equalize, stretch_auto and lift, on the whole image's histogram;
for clahe, on its place and the histograms of the tiles around it)."""
import numpy as np

from .. import _core
from .rows import Operation, Param, TileSteps, levels
from .kinds import SOURCE, TARGET, made, modulo_levels

_LEVELS = np.arange(256, dtype=np.uint8).reshape(1, 256)


def _equalization_table(counts, params):
    if len(counts) == 256:
        table = np.empty(256, np.uint8)
        _core.equalization_table(counts, int(counts.sum()), table)
        return table
    # 16-bit: the routine's formula with top = 65535 (each step exact in float64, as in the routine).
    scale = float(np.float32(65535.0 / float(counts.sum())))
    return np.minimum(np.cumsum(counts) * scale, 65535.0).astype(np.uint16)


def _stretch_auto_table(counts, params):
    r1, r2 = _core.stretch_limits(counts, params["plevel"], params["mindist"])
    table = np.empty_like(_LEVELS)
    _core.stretch(_LEVELS, 1, 256, table, 1, 256, r1, r2, 4, 250)
    return table[0]


def _lift_table(counts, params):
    top = len(counts) - 1  # one count per level: 255 for uint8, 65535 for uint16
    brightest = int(np.flatnonzero(counts)[-1]) if counts.any() else top
    # Every level present is at most the brightest, so no present level wraps.
    return (np.arange(top + 1) + top - brightest).astype(np.uint8 if top == 255 else np.uint16)



def _clahe_counts(shape, params, pixels, window):
    rows, cols = params["tile_grid"]
    counts = np.zeros((rows * cols, 256), np.int64)
    pixels = np.ascontiguousarray(pixels)
    _core.clahe_counts(pixels, *pixels.shape, window[0], window[2], *shape, rows, cols, counts, *counts.shape)
    return counts


def _clahe_tables(shape, params, counts):
    tables = np.empty(counts.shape, np.uint8)
    _core.clahe_tables(counts, *counts.shape, *shape, *params["tile_grid"], params["clip_limit"], tables,
                       *tables.shape)
    return tables


def _clahe_apply(shape, params, pixels, window, tables, out):
    pixels = np.ascontiguousarray(pixels)
    if out is None or not out.flags.c_contiguous:
        out = np.empty_like(pixels)
    _core.clahe_blend(pixels, *pixels.shape, out, *out.shape, window[0], window[2], *shape,
                      *params["tile_grid"], tables, *tables.shape)
    return out


_R = dict(low=-65535, high=65535)
_S = dict(low=0, high=65535)
# A level of either pixel type, or its negative: -255..255 for uint8, -65535..65535 for uint16.
_LEVEL = dict(low=levels(lambda top: -top), high=levels(lambda top: top))
_BOTH = ("uint8", "uint16")

ROWS = [
    Operation(
        name="equalize", tiling="global", result="image", dtypes=_BOTH, params=(),
        summary="Histogram equalisation.",
        doc="Level x becomes min(top, trunc(c(x) * scale)), top being 255 for uint8 and 65535 for uint16, where "
            "c(x) counts the pixels at or below x and scale is top / n (n pixels) rounded to single precision; "
            "the product is formed in double precision. Nothing moves the darkest level to 0, and the brightest "
            "present level becomes top or one below depending on how top / n rounds (254 for n = 7, 255 for "
            "n = 10 on uint8).",
        example=">>> vesk.equalize(np.array([[0, 0, 50, 50, 50], [100, 100, 200, 255, 255]], np.uint8)).tolist()\n"
                "[[51, 51, 127, 127, 127], [178, 178, 204, 255, 255]]",
        core="equalize", arguments=(SOURCE, TARGET),
        from_counts=_equalization_table,
        legacy="HistogramEqualize", legacy_note="the same bytes", aliases=("histogramequalize",),
    ),
    Operation(
        name="clahe", tiling="tile_tables", result="image", dtypes=("uint8",),
        params=(Param("clip_limit", "real", "the clip limit in units of a tile's mean count per level (as "
                      "OpenCV's clipLimit); 0 clips nothing", default=2.0, low=0.0),
                Param("tile_grid", "grid", "tiles along the rows and the columns (OpenCV's tileGridSize is "
                      "(cols, rows))", default=(8, 8), high=256)),
        summary="Contrast-limited adaptive histogram equalisation: cv2.createCLAHE(clip_limit, (cols, rows))"
                ".apply(img), byte for byte.",
        doc="Unless the grid divides both sides, the image is extended at the bottom by grid_rows - rows % "
            "grid_rows rows and at the right likewise (a whole grid's worth on a side it divides), mirrored without "
            "repeating the edge (reflect-101), and cut into grid tiles of h x w pixels (area = h * w). Each "
            "tile's 256 counts are clipped at limit = max(1, trunc(clip_limit * area / 256)) (clip_limit = 0: "
            "none); the excess e goes back as e // 256 to every level and one more to levels 0, s, 2s, ... for "
            "the remainder r (s = max(1, 256 // r)). Level k of a tile's table is round(cumulative count * "
            "float32(255) / float32(area)), in single precision, halves to even. A pixel (y, x) of level v "
            "blends the tables T of the four tiles whose centres surround it, all in single precision: fy = y "
            "* (1 / h) - 0.5, ty = floor(fy), a = fy - ty (fx, tx, b across), tiles clamped to the grid, "
            "result = round((T[ty, tx] * (1 - b) + T[ty, tx + 1] * b) * (1 - a) + (T[ty + 1, tx] * (1 - b) + "
            "T[ty + 1, tx + 1] * b) * a). OpenCV's int limit overflows when clip_limit * area / 256 passes "
            "2**31 - 1 (it then clips at 1); here any limit of area or more clips nothing. scikit-image's "
            "equalize_adapthist is another algorithm (its float result, its own interpolation and bins): "
            "no parameters give its values.",
        example=">>> img = np.add.outer(np.arange(6) * 20, np.arange(8) * 9).astype(np.uint8)\n"
                ">>> vesk.clahe(img, 2.0, (2, 2))[0].tolist()\n"
                "[21, 42, 64, 80, 74, 74, 64, 106]",
        core="clahe", arguments=(SOURCE, TARGET, "clip_limit", "tile_grid"),
        tile_steps=TileSteps(_clahe_counts, _clahe_tables, _clahe_apply),
        sheet=("2", "8"),
    ),
    Operation(
        name="stretch", tiling="point", result="image", dtypes=_BOTH,
        params=(Param("r1", "int", "input level of the first breakpoint; outside 0..top it still defines the "
                      "segments' lines", **_R),
                Param("r2", "int", "input level of the second breakpoint", **_R),
                Param("s1", "int", "output level at r1; above top saturates (negative levels, which would wrap, "
                      "are refused)", **_S),
                Param("s2", "int", "output level at r2", **_S)),
        summary="Contrast stretch along three segments through (0, 0), (r1, s1), (r2, s2), (top, top): top is "
                "255 for uint8, 65535 for uint16.",
        doc="Level x < r1 becomes trunc(x * s1/r1); r1 <= x < r2 becomes trunc((x - r1) * (s2 - s1)/(r2 - r1) "
            "+ s1); x >= r2 becomes trunc((x - r2) * (top - s2)/(top - r2) + s2). Each slope is rounded to "
            "single precision, the rest is double precision, results of top and more store top; a negative "
            "result (from breakpoints outside 0..top) keeps its low 8 (16) bits. r1 = 0 acts as "
            "1 and r2 < r1 acts as r1. The far end of a segment can land one level low through the rounded slope.",
        example=">>> vesk.stretch(np.array([[0, 99, 100, 150, 255]], np.uint8), 100, 150, 50, 200).tolist()\n"
                "[[0, 49, 50, 200, 255]]",
        core="stretch", arguments=(SOURCE, TARGET, "r1", "r2", "s1", "s2"),
        legacy="ContrastStretch", legacy_note="the same bytes", aliases=("contraststretch",),
        sheet=("90", "170", "20", "235"),
    ),
    Operation(
        name="stretch_auto", tiling="global", result="image", dtypes=("uint8",),
        params=(Param("plevel", "single", "the share of the peak's count that a level must exceed (in single "
                      "precision)"),
                Param("mindist", "int", "levels must lie closer than this to the peak; 0 lets none qualify",
                      low=0, high=256)),
        summary="Contrast stretch with breakpoints found around the histogram's peak.",
        doc="With t = trunc(max count * plevel) (plevel in single precision), a level qualifies when its count "
            "exceeds t and it lies less than mindist levels from the peak (the lowest most frequent level). r1 "
            "is one below the lowest qualifying level (searched only when the peak is above 0), r2 one above "
            "the highest; then ``stretch(img, r1, r2, 4, 250)``. See ``stretch_limits``.",
        example=">>> img = np.repeat(np.array([50, 60, 70, 200], np.uint8), [10, 40, 30, 20]).reshape(10, 10)\n"
                ">>> np.unique(vesk.stretch_auto(img, 0.2, 20)).tolist()\n[15, 126, 238, 253]",
        core="stretch_auto", arguments=(SOURCE, TARGET, "plevel", "mindist"),
        from_counts=_stretch_auto_table,
        legacy="ContrastStretchAuto", legacy_note="the same bytes", aliases=("contraststretchauto",),
        sheet=("0.2", "60"),
    ),
    Operation(
        name="threshold", tiling="point", result="binary", dtypes=_BOTH,
        params=(Param("thresh", "int", "0 makes every pixel 255, top + 1 (256, or 65536 for uint16) every pixel 0",
                      low=0, high=levels(lambda top: top + 1)),),
        summary="img >= thresh becomes 255, every other pixel 0: scikit-image's img > t is threshold(img, t + 1).",
        doc="As ``np.where(img >= thresh, 255, 0).astype(np.uint8)`` for uint8 and uint16 images alike: the "
            "result is an 8-bit mask at either depth, for the mask operations. The thresholds "
            "``threshold_otsu`` and ``threshold_triangle`` give an integer level t whose foreground is img > t, "
            "so ``threshold(img, t + 1)``; for ``threshold_mean``'s float t it is "
            "``threshold(img, math.floor(t) + 1)``.",
        example=">>> vesk.threshold(np.array([[10, 50, 100]], np.uint8), 50).tolist()\n[[0, 255, 255]]",
        core="threshold", arguments=(SOURCE, TARGET, "thresh"),
        legacy="Threshold", legacy_note="the same bytes", sheet=("128",),
    ),
    Operation(
        name="threshold2", tiling="point", result="image", dtypes=_BOTH,
        params=(Param("thresh1", "int", "0 sends no pixel to 0, top + 1 every pixel",
                      low=0, high=levels(lambda top: top + 1)),
                Param("thresh2", "int", "top sends no pixel to top, -1 every pixel at or above thresh1",
                      low=-1, high=levels(lambda top: top))),
        summary="p < thresh1 becomes 0, else p > thresh2 becomes the top level, else p is kept.",
        doc="The top level is 255 for uint8 and 65535 for uint16: "
            "``np.where(p < thresh1, 0, np.where(p > thresh2, top, p))`` in the image's dtype.",
        example=">>> vesk.threshold2(np.array([[10, 100, 200]], np.uint8), 50, 150).tolist()\n[[0, 100, 255]]",
        core="threshold2", arguments=(SOURCE, TARGET, "thresh1", "thresh2"),
        legacy="Threshold2", legacy_note="the same bytes", sheet=("80", "170"),
    ),
    Operation(
        name="offset", tiling="point", result="image", dtypes=_BOTH,
        params=(Param("b", "int", "taken modulo the number of levels, so -1 subtracts one (and 0 becomes the top "
                      "level)", **_LEVEL),),
        summary="p + b modulo 256 for uint8, modulo 65536 for uint16 (wrapping, as numpy's unsigned arithmetic); "
                "vesk.add(img, b) saturates, as cv2.add.",
        doc="As ``(img + b).astype(img.dtype)`` with numpy's wrapping unsigned arithmetic, at either depth. For "
            "cv2.add(img, b)'s saturating sum (255 where p + b passes 255, 0 below 0) use ``vesk.add(img, b)``; "
            "``vesk.subtract(img, b)`` and ``vesk.absdiff(img, b)`` take a number too.",
        example=">>> vesk.offset(np.array([[0, 100, 250]], np.uint8), 10).tolist()\n[[10, 110, 4]]",
        core="offset", arguments=(SOURCE, TARGET, modulo_levels("b")),
        legacy="Offset", legacy_note="the same bytes", sheet=("100",),
    ),
    Operation(
        name="linscale", tiling="point", result="image", dtypes=_BOTH,
        params=(Param("a", "int", "taken modulo the number of levels", **_LEVEL),
                Param("b", "int", "taken modulo the number of levels", **_LEVEL)),
        summary="a * p + b modulo 256 for uint8, modulo 65536 for uint16 (wrapping, not saturating).",
        doc="",
        example=">>> vesk.linscale(np.array([[0, 10, 200]], np.uint8), 2, 1).tolist()\n[[1, 21, 145]]",
        core="linscale", arguments=(SOURCE, TARGET, modulo_levels("a"), modulo_levels("b")),
        legacy="Linscale", legacy_note="the same bytes", sheet=("2", "0"),
    ),
    Operation(
        name="lift", tiling="global", result="image", dtypes=_BOTH, params=(),
        summary="Adds top - max to every pixel, so the brightest becomes the top level (255 for uint8, 65535 "
                "for uint16; no pixel passes it).",
        doc="",
        example=">>> vesk.lift(np.array([[0, 100, 200]], np.uint8)).tolist()\n[[55, 155, 255]]",
        core="lift", arguments=(SOURCE, TARGET),
        from_counts=_lift_table,
        legacy="Lift", legacy_note="the same bytes",
    ),
    Operation(
        name="apply_level_table", tiling="point", result="image", dtypes=("uint8",),
        params=(Param("table", "table", "256 levels (uint8, or integers in 0..255)"),),
        summary="Replaces every pixel p by table[p] (the routine behind equalize and the stretches).",
        doc="With ``equalization_table`` and ``stretch_limits``, a building block for tiled work.",
        example=">>> table = 255 - np.arange(256, dtype=np.uint8)\n"
                ">>> vesk.apply_level_table(np.array([[0, 10]], np.uint8), table).tolist()\n[[255, 245]]",
        core="map_levels", arguments=(SOURCE, TARGET, "table"),
        command_line=False,
    ),
]
