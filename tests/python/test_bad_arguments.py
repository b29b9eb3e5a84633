"""Every method against every kind of argument that does not parse.

Each bad call must raise the interpreter's error and leave both images, and
the bytes around them, exactly as they were. The same arguments, made valid,
change the image, so an unchanged image shows that nothing ran.
"""
import unittest

from methods import MEASURING, METHODS, add_method_tests, valid_values
from support import Image, image_arguments, veskdll

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
SPARE = 16  # bytes after each image that must stay as they are

PIXELS_A = [10, 0, 255, 40, 90,
            0, 255, 0, 255, 0,
            120, 0, 200, 0, 200,
            0, 255, 0, 255, 30,
            70, 0, 60, 0, 255]
PIXELS_B = [(37 * i + 11) % 256 for i in range(25)]

# Replacements for one argument of each kind, with the error each must raise.
BAD_VALUES = {
    "address": [("0", TypeError), (u"0", TypeError), (None, TypeError), (1.5, TypeError),
                (2 ** 64, OverflowError), (INT32_MIN - 1, OverflowError), (-2 ** 63, OverflowError),
                (-2 ** 70, OverflowError)],
    "int": [("1", TypeError), (u"1", TypeError), (None, TypeError), (1.5, TypeError),
            (INT32_MAX + 1, OverflowError), (INT32_MIN - 1, OverflowError), (2 ** 64, OverflowError)],
    "float": [("0.5", TypeError), (None, TypeError), (10 ** 400, OverflowError)],
    # An embedded null byte is a TypeError on Python 2 and a ValueError on Python 3.
    "str": [(1, TypeError), (None, TypeError), (1.5, TypeError), ("x\0y", (TypeError, ValueError))],
}

# Shapes whose exact pixel count leaves the signed 32-bit range.
OVERSIZED_SHAPES = [(65536, 65536), (46341, 46341), (INT32_MIN, -1), (INT32_MAX, 2), (-3, 1000000000)]


def images_for(name, count):
    pixels_a = [p // 2 for p in PIXELS_A] if name == "Lift" else PIXELS_A  # Lift changes only below 255
    return [Image(5, 5, pixels, spare=SPARE) for pixels in (pixels_a, PIXELS_B)[:count]]


def argument_kinds(method):
    return ["address", "int", "int"] * len(method.images) + [kind for _, kind, _ in method.parameters]


def bad_calls(method, arguments):
    """(description, positional arguments, keyword arguments, expected error)."""
    last = len(arguments) - 1
    yield "no arguments", (), {}, TypeError
    yield "last argument missing", arguments[:-1], {}, TypeError
    yield "extra argument", arguments + (0,), {}, TypeError
    yield "extra keyword argument", arguments, {"imptr": arguments[0]}, TypeError
    yield "last argument as keyword", arguments[:-1], {"cols" if last == 2 else "value": arguments[-1]}, TypeError
    for index, kind in enumerate(argument_kinds(method)):
        for value, error in BAD_VALUES[kind]:
            changed = arguments[:index] + (value,) + arguments[index + 1:]
            yield "argument %d (%s) = %r" % (index + 1, kind, value), changed, {}, error
    for image in range(len(method.images)):
        for shape in OVERSIZED_SHAPES:
            changed = arguments[:3 * image + 1] + shape + arguments[3 * image + 3:]
            yield "image %d shape %r" % (image + 1, shape), changed, {}, OverflowError


def bad_call_problems(method):
    """Runs every bad call of one method; returns what went wrong, if anything."""
    name = method.name
    fixtures = images_for(name, len(method.images))
    arguments = image_arguments(fixtures) + valid_values(method)
    before = [list(fixture.buffer) for fixture in fixtures]
    problems = []
    for description, args, kwargs, error in bad_calls(method, arguments):
        try:
            getattr(veskdll, name)(*args, **kwargs)
        except error:
            pass
        except Exception as unexpected:
            problems.append("%s with %s: %r" % (name, description, unexpected))
        else:
            problems.append("%s with %s: no error" % (name, description))
        if [list(fixture.buffer) for fixture in fixtures] != before:
            problems.append("%s with %s changed memory" % (name, description))
    return problems


class BadArgumentsTest(unittest.TestCase):
    def check_method(self, method):
        self.assertEqual(bad_call_problems(method), [])

    def test_valid_arguments_change_the_image(self):
        # The check above means something only if the valid call does change it.
        for method in METHODS:
            fixtures = images_for(method.name, len(method.images))
            before = list(fixtures[0].buffer)
            getattr(veskdll, method.name)(*(image_arguments(fixtures) + valid_values(method)))
            if method.name not in MEASURING:
                self.assertNotEqual(list(fixtures[0].buffer), before, method.name)


add_method_tests(BadArgumentsTest, BadArgumentsTest.check_method)


if __name__ == "__main__":
    unittest.main()
