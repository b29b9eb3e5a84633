"""The README's examples run as written from the project folder and leave
the checkout as they found it: what they write goes to a temporary folder."""
import os
import re
import shlex
import subprocess
import sys

import pytest

from conftest import MODULE_DIR, environment

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))


def examples():
    """The code blocks of the README's Examples section (elsewhere blocks show fragments)."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as handle:
        text = handle.read()
    text = text.split("\n## Examples\n", 1)[1].split("\n## ", 1)[0]
    return [pytest.param(language, body, id="%s-%d" % (language, number))
            for number, (language, body) in enumerate(re.findall(r"```(python|sh)\n(.*?)```", text, re.S), 1)]


def checkout_entries():
    """Every path in the checkout outside the build folders and caches."""
    found = set()
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = [name for name in subfolders
                         if not name.startswith(("build", ".git", "__pycache__", ".pytest_cache"))]
        found.update(os.path.relpath(os.path.join(folder, name), ROOT) for name in subfolders + files)
    return found


@pytest.mark.parametrize("language,body", examples())
def test_examples_run_and_write_nothing_into_the_checkout(language, body):
    if MODULE_DIR:
        # As written the shell example takes the release build's folder.
        body = body.replace('"$PWD/build/py3"', shlex.quote(os.path.abspath(MODULE_DIR)))
    command = [sys.executable, "-c", body] if language == "python" else ["bash", "-euc", body]
    before = checkout_entries()
    done = subprocess.run(command, cwd=ROOT, env=environment(), capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert checkout_entries() - before == set()
