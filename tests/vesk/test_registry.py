"""The copies the package ships against what they copy: the registry's legacy
column against veskdll's method table, vesk._core against its declarations,
and the committed type stubs against what scripts/generate_stubs.py writes."""
import ast
import os
import sys

import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

from vesk import _core  # noqa: E402
from vesk._operations import OPERATIONS  # noqa: E402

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
