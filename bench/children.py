"""Child processes timed with their own peak resident memory."""
import os
import subprocess
import time


def measure(command, environment):
    """Runs command as a child: its wall time, its own peak resident bytes (not the sum
    of all children's) and its output; a RuntimeError with its last errors if it fails."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # wait4 reaps the child and gives its own rusage; communicate() first would reap it without.
    output = process.stdout.read()
    errors = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(command[:4])} failed: {errors.decode(errors='replace')[-2000:]}")
    return seconds, usage.ru_maxrss * 1024, output


def child_environment(module_dir):
    """This process's environment, with the modules of module_dir (if given) first on the path."""
    environment = dict(os.environ)
    if module_dir:
        module_dir = os.path.abspath(module_dir)
        environment["VESKDLL_MODULE_DIR"] = module_dir
        environment["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, environment.get("PYTHONPATH")) if p)
    return environment
