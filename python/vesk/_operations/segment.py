"""Segmentation by connected components: mask clean-up (holes filled, small
objects and holes removed, objects on the image's border cleared; masks in,
non-zero or bool the foreground, masks out, 0/255 or bool for bool input),
and the marker-controlled watershed that splits touching objects."""
from .rows import Operation, Param
from .kinds import SOURCE, TARGET, Argument, made
from .labels import NEIGHBOURS

CONNECTIVITY = Param("connectivity", "int", "1: pixels that share an edge are connected (scipy.ndimage's and "
                     "scikit-image's default here); 2: also pixels that share a corner", default=1, low=1, high=2,
                     keyword_only=True)


def buffer_size(shape, params):
    """The checked buffer_size of clear_border for an image of this shape."""
    if 0 < min(shape) <= params["buffer_size"]:
        raise ValueError(f"buffer_size must be smaller than both sides of the image, {shape}, got "
                         f"{params['buffer_size']}")
    return params["buffer_size"]


# The sizes, handed as int64 (a component may hold more than 2**31 pixels in principle).
MIN_SIZE = made(("int64",), ("min_size",), lambda size: (size,))
AREA_THRESHOLD = made(("int64",), ("area_threshold",), lambda size: (size,))
# The band's width beyond the edge pixels, checked against the image's sides.
BUFFER_SIZE = Argument(("int32",), ("buffer_size",),
                       lambda sources, target, params, dtype: (buffer_size(sources[0][1:], params),))


ROWS = [
    Operation(
        name="fill_holes", tiling="components", result="mask", dtypes=("uint8",), params=(CONNECTIVITY,),
        summary="Fills the holes of a mask: background components that touch no edge of the image become "
                "foreground.",
        doc="The background (zero pixels) is split into components under the connectivity; those with no pixel "
            "on the image's edges are holes. Equals scipy.ndimage.binary_fill_holes(mask, "
            "generate_binary_structure(2, connectivity)). A hole holding an island fills with it.",
        example=">>> ring = np.array([[1, 1, 1, 0], [1, 0, 1, 0], [1, 1, 1, 0]], bool)\n"
                ">>> vesk.fill_holes(ring).astype(int).tolist()\n[[1, 1, 1, 0], [1, 1, 1, 0], [1, 1, 1, 0]]",
        core="fill_holes", arguments=(SOURCE, TARGET, NEIGHBOURS),
    ),
    Operation(
        name="remove_small_objects", tiling="components", result="mask", dtypes=("uint8",),
        params=(Param("min_size", "int", "the least pixel count of a component that is kept: components of "
                      "min_size pixels stay, smaller ones are removed", default=64, low=0, high=2**62),
                CONNECTIVITY),
        summary="Removes the foreground components of fewer than min_size pixels.",
        doc="As skimage.morphology.remove_small_objects on a bool mask: a component of exactly min_size "
            "pixels is kept; min_size 0 or 1 keeps everything.",
        example=">>> mask = np.array([[1, 1, 0, 1], [1, 0, 0, 0], [0, 0, 1, 1]], bool)\n"
                ">>> vesk.remove_small_objects(mask, 2).astype(int).tolist()\n"
                "[[1, 1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 1]]",
        core="remove_small_objects", arguments=(SOURCE, TARGET, MIN_SIZE, NEIGHBOURS),
        sheet=("64",),
    ),
    Operation(
        name="remove_small_holes", tiling="components", result="mask", dtypes=("uint8",),
        params=(Param("area_threshold", "int", "background components of fewer pixels than this are filled; "
                      "those of area_threshold pixels and more stay", default=64, low=0, high=2**62),
                CONNECTIVITY),
        summary="Fills the background components of fewer than area_threshold pixels.",
        doc="As skimage.morphology.remove_small_holes: the holes are the background's components under the "
            "connectivity, those touching the image's edges included, and a component of exactly "
            "area_threshold pixels stays (scikit-image's code compares with <, whatever its summary says).",
        example=">>> mask = np.array([[1, 1, 1, 1], [1, 0, 1, 0], [1, 1, 1, 0]], bool)\n"
                ">>> vesk.remove_small_holes(mask, 2).astype(int).tolist()\n"
                "[[1, 1, 1, 1], [1, 1, 1, 0], [1, 1, 1, 0]]",
        core="remove_small_holes", arguments=(SOURCE, TARGET, AREA_THRESHOLD, NEIGHBOURS),
        sheet=("64",),
    ),
    Operation(
        name="clear_border", tiling="components", result="mask", dtypes=("uint8",),
        params=(Param("buffer_size", "int", "the width of the border band beyond the edge pixels: a component "
                      "with a pixel within buffer_size + 1 pixels of an edge is removed", default=0, low=0,
                      high=2**31 - 2, keyword_only=True),),
        summary="Removes the components that touch the image's border.",
        doc="As skimage.segmentation.clear_border: a mask's components are taken 8-connected, as scikit-image "
            "labels them there; given int32 labels (as label gives them), every label with a pixel in the "
            "band becomes 0 and the labels come back as int32. buffer_size must be smaller than both sides.",
        example=">>> mask = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 0]], bool)\n"
                ">>> vesk.clear_border(mask).astype(int).tolist()\n[[0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 0]]",
        core="clear_border", arguments=(SOURCE, TARGET, BUFFER_SIZE),
    ),
    Operation(
        name="watershed", tiling="none", result="flood", dtypes=("uint8",),
        params=(Param("markers", "markers", "the labels to flood from (int32, or any integers that fit): 0 where "
                      "unmarked; pixels outside mask lose theirs"),
                Param("mask", "optional_mask", "where the flood may go (non-zero pixels); None: everywhere",
                      default=None, keyword_only=True),
                Param("connectivity", "int", "1: a pixel floods the 4 that share an edge; 2: also the 4 that "
                      "share a corner", default=1, low=1, high=2, keyword_only=True)),
        summary="Marker-controlled watershed: each pixel gets the label of the marker whose flood reaches it first.",
        doc="skimage.segmentation.watershed's flood of a uint8 image, label for label: a queue ordered by level, "
            "then by age (0 for every marker, then one more for each pixel as it joins). The pixel taken off the "
            "queue gives its label to each unlabelled neighbour (up, left, right, down, then the corners), which "
            "joins the queue at its own level, lower levels included. skimage leaves the order of markers on one "
            "level to its binary heap; where two labels' markers share a level, this heap is reproduced (n log "
            "n), elsewhere one first-in first-out list per level runs (linear). Pixels outside mask, markers "
            "included, and pixels no flood reaches get 0. One thread. On a distance transform d, flood the "
            "quantised negation, e.g. (255 - np.minimum(np.rint(2 * d), 255)).astype(np.uint8). No tiled form.",
        example=">>> img = np.array([[1, 5, 9, 9, 9, 5, 1]], np.uint8)\n"
                ">>> vesk.watershed(img, np.array([[1, 0, 0, 0, 0, 0, 2]])).tolist()\n[[1, 1, 1, 1, 2, 2, 2]]",
        core="watershed", arguments=(SOURCE, "markers", "mask", NEIGHBOURS, TARGET), command_line=False,
    ),
]
