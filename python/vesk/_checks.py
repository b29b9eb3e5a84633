"""Argument checks shared by vesk and vesk.dask: images, out= arrays and
parameters by kind. Every error names the argument."""
import math
import numbers
import operator
import struct
from typing import Any, Dict, Tuple

import numpy as np

from . import _core

# The most pixels one call of the routines takes, and the side of the largest square within it.
MAX_PIXELS = 2**31 - 1
TILE_SIDE = math.isqrt(MAX_PIXELS)
MAX_TOTAL = 2**63 - 1
# The pixel types, by name (the registry's dtypes) and back; the dtype objects numpy gives arrays are these.
PIXEL_TYPES = {"uint8": np.dtype(np.uint8), "uint16": np.dtype(np.uint16)}
UINT8, UINT16 = PIXEL_TYPES["uint8"], PIXEL_TYPES["uint16"]


def pixel_type(array: "np.ndarray[Any, Any]") -> str:
    """The registry's name of a checked image's dtype (uint8 for a mask's view);
    an equal dtype that is not numpy's own object for it counts too."""
    return "uint16" if array.dtype is UINT16 or array.dtype == UINT16 else "uint8"

MODES = {"reflect": _core.REFLECT, "mirror": _core.MIRROR, "nearest": _core.NEAREST, "wrap": _core.WRAP,
         "constant": _core.CONSTANT, "keep": _core.KEEP}
FOOTPRINTS = ("cross", "square", "disk")
LOCAL_METHODS = {"gaussian": _core.LOCAL_GAUSSIAN, "mean": _core.LOCAL_MEAN, "median": _core.LOCAL_MEDIAN}
MAX_KERNEL_SIDE = 31
MAX_KERNEL_WEIGHT = 2**30 // 255   # every sum of a convolution then fits 31 bits


def _depths(dtypes: Tuple[str, ...]) -> str:
    return " or ".join(dtypes)


def dtype_advice(name: str, dtype: "np.dtype[Any]", given: Any = None, dtypes: Tuple[str, ...] = ("uint8",),
                 operation: str = "") -> str:
    """Why an array of this dtype (made by numpy from `given` when that is no
    array) is refused where images of `dtypes` are taken, and the conversion
    that suits it: each keeps small levels as they are."""
    wide = "uint16" in dtypes
    if isinstance(given, (list, tuple)):
        target = "np.uint16 for levels 0..65535, np.uint8 for 0..255" if wide else "np.uint8 for levels 0..255"
        return (f"{name} is a Python {type(given).__name__}, which numpy makes {dtype}; an image is a 2-D array: "
                f"write np.array({name}, dtype) with {target}")
    if dtype == np.bool_:
        return (f"{name} is a bool mask; the functions on masks (dilate, erode, opening, closing, the tophats, "
                f"gradient, bitwise, label) take it as it is; elsewhere use {name}.astype(np.uint8) * 255")
    if dtype == np.uint16:
        return (f"{operation or 'this operation'} is 8-bit only: {name} has dtype uint16; for levels already in "
                f"0..255 use {name}.astype(np.uint8), for levels spanning 16 bits ({name} >> 8).astype(np.uint8) "
                f"(which keeps the top 8 bits)")
    takes = f"takes {_depths(dtypes)} images"
    if dtype.kind == "f":
        wide_hint = f", for levels in [0, 65535] np.clip(np.round({name}), 0, 65535).astype(np.uint16)" if wide else ""
        return (f"{name} has dtype {dtype} ({takes}); for levels in [0, 1] (scikit-image's convention) use "
                f"np.round({name} * 255).astype(np.uint8), for levels in [0, 255] "
                f"np.clip(np.round({name}), 0, 255).astype(np.uint8){wide_hint}")
    if dtype == np.int8:
        return (f"{name} has dtype int8 ({takes}); for levels -128..127 use ({name}.astype(np.int16) + 128)"
                f".astype(np.uint8), for levels already in 0..127 {name}.astype(np.uint8)")
    if dtype.kind == "i":
        wide_hint = f", for levels in 0..65535 np.clip({name}, 0, 65535).astype(np.uint16)" if wide else ""
        return (f"{name} has dtype {dtype} ({takes}); for levels in 0..255 use np.clip({name}, 0, 255)"
                f".astype(np.uint8){wide_hint} (negative levels become 0; {name} - {name}.min() shifts them first)")
    if dtype.kind == "u":
        wide_hint = f", for levels in 0..65535 {name}.astype(np.uint16)" if wide else ""
        clipped = f"np.clip({name}, 0, 65535).astype(np.uint16)" if wide else f"np.clip({name}, 0, 255).astype(np.uint8)"
        return (f"{name} has dtype {dtype} ({takes}); for levels in 0..255 use {name}.astype(np.uint8)"
                f"{wide_hint}, or {clipped} where some lie above")
    return f"{name} must have dtype {_depths(dtypes)}, got {dtype}"


