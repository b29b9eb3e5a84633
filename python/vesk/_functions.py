"""vesk's functions, made from the registry's rows: each checks its images
and parameters, gives the routine a new result (or out=) and returns it."""
import textwrap
from typing import Any, Callable, Dict, List, Tuple

import numpy as np

from . import _checks
from ._operations import REQUIRED, Operation, Param

Triple = Tuple["np.ndarray[Any, Any]", int, int]


def image_names(operation: Operation) -> Tuple[str, ...]:
    if operation.images == 2:
        return ("a", "b")
    return ("mask",) if operation.family == "label" else ("img",)


def takes_out(operation: Operation) -> bool:
    return operation.result in ("image", "mask", "counts")


def triple(array: "np.ndarray[Any, Any]") -> Triple:
    rows, cols = array.shape
    return array, rows, cols


def _lent(img: Any, array: "np.ndarray[Any, Any]") -> Triple:
    """What the routine reads for img, checked as array: img itself where it is
    no numpy array and array is numpy's view of its buffer. The routine then
    takes the memory when it runs, keeping the interpreter lock for exporters
    whose memory may move (a ctypes array, which ctypes.resize reallocates
    while exported); a view taken earlier could by then point at freed memory."""
    rows, cols = array.shape
    if type(img) is not np.ndarray and isinstance(array.base, memoryview) and array.base.obj is img:
        return img, rows, cols
    return array, rows, cols


def _sources(operation: Operation, images: Tuple[Any, ...]) -> Tuple[List["np.ndarray[Any, Any]"], bool]:
    """The checked images, and whether all of them are bool masks."""
    masks = operation.result in ("mask", "labels")
    if operation.images == 1:
        source, mask = _checks.image(images[0], image_names(operation)[0], masks)
        return [source], mask
    a, a_mask = _checks.image(images[0], "a", masks)
    b, b_mask = _checks.image(images[1], "b", masks)
    if a.shape != b.shape:
        raise ValueError(f"a and b must have the same shape, got {a.shape} and {b.shape}")
    return [a, b], a_mask and b_mask


def _writes_directly(out: "np.ndarray[Any, Any]", sources: List["np.ndarray[Any, Any]"]) -> bool:
    """Whether the routine may write into out: contiguous, and each source
    either out itself (in place) or apart from it."""
    if not out.flags.c_contiguous:
        return False
    return all(source is out or not np.may_share_memory(out, source) for source in sources)


def _run(operation: Operation, images: Tuple[Any, ...], sources: List["np.ndarray[Any, Any]"],
         target: Any, params: Dict[str, Any]) -> Any:
    lent = [_lent(img, source) for img, source in zip(images, sources)]
    return operation.run(lent[0] if operation.images == 1 else tuple(lent),
                         None if target is None else triple(target), params)


def _as_mask(operation: Operation, levels: "np.ndarray[Any, Any]") -> "np.ndarray[Any, Any]":
    """A result computed on 0/1 levels as a bool mask. A neighbourhood's
    constant border above 1, or a tophat's difference taken modulo 256, may
    leave other levels, which are true (as vesk.dask's masks and scipy's xor
    tophats have them); bitwise operations keep 0 and 1 as they are."""
    if operation.family == "combine":
        return levels.view(np.bool_)
    return np.not_equal(levels, 0, out=levels.view(np.bool_))


