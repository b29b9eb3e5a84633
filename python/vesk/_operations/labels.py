"""Connected components of a mask, and the distance of its pixels to its background."""
from .rows import Operation, Param
from .kinds import SOURCE, TARGET, made

# The routine counts neighbours: 4 or 8.
NEIGHBOURS = made(("int32",), ("connectivity",), lambda connectivity: (4 if connectivity == 1 else 8,))


ROWS = [
    Operation(
        name="label", tiling="label", result="labels", dtypes=("uint8",),
        params=(Param("connectivity", "connectivity", "1 or 4: pixels that share an edge are connected "
                      "(scipy.ndimage.label's default); 2 or 8: also pixels that share a corner (the default of "
                      "skimage.measure.label and cv2.connectedComponents)", default=1, keyword_only=True),),
        summary="Labels the connected components of a mask's non-zero pixels: (labels, count).",
        doc="labels is an int32 array of the mask's shape: 0 for the background, 1..count for the components, "
            "numbered in raster order of each component's first pixel, exactly as scipy.ndimage.label numbers "
            "them. ``regions(labels)`` gives the regions table (area, box, centroid, moments, ...).",
        example=">>> labels, count = vesk.label(np.array([[1, 1, 0, 1], [0, 0, 0, 1], [1, 0, 1, 1]], bool))\n"
                ">>> count, labels.tolist()\n(3, [[1, 1, 0, 2], [0, 0, 0, 2], [3, 0, 2, 2]])",
        core="label", arguments=(SOURCE, TARGET, NEIGHBOURS), command_line=False,
    ),
    Operation(
        name="distance_transform_edt", tiling="distance", result="distances", dtypes=("uint8",), params=(),
        summary="The Euclidean distance of each pixel of a mask to the nearest zero pixel (float64).",
        doc="For each non-zero pixel, sqrt(dr**2 + dc**2) to the nearest zero pixel; 0 on zero pixels. The "
            "squared distance is found exactly in integers (Meijster's separable algorithm, linear time) and "
            "rooted once, so the values equal scipy.ndimage.distance_transform_edt's bit for bit (float64, as "
            "scipy's; float32 would round them). A mask without any zero pixel measures, as scipy does, to the "
            "point just above its first pixel (row -1, column 0). scipy's sampling and return_indices are not "
            "offered. To split touching objects, flood the negated, quantised distance with ``watershed``. "
            "The command-line step writes np.minimum(np.rint(d), 255) as its uint8 image.",
        example=">>> d = vesk.distance_transform_edt(np.array([[0, 1, 1, 1], [1, 1, 1, 1]], bool))\n"
                ">>> d.round(3).tolist()\n[[0.0, 1.0, 2.0, 3.0], [1.0, 1.414, 2.236, 3.162]]",
        core="distance_transform", arguments=(SOURCE, TARGET),
    ),
]
