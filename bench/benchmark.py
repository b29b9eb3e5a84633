"""Times vesk next to its peers and says which targets are met.

The calls come from bench/peers.py: for every operation of vesk's registry,
vesk's default call and the peers' calls, each making a new result. A
registry operation without a row there stops the run (--allow-missing marks
it in the report instead), so a new operation needs its peer row.

Candidates are timed side by side in one process, one call each in turn
(the order rotated every round, so that no call follows itself and finds
its own data in cache), for at least --min-reps rounds and until a row's
--budget is spent; each keeps its best and its median time, and the
ratio of the best times is held against the target. A peer that takes more
than PRUNE times the fastest peer's first call is not repeated: it cannot be
the fastest. Tables:

- every operation against its fastest peer at each size, single-threaded
  (vesk's set_thread_count(1), cv2.setNumThreads(1)) and at the default
  threads, the two settings alternating from row to row;
- single operations against the OpenCV call they replace (peers.TARGETS);
- vesk at 1 and at 2 threads, interleaved in one process;
- every kernel path, each in its own processes (VESKDLL_KERNEL_PATH, one
  thread), in the order A B C C B A ...: as processes here differ in speed,
  each time is taken as a multiple of a fixed OpenCV call timed in the same
  process, and paths are compared through the median of those multiples;
- mode='keep' against the legacy veskdll call on the same image, in one
  child process per thread setting (veskdll reads its thread count once).

    python3 bench/benchmark.py --module-dir build/py3 [--sizes 2048 4096] [--only smooth median]
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import time

import numpy as np

PRUNE = 8.0
SETTINGS = ("single", "default")
SETTING_TITLES = {"single": "single-threaded (vesk set_thread_count(1), cv2.setNumThreads(1))",
                  "default": "default threads (vesk's default count, OpenCV's default threading)"}


def side_by_side(calls, budget, min_reps, max_reps, pruned=False):
    """{name: (best, median)} seconds of each call, timed in turn; with
    pruned, the peers (every call but "vesk") slower than PRUNE times the
    fastest peer's first call are dropped after it."""
    times = {}
    for name, call in calls.items():   # the first call of each, to prune with
        start = time.perf_counter()
        call()
        times[name] = [time.perf_counter() - start]
    peers = [times[name][0] for name in calls if name != "vesk"]
    if pruned and peers:
        limit = PRUNE * min(peers)
        calls = {name: call for name, call in calls.items() if name == "vesk" or times[name][0] <= limit}
    order = list(calls)
    start = time.perf_counter()
    rounds = 0
    while rounds < max_reps and (rounds < min_reps or time.perf_counter() - start < budget):
        shift = rounds % len(order) if len(order) > 2 else 0
        for name in order[shift:] + order[:shift]:
            t0 = time.perf_counter()
            calls[name]()
            times[name].append(time.perf_counter() - t0)
        rounds += 1
    return {name: (min(ts), float(np.median(ts[1:] or ts))) for name, ts in times.items() if name in calls}


class Inputs(object):
    """Each size's inputs, made once per kind."""

    def __init__(self, peers, size):
        self.peers, self.size, self.made = peers, size, {}

    def __getitem__(self, kind):
        if kind not in self.made:
            self.made[kind] = self.peers.inputs(kind, self.size)
        return self.made[kind]


def bind(call, images):
    return lambda: call(*images)


def time_row(row, images, args):
    """vesk's and the fastest peer's (best, median) and the peer's name."""
    calls = {"vesk": bind(row.vesk, images)}
    calls.update((name, bind(call, images)) for name, call in row.peers.items())
    times = side_by_side(calls, args.budget, args.min_reps, args.max_reps, pruned=True)
    mine = times.pop("vesk")
    peer = min(times, key=lambda name: times[name][0])
    return {"vesk": mine, "peer": peer, "peer_times": times[peer]}


def use_threads(setting, cv2, core, cv2_default):
    core.set_thread_count(1 if setting == "single" else 0)
    cv2.setNumThreads(1 if setting == "single" else cv2_default)


def time_rows(rows, sizes, args, peers, cv2, core):
    """{(size, setting, title): time_row's result}, the settings alternating."""
    cv2_default = cv2.getNumThreads()
    results = {}
    for size in sizes:
        images = Inputs(peers, size)
        for index, row in enumerate(rows):
            for setting in (SETTINGS if index % 2 == 0 else SETTINGS[::-1]):
                use_threads(setting, cv2, core, cv2_default)
                results[(size, setting, row.title or row.operation)] = time_row(row, images[row.kind], args)
    use_threads("default", cv2, core, cv2_default)
    return results


