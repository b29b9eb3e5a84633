"""mypy accepts the typed example script and flags a str passed as an image."""
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_DIR = os.environ.get("VESKDLL_MODULE_DIR")


@pytest.mark.skipif(shutil.which("mypy") is None or not MODULE_DIR, reason="needs Debian's mypy and the built package")
@pytest.mark.skipif(bool(os.environ.get("VESKDLL_SANITIZED")), reason="the types do not depend on the build; the plain build checks them")
def test_mypy_checks_the_package_types():
    folder = tempfile.mkdtemp()
    try:
        shutil.copy(os.path.join(HERE, "typed_example.py"), folder)
        with open(os.path.join(folder, "wrong_image.py"), "w") as script:
            script.write("import vesk\n\nvesk.smooth('photo.png', 9)\nvesk.threshold([[1, 2]], thresh=1.5)\n")
        # One run for both scripts: mypy spends most of its time reading numpy's stubs.
        run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--no-error-summary",
                              "--cache-dir", os.devnull, "typed_example.py", "wrong_image.py"],
                             cwd=folder, env=dict(os.environ, MYPYPATH=os.path.abspath(MODULE_DIR)),
                             capture_output=True, text=True)
    finally:
        shutil.rmtree(folder)
    errors = sorted(line for line in run.stdout.splitlines() if ": error:" in line)
    # A str and a list are no images (a list of ints becomes int64, which vesk refuses), a float no level.
    expected = [("wrong_image.py:3:", '"str"'), ("wrong_image.py:4:", '"List[List[int]]"'),
                ("wrong_image.py:4:", '"float"')]
    assert len(errors) == len(expected), run.stdout + run.stderr
    for place, word in expected:
        assert any(error.startswith(place) and word in error for error in errors), errors
