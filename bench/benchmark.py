"""Times every veskdll function next to the peer code a user would write instead.

For each image size it prints two tables, one with everything single-threaded
(veskdll with VESKDLL_NUM_THREADS=1, OpenCV with setNumThreads(1)) and one
with every library at its default threading, then a table of veskdll's
scaling (one thread against its default count) and the time of two Python
threads calling Smooth at once. Each setting runs in a child process, as the
thread count is read once per process; the two settings alternate in order
from size to size. Each table gives the function, veskdll's median time,
the fastest peer's median time (and which peer that was), their ratio, veskdll's
megapixels per second and its time as a multiple of a plain copy of the same
image (one read and one write of every pixel, the memory-bound limit of a
per-pixel operation).

Every candidate runs on its own copy of the input, restored before each
repetition outside the timed region, so an in-place operation never changes
the cost of the next run. Peers write into preallocated outputs where their
interface allows it.

Each table names the kernel path that ran (baseline, avx2 or avx512 on
x86-64). A last table times veskdll alone on every path this processor has,
single-threaded, at 2048x2048 and 4096x4096: each path runs in its own child
process, forced through the environment variable VESKDLL_KERNEL_PATH, in the
order A, B, C, C, B, A, keeping each one's best, since successive processes
here may run in a faster or a slower state.

    python3 bench/benchmark.py --module-dir build/py3 [--sizes 512 2048 4096]
"""
from __future__ import print_function

import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import threading
import time

import numpy as np
import cv2
import scipy.ndimage as ndi
import skimage
import skimage.exposure
import skimage.morphology
from PIL import Image, ImageChops, ImageFilter, ImageOps

SMOOTH_KERNELS = (9, 81)
STRETCH = (60, 190, 20, 235)      # r1, r2, s1, s2
STRETCH_AUTO = (0.05, 100)        # plevel, mindist
THRESHOLD = 128
THRESHOLD2 = (64, 192)
OFFSET = 37
LINSCALE = (3, 7)
CROSS = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], np.uint8)


def photo(size, seed):
    """A gray image with the statistics of a photograph: smooth shading,
    edges at several scales and sensor noise."""
    rng = np.random.RandomState(seed)
    image = np.zeros((size, size), np.float32)
    for cells, weight in ((4, 90.0), (16, 45.0), (64, 20.0)):
        coarse = rng.uniform(-1.0, 1.0, (cells, cells)).astype(np.float32)
        image += weight * cv2.resize(coarse, (size, size), interpolation=cv2.INTER_CUBIC)
    image += rng.normal(0.0, 6.0, (size, size)).astype(np.float32)
    return np.clip(image + 120.0, 0, 255).astype(np.uint8)


def black_and_white(size, seed):
    """Blobs of 255 on 0, as a thresholded photograph gives."""
    return np.where(photo(size, seed) >= 120, 255, 0).astype(np.uint8)


def median_time(run, restore, budget, min_reps, max_reps):
    """Median wall time of run(), restore() called untimed before each repetition."""
    times = []
    start = time.perf_counter()
    while len(times) < max_reps and (len(times) < min_reps or time.perf_counter() - start < budget):
        restore()
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    return float(np.median(times))


class Case(object):
    """One image buffer (or two) kept at its original content between runs."""

    def __init__(self, *images):
        self.originals = images
        self.buffers = [image.copy() for image in images]
        self.pil = [Image.fromarray(image) for image in images]

    def restore(self):
        for buffer, original in zip(self.buffers, self.originals):
            np.copyto(buffer, original)

    def address(self, index=0):
        return self.buffers[index].ctypes.data


def lut(function):
    return np.array([function(level) for level in range(256)], np.uint8)


