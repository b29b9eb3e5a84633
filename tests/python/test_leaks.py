"""Reference counts, interpreter objects and process memory stay steady over
100,000 calls of each method, successful and failing.

A leak of one small heap block per call adds at least 3 MiB over the run;
growth is allowed up to 1 MiB. The sanitizer build holds freed blocks back
(its quarantine), so there only the counts are checked.
"""
import gc
import os
import sys
import unittest

from methods import add_method_tests, valid_values
from support import Image, image_arguments, process_status_kib, slow, veskdll

try:
    range = xrange  # Python 2: no list of 100,000 numbers
except NameError:
    pass

CALLS = 100000
WARM_UP = 1000
ALLOWED_GROWTH_KIB = 1024
SANITIZED = bool(os.environ.get("VESKDLL_SANITIZED"))

PIXELS = [0, 255, 0, 9, 255, 255, 0, 200, 0, 255, 77, 0, 255, 0, 255, 1]


def failing_forms(arguments):
    """Arguments that fail in the module's own checks rather than in the parser."""
    yield "address beyond 64 bits", (2 ** 64,) + arguments[1:], OverflowError
    yield "address as text", (u"1",) + arguments[1:], TypeError
    yield "pixel count beyond 32 bits", arguments[:1] + (65536, 65536) + arguments[3:], OverflowError


@slow
class LeakTest(unittest.TestCase):
    def measure(self):
        gc.collect()
        return len(gc.get_objects()), process_status_kib("VmRSS")

    def check_steady(self, description, arguments, call):
        # Small ints are shared with the rest of the interpreter; every other
        # argument (the addresses, the float, the string) is the test's own.
        owned = [argument for argument in arguments if not (type(argument) is int and -5 <= argument <= 256)]
        for _ in range(WARM_UP):
            call()
        references = [sys.getrefcount(argument) for argument in owned]
        objects, resident = self.measure()
        for _ in range(CALLS):
            call()
        objects_after, resident_after = self.measure()
        self.assertEqual([sys.getrefcount(argument) for argument in owned], references, description)
        self.assertLessEqual(abs(objects_after - objects), 10, description)
        if not SANITIZED:
            self.assertLess(resident_after - resident, ALLOWED_GROWTH_KIB,
                            "%s: resident memory grew by %d KiB" % (description, resident_after - resident))

    def check_method(self, method):
        name = method.name
        function = getattr(veskdll, name)
        fixtures = [Image(4, 4, PIXELS) for _ in method.images]
        # A string built at run time is not shared with interned copies.
        arguments = image_arguments(fixtures) + tuple(
            "".join(list(value)) if isinstance(value, str) else value for value in valid_values(method))

        def call():
            function(*arguments)

        self.check_steady(name, arguments, call)

        for description, failing, error in failing_forms(arguments):
            def call_failing():
                try:
                    function(*failing)
                except error:
                    pass
                else:
                    raise AssertionError("%s with %s did not fail" % (name, description))

            self.check_steady("%s with %s" % (name, description), failing, call_failing)


add_method_tests(LeakTest, LeakTest.check_method)


if __name__ == "__main__":
    unittest.main()
