"""The registry's vocabulary, each word defined once: the kinds of parameter
an operation takes, the kinds of result it gives, and the arguments a row
hands to its vesk._core routine. The functions (vesk._functions, vesk.dask),
their checks, the stubs (scripts/generate_stubs.py), the command-line tool
(vesk_tool.operations) and the tests read them from here.

A parameter kind says how a value is checked (an error names the
parameter), how its type reads in a docstring and in a stub (with the stub's
alias, if it has one), how a command-line word becomes a value, and what the
checked value hands to _core: the kinds of the routine's arguments it fills
(as vesk._core.ARGUMENTS names them) and their values.

A row names its routine (``core``) and lists what it hands over in order
(``arguments``): the images (SOURCE, SECOND), the result buffer (TARGET, whose
kind the result kind gives), a parameter by its name (handed as its kind
says), or an Argument made here or in the row's module (a constant, two
parameters made into one argument, a parameter handed in other units).
"""
from typing import Any, Callable, Dict, Mapping, NamedTuple, Optional, Sequence, Tuple

import numpy as np

from .. import _checks, _core, _runners


class ParamKind(NamedTuple):
    name: str
    check: Callable[[Any, Any], Any]       # (value, param) -> the checked value
    doc: str                               # its type in a docstring
    stub: str                              # its type in a stub
    core: Tuple[str, ...]                  # the _core argument kinds it fills, handed alone
    handed: Callable[[Any], Tuple[Any, ...]] = lambda value: (value,)  # checked value -> _core's values
    word: Optional[Callable[[str], Any]] = None  # a command-line word -> the value; None: the word itself
    word_doc: str = ""                     # what such a word must be, for the tool's messages
    stub_alias: str = ""                   # the stub's definition of `stub`, when it is an alias


_NO_MASK = np.empty((0, 0), np.uint8)


def _pair(convert: Callable[[str], Any]) -> Callable[[str], Any]:
    """A command-line value, or ROWSxCOLS: two values for the two axes."""
    def read(word: str) -> Any:
        parts = word.lower().split("x")
        if len(parts) == 2:
            return convert(parts[0]), convert(parts[1])
        return convert(word)
    return read


def _number(word: str) -> Any:
    """A whole number as int, any other as float."""
    try:
        return int(word)
    except ValueError:
        return float(word)


def _kernel(word: str) -> "np.ndarray[Any, Any]":
    """Whole weights separated by spaces, rows by ';', as numpy.matrix reads a string: '0 -1 0;-1 5 -1;0 -1 0'."""
    rows = [[int(weight) for weight in row.split()] for row in word.split(";")]
    if len({len(row) for row in rows}) != 1:
        raise ValueError("rows of different lengths")
    return np.array(rows)


def _flag(word: str) -> bool:
    flags = {"true": True, "1": True, "false": False, "0": False}
    if word.lower() not in flags:
        raise ValueError(f"{word!r} is not true or false")
    return flags[word.lower()]


