"""The command-line tool's tests: run as `python3 -m vesk_tool` with the built
package (VESKDLL_MODULE_DIR, as the other Python tests) on the path, and
called in this process where a fault has to be injected."""
import os
import re
import resource
import subprocess
import sys

import numpy as np
import pytest

MODULE_DIR = os.environ.get("VESKDLL_MODULE_DIR")
if MODULE_DIR:
    sys.path.insert(0, os.path.abspath(MODULE_DIR))

COMMAND = [sys.executable, "-m", "vesk_tool"]


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: many files or a distributed cluster (deselect with -m 'not slow')")


def environment(**extra):
    """The tool's environment: the built packages first on the path, then extra."""
    env = dict(os.environ)
    paths = [extra.pop("PYTHONPATH", None), MODULE_DIR and os.path.abspath(MODULE_DIR), env.get("PYTHONPATH")]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    env.update(extra)
    return env


def bound_memory():
    """preexec_fn of a run that might read a device such as /dev/zero (not
    under the sanitizer, whose shadow memory needs address space beyond any
    bound)."""
    if not os.environ.get("VESKDLL_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def pgm(pixels):
    """A binary PGM of a 2-D uint8 array, with a comment in its header."""
    rows, cols = pixels.shape
    return b"P5\n# test image\n%d %d\n255\n" % (cols, rows) + pixels.tobytes()


def read_pgm(path):
    """The pixels of a PGM as the tool writes it (header P5, cols, rows, 255 or
    65535, the 16-bit samples big-endian), as uint8 or uint16."""
    with open(path, "rb") as handle:
        content = handle.read()
    # One whitespace byte ends the header; the pixels may start with bytes that read as whitespace.
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(255|65535)\s", content)
    assert header is not None, content[:40]
    cols, rows = int(header.group(1)), int(header.group(2))
    stored, dtype = (np.uint8, np.uint8) if header.group(3) == b"255" else (np.dtype(">u2"), np.uint16)
    return np.frombuffer(content[header.end():], stored).astype(dtype).reshape(rows, cols)


def noise(rows, cols, seed=0):
    return np.random.RandomState(seed).randint(0, 256, (rows, cols)).astype(np.uint8)


class Folder:
    """A temporary folder to run the tool in."""

    def __init__(self, path):
        self.root = str(path)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()

    def listing(self, name="."):
        """Every name in a folder, hidden ones too."""
        return sorted(os.listdir(self.path(name)))

    def run(self, *arguments, timeout=120, env=None, **options):
        return subprocess.run(COMMAND + [str(a) for a in arguments], cwd=self.root, env=env or environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              timeout=timeout, **options)

    def start(self, *arguments, **options):
        return subprocess.Popen(COMMAND + [str(a) for a in arguments], cwd=self.root, env=environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, **options)


@pytest.fixture
def folder(tmp_path):
    return Folder(tmp_path)
