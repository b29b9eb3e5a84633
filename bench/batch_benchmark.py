"""Times the command-line tool's batch mode: COUNT images of SIZE x SIZE through
a three-step pipeline with 1 worker and with N workers.

The inputs are one PGM image linked under COUNT names (the page cache holds
one copy); each run writes its own output folder, removed after it. Runs go in
the order 1, N, N, 1, ... and each setting keeps its best time, since
successive processes on these machines alternate between a faster and a
slower state. The files go to the temporary folder: TMPDIR=/dev/shm leaves
the disk out of the measure.

    python3 bench/batch_benchmark.py --module-dir build/py3 [--count 200] [--size 2048] [--workers 2]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, os.pardir, "tools", "veskdll_tool.py")
PIPELINE = ["smooth:25", "sobel", "threshold:60"]


def write_inputs(folder, count, size):
    """A noisy gradient as PGM, linked under count names."""
    noise = random.Random(1)
    row = bytes(min(255, c * 256 // size + noise.randrange(16)) for c in range(size))
    first = os.path.join(folder, "image000.pgm")
    with open(first, "wb") as handle:
        handle.write(b"P5\n%d %d\n255\n" % (size, size) + row * size)
    for index in range(1, count):
        os.link(first, os.path.join(folder, "image%03d.pgm" % index))


def time_batch(inputs, output, workers, environment):
    shutil.rmtree(output, ignore_errors=True)
    started = time.perf_counter()
    subprocess.run([sys.executable, TOOL, "--batch", output, "--workers", str(workers), inputs] + PIPELINE,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    seconds = time.perf_counter() - started
    shutil.rmtree(output)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", help="folder of the built module (VESKDLL_MODULE_DIR)")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=2, help="pairs of runs of each setting")
    arguments = parser.parse_args()
    environment = dict(os.environ)
    if arguments.module_dir:
        environment["VESKDLL_MODULE_DIR"] = os.path.abspath(arguments.module_dir)

    folder = tempfile.mkdtemp(prefix="veskdll-batch-")
    try:
        inputs, output = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.makedirs(inputs)
        write_inputs(inputs, arguments.count, arguments.size)
        best = {1: float("inf"), arguments.workers: float("inf")}
        for _ in range(arguments.rounds):
            for workers in (1, arguments.workers, arguments.workers, 1):
                best[workers] = min(best[workers], time_batch(inputs, output, workers, environment))
    finally:
        shutil.rmtree(folder)

    megapixels = arguments.count * arguments.size ** 2 / 1e6
    print("batch: %d images of %d x %d, %s (best of %d runs each)"
          % (arguments.count, arguments.size, arguments.size, " ".join(PIPELINE), 2 * arguments.rounds))
    print("| workers | seconds | images/s | MP/s | speed-up |")
    print("|---|---|---|---|---|")
    for workers in sorted(best):
        seconds = best[workers]
        print("| %d | %.2f | %.1f | %.0f | %.2fx |" % (workers, seconds, arguments.count / seconds,
                                                      megapixels / seconds, best[1] / seconds))


if __name__ == "__main__":
    main()