PARAM_KINDS: Dict[str, ParamKind] = {kind.name: kind for kind in (
    ParamKind("int", _checks.check_int, "int", "int", ("int32",), word=int, word_doc="a whole number"),
    # None or a number; rows hand it through an Argument of their own, which says what None stands for.
    ParamKind("optional_real", _checks.check_optional_real, "float or None", "Optional[float]", (),
              word=lambda word: None if word.lower() == "none" else float(word), word_doc="a number or None"),
    ParamKind("local_method", _checks.check_local_method,
              "{" + ", ".join(repr(method) for method in _checks.LOCAL_METHODS) + "}", "LocalMethod",
              ("local_method",),
              stub_alias="Literal[" + ", ".join(f'"{method}"' for method in _checks.LOCAL_METHODS) + "]"),
    ParamKind("real", _checks.check_real, "float", "float", ("double",), word=float, word_doc="a number"),
    ParamKind("flag", _checks.check_flag, "bool", "bool", ("int32",), handed=lambda flag: (int(flag),), word=_flag,
              word_doc="true or false"),
    ParamKind("single", _checks.check_single, "float (finite in single precision)", "float", ("float",),
              word=float, word_doc="a number"),
    ParamKind("size", _checks.check_size, "odd int, or (rows, cols)", "Size", ("reach",),
              handed=lambda sides: (sides[0] // 2, sides[1] // 2), word=_pair(int),
              word_doc="a whole number or ROWSxCOLS", stub_alias="Union[int, Tuple[int, int]]"),
    ParamKind("grid", _checks.check_grid, "int, or (rows, cols)", "Size", ("int32", "int32"),
              handed=lambda sides: sides, word=_pair(int), word_doc="a whole number or ROWSxCOLS"),
    # A named footprint's size and radius, handed as the row's footprint plane.
    ParamKind("footprint_size", _checks.check_footprint_size, "odd int, or (rows, cols)", "Optional[Size]", (),
              word=_pair(int), word_doc="a whole number or ROWSxCOLS"),
    ParamKind("radius", _checks.check_radius, "int >= 0", "Optional[int]", (), word=int, word_doc="a whole number"),
    ParamKind("sigma", _checks.check_sigma, "float, or (rows, cols)", "Sigma", ("double", "double"),
              handed=lambda sigmas: sigmas, word=_pair(float), word_doc="a number or ROWSxCOLS",
              stub_alias="Union[float, Tuple[float, float]]"),
    ParamKind("mode", _checks.check_mode, "{" + ", ".join(repr(mode) for mode in _checks.MODES) + "}", "Mode",
              ("border_mode",),
              stub_alias="Literal[" + ", ".join(f'"{mode}"' for mode in _checks.MODES) + "]"),
    ParamKind("level", _checks.check_level, "int, a gray level 0..255", "int", ("uint8",), word=int,
              word_doc="a whole number"),
    # The number b of a two-image row that takes one (a row's `scalar`), handed as the level table it makes.
    ParamKind("scalar", _checks.check_scalar, "int, or float rounded half to even", "Scalar", (),
              word=_number,
              word_doc="a number", stub_alias="Union[int, float, np.integer[Any], np.floating[Any]]"),
    ParamKind("connectivity", _checks.check_connectivity, "{1, 2, 4, 8}", "Connectivity", ("int32",), word=int,
              word_doc="1, 2, 4 or 8", stub_alias="Literal[1, 2, 4, 8]"),
    ParamKind("op", _checks.check_op, "{'or', 'xor', 'and'}", "BitwiseOp", ("combine_op",),
              stub_alias='Literal["or", "xor", "and"]'),
    # Handed with its size, as the row's footprint plane (see the morphology rows).
    ParamKind("footprint", _checks.check_footprint, "{" + ", ".join(repr(f) for f in _checks.FOOTPRINTS)
              + "} or 2-D bool array", "Footprint", (),
              stub_alias="Union[Literal[" + ", ".join(f'"{f}"' for f in _checks.FOOTPRINTS) + "], NDArray[Any]]"),
    ParamKind("table", _checks.check_table, "256 levels", "LevelTable", ("array[uint8,256]",),
              stub_alias="Union[NDArray[np.uint8], Sequence[int]]"),
    ParamKind("kernel", _checks.check_kernel, "2-D int array, odd sides up to 31", "Kernel", ("plane[int32]",),
              handed=lambda kernel: (kernel, *kernel.shape), word=_kernel,
              word_doc="whole weights separated by spaces, rows by ';' (as '0 -1 0;-1 5 -1;0 -1 0')",
              stub_alias="Union[NDArray[np.integer[Any]], Sequence[Sequence[int]]]"),
    # None (the routine's default) is handed as 0.
    ParamKind("divisor", _checks.check_divisor, "int (not 0) or None", "Optional[int]", ("int32",),
              handed=lambda divisor: (0 if divisor is None else divisor,), word=int, word_doc="a whole number"),
    # Arrays of the image's shape (the runner checks the shape), handed as planes.
    ParamKind("markers", _checks.check_markers, "2-D int array of the image's shape, 0 where unmarked",
              "NDArray[Any]", ("plane[int32]",), handed=lambda markers: (markers, *markers.shape)),
    ParamKind("optional_mask", _checks.check_optional_mask, "None, or a 2-D bool or uint8 mask of the image's shape",
              "Optional[Union[Image, Mask]]", ("plane[uint8]",),
              handed=lambda mask: (_NO_MASK, 0, 0) if mask is None else (mask, *mask.shape)),
)}


class ResultKind(NamedTuple):
    name: str
    runner: Callable[..., Any]     # (operation, images, values, out) -> the result (vesk._runners)
    doc: str                       # the Returns section of the vesk function
    dask_doc: str                  # ... and of the vesk.dask function
    # The stub's (image type, result type) pairs: one signature each, overloads for several.
    stub_forms: Tuple[Tuple[str, str], ...]
    takes_out: bool                # the function takes out=
    target: Tuple[str, ...]        # the _core argument kinds of the result buffer (TARGET)
    masks: bool = False            # takes bool masks
    image: bool = False            # gives an image (the tool writes it over the current one)
    # The dtype of a result of the image's shape that holds no levels (float64
    # thresholds: vesk.dask's blocks); None: levels, of `levels` or the image's own.
    dtype: Optional[str] = None
    # For a result of the image's shape that is no image: the uint8 image that
    # pipelines (the tool, vesk.dask.convert) put in place of the current one,
    # from (current image, result); numpy or dask arrays alike.
    shown: Optional[Callable[[Any, Any], Any]] = None
    shown_doc: str = ""           # how, said in the tool's help
    # The dtype of an image result when it is fixed (an 8-bit mask of either depth); None: the images' own.
    levels: Optional[str] = None


def _foreground(img: Any, thresholds: Any) -> Any:
    """The foreground of a threshold image as 0/255 levels: 255 where img > thresholds."""
    return (img > thresholds).astype(np.uint8) * np.uint8(255)


def _rounded_distances(img: Any, distances: Any) -> Any:
    """Distances rounded to whole pixels as levels, 255 at most."""
    return np.minimum(np.rint(distances), 255).astype(np.uint8)


RESULT_KINDS: Dict[str, ResultKind] = {kind.name: kind for kind in (
    ResultKind("image", _runners.run_image, "array of the image's shape and dtype (out, when given)",
               "a lazy dask array of the image's shape", (("Image", "Image"),), True, ("output_image",),
               image=True),
    ResultKind("binary", _runners.run_image, "uint8 array of the image's shape, 0 or 255, for images of either "
               "depth (out, when given)", "a lazy dask array of the image's shape", (("Image", "Image"),), True,
               ("output_image",), image=True, levels="uint8"),
    ResultKind("mask", _runners.run_image,
               "array of the image's shape and dtype, or a bool array for bool input (out, when given)",
               "a lazy dask array of the image's shape", (("Mask", "Mask"), ("Image", "Image")), True,
               ("output_image",), masks=True, image=True),
    ResultKind("edges", _runners.run_edges, "bool array of the image's shape (out, when given: bool, or uint8 for "
               "0/255 levels)", "a lazy bool dask array of the image's shape", (("Image", "Mask"),), True,
               ("output_image",), image=True),
    ResultKind("counts", _runners.run_counts, "int64 array of shape (256,), (65536,) for uint16 (out, when given)",
               "a lazy dask array: int64 array of shape (256,), (65536,) for uint16", (("Image", "NDArray[np.int64]"),), True,
               ("output_array[int64,levels]",)),
    ResultKind("int", _runners.run_int, "int", "a lazy dask array: int", (("Image", "int"),), False, ()),
    ResultKind("float", _runners.run_float, "float", "a lazy dask array: float", (("Image", "float"),), False, ()),
    ResultKind("labels", _runners.run_labels, "(int32 array of labels, count)",
               "(a lazy dask array of labels, int32 or int64, count)",
               (("Union[Image, Mask]", "Tuple[NDArray[np.int32], int]"),), False, ("output_plane[int32]",),
               masks=True),
    ResultKind("distances", _runners.run_float64, "float64 array of the mask's shape",
               "a lazy float64 dask array of the mask's shape",
               (("Union[Image, Mask]", "NDArray[np.float64]"),), False, ("output_plane[float64]",), masks=True,
               shown=_rounded_distances, shown_doc="the tool writes the distance rounded to whole pixels, 255 from 254.5 on"),
    ResultKind("thresholds", _runners.run_float64,
               "float64 array of the image's shape: each pixel's threshold (``img > result`` is the foreground)",
               "a lazy float64 dask array of the image's shape", (("Image", "NDArray[np.float64]"),), False,
               ("output_plane[float64]",), dtype="float64", shown=_foreground,
               shown_doc="the tool writes the foreground, 255 where the image lies above the threshold"),
    ResultKind("flood", _runners.run_flood, "int32 array of labels of the image's shape", "",
               (("Image", "NDArray[np.int32]"),), False, ("output_plane[int32]",)),
)}


# --- what a row hands to its routine -----------------------------------------------------

# A level of the image's pixel type (its _core kind is the dtype's name), and each type's largest level.
PIXEL = "pixel"
TOP_LEVELS = {"uint8": 255, "uint16": 65535}
# Argument kinds whose _core form follows the image's pixel type: the 8-bit
# form is the plain word, the others add the dtype ("image[uint16]").
_PIXEL_TYPED = ("image", "output_image", "border")


def typed_kind(kind: str, dtype: str) -> str:
    """The _core argument kind that `kind` stands for with images of `dtype`
    ("levels" in an array's kind: one entry per level of the type)."""
    if kind == PIXEL:
        return dtype
    if ",levels]" in kind:
        return kind.replace(",levels]", f",{TOP_LEVELS[dtype] + 1}]")
    if kind in _PIXEL_TYPED and dtype != "uint8":
        return f"{kind}[{dtype}]"
    return kind



class Argument(NamedTuple):
    """Arguments of a _core routine, in its order: `kinds` are the kinds of
    the routine's arguments they fill (TARGET: the result kind's), `params`
    the row's parameters they are made from, and take(sources, target, params,
    dtype) their values; sources are the images as (array, rows, cols), target
    the values of the result buffer, params the checked parameters by name,
    dtype the images' pixel type."""
    kinds: Tuple[str, ...]
    params: Tuple[str, ...]
    take: Callable[[Sequence[Any], Tuple[Any, ...], Mapping[str, Any], str], Tuple[Any, ...]]


def _histogram(source: Tuple[Any, int, int], dtype: str) -> "np.ndarray[Any, Any]":
    counts = np.empty(TOP_LEVELS[dtype] + 1, np.int64)
    getattr(_core, "histogram" if dtype == "uint8" else f"histogram_{dtype}")(*source, counts)
    return counts


SOURCE = Argument(("image",), (), lambda sources, target, params, dtype: sources[0])
SECOND = Argument(("image",), (), lambda sources, target, params, dtype: sources[1])
TARGET = Argument(("target",), (), lambda sources, target, params, dtype: target)
# The counts of every level of the (first) image: 256, or 65536 for uint16.
COUNTS = Argument(("array[int64,levels]",), (), lambda sources, target, params, dtype: (_histogram(sources[0], dtype),))


def param(name: str, kind: ParamKind) -> Argument:
    """The parameter `name`, handed as its kind says."""
    handed = kind.handed
    return Argument(kind.core, (name,), lambda sources, target, params, dtype: handed(params[name]))


def made(kinds: Tuple[str, ...], names: Tuple[str, ...], function: Callable[..., Tuple[Any, ...]]) -> Argument:
    """Arguments of these kinds made from the checked parameters `names` by function."""
    return Argument(kinds, names, lambda sources, target, params, dtype: function(*(params[name] for name in names)))


def modulo_levels(name: str) -> Argument:
    """An integer parameter handed as a level of the images' pixel type,
    modulo the number of its levels (256, 65536)."""
    return Argument((PIXEL,), (name,), lambda sources, target, params, dtype: (params[name] % (TOP_LEVELS[dtype] + 1),))


def constant(kind: str, value: Any) -> Argument:
    return Argument((kind,), (), lambda sources, target, params, dtype: (value,))


# The border: mode and cval, handed as one.
BORDER = made(("border",), ("mode", "cval"), lambda mode, cval: (mode, cval))
