"""vesk's functions, made from the registry's rows: a function named after
the row with the row's parameters, its docstring, and the runner of its kind
of result (vesk._runners) behind it."""
import linecache
import textwrap
from typing import Any, Callable, Dict, Tuple

from ._operations import REQUIRED, Operation, Param
from ._operations.kinds import PARAM_KINDS
from ._runners import image_names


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
    them on as call(operation, images, values, out). Its source is registered
    under the file name <module.name>, which tracebacks and inspect.getsource
    show."""
    parameters, namespace = signature_text(operation, images, with_out)
    values = ", ".join(f"{param.name!r}: {param.name}" for param in operation.params)
    source = (f"def {operation.name}({parameters}):\n"
              f"    return _call(_operation, ({', '.join(images)},), {{{values}}}, {'out' if with_out else 'None'})\n")
    filename = f"<{module}.{operation.name}>"
    linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)
    namespace.update(_call=call, _operation=operation)
    # A real signature: the arguments bind as for any function, and quickly.
    exec(compile(source, filename, "exec"), namespace)
    function = namespace[operation.name]
    function.__module__ = module
    function.__qualname__ = operation.name
    function.__doc__ = doc
    return function


# --- documentation --------------------------------------------------------------

def _limits(param: Param) -> str:
    if param.low is not None and param.high is not None:
        return f" in {param.low}..{param.high}"
    if param.low is not None:
        return f" >= {param.low}"
    if param.high is not None:
        return f", at most {param.high}"
    return ""


def param_doc(param: Param, dtypes: Tuple[str, ...] = ("uint8",)) -> str:
    limits = [_limits(param.for_dtype(dtype)) for dtype in dtypes]
    kind = PARAM_KINDS[param.kind].doc + limits[0]
    if len(set(limits)) > 1:
        kind += "".join(f" ({dtype}:{limit.lstrip(',')})" for dtype, limit in zip(dtypes[1:], limits[1:]))
    if param.default is not REQUIRED:
        kind += f", default {param.default!r}"
    return f"{param.name} : {kind}\n" + textwrap.fill(param.doc, 96, initial_indent="    ", subsequent_indent="    ")


def docstring(operation: Operation, images_doc: str, with_out: bool, result_doc: str, note: str = "") -> str:
    parts = [operation.summary]
    if operation.doc:
        parts.append(textwrap.fill(operation.doc, 100))
    if note:
        parts.append(textwrap.fill(note, 100))
    params = [images_doc] + [param_doc(param, operation.dtypes) for param in operation.params]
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
    dtypes = operation.dtypes
    depths = " or ".join(dtypes)
    kind = f"2-D {depths} dask array" if dask else f"2-D {depths} array, or (rows, cols, 1)"
    if operation.result_kind.masks:
        kind += ", or a bool mask"
    if operation.images == 2:
        kind = f"{kind}s of one shape" + (" and dtype" if len(dtypes) > 1 else "")
        if operation.scalar is not None:
            kind += f" (b may be a number: {PARAM_KINDS['scalar'].doc})"
        names = "a, b"
    else:
        names = image_names(operation)[0]
    if dtypes == ("uint8",):
        kind += "; 8-bit only (uint16 images are refused)"
    return f"{names} : {kind}"


def numpy_function(operation: Operation) -> Callable[..., Any]:
    result = operation.result_kind
    doc = docstring(operation, image_doc(operation), result.takes_out, result.doc)
    return make(operation, result.runner, image_names(operation), result.takes_out, "vesk", doc)