def refuse_non_array(img: Any, name: str, dtypes: Tuple[str, ...] = ("uint8",)) -> None:
    """Refuses text and numbers where an image belongs, before numpy makes an
    array of them."""
    if isinstance(img, (str, bytes)):
        raise TypeError(f"{name} must be a 2-D {_depths(dtypes)} array, not {type(img).__name__}")
    if isinstance(img, (numbers.Number, np.generic)):
        raise TypeError(f"{name} must be a 2-D {_depths(dtypes)} array, not a number ({img!r}); an image of one "
                        f"level everywhere is np.full(shape, {img!r}, np.{dtypes[0]})")


def dimension_error(name: str, shape: Tuple[int, ...]) -> ValueError:
    text = f"{name} must be 2-D (rows, cols) or (rows, cols, 1), got {len(shape)}-D with shape {shape}"
    if len(shape) == 3 and shape[2] in (3, 4):
        text += (f"; a colour image needs its gray levels first: vesk.imread(path, as_gray=True) reads them "
                 f"from a file, np.round({name}[..., :3] @ [0.299, 0.587, 0.114]).astype(np.uint8) is the ITU-R "
                 f"601 luma of RGB levels (cv2.cvtColor({name}, cv2.COLOR_BGR2GRAY) for OpenCV's BGR order)")
    return ValueError(text)


def image(img: Any, name: str = "img", masks: bool = False, dtypes: Tuple[str, ...] = ("uint8",),
          operation: str = "") -> Tuple["np.ndarray[Any, Any]", bool]:
    """img as a C-contiguous 2-D array of one of `dtypes` (img itself when it
    is one, a uint8 view of a bool mask where masks are taken), and whether it
    was a bool mask. `operation` names the function in a refusal."""
    if (type(img) is np.ndarray and (img.dtype is UINT8 or img.dtype is UINT16 and "uint16" in dtypes)
            and img.ndim == 2 and img.flags.c_contiguous and img.size <= MAX_PIXELS):
        return img, False
    refuse_non_array(img, name, dtypes)
    array = img if type(img) is np.ndarray else np.asarray(img)
    # A colour image needs its gray levels before any conversion of its type.
    if array.ndim == 3 and array.shape[2] in (3, 4):
        raise dimension_error(name, array.shape)
    if any(array.dtype == PIXEL_TYPES[dtype] for dtype in dtypes):
        mask = False
    elif array.dtype == np.bool_ and masks:
        array, mask = array.view(np.uint8), True
    elif array.dtype == object:
        raise TypeError(f"{name} must be a 2-D {_depths(dtypes)} array, not {type(img).__name__}")
    else:
        raise TypeError(dtype_advice(name, array.dtype, img, dtypes, operation))
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim != 2:
        raise dimension_error(name, array.shape)
    if array.size > MAX_PIXELS:
        raise ValueError(f"{name} has {array.size} pixels; at most 2**31 - 1 are supported (vesk.dask tiles larger ones)")
    if not array.flags.c_contiguous:
        array = np.ascontiguousarray(array)
    return array, mask


