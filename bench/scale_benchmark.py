"""Scale table: one large image through smooth 5x5, Sobel and HistogramEqualize,
with vesk.dask on the threaded scheduler, one whole-image vesk call (one thread
and the default count), OpenCV calls inside dask.array.map_overlap, and the
vips command-line tool.

Every measurement runs in its own child process, whose peak resident size
(ru_maxrss, from wait4) is reported beside its wall time. The Python children
load the image first and time the operation alone (the result computed into
memory), best of --repeat runs; a vips run is the whole command, reading the PGM and writing its own
.v format, so it also pays for one read and one write of the image (the
`vips copy` line gives that cost). Settings run in the order A, B, ..., B, A
per round and keep their best time, since successive processes on these
machines alternate between a faster and a slower state. Files go to the
temporary folder; TMPDIR=/dev/shm keeps the disk out.

    python3 bench/scale_benchmark.py --module-dir build/py3 [--large] [--rounds 2] [--chunk 2048]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from children import child_environment, measure as run_child

OPERATIONS = ["smooth:5", "sobel", "equalize"]
METHODS = ["vesk.dask threads", "vesk whole, 1 thread", "vesk whole, default threads", "OpenCV map_overlap",
           "vips"]
SMOOTH_SIDE = 5


# --- the children ----------------------------------------------------------------------------


def read_pgm(path):
    import numpy as np
    with open(path, "rb") as handle:
        header = handle.read(64)
    magic, cols, rows, maxval = header.split(maxsplit=4)[:4]
    assert magic == b"P5" and maxval == b"255"
    offset = len(b"P5\n%s %s\n255\n" % (cols, rows))
    return np.fromfile(path, np.uint8, int(rows) * int(cols), offset=offset).reshape(int(rows), int(cols))


def vesk_dask(img, operation, chunk):
    import dask.array as da
    import vesk.dask as vd
    x = da.from_array(img, chunks=chunk, name=False)  # no hashing of the pixels
    if operation == "smooth:5":
        return vd.smooth(x, SMOOTH_SIDE)
    return vd.sobel(x) if operation == "sobel" else vd.equalize(x)


def opencv_dask(img, operation, chunk):
    import cv2
    import dask
    import dask.array as da
    import numpy as np
    cv2.setNumThreads(1)  # Dask runs the tiles in parallel
    x = da.from_array(img, chunks=chunk, name=False)  # no hashing of the pixels
    meta = np.empty((0, 0), np.uint8)
    if operation == "smooth:5":
        return x.map_overlap(lambda t: cv2.blur(t, (SMOOTH_SIDE, SMOOTH_SIDE)), depth=SMOOTH_SIDE // 2,
                             boundary="none", trim=True, dtype=np.uint8, meta=meta)
    if operation == "sobel":
        def magnitude(tile):
            gx, gy = cv2.spatialGradient(tile)
            return cv2.add(cv2.convertScaleAbs(gx), cv2.convertScaleAbs(gy))
        return x.map_overlap(magnitude, depth=1, boundary="none", trim=True, dtype=np.uint8, meta=meta)
    # Equalisation of the whole image: the blocks' histograms, summed, then one table.
    counts = x.map_blocks(lambda b: cv2.calcHist([b], [0], None, [256], [0, 256]).reshape(1, 1, 256),
                          new_axis=2, chunks=(1, 1, 256), dtype=np.float32).sum(axis=(0, 1), dtype=np.float64)
    table = da.from_delayed(
        dask.delayed(lambda c: np.minimum(255, np.cumsum(c) * 255.0 / img.size).astype(np.uint8))(counts),
        (256,), np.uint8)
    return da.blockwise(lambda b, t: cv2.LUT(b, t), "ij", x, "ij", table, "k", concatenate=True, dtype=np.uint8,
                        meta=meta)


def vesk_whole(img, operation):
    import vesk
    if operation == "smooth:5":
        return vesk.smooth(img, SMOOTH_SIDE)
    return vesk.sobel(img) if operation == "sobel" else vesk.equalize(img)


def child(arguments):
    if arguments.child == "write":
        return write_image(arguments.input, arguments.size[0])
    if arguments.child == "versions":
        import cv2
        import dask
        return print("Python %s, dask %s, OpenCV %s" % (sys.version.split()[0], dask.__version__, cv2.__version__))
    if arguments.child != "vesk-whole":
        import cv2  # noqa: F401 - imported before the clock starts
        import dask.array  # noqa: F401
        import vesk.dask  # noqa: F401
    img = read_pgm(arguments.input)
    best = float("inf")
    for _ in range(arguments.repeat):
        started = time.perf_counter()
        if arguments.child == "vesk-whole":
            vesk_whole(img, arguments.operation)
        else:
            build = vesk_dask if arguments.child == "vesk-dask" else opencv_dask
            build(img, arguments.operation, arguments.chunk).compute(scheduler="threads")
        best = min(best, time.perf_counter() - started)
    print(json.dumps({"seconds": best}))


# --- the parent ---------------------------------------------------------------------------


def measure(command, environment):
    """The child's time (the time it reports, where it reports one) and its peak resident bytes."""
    seconds, peak, output = run_child(command, environment)
    if output.strip().startswith(b"{"):
        seconds = json.loads(output)["seconds"]
    return seconds, peak