def run_image(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    sources, masks = _sources(operation, images)
    params = _checks.parameters(operation, values)
    shape = sources[0].shape
    if out is not None:
        result_dtype = np.bool_ if masks else np.uint8
        _checks.out_array(out, shape, result_dtype)
        if _writes_directly(out, sources):
            _run(operation, images, sources, out.view(np.uint8) if masks else out, params)
            if masks:
                _as_mask(operation, out.view(np.uint8))
            return out
        target = np.empty(shape, np.uint8)
        _run(operation, images, sources, target, params)
        out[...] = _as_mask(operation, target) if masks else target
        return out
    target = np.empty(shape, np.uint8)
    _run(operation, images, sources, target, params)
    return _as_mask(operation, target) if masks else target


def run_counts(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    sources, _ = _sources(operation, images)
    counts = _run(operation, images, sources, None, _checks.parameters(operation, values))
    if out is None:
        return counts
    _checks.out_array(out, (256,), np.int64)
    out[...] = counts
    return out


def run_value(operation: Operation, images: Tuple[Any, ...], values: Dict[str, Any], out: Any) -> Any:
    sources, _ = _sources(operation, images)
    return _run(operation, images, sources, None, _checks.parameters(operation, values))


RUNNERS: Dict[str, Callable[..., Any]] = {
    "image": run_image, "mask": run_image, "counts": run_counts, "int": run_value, "float": run_value,
    "labels": run_value,
}


def signature_text(operation: Operation, images: Tuple[str, ...], with_out: bool) -> Tuple[str, Dict[str, Any]]:
    """The parameter list of the function, and the defaults it refers to."""
    parts = list(images)
    defaults: Dict[str, Any] = {}
    starred = False
    for param in operation.params:
        if param.keyword_only and not starred:
            parts.append("*")
            starred = True
        if param.default is REQUIRED:
            parts.append(param.name)
        else:
            defaults[f"_default_{param.name}"] = param.default
            parts.append(f"{param.name}=_default_{param.name}")
    if with_out:
        if not starred:
            parts.append("*")
        parts.append("out=None")
    return ", ".join(parts), defaults


def make(operation: Operation, call: Callable[..., Any], images: Tuple[str, ...], with_out: bool,
         module: str, doc: str) -> Callable[..., Any]:
    """A function named after the row with the row's parameters, which passes
    them on as call(operation, images, values, out)."""
    parameters, namespace = signature_text(operation, images, with_out)
    values = ", ".join(f"{param.name!r}: {param.name}" for param in operation.params)
    source = (f"def {operation.name}({parameters}):\n"
              f"    return _call(_operation, ({', '.join(images)},), {{{values}}}, {'out' if with_out else 'None'})\n")
    namespace.update(_call=call, _operation=operation)
    exec(source, namespace)  # a real signature: the arguments bind as for any function, and quickly
    function = namespace[operation.name]
    function.__module__ = module
    function.__qualname__ = operation.name
    function.__doc__ = doc
    return function


# --- documentation --------------------------------------------------------------

KIND_TYPES = {
    "int": "int", "real": "float", "single": "float (finite in single precision)",
    "size": "odd int, or (rows, cols)", "sigma": "float, or (rows, cols)",
    "mode": "{'reflect', 'mirror', 'nearest', 'wrap', 'constant', 'keep'}", "level": "int, a gray level 0..255",
    "op": "{'or', 'xor', 'and'}", "footprint": "{'cross', 'square', 'disk'} or 2-D bool array",
    "table": "256 levels", "kernel": "2-D int array, odd sides up to 31", "divisor": "int (not 0) or None",
}
RESULT_DOCS = {
    "image": "uint8 array of the image's shape (out, when given)",
    "mask": "uint8 array of the image's shape, or a bool array for bool input (out, when given)",
    "counts": "int64 array of shape (256,) (out, when given)",
    "int": "int", "float": "float", "labels": "(int32 array of labels, count)",
}


def param_doc(param: Param) -> str:
    kind = KIND_TYPES[param.kind]
    if param.kind in ("int", "real") and param.low is not None and param.high is not None:
        kind = f"{kind} in {param.low}..{param.high}"
    elif param.kind in ("int", "real", "sigma") and param.low is not None:
        kind = f"{kind} >= {param.low}"
    if param.default is not REQUIRED:
        kind += f", default {param.default!r}"
    return f"{param.name} : {kind}\n" + textwrap.fill(param.doc, 96, initial_indent="    ", subsequent_indent="    ")


def docstring(operation: Operation, images_doc: str, with_out: bool, result_doc: str, note: str = "") -> str:
    parts = [operation.summary]
    if operation.doc:
        parts.append(textwrap.fill(operation.doc, 100))
    if note:
        parts.append(textwrap.fill(note, 100))
    params = [images_doc] + [param_doc(param) for param in operation.params]
    if with_out:
        params.append("out : array, optional\n    Receives the result, which is returned; may be the input itself.")
    parts.append("Parameters\n----------\n" + "\n".join(params))
    parts.append("Returns\n-------\n" + result_doc)
    if operation.legacy:
        parts.append(textwrap.fill(f"veskdll: {operation.legacy}; {operation.legacy_note}.", 100))
    if operation.example:
        parts.append("Example\n-------\n" + operation.example)
    return "\n\n".join(parts) + "\n"


def image_doc(operation: Operation, dask: bool = False) -> str:
    kind = "2-D uint8 dask array" if dask else "2-D uint8 array, or (rows, cols, 1)"
    if operation.result in ("mask", "labels"):
        kind += ", or a bool mask"
    if operation.images == 2:
        return f"a, b : {kind}s of one shape"
    return f"{image_names(operation)[0]} : {kind}"


def numpy_function(operation: Operation) -> Callable[..., Any]:
    with_out = takes_out(operation)
    doc = docstring(operation, image_doc(operation), with_out, RESULT_DOCS[operation.result])
    return make(operation, RUNNERS[operation.result], image_names(operation), with_out, "vesk", doc)