def stretch_table(r1, r2, s1, s2):
    """The three-segment stretch as a table, for the peers' lookups."""
    def level(x):
        r1_, r2_ = max(r1, 1), max(r2, max(r1, 1))
        if x < r1_:
            v = x * s1 / float(r1_)
        elif x < r2_:
            v = s1 + (x - r1_) * (s2 - s1) / float(max(r2_ - r1_, 1))
        else:
            v = s2 + (x - r2_) * (255 - s2) / float(max(255 - r2_, 1))
        return min(255, max(0, int(v)))
    return lut(level)


def stretch_limits(counts, plevel, mindist):
    counts = np.asarray(counts).ravel()
    peak = int(np.argmax(counts))
    levels = np.arange(256)
    ok = (counts > int(counts[peak] * plevel)) & (np.abs(peak - levels) < mindist)
    found = np.nonzero(ok)[0]
    if len(found) == 0:
        return 0, 0
    r1 = max(int(found[0]) - 1, 0) if peak > 0 else 0
    return r1, int(found[-1]) + 1


def equalize_table(counts, n):
    return np.minimum(np.cumsum(counts) * (255.0 / n), 255).astype(np.uint8)


def functions(vesk, gray, other, bw):
    """(name, case, veskdll call, {peer name: peer call}) for every timed row.

    The names case, src and pil are reused from row to row, so every call binds
    the ones it uses as default arguments when it is made; a plain closure
    would see the last row's buffers when it runs."""
    rows, cols = gray.shape
    n = rows * cols
    rows_ = []

    def add(name, case, mine, peers):
        rows_.append((name, case, mine, peers))

    dst = np.empty_like(gray)
    hist = np.empty((256, 1), np.float32)

    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("Histogram", case, lambda c=case: vesk.Histogram(c.address(), rows, cols), {
        "cv2.calcHist": lambda src=src: cv2.calcHist([src], [0], None, [256], [0, 256], hist=hist),
        "np.bincount": lambda src=src: np.bincount(src.ravel(), minlength=256),
        "PIL histogram": lambda pil=pil: pil.histogram(),
        "skimage histogram": lambda src=src: skimage.exposure.histogram(src, source_range="dtype"),
    })

    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("HistogramEqualize", case, lambda c=case: vesk.HistogramEqualize(c.address(), rows, cols), {
        "cv2.equalizeHist": lambda src=src: cv2.equalizeHist(src, dst),
        "cv2.calcHist+LUT": lambda src=src: cv2.LUT(src, equalize_table(
            cv2.calcHist([src], [0], None, [256], [0, 256], hist=hist).ravel(), n), dst),
        "PIL equalize": lambda pil=pil: ImageOps.equalize(pil),
    })

    table = stretch_table(*STRETCH)
    table_list = table.tolist()
    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("ContrastStretch", case, lambda c=case: vesk.ContrastStretch(c.address(), rows, cols, *STRETCH), {
        "cv2.LUT": lambda src=src: cv2.LUT(src, table, dst),
        "np.take": lambda src=src: np.take(table, src, out=dst),
        "PIL point": lambda pil=pil: pil.point(table_list),
    })

    def cv2_stretch_auto():
        counts = cv2.calcHist([src_auto], [0], None, [256], [0, 256], hist=hist)
        r1, r2 = stretch_limits(counts, *STRETCH_AUTO)
        cv2.LUT(src_auto, stretch_table(r1, r2, 4, 250), dst)

    case = Case(gray)
    src_auto = case.buffers[0]
    add("ContrastStretchAuto", case, lambda c=case: vesk.ContrastStretchAuto(c.address(), rows, cols, *STRETCH_AUTO), {
        "cv2.calcHist+LUT": cv2_stretch_auto,
    })

    threshold_table = lut(lambda p: 0 if p < THRESHOLD else 255)
    mask = np.empty(gray.shape, bool)
    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("Threshold", case, lambda c=case: vesk.Threshold(c.address(), rows, cols, THRESHOLD), {
        "cv2.threshold": lambda src=src: cv2.threshold(src, THRESHOLD - 1, 255, cv2.THRESH_BINARY, dst),
        "cv2.LUT": lambda src=src: cv2.LUT(src, threshold_table, dst),
        "numpy": lambda src=src: (np.greater_equal(src, THRESHOLD, out=mask),
                          np.multiply(mask, 255, out=dst, casting="unsafe")),
        "PIL point": lambda pil=pil: pil.point(threshold_table.tolist()),
    })

    low, high = THRESHOLD2
    threshold2_table = lut(lambda p: 0 if p < low else (255 if p > high else p))
    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    above = np.empty_like(gray)

    def cv2_threshold2(src=src):
        cv2.threshold(src, low - 1, 255, cv2.THRESH_TOZERO, dst)
        cv2.threshold(src, high, 255, cv2.THRESH_BINARY, above)
        cv2.max(dst, above, dst)

    add("Threshold2", case, lambda c=case: vesk.Threshold2(c.address(), rows, cols, low, high), {
        "cv2.threshold+max": cv2_threshold2,
        "cv2.LUT": lambda src=src: cv2.LUT(src, threshold2_table, dst),
        "numpy": lambda src=src: (np.copyto(dst, src), np.putmask(dst, src < low, 0), np.putmask(dst, src > high, 255)),
        "PIL point": lambda pil=pil: pil.point(threshold2_table.tolist()),
    })

    offset_table = lut(lambda p: (p + OFFSET) & 255)
    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("Offset", case, lambda c=case: vesk.Offset(c.address(), rows, cols, OFFSET), {
        "np.add": lambda src=src: np.add(src, np.uint8(OFFSET), out=dst),
        "cv2.LUT": lambda src=src: cv2.LUT(src, offset_table, dst),
        "PIL point": lambda pil=pil: pil.point(offset_table.tolist()),
    })

    a, b = LINSCALE
    linscale_table = lut(lambda p: (a * p + b) & 255)
    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("Linscale", case, lambda c=case: vesk.Linscale(c.address(), rows, cols, a, b), {
        "np.multiply+add": lambda src=src: (np.multiply(src, np.uint8(a), out=dst), np.add(dst, np.uint8(b), out=dst)),
        "cv2.LUT": lambda src=src: cv2.LUT(src, linscale_table, dst),
        "PIL point": lambda pil=pil: pil.point(linscale_table.tolist()),
    })

    case = Case(gray)
    src = case.buffers[0]
    add("Lift", case, lambda c=case: vesk.Lift(c.address(), rows, cols), {
        "cv2.minMaxLoc+add": lambda src=src: cv2.add(src, 255 - int(cv2.minMaxLoc(src)[1]), dst),
        "numpy": lambda src=src: np.add(src, np.uint8(255 - src.max()), out=dst),
    })

    case = Case(gray)
    src, pil = case.buffers[0], case.pil[0]
    add("Max", case, lambda c=case: vesk.Max(c.address(), rows, cols), {
        "cv2.minMaxLoc": lambda src=src: cv2.minMaxLoc(src),
        "np.max": lambda src=src: src.max(),
        "PIL getextrema": lambda pil=pil: pil.getextrema(),
    })

    for name, op, cv2_op, np_op, pil_op in (
            ("Add", None, cv2.add, None, ImageChops.add),
            ("Subtract", None, cv2.subtract, None, ImageChops.subtract),
            ("SubtractEx", None, cv2.absdiff, None, ImageChops.difference),
            ("Op xor", "xor", cv2.bitwise_xor, np.bitwise_xor, ImageChops.logical_xor)):
        case = Case(gray, other)
        first, second = case.buffers
        function = getattr(vesk, name.split()[0])
        if op is None:
            mine = (lambda f=function, c=case: f(c.address(0), rows, cols, c.address(1), rows, cols))
        else:
            mine = (lambda f=function, c=case, o=op: f(c.address(0), rows, cols, c.address(1), rows, cols, o))
        peers = {"cv2." + cv2_op.__name__: (lambda f=cv2_op, x=first, y=second: f(x, y, dst))}
        if np_op is not None:
            peers["np." + np_op.__name__] = (lambda f=np_op, x=first, y=second: f(x, y, out=dst))
        if op is None:
            peers["PIL ImageChops." + pil_op.__name__] = (lambda f=pil_op, x=case.pil[0], y=case.pil[1]: f(x, y))
        add(name, case, mine, peers)

    case = Case(gray)
    src = case.buffers[0]
    gx, gy = np.empty(gray.shape, np.int16), np.empty(gray.shape, np.int16)
    ax, ay = np.empty_like(gray), np.empty_like(gray)

    def cv2_sobel(src=src):
        cv2.Sobel(src, cv2.CV_16S, 1, 0, gx, 3)
        cv2.Sobel(src, cv2.CV_16S, 0, 1, gy, 3)
        cv2.convertScaleAbs(gx, ax)
        cv2.convertScaleAbs(gy, ay)
        cv2.add(ax, ay, dst)

    def cv2_gradient(src=src):
        cv2.spatialGradient(src, gx, gy)
        cv2.convertScaleAbs(gx, ax)
        cv2.convertScaleAbs(gy, ay)
        cv2.add(ax, ay, dst)

    def scipy_sobel(src=src):
        ndi.sobel(src, 1, output=gx)
        ndi.sobel(src, 0, output=gy)
        np.abs(gx, out=gx)
        np.abs(gy, out=gy)
        np.add(gx, gy, out=gx)
        np.minimum(gx, 255, out=gx)
        np.copyto(dst, gx, casting="unsafe")

    add("Sobel", case, lambda c=case: vesk.Sobel(c.address(), rows, cols), {
        "cv2.Sobel x2+abs+add": cv2_sobel,
        "cv2.spatialGradient+abs+add": cv2_gradient,
        "scipy.ndimage.sobel": scipy_sobel,
    })

    for kernel in SMOOTH_KERNELS:
        side = int(round(kernel ** 0.5))
        case = Case(gray)
        src, pil = case.buffers[0], case.pil[0]
        add("Smooth k=%d" % kernel, case, lambda c=case, k=kernel: vesk.Smooth(c.address(), rows, cols, k), {
            "cv2.blur": lambda s=side, x=src: cv2.blur(x, (s, s), dst),
            "scipy uniform_filter": lambda s=side, x=src: ndi.uniform_filter(x, s, output=dst),
            "PIL BoxBlur": lambda s=side, x=pil: x.filter(ImageFilter.BoxBlur(s // 2)),
        })

    blurred, detail = np.empty_like(gray), np.empty_like(gray)
    for kernel in SMOOTH_KERNELS:
        side = int(round(kernel ** 0.5))
        case = Case(gray)
        src, pil = case.buffers[0], case.pil[0]

        def cv2_unsharp(s=side, x=src):
            cv2.blur(x, (s, s), blurred)
            cv2.subtract(x, blurred, detail)
            cv2.add(x, detail, dst)

        add("Unsharp k=%d" % kernel, case, lambda c=case, k=kernel: vesk.Unsharp(c.address(), rows, cols, k), {
            "cv2.blur+subtract+add": cv2_unsharp,
            "PIL UnsharpMask": lambda s=side, x=pil: x.filter(ImageFilter.UnsharpMask(s // 2, 100, 0)),
        })

    footprint = CROSS.astype(bool)
    for name, cv2_op, ndi_op, sk_op in (
            ("Dilate", cv2.dilate, ndi.grey_dilation, skimage.morphology.dilation),
            ("Erode", cv2.erode, ndi.grey_erosion, skimage.morphology.erosion)):
        case = Case(bw)
        src = case.buffers[0]
        add(name, case, lambda f=getattr(vesk, name), c=case: f(c.address(), rows, cols), {
            "cv2." + name.lower(): lambda f=cv2_op, x=src: f(x, CROSS, dst),
            "scipy.ndimage": lambda f=ndi_op, x=src: f(x, footprint=footprint, output=dst),
            "skimage.morphology": lambda f=sk_op, x=src: f(x, footprint, out=dst),
        })
    return rows_


def run_size(vesk, size, budget, min_reps, max_reps, only, peers_wanted):
    gray, other, bw = photo(size, 1), photo(size, 2), black_and_white(size, 3)
    copy_src, copy_dst = gray.copy(), np.empty_like(gray)
    copy_time = median_time(lambda: np.copyto(copy_dst, copy_src), lambda: None, budget, min_reps, max_reps)
    results = []
    for name, case, mine, peers in functions(vesk, gray, other, bw):
        if only and not any(name.startswith(o) for o in only):
            continue
        mine_time = median_time(mine, case.restore, budget, min_reps, max_reps)
        best_name, best_time = None, None
        for peer_name, peer in sorted(peers.items()):
            if peers_wanted and not any(w in peer_name for w in peers_wanted):
                continue
            t = median_time(peer, case.restore, budget, min_reps, max_reps)
            if best_time is None or t < best_time:
                best_name, best_time = peer_name, t
        results.append((name, mine_time, best_name, best_time))
    return copy_time, results


SETTINGS = ("single", "default")
TITLES = {"single": "single-threaded: VESKDLL_NUM_THREADS=1, cv2.setNumThreads(1)",
          "default": "default threads: veskdll's default count, OpenCV's default threading"}


def print_table(size, setting, copy_time, results):
    megapixels = size * size / 1e6
    print()
    print("**%dx%d, %s, kernel path %s (plain copy %.3f ms)**" % (size, size, TITLES[setting], kernel_path(),
                                                                   copy_time * 1e3))
    print()
    header = ("function", "veskdll ms", "best peer ms", "best peer", "vesk/peer", "MP/s", "vesk/copy")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] * len(header)) + "|")
    for name, mine, peer_name, peer in results:
        print("| %s | %.3f | %.3f | %s | %.2f | %.0f | %.1f |" % (
            name, mine * 1e3, peer * 1e3, peer_name, mine / peer, megapixels / mine, mine / copy_time))
    sys.stdout.flush()


# --- The numpy face: vesk against veskdll on the same contiguous array -----------------
#
# veskdll works in place; vesk is timed writing onto the input (out=) and
# making a new array (the default), whose extra cost is one copy of the image.
NUMPY_FACE = [
    ("Histogram", "histogram", (), {}), ("HistogramEqualize", "equalize", (), {}),
    ("ContrastStretch", "stretch", STRETCH, dict(zip(("r1", "r2", "s1", "s2"), STRETCH))),
    ("ContrastStretchAuto", "stretch_auto", STRETCH_AUTO, {"plevel": STRETCH_AUTO[0], "mindist": STRETCH_AUTO[1]}),
    ("Threshold", "threshold", (THRESHOLD,), {"thresh": THRESHOLD}),
    ("Threshold2", "threshold2", THRESHOLD2, {"thresh1": THRESHOLD2[0], "thresh2": THRESHOLD2[1]}),
    ("Offset", "offset", (OFFSET,), {"b": OFFSET}), ("Linscale", "linscale", LINSCALE, {"a": LINSCALE[0], "b": LINSCALE[1]}),
    ("Lift", "lift", (), {}), ("Max", "max", (), {}), ("Sobel", "sobel", (), {}),
    ("Smooth", "smooth", (9,), {"kernelsize": 9}), ("Unsharp", "unsharp", (9,), {"kernelsize": 9}),
    ("Add", "add", (), {}), ("Subtract", "subtract", (), {}), ("SubtractEx", "absdiff", (), {}),
    ("Op", "bitwise", ("xor",), {"op": "xor"}), ("Dilate", "dilate", (), {}), ("Erode", "erode", (), {}),
]


def numpy_face_table(veskdll, vesk, size, budget, min_reps, max_reps):
    gray, other, bw = photo(size, 1), photo(size, 2), black_and_white(size, 3)
    rows, cols = gray.shape
    print()
    print("vesk (numpy face) against veskdll, %dx%d, same contiguous array" % (size, size))
    header = ("veskdll", "veskdll ms", "vesk", "vesk out= ms", "out=/veskdll", "vesk new ms", "new - veskdll ms")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] * len(header)) + "|")
    for method, name, args, kwargs in NUMPY_FACE:
        case = Case(bw if method in ("Dilate", "Erode") else gray)
        buffer = case.buffers[0]
        two = method in ("Add", "Subtract", "SubtractEx", "Op")
        images = (buffer, rows, cols) + ((other, rows, cols) if two else ())
        function = getattr(vesk, name)
        inputs = (buffer, other) if two else (buffer,)
        old = median_time(lambda: getattr(veskdll, method)(*(images + tuple(args))), case.restore, budget, min_reps, max_reps)
        new = median_time(lambda: function(*inputs, **kwargs), case.restore, budget, min_reps, max_reps)
        if name == "max":
            into = new
        else:
            out = np.empty(256, np.int64) if name == "histogram" else buffer
            into = median_time(lambda: function(*inputs, out=out, **kwargs), case.restore, budget, min_reps, max_reps)
        print("| %s | %.3f | %s | %.3f | %.2f | %.3f | %+.3f |" % (
            method, old * 1e3, name, into * 1e3, into / old, new * 1e3, (new - old) * 1e3))
    sys.stdout.flush()


