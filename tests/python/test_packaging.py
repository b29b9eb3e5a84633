"""The source list, and building the module with setuptools."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from support import slow

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
PY3 = sys.version_info[0] >= 3

# Runs in a fresh interpreter on the module it finds first on the path.
SMOKE = ("import veskdll; image = bytearray([10, 200, 30, 40]); veskdll.Threshold(image, 2, 2, 35); "
         "assert list(image) == [0, 255, 0, 255], list(image); print(veskdll.__file__)")

VESK_SMOKE = ("import numpy, vesk; image = numpy.array([[10, 200], [30, 40]], numpy.uint8); "
              "assert vesk.threshold(image, 35).tolist() == [[0, 255], [0, 255]]")


def listed_sources():
    with open(os.path.join(ROOT, "src", "sources.txt")) as listing:
        return [line.strip() for line in listing if line.strip() and not line.startswith("#")]


def copy_tracked_files(target):
    """The files a fresh clone would have, as they stand in the work tree."""
    names = subprocess.check_output(["git", "ls-files", "-z"], cwd=ROOT).decode("utf-8").split("\0")
    for name in filter(None, names):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            destination = os.path.join(target, name)
            if not os.path.isdir(os.path.dirname(destination)):
                os.makedirs(os.path.dirname(destination))
            shutil.copy2(source, destination)


def has_modules(*names):
    """Without importing them: setuptools must not be imported into the test process."""
    import importlib.util
    return all(importlib.util.find_spec(name) is not None for name in names)


class SourceListTest(unittest.TestCase):
    def test_every_source_file_is_listed_once(self):
        sources = listed_sources()
        on_disk = [os.path.relpath(p, ROOT).replace(os.sep, "/")
                   for p in glob.glob(os.path.join(ROOT, "src", "*", "*.cpp"))]
        self.assertEqual(sorted(sources), sorted(set(sources)))
        self.assertEqual(sorted(sources), sorted(on_disk))


def in_git_work_tree():
    try:
        with open(os.devnull, "w") as quiet:
            return subprocess.call(["git", "rev-parse", "--git-dir"], cwd=ROOT, stdout=quiet, stderr=quiet) == 0
    except OSError:
        return False


@unittest.skipUnless(in_git_work_tree(), "needs the git work tree")
class SetuptoolsBuildTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.source = os.path.join(self.folder, "source")
        os.makedirs(self.source)
        copy_tracked_files(self.source)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def smoke(self, module_dir):
        environment = dict(os.environ, PYTHONPATH=module_dir)
        environment.pop("VESKDLL_MODULE_DIR", None)
        output = subprocess.check_output([sys.executable, "-c", SMOKE], cwd=self.folder, env=environment)
        self.assertTrue(output.decode("utf-8").startswith(module_dir), output)

    @unittest.skipUnless(PY3 and has_modules("pip", "setuptools", "wheel"), "needs pip, setuptools and wheel")
    @slow
    def test_pip_builds_a_wheel_offline(self):
        wheels = os.path.join(self.folder, "wheels")
        subprocess.check_call([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
                               self.source, "-w", wheels], cwd=self.folder)
        (wheel,) = glob.glob(os.path.join(wheels, "veskdll-*.whl"))
        installed = os.path.join(self.folder, "installed")
        with zipfile.ZipFile(wheel) as archive:
            names = archive.namelist()
            archive.extractall(installed)
        self.assertIn("veskdll-stubs/__init__.pyi", names)
        for name in ("vesk_tool/__main__.py", "vesk_tool/cli.py"):
            self.assertIn(name, names)
        (entry_points,) = [name for name in names if name.endswith(".dist-info/entry_points.txt")]
        with zipfile.ZipFile(wheel) as archive:
            self.assertIn("veskdll-tool = vesk_tool.cli:main", archive.read(entry_points).decode("utf-8"))
        for name in ("vesk/__init__.py", "vesk/py.typed", "vesk/_core.pyi"):
            self.assertIn(name, names)
        self.assertTrue(any(re.match(r"vesk/_core\..*\.so$", name) for name in names), names)
        self.smoke(installed)
        environment = dict(os.environ, PYTHONPATH=installed)
        environment.pop("VESKDLL_MODULE_DIR", None)
        subprocess.check_call([sys.executable, "-c", VESK_SMOKE], cwd=self.folder, env=environment)

    @unittest.skipUnless(not PY3 or has_modules("setuptools"), "needs setuptools")
    @slow
    def test_setup_py_builds_in_place_into_the_top_folder(self):
        with open(os.devnull, "w") as quiet:
            subprocess.check_call([sys.executable, "setup.py", "-q", "build_ext", "--inplace"], cwd=self.source,
                                  stdout=quiet)
        self.assertEqual(glob.glob(os.path.join(self.source, "tools", "veskdll.*")), [])
        self.smoke(self.source)

    @unittest.skipUnless(not PY3 or has_modules("setuptools"), "needs setuptools")
    def test_setup_py_keeps_its_build_folder_in_the_project(self):
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.devnull, "w") as quiet:
            subprocess.check_call([sys.executable, os.path.join(self.source, "setup.py"), "--name"], cwd=elsewhere,
                                  stdout=quiet)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertTrue(os.path.isdir(os.path.join(self.source, "build", "setuptools")))

if __name__ == "__main__":
    unittest.main()
