"""Importing, using and leaving the interpreter never crashes at unload.

Each case runs a script in a child interpreter of the same kind as the one
running the tests: it imports the module, calls every method, and then leaves
in its own way. The exit status must be the script's own, with nothing on
standard error but what the script itself causes.
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

USE_EVERY_METHOD = """
import ctypes, sys
sys.path.insert(0, %r)
from support import veskdll
from methods import METHODS, valid_values
buffers = [(ctypes.c_ubyte * 16)(*range(0, 256, 16)) for _ in range(2)]
image = (ctypes.addressof(buffers[0]), 4, 4)
for method in METHODS:
    images = (image + (ctypes.addressof(buffers[1]), 4, 4))[:3 * len(method.images)]
    getattr(veskdll, method.name)(*(images + valid_values(method)))
""" % HERE

# (description, script after the use, exit status, text standard error must hold)
ENDINGS = [
    ("normal end", "", 0, None),
    ("sys.exit(0)", "sys.exit(0)", 0, None),
    ("sys.exit(3)", "sys.exit(3)", 3, None),
    ("uncaught exception", "raise RuntimeError('left by an error')", 1, "left by an error"),
    ("a call at exit", "import atexit\natexit.register(veskdll.Histogram, *image)", 0, None),
    ("module dropped and imported again",
     "import gc\ndel sys.modules['veskdll'], veskdll\ngc.collect()\nimport veskdll\nveskdll.Lift(*image)", 0, None),
]


class ExitTest(unittest.TestCase):
    def run_script(self, script):
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        return child.returncode, err.decode("utf-8", "replace")

    def test_every_way_of_leaving(self):
        for description, ending, status, message in ENDINGS:
            returncode, err = self.run_script(USE_EVERY_METHOD + ending)
            self.assertEqual(returncode, status, "%s: exit status %d\n%s" % (description, returncode, err))
            if message is None:
                self.assertEqual(err, "", description)
            else:
                self.assertIn(message, err, description)
                self.assertEqual(err.count("Traceback"), 1, "%s\n%s" % (description, err))

    def test_import_alone(self):
        returncode, err = self.run_script("import sys\nsys.path.insert(0, %r)\nfrom support import veskdll" % HERE)
        self.assertEqual((returncode, err), (0, ""))


if __name__ == "__main__":
    unittest.main()