def scaling_in_process(sizes, budget, min_reps, max_reps):
    """Thread scaling measured in one process, where the thread count can
    change between calls: the same routines through vesk (out= the input, so
    in place as veskdll), at 1 thread and at the default count, alternating
    three times per function and keeping each one's best median."""
    import vesk
    from vesk import _core
    threads = len(os.sched_getaffinity(0))
    print()
    print("**Thread scaling in one process: 1 thread against the default %d (ms; speed-up = 1 thread / default)**"
          % threads)
    print()
    print("| function | " + " | ".join("%d 1 thread | %d default | %d speed-up" % (s, s, s) for s in sizes) + " |")
    print("|" + "|".join(["---"] * (1 + 3 * len(sizes))) + "|")
    rows = dict((entry[0], []) for entry in NUMPY_FACE)
    for size in sizes:
        gray, other, bw = photo(size, 1), photo(size, 2), black_and_white(size, 3)
        for method, name, _, kwargs in NUMPY_FACE:
            case = Case(bw if method in ("Dilate", "Erode") else gray)
            inputs = (case.buffers[0], other) if method in ("Add", "Subtract", "SubtractEx", "Op") else (case.buffers[0],)
            function = getattr(vesk, name)
            extra = {} if name == "max" else {"out": np.empty(256, np.int64) if name == "histogram" else case.buffers[0]}
            best = {1: None, 0: None}
            for round_ in range(3):
                for count in ((1, 0) if round_ % 2 == 0 else (0, 1)):
                    _core.set_thread_count(count)
                    t = median_time(lambda: function(*inputs, **dict(kwargs, **extra)), case.restore, budget / 2,
                                    min_reps, max_reps)
                    best[count] = t if best[count] is None else min(best[count], t)
            _core.set_thread_count(0)
            rows[method].append("%.3f | %.3f | %.2f" % (best[1] * 1e3, best[0] * 1e3, best[1] / best[0]))
    for method, _, _, _ in NUMPY_FACE:
        print("| %s | %s |" % (method, " | ".join(rows[method])))
    sys.stdout.flush()


