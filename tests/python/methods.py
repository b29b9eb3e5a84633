"""The one table of the module's 19 methods, in the module's order, from which
the tests take their lists, and against which the module and its type stub
are checked.

Each method: its name; its images, each "written" (the call changes it) or
"read"; its parameters after the images as (name, kind, a valid value), the
kind being "int" (code i), "float" (code f) or "str" (code s); what it
returns ("None", "int" or "list"); and its docstring. An image takes three
arguments: address, rows, cols.
"""
import collections

Method = collections.namedtuple("Method", "name images parameters returns doc")

METHODS = [
    Method("Histogram", ("read",), (), "list", "histogram(imptr,rows,cols) -> []"),
    Method("HistogramEqualize", ("written",), (), "None", "histogramequalize(imptr,rows,cols) -> []"),
    Method("ContrastStretch", ("written",),
           (("r1", "int", 100), ("r2", "int", 150), ("s1", "int", 50), ("s2", "int", 200)),
           "None", "contraststretch(imptr,rows,cols,r1,r2,s1,s2) -> []"),
    Method("ContrastStretchAuto", ("written",), (("plevel", "float", 0.2), ("mindist", "int", 20)),
           "None", "contraststretchauto(imptr,rows,cols,plevel,mindist) -> []"),
    Method("Threshold", ("written",), (("thresh", "int", 128),), "None", "threshold(imptr,rows,cols,thresh) -> []"),
    Method("Sobel", ("written",), (), "None", "sobel(imptr,rows,cols) -> []"),
    Method("Smooth", ("written",), (("kernelsize", "int", 9),), "None", "Smooth(imptr,rows,cols,kernelsize) -> []"),
    Method("Unsharp", ("written",), (("kernelsize", "int", 9),), "None", "Unsharp(imptr,rows,cols,kernelsize) -> []"),
    Method("Subtract", ("written", "read"), (), "None", "Subtract(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    Method("Add", ("written", "read"), (), "None", "Add(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    Method("Max", ("read",), (), "int", "Max(imptr,rows,cols) -> max"),
    Method("Lift", ("written",), (), "None", "Lift(imptr,rows,cols) -> "),
    Method("Offset", ("written",), (("b", "int", 10),), "None", "Offset(imptr,rows,cols,b) -> "),
    Method("Linscale", ("written",), (("a", "int", 2), ("b", "int", 1)), "None", "Linscale(imptr,rows,cols,a,b) -> "),
    Method("Threshold2", ("written",), (("thresh1", "int", 100), ("thresh2", "int", 200)),
           "None", "threshold(imptr,rows,cols,thresh1,thresh2) -> []"),
    Method("SubtractEx", ("written", "read"), (), "None",
           "SubtractEx(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"),
    Method("Op", ("written", "read"), (("operation", "str", "xor"),), "None",
           "Op(imptra,rowsa,colsa,imptrb,rowsb,colsb,operation) -> imptra"),
    Method("Dilate", ("written",), (), "None", "Dilate(imptr,rows,cols) -> "),
    Method("Erode", ("written",), (), "None", "Erode(imptr,rows,cols) -> "),
]

BY_NAME = dict((method.name, method) for method in METHODS)
# Methods that give a result instead of changing their image.
MEASURING = tuple(method.name for method in METHODS if "written" not in method.images)
TWO_IMAGE_METHODS = tuple(method.name for method in METHODS if len(method.images) == 2)


def valid_values(method):
    """The valid values of the method's parameters, in order."""
    return tuple(value for _, _, value in method.parameters)


def image_names(method):
    """The argument names of the method's images: imptr, rows, cols (a and b for two)."""
    suffixes = ("a", "b") if len(method.images) == 2 else ("",)
    return [name + suffix for suffix in suffixes for name in ("imptr", "rows", "cols")]


def add_method_tests(test_class, check):
    """Gives test_class a test_<name> per method that runs check(self, method)."""
    def method_test(method):
        return lambda self: check(self, method)

    for method in METHODS:
        setattr(test_class, "test_" + method.name, method_test(method))
