"""Objects whose memory can move while it is exported (a ctypes array, which
ctypes.resize reallocates whatever holds it) keep the interpreter lock for the
call: another thread that resizes the object waits for the call to end,
where it would otherwise free the pixels under it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

RESIZE_DURING_CALLS = """
import ctypes, sys, threading
sys.path.insert(0, %r)
from support import veskdll
# Blocks above the allocator's largest mmap threshold (32 MiB) are mapped
# apart, and a block that moves is unmapped: a call still on it faults.
rows = cols = 6144
pixels = ((ctypes.c_ubyte * cols) * rows)()
stop = []
def resize():
    step = 0
    while not stop:
        step += 1
        ctypes.resize(pixels, rows * cols * (2 + step %% 3))
worker = threading.Thread(target=resize)
worker.start()
try:
    for _ in range(10):
        veskdll.Unsharp(pixels, rows, cols, 81)
%s
finally:
    stop.append(True)
    worker.join()
"""

# vesk given the ctypes array itself (a numpy view made before a resize
# would point at freed memory whatever vesk did).
VESK_CALLS = """
    for _ in range(10):
        vesk.smooth(pixels, 31)
        vesk.histogram(pixels)
"""


class ResizedBufferTest(unittest.TestCase):
    def run_script(self, script):
        # From a file: run with -c, the blocks happened to stay in place.
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "resize.py")
            with open(path, "w") as handle:
                handle.write(script)
            child = subprocess.Popen([sys.executable, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = child.communicate()
        finally:
            shutil.rmtree(folder)
        return child.returncode, err.decode("utf-8", "replace")

    def test_a_ctypes_array_resized_by_another_thread(self):
        self.assertEqual(self.run_script(RESIZE_DURING_CALLS % (HERE, "")), (0, ""))

    @unittest.skipIf(sys.version_info[0] < 3, "vesk is Python 3")
    def test_the_same_through_vesk(self):
        try:
            import numpy  # noqa: F401
        except ImportError:
            self.skipTest("needs numpy")
        script = RESIZE_DURING_CALLS % (HERE, "    import vesk\n" + VESK_CALLS)
        self.assertEqual(self.run_script(script), (0, ""))


if __name__ == "__main__":
    unittest.main()
