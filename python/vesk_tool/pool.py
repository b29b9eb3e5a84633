"""The workers of a batch on this machine: this thread and count - 1 others,
each taking the next job as it becomes free.

Threads rather than processes: a job spends its time in vesk, numpy, zlib,
Pillow's codecs and file reads and writes, which all release the interpreter
lock; threads share one interpreter, where each worker process would start
by copying every page it touches of the process it was forked from. And no
worker can outlive the batch.
"""
import queue
import threading

_END = object()  # what a worker thread puts last


def run(jobs, count, work, record):
    """Runs work(job) for every job on this thread and count - 1 others;
    record(outcome) takes each outcome, on this thread, as it comes. An
    interrupt lets the other threads finish the job each has begun and take
    no other, and their outcomes are recorded before it goes on."""
    remaining = iter(jobs)
    taking = threading.Lock()
    stop = threading.Event()
    outcomes = queue.SimpleQueue()

    def take():
        with taking:
            return None if stop.is_set() else next(remaining, None)

    def serve():
        try:
            job = take()
            while job is not None:
                outcomes.put(work(job))
                job = take()
        finally:
            outcomes.put(_END)

    threads = [threading.Thread(target=serve, name="batch worker %d" % number, daemon=True)
               for number in range(1, count)]
    for thread in threads:
        thread.start()
    running = len(threads)
    try:
        job = take()
        while job is not None or running:
            if job is not None:
                record(work(job))
                job = take()
            # What the others have done meanwhile; all of it once this thread is done.
            running = _drain(outcomes, record, running, block=job is None)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        _drain(outcomes, record, running, block=False)


def _drain(outcomes, record, running, block):
    """Records the outcomes queued (waiting for more with block, until every
    thread has ended); returns how many threads still run."""
    while running:
        try:
            outcome = outcomes.get(block=block)
        except queue.Empty:
            break
        if outcome is _END:
            running -= 1
        else:
            record(outcome)
    return running
