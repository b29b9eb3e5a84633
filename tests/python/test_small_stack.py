"""Every method runs in a thread with a 64 KiB stack, on an image above every
size at which a routine changes its way of working (pixel-pair histograms,
mapped scratch images, smoothing in column strips, 16- and 32-bit window
sums), and gives the same result as on the main thread. AddressSanitizer
surrounds every stack variable with guard zones, several times their size:
the sanitized build gets 1 MiB."""
import os
import threading
import unittest

from methods import METHODS, TWO_IMAGE_METHODS, valid_values
from support import veskdll

ROWS, COLS = 17, (1 << 18) + 3
STACK = (1 << 20) if os.environ.get("VESKDLL_SANITIZED") else 64 * 1024
CALLS = [(method.name, valid_values(method)) for method in METHODS] + [("Smooth", (289,)), ("Unsharp", (289,))]


def run(name, extra, pixels):
    """The method's result and the image after it, on a copy of pixels."""
    image = bytearray(pixels)
    images = (image, ROWS, COLS) * (2 if name in TWO_IMAGE_METHODS else 1)
    result = getattr(veskdll, name)(*(images + tuple(extra)))
    return result, image


class SmallStackTest(unittest.TestCase):
    def test_every_method_in_a_thread_with_a_small_stack(self):
        pixels = bytearray(os.urandom(ROWS * COLS))
        expected = dict((call, run(call[0], call[1], pixels)) for call in CALLS)
        outcomes = {}

        def work():
            for call in CALLS:
                outcomes[call] = run(call[0], call[1], pixels)

        previous = threading.stack_size(STACK)
        try:
            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
        finally:
            threading.stack_size(previous)
        for call in CALLS:
            self.assertTrue(outcomes.get(call) == expected[call], "%s%r" % call)


if __name__ == "__main__":
    unittest.main()
