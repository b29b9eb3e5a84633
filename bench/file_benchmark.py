"""File benchmark: a tiled BigTIFF through equalize, a 5x5 box mean, Sobel,
threshold 40 and a cross dilation to a tiled BigTIFF, with vesk.dask (imread,
the pipeline, imwrite, on the threaded scheduler), with veskdll-tool (whose
tiled path does the same) and with the vips command-line tool (one command
per step, through .v files, the last one writing the BigTIFF).

Every run is a child process; its wall time (interpreter start and imports
included) and peak resident size (ru_maxrss from wait4) are reported, for
vips the sum of its commands' times and the largest of their peaks. Settings
run in the order A, B, B, A, ... and keep their best time, since successive
processes on these machines alternate between a faster and a slower state.
The input is written by tifffile in 512 x 512 tiles, as a scanner's file
would be. Before the timings, a smaller file checks that the vesk.dask output
holds the same bytes as the whole-image vesk pipeline.

Beside the 8-bit file, a 16-bit one (uint16, its 8-bit levels in the high
byte and noise in the low one) goes from file to file too, through the five
steps once every one of them takes uint16 images, until then read and
written only (the table's row says which); the same read and write of the
8-bit file is the per-byte reference.

Targets: 24000 x 24000 within 512 MB of peak resident memory (vesk.dask and
the tool) and no slower than vips on the same file; 50000 x 50000 (--large, minutes) within 512 MB.
16-bit, 24000 x 24000: within 1024 MB and no slower per byte than the 8-bit run of the same steps.

    python3 bench/file_benchmark.py --module-dir build/py3 [--large] [--rounds 2] [--folder /tmp]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from children import child_environment, measure

MEGABYTE = 1 << 20
TARGET_PEAK = {"uint8": 512 * MEGABYTE, "uint16": 1024 * MEGABYTE}
FIVE_STEPS, READ_WRITE = "five steps", "read and write"
TILE = 512
THRESHOLD = 40
BOX_SIDE = 5
# smooth's size is the window's side.
SMOOTH_ARGUMENT = BOX_SIDE


def smooth_box(vd, img):
    return vd.smooth(img, SMOOTH_ARGUMENT)


def pipeline(vd, img):
    return vd.dilate(vd.threshold(vd.sobel(smooth_box(vd, vd.equalize(img))), THRESHOLD))


def whole_pipeline(vesk, img):
    return vesk.dilate(vesk.threshold(vesk.sobel(vesk.smooth(vesk.equalize(img), SMOOTH_ARGUMENT)), THRESHOLD))


def wide_steps():
    """The steps of the 16-bit run: the five if every one of them takes a uint16 image, else none."""
    import numpy as np
    import vesk
    try:
        whole_pipeline(vesk, np.zeros((8, 8), np.uint16))
    except TypeError:  # an operation that takes 8 bits only
        return READ_WRITE
    return FIVE_STEPS


# --- the children ----------------------------------------------------------------------------


def tiles_of(size, dtype="uint8"):
    """A photograph-like image in row-major 512 x 512 tiles: shading, a disc
    and bars with edges, and noise; made per tile from the coordinates. In
    16 bits the same levels in the high byte, noise in the low one."""
    import numpy as np
    noise = np.random.RandomState(1).randint(0, 12, (TILE, TILE)).astype(np.int16)
    low = np.random.RandomState(2).randint(0, 256, (TILE, TILE)).astype(np.uint16)
    for top in range(0, size, TILE):
        rows = np.arange(top, top + TILE, dtype=np.int64)
        for left in range(0, size, TILE):
            cols = np.arange(left, left + TILE, dtype=np.int64)
            shade = (60 + (100 * (rows[:, None] + cols[None, :])) // (2 * size)).astype(np.int16)
            disc = np.add.outer((rows - size // 2) ** 2, (cols - size // 3) ** 2) < (size // 5) ** 2
            bars = ((cols // max(1, size // 32)) % 2 * 25).astype(np.int16)
            levels = np.clip(shade + disc * np.int16(70) + bars[None, :] + noise, 0, 255).astype(np.uint8)
            yield levels if dtype == "uint8" else (levels.astype(np.uint16) << 8) | low


def write_input(path, size, dtype):
    import tifffile
    tifffile.imwrite(path, tiles_of(size, dtype), shape=(size, size), dtype=dtype, tile=(TILE, TILE), bigtiff=True)


def run_vesk(source, target, steps):
    import vesk.dask as vd
    started = time.perf_counter()
    img = vd.imread(source)
    vd.imwrite(target, pipeline(vd, img) if steps == FIVE_STEPS else img)
    return time.perf_counter() - started


def check_bytes(folder, size, dtype, steps):
    """The vesk.dask file output against the whole-image vesk steps, and its
    blocks against the file's tiles: blocks of 1000 (not multiples of 512)."""
    import numpy as np
    import tifffile
    import vesk
    import vesk.dask as vd
    source, target = os.path.join(folder, "check-in.tif"), os.path.join(folder, "check-out.tif")
    write_input(source, size, dtype)
    img = vd.imread(source, chunks=1000)
    vd.imwrite(target, pipeline(vd, img) if steps == FIVE_STEPS else img)
    whole = tifffile.imread(source)
    same = np.array_equal(tifffile.imread(target), whole_pipeline(vesk, whole) if steps == FIVE_STEPS else whole)
    os.unlink(source)
    os.unlink(target)
    return same


