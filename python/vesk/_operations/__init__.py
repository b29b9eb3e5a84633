"""The registry: one row per vesk operation, from which the vesk and vesk.dask
functions, their type stubs, the command-line tool's operations and contact
sheet, the tests' tables and the benchmark's tables are made.

A row says what the operation is called (its vesk name, also its command-line
name; the veskdll method that gives the same bytes, if any; older command-line
names), the pixel types it takes (``dtypes``), its parameters (kind, limits,
default, whether keyword-only), its kind of result (``result``), which
vesk._core routine computes it and what it hands over (``core``,
``arguments``), how tiles of a dask array reach it (``tiling``, ``reach``,
``from_counts``), and its documentation with a worked example. The kinds of
parameter and result, and the arguments, are defined in ``kinds``. The rows
live in one module per section, as the image unit's routines do in src/vesk/;
the module's name is the row's ``section`` (the documentation's grouping);
OPERATIONS is the one list.
"""
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from .. import _core
from . import kinds
from .kinds import Argument

REQUIRED = object()  # the default of a parameter that has none


class Param(NamedTuple):
    name: str
    kind: str                      # a key of kinds.PARAM_KINDS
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
    # "distance" (two sweeps of whole-row strips), "none" (no tiled form).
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
    dtypes: Tuple[str, ...]        # the pixel types it takes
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
    section: str = ""              # set from the module that holds the row: point, filters, ...

    @property
    def result_kind(self) -> kinds.ResultKind:
        return kinds.RESULT_KINDS[self.result]

    def checked(self, values: Mapping[str, Any]) -> Dict[str, Any]:
        """The checked values of the parameters, by name."""
        return {param.name: kinds.PARAM_KINDS[param.kind].check(values[param.name], param) for param in self.params}

    def call(self, sources: Sequence[Any], target: Tuple[Any, ...], params: Mapping[str, Any]) -> Any:
        """Runs the routine on the images (as (array, rows, cols)) into the
        result buffer's values, with the checked parameters."""
        values = [value for argument in self.arguments for value in argument.take(sources, target, params)]
        return getattr(_core, self.core)(*values)


def _resolved(row: Operation, section: str) -> Operation:
    """The row with its section and its arguments as kinds.Argument."""
    by_name = {param.name: param for param in row.params}
    arguments = []
    for argument in row.arguments:
        if isinstance(argument, str):
            if argument not in by_name:
                raise ValueError(f"{row.name} hands over {argument!r}, which is none of its parameters")
            argument = kinds.param(argument, kinds.PARAM_KINDS[by_name[argument].kind])
        arguments.append(argument)
    return row._replace(section=section, arguments=tuple(arguments))


def _collect() -> List[Operation]:
    from . import combine, filters, labels, measure, morphology, point, segmentation
    rows: List[Operation] = []
    for module in (measure, point, filters, morphology, combine, labels, segmentation):
        section = module.__name__.rsplit(".", 1)[-1]
        rows.extend(_resolved(row, section) for row in module.ROWS)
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