def write_image(path, size):
    """A photograph-like image: shading, a disc and bars with edges, noise."""
    import numpy as np
    rows = np.arange(size, dtype=np.float32)[:, None]
    cols = np.arange(size, dtype=np.float32)[None, :]
    shade = 60 + 100 * (rows + cols) / (2 * size)
    disc = ((rows - size / 2) ** 2 + (cols - size / 3) ** 2 < (size / 5) ** 2) * 70
    bars = ((cols // max(1, size // 32)) % 2) * 25
    noise = np.random.RandomState(1).randint(0, 12, (size, size)).astype(np.float32)
    img = np.clip(shade + disc + bars + noise, 0, 255).astype(np.uint8)
    with open(path, "wb") as handle:
        handle.write(b"P5\n%d %d\n255\n" % (size, size))
        img.tofile(handle)


def commands(method, operation, image, folder, chunk, repeat, environment):
    me = [sys.executable, os.path.abspath(__file__), "--input", image, "--operation", operation, "--chunk", str(chunk),
          "--repeat", str(repeat)]
    if method == "vesk.dask threads":
        return me + ["--child", "vesk-dask"], environment
    if method == "vesk whole, 1 thread":
        return me + ["--child", "vesk-whole"], dict(environment, VESKDLL_NUM_THREADS="1")
    if method == "vesk whole, default threads":
        return me + ["--child", "vesk-whole"], environment
    if method == "OpenCV map_overlap":
        return me + ["--child", "opencv-dask"], environment
    out = os.path.join(folder, "out.v")
    if operation == "smooth:5":
        matrix = os.path.join(folder, "box.mat")
        with open(matrix, "w") as handle:
            handle.write("%d %d %d 0\n" % (SMOOTH_SIDE, SMOOTH_SIDE, SMOOTH_SIDE ** 2))
            handle.write(("1 " * SMOOTH_SIDE + "\n") * SMOOTH_SIDE)
        return ["vips", "conv", image, out, matrix, "--precision", "integer"], environment
    if operation == "copy":
        return ["vips", "copy", image, out], environment
    return ["vips", "sobel" if operation == "sobel" else "hist_equal", image, out], environment


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", help="folder of the built package (VESKDLL_MODULE_DIR)")
    parser.add_argument("--size", type=int, action="append", help="image side (default 8192)")
    parser.add_argument("--large", action="store_true", help="also 16384 x 16384")
    parser.add_argument("--chunk", type=int, default=4096, help="block side for the Dask runs")
    parser.add_argument("--repeat", type=int, default=3, help="runs inside each Python child, best kept")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of every setting (in A..Z, Z..A order)")
    parser.add_argument("--child", choices=["vesk-dask", "vesk-whole", "opencv-dask", "write", "versions"],
                        help=argparse.SUPPRESS)
    parser.add_argument("--input", help=argparse.SUPPRESS)
    parser.add_argument("--operation", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        return child(arguments)

    environment = child_environment(arguments.module_dir)
    methods = METHODS if shutil.which("vips") else METHODS[:-1]
    sizes = arguments.size or [8192]
    if arguments.large and 16384 not in sizes:
        sizes.append(16384)

    # The parent stays small, since a child's peak resident size starts from its parent's.
    me = [sys.executable, os.path.abspath(__file__)]
    versions = subprocess.run(me + ["--child", "versions"], env=environment, capture_output=True, text=True,
                              check=True).stdout.strip()
    print("scale benchmark, %s, %s, %s, %d CPUs, blocks of %d x %d"
          % (time.strftime("%Y-%m-%d"), versions,
             subprocess.run(["vips", "--version"], capture_output=True, text=True).stdout.strip()
             if "vips" in methods else "no vips", len(os.sched_getaffinity(0)), arguments.chunk, arguments.chunk))
    for size in sizes:
        folder = tempfile.mkdtemp(prefix="veskdll-scale-")
        try:
            image = os.path.join(folder, "in.pgm")
            subprocess.run(me + ["--child", "write", "--input", image, "--size", str(size)], env=environment,
                           check=True)
            best = {}
            for round_index in range(arguments.rounds):
                order = methods if round_index % 2 == 0 else methods[::-1]
                for operation in OPERATIONS:
                    for method in order:
                        command = commands(method, operation, image, folder, arguments.chunk, arguments.repeat,
                                           environment)
                        seconds, peak = measure(*command)
                        key = (operation, method)
                        best[key] = min(best.get(key, (seconds, peak)), (seconds, peak))
            print("\n**%dx%d** (image %d MB; times in s, peak resident MB in brackets)\n" % (size, size, size * size >> 20))
            print("| operation | " + " | ".join(methods) + " | dask / 1 thread |")
            print("|---" * (len(methods) + 2) + "|")
            for operation in OPERATIONS:
                cells = ["%.3f (%d)" % (best[operation, m][0], best[operation, m][1] >> 20) for m in methods]
                speedup = best[operation, "vesk whole, 1 thread"][0] / best[operation, "vesk.dask threads"][0]
                print("| %s | %s | %.2fx |" % (operation, " | ".join(cells), speedup))
            if "vips" in methods:
                seconds, peak = measure(*commands("vips", "copy", image, folder, arguments.chunk, 1, environment))
                print("\n`vips copy` of the same image (read the PGM, write .v): %.3f s (%d MB)" % (seconds, peak >> 20))
            seconds, peak = measure(me + ["--child", "versions"], environment)
            print("A child that only imports numpy, dask and OpenCV: %d MB" % (peak >> 20))
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