def mark(ratio, target):
    return "met" if ratio <= target else "**missed**"


def print_table(header, lines):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join(["---"] * len(header)) + "|")
    for line in lines:
        print("| " + " | ".join(line) + " |")
    print()
    sys.stdout.flush()


def report_rows(rows, results, sizes, note_column):
    """One table per size and setting, then the ratios side by side; returns the misses."""
    misses = []
    for size in sizes:
        for setting in SETTINGS:
            print("**%dx%d, %s**" % (size, size, SETTING_TITLES[setting]))
            print()
            lines = []
            for row in rows:
                title = row.title or row.operation
                r = results[(size, setting, title)]
                best, median = r["vesk"][0] / r["peer_times"][0], r["vesk"][1] / r["peer_times"][1]
                lines.append([title, "%.3f" % (r["vesk"][0] * 1e3), r["peer"], "%.3f" % (r["peer_times"][0] * 1e3),
                              "%.2f" % best, "%.2f" % median, "<= %.1f" % row.target, mark(best, row.target)])
                if best > row.target:
                    misses.append((title, size, setting, best, row.target))
            print_table(["operation", "vesk ms", "fastest peer", "peer ms", "vesk/peer", "median ratio", "target",
                         ""], lines)
    print("**vesk/fastest peer, best times (x: target missed)**")
    print()
    columns = [(size, setting) for size in sizes for setting in SETTINGS]
    lines = []
    for row in rows:
        title = row.title or row.operation
        cells = []
        for size, setting in columns:
            r = results[(size, setting, title)]
            ratio = r["vesk"][0] / r["peer_times"][0]
            cells.append("%.2f%s" % (ratio, " x" if ratio > row.target else ""))
        lines.append([title, "<= %.1f" % row.target] + cells + ([row.note] if note_column else []))
    print_table(["operation", "target"] + ["%d %s" % (size, "1 thread" if setting == "single" else "default")
                                           for size, setting in columns] + ([note_column] if note_column else []),
                lines)
    return misses


def scaling(rows, sizes, args, peers, core):
    """vesk's default calls at 1 and at 2 threads, interleaved."""
    print("**vesk at 1 and 2 threads (set_thread_count), interleaved in one process (ms; speed-up = 1 / 2)**")
    print()
    lines = {row.title or row.operation: [row.title or row.operation] for row in rows}
    for size in sizes:
        images = Inputs(peers, size)
        for row in rows:
            call = bind(row.vesk, images[row.kind])
            times = side_by_side({"1": lambda: (core.set_thread_count(1), call()),
                                  "2": lambda: (core.set_thread_count(2), call())},
                                 args.budget / 2, args.min_reps, args.max_reps)
            lines[row.title or row.operation] += ["%.3f" % (times["1"][0] * 1e3), "%.3f" % (times["2"][0] * 1e3),
                                     "%.2f" % (times["1"][0] / times["2"][0])]
    core.set_thread_count(0)
    print_table(["operation"] + ["%d %s" % (size, what) for size in sizes for what in ("1", "2", "speed-up")],
                [lines[row.title or row.operation] for row in rows])


# --- Child processes -------------------------------------------------------------------

def path_child(args, peers, cv2, core):
    """Best times on this process's kernel path, yardstick included, at the first size."""
    cv2.setNumThreads(1)
    core.set_thread_count(1)
    images = Inputs(peers, args.sizes[0])
    calls = {"yardstick": bind(peers.path_yardstick, images["gray"])}
    calls.update((name, bind(call, images["gray"])) for name, call in peers.PATH_CALLS)
    calls.update((row.title or row.operation, bind(row.vesk, images[row.kind])) for row in peers.PEERS
                 if not args.only or row.operation in args.only)
    return {name: best for name, (best, _) in side_by_side(calls, args.budget * 4, args.min_reps,
                                                             args.max_reps).items()}


