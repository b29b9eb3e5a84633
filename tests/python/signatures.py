"""Every method's parameter list, for tests that drive all 19 methods alike.

Each entry is (name, number of images, parameters after the images), a
parameter being (kind, a valid value). Kinds: "int" (code i), "float"
(code f), "str" (code s). An image takes three arguments: address, rows, cols.
"""

SIGNATURES = [
    ("Histogram", 1, []),
    ("HistogramEqualize", 1, []),
    ("ContrastStretch", 1, [("int", 60), ("int", 180), ("int", 20), ("int", 230)]),
    ("ContrastStretchAuto", 1, [("float", 0.5), ("int", 40)]),
    ("Threshold", 1, [("int", 128)]),
    ("Sobel", 1, []),
    ("Smooth", 1, [("int", 9)]),
    ("Unsharp", 1, [("int", 9)]),
    ("Subtract", 2, []),
    ("Add", 2, []),
    ("Max", 1, []),
    ("Lift", 1, []),
    ("Offset", 1, [("int", 7)]),
    ("Linscale", 1, [("int", 3), ("int", 5)]),
    ("Threshold2", 1, [("int", 60), ("int", 180)]),
    ("SubtractEx", 2, []),
    ("Op", 2, [("str", "xor")]),
    ("Dilate", 1, []),
    ("Erode", 1, []),
]

# Methods that give a result instead of changing their image.
MEASURING = ("Histogram", "Max")


def valid_parameters(parameters):
    return tuple(value for _, value in parameters)


def image_arguments(images):
    """The flat (address, rows, cols, ...) arguments of the given images."""
    flat = ()
    for image in images:
        flat += image.args()
    return flat
