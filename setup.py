"""Builds and installs the veskdll extension module with setuptools.

Python 3 (pip, offline, with the system's setuptools and wheel):
    python3 -m pip install --no-build-isolation .
Python 2.7 (from this folder):
    python2.7 setup.py install
`setup.py build_ext --inplace` (from this folder) puts the module beside this
file. The sources are those listed in src/sources.txt, which CMake builds too.
On Python 3.8 and later the install also gives the numpy package vesk
(python/vesk/) and its extension vesk._core, and the command-line tool
veskdll-tool (the package vesk_tool, python/vesk_tool/); it then requires numpy.
"""
import io
import multiprocessing
import os
import platform
import sys
import threading
from multiprocessing.pool import ThreadPool

from setuptools import Extension, setup
from setuptools.command.build_clib import build_clib
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# Intermediate files go beside CMake's, out of the sources.
BUILD_BASE = os.path.join(HERE, "build", "setuptools")
if not os.path.isdir(BUILD_BASE):
    os.makedirs(BUILD_BASE)


def read_sources():
    with io.open(os.path.join(HERE, "src", "sources.txt"), encoding="utf-8") as listing:
        lines = [line.strip() for line in listing]
    return [str(line) for line in lines if line and not line.startswith("#")]


SOURCES = read_sources()
with io.open(os.path.join(HERE, "VERSION"), encoding="utf-8") as version_file:
    VERSION = version_file.read().strip()
IMAGE_UNIT = [source for source in SOURCES if source.startswith("src/vesk/")]
BINDING_KIT = [source for source in SOURCES if source.startswith("src/binding_kit/")]
VESK_CORE = BINDING_KIT + [source for source in SOURCES if source.startswith("src/vesk_core/")]
VESKDLL = BINDING_KIT + [source for source in SOURCES if source.startswith("src/veskdll/")]


class Progress(object):
    """Compiles a compiler's sources on every core, at most `jobs` at a time
    over all the compilers that share it, and says which source it starts, so
    a long build shows where it stands (pip shows it with -v)."""

    def __init__(self, total, jobs):
        self.total, self.jobs = total, jobs
        self.started = 0
        self.lock = threading.Lock()
        self.slots = threading.BoundedSemaphore(jobs)

    def take(self, compiler):
        serial = compiler.compile

        def compile_one(source, args, kwargs):
            with self.slots:
                with self.lock:
                    self.started += 1
                    print("[%d/%d] compiling %s" % (self.started, self.total, source))
                    sys.stdout.flush()
                return serial([source], *args, **kwargs)[0]

        def compile_all(sources, *args, **kwargs):
            pool = ThreadPool(min(self.jobs, len(sources)) or 1)
            try:
                return pool.map(lambda source: compile_one(source, args, kwargs), sources)
            finally:
                pool.close()
                pool.join()

        compiler.compile = compile_all


def cxx_compiler(compiler):
    """The interpreter's compile flags are meant for C; drop the C-only ones."""
    for flags in (compiler.compiler_so, getattr(compiler, "compiler", [])):
        while "-Wstrict-prototypes" in flags:
            flags.remove("-Wstrict-prototypes")


class BuildUnit(build_clib):
    """The image unit as a static library, compiled once for both modules."""

    def build_libraries(self, libraries):
        cxx_compiler(self.compiler)
        PROGRESS.take(self.compiler)
        build_clib.build_libraries(self, libraries)


class BuildCxx(build_ext):
    def finalize_options(self):
        build_ext.finalize_options(self)
        # --inplace would follow package_dir (python/vesk for vesk._core); the
        # modules belong in the project's folder.
        if self.inplace:
            self.inplace = 0
            self.build_lib = HERE

    def run(self):
        # build runs build_clib first; build_ext alone (--inplace) must too.
        self.run_command("build_clib")
        build_ext.run(self)

    def build_extensions(self):
        cxx_compiler(self.compiler)
        PROGRESS.take(self.compiler)
        build_ext.build_extensions(self)


