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

Targets: 24000 x 24000 within 512 MB of peak resident memory (vesk.dask and
the tool) and no slower than vips on the same file; 50000 x 50000 (--large, minutes) within 512 MB.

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
TARGET_PEAK = 512 * MEGABYTE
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


# --- the children ----------------------------------------------------------------------------


def tiles_of(size):
    """A photograph-like image in row-major 512 x 512 tiles: shading, a disc
    and bars with edges, and noise; made per tile from the coordinates."""
    import numpy as np
    noise = np.random.RandomState(1).randint(0, 12, (TILE, TILE)).astype(np.int16)
    for top in range(0, size, TILE):
        rows = np.arange(top, top + TILE, dtype=np.int64)
        for left in range(0, size, TILE):
            cols = np.arange(left, left + TILE, dtype=np.int64)
            shade = (60 + (100 * (rows[:, None] + cols[None, :])) // (2 * size)).astype(np.int16)
            disc = np.add.outer((rows - size // 2) ** 2, (cols - size // 3) ** 2) < (size // 5) ** 2
            bars = ((cols // max(1, size // 32)) % 2 * 25).astype(np.int16)
            yield np.clip(shade + disc * np.int16(70) + bars[None, :] + noise, 0, 255).astype(np.uint8)


def write_input(path, size):
    import numpy as np
    import tifffile
    tifffile.imwrite(path, tiles_of(size), shape=(size, size), dtype=np.uint8, tile=(TILE, TILE), bigtiff=True)


def run_vesk(source, target):
    import vesk.dask as vd
    started = time.perf_counter()
    vd.imwrite(target, pipeline(vd, vd.imread(source)))
    return time.perf_counter() - started


def check_bytes(folder, size):
    """The vesk.dask file output against the whole-image vesk pipeline, and its
    blocks against the file's tiles: blocks of 1000 (not multiples of 512)."""
    import numpy as np
    import tifffile
    import vesk
    import vesk.dask as vd
    source, target = os.path.join(folder, "check-in.tif"), os.path.join(folder, "check-out.tif")
    write_input(source, size)
    vd.imwrite(target, pipeline(vd, vd.imread(source, chunks=1000)))
    same = np.array_equal(tifffile.imread(target), whole_pipeline(vesk, tifffile.imread(source)))
    os.unlink(source)
    os.unlink(target)
    return same


def child(arguments):
    if arguments.child == "write":
        return write_input(arguments.source, arguments.size)
    if arguments.child == "check":
        return print(json.dumps({"same": check_bytes(arguments.folder, arguments.size)}))
    if arguments.child == "versions":
        import dask
        import tifffile
        return print("Python %s, dask %s, tifffile %s" % (sys.version.split()[0], dask.__version__,
                                                          tifffile.__version__))
    print(json.dumps({"inner": run_vesk(arguments.source, arguments.target)}))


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


def run_method(method, source, target, folder, environment):
    if method == "vips":
        seconds, peak = 0.0, 0
        for step in vips_steps(source, target, folder):
            step_seconds, step_peak, _ = measure(step, environment)
            seconds, peak = seconds + step_seconds, max(peak, step_peak)
        for name in "abcd":
            os.unlink(os.path.join(folder, name + ".v"))
        return seconds, peak, None
    if method == "veskdll-tool":
        steps = ["equalize", "smooth:%d" % SMOOTH_ARGUMENT, "sobel", "threshold:%d" % THRESHOLD, "dilate"]
        seconds, peak, _ = measure([sys.executable, "-m", "vesk_tool", source, target] + steps, environment)
        return seconds, peak, None
    me = [sys.executable, os.path.abspath(__file__)]
    seconds, peak, output = measure(me + ["--child", "vesk", "--source", source, "--target", target], environment)
    return seconds, peak, json.loads(output)["inner"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module-dir", help="folder of the built package (VESKDLL_MODULE_DIR)")
    parser.add_argument("--size", type=int, action="append", help="image side (default 24000)")
    parser.add_argument("--large", action="store_true", help="also 50000 x 50000 (minutes)")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of both settings (in A, B, B, A order)")
    parser.add_argument("--folder", default=tempfile.gettempdir(), help="where the files go (several GB)")
    parser.add_argument("--check-size", type=int, default=3000, help="side of the same-bytes check's file")
    parser.add_argument("--child", choices=["vesk", "write", "check", "versions"], help=argparse.SUPPRESS)
    parser.add_argument("--source", help=argparse.SUPPRESS)
    parser.add_argument("--target", help=argparse.SUPPRESS)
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
    folder = tempfile.mkdtemp(prefix="veskdll-files-", dir=arguments.folder)
    try:
        output = subprocess.run(me + ["--child", "check", "--size", str(arguments.check_size), "--folder", folder],
                                env=environment, capture_output=True, text=True, check=True).stdout
        same = json.loads(output)["same"]
        print(f"\n{arguments.check_size}x{arguments.check_size}, blocks of 1000: the vesk.dask file holds the "
              f"whole-image vesk pipeline's bytes: {'yes' if same else 'NO'}")
        print("\n| image | method | time (s) | inside the child (s) | peak resident (MB) | targets |")
        print("|---|---|---|---|---|---|")
        for size in sizes:
            source = os.path.join(folder, "in.tif")
            subprocess.run(me + ["--child", "write", "--source", source, "--size", str(size)], env=environment,
                           check=True)
            best = {}
            for round_index in range(arguments.rounds):
                for method in methods if round_index % 2 == 0 else methods[::-1]:
                    target = os.path.join(folder, "out-%s.tif" % method.replace(".", ""))
                    result = run_method(method, source, target, folder, environment)
                    best[method] = min(best.get(method, result), result, key=lambda r: r[0])
                    os.unlink(target)
            os.unlink(source)
            for method in methods:
                seconds, peak, inner = best[method]
                verdict = ""
                if method != "vips":
                    verdict = "peak %s 512 MB" % ("within" if peak <= TARGET_PEAK else "OVER")
                    if method == "vesk.dask" and size == 24000 and "vips" in best:
                        verdict += ", %s than vips" % ("no slower" if seconds <= best["vips"][0] else "SLOWER")
                print("| %dx%d | %s | %.1f | %s | %d | %s |" % (size, size, method, seconds,
                                                            "%.1f" % inner if inner else "", peak // MEGABYTE,
                                                            verdict))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
