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

# Prints where each module came from and every release number it reports.
VESK_SMOKE = """
import importlib.metadata, numpy, vesk, veskdll
image = numpy.array([[10, 200], [30, 40]], numpy.uint8)
assert vesk.threshold(image, 35).tolist() == [[0, 255], [0, 255]]
assert vesk.smooth(numpy.zeros((5, 5), numpy.uint8), 3).tolist() == [[0] * 5] * 5
print(vesk.__file__, veskdll.__file__, vesk.__version__, veskdll.__version__, importlib.metadata.version("veskdll"))
"""
def read_version():
    with open(os.path.join(ROOT, "VERSION")) as version_file:
        return version_file.read().strip()


def pyenv_python(series):
    """The newest pyenv install of a series such as "3.7", or None."""
    try:
        releases = subprocess.check_output(["pyenv", "versions", "--bare"]).decode("utf-8").split()
    except (OSError, subprocess.CalledProcessError):
        return None
    releases = [r for r in releases if re.match(re.escape(series) + r"\.\d+$", r)]
    if not releases:
        return None
    newest = max(releases, key=lambda release: [int(part) for part in release.split(".")])
    prefix = subprocess.check_output(["pyenv", "prefix", newest]).decode("utf-8").strip()
    return os.path.join(prefix, "bin", "python3")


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

    def venv(self, python, *options):
        """A virtual environment of that interpreter, outside the sources; its bin folder."""
        folder = os.path.join(self.folder, "venv")
        subprocess.check_call([python, "-m", "venv"] + list(options) + [folder])
        return os.path.join(folder, "bin")

    def run_in(self, bin_folder, *arguments):
        environment = dict(os.environ)
        for name in ("VESKDLL_MODULE_DIR", "PYTHONPATH"):
            environment.pop(name, None)
        return subprocess.check_output([os.path.join(bin_folder, arguments[0])] + list(arguments[1:]),
                                       cwd=self.folder, env=environment).decode("utf-8")

    @unittest.skipUnless(PY3 and has_modules("pip", "setuptools", "wheel", "venv", "numpy"),
                         "needs pip, setuptools, wheel, venv and numpy")
    @slow
    def test_pip_builds_a_wheel_offline_that_installs_vesk_and_the_command(self):
        wheels = os.path.join(self.folder, "wheels")
        subprocess.check_call([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
                               "--no-index", self.source, "-w", wheels], cwd=self.folder)
        (wheel,) = glob.glob(os.path.join(wheels, "veskdll-*.whl"))
        with zipfile.ZipFile(wheel) as archive:
            names = archive.namelist()
            (metadata,) = [name for name in names if name.endswith(".dist-info/METADATA")]
            requirements = re.findall(r"^Requires-Dist: (.*)$", archive.read(metadata).decode("utf-8"), re.M)
        self.assertEqual(requirements, ['numpy ; python_version >= "3.8"'])
        for name in ("veskdll-stubs/__init__.pyi", "vesk_tool/__main__.py", "vesk_tool/cli.py",
                     "vesk/__init__.py", "vesk/_operations/__init__.py", "vesk/py.typed", "vesk/__init__.pyi",
                     "vesk/_core.pyi", "vesk/dask.pyi"):
            self.assertIn(name, names)
        self.assertTrue(any(re.match(r"vesk/_core\..*\.so$", name) for name in names), names)

        # Offline, numpy is found among the interpreter's own packages.
        bin_folder = self.venv(sys.executable, "--system-site-packages")
        self.run_in(bin_folder, "python", "-m", "pip", "install", "-q", "--no-index", wheel)
        installed = self.run_in(bin_folder, "python", "-c", VESK_SMOKE).split()
        version = read_version()
        self.assertEqual(installed[2:], [version] * 3)
        for module_file in installed[:2]:
            self.assertTrue(module_file.startswith(os.path.dirname(bin_folder)), installed)
        self.assertIn("usage: veskdll-tool", self.run_in(bin_folder, "veskdll-tool", "--help"))

    @unittest.skipUnless(PY3 and pyenv_python("3.7") and glob.glob("/usr/share/python-wheels/wheel-*.whl"),
                         "needs pyenv's Python 3.7 and Debian's python3-wheel-whl")
    @slow
    def test_pip_installs_veskdll_alone_before_python_3_8(self):
        bin_folder = self.venv(pyenv_python("3.7"))
        self.run_in(os.path.join(self.source, "scripts"), "pip-install-offline.sh",
                    os.path.join(bin_folder, "python"), "-q")
        self.assertTrue(self.run_in(bin_folder, "python", "-c", SMOKE).startswith(os.path.dirname(bin_folder)))
        found = self.run_in(bin_folder, "python", "-c", "import importlib.util as u; print(u.find_spec('vesk'), "
                            "u.find_spec('vesk_tool'), __import__('veskdll').__version__)")
        self.assertEqual(found.split(), ["None", "None", read_version()])
        self.assertFalse(os.path.exists(os.path.join(bin_folder, "veskdll-tool")))
        self.assertEqual(len(glob.glob(os.path.join(os.path.dirname(bin_folder), "lib", "python3.7", "site-packages",
                                                    "veskdll-*.dist-info", "RECORD"))), 1)

    @unittest.skipUnless(not PY3 or has_modules("setuptools"), "needs setuptools")
    @slow
    def test_setup_py_builds_in_place_into_the_top_folder(self):
        output = subprocess.check_output([sys.executable, "setup.py", "-q", "build_ext", "--inplace"],
                                         cwd=self.source).decode("utf-8")
        self.assertEqual(glob.glob(os.path.join(self.source, "tools", "veskdll.*")), [])
        self.smoke(self.source)
        # Each source of the image unit is compiled once for both modules, and
        # the build numbers every compile as it starts it.
        started = re.findall(r"^\[(\d+)/(\d+)\] compiling (\S+)$", output, re.M)
        self.assertEqual(sorted(int(number) for number, _, _ in started), list(range(1, len(started) + 1)))
        self.assertEqual(set(int(total) for _, total, _ in started), set([len(started)]))
        image_unit = [source for source in listed_sources() if source.startswith("src/vesk/")]
        self.assertEqual(sorted(name for _, _, name in started if name.startswith("src/vesk/")), sorted(image_unit))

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
