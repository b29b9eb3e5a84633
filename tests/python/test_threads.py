"""The module and Python threads, fork and exit (Python 2.7 and 3).

Calls release the interpreter lock while they work, so another Python thread
runs meanwhile; calls from several threads at once give exact results; a
child made by fork after calls that started the worker pool calls again; and
an interpreter leaves cleanly with the pool idle or busy in another thread.
"""
import ctypes
import os
import subprocess
import sys
import threading
import time
import unittest

from support import another_thread_runs_during, veskdll

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS, COLS = 1200, 1300  # large enough to be split across threads


def image(seed, size=ROWS * COLS):
    """A bytearray of pseudo-random pixels."""
    state = seed * 2654435761 % 2 ** 32 or 1
    pixels = bytearray(size)
    block = bytearray(4099)
    for i in range(len(block)):
        state = state * 1103515245 + 12345 & 0x7FFFFFFF
        block[i] = state >> 16 & 0xFF
    for start in range(0, size, len(block)):
        pixels[start:start + len(block)] = block[:size - start]
    return pixels


# (method, extra arguments) run on one image, with their results.
CALLS = [
    ("Smooth", (81,)), ("Unsharp", (9,)), ("Sobel", ()), ("HistogramEqualize", ()), ("Histogram", ()),
    ("ContrastStretchAuto", (0.05, 100)), ("Threshold2", (60, 190)), ("Max", ()), ("Dilate", ()),
]


def run_calls(pixels):
    results = []
    for name, extra in CALLS:
        results.append(getattr(veskdll, name)(pixels, ROWS, COLS, *extra))
    return results, bytes(pixels)


def wait_child(child, seconds):
    """The child's exit status, or None once seconds have passed (the child is then killed)."""
    deadline = time.time() + seconds
    while child.poll() is None:
        if time.time() > deadline:
            child.kill()
            child.wait()
            return None
        time.sleep(0.05)
    return child.returncode


class ThreadsTest(unittest.TestCase):
    def test_another_thread_runs_during_a_call(self):
        pixels = image(1, 4096 * 4096)
        ran, seconds = another_thread_runs_during(lambda: veskdll.Unsharp(pixels, 4096, 4096, 81))
        self.assertTrue(ran, "another thread never ran in the middle of a %.0f ms call" % (seconds * 1e3))

    def test_calls_from_several_threads_at_once_are_exact(self):
        images = [image(seed) for seed in range(4)]
        expected = [run_calls(bytearray(pixels)) for pixels in images]
        actual = [None] * len(images)

        def caller(index):
            for _ in range(3):
                actual[index] = run_calls(bytearray(images[index]))

        threads = [threading.Thread(target=caller, args=(index,)) for index in range(len(images))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for index in range(len(images)):
            self.assertEqual(actual[index], expected[index], "caller %d" % index)

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_child_after_fork_calls_again(self):
        pixels = image(7)
        expected = run_calls(bytearray(pixels))
        run_calls(bytearray(pixels))  # the pool is started and idle
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                status = 0 if run_calls(bytearray(pixels)) == expected else 2
            finally:
                os._exit(status)
        deadline = time.time() + 60
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.time() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                self.fail("the child hung")
            time.sleep(0.05)
        self.assertEqual(status, 0, "child exit status %d" % status)

    def test_exit_with_the_pool_idle_or_busy(self):
        start = ("import sys, threading\nsys.path.insert(0, %r)\nfrom support import veskdll\n"
                 "pixels = bytearray(2048 * 2048)\nveskdll.Smooth(pixels, 2048, 2048, 81)\n" % HERE)
        # The worker holds what it calls: Python 2 empties module globals while
        # daemon threads still run at exit.
        busy = ("def work(unsharp=veskdll.Unsharp, pixels=pixels):\n    while 1:\n"
                "        unsharp(pixels, 2048, 2048, 81)\n"
                "worker = threading.Thread(target=work)\nworker.daemon = True\nworker.start()\n"
                "import time\ntime.sleep(0.2)\n")
        for description, script in (("idle", start), ("idle, sys.exit", start + "sys.exit(0)\n"),
                                    ("busy", start + busy), ("busy, sys.exit", start + busy + "sys.exit(0)\n")):
            for attempt in range(3):
                child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                status = wait_child(child, 60)
                err = child.stderr.read().decode("utf-8", "replace")
                child.stdout.close()
                child.stderr.close()
                self.assertEqual((status, err), (0, ""), "%s: status %r, %r" % (description, status, err))


if __name__ == "__main__":
    unittest.main()
