"""One file through a pipeline: read, apply the steps, write; and the watch
kept on each stage of it."""
import os
import threading
import time

from . import files, operations, tiled
from .errors import ToolError

PROGRESS_DELAY = 1.0  # seconds a read, step or write runs before the tool says so


class Stage:
    """A read, step or write. Once it has run for delay seconds it is
    announced on stream (if any), and its time given when it ends; running out
    of memory in it becomes a ToolError naming it."""

    def __init__(self, what, stream=None, delay=PROGRESS_DELAY):
        self.what, self.stream, self.delay = what, stream, delay
        self.lock = threading.Lock()
        self.announced = self.finished = False
        self.timer = None

    def announce(self):
        with self.lock:
            if not self.finished:
                self.stream.write("  %s ...\n" % self.what)
                self.stream.flush()
                self.announced = True

    def __enter__(self):
        self.started = time.monotonic()
        if self.stream is not None:
            self.timer = threading.Timer(self.delay, self.announce)
            self.timer.daemon = True
            self.timer.start()
        return self

    def __exit__(self, kind, value, traceback):
        if self.timer is not None:
            self.timer.cancel()
        with self.lock:
            self.finished = True
            if self.announced and kind is None:
                self.stream.write("  %s took %.1f s\n" % (self.what, time.monotonic() - self.started))
        if kind is not None and issubclass(kind, MemoryError):
            raise ToolError("out of memory while %s" % self.what)
        return False


def stages(stream):
    """Makes the Stages of a conversion; with stream None they say nothing
    and only name the stage that ran out of memory."""
    return lambda what: Stage(what, stream)


def convert_file(source, target, steps, say, stage, temporary, overwrite, png_level,
                 memory_limit=tiled.DEFAULT_MEMORY_LIMIT, stream=None, measure=None):
    """Reads source, applies the steps and writes target through temporary;
    say(text, note) reports along the way, notes being conversions and
    measurements; stage(what) watches each stage. A large file that can be
    read in tiles goes through the tiled path instead (see tiled), which
    shows the tiles written on stream (if any). With measure (a path), the
    regions table of the result's labels goes there as CSV."""
    found = tiled.layout(source)
    if tiled.takes_tiled_path(source, found, target, memory_limit):
        tiled.convert(source, target, found, steps, say, stage, temporary, overwrite, memory_limit, stream, measure)
        return
    if files.output_format(target) == files.ZARR:
        raise ToolError("cannot write %s: zarr arrays are written from gray 8- or 16-bit TIFF, zarr and binary "
                        "PGM files, and %s is none" % (target, source))
    with stage("reading %s" % source):
        image, conversion = files.read_image(source)
    rows, cols = image.shape
    say("read %s: %d x %d pixels%s" % (source, cols, rows, "" if conversion else ", " + files.depth(image)), False)
    if conversion:
        say(conversion, True)
    # The steps write over the image they run on; the table measures the input's levels.
    levels = image.copy() if measure is not None else None
    result = operations.run_pipeline(image, steps, say, stage)
    result, narrowed = files.for_format(result, files.output_format(target))
    if narrowed:
        say(narrowed, True)
    with stage("writing %s" % target):
        files.write_image(result, target, temporary, overwrite, png_level)
    say("wrote %s" % os.path.abspath(target), False)
    if measure is not None:
        import vesk
        with stage("measuring the regions"):
            labels, count = vesk.label(result)
            files.write_table(measure, vesk.regions(labels, levels))
        say("wrote the regions table of %d components to %s" % (count, os.path.abspath(measure)), False)
