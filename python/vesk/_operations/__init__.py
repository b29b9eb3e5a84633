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
from typing import Dict, List, Optional

from .rows import REQUIRED, Operation, Param

__all__ = ["REQUIRED", "Operation", "Param", "OPERATIONS", "BY_NAME", "find"]


def _collect() -> List[Operation]:
    from . import combine, filters, labels, measure, morphology, point
    rows: List[Operation] = []
    for family in (measure, point, filters, morphology, combine, labels):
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
