"""Connected components of a mask."""
from . import Operation, Param
from .kinds import SOURCE, TARGET, made

# The routine counts neighbours: 4 or 8.
NEIGHBOURS = made(("int32",), ("connectivity",), lambda connectivity: (4 if connectivity == 1 else 8,))


ROWS = [
    Operation(
        name="label", tiling="label", result="labels", dtypes=("uint8",),
        params=(Param("connectivity", "int", "1: pixels that share an edge are connected (scipy.ndimage.label's "
                      "default); 2: also pixels that share a corner", default=1, low=1, high=2,
                      keyword_only=True),),
        summary="Labels the connected components of a mask's non-zero pixels: (labels, count).",
        doc="labels is an int32 array of the mask's shape: 0 for the background, 1..count for the components, "
            "numbered in raster order of each component's first pixel, exactly as scipy.ndimage.label numbers "
            "them. ``regions(labels)`` gives each component's area and bounding box.",
        example=">>> labels, count = vesk.label(np.array([[1, 1, 0, 1], [0, 0, 0, 1], [1, 0, 1, 1]], bool))\n"
                ">>> count, labels.tolist()\n(3, [[1, 1, 0, 2], [0, 0, 0, 2], [3, 0, 2, 2]])",
        core="label", arguments=(SOURCE, TARGET, NEIGHBOURS), command_line=False,
    ),
]
