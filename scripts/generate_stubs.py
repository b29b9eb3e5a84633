#!/usr/bin/env python3
"""Writes the type stubs of vesk and vesk.dask from the registry of operations.

    PYTHONPATH=build/py3 /usr/bin/python3 scripts/generate_stubs.py

rewrites python/vesk/__init__.pyi and python/vesk/dask.pyi; the tests check
that the committed stubs are what this script writes.
"""
import os
import sys
from typing import List

HEADER = "# Written by scripts/generate_stubs.py from the registry of operations; do not edit.\n"

COMMON = """import os
from typing import Any, Callable, Dict, Literal, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
from numpy.typing import NDArray

Image = NDArray[np.uint8]
# An image of either depth, for the operations that take both: the result has the image's dtype.
Gray = TypeVar("Gray", NDArray[np.uint8], NDArray[np.uint16])
Mask = NDArray[np.bool_]
Counts = Union[NDArray[np.integer[Any]], Sequence[int]]
"""


def common() -> str:
    """The imports and the type aliases, those of the parameter kinds among them."""
    from vesk._operations.kinds import PARAM_KINDS
    aliases = [f"{kind.stub} = {kind.stub_alias}\n" for kind in PARAM_KINDS.values() if kind.stub_alias]
    return COMMON + "".join(aliases)


def parameters(operation, image_type: str, out_type: str = "") -> str:
    from vesk._operations import REQUIRED
    from vesk._operations.kinds import PARAM_KINDS
    from vesk._runners import image_names
    images = image_names(operation)
    parts = [f"{name}: {image_type}" for name in images]
    starred = False
    for param in operation.params:
        if param.keyword_only and not starred:
            parts.append("*")
            starred = True
        default = "" if param.default is REQUIRED else " = ..."
        parts.append(f"{param.name}: {PARAM_KINDS[param.kind].stub}{default}")
    if out_type:
        if not starred:
            parts.append("*")
        parts.append(f"out: Optional[{out_type}] = ...")
    return ", ".join(parts)


def stub_forms(operation):
    """The (image type, result type) pairs of an operation's signatures: its
    result kind's, with Gray (either depth) in place of Image where the row
    takes uint16 images (the result too, unless its kind fixes its dtype)."""
    result = operation.result_kind
    if "uint16" not in operation.dtypes:
        return list(result.stub_forms)
    return [("Gray", "Gray" if result_type == "Image" and not result.levels else result_type)
            if image_type == "Image" else (image_type, result_type) for image_type, result_type in result.stub_forms]


def numpy_stub(operations) -> str:
    lines: List[str] = [HEADER, common(), "__version__: str\n"]
    for operation in operations:
        result = operation.result_kind
        forms = stub_forms(operation)
        for image_type, result_type in forms:
            if len(forms) > 1:
                lines.append("@overload")
            out_type = result_type if result.takes_out else ""
            lines.append(f"def {operation.name}({parameters(operation, image_type, out_type)}) -> {result_type}: ...")
    lines.append("def equalization_table(counts: Counts, pixels: Optional[int] = ...) -> Image: ...")
    lines.append("def stretch_limits(counts: Counts, plevel: float, mindist: int) -> Tuple[int, int]: ...")
    lines.append("def regions(labels: NDArray[np.int32], img: Optional[Image] = ...) -> Dict[str, NDArray[Any]]: ...")
    lines.append("def imread(path: Union[str, os.PathLike[str]], *, as_gray: bool = ...) -> Image: ...")
    lines.append("def imwrite(path: Union[str, os.PathLike[str]], img: Image, *, "
                 "compression: Union[None, int, str] = ...) -> None: ...")
    lines.append("class FileInfo(NamedTuple):\n" + "".join(
        f"    {name}: {kind}\n" for name, kind in (
            ("format", "str"), ("layout", "str"), ("dtype", "np.dtype[Any]"), ("shape", "Tuple[int, ...]"),
            ("segment", "Optional[Tuple[int, int]]"), ("photometric", "str"), ("compression", "str"),
            ("windowed", "bool"), ("colour", "bool"), ("note", "str"), ("decoder", "str"))).rstrip())
    lines.append("def probe(path: Union[str, os.PathLike[str]]) -> FileInfo: ...")
    return "\n".join(lines) + "\n"


def dask_stub(operations) -> str:
    lines: List[str] = [HEADER, common(), "DaskArray = Any  # dask.array.Array: Dask ships no type information\n"]
    for operation in operations:
        lines.append(f"def {operation.name}({parameters(operation, 'Any')}) -> DaskArray: ...")
    lines.append("def imread(path: Union[str, os.PathLike[str]], chunks: Any = ..., *, as_gray: bool = ...) "
                 "-> DaskArray: ...")
    lines.append("def regions(labels: Any, img: Any = ...) -> Dict[str, NDArray[Any]]: ...")
    lines.append("def imwrite(path: Union[str, os.PathLike[str]], img: Any, *, tile: Any = ..., "
                 "compression: Optional[str] = ..., level: int = ..., bigtiff: Optional[bool] = ...,\n"
                 "            progress: Optional[Callable[[int, int], None]] = ...) -> None: ...")
    return "\n".join(lines) + "\n"


def stubs():
    """The text of each stub file, by its path under python/vesk/."""
    import vesk.dask
    from vesk._operations import BY_NAME
    numpy_operations = [BY_NAME[name] for name in vesk.__all__ if name in BY_NAME]
    dask_operations = [BY_NAME[name] for name in vesk.dask.__all__ if name in BY_NAME]
    return {"__init__.pyi": numpy_stub(numpy_operations), "dask.pyi": dask_stub(dask_operations)}


def main() -> None:
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python", "vesk")
    for name, text in stubs().items():
        with open(os.path.join(folder, name), "w") as stub:
            stub.write(text)
        print("wrote", os.path.normpath(os.path.join(folder, name)))


if __name__ == "__main__":
    sys.exit(main())