def child(arguments):
    if arguments.child == "write":
        return write_input(arguments.source, arguments.size, arguments.dtype)
    if arguments.child == "steps":
        return print(wide_steps())
    if arguments.child == "check":
        return print(json.dumps({"same": check_bytes(arguments.folder, arguments.size, arguments.dtype,
                                                     arguments.steps)}))
    if arguments.child == "versions":
        import dask
        import tifffile
        return print("Python %s, dask %s, tifffile %s" % (sys.version.split()[0], dask.__version__,
                                                          tifffile.__version__))
    print(json.dumps({"inner": run_vesk(arguments.source, arguments.target, arguments.steps)}))


# --- the parent ---------------------------------------------------------------------------


def vips_steps(source, target, folder):
    box = os.path.join(folder, "box.mat")
    with open(box, "w") as handle:
        handle.write("%d %d %d 0\n" % (BOX_SIDE, BOX_SIDE, BOX_SIDE * BOX_SIDE))
        handle.write(("1 " * BOX_SIDE + "\n") * BOX_SIDE)
    cross = os.path.join(folder, "cross.mat")
    with open(cross, "w") as handle:
        handle.write("3 3\n128 255 128\n255 255 255\n128 255 128\n")
    a, b, c, d = (os.path.join(folder, name + ".v") for name in "abcd")
    out = f"{target}[tile,tile-width={TILE},tile-height={TILE},bigtiff]"
    return [["vips", "hist_equal", source, a], ["vips", "conv", a, b, box, "--precision", "integer"],
            ["vips", "sobel", b, c], ["vips", "relational_const", c, d, "more", str(THRESHOLD)],
            ["vips", "morph", d, out, cross, "dilate"]]


