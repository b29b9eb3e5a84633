"""The registry: one row per vesk operation, from which the vesk and vesk.dask
functions, their type stubs, the command-line tool's operations and contact
sheet, the tests' tables and the benchmark's tables are made.

A row says what the operation is called (its vesk name, also its command-line
name; the veskdll method that gives the same bytes, if any; older command-line
names), its parameters (kind, range, default, whether keyword-only), how the
result comes out (``result``), how tiles of a dask array reach it (``family``
and ``reach``), how it calls the image unit (``run``), and its documentation
with a worked example. The rows live in one module per family, as the image
unit's routines do in src/vesk/; OPERATIONS is the one list.
"""
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional, Tuple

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
    # pixel by pixel), "measure" (reduced over the tiles' counts), "label",
    # "components" (through the tiled labelling's merged components).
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


def _collect() -> List[Operation]:
    from . import combine, filters, labels, measure, morphology, point, segment
    rows: List[Operation] = []
    for family in (measure, point, filters, morphology, combine, labels, segment):
        section = family.__name__.rsplit(".", 1)[-1]
        rows.extend(row._replace(section=section) for row in family.ROWS)
    return rows


OPERATIONS: List[Operation] = _collect()
BY_NAME: Dict[str, Operation] = {row.name: row for row in OPERATIONS}


def find(name: str) -> Optional[Operation]:
    """The row named `name` or one of its older names, in any case."""
    folded = name.lower()
    for row in OPERATIONS:
        if row.name == folded or folded in row.aliases:
            return row
    return None
