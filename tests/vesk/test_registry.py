"""The copies the package ships against what they copy: the registry's legacy
column against veskdll's method table, each row's call against the argument
list the binding kit parses for its routine, vesk._core against its
declarations, and the committed type stubs against what
scripts/generate_stubs.py writes; and the generated functions as a reader
meets them in tracebacks."""
import ast
import collections
import inspect
import os
import sys
import traceback

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402
from vesk import _core  # noqa: E402
from vesk._operations import OPERATIONS  # noqa: E402
from vesk._operations.kinds import PARAM_KINDS  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from methods import METHODS  # noqa: E402
from generate_stubs import stubs  # noqa: E402

PACKAGE = os.path.join(ROOT, "python", "vesk")


def read(name):
    with open(os.path.join(PACKAGE, name)) as handle:
        return handle.read()


def test_every_veskdll_method_is_the_legacy_of_an_operation():
    legacy = [row.legacy for row in OPERATIONS if row.legacy is not None]
    names = [method.name for method in METHODS]
    assert sorted(legacy) == sorted(names), {"named by no operation": sorted(set(names) - set(legacy)),
                                             "no veskdll method": sorted(set(legacy) - set(names))}


def test_core_declarations_name_exactly_its_functions_and_constants():
    tree = ast.parse(read("_core.pyi"))
    declared_functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    declared_values = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    public = [name for name in dir(_core) if not name.startswith("_")]
    assert declared_functions == {name for name in public if callable(getattr(_core, name))}
    assert declared_values == {name for name in public if not callable(getattr(_core, name))}


def test_committed_stubs_are_what_the_generator_writes():
    for name, text in stubs().items():
        assert read(name) == text, f"python/vesk/{name} differs: run scripts/generate_stubs.py"


@pytest.mark.parametrize("operation", OPERATIONS, ids=lambda op: op.name)
def test_each_row_hands_its_routine_the_arguments_it_parses(operation):
    # One form of the routine per pixel type the row takes, and no other.
    forms = {name for name in _core.ARGUMENTS if name == operation.core or name.startswith(operation.core + "_uint")}
    assert forms == {operation.routine(dtype) for dtype in operation.dtypes}, "the row's dtypes against vesk._core's"
    for dtype in operation.dtypes:
        assert operation.handed_kinds(dtype) == _core.ARGUMENTS[operation.routine(dtype)], \
            f"the row's arguments for {dtype} against vesk._core's"
    # Every parameter reaches the routine, once.
    names = collections.Counter(name for argument in operation.arguments for name in argument.params)
    assert names == collections.Counter(param.name for param in operation.params)
    assert all(param.kind in PARAM_KINDS for param in operation.params)
    assert operation.dtypes and all(np.dtype(name).name == name for name in operation.dtypes)


def test_enumeration_codes_are_checked_by_the_binding_kit():
    image = np.zeros((2, 2), np.uint8)
    footprint = np.ones((1, 1), np.uint8)
    calls = {
        "combine operation": lambda code: _core.combine(image, 2, 2, image, 2, 2, image.copy(), 2, 2, code),
        "morphology operation": lambda code: _core.morphology(image, 2, 2, image.copy(), 2, 2, code, footprint, 1, 1,
                                                              1, _core.REFLECT, 0),
        "border mode": lambda code: _core.sobel(image, 2, 2, image.copy(), 2, 2, code, 0),
    }
    for what, call in calls.items():
        call(0)
        for code in (-1, 99, 2**31 - 1):
            with pytest.raises(ValueError, match=f"unknown {what} {code}"):
                call(code)


@pytest.mark.parametrize("function", [vesk.smooth, pytest.importorskip("vesk.dask").smooth],
                         ids=lambda function: function.__module__)
def test_generated_functions_have_a_file_name_and_a_source(function):
    source = inspect.getsource(function)
    assert source.startswith("def smooth(img, size=")
    with pytest.raises(ValueError) as raised:
        function(np.zeros((3, 3), np.uint8), 4)
    frames = traceback.extract_tb(raised.tb)
    assert frames[1].filename == f"<{function.__module__}.smooth>"
    assert frames[1].line == source.splitlines()[1].strip()


def test_the_build_folder_runs_the_sources_themselves():
    """py3/'s Python files are links to python/, so an edit there is tested
    without a build step."""
    module_dir = os.environ.get("VESKDLL_MODULE_DIR")
    if not module_dir:
        pytest.skip("an installed package is a copy, as it should be")
    for package in ("vesk", "vesk_tool"):
        source = os.path.join(ROOT, "python", package)
        for name in sorted(os.listdir(source)):
            if name.endswith((".py", ".pyi")):
                built = os.path.join(module_dir, package, name)
                assert os.path.islink(built), built
                assert os.path.samefile(built, os.path.join(source, name)), built
