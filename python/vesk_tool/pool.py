"""The worker processes of a batch: this process and count - 1 forked ones
take the jobs in turn from a counter in shared memory, so that work starts
at once and nothing but outcomes travels; a forked worker sends each outcome
back through a pipe of its own.

A worker whose batch process ends, even by SIGKILL, ends too (Linux sends it
SIGTERM when its parent dies) and removes the temporary file it was writing:
no worker outlives its batch, and no partial file has an output's name.
"""
import contextlib
import fcntl
import mmap
import os
import pickle
import select
import signal
import struct
import sys
import tempfile

from .errors import EXIT_INTERRUPTED, ToolError

_PR_SET_PDEATHSIG = 1  # prctl option: a signal for this process when its parent ends
_COUNT = struct.Struct("<q")
_OWNER = struct.Struct("<i")
_SIZE = struct.Struct("<I")

# In a forked worker: the batch's process, and the temporary file being written.
_parent = None
_writing = None


@contextlib.contextmanager
def writing(path):
    """Marks path as the temporary file being written, for a worker that has
    to end; a worker whose batch has ended already ends here."""
    global _writing
    if _parent is not None and os.getppid() != _parent:
        end_worker()
    _writing = path
    try:
        yield
    finally:
        _writing = None


def end_worker(signum=None, frame=None):
    """Ends a worker whose batch has ended: removes what it was writing and
    exits at once."""
    if _writing is not None:
        try:
            os.remove(_writing)
        except OSError:
            pass
    os._exit(EXIT_INTERRUPTED)


def _start_worker(parent):
    """Ctrl-C reaches the whole process group, but only the batch's process
    acts on it (it ends the workers with SIGTERM)."""
    global _parent
    _parent = parent
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, end_worker)
    if sys.platform.startswith("linux"):
        import ctypes
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        except (OSError, AttributeError):
            pass
    if os.getppid() != parent:  # it died before the request took hold
        end_worker()


class _Claims:
    """Which job each process takes: a counter and each job's taker in shared
    memory, behind a record lock that the kernel releases when its holder
    dies, however it dies."""

    def __init__(self, count):
        self.count = count
        self.memory = mmap.mmap(-1, _COUNT.size + _OWNER.size * max(1, count))
        self.lock = tempfile.TemporaryFile()

    def take(self):
        """The index of the next job, or None when all are taken."""
        fcntl.lockf(self.lock, fcntl.LOCK_EX)
        try:
            (index,) = _COUNT.unpack_from(self.memory, 0)
            if index >= self.count:
                return None
            _COUNT.pack_into(self.memory, 0, index + 1)
            _OWNER.pack_into(self.memory, _COUNT.size + _OWNER.size * index, os.getpid())
            return index
        finally:
            fcntl.lockf(self.lock, fcntl.LOCK_UN)

    def taken_by(self, pid):
        return [index for index in range(self.count)
                if _OWNER.unpack_from(self.memory, _COUNT.size + _OWNER.size * index)[0] == pid]

    def close(self):
        self.memory.close()
        self.lock.close()


def _serve(jobs, claims, work, descriptor, parent):
    """A forked worker's life: jobs until none is left, each outcome sent
    through descriptor as its length and its pickle."""
    try:
        _start_worker(parent)
        index = claims.take()
        while index is not None:
            message = pickle.dumps((index, work(jobs[index])), pickle.HIGHEST_PROTOCOL)
            view = memoryview(_SIZE.pack(len(message)) + message)
            while view:
                view = view[os.write(descriptor, view):]
            index = claims.take()
    finally:
        os._exit(0)


class _Inbox:
    """The pipe from one forked worker."""

    def __init__(self, descriptor, pid):
        self.descriptor, self.pid, self.pending = descriptor, pid, bytearray()

    def fileno(self):
        return self.descriptor

    def receive(self):
        """The (index, outcome) messages complete so far, and whether the
        worker has closed its end."""
        data = os.read(self.descriptor, 1 << 16)
        self.pending += data
        messages = []
        while len(self.pending) >= _SIZE.size:
            (size,) = _SIZE.unpack_from(self.pending)
            if len(self.pending) < _SIZE.size + size:
                break
            messages.append(pickle.loads(self.pending[_SIZE.size:_SIZE.size + size]))
            del self.pending[:_SIZE.size + size]
        return messages, not data

    def close(self):
        os.close(self.descriptor)
        os.waitpid(self.pid, 0)


def run(jobs, count, work, lost):
    """Runs work(job) for every job on this process and count - 1 forked
    workers, giving the outcomes as they come; lost(job) stands for the
    outcome of a job whose worker died. Ending the generator early (an
    interrupt) ends the workers."""
    claims = _Claims(len(jobs))
    parent, inboxes, reported = os.getpid(), [], set()
    try:
        for _ in range(count - 1):
            try:
                read_end, write_end = os.pipe()
                pid = os.fork()
            except OSError as error:
                raise ToolError("cannot start a worker process: %s" % (error.strerror or error)) from None
            if pid == 0:
                os.close(read_end)
                _serve(jobs, claims, work, write_end, parent)
            os.close(write_end)
            inboxes.append(_Inbox(read_end, pid))
        while True:
            index = claims.take()
            if index is not None:
                reported.add(index)
                yield work(jobs[index])
            ready = select.select(inboxes, [], [], None if index is None else 0)[0] if inboxes else []
            for inbox in ready:
                messages, ended = inbox.receive()
                for done, outcome in messages:
                    reported.add(done)
                    yield outcome
                if ended:
                    inboxes.remove(inbox)
                    inbox.close()
                    for missing in set(claims.taken_by(inbox.pid)) - reported:
                        reported.add(missing)
                        yield lost(jobs[missing])
            if index is None and not inboxes:
                return
    except BaseException:
        for inbox in inboxes:
            os.kill(inbox.pid, signal.SIGTERM)
        raise
    finally:
        for inbox in inboxes:
            inbox.close()
        claims.close()
