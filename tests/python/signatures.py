"""Every method's parameter list, for tests that drive all 19 methods alike.

SIGNATURES holds, from the method table, (name, number of images, parameters
after the images), a parameter being (kind, a valid value). Kinds: "int"
(code i), "float" (code f), "str" (code s). An image takes three arguments:
address, rows, cols.
"""
from methods import MEASURING, METHODS, NAMES  # noqa: F401

SIGNATURES = [(method.name, len(method.images), [(kind, value) for _, kind, value in method.parameters])
              for method in METHODS]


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
