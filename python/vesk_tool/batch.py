"""Batch mode: many files through one pipeline into a folder, on worker
threads (see pool) or on the workers of a dask.distributed scheduler.

Everything that can be checked is checked before the first input is read:
the pipeline, the inputs (special files are left out), the outputs' names
and formats, that no output is an input or lies among them, the scheduler,
and that the output folder takes files.
"""
import collections
import functools
import os
import secrets
import sys
import time

from . import files, operations, pool
from .convert import convert_file, stages
from .errors import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_USAGE, ToolError

# One file of a batch as sent to a worker, in plain values that pickle anywhere.
Job = collections.namedtuple("Job", "source target temporary operations overwrite png_level memory_limit")
# A worker's answer: ok False with message when the file failed; notes are
# its conversions and measurements.
Outcome = collections.namedtuple("Outcome", "source target ok message notes")


# --- in a worker ------------------------------------------------------------------


@functools.lru_cache(maxsize=8)
def _steps(texts):
    return [operations.parse_step(text) for text in texts]


def process_job(job):
    """Converts one file, in a worker. A failure comes back as an Outcome
    rather than an exception, so that one file never stops the rest."""
    notes = []

    def say(text, note):
        if note:
            notes.append(text)

    try:
        convert_file(job.source, job.target, _steps(tuple(job.operations)), say, stages(None), job.temporary,
                     job.overwrite, job.png_level, job.memory_limit)
    except ToolError as error:
        return Outcome(job.source, job.target, False, str(error), notes)
    except MemoryError:
        return Outcome(job.source, job.target, False, "out of memory", notes)
    except Exception as error:  # a fault of this file alone: the batch goes on
        return Outcome(job.source, job.target, False, "%s: %s" % (type(error).__name__, error), notes)
    return Outcome(job.source, job.target, True, "", notes)


# --- before the work ----------------------------------------------------------------


def split_words(words):
    """Inputs, then the pipeline: it starts at the first word that names an
    operation and is not an existing file or folder."""
    for index, word in enumerate(words):
        if operations.find_operation(word) is not None and not os.path.lexists(word):
            return words[:index], words[index:]
    return words, []


def find_sources(inputs):
    """The files named and the image files in the folders named, in order, and
    (path, what it is) for each that is no regular file. A name that does not
    exist stays in: it fails as a file of the batch."""
    sources, specials = [], []
    for name in inputs:
        if os.path.isdir(name):
            found = sorted(entry for entry in os.listdir(name) if not entry.startswith(".")
                           and os.path.splitext(entry)[1].lower() in files.IMAGE_EXTENSIONS)
            paths = [os.path.join(name, entry) for entry in found]
            paths = [path for path in paths if not os.path.isdir(path)]
        else:
            paths = [name]
        for path in paths:
            kind = files.special_file(path)
            if kind is None:
                sources.append(path)
            else:
                specials.append((path, kind))
    if not sources and not specials:
        raise ToolError("no image files in %s (looked for %s)"
                        % (" ".join(inputs), " ".join(sorted(files.IMAGE_EXTENSIONS))))
    return sources, specials


def plan_targets(folder, sources, extension):
    """The output path of each source: its name in folder, with extension if
    given. Refuses two sources with one target, names the file system would
    refuse, and formats that cannot be written."""
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise ToolError("--batch %s: that is a file; name a folder for the outputs" % folder, EXIT_USAGE)
    targets, seen = [], {}
    for source in sources:
        stem, own_extension = os.path.splitext(os.path.basename(source))
        target = os.path.join(folder, stem + ("." + extension.lstrip(".") if extension else own_extension))
        if target in seen:
            raise ToolError("%s and %s would both be written to %s" % (seen[target], source, target), EXIT_USAGE)
        seen[target] = source
        files.check_output_name(target)
        targets.append(target)
    formats = {os.path.splitext(t)[1].lower(): files.output_format(t) for t in targets}
    return targets, set(formats.values())


def refuse_overlaps(folder, inputs, sources, targets):
    """Refuses an output that is its own input, and an output folder inside a
    folder of inputs, where outputs would mix with inputs."""
    for source, target in zip(sources, targets):
        if os.path.exists(source) and os.path.exists(target) and os.path.samefile(source, target):
            raise ToolError("%s would be written over its input %s: name another --batch folder"
                            % (target, source), EXIT_USAGE)
    outputs = os.path.realpath(folder)
    for name in inputs:
        if os.path.isdir(name):
            folder_read = os.path.realpath(name)
            if os.path.commonpath([outputs, folder_read]) == folder_read:
                raise ToolError("--batch %s lies in the input folder %s: name a folder outside it"
                                % (folder, name), EXIT_USAGE)


# --- running --------------------------------------------------------------------------


def run_here(jobs):
    for job in jobs:
        yield process_job(job)


def _one_line(error):
    return " ".join(str(error).split()) or type(error).__name__


def connect_scheduler(address):
    try:
        import distributed
    except ImportError:
        raise ToolError("--scheduler needs dask.distributed (Debian: apt-get install python3-distributed)") from None
    try:
        return distributed.Client(address, timeout="10s")
    except Exception as error:  # distributed raises many kinds for an address it cannot use
        raise ToolError("cannot reach the scheduler at %s: %s: %s"
                        % (address, type(error).__name__, _one_line(error))) from None