def out_array(out: Any, shape: Tuple[int, ...], dtype: Any) -> "np.ndarray[Any, Any]":
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out must have dtype {np.dtype(dtype)}, got {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, expected {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    return out


# --- parameters by kind (see vesk._operations.kinds): each takes (value, param) and
# returns the checked value ---


def _integer(value: Any, name: str) -> int:
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _in_range(number: Any, param: Any) -> Any:
    below = param.low is not None and number < param.low
    above = param.high is not None and number > param.high
    if below or above:
        if param.high is None:
            raise ValueError(f"{param.name} must be at least {param.low}, got {number}")
        if param.low is None:
            raise ValueError(f"{param.name} must be at most {param.high}, got {number}")
        raise ValueError(f"{param.name} must lie in {param.low}..{param.high}, got {number}")
    return number


def check_int(value: Any, param: Any) -> int:
    return int(_in_range(_integer(value, param.name), param))


def _real(value: Any, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return number


def check_real(value: Any, param: Any) -> float:
    return float(_in_range(_real(value, param.name), param))


def check_optional_real(value: Any, param: Any) -> Any:
    """None (the operation's default), or a real number in the parameter's range."""
    return None if value is None else check_real(value, param)


def check_flag(value: Any, param: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{param.name} must be a bool, not {type(value).__name__}")
    return bool(value)


def _named(value: Any, param: Any, codes: Dict[str, Any]) -> int:
    """The routine's code of one of the names in codes."""
    if not isinstance(value, str):
        raise TypeError(f"{param.name} must be a str, not {type(value).__name__}")
    code = codes.get(value)
    if code is None:
        raise ValueError(f"{param.name} must be one of {', '.join(repr(name) for name in codes)}, got {value!r}")
    return int(code)


def check_local_method(value: Any, param: Any) -> int:
    return _named(value, param, LOCAL_METHODS)


def check_single(value: Any, param: Any) -> float:
    """A real that stays finite in single precision, as the routine takes it."""
    number = _real(value, param.name)
    try:
        single = struct.unpack("f", struct.pack("f", number))[0]
    except OverflowError:  # older Pythons refuse to round a finite value to infinity
        single = math.inf
    if not math.isfinite(single):
        raise ValueError(f"{param.name} must be finite in single precision, got {value!r}")
    return number


def _pair(value: Any, name: str) -> Tuple[Any, Any]:
    if isinstance(value, (tuple, list)):
        if len(value) != 2:
            raise ValueError(f"{name} must be one value or a (rows, cols) pair, got {len(value)} values")
        return value[0], value[1]
    return value, value


def check_size(value: Any, param: Any) -> Tuple[int, int]:
    """An odd window side, or a (rows, cols) pair of them, up to param.high
    (2**30 - 1 by default)."""
    largest = 2**30 - 1 if param.high is None else param.high
    sides = tuple(_integer(side, param.name) for side in _pair(value, param.name))
    for side in sides:
        if side < 1 or side % 2 == 0 or side > largest:
            raise ValueError(f"{param.name} must be an odd window side from 1 to {largest} (or a (rows, cols) pair "
                             f"of them), got {value!r}")
    return sides[0], sides[1]


def check_grid(value: Any, param: Any) -> Tuple[int, int]:
    """Tiles along each side, or a (rows, cols) pair of them, from 1 to param.high."""
    sides = tuple(_integer(side, param.name) for side in _pair(value, param.name))
    for side in sides:
        if side < 1 or side > param.high:
            raise ValueError(f"{param.name} must count from 1 to {param.high} tiles per side (or be a (rows, cols) "
                             f"pair of such counts), got {value!r}")
    return sides[0], sides[1]


def check_footprint_size(value: Any, param: Any) -> Any:
    """A named footprint's size as check_size takes it, or None: the
    footprint's own default (3) or its radius decides."""
    return None if value is None else check_size(value, param)


def check_radius(value: Any, param: Any) -> Any:
    """A disk's radius from 0, or None when the size decides."""
    if value is None:
        return None
    number = _integer(value, param.name)
    if not 0 <= number <= 2**29 - 1:
        raise ValueError(f"{param.name} must lie in 0..{2**29 - 1}, got {number}")
    return number


def check_sigma(value: Any, param: Any) -> Tuple[float, float]:
    """A standard deviation in pixels, or a (rows, cols) pair of them."""
    sigmas = tuple(_real(sigma, param.name) for sigma in _pair(value, param.name))
    for sigma in sigmas:
        _in_range(sigma, param)
    return sigmas[0], sigmas[1]


def check_mode(value: Any, param: Any) -> int:
    return _named(value, param, MODES)


def is_scalar(value: Any) -> bool:
    """Whether value is a number (bool included, which check_scalar refuses) rather than an image."""
    return isinstance(value, (numbers.Number, np.generic)) and not isinstance(value, np.ndarray)


def check_scalar(value: Any, param: Any) -> int:
    """A whole number, or a finite real rounded half to even (as OpenCV's
    cv2.add(img, 2.5) takes it: 2); any size, as the result saturates."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{param.name} must be an image or a real number, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        return int(value)
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{param.name} must be finite, got {value!r}")
    return round(number)


def check_level(value: Any, param: Any) -> int:
    """A gray level, 0..param.high (255 unless the row's limit for the image's
    dtype says more; an integral real is taken too, as scipy's cval is)."""
    top = 255 if param.high is None else param.high
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)) and not isinstance(
            value, numbers.Integral):
        if not float(value).is_integer():
            raise ValueError(f"{param.name} must be a whole gray level 0..{top}, got {value!r}")
        value = int(value)
    number = _integer(value, param.name)
    if not 0 <= number <= top:
        raise ValueError(f"{param.name} must be a gray level 0..{top}, got {number}")
    return number


# Connectivities by their scipy numbers and their 2-D neighbour counts.
CONNECTIVITIES = {1: 1, 4: 1, 2: 2, 8: 2}


def check_connectivity(value: Any, param: Any) -> int:
    """1 or 4 (pixels that share an edge), 2 or 8 (also a corner), as scipy's 1 or 2."""
    number = _integer(value, param.name)
    if number not in CONNECTIVITIES:
        raise ValueError(f"{param.name} must be 1 or 4 (pixels that share an edge) or 2 or 8 (also a corner), "
                         f"got {number}")
    return CONNECTIVITIES[number]


def check_op(value: Any, param: Any) -> int:
    if not isinstance(value, str):
        raise TypeError(f"{param.name} must be 'or', 'xor' or 'and', not {type(value).__name__}")
    code = _core.find_bitwise(value)
    if code is None:
        raise ValueError(f"{param.name} must be 'or', 'xor' or 'and', got {value!r}")
    return int(code)


def check_footprint(value: Any, param: Any) -> Any:
    """A footprint's name, or a 2-D array of members (True or non-zero)."""
    if isinstance(value, str):
        if value not in FOOTPRINTS:
            raise ValueError(f"{param.name} must be one of {', '.join(repr(f) for f in FOOTPRINTS)} "
                             f"or a 2-D bool array, got {value!r}")
        return value
    array = np.asarray(value)
    if array.dtype != np.bool_ and array.dtype.kind not in "iu":
        raise TypeError(f"{param.name} must be a footprint's name or a 2-D bool array, got dtype {array.dtype}")
    if array.ndim != 2 or array.size == 0:
        raise ValueError(f"{param.name} must be a non-empty 2-D array, got shape {array.shape}")
    members = np.ascontiguousarray(array != 0, dtype=np.uint8)
    if not members.any():
        raise ValueError(f"{param.name} has no member")
    return members


def check_kernel(value: Any, param: Any) -> "np.ndarray[Any, Any]":
    """An integer kernel of odd sides up to 31, as contiguous int32; its absolute weights summing to at most
    2**30 // 255, so that every window sum is exact in 31 bits."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{param.name} must be a 2-D integer array, not {type(value).__name__}")
    array = np.asarray(value)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{param.name} must be a 2-D integer array, got dtype {array.dtype}")
    if array.ndim != 2 or any(side % 2 == 0 or side > MAX_KERNEL_SIDE for side in array.shape):
        raise ValueError(f"{param.name} must be a 2-D array of odd sides from 1 to {MAX_KERNEL_SIDE}, "
                         f"got shape {array.shape}")
    weight = int(np.abs(array.astype(np.int64)).sum())
    if weight > MAX_KERNEL_WEIGHT:
        raise ValueError(f"{param.name}'s absolute weights must sum to at most {MAX_KERNEL_WEIGHT}, got {weight}")
    return np.ascontiguousarray(array, dtype=np.int32)


def check_divisor(value: Any, param: Any) -> Any:
    """None (the operation's default), or a non-zero integer of 32 bits."""
    if value is None:
        return None
    number = _integer(value, param.name)
    if number == 0 or not -2**31 <= number < 2**31:
        raise ValueError(f"{param.name} must be a non-zero 32-bit integer or None, got {number}")
    return int(number)


def check_table(value: Any, param: Any) -> "np.ndarray[Any, Any]":
    """256 levels as a contiguous uint8 array."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{param.name} must be 256 levels, not {type(value).__name__}")
    levels = np.asarray(value)
    if levels.shape != (256,):
        raise ValueError(f"{param.name} must have shape (256,), got {levels.shape}")
    if levels.dtype != np.uint8:
        if levels.dtype.kind not in "iu":
            raise TypeError(f"{param.name} must have dtype uint8, got {levels.dtype}")
        if levels.min() < 0 or levels.max() > 255:
            raise ValueError(f"{param.name} entries must lie in 0..255")
        levels = levels.astype(np.uint8)
    return np.ascontiguousarray(levels)


def check_counts(counts: Any, name: str = "counts") -> "np.ndarray[Any, Any]":
    """256 non-negative integer counts with a total below 2**63, as contiguous int64."""
    if isinstance(counts, (str, bytes)):
        raise TypeError(f"{name} must be 256 integers, not {type(counts).__name__}")
    array = np.asarray(counts)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} must have an integer dtype, got {array.dtype}")
    if array.shape != (256,):
        raise ValueError(f"{name} must have shape (256,), got {array.shape}")
    values = array.tolist()
    if min(values) < 0:
        raise ValueError(f"{name} must not be negative")
    if sum(values) > MAX_TOTAL:
        raise ValueError(f"the {name}' total must be below 2**63")
    return np.ascontiguousarray(array, dtype=np.int64)


def check_markers(value: Any, param: Any) -> "np.ndarray[Any, Any]":
    """Integer labels as a C-contiguous 2-D int32 array; the image's shape is checked by the runner."""
    if isinstance(value, (str, bytes)) or value is None:
        raise TypeError(f"{param.name} must be a 2-D int32 array of labels, not {type(value).__name__}")
    array = np.asarray(value)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{param.name} must be a 2-D array of integer labels, got dtype {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"{param.name} must be 2-D (rows, cols), got shape {array.shape}")
    if array.dtype != np.int32:
        if array.size and (array.min() < -2**31 or array.max() > 2**31 - 1):
            raise ValueError(f"{param.name} must hold int32 labels, got values beyond them")
        array = array.astype(np.int32)
    return np.ascontiguousarray(array)


def check_optional_mask(value: Any, param: Any) -> Any:
    """None, or a bool or uint8 mask as a C-contiguous 2-D uint8 array."""
    if value is None:
        return None
    array, _ = image(value, param.name, masks=True)
    return array