def two_thread_smooth(vesk, size=4096, calls=20):
    """Seconds for two Python threads each calling Smooth k=9 calls times on
    its own image, and for the same calls one after the other."""
    images = [photo(size, seed) for seed in (1, 2)]

    def work(image):
        for _ in range(calls):
            vesk.Smooth(image.ctypes.data, size, size, 9)

    best_together, best_apart = None, None
    for _ in range(3):
        threads = [threading.Thread(target=work, args=(image,)) for image in images]
        t0 = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        together = time.perf_counter() - t0
        t0 = time.perf_counter()
        for image in images:
            work(image)
        apart = time.perf_counter() - t0
        best_together = together if best_together is None else min(best_together, together)
        best_apart = apart if best_apart is None else min(best_apart, apart)
    return best_together, best_apart


def run_child(args, setting, size):
    """One setting's results for one size, from a child process."""
    environment = dict(os.environ)
    environment.pop("VESKDLL_NUM_THREADS", None)
    if setting != "default":
        environment["VESKDLL_NUM_THREADS"] = "1"
    command = [sys.executable, os.path.abspath(__file__), "--child", setting, "--module-dir", args.module_dir,
               "--sizes", str(size), "--budget", str(args.budget), "--min-reps", str(args.min_reps),
               "--max-reps", str(args.max_reps)]
    if args.only:
        command += ["--only"] + args.only
    if args.peers:
        command += ["--peers"] + args.peers
    return json.loads(subprocess.check_output(command, env=environment).decode("utf-8"))