def keep_child(args, peers):
    """veskdll's in-place call, and vesk's mode='keep' in place, into another
    array and into a new one, with more repetitions: the target is tight.
    Their cost does not depend on the pixels, so the images are not restored
    between repetitions."""
    import veskdll
    results = []
    for size in args.sizes:
        image = peers.photo(size, 1)
        legacy_image, own, out = image.copy(), image.copy(), np.empty_like(image)
        for title, (method, *rest), call in peers.KEEP:
            legacy = getattr(veskdll, method)
            times = side_by_side({"veskdll": lambda: legacy(legacy_image, size, size, *rest),
                                  "in place": lambda: call(own, out=own), "out": lambda: call(image, out=out),
                                  "new": lambda: call(image)}, args.budget * 3, args.min_reps * 3, args.max_reps * 5)
            results.append([size, title] + [times[name][0] for name in ("veskdll", "in place", "out", "new")])
    return results


def run_child(args, kind, environment):
    command = [sys.executable, os.path.abspath(__file__), "--child", kind, "--module-dir", args.module_dir,
               "--budget", str(args.budget), "--min-reps", str(args.min_reps), "--max-reps", str(args.max_reps),
               "--sizes"] + [str(size) for size in args.sizes]
    if args.only:
        command += ["--only"] + args.only
    return json.loads(subprocess.check_output(command, env=environment).decode("utf-8"))


def clean_environment(**settings):
    environment = {k: v for k, v in os.environ.items() if k not in ("VESKDLL_KERNEL_PATH", "VESKDLL_NUM_THREADS")}
    environment.update(settings)
    return environment


def kernel_paths(args, paths):
    """Each path in args.path_processes processes, A B C C B A ...: per path,
    each call's best time over its processes, and the median over its
    processes of the call's best as a multiple of the yardstick's best."""
    order = []
    while len(order) < args.path_processes * len(paths):
        order += paths if len(order) // len(paths) % 2 == 0 else paths[::-1]
    runs = {path: [] for path in paths}
    for path in order:
        runs[path].append(run_child(args, "path", clean_environment(VESKDLL_KERNEL_PATH=path,
                                                                    VESKDLL_NUM_THREADS="1")))
    return {path: {"ms": {name: min(times[name] for times in runs[path]) for name in runs[path][0]},
                   "scaled": {name: float(np.median([times[name] / times["yardstick"] for times in runs[path]]))
                              for name in runs[path][0]}}
            for path in paths}


def report_paths(args, peers, best, paths):
    size = args.sizes[0]
    reference = "avx2" if "avx2" in paths else paths[-1]
    others = [path for path in paths if path != reference]
    print("**%dx%d, every kernel path, one thread (%d processes per path): best ms, and in brackets the median "
          "over the processes of the best time as a multiple of the yardstick's (%s, timed in the same "
          "process); the ratios to %s are those of the multiples**" % (
              size, size, args.path_processes, peers.PATH_YARDSTICK, reference))
    print()
    targeted = [name for name, _ in peers.PATH_CALLS]
    misses, lines = [], []
    for name in ["yardstick"] + targeted + [n for n in best[paths[0]]["ms"] if n not in targeted + ["yardstick"]]:
        cells = ["%.3f (%.2f)" % (best[p]["ms"][name] * 1e3, best[p]["scaled"][name]) for p in paths]
        ratios = [best[p]["scaled"][name] / best[reference]["scaled"][name] for p in others]
        verdict = ""
        if name in targeted:
            worst = max(ratios) if ratios else 1.0
            verdict = mark(worst, peers.PATH_TARGET)
            if worst > peers.PATH_TARGET:
                misses.append(("%s on %s" % (name, others[ratios.index(worst)]), size, "one thread", worst,
                               peers.PATH_TARGET))
        lines.append([name] + cells + ["%.2f" % r for r in ratios] + [verdict])
    print_table(["call"] + paths + ["%s/%s" % (p, reference) for p in others] +
                ["<= %.1fx %s" % (peers.PATH_TARGET, reference)], lines)
    return misses


