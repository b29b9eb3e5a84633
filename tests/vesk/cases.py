"""The test table of vesk's operations: for each operation of the registry,
the arguments to try, the images to try them on, and an independent model
(numpy, scipy.ndimage, scikit-image) of the result. test_vesk.py checks
that the table names exactly the registry's operations."""
import warnings

import numpy as np
import scipy.ndimage as ndi
import skimage.filters
import skimage.morphology
import skimage.segmentation

MODES = ("reflect", "mirror", "nearest", "wrap", "constant", "keep")
SHAPES = [(1, 1), (1, 7), (6, 1), (2, 3), (3, 3), (5, 17), (37, 64)]


def _modes(**fixed):
    return [dict(fixed, mode=mode, cval=77) for mode in MODES]


SHARPEN = np.array([[0, 0, -1, 0, 0], [0, -1, -2, -1, 0], [-1, -2, 17, -2, -1], [0, -1, -2, -1, 0], [0, 0, -1, 0, 0]])


CASES = {
    "histogram": [{}],
    "max": [{}],
    "equalize": [{}],
    # No clipping, a limit of one count, a whole tile's; grids larger than the images, uneven, of one tile.
    "clahe": [{}, dict(clip_limit=0), dict(clip_limit=1e-9), dict(clip_limit=1e5, tile_grid=(3, 5)),
              dict(clip_limit=40.0, tile_grid=1), dict(tile_grid=(16, 2))],
    "stretch": [dict(r1=r1, r2=r2, s1=s1, s2=s2) for r1, r2, s1, s2 in
                ((100, 150, 50, 200), (0, 100, 0, 255), (200, 100, 20, 240), (50, 300, 0, 255), (-10, 245, 0, 255),
                 (254, 255, 300, 65535), (60, 190, 20, 235))],
    "stretch_auto": [dict(plevel=p, mindist=m) for p, m in ((0.2, 20), (1.0, 20), (0.2, 0), (0.05, 100), (0.5, 1))],
    "threshold": [dict(thresh=t) for t in (0, 1, 50, 128, 255, 256)],
    "threshold2": [dict(thresh1=a, thresh2=b) for a, b in ((0, 255), (50, 150), (150, 50), (256, -1), (100, 100))],
    "offset": [dict(b=b) for b in (-255, -1, 0, 37, 255)],
    "linscale": [dict(a=a, b=b) for a, b in ((-255, 3), (2, 1), (255, 255), (0, 7), (3, -200))],
    "lift": [{}],
    "apply_level_table": [dict(table=(np.arange(256) * 37 + 11) % 256)],
    "sobel": _modes(),
    "scharr": _modes(),
    "prewitt": _modes(),
    "laplace": _modes(),
    "convolve": (_modes(kernel=SHARPEN) + _modes(kernel=np.outer([1, 4, 6, 4, 1], [1, 2, 1])) +
                 [dict(kernel=[[1, 2, 3]], divisor=1), dict(kernel=[[1, -2, 1]], offset=128),
                  dict(kernel=np.outer([-1, 3, 0, 3, -2], [2, -1, 0, 4, 1, 1, -3]), divisor=-3, offset=40),
                  dict(kernel=np.arange(-60, 61).reshape(11, 11) % 7 - 3, divisor=6, mode="wrap"),
                  dict(kernel=np.ones((15, 15), np.int64), mode="mirror"),
                  dict(kernel=[[3000], [-2000], [1000]], divisor=2048, offset=-65536),
                  dict(kernel=np.zeros((3, 3), np.int64), offset=9)]),
    "smooth": _modes(size=3) + _modes(size=(1, 5)) + _modes(size=(7, 3)) + [dict(size=9), dict(size=41)],
    "unsharp": _modes(size=3) + [dict(size=5, amount=0.5), dict(size=(3, 7), amount=2.25), dict(size=3, amount=0)],
    "add": [{}],
    "subtract": [{}],
    "absdiff": [{}],
    "bitwise": [dict(op=op) for op in ("or", "xor", "and", "XoR")],
    "threshold_otsu": [{}],
    "threshold_triangle": [{}],
    "threshold_mean": [{}],
    "label": [dict(connectivity=1), dict(connectivity=2), dict(connectivity=4), dict(connectivity=8)],
    "fill_holes": [dict(connectivity=1), dict(connectivity=2)],
    "remove_small_objects": [dict(min_size=s, connectivity=c) for s in (0, 2, 5) for c in (1, 2)],
    "remove_small_holes": [dict(area_threshold=s, connectivity=c) for s in (0, 2, 5) for c in (1, 2)],
    "clear_border": [dict(buffer_size=0)],
    "gaussian": _modes(sigma=1.0) + [dict(sigma=0.3), dict(sigma=(2.5, 0.8)), dict(sigma=(0, 1.5)),
                                      dict(sigma=4, truncate=2.0), dict(sigma=6)],
    "canny": [dict(mode=mode) for mode in MODES] + [
        dict(sigma=2, low_threshold=10, high_threshold=40, l2=True), dict(sigma=0, low_threshold=60, high_threshold=200),
        dict(sigma=(0.5, 3), low_threshold=0, high_threshold=0, mode="wrap"), dict(sigma=1.5, high_threshold=1e9)],
    "median": _modes(size=3) + _modes(size=(5, 3)) + [dict(size=5), dict(size=15), dict(size=(1, 9)),
                                                      dict(size=31, mode="wrap")],
}


