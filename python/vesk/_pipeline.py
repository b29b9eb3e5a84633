"""One runner for a pipeline of operations by name, on a whole image (with
vesk) or a lazy one (with vesk.dask): vesk.dask.convert and the command-line
tool's two paths run their steps here."""
import contextlib
from typing import Any, Callable, ContextManager, Dict, Mapping, Optional, Sequence, Tuple

import numpy as np

from ._operations import BY_NAME
from ._operations.kinds import RESULT_KINDS

# The result kinds that give an image, or are shown as one (a threshold
# image's foreground): the current image is replaced by it.
IMAGE_RESULTS = tuple(name for name, kind in RESULT_KINDS.items() if kind.image or kind.shown is not None)

Steps = Sequence[Tuple[str, Mapping[str, Any]]]


def run(library: Any, image: Any, steps: Steps, *,
        arguments: Optional[Callable[[int, Any], Mapping[str, Any]]] = None,
        watch: Optional[Callable[[int], ContextManager[Any]]] = None,
        report: Optional[Callable[[int, Any], None]] = None) -> Any:
    """image through steps, (operation name, keyword arguments) each, with library: vesk or vesk.dask.

    An operation that gives an image replaces the current image, as does one
    whose result kind says how it is shown as one (a threshold image by its
    foreground, 255 where the current image lies above it); one of two
    images takes the input as its second. A measurement leaves the current
    image as it is, and comes to report(index, value) (computed, with
    vesk.dask), as every image result does. With vesk, image results are
    written over the current image, so image must be the caller's own array.
    arguments(index, current), if given, gives a step's arguments just
    before it runs (levels measured in the current image); watch(index) is
    a context around each step.
    """
    whole = isinstance(image, np.ndarray)
    rows = [BY_NAME[name] for name, _ in steps]
    # A two-image step takes the input as b, unless its arguments give b (a number).
    two_images = [row.images == 2 and "b" not in given for row, (_, given) in zip(rows, steps)]
    current = image.copy() if whole and any(two_images) else image
    for index, ((name, given), row) in enumerate(zip(steps, rows)):
        with (watch(index) if watch is not None else contextlib.nullcontext()):
            values: Dict[str, Any] = dict(arguments(index, current) if arguments is not None else given)
            function = getattr(library, name)
            images = (current, image) if two_images[index] else (current,)
            shown = row.result_kind.shown
            if shown is not None:
                value = shown(current, function(*images, **values))
                if whole:
                    current[...] = value
                    value = current
                current = value
            elif row.result in IMAGE_RESULTS:
                levels = row.result_kind.levels
                if whole and (levels is None or current.dtype == levels):  # a 16-bit image's mask: a new array
                    values["out"] = current
                value = current = function(*images, **values)
                if current.dtype == np.bool_:
                    # Edges (canny) go on as 0/255 levels, as they come into the whole image's out.
                    value = current = current.astype(np.uint8) * np.uint8(255)
            else:
                value = function(*images, **values)
                if not whole:
                    value = value.compute()
        if report is not None:
            report(index, value)
    return current