# As the CMake release build: later flags override the interpreter's -O2 -g.
compile_flags = ["-std=c++17", "-fvisibility=hidden", "-O3", "-g0", "-Wall", "-Wextra", "-ffp-contract=off", "-pthread",
                 '-DVESKDLL_VERSION="%s"' % VERSION]
if platform.machine() in ("x86_64", "AMD64"):
    # As CMakeLists.txt: the kernels' loop speed must not depend on where a loop lands.
    compile_flags.append("-Wa,-mbranches-within-32B-boundaries")
if sys.version_info[0] < 3:
    compile_flags.append("-Wno-register")  # Python 2.7's headers still use the register keyword

LINK_FLAGS = ["-pthread"]  # the worker pool's threads
VESK_PYTHON = (3, 8)

# The image unit needs no Python header: one static library that both
# extension modules link.
IMAGE_UNIT_LIBRARY = ("vesk_unit", {"sources": IMAGE_UNIT, "include_dirs": ["src/vesk"], "cflags": compile_flags})

extensions = [Extension(
    "veskdll",
    sources=VESKDLL,
    include_dirs=["src/vesk", "src/veskdll", "src/binding_kit"],
    extra_compile_args=compile_flags,
    extra_link_args=LINK_FLAGS,
    language="c++",
)]
options = {"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}}
python3_only = {}
if sys.version_info[0] >= 3:
    # The type stub, as a stub-only package that type checkers find beside the module.
    python3_only = dict(packages=["veskdll-stubs"], package_data={"veskdll-stubs": ["__init__.pyi"]},
                        package_dir={"veskdll-stubs": "stubs/veskdll-stubs"})
    # The two extensions side by side (Python 2.7's build_ext cannot); their
    # compiles share PROGRESS's slots, one per core.
    options["build_ext"] = {"parallel": 2}
if sys.version_info >= VESK_PYTHON:
    # The numpy face (the package vesk and its private extension vesk._core)
    # and the command-line tool on it (the package vesk_tool, as the command
    # veskdll-tool). Older Pythons get veskdll alone: vesk's code and stubs use
    # syntax and library calls that 3.8 brought.
    python3_only["packages"] += ["vesk", "vesk._operations", "vesk_tool"]
    python3_only["package_dir"].update({"vesk": "python/vesk", "vesk_tool": "python/vesk_tool"})
    python3_only["package_data"]["vesk"] = ["py.typed", "*.pyi"]
    python3_only["entry_points"] = {"console_scripts": ["veskdll-tool = vesk_tool.cli:main"]}
    extensions.append(Extension(
        "vesk._core",
        sources=VESK_CORE,
        include_dirs=["src/vesk", "src/binding_kit"],
        extra_compile_args=compile_flags,
        extra_link_args=LINK_FLAGS,
        language="c++",
    ))

PROGRESS = Progress(len(IMAGE_UNIT) + sum(len(extension.sources) for extension in extensions),
                    jobs=multiprocessing.cpu_count())

# Each is checked by scripts/check-pythons.sh (Python 3) or the test command.
SUPPORTED_PYTHONS = ["2.7", "3.6", "3.7", "3.8", "3.9", "3.10", "3.11", "3.12", "3.13"]

setup(
    name="veskdll",
    version=VERSION,
    description="In-place processing of 8-bit grayscale images held by the calling script",
    long_description=io.open(os.path.join(HERE, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    license="Proprietary",
    python_requires=">=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*",
    classifiers=[
        "Operating System :: POSIX :: Linux",
        "Programming Language :: C++",
        "Programming Language :: Python :: 2",
        "Programming Language :: Python :: 3",
    ] + ["Programming Language :: Python :: " + version for version in SUPPORTED_PYTHONS],
    libraries=[IMAGE_UNIT_LIBRARY],
    ext_modules=extensions,
    cmdclass={"build_clib": BuildUnit, "build_ext": BuildCxx},
    # vesk's only dependency, for the Pythons that get vesk (a marker, so that
    # every Python reads the same requirement).
    install_requires=['numpy; python_version >= "%d.%d"' % VESK_PYTHON],
    options=options,
    zip_safe=False,
    **python3_only
)
