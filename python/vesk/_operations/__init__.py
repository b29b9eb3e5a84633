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
from typing import Dict, List, Optional

from . import kinds
from .rows import REQUIRED, Operation, Param, scalar_form

__all__ = ["REQUIRED", "Operation", "Param", "OPERATIONS", "BY_NAME", "find"]


def _resolved(row: Operation, section: str) -> Operation:
    """The row with its section, its arguments as kinds.Argument, and its form for a number b."""
    by_name = {param.name: param for param in row.params}
    arguments = []
    for argument in row.arguments:
        if isinstance(argument, str):
            if argument not in by_name:
                raise ValueError(f"{row.name} hands over {argument!r}, which is none of its parameters")
            argument = kinds.param(argument, kinds.PARAM_KINDS[by_name[argument].kind])
        arguments.append(argument)
    row = row._replace(section=section, arguments=tuple(arguments))
    return row._replace(scalar_row=scalar_form(row)) if row.scalar is not None else row


def _collect() -> List[Operation]:
    from . import combine, filters, labels, measure, morphology, point, segment
    rows: List[Operation] = []
    for module in (measure, point, filters, morphology, combine, labels, segment):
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
