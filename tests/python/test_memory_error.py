"""A scratch allocation that fails raises MemoryError, leaves the caller's
image unchanged and leaks nothing.

A child process caps its own address space just above what it uses, then
calls a method whose scratch blocks (tens of MiB for a 3 x 4 Mi image) cannot
fit; a cap that admits the first block but not a later one exercises the
release of the blocks already made. Large blocks are mapped and unmapped on
their own (MALLOC_MMAP_THRESHOLD_), so the address-space size before and
after the call shows any block left behind. The sanitizer runtime reserves
terabytes of address space and aborts on a failed allocation, so this test
runs in the plain build only.
"""
import ast
import ctypes
import os
import subprocess
import sys
import unittest

ROWS, COLS = 3, 1 << 22
MIB = 1 << 20
SCRATCH_FREE_MIB = 2  # address space left for the call beyond what is already used

# (method, parameters, extra address space in bytes)
SCENARIOS = [
    ("Smooth", (9,), 0),
    ("Sobel", (), 0),
    ("Unsharp", (9,), 0),
    ("Unsharp", (9,), ROWS * COLS),  # room for the smoothed copy, not for the rest
]


def run_scenarios():
    """Child process: prints (method, room, outcome, image unchanged, growth in KiB) per scenario."""
    import resource
    from support import process_status_kib, veskdll
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    # The worker pool's threads and their stacks stay for the process's life:
    # start them before any size is measured.
    veskdll.Threshold(bytearray(ROWS * COLS), ROWS, COLS, 1)
    for name, parameters, room in SCENARIOS + [("Unsharp", (9,), 1024 * MIB)]:
        image = ctypes.create_string_buffer(os.urandom(ROWS * COLS), ROWS * COLS)
        before = image.raw
        size_before = process_status_kib("VmSize")
        resource.setrlimit(resource.RLIMIT_AS, (size_before * 1024 + room + SCRATCH_FREE_MIB * MIB, hard))
        try:
            getattr(veskdll, name)(ctypes.addressof(image), ROWS, COLS, *parameters)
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
        self.assertEqual(len(results), len(SCENARIOS) + 1)
        for name, room, outcome, unchanged, growth in results[:-1]:
            scenario = "%s with %d MiB of room" % (name, room // MIB)
            self.assertEqual(outcome, "MemoryError", scenario)
            self.assertTrue(unchanged, "%s: the image changed" % scenario)
            self.assertLess(growth, 2 * 1024, "%s: %d KiB of address space left behind" % (scenario, growth))
        # Given room, the same call runs and changes the image: the cap was what failed.
        name, _, outcome, unchanged, _ = results[-1]
        self.assertEqual((outcome, unchanged), ("returned", False), name)


if __name__ == "__main__":
    if sys.argv[1:] == ["child"]:
        run_scenarios()
    else:
        unittest.main()
