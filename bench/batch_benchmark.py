"""Times the command-line tool's batch mode against a plain Python loop of
cv2.imread, the same vesk calls and cv2.imwrite, side by side in one run;
weighs the PNG levels; and times the PGM codec against plain reads and writes
of the same bytes.

Batch: COUNT images of SIZE x SIZE (one file linked under COUNT names, so
the page cache holds one copy), as PGM and as PNG (written by Pillow at its
default level), through smooth (5 x 5), sobel and threshold. Each program is
a process of its own: the loop, the tool with 1 worker and with WORKERS
workers, in turns, each keeping its best time, since successive processes on
these machines alternate between a faster and a slower state. Two times are
kept: the whole process (the interpreter's start and the imports included,
for the loop as for the tool), and the work alone (the loop's own clock; the
time in the tool's summary, which starts after its imports and includes
starting its workers). Files go to the temporary folder: TMPDIR=/dev/shm
leaves the disk out.

    python3 bench/batch_benchmark.py --module-dir build/py3 [--count 40] [--size 2048] [--workers 2]
        [--rounds 2] [--pgm-side 20000]
"""
import argparse
import io
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

# A plain loop over the files, as one would write it with OpenCV; prints its
# own time without the interpreter's start and the imports.
CV2_LOOP = """
import os, sys, time
import cv2, vesk
source, target, extension, smooth = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
started = time.perf_counter()
for name in sorted(os.listdir(source)):
    image = cv2.imread(os.path.join(source, name), cv2.IMREAD_GRAYSCALE)
    result = vesk.threshold(vesk.sobel(vesk.smooth(image, smooth)), 60)
    cv2.imwrite(os.path.join(target, os.path.splitext(name)[0] + extension), result)
print(time.perf_counter() - started)
"""


def smooth_argument():
    """smooth's argument for a 5 x 5 window: the window's side, or its area
    where the parameter is still the divisor kernelsize."""
    from vesk_tool import operations
    (param,) = operations.find_operation("smooth").params[:1]
    return 25 if param.name == "kernelsize" else 5


def gradient(size):
    """A noisy gradient, each row the same."""
    noise = np.random.RandomState(1).randint(0, 16, size)
    row = np.minimum(255, np.arange(size) * 256 // size + noise).astype(np.uint8)
    return np.tile(row, (size, 1))


def write_inputs(folder, image, extension, count):
    from PIL import Image
    os.makedirs(folder)
    first = os.path.join(folder, "image000" + extension)
    Image.fromarray(image).save(first)
    for index in range(1, count):
        os.link(first, os.path.join(folder, "image%03d%s" % (index, extension)))


def timed(command, environment, output):
    """Seconds from the command's start to its end, the processor time of
    all its processes (user and system), and what it printed."""
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment,
                          universal_newlines=True)
    seconds = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(output)
    return seconds, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, done.stdout


def batch_table(arguments, environment, folder, smooth):
    pipeline = ["smooth:%d" % smooth, "sobel", "threshold:60"]
    image = gradient(arguments.size)
    rows = []
    for extension in (".pgm", ".png"):
        inputs, output = os.path.join(folder, "in" + extension), os.path.join(folder, "out")
        write_inputs(inputs, image, extension, arguments.count)
        runs = {
            "loop": [sys.executable, "-c", CV2_LOOP, inputs, output, extension, str(smooth)],
            1: [sys.executable, "-m", "vesk_tool", "--batch", output, "--workers", "1", inputs] + pipeline,
            arguments.workers: [sys.executable, "-m", "vesk_tool", "--batch", output, "--workers",
                                str(arguments.workers), inputs] + pipeline,
        }
        best = {name: float("inf") for name in runs}
        work = {name: float("inf") for name in runs}
        processor = {name: float("inf") for name in runs}
        for _ in range(arguments.rounds):
            for name in ("loop", 1, arguments.workers, arguments.workers, 1, "loop"):
                seconds, cpu, printed = timed(runs[name], environment, output)
                best[name] = min(best[name], seconds)
                processor[name] = min(processor[name], cpu)
                work[name] = min(work[name], float(printed) if name == "loop" else
                                 float(re.search(r"input\(s\), ([\d.]+) s on", printed).group(1)))
        shutil.rmtree(inputs)
        rows.append((extension, best, work, processor))

    print("batch: %d images of %d x %d, %s (best of %d runs each; ms per image: the whole process, "
          "and in brackets the work alone)" % (arguments.count, arguments.size, arguments.size, " ".join(pipeline),
                                               2 * arguments.rounds))
    print("| format | cv2 loop | tool, 1 worker | tool / loop | tool, %d workers | speed-up |" % arguments.workers)
    print("|---|---|---|---|---|---|")
    for extension, best, work, _ in rows:
        cells = {name: "%.1f (%.1f)" % (1e3 * best[name] / arguments.count, 1e3 * work[name] / arguments.count)
                 for name in best}
        print("| %s | %s | %s | %.2f (%.2f) | %s | %.2fx (%.2fx) |" % (
            extension[1:].upper(), cells["loop"], cells[1], best[1] / best["loop"], work[1] / work["loop"],
            cells[arguments.workers], best[1] / best[arguments.workers], work[1] / work[arguments.workers]))
    # On a machine that others share, the wall clock shows how much processor
    # the run got; the processor time shows what the workers add.
    print()
    print("processor time, user + system of all the run's processes (ms per image; best of %d runs)"
          % (2 * arguments.rounds))
    print("| format | cv2 loop | tool, 1 worker | tool, %d workers | %d x time(1) / time(%d) |"
          % ((arguments.workers,) * 3))
    print("|---|---|---|---|---|")
    for extension, _, _, processor in rows:
        per_image = {name: 1e3 * seconds / arguments.count for name, seconds in processor.items()}
        print("| %s | %.1f | %.1f | %.1f | %.2fx |" % (
            extension[1:].upper(), per_image["loop"], per_image[1], per_image[arguments.workers],
            arguments.workers * processor[1] / processor[arguments.workers]))
    print("load average at the end: %.1f" % os.getloadavg()[0])