def child(args, vesk):
    if args.child != "default":
        cv2.setNumThreads(1)
    if args.child == "two-threads":
        together, apart = two_thread_smooth(vesk)
        report = {"together": together, "apart": apart}
    else:
        copy_time, results = run_size(vesk, args.sizes[0], args.budget, args.min_reps, args.max_reps, args.only,
                                      args.peers)
        report = {"copy": copy_time, "results": results}
    print(json.dumps(report))
PATH_SIZES = (2048, 4096)


def available_paths():
    """The kernel paths this processor runs, as the module finds them: AVX2, and
    AVX-512 F, BW and VL, where the processor and the operating system (whose
    flags in /proc/cpuinfo say both) support them."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return ["baseline"]
    flags = set()
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                break
    paths = ["baseline"]
    if "avx2" in flags:
        paths.append("avx2")
        if {"avx512f", "avx512bw", "avx512vl"} <= flags:
            paths.append("avx512")
    return paths


def kernel_path():
    """The path the module runs: the one VESKDLL_KERNEL_PATH names (or, where the
    processor lacks it, the best one below it), else the best one there is."""
    available = available_paths()
    order = ["baseline", "avx2", "avx512"]
    forced = os.environ.get("VESKDLL_KERNEL_PATH")
    if forced in order:
        return [path for path in available if order.index(path) <= order.index(forced)][-1]
    return available[-1]


def time_veskdll_only(vesk, size, budget, min_reps, max_reps, only):
    """{function: veskdll's median time} and the copy's, for the path comparison."""
    gray, other, bw = photo(size, 1), photo(size, 2), black_and_white(size, 3)
    copy_src, copy_dst = gray.copy(), np.empty_like(gray)
    times = {"copy": median_time(lambda: np.copyto(copy_dst, copy_src), lambda: None, budget, min_reps, max_reps)}
    for name, case, mine, _ in functions(vesk, gray, other, bw):
        if not only or any(name.startswith(o) for o in only):
            times[name] = median_time(mine, case.restore, budget, min_reps, max_reps)
    return times


def path_comparison(args):
    """Times veskdll on every kernel path in child processes and prints one table per size."""
    paths = available_paths()
    order = paths + paths[::-1]
    for size in PATH_SIZES:
        best = {}
        for path in order:
            command = [sys.executable, os.path.abspath(__file__), "--module-dir", args.module_dir,
                       "--budget", str(args.budget), "--min-reps", str(args.min_reps),
                       "--max-reps", str(args.max_reps), "--time-path-child", str(size)]
            if args.only:
                command += ["--only"] + args.only
            environment = dict(os.environ, VESKDLL_KERNEL_PATH=path, VESKDLL_NUM_THREADS="1")
            times = json.loads(subprocess.check_output(command, env=environment).decode("ascii"))
            previous = best.setdefault(path, times)
            for name, t in times.items():
                previous[name] = min(previous[name], t)
        print()
        print("%dx%d, veskdll by kernel path, single thread (ms; best of %d processes per path; copy %.3f ms)" % (
            size, size, order.count(paths[0]), min(best[p]["copy"] for p in paths) * 1e3))
        header = ["function"] + ["%s ms" % p for p in paths] + ["%s/%s" % (paths[i - 1], paths[i])
                                                               for i in range(1, len(paths))]
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join(["---"] * len(header)) + "|")
        for name in best[paths[0]]:
            if name == "copy":
                continue
            row = [name] + ["%.3f" % (best[p][name] * 1e3) for p in paths]
            row += ["%.2f" % (best[paths[i - 1]][name] / best[paths[i]][name]) for i in range(1, len(paths))]
            print("| " + " | ".join(row) + " |")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--module-dir", default=os.path.join(os.path.dirname(__file__), "..", "build", "py3"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[512, 2048, 4096])
    parser.add_argument("--budget", type=float, default=0.15, help="seconds of repetitions per candidate")
    parser.add_argument("--min-reps", type=int, default=7)
    parser.add_argument("--max-reps", type=int, default=301)
    parser.add_argument("--only", nargs="*", help="time only the functions whose names start with these")
    parser.add_argument("--peers", nargs="*", help="time only the peers whose names contain these")
    parser.add_argument("--numpy-face", action="store_true",
                        help="instead, time the vesk package against veskdll at the first size")
    parser.add_argument("--child", choices=SETTINGS + ("two-threads",), help=argparse.SUPPRESS)
    parser.add_argument("--no-path-comparison", action="store_true",
                        help="skip the table of the kernel paths (2048 and 4096, one process per path)")
    parser.add_argument("--time-path-child", type=int, metavar="SIZE", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.module_dir = os.path.abspath(args.module_dir)

    sys.path.insert(0, args.module_dir)
    import veskdll
    if args.child:
        child(args, veskdll)
        return
    if args.numpy_face:
        import vesk
        print("vesk benchmark, %s, %s, Python %s, numpy %s" % (
            datetime.date.today().isoformat(), platform.processor() or platform.machine(), platform.python_version(),
            np.__version__))
        numpy_face_table(veskdll, vesk, args.sizes[0], args.budget, args.min_reps, args.max_reps)
        return

    if args.time_path_child:
        times = time_veskdll_only(veskdll, args.time_path_child, args.budget, args.min_reps, args.max_reps, args.only)
        print(json.dumps(times))
        return

    threads = len(os.sched_getaffinity(0))
    print("veskdll benchmark, %s, %s, %d CPUs, Python %s, OpenCV %s, numpy %s, Pillow %s, scipy %s, "
          "scikit-image %s" % (
              datetime.date.today().isoformat(), platform.processor() or platform.machine(), threads,
              platform.python_version(), cv2.__version__, np.__version__, Image.__version__,
              __import__("scipy").__version__, skimage.__version__))
    measured = {}
    for index, size in enumerate(args.sizes):
        order = SETTINGS if index % 2 == 0 else SETTINGS[::-1]
        measured[size] = dict((setting, run_child(args, setting, size)) for setting in order)
        for setting in SETTINGS:
            print_table(size, setting, measured[size][setting]["copy"], measured[size][setting]["results"])
    scaling_in_process(args.sizes, args.budget, args.min_reps, args.max_reps)
    if not args.only or "Smooth" in args.only:
        two = run_child(args, "two-threads", 0)
        print()
        print("Two Python threads, each Smooth k=9 on its own 4096x4096 image 20 times (VESKDLL_NUM_THREADS=1): "
              "%.0f ms together, %.0f ms one after the other, ratio %.2f" % (
                  two["together"] * 1e3, two["apart"] * 1e3, two["together"] / two["apart"]))
    if not args.no_path_comparison:
        path_comparison(args)


if __name__ == "__main__":
    main()