def run_on_client(client, jobs):
    """The outcomes of the jobs run by the workers of a dask.distributed
    client, as they finish."""
    from distributed import as_completed
    futures = {client.submit(process_job, job, pure=False): job for job in jobs}
    try:
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as error:  # the worker itself failed (lost, or could not run the task)
                job = futures[future]
                yield Outcome(job.source, job.target, False, "%s: %s" % (type(error).__name__, _one_line(error)),
                              [])
    except KeyboardInterrupt:
        client.cancel(list(futures))
        raise
    except Exception as error:  # the scheduler itself was lost
        raise ToolError("the scheduler failed: %s: %s" % (type(error).__name__, _one_line(error))) from None
    finally:
        client.close()


class BatchProgress:
    """How a batch goes, on stream: a tqdm bar on a terminal (when tqdm is
    installed), else one line per file. Failures and notes are always said."""

    def __init__(self, total, stream):
        self.total, self.stream, self.done = total, stream, 0
        self.bar = None
        if stream.isatty():
            try:
                from tqdm import tqdm
                self.bar = tqdm(total=total, unit="image", file=stream, dynamic_ncols=True)
            except ImportError:
                pass

    def report(self, outcome):
        self.done += 1
        if outcome.ok:
            line = "%s -> %s" % (outcome.source, outcome.target)
        else:
            line = "failed %s: %s" % (outcome.source, outcome.message)
        if outcome.notes:
            line += " (%s)" % "; ".join(outcome.notes)
        if self.bar is None:
            self.stream.write("[%d/%d] %s\n" % (self.done, self.total, line))
            self.stream.flush()
        else:
            if not outcome.ok or outcome.notes:
                self.bar.write(line, file=self.stream)
            self.bar.update(1)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def default_workers():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def run_batch(arguments, warn):
    """The batch mode; warn(text) gives a warning. Returns the exit status."""
    started = time.monotonic()
    inputs, texts = split_words(arguments.words)
    if not inputs:
        raise ToolError("--batch needs INPUT files or folders before the operations", EXIT_USAGE)
    steps = operations.parse_pipeline(texts)
    sources, specials = find_sources(inputs)
    folder = arguments.batch
    targets, formats = plan_targets(folder, sources, arguments.format)
    refuse_overlaps(folder, inputs, sources, targets)
    for path, kind in specials:
        sys.stderr.write("skipped %s: it is %s, not a regular file\n" % (path, kind))
    lossy = sorted(formats & files.LOSSY_FORMATS)
    if lossy and operations.changes_pixels(steps):
        warn(files.lossy_warning(", ".join(lossy), "--format png"))
    client = connect_scheduler(arguments.scheduler) if arguments.scheduler else None
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise ToolError("cannot make the folder %s: %s" % (folder, error.strerror or error)) from None
    files.check_folder_writable(folder, secrets.token_hex(8))

    tag = secrets.token_hex(4)
    # A scheduler's workers run in folders of their own: they get full paths.
    where_read = os.path.abspath if client is not None else str
    jobs = [Job(where_read(source), where_read(target),
                where_read(files.temporary_path(folder, "%s%08x" % (tag, index))),
                texts, arguments.overwrite, arguments.png_level, arguments.memory_limit)
            for index, (source, target) in enumerate(zip(sources, targets))
            if arguments.overwrite or not os.path.lexists(target)]
    skipped = len(sources) - len(jobs)
    workers = min(arguments.workers or default_workers(), max(1, len(jobs)))
    progress = BatchProgress(len(jobs), sys.stderr)
    failed, written, interrupted = [], [], False

    def record(outcome):
        # Counted before it is reported: an interrupt that follows the
        # report finds the count up to date.
        (written if outcome.ok else failed).append(outcome)
        progress.report(outcome)

    if client is not None:
        where, outcomes = "the workers of %s" % arguments.scheduler, run_on_client(client, jobs)
    else:
        where, outcomes = "%d threads" % workers if workers > 1 else "1 process", None
    try:
        if outcomes is not None:
            for outcome in outcomes:
                record(outcome)
        elif workers > 1:
            pool.run(jobs, workers, process_job, record)
        else:
            for job in jobs:
                record(process_job(job))
    except KeyboardInterrupt:
        interrupted = True
    finally:
        if outcomes is not None:
            outcomes.close()
        progress.close()
        for job in jobs:  # what a stopped job was writing
            if os.path.lexists(job.temporary):
                os.remove(job.temporary)

    summary = "%d written, %d failed" % (len(written), len(failed))
    if skipped:
        summary += ", %d skipped (already in %s; --overwrite replaces them)" % (skipped, folder)
    if specials:
        summary += ", %d not regular files" % len(specials)
    if interrupted:
        summary += ", %d not done" % (len(jobs) - len(written) - len(failed))
    print("batch %s: %s; %d input(s), %.2f s on %s" % ("interrupted" if interrupted else "done", summary,
                                                       len(sources) + len(specials), time.monotonic() - started,
                                                       where))
    for outcome in failed:
        print("  failed %s: %s" % (outcome.source, outcome.message))
    if interrupted:
        return EXIT_INTERRUPTED
    return EXIT_FAILED if failed else 0