def run_method(method, source, target, folder, environment, steps):
    if method == "vips":
        seconds, peak = 0.0, 0
        for step in vips_steps(source, target, folder):
            step_seconds, step_peak, _ = measure(step, environment)
            seconds, peak = seconds + step_seconds, max(peak, step_peak)
        for name in "abcd":
            os.unlink(os.path.join(folder, name + ".v"))
        return seconds, peak, None
    if method == "veskdll-tool":
        words = ["equalize", "smooth:%d" % SMOOTH_ARGUMENT, "sobel", "threshold:%d" % THRESHOLD, "dilate"]
        seconds, peak, _ = measure([sys.executable, "-m", "vesk_tool", source, target]
                                   + (words if steps == FIVE_STEPS else []), environment)
        return seconds, peak, None
    me = [sys.executable, os.path.abspath(__file__)]
    seconds, peak, output = measure(me + ["--child", "vesk", "--source", source, "--target", target,
                                          "--steps", steps], environment)
    return seconds, peak, json.loads(output)["inner"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", help="folder of the built package (VESKDLL_MODULE_DIR)")
    parser.add_argument("--size", type=int, action="append", help="image side (default 24000)")
    parser.add_argument("--large", action="store_true", help="also 50000 x 50000 (minutes)")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of both settings (in A, B, B, A order)")
    parser.add_argument("--folder", default=tempfile.gettempdir(), help="where the files go (several GB)")
    parser.add_argument("--check-size", type=int, default=3000, help="side of the same-bytes check's file")
    parser.add_argument("--no-16-bit", dest="wide", action="store_false", help="the 8-bit file only")
    parser.add_argument("--child", choices=["vesk", "write", "check", "versions", "steps"], help=argparse.SUPPRESS)
    parser.add_argument("--source", help=argparse.SUPPRESS)
    parser.add_argument("--target", help=argparse.SUPPRESS)
    parser.add_argument("--dtype", default="uint8", help=argparse.SUPPRESS)
    parser.add_argument("--steps", default=FIVE_STEPS, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        arguments.size = arguments.size[0] if arguments.size else None
        return child(arguments)

    environment = child_environment(arguments.module_dir)
    methods = ["vesk.dask", "veskdll-tool"] + (["vips"] if shutil.which("vips") else [])
    sizes = arguments.size or [24000]
    if arguments.large and 50000 not in sizes:
        sizes.append(50000)
    me = [sys.executable, os.path.abspath(__file__)]
    versions = subprocess.run(me + ["--child", "versions"], env=environment, capture_output=True, text=True,
                              check=True).stdout.strip()
    vips = subprocess.run(["vips", "--version"], capture_output=True, text=True).stdout.strip() if "vips" in methods \
        else "no vips"
    print("file benchmark, %s, %s, %s, %d CPUs" % (time.strftime("%Y-%m-%d"), versions, vips,
                                                  len(os.sched_getaffinity(0))))
    wide = subprocess.run(me + ["--child", "steps"], env=environment, capture_output=True, text=True,
                          check=True).stdout.strip() if arguments.wide else None
    # (dtype, steps, methods): the 8-bit five steps against vips; with 16 bits, the 16-bit
    # run and the 8-bit run of the same steps, its per-byte reference.
    runs = [("uint8", FIVE_STEPS, methods)]
    if wide:
        if wide != FIVE_STEPS:
            runs.append(("uint8", wide, methods[:2]))
        runs.append(("uint16", wide, methods[:2]))
    folder = tempfile.mkdtemp(prefix="veskdll-files-", dir=arguments.folder)
    try:
        print()
        for dtype, steps, _ in runs:
            output = subprocess.run(me + ["--child", "check", "--size", str(arguments.check_size), "--folder", folder,
                                          "--dtype", dtype, "--steps", steps],
                                    env=environment, capture_output=True, text=True, check=True).stdout
            same = json.loads(output)["same"]
            print(f"{arguments.check_size}x{arguments.check_size} {dtype}, {steps}, blocks of 1000: the vesk.dask "
                  f"file holds the whole-image bytes: {'yes' if same else 'NO'}")
        if wide == READ_WRITE:
            print("16 bits: read and written only, since the five steps' operations take 8-bit images so far")
        print("\n| image | samples | steps | method | time (s) | inside the child (s) | peak resident (MB) | targets |")
        print("|---|---|---|---|---|---|---|---|")
        for size in sizes:
            best = {}
            for dtype, steps, run_methods in runs:
                source = os.path.join(folder, "in.tif")
                subprocess.run(me + ["--child", "write", "--source", source, "--size", str(size), "--dtype", dtype],
                               env=environment, check=True)
                for round_index in range(arguments.rounds):
                    for method in run_methods if round_index % 2 == 0 else run_methods[::-1]:
                        target = os.path.join(folder, "out-%s.tif" % method.replace(".", ""))
                        result = run_method(method, source, target, folder, environment, steps)
                        key = (dtype, steps, method)
                        best[key] = min(best.get(key, result), result, key=lambda r: r[0])
                        os.unlink(target)
                os.unlink(source)
            for (dtype, steps, method), (seconds, peak, inner) in best.items():
                verdict = ""
                if method != "vips":
                    verdict = "peak %s %d MB" % ("within" if peak <= TARGET_PEAK[dtype] else "OVER",
                                                 TARGET_PEAK[dtype] // MEGABYTE)
                    if method == "vesk.dask" and size == 24000 and (dtype, steps, "vips") in best:
                        vips_seconds = best[(dtype, steps, "vips")][0]
                        verdict += ", %s than vips" % ("no slower" if seconds <= vips_seconds else "SLOWER")
                    if dtype == "uint16":  # twice the bytes of the 8-bit run of the same steps
                        narrow = best[("uint8", steps, method)][0]
                        verdict += ", %.2fx the 8-bit time per byte (%s)" % (
                            seconds / 2 / narrow, "no slower" if seconds <= 2 * narrow else "SLOWER")
                print("| %dx%d | %s | %s | %s | %.1f | %s | %d | %s |" % (
                    size, size, dtype, steps, method, seconds, "%.1f" % inner if inner else "", peak // MEGABYTE,
                    verdict))
    finally:
        shutil.rmtree(folder)

if __name__ == "__main__":
    main()
