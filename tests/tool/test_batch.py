"""--batch: many files through one pipeline into a folder."""
import os
import re
import resource
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest
import vesk

from conftest import bound_memory, noise, pgm, read_pgm

OPERATIONS = ["smooth:9", "sobel", "threshold:60"]


def result(pixels):
    return vesk.threshold(vesk.sobel(vesk.smooth(pixels, 9)), 60)


def outputs(folder, name="out"):
    """The images in an output folder; hidden files too, which would fail the comparison."""
    return {entry: read_pgm(folder.path(name, entry)).tolist() for entry in folder.listing(name)}


@pytest.fixture
def inputs(folder):
    """in/: five images of different heights, a damaged one and a text file;
    returns the expected outputs."""
    expected = {}
    for index in range(5):
        pixels = noise(index + 3, 9, seed=index)
        folder.write(os.path.join("in", "image%d.pgm" % index), pgm(pixels))
        expected["image%d.pgm" % index] = result(pixels).tolist()
    folder.write(os.path.join("in", "broken.pgm"), pgm(noise(7, 9))[:-5])
    folder.write(os.path.join("in", "notes.txt"), b"not an image, and not taken for one\n")
    return expected


@pytest.mark.parametrize("workers", ["1", "2"])
def test_a_broken_file_fails_alone(folder, inputs, workers):
    done = folder.run("--batch", "out", "--workers", workers, "in", *OPERATIONS)
    assert done.returncode == 1, done.stderr
    assert outputs(folder) == inputs
    broken = os.path.join("in", "broken.pgm")
    assert "failed %s: %s is not a readable PGM image" % (broken, broken) in done.stderr
    assert "batch done: 5 written, 1 failed; 6 input(s)" in done.stdout
    assert ("on 1 process" if workers == "1" else "on 2 threads") in done.stdout


def test_existing_outputs_are_kept_unless_overwrite_is_given(folder, inputs):
    kept = folder.write(os.path.join("out", "image1.pgm"), b"P5\n1 1\n255\n\x07")
    names = [os.path.join("in", "image%d.pgm" % index) for index in range(3)]
    done = folder.run("--batch", "out", *(names + OPERATIONS))
    assert done.returncode == 0, done.stderr
    assert "2 written, 0 failed, 1 skipped" in done.stdout
    assert folder.read(kept) == b"P5\n1 1\n255\n\x07"
    done = folder.run("--batch", "out", "--overwrite", *(names + OPERATIONS))
    assert done.returncode == 0, done.stderr
    assert outputs(folder) == {name: inputs[name] for name in ["image0.pgm", "image1.pgm", "image2.pgm"]}


def test_a_failing_write_leaves_no_partial_file(folder, inputs):
    # Files may grow to 50 bytes: the larger outputs fail part-way through their write.
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (50, 50))

    done = folder.run("--batch", "out", "--workers", "2", "in", *OPERATIONS, preexec_fn=limit_file_size)
    assert done.returncode == 1, done.stderr
    small = {name: pixels for name, pixels in inputs.items() if len(b"P5\n9 %d\n255\n" % len(pixels)) + 9 * len(pixels) <= 50}
    assert 0 < len(small) < len(inputs)
    assert outputs(folder) == small
    assert done.stderr.count("File too large") == len(inputs) - len(small)


@pytest.mark.parametrize("arguments,said", [
    (["--batch", "in", "in"], "in/broken.pgm would be written over its input in/broken.pgm: name another --batch folder"),
    (["--batch", "in", "--overwrite", "in/image3.pgm"],
     "in/image3.pgm would be written over its input in/image3.pgm: name another --batch folder"),
    (["--batch", "linked", "--overwrite", "in"],
     "linked/image0.pgm would be written over its input in/image0.pgm: name another --batch folder"),
    (["--batch", "in/out", "--format", "png", "in"], "--batch in/out lies in the input folder in: name a folder outside it"),
    (["--batch", "in/../in/deeper/out", "--format", "png", "in"],
     "--batch in/../in/deeper/out lies in the input folder in: name a folder outside it"),
])
def test_outputs_never_land_on_inputs(folder, inputs, arguments, said):
    os.makedirs(folder.path("linked"))
    os.link(folder.path("in", "image0.pgm"), folder.path("linked", "image0.pgm"))
    before = {name: folder.read(os.path.join("in", name)) for name in folder.listing("in")}
    done = folder.run(*(arguments + OPERATIONS))
    assert (done.returncode, done.stderr.splitlines()[-1]) == (2, "veskdll-tool: error: " + said)
    assert {name: folder.read(os.path.join("in", name)) for name in folder.listing("in")} == before


def test_special_files_are_skipped_with_a_line_each(folder, inputs):
    os.mkfifo(folder.path("in", "fifo.pgm"))
    os.symlink("/dev/zero", folder.path("in", "zero.pgm"))
    long_name = "n" * 251 + ".pgm"
    pixels = noise(5, 6)
    folder.write(os.path.join("in", long_name), pgm(pixels))
    inputs[long_name] = result(pixels).tolist()

    done = folder.run("--batch", "out", "in", *OPERATIONS, timeout=60, preexec_fn=bound_memory)
    assert done.returncode == 1, done.stderr
    skipped = [line for line in done.stderr.splitlines() if line.startswith("skipped")]
    assert skipped == ["skipped in/fifo.pgm: it is a FIFO, not a regular file",
                       "skipped in/zero.pgm: it is a character device, not a regular file"]
    assert "6 written, 1 failed, 2 not regular files; 9 input(s)" in done.stdout
    assert outputs(folder) == inputs


