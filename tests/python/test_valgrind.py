"""Every method under valgrind's memcheck: no scratch block lost, no invalid access.

A child interpreter runs, in-process, the edge-shape cases of test_bounds and
the bad calls of test_bad_arguments for all 19 methods. Memcheck fails the
run on any block left definitely lost at exit and on any invalid read, write
or use of an undefined value. The sanitizer build checks the same through its
own runtime, and valgrind cannot run beside it.
"""
import os
import subprocess
import sys
import unittest

from support import slow

HERE = os.path.dirname(os.path.abspath(__file__))


def find_valgrind():
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, "valgrind")
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def exercise_every_method():
    """Child process: all edge-shape cases and bad calls; exit status 1 on a wrong result."""
    from methods import METHODS
    from test_bad_arguments import bad_call_problems
    from test_bounds import run_method_cases
    failures = 0
    with open(os.devnull, "w") as quiet:
        for method in METHODS:
            failures += run_method_cases(method.name, quiet)
            problems = bad_call_problems(method)
            sys.stderr.write("".join(problem + "\n" for problem in problems))
            failures += len(problems)
    return 1 if failures else 0


@unittest.skipIf(os.environ.get("VESKDLL_SANITIZED"), "valgrind does not run beside the sanitizer runtime")
@unittest.skipUnless(find_valgrind(), "valgrind is not installed")
@slow
class ValgrindTest(unittest.TestCase):
    def test_no_block_lost_and_no_invalid_access(self):
        command = [find_valgrind(), "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
                   "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                   "--suppressions=" + os.path.join(HERE, "valgrind-python2.supp"),
                   sys.executable, os.path.abspath(__file__), "child"]
        # Python 3 then takes every object from malloc, which memcheck follows exactly.
        environment = dict(os.environ, PYTHONMALLOC="malloc")
        child = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, err = child.communicate()
        self.assertEqual(child.returncode, 0, err.decode("utf-8", "replace")[-6000:])


if __name__ == "__main__":
    if sys.argv[1:] == ["child"]:
        sys.exit(exercise_every_method())
    unittest.main()
