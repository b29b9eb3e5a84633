"""A scratch allocation that fails raises MemoryError, leaves the caller's
image unchanged and leaks nothing; and long rows need little scratch.

A child process caps its own address space just above what it uses, then
calls a method whose scratch blocks (megabytes for the shapes below) cannot
fit; a cap that admits the first block but not a later one exercises the
release of the blocks already made. Large blocks are mapped and unmapped on
their own (MALLOC_MMAP_THRESHOLD_), so the address-space size before and
after the call shows any block left behind. Under the same kind of cap,
images of a few very long rows are smoothed, sharpened, edge-filtered and
dilated in place with scratch memory far below their own size. The sanitizer runtime reserves terabytes of
address space and aborts on a failed allocation, so this test runs in the
plain build only.
"""
import ast
import ctypes
import os
import subprocess
import sys
import unittest

MIB = 1 << 20
SCRATCH_FREE_MIB = 2  # address space left for the call beyond what is already used
LONG_ROWS = (3, 1 << 22)     # Sobel in column strips: well below 1 MiB
WIDE = (64, 1 << 19)         # Sobel's copies of the rows around its bands' seams: 2 MiB
TALL = (48, 1 << 18)         # row buffers of Smooth with a 17-pixel window: 5 MiB

# (method, parameters, shape, extra address space in bytes): each raises MemoryError
SCENARIOS = [
    ("Smooth", (289,), TALL, 0),
    ("Sobel", (), WIDE, 0),
    ("Unsharp", (289,), TALL, 0),
    ("Unsharp", (289,), TALL, TALL[0] * TALL[1]),  # room for the seams' copies, not for the bands' rows
]
# Given room, the same call runs and changes the image: the cap was what failed.
WITH_ROOM = ("Unsharp", (289,), TALL, 1024 * MIB)
# Few rows of many pixels each: the scratch stays far below the image's size.
BOUNDED = [
    ("Smooth", (9,), (3, 1 << 24), 16 * MIB),
    ("Unsharp", (289,), (18, 1 << 21), 16 * MIB),
    ("Sobel", (), LONG_ROWS, 0),
    ("Dilate", (), (1, 1 << 25), 0),
    ("Erode", (), (2, 1 << 25), 0),
]


def run_scenarios():
    """Child process: prints (method, room, outcome, image unchanged, growth in KiB) per scenario."""
    import resource
    from support import process_status_kib, veskdll
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # The worker pool's threads and their stacks stay for the process's life:
    # start them before any size is measured.
    veskdll.Threshold(bytearray(LONG_ROWS[0] * LONG_ROWS[1]), LONG_ROWS[0], LONG_ROWS[1], 1)
    for name, parameters, (rows, cols), room in SCENARIOS + [WITH_ROOM] + BOUNDED:
        image = ctypes.create_string_buffer(os.urandom(rows * cols), rows * cols)
        before = image.raw
        size_before = process_status_kib("VmSize")
        resource.setrlimit(resource.RLIMIT_AS, (size_before * 1024 + room + SCRATCH_FREE_MIB * MIB, hard))
        try:
            getattr(veskdll, name)(ctypes.addressof(image), rows, cols, *parameters)
            outcome = "returned"
        except MemoryError:
            outcome = "MemoryError"
        growth = process_status_kib("VmSize") - size_before
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(repr((name, room, outcome, image.raw == before, growth)))
        del image, before


@unittest.skipIf(os.environ.get("VESKDLL_SANITIZED"), "the sanitizer runtime cannot run under an address-space cap")
class MemoryErrorTest(unittest.TestCase):
    def test_failed_scratch_allocation_raises_and_changes_nothing(self):
        environment = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(MIB))
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "child"], env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        self.assertEqual(child.returncode, 0, err.decode("utf-8", "replace"))
        results = [ast.literal_eval(line) for line in out.decode("ascii").splitlines()]
        self.assertEqual(len(results), len(SCENARIOS) + 1 + len(BOUNDED))
        for name, room, outcome, unchanged, growth in results[:len(SCENARIOS)]:
            scenario = "%s with %d MiB of room" % (name, room // MIB)
            self.assertEqual(outcome, "MemoryError", scenario)
            self.assertTrue(unchanged, "%s: the image changed" % scenario)
            self.assertLess(growth, 2 * 1024, "%s: %d KiB of address space left behind" % (scenario, growth))
        for name, _, outcome, unchanged, _ in results[len(SCENARIOS):]:
            self.assertEqual((outcome, unchanged), ("returned", False), name)

if __name__ == "__main__":
    if sys.argv[1:] == ["child"]:
        run_scenarios()
    else:
        unittest.main()
