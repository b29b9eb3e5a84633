"""What the tests that start fresh interpreters share."""
import os


def child_environment():
    """The environment under which fresh interpreters import this build of vesk."""
    environment = dict(os.environ)
    if os.environ.get("VESKDLL_MODULE_DIR"):
        paths = [os.path.abspath(os.environ["VESKDLL_MODULE_DIR"]), environment.get("PYTHONPATH", "")]
        environment["PYTHONPATH"] = os.pathsep.join(path for path in paths if path)
    return environment
