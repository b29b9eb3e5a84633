"""The row of the registry: an operation and its parameters (the family
modules fill rows; the package collects them)."""
from typing import Any, Callable, Mapping, NamedTuple, Optional, Tuple

REQUIRED = object()  # the default of a parameter that has none


class Param(NamedTuple):
    name: str
    kind: str                      # see vesk._checks.KINDS
    doc: str
    default: Any = REQUIRED
    low: Any = None                # inclusive limits, for the kinds that have them
    high: Any = None
    keyword_only: bool = False


class Operation(NamedTuple):
    name: str
    # How tiles reach it in vesk.dask: "point" (pixel by pixel), "global" (a
    # level table from the whole image's counts, then pixel by pixel),
    # "neighbourhood" (tiles with a halo of `reach`), "combine" (two images
    # pixel by pixel), "measure" (reduced over the tiles' counts), "label".
    family: str
    # What the function returns: "image" (a new uint8 array, or out=), "mask"
    # (as "image", and a bool array for a bool input), "counts", "int",
    # "float", "labels".
    result: str
    params: Tuple[Param, ...]
    summary: str
    doc: str
    example: str
    # run(source, target, params) calls the image unit: source and target are
    # (array, rows, cols) triples of C-contiguous uint8 arrays (target is None
    # for the results that are not images); params the checked values by name.
    run: Callable[..., Any]
    images: int = 1
    reach: Optional[Callable[[Mapping[str, Any]], Tuple[int, int]]] = None
    # The whole image's level table from its 256 counts, for "global" rows;
    # the value from the counts, for "measure" rows that have one.
    from_counts: Optional[Callable[..., Any]] = None
    legacy: Optional[str] = None   # the veskdll method, and when the bytes agree
    legacy_note: str = ""
    aliases: Tuple[str, ...] = ()  # older command-line names
    sheet: Tuple[str, ...] = ()    # command-line arguments of its contact-sheet tile
    command_line: bool = True      # offered by the command-line tool
    section: str = ""              # the module of its family: measure, point, filters, ...