def report_keep(args, peers):
    print("**mode='keep' against veskdll's in-place call on the same image, in one process per setting "
          "(best ms; target: vesk in place (out= its input, as veskdll writes) <= %.1fx veskdll)**" % peers.KEEP_TARGET)
    print()
    lines, misses = [], []
    for setting in SETTINGS:
        environment = clean_environment(VESKDLL_NUM_THREADS="1") if setting == "single" else clean_environment()
        for size, title, legacy, own, out, new in run_child(args, "keep", environment):
            lines.append(["%d" % size, setting, title, "%.3f" % (legacy * 1e3)] +
                         ["%.3f (%.2f)" % (t * 1e3, t / legacy) for t in (own, out, new)] +
                         [mark(own / legacy, peers.KEEP_TARGET)])
            if own / legacy > peers.KEEP_TARGET:
                misses.append(("keep " + title, size, setting, own / legacy, peers.KEEP_TARGET))
    print_table(["size", "threads", "call", "veskdll ms", "vesk in place (/veskdll)", "vesk out= (/veskdll)",
                 "vesk new (/veskdll)", ""], lines)
    return misses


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


def header(cv2):
    import scipy
    import skimage
    model = platform.processor() or platform.machine()
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    print("vesk benchmark, %s, %s, %d CPUs, Python %s, OpenCV %s, numpy %s, scipy %s, scikit-image %s, "
          "load average %.1f at the start" % (
              datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"), model, len(os.sched_getaffinity(0)),
              platform.python_version(), cv2.__version__, np.__version__, scipy.__version__, skimage.__version__,
              os.getloadavg()[0]))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--module-dir", default=os.path.join(os.path.dirname(__file__), "..", "build", "py3"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[2048, 4096],
                        help="image sides; the kernel paths are timed at the first")
    parser.add_argument("--budget", type=float, default=1.0, help="seconds of repetitions per row and setting")
    parser.add_argument("--min-reps", type=int, default=10)
    parser.add_argument("--max-reps", type=int, default=200)
    parser.add_argument("--only", nargs="+", help="time only these operations")
    parser.add_argument("--allow-missing", action="store_true",
                        help="mark the registry's operations without a peer row instead of stopping")
    parser.add_argument("--path-processes", type=int, default=3, help="processes per kernel path")
    parser.add_argument("--skip", nargs="+", default=[], choices=("peers", "targets", "scaling", "paths", "keep"))
    parser.add_argument("--child", choices=("path", "keep"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.module_dir = os.path.abspath(args.module_dir)
    sys.path.insert(0, args.module_dir)

    import cv2
    from vesk import _core
    from vesk._operations import OPERATIONS
    import peers

    if args.child:
        result = path_child(args, peers, cv2, _core) if args.child == "path" else keep_child(args, peers)
        print(json.dumps(result))
        return

    missing, unknown = peers.missing_rows(OPERATIONS)
    if unknown:
        sys.exit("bench/peers.py has rows for operations the registry lacks: %s" % ", ".join(unknown))
    if missing and not args.allow_missing:
        sys.exit("no peer row in bench/peers.py for: %s (add one, or pass --allow-missing)" % ", ".join(missing))
    rows = [row for row in peers.PEERS if not args.only or row.operation in args.only]
    targets = [row for row in peers.TARGETS if not args.only or row.operation in args.only]

    header(cv2)
    misses = []
    if "peers" not in args.skip:
        print("### Every operation's default call against its fastest peer")
        print()
        misses += report_rows(rows, time_rows(rows, args.sizes, args, peers, cv2, _core), args.sizes, None)
    if missing:
        print("**Operations without a peer row (not timed): %s**" % ", ".join(missing))
        print()
    if "targets" not in args.skip and targets:
        print("### Single operations against the OpenCV call they replace")
        print()
        misses += report_rows(targets, time_rows(targets, args.sizes, args, peers, cv2, _core), args.sizes, "note")
    if "scaling" not in args.skip:
        print("### Thread scaling")
        print()
        scaling(rows, args.sizes, args, peers, _core)
    if "paths" not in args.skip:
        paths = available_paths()
        print("### Kernel paths")
        print()
        misses += report_paths(args, peers, kernel_paths(args, paths), paths)
    if "keep" not in args.skip:
        print("### mode='keep' against the legacy calls")
        print()
        misses += report_keep(args, peers)

    print("### Targets missed: %d (load average %.1f at the end)" % (len(misses), os.getloadavg()[0]))
    print()
    if misses:
        print_table(["what", "size", "threads", "ratio", "target"],
                    [[title, "%d" % size, setting, "%.2f" % ratio, "<= %.1f" % target]
                     for title, size, setting, ratio, target in misses])
    if missing:
        print("**Not measured, without a peer row: %s**" % ", ".join(missing))


if __name__ == "__main__":
    main()