def best_of(function, repeats):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        value = function()
        times.append(time.perf_counter() - started)
    return min(times), value


def png_table(size, smooth):
    """The tool's PNG writer at each zlib level, Pillow's at its default and
    at level 1, and OpenCV's default, on the batch's result and on a gray image."""
    import cv2
    import vesk
    from PIL import Image
    from vesk_tool import files
    photo = cv2.GaussianBlur(np.random.RandomState(0).randint(0, 256, (size, size)).astype(np.uint8), (0, 0), 3)
    photo = cv2.normalize(photo, None, 0, 255, cv2.NORM_MINMAX)
    images = [("batch result (2 levels)", vesk.threshold(vesk.sobel(vesk.smooth(gradient(size), smooth)), 60)),
              ("blurred noise (gray)", photo)]

    def tool(image, level):
        buffer = io.BytesIO()
        files.write_png(buffer, image, level)
        return buffer.getbuffer().nbytes

    def pillow(image, level):
        buffer = io.BytesIO()
        Image.fromarray(image).save(buffer, format="PNG", compress_level=level)
        return buffer.getbuffer().nbytes

    writers = [("tool, level %d" % level, lambda image, level=level: tool(image, level)) for level in range(10)]
    writers += [("Pillow, level 1", lambda image: pillow(image, 1)), ("Pillow, default (6)", lambda image: pillow(image, 6)),
                ("OpenCV, default", lambda image: cv2.imencode(".png", image)[1].size)]
    print()
    print("PNG writers, %d x %d (best of 3)" % (size, size))
    print("| writer | %s |" % " | ".join("%s: ms | kB" % name for name, _ in images))
    print("|---|%s" % ("---|---|" * len(images)))
    for label, write in writers:
        cells = []
        for _, image in images:
            seconds, nbytes = best_of(lambda: write(image), 3)
            cells.append("%.1f | %.0f" % (1e3 * seconds, nbytes / 1e3))
        print("| %s | %s |" % (label, " | ".join(cells)))


def pgm_table(folder, side):
    """The tool's PGM reader on an 8-bit and a 16-bit file and its writer,
    against reading and writing the same bytes into and from memory."""
    from vesk_tool import files
    rows = []

    def read_plain(path):
        size = os.path.getsize(path)
        buffer = np.empty(size, np.uint8)  # numpy's allocation, as the tool's
        with open(path, "rb", buffering=0) as handle:
            view, done = memoryview(buffer), 0
            while done < size:
                done += handle.readinto(view[done:])
        return buffer

    for label, samples, maxval in [("read 8-bit", lambda: np.random.RandomState(2).randint(0, 256, (side, side)), 255),
                                   ("read 16-bit, maxval 4095",
                                    lambda: np.random.RandomState(2).randint(0, 4096, (side, side)), 4095)]:
        path = os.path.join(folder, "in.pgm")
        with open(path, "wb") as handle:
            handle.write(b"P5\n%d %d\n%d\n" % (side, side, maxval))
            handle.write(samples().astype(">u2" if maxval > 255 else np.uint8).data)
        read_plain(path)  # into the page cache
        plain, _ = best_of(lambda: read_plain(path), 3)
        tool, (image, _) = best_of(lambda: files.read_image(path), 3)
        rows.append((label, os.path.getsize(path), plain, tool))
        os.remove(path)

    output = os.path.join(folder, "out.pgm")

    def write_plain():
        with open(output, "wb") as handle:
            handle.write(b"P5\n%d %d\n255\n" % (side, side))
            handle.write(image.data)
        os.remove(output)

    def write_tool():
        files.write_image(image, output, files.temporary_path(folder, "0" * 16))
        os.remove(output)

    plain, _ = best_of(write_plain, 3)
    tool, _ = best_of(write_tool, 3)
    rows.append(("write 8-bit", image.nbytes, plain, tool))
    print()
    print("PGM, %d x %d (best of 3; the file in the page cache)" % (side, side))
    print("| | bytes | plain read or write | tool | tool / plain |")
    print("|---|---|---|---|---|")
    for label, size, plain, tool in rows:
        print("| %s | %d | %.2f s | %.2f s | %.2f |" % (label, size, plain, tool, tool / plain))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", help="folder of the built packages (VESKDLL_MODULE_DIR)")
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=2, help="pairs of runs of each setting")
    parser.add_argument("--pgm-side", type=int, default=20000, help="side of the PGM codec's image (0: leave out)")
    arguments = parser.parse_args()
    environment = dict(os.environ)
    if arguments.module_dir:
        module_dir = os.path.abspath(arguments.module_dir)
        sys.path.insert(0, module_dir)
        environment["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, environment.get("PYTHONPATH")]))
    smooth = smooth_argument()
    folder = tempfile.mkdtemp(prefix="veskdll-batch-")
    try:
        batch_table(arguments, environment, folder, smooth)
        png_table(arguments.size, smooth)
        if arguments.pgm_side:
            pgm_table(folder, arguments.pgm_side)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
