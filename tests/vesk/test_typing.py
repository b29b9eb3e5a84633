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
    assert len(errors) == 2, run.stdout + run.stderr
    assert errors[0].startswith("wrong_image.py:3:") and '"str"' in errors[0], errors
    assert errors[1].startswith("wrong_image.py:4:") and '"float"' in errors[1], errors
