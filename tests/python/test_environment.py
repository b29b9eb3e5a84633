"""The two environment variables read at the first call: VESKDLL_NUM_THREADS
and VESKDLL_KERNEL_PATH. A value that means nothing is reported once on
standard error and ignored; every count above the limit means the limit."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# Two calls that split across threads, then the same bytes as one thread gives.
SCRIPT = """
import sys
sys.path.insert(0, %r)
from support import veskdll
pixels = bytearray((i * 7919) %% 251 for i in range(1024 * 1024))
counts = veskdll.Histogram(pixels, 1024, 1024)
veskdll.Smooth(pixels, 1024, 1024, 9)
veskdll.Smooth(pixels, 1024, 1024, 9)
assert sum(counts) == 1024 * 1024
""" % HERE


def run(**environment):
    env = dict(os.environ, **environment)
    child = subprocess.Popen([sys.executable, "-c", SCRIPT], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    return child.returncode, err.decode("utf-8", "replace")


class EnvironmentTest(unittest.TestCase):
    def test_thread_counts(self):
        for value in ("1", "2", "64", "100", "99999999999999999999"):
            status, err = run(VESKDLL_NUM_THREADS=value)
            self.assertEqual((status, err), (0, ""), value)
        for value in ("0", "-3", "2x", "abc", " 4", "-99999999999999999999"):
            status, err = run(VESKDLL_NUM_THREADS=value)
            self.assertEqual(status, 0, value)
            self.assertEqual(err.count("VESKDLL_NUM_THREADS"), 1, err)
            self.assertIn("not a positive integer", err)

    def test_kernel_paths(self):
        for value in ("", "fastest", "baseline", "avx2", "avx512"):
            status, err = run(VESKDLL_KERNEL_PATH=value)
            self.assertEqual((status, err), (0, ""), value)
        for value in ("AVX2", "sse2", "avx-512", "neon"):
            status, err = run(VESKDLL_KERNEL_PATH=value)
            self.assertEqual(status, 0, value)
            self.assertEqual(err.count("VESKDLL_KERNEL_PATH"), 1, err)
            self.assertIn("names no kernel path", err)


if __name__ == "__main__":
    unittest.main()