class PerShape:
    """An argument made for each image's shape: function(shape) gives it."""

    def __init__(self, function):
        self.function = function


def for_shape(kwargs, shape):
    """The case's arguments for an image of this shape."""
    return {name: value.function(shape) if isinstance(value, PerShape) else value for name, value in kwargs.items()}


def _markers(count, seed):
    """count markers (fewer on small images) with labels of either sign, some sharing a label."""
    def make(shape):
        rng = np.random.RandomState(seed)
        markers = np.zeros(shape, np.int32)
        size = shape[0] * shape[1]
        markers.flat[rng.choice(size, min(count, size), replace=False)] = rng.randint(-3, 4, min(count, size)) * 5 + 2
        return markers
    return PerShape(make)


def _flood_mask(seed):
    return PerShape(lambda shape: np.random.RandomState(seed).rand(*shape) > 0.25)


CASES["distance_transform_edt"] = [{}]
CASES["threshold_local"] = ([dict(block_size=block, method=method, offset=offset, mode=mode, cval=77)
                             for method in ("gaussian", "mean", "median") for mode in MODES if mode != "keep"
                             for block, offset in ((3, 0), ((5, 9), 2.5))] +
                            [dict(block_size=41, method="mean", offset=-3), dict(block_size=(1, 21), method="gaussian")])
CASES["threshold_sauvola"] = [{}, dict(window_size=3, k=0.5, r=60.0), dict(window_size=(1, 9), k=-0.2)]
CASES["threshold_niblack"] = [{}, dict(window_size=(7, 3), k=0.5)]
CASES["watershed"] = [dict(markers=_markers(3, 1)), dict(markers=_markers(12, 2), connectivity=2),
                      dict(markers=_markers(40, 3), mask=_flood_mask(4)),
                      dict(markers=_markers(8, 5), mask=_flood_mask(6), connectivity=2)]


class Within:
    """A model known to a tolerance: the result, of dtype, lies within `levels` of `value` everywhere."""

    def __init__(self, value, levels, dtype=np.uint8):
        self.value, self.levels, self.dtype = value, levels, np.dtype(dtype)

MORPHOLOGY = ("dilate", "erode", "opening", "closing", "white_tophat", "black_tophat", "gradient")
ASYMMETRIC = np.array([[1, 1, 0], [0, 1, 0], [0, 0, 1], [0, 1, 0]], bool)
for _name in MORPHOLOGY:
    CASES[_name] = (_modes() + [dict(footprint="square", size=(3, 5)), dict(footprint="disk", size=7),
                                dict(footprint="disk", radius=2), dict(footprint="disk", radius=0),
                                dict(footprint="cross", size=5, iterations=2), dict(footprint=ASYMMETRIC),
                                dict(footprint="square", size=15, mode="constant", cval=3)])