def test_an_unwritable_output_folder_is_found_before_any_input_is_read(folder, inputs):
    os.makedirs(folder.path("out"))
    os.chmod(folder.path("out"), 0o555)
    if os.geteuid() == 0:  # root writes into any folder that is not immutable
        if subprocess.run(["chattr", "+i", folder.path("out")], stderr=subprocess.DEVNULL).returncode != 0:
            pytest.skip("root needs chattr +i to make a folder unwritable")
    try:
        done = folder.run("--batch", "out", "in", *OPERATIONS)
    finally:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", folder.path("out")])
        os.chmod(folder.path("out"), 0o755)
    assert done.returncode == 1
    assert re.fullmatch(r"veskdll-tool: error: cannot write into out: [\w ]+\n", done.stderr), done.stderr
    assert done.stdout == ""


def test_a_lossy_format_is_warned_of_once(folder, inputs):
    done = folder.run("--batch", "out", "--format", "jpg", "in", "threshold:100")
    assert done.stderr.count("warning: JPEG is lossy") == 1, done.stderr
    assert sorted(os.listdir(folder.path("out"))) == ["image%d.jpg" % index for index in range(5)]


# --- many files ---------------------------------------------------------------------

MANY = 100


@pytest.fixture
def many(folder):
    """many/: one 1024 x 1024 image under MANY names (hard links); returns its result."""
    pixels = noise(1024, 1024)
    first = folder.write(os.path.join("many", "image000.pgm"), pgm(pixels))
    for index in range(1, MANY):
        os.link(first, folder.path("many", "image%03d.pgm" % index))
    return result(pixels)


def assert_complete(folder, expected):
    """Every file in out/ is a complete output (no hidden temporary files
    either); returns how many there are."""
    names = folder.listing("out")
    for name in names:
        np.testing.assert_array_equal(read_pgm(folder.path("out", name)), expected, name)
    return len(names)


def process_state(pid):
    """(state, parent) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            state, parent = handle.read().rsplit(")", 1)[1].split()[:2]
    except (OSError, ValueError):
        return None
    return state, int(parent)


def alive(pid):
    state = process_state(pid)
    return state is not None and state[0] != "Z"


def children(pid):
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and alive(int(entry)) and process_state(int(entry))[1] == pid]


@pytest.mark.slow
def test_an_interrupted_batch_leaves_only_complete_outputs(folder, many):
    for signal_number in [signal.SIGINT, signal.SIGTERM]:
        shutil.rmtree(folder.path("out"), ignore_errors=True)
        batch = folder.start("--batch", "out", "--workers", "2", "many", *OPERATIONS)
        try:
            said = [batch.stderr.readline() for _ in range(3)]
            assert all(line.startswith("[") for line in said), said
            batch.send_signal(signal_number)
            stdout, stderr = batch.communicate(timeout=60)
        finally:
            batch.kill()
        assert batch.returncode == 130, said + [stderr]
        written, not_done = map(int, re.search(r"batch interrupted: (\d+) written, 0 failed, (\d+) not done",
                                                stdout).groups())
        assert written + not_done == MANY and not_done > 0
        assert assert_complete(folder, many) == written

    # Run again, it does what is left.
    done = folder.run("--batch", "out", "many", *OPERATIONS)
    left = MANY - int(re.search(r"(\d+) skipped", done.stdout).group(1))
    assert "batch done: %d written, 0 failed" % left in done.stdout
    assert assert_complete(folder, many) == MANY


@pytest.mark.slow
def test_nothing_outlives_a_killed_batch(folder, many):
    batch = folder.start("--batch", "out", "--workers", "2", "many", *OPERATIONS)
    try:
        assert batch.stderr.readline().startswith("[1/%d]" % MANY)
        assert children(batch.pid) == []  # its workers are threads of its own
        batch.kill()
        batch.wait(timeout=10)
    finally:
        batch.kill()
    listing = folder.listing("out")
    time.sleep(0.5)
    assert folder.listing("out") == listing  # nothing writes any more
    # What was being written stays under its temporary name; every output is complete.
    outputs = [name for name in listing if not name.startswith(".vesk-")]
    for name in outputs:
        np.testing.assert_array_equal(read_pgm(folder.path("out", name)), many, name)
    assert 0 < len(outputs) < MANY


@pytest.mark.slow
def test_scheduler_runs_the_batch_on_its_workers(folder, inputs):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        done = folder.run("--batch", "out", "--scheduler", cluster.scheduler_address, "in", *OPERATIONS)
    assert done.returncode == 1, done.stderr
    assert "5 written, 1 failed" in done.stdout
    assert "on the workers of " + cluster.scheduler_address in done.stdout
    assert outputs(folder) == inputs
