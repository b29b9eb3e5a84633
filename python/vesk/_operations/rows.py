"""The row of the registry: an operation and its parameters (the section
modules fill rows; the package collects them)."""
from typing import Any, Callable, Dict, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _core
from . import kinds
from .kinds import SOURCE, TARGET, Argument, made

REQUIRED = object()  # the default of a parameter that has none


class Levels(NamedTuple):
    """A limit that follows the pixel type: of(top), top being the type's
    largest level (255 for uint8, 65535 for uint16)."""
    of: Callable[[int], int]


def levels(of: Callable[[int], int]) -> Levels:
    return Levels(of)



class Param(NamedTuple):
    name: str
    kind: str                      # a key of kinds.PARAM_KINDS
    doc: str
    default: Any = REQUIRED
    low: Any = None                # inclusive limits, for the kinds that have them (or Levels)
    high: Any = None
    keyword_only: bool = False

    def for_dtype(self, dtype: str) -> "Param":
        """The parameter with its limits for images of this dtype."""
        if not isinstance(self.low, Levels) and not isinstance(self.high, Levels):
            return self

        def limit(value: Any) -> Any:
            return value.of(kinds.TOP_LEVELS[dtype]) if isinstance(value, Levels) else value
        return self._replace(low=limit(self.low), high=limit(self.high))


# Each operation's parameters with their limits for a dtype, by (name, images, dtype), made once.
_PARAMS_BY_DTYPE: Dict[Tuple[str, str], Tuple[Param, ...]] = {}


class TileSteps(NamedTuple):
    """The passes of a "tile_tables" row over an image of `shape`, with the
    checked parameters, on windows (first row, end row, first col, end col):
    counts(shape, params, pixels, window) -> the window's share of the counts
    (an int64 array; the shares add up to the whole image's); tables(shape,
    params, counts) -> the tables; apply(shape, params, pixels, window, tables,
    out) -> the window's result (into out when not None, which may be pixels)."""
    counts: Callable[..., Any]
    tables: Callable[..., Any]
    apply: Callable[..., Any]


class Operation(NamedTuple):
    name: str
    # How tiles reach it in vesk.dask: "point" (pixel by pixel), "global" (a
    # level table from the whole image's counts, then pixel by pixel),
    # "neighbourhood" (tiles with a halo of `reach`), "combine" (two images
    # pixel by pixel), "measure" (reduced over the tiles' counts), "label",
    # "components" (through the tiled labelling's merged components),
    # "distance" (two sweeps of whole-row strips), "tile_tables" (counts per
    # window added up over the image, tables from them, then every window
    # mapped by its pixels' places: `tile_steps`), "canny" (the pixels' classes with a
    # halo, the hysteresis over the tiled labelling), "none" (no tiled form).
    tiling: str
    result: str                    # a key of kinds.RESULT_KINDS
    params: Tuple[Param, ...]
    summary: str
    doc: str
    example: str
    core: str                      # the vesk._core routine that computes it
    # What the routine is handed, in its order: SOURCE, SECOND, TARGET, a
    # parameter's name, or another kinds.Argument (see kinds).
    arguments: Tuple[Union[str, Argument], ...]
    dtypes: Tuple[str, ...]        # the pixel types it takes, each with its own form of `core` (see routine)
    images: int = 1
    # A two-image row whose b may also be a number: its value on the levels p
    # (int64) and the checked number s, before saturation to 0..255 (see scalar_form).
    scalar: Optional[Callable[[Any, int], Any]] = None
    scalar_row: Optional["Operation"] = None  # that form, a point row; the registry sets it from scalar
    reach: Optional[Callable[[Mapping[str, Any]], Tuple[int, int]]] = None
    # The whole image's level table from its 256 counts, for "global" rows;
    # the value from the counts, for "measure" rows that have one.
    from_counts: Optional[Callable[..., Any]] = None
    tile_steps: Optional[TileSteps] = None  # the passes of a "tile_tables" row
    legacy: Optional[str] = None   # the veskdll method, and when the bytes agree
    legacy_note: str = ""
    aliases: Tuple[str, ...] = ()  # older command-line names
    sheet: Tuple[str, ...] = ()    # command-line arguments of its contact-sheet tile
    command_line: bool = True      # offered by the command-line tool
    section: str = ""              # set from the module that holds the row: point, filters, ...

    @property
    def result_kind(self) -> kinds.ResultKind:
        return kinds.RESULT_KINDS[self.result]

    def checked(self, values: Mapping[str, Any], dtype: str = "uint8") -> Dict[str, Any]:
        """The checked values of the parameters, by name, for images of dtype."""
        key = (self.name, self.images, dtype)  # a two-image row and its form for a number share the name
        params = _PARAMS_BY_DTYPE.get(key)
        if params is None:
            params = _PARAMS_BY_DTYPE[key] = tuple(param.for_dtype(dtype) for param in self.params)
        return {param.name: kinds.PARAM_KINDS[param.kind].check(values[param.name], param) for param in params}

    def routine(self, dtype: str) -> str:
        """The name of the _core routine for images of this dtype: `core`
        for uint8, `core`_<dtype> for the others (as the binding kit's table
        names the forms of a routine written for several pixel types)."""
        return self.core if dtype == "uint8" else f"{self.core}_{dtype}"

    def handed_kinds(self, dtype: str) -> Tuple[str, ...]:
        """The kinds of the arguments the row hands to its routine for images
        of this dtype, in order (vesk._core.ARGUMENTS names them)."""
        result = self.result_kind
        handed = []
        for argument in self.arguments:
            if argument.kinds == ("target",):
                handed.extend(result.target if result.levels else (kinds.typed_kind(k, dtype) for k in result.target))
            else:
                handed.extend(kinds.typed_kind(kind, dtype) for kind in argument.kinds)
        return tuple(handed)

    def call(self, sources: Sequence[Any], target: Tuple[Any, ...], params: Mapping[str, Any],
             dtype: str = "uint8") -> Any:
        """Runs the routine for images of `dtype` on the images (as (array,
        rows, cols)) into the result buffer's values, with the checked
        parameters."""
        values = [value for argument in self.arguments for value in argument.take(sources, target, params, dtype)]
        return getattr(_core, self.routine(dtype))(*values)


# Beyond this a number saturates every result of a scalar row as it does
# here (p + s, p - s and |p - s| lie outside 0..255 for every level p).
_SCALAR_REACH = 1024
_LEVELS = np.arange(256, dtype=np.int64)


def scalar_form(row: Operation) -> Operation:
    """The form of a two-image row for a number b: a point row that maps the
    levels through the table min(255, max(0, row.scalar(p, s)))."""
    scalar = row.scalar
    assert scalar is not None

    def table(s: int) -> Tuple[Any]:
        s = max(-_SCALAR_REACH, min(_SCALAR_REACH, s))
        return (np.clip(scalar(_LEVELS, s), 0, 255).astype(np.uint8),)

    return row._replace(tiling="point", images=1, core="map_levels", dtypes=("uint8",),
                        params=(Param("b", "scalar", "the number combined with every pixel"),),
                        arguments=(SOURCE, TARGET, made(("array[uint8,256]",), ("b",), table)))