# More cases for uint16 images, whose parameters reach past the 8-bit levels.
WIDE_CASES = {
    "threshold": [dict(thresh=t) for t in (257, 1000, 65535, 65536)],
    "threshold2": [dict(thresh1=a, thresh2=b) for a, b in ((256, 65534), (65536, -1), (1, 65535), (300, 299))],
    "offset": [dict(b=b) for b in (-65535, 256, 65535, -300)],
    "linscale": [dict(a=a, b=b) for a, b in ((257, -3), (65535, 65535), (-2, 1000))],
    "smooth": [dict(size=5, mode="constant", cval=c) for c in (256, 65535)] + [dict(size=(3, 181))],
    "stretch": [dict(r1=r1, r2=r2, s1=s1, s2=s2) for r1, r2, s1, s2 in
                ((1000, 60000, 300, 65000), (256, 257, 0, 65535), (-5000, 65535, 10, 20), (65534, 65535, 1, 65535), (-300, 100, 0, 7))],
}
for _name in ("sobel", "scharr", "prewitt", "laplace"):
    WIDE_CASES[_name] = [dict(mode="constant", cval=c) for c in (256, 65534)]


def cases_for(name, dtype):
    """The cases of an operation for images of dtype: the 8-bit ones, valid at either depth, and the wide ones."""
    return CASES[name] + (WIDE_CASES.get(name, []) if dtype == "uint16" else [])


# Levels a few clear histogram peaks are drawn from, with both ends of each type and the 8-bit edges.
FEW_LEVELS = {"uint8": [0, 3, 50, 60, 61, 70, 200, 255],
              "uint16": [0, 1, 255, 256, 3000, 3001, 40000, 65534, 65535]}


def images_for(operation, seed, dtype="uint8"):
    """Per shape: uniform noise over the type's levels, and a few levels
    (clear histogram peaks); for uint16 also noise over 0..1023 alone (an
    image spanning part of the 16 bits). Pairs of them for two-image
    operations."""
    rng = np.random.RandomState(seed)
    top = np.iinfo(dtype).max
    draws = [lambda shape: rng.randint(0, top + 1, shape),
             lambda shape: rng.choice(FEW_LEVELS[dtype], shape)]
    if dtype == "uint16":
        draws.append(lambda shape: rng.randint(0, 1024, shape))
    for shape in SHAPES:
        for draw in draws:
            yield [draw(shape).astype(dtype) for _ in range(operation.images)]


# --- models ------------------------------------------------------------------------------


def _keep_band(result, img, reach):
    """Under 'keep', pixels within reach of an edge are the image's (all of them if it is too small)."""
    rows, cols = reach
    kept = result.copy()
    if img.shape[0] < 2 * rows + 1 or img.shape[1] < 2 * cols + 1:
        return img.copy()
    mask = np.ones(img.shape, bool)
    mask[rows:img.shape[0] - rows, cols:img.shape[1] - cols] = False
    kept[mask] = img[mask]
    return kept


def _scipy_mode(kwargs):
    mode = kwargs.get("mode", "reflect")
    return ("nearest" if mode == "keep" else mode), kwargs.get("cval", 0)


def _sides(size):
    return (size, size) if isinstance(size, int) else tuple(size)


