"""Every method's parameter list, for tests that drive all 19 methods alike.

SIGNATURES holds (name, number of images, parameters after the images), a
parameter being (kind, a valid value) with the values of support.EXTRA_ARGS.
Kinds: "int" (code i), "float" (code f), "str" (code s). An image takes three
arguments: address, rows, cols.
"""
from support import EXTRA_ARGS, TWO_IMAGE_METHODS

NAMES = ["Histogram", "HistogramEqualize", "ContrastStretch", "ContrastStretchAuto", "Threshold", "Sobel",
         "Smooth", "Unsharp", "Subtract", "Add", "Max", "Lift", "Offset", "Linscale", "Threshold2",
         "SubtractEx", "Op", "Dilate", "Erode"]
PARAMETER_KINDS = {
    "ContrastStretch": ("int", "int", "int", "int"), "ContrastStretchAuto": ("float", "int"),
    "Threshold": ("int",), "Smooth": ("int",), "Unsharp": ("int",), "Offset": ("int",),
    "Linscale": ("int", "int"), "Threshold2": ("int", "int"), "Op": ("str",),
}
SIGNATURES = [(name, 2 if name in TWO_IMAGE_METHODS else 1,
               list(zip(PARAMETER_KINDS.get(name, ()), EXTRA_ARGS[name]))) for name in NAMES]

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


def add_method_tests(test_class, check):
    """Gives test_class a test_<name> per method that runs check(self, name, images, parameters)."""
    def method_test(name, images, parameters):
        return lambda self: check(self, name, images, parameters)

    for name, images, parameters in SIGNATURES:
        setattr(test_class, "test_" + name, method_test(name, images, parameters))