def _clahe(img, clip_limit, grid):
    """CLAHE step by step in numpy, as OpenCV's createCLAHE defines it (float32 where it computes in single)."""
    rows, cols = img.shape
    f32 = np.float32
    extended = img
    if rows % grid[0] or cols % grid[1]:
        extended = np.pad(img, ((0, grid[0] - rows % grid[0]), (0, grid[1] - cols % grid[1])), mode="reflect")
    height, width = extended.shape[0] // grid[0], extended.shape[1] // grid[1]
    area = height * width
    limit = 0
    if clip_limit > 0:
        limit = area if clip_limit * area / 256 >= area else max(int(clip_limit * area / 256), 1)
    tables = np.zeros(grid + (256,), np.uint8)
    for ty in range(grid[0]):
        for tx in range(grid[1]):
            tile = extended[ty * height:(ty + 1) * height, tx * width:(tx + 1) * width]
            hist = np.bincount(tile.ravel(), minlength=256).astype(np.int64)
            if limit:
                excess = int(np.maximum(hist - limit, 0).sum())
                hist = np.minimum(hist, limit) + excess // 256
                remainder = excess % 256
                if remainder:
                    hist[::max(256 // remainder, 1)][:remainder] += 1
            levels = np.cumsum(hist).astype(f32) * (f32(255) / f32(area))
            tables[ty, tx] = np.minimum(np.rint(levels), 255)

    def between(count, side, tiles):
        position = np.arange(count).astype(f32) * (f32(1) / f32(side)) - f32(0.5)
        before = np.floor(position)
        weight = position - before
        before = before.astype(np.int64)
        return np.maximum(before, 0), np.minimum(before + 1, tiles - 1), weight, f32(1) - weight

    y1, y2, a, a1 = (v[:, None] for v in between(rows, height, grid[0]))
    x1, x2, b, b1 = (v[None, :] for v in between(cols, width, grid[1]))

    def entry(ty, tx):
        return tables[ty, tx, img].astype(f32)
    blended = (entry(y1, x1) * b1 + entry(y1, x2) * b) * a1 + (entry(y2, x1) * b1 + entry(y2, x2) * b) * a
    return np.minimum(np.rint(blended), 255).astype(np.uint8)


def _smooth(img, kwargs):
    rows, cols = _sides(kwargs.get("size", 3))
    mode, cval = _scipy_mode(kwargs)
    mean = ndi.uniform_filter(img.astype(np.float64), (rows, cols), mode=mode, cval=cval)
    result = np.floor(mean + 0.5).astype(img.dtype)
    return _keep_band(result, img, (rows // 2, cols // 2)) if kwargs.get("mode") == "keep" else result


# The weights across each difference of the gradient magnitudes.
_GRADIENT_WEIGHTS = {"sobel": (1, 2), "scharr": (3, 10), "prewitt": (1, 1)}


def _edges(name, img, kwargs):
    """scipy.ndimage.laplace, or 2-D correlations with the two gradient masks, on int32 (the 2-D
    correlation, as scipy's sobel and prewitt take the constant border at each of their two passes)."""
    mode, cval = _scipy_mode(kwargs)
    wide = img.astype(np.int32)
    if name == "laplace":
        magnitude = np.abs(ndi.laplace(wide, mode=mode, cval=cval))
    else:
        side, centre = _GRADIENT_WEIGHTS[name]
        gx = np.array([[-side, 0, side], [-centre, 0, centre], [-side, 0, side]])
        magnitude = (np.abs(ndi.correlate(wide, gx, mode=mode, cval=cval)) +
                     np.abs(ndi.correlate(wide, gx.T, mode=mode, cval=cval)))
    result = np.minimum(magnitude, np.iinfo(img.dtype).max).astype(img.dtype)
    return _keep_band(result, img, (1, 1)) if kwargs.get("mode") == "keep" else result


def _padded(img, reach, mode, cval):
    """img padded by numpy as the mode says, for filters run inside it: scipy's own 'reflect' goes wrong for
    windows more than twice the image's side."""
    padding = {"reflect": "symmetric", "mirror": "reflect", "nearest": "edge", "wrap": "wrap", "constant": "constant"}
    extra = {"constant_values": cval} if mode == "constant" else {}
    return np.pad(img, ((reach[0],) * 2, (reach[1],) * 2), mode=padding[mode], **extra)


def _inside(padded, reach):
    return padded[reach[0]:padded.shape[0] - reach[0], reach[1]:padded.shape[1] - reach[1]]


def _convolve(img, kwargs):
    """scipy.ndimage.convolve on int64 (the image padded as the mode says), then (s + offset * divisor) / divisor rounded halves to even
    (exact in float64: the numerators stay below 2**52), held in 0..255."""
    kernel = np.asarray(kwargs["kernel"], np.int64)
    divisor = kwargs.get("divisor")
    if divisor is None:
        divisor = int(kernel.sum()) or 1
    mode, cval = _scipy_mode(kwargs)
    reach = (kernel.shape[0] // 2, kernel.shape[1] // 2)
    sums = _inside(ndi.convolve(_padded(img.astype(np.int64), reach, mode, cval), kernel, mode="constant"), reach)
    result = np.clip(np.rint((sums + kwargs.get("offset", 0) * divisor) / divisor), 0, 255).astype(np.uint8)
    return _keep_band(result, img, reach) if kwargs.get("mode") == "keep" else result


def _unsharp(img, kwargs):
    # The amount counts in steps of 2**-16; the step rounds to nearest, halves away from zero.
    difference = img.astype(np.int64) - _smooth(img, kwargs)
    amount = int(np.floor(kwargs.get("amount", 1.0) * 2**16 + 0.5))
    step = np.sign(difference) * ((np.abs(difference) * amount + 2**15) >> 16)
    return np.clip(img + step, 0, np.iinfo(img.dtype).max).astype(img.dtype)


def _stretch(img, r1, r2, s1, s2):
    top = int(np.iinfo(img.dtype).max)
    r1 = 1 if r1 == 0 else r1
    r2 = max(r1, r2)

    def slope(rise, run):
        return np.float64(np.float32(rise / run)) if run else 0.0

    x = np.arange(top + 1, dtype=np.float64)
    fx = x.astype(np.float32).astype(np.float64)  # the levels in single precision (exact up to 2**24)
    values = np.where(x < r1, np.trunc(fx * slope(s1, r1)),
                      np.where(x < r2, np.trunc((fx - r1) * slope(s2 - s1, r2 - r1) + s1),
                               np.trunc((fx - r2) * slope(top - s2, top - r2) + s2)))
    table = np.where(values >= top, top, values.astype(np.int64) & top)
    return table.astype(img.dtype)[img]


def _equalize(img):
    if img.size == 0:
        return img.copy()
    top = int(np.iinfo(img.dtype).max)
    cumulative = np.cumsum(np.bincount(img.ravel(), minlength=top + 1))
    scale = np.float64(np.float32(top / img.size))
    return np.minimum(np.trunc(cumulative * scale), top).astype(img.dtype)[img]


def _stretch_limits(img, plevel, mindist):
    counts = np.bincount(img.ravel(), minlength=256).tolist()
    peak = counts.index(max(counts))
    threshold = np.float32(np.trunc(max(counts) * np.float64(np.float32(plevel))))
    qualified = [k for k in range(256) if counts[k] > threshold and abs(peak - k) < mindist]
    r1 = max(qualified[0] - 1, 0) if qualified and peak > 0 else 0
    r2 = qualified[-1] + 1 if qualified else 0
    return r1, r2


def _combine(name, a, b, op=None):
    dtype, top = a.dtype, np.iinfo(a.dtype).max
    a, b = a.astype(np.int32), b.astype(np.int32)
    if name == "bitwise":
        return {"or": a | b, "xor": a ^ b, "and": a & b}[op.lower()].astype(dtype)
    return {"add": np.minimum(a + b, top), "subtract": np.maximum(a - b, 0),
            "absdiff": np.abs(a - b)}[name].astype(dtype)


def _footprint(kwargs):
    """The footprint built apart from vesk's own construction."""
    footprint = kwargs.get("footprint", "cross")
    if not isinstance(footprint, str):
        return np.asarray(footprint, bool)
    rows, cols = _sides(kwargs.get("size", 3))
    if footprint == "square":
        return np.ones((rows, cols), bool)
    if footprint == "disk":
        return skimage.morphology.disk(kwargs.get("radius", rows // 2)).astype(bool)
    plus = np.zeros((rows, rows), bool)
    plus[rows // 2] = plus[:, rows // 2] = True
    return plus


def _morphology(name, img, kwargs):
    """scipy.ndimage's grey morphology, step by step; under 'keep' each step
    leaves the pixels within the footprint's reach of an edge as they were."""
    footprint = _footprint(kwargs)
    mode, cval = _scipy_mode(kwargs)
    reach = (footprint.shape[0] // 2, footprint.shape[1] // 2)
    iterations = kwargs.get("iterations", 1)

    def steps(image, step):
        for _ in range(iterations):
            result = step(image, footprint=footprint, mode=mode, cval=cval)
            image = _keep_band(result, image, reach) if kwargs.get("mode") == "keep" else result
        return image

    def dilation(image):
        return steps(image, ndi.grey_dilation)

    def erosion(image):
        return steps(image, ndi.grey_erosion)

    wide = img.astype(np.int64)
    if name == "dilate":
        return dilation(img)
    if name == "erode":
        return erosion(img)
    if name == "opening":
        return dilation(erosion(img))
    if name == "closing":
        return erosion(dilation(img))
    if name == "white_tophat":
        return ((wide - dilation(erosion(img))) % 256).astype(np.uint8)
    if name == "black_tophat":
        return ((erosion(dilation(img)).astype(np.int64) - wide) % 256).astype(np.uint8)
    return ((dilation(img).astype(np.int64) - erosion(img)) % 256).astype(np.uint8)


def _threshold(name, img):
    levels = np.unique(img)
    if img.size == 0:
        return float("nan") if name == "threshold_mean" else 0
    if name == "threshold_mean":
        return float(np.mean(img))
    if levels.size == 1:
        return int(levels[0])
    function = {"threshold_otsu": skimage.filters.threshold_otsu,
                "threshold_triangle": skimage.filters.threshold_triangle}[name]
    return int(function(img))


def _label(img, kwargs):
    # 4 and 8 are the 2-D names (neighbour counts) of scipy's 1 and 2.
    structure = ndi.generate_binary_structure(2, {1: 1, 4: 1, 2: 2, 8: 2}[kwargs["connectivity"]])
    labels, count = ndi.label(img, structure)
    return labels.astype(np.int32), count


def _gaussian(img, kwargs):
    mode, cval = _scipy_mode(kwargs)
    sigma = kwargs["sigma"]
    truncate = kwargs.get("truncate", 4.0)
    exact = ndi.gaussian_filter(img.astype(np.float64), sigma, mode=mode, cval=cval, truncate=truncate)
    if kwargs.get("mode") == "keep":
        sigmas = (sigma, sigma) if np.isscalar(sigma) else sigma
        exact = _keep_band(exact, img.astype(np.float64), tuple(int(truncate * s + 0.5) for s in sigmas))
    return Within(exact, 1.0)


def _window_sums(img, size, mode, cval):
    """Each window's exact sum and sum of squares, and its pixel count."""
    footprint = np.ones(_sides(size), np.int64)
    reach = (footprint.shape[0] // 2, footprint.shape[1] // 2)
    pixels = _padded(img.astype(np.int64), reach, mode, cval)
    return (_inside(ndi.correlate(pixels, footprint, mode="constant"), reach),
            _inside(ndi.correlate(pixels * pixels, footprint, mode="constant"), reach), footprint.size)


def _local_threshold(name, img, kwargs):
    """threshold_local from exact window sums (mean), scipy's median and Gaussian (to its rounding); Sauvola
    and Niblack from exact sums and sums of squares over the image extended as 'mirror'."""
    if name == "threshold_local":
        mode, cval = kwargs.get("mode", "reflect"), kwargs.get("cval", 0)
        offset, block = kwargs.get("offset", 0), kwargs["block_size"]
        method = kwargs.get("method", "gaussian")
        if method == "mean":
            sums, _, count = _window_sums(img, block, mode, cval)
            return sums / count - offset
        if method == "median":
            return ndi.median_filter(img, _sides(block), mode=mode, cval=cval).astype(np.float64) - offset
        sigma = [(side - 1) / 6.0 for side in _sides(block)]
        blurred = ndi.gaussian_filter(img.astype(np.float64), sigma, mode=mode, cval=cval)
        return Within(blurred - offset, 1e-9, np.float64)
    size, k = kwargs.get("window_size", 15), kwargs.get("k", 0.2)
    sums, squares, count = _window_sums(img, size, "mirror", 0)
    m = sums / count
    s = np.sqrt((count * squares - sums * sums).astype(np.float64)) / count
    if name == "threshold_niblack":
        return m - k * s
    r = kwargs.get("r")
    return m * (1 + k * (s / (127.5 if r is None else r) - 1))


def _median(img, kwargs):
    rows, cols = _sides(kwargs.get("size", 3))
    mode, cval = _scipy_mode(kwargs)
    result = ndi.median_filter(img, (rows, cols), mode=mode, cval=cval)
    return _keep_band(result, img, (rows // 2, cols // 2)) if kwargs.get("mode") == "keep" else result


def _components(name, img, kwargs):
    """The clean-up of the mask img != 0, as 0/255 levels."""
    mask = img != 0
    if name == "fill_holes":
        result = ndi.binary_fill_holes(mask, ndi.generate_binary_structure(2, kwargs["connectivity"]))
    elif name == "remove_small_objects":
        result = skimage.morphology.remove_small_objects(mask, kwargs["min_size"], connectivity=kwargs["connectivity"])
    elif name == "remove_small_holes":
        result = skimage.morphology.remove_small_holes(mask, kwargs["area_threshold"],
                                                       connectivity=kwargs["connectivity"])
    else:
        result = skimage.segmentation.clear_border(mask, buffer_size=kwargs["buffer_size"])
    return result.astype(np.uint8) * np.uint8(255)


def _canny(img, kwargs):
    """cv2.Canny on vesk's Gaussian blur (tested on its own), with OpenCV's thresholds in the same units."""
    import cv2
    import vesk
    smoothed = vesk.gaussian(img, kwargs.get("sigma", 1.0), mode=kwargs.get("mode", "reflect"))
    low, high = kwargs.get("low_threshold", 25.5), kwargs.get("high_threshold", 51.0)
    if img.size == 0:
        return np.zeros(img.shape, bool)
    return cv2.Canny(smoothed, low, high, L2gradient=kwargs.get("l2", False)) > 0


def model(name, images, kwargs):
    img = images[0]
    wide = img.astype(np.int64)
    top = int(np.iinfo(img.dtype).max) if img.dtype.kind == "u" else 255
    if name == "histogram":
        return np.bincount(img.ravel(), minlength=top + 1)
    if name == "max":
        return int(img.max()) if img.size else 0
    if name == "equalize":
        return _equalize(img)
    if name == "clahe":
        return _clahe(img, kwargs.get("clip_limit", 2.0), _sides(kwargs.get("tile_grid", 8)))
    if name == "stretch":
        return _stretch(img, **kwargs)
    if name == "stretch_auto":
        return _stretch(img, *_stretch_limits(img, **kwargs), 4, 250)
    if name == "threshold":
        return np.where(img >= kwargs["thresh"], 255, 0).astype(np.uint8)
    if name == "threshold2":
        return np.where(img < kwargs["thresh1"], 0, np.where(img > kwargs["thresh2"], top, img)).astype(img.dtype)
    if name == "offset":
        return ((wide + kwargs["b"]) % (top + 1)).astype(img.dtype)
    if name == "linscale":
        return ((kwargs["a"] * wide + kwargs["b"]) % (top + 1)).astype(img.dtype)
    if name == "lift":
        return (wide + top - img.max()).astype(img.dtype) if img.size else img.copy()
    if name == "apply_level_table":
        return np.asarray(kwargs["table"]).astype(np.uint8)[img]
    if name in ("sobel", "scharr", "prewitt", "laplace"):
        return _edges(name, img, kwargs)
    if name == "convolve":
        return _convolve(img, kwargs)
    if name == "smooth":
        return _smooth(img, kwargs)
    if name == "unsharp":
        return _unsharp(img, kwargs)
    if name in ("add", "subtract", "absdiff", "bitwise"):
        return _combine(name, images[0], images[1], kwargs.get("op"))
    if name in MORPHOLOGY:
        return _morphology(name, img, kwargs)
    if name in ("threshold_local", "threshold_sauvola", "threshold_niblack"):
        return _local_threshold(name, img, kwargs)
    if name.startswith("threshold_"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the mean of no pixels
            return _threshold(name, img)
    if name == "label":
        return _label(img, kwargs)
    if name in ("fill_holes", "remove_small_objects", "remove_small_holes", "clear_border"):
        return _components(name, img, kwargs)
    if name == "distance_transform_edt":
        return ndi.distance_transform_edt(img)
    if name == "watershed":
        return skimage.segmentation.watershed(img, kwargs["markers"], mask=kwargs.get("mask"),
                                              connectivity=kwargs.get("connectivity", 1))
    if name == "gaussian":
        return _gaussian(img, kwargs)
    if name == "median":
        return _median(img, kwargs)
    if name == "canny":
        return _canny(img, kwargs)
    raise KeyError(f"no model of {name}")
