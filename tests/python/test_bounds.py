"""Every method on edge shapes, with each image right against an inaccessible page.

An image either ends exactly where an inaccessible page begins or starts
right after one; the bytes around it hold a fill pattern. Each case checks
that nothing around the images changed and that the call gives the same
bytes and result as the same call on ordinary memory. A method's cases run in
a child process, so that a fault on an inaccessible page fails that method's
test and names the case, instead of ending the whole run.
"""
import os
import random
import subprocess
import sys
import unittest

from methods import BY_NAME, add_method_tests, valid_values

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1

# Shapes whose exact pixel count fits 32 bits (others never reach a routine).
SHAPES = [(0, 0), (0, 4), (4, 0), (1, 1), (1, 5), (5, 1), (2, 2), (2, 3), (3, 2), (3, 3), (3, 5),
          (4, 4), (5, 3), (6, 7), (-1, 3), (3, -1), (-1, -1), (-2, -3), (-3, -4),
          (INT32_MAX, 0), (0, INT32_MAX), (INT32_MIN, 0), (0, INT32_MIN), (INT32_MAX, -1),
          (-1, INT32_MAX), (INT32_MIN, 1), (1, INT32_MIN)]
# The shapes that parameter extremes are tried on.
FEW_SHAPES = [(0, 0), (1, 1), (3, 3), (4, 5), (-2, -3), (INT32_MAX, 0), (INT32_MIN, 1)]
UNEQUAL_PAIRS = [((2, 3), (3, 2)), ((3, 3), (3, 4)), ((0, 0), (1, 1)), ((-2, -3), (2, 3)), ((1, 6), (6, 1))]

EXTREMES = {
    "int": [INT32_MIN, -1, 0, 1, 8, 25, 255, 256, INT32_MAX],
    "float": [0.0, -1.0, 1.0, 2.0, 1e30, float("inf"), float("-inf"), float("nan")],
    "str": ["or", "XOR", "aNd", "nand", "", "o"],
}


def pixel_count(shape):
    rows, cols = shape
    return max(rows * cols, 0)


def parameter_sets(method):
    """The valid values, then each parameter in turn at each of its extremes."""
    valid = list(valid_values(method))
    sets = [tuple(valid)]
    for index, (_, kind, _) in enumerate(method.parameters):
        for value in EXTREMES[kind]:
            sets.append(tuple(valid[:index] + [value] + valid[index + 1:]))
    return sets


def layouts(images, high_available):
    """(regions, views): regions as (size, at_end, high), views as (region, offset, rows, cols)."""
    if images == 1:
        for shape in SHAPES:
            size = pixel_count(shape)
            yield [(size, True, False)], [(0, 0) + shape]
            yield [(size, False, False)], [(0, 0) + shape]
            if high_available:
                yield [(size, True, True)], [(0, 0) + shape]
        return
    for shape in SHAPES:
        size = pixel_count(shape)
        for a_end, b_end in ((True, True), (False, False), (True, False), (False, True)):
            yield [(size, a_end, False), (size, b_end, False)], [(0, 0) + shape, (1, 0) + shape]
        yield [(size, True, False)], [(0, 0) + shape, (0, 0) + shape]
        if size > 0:
            # Overlapping images, the second one byte after or before the first.
            yield [(size + 1, True, False)], [(0, 0) + shape, (0, 1) + shape]
            yield [(size + 1, False, False)], [(0, 1) + shape, (0, 0) + shape]
    for shape_a, shape_b in UNEQUAL_PAIRS:
        yield ([(pixel_count(shape_a), True, False), (pixel_count(shape_b), True, False)],
               [(0, 0) + shape_a, (1, 0) + shape_b])


def cases(method, high_available):
    sets = parameter_sets(method)
    for regions, views in layouts(len(method.images), high_available):
        shapes = [view[2:] for view in views]
        for index, values in enumerate(sets):
            if index == 0 or all(shape in FEW_SHAPES for shape in shapes):
                yield regions, views, values


def call(method, regions, views, values):
    from guarded import View
    arguments = ()
    for region_index, offset, rows, cols in views:
        arguments += View(regions[region_index], offset, rows, cols).args()
    return method(*(arguments + values))


def run_case(method, regions_spec, views, values, rng):
    from guarded import GuardedRegion, PlainRegion
    guarded = [GuardedRegion(size, at_end, high) for size, at_end, high in regions_spec]
    plain = [PlainRegion(size) for size, _, _ in regions_spec]
    try:
        for region, copy in zip(guarded, plain):
            pixels = bytearray(rng.choice((0, 255, 2, rng.randrange(256))) for _ in range(region.size))
            region.write(pixels)
            copy.write(pixels)
        result = call(method, guarded, views, values)
        expected = call(method, plain, views, values)
        problems = []
        if result != expected:
            problems.append("result %r, on ordinary memory %r" % (result, expected))
        for index, (region, copy) in enumerate(zip(guarded, plain)):
            if not region.untouched_surroundings():
                problems.append("bytes around region %d changed" % index)
            if region.read() != copy.read():
                problems.append("region %d differs from ordinary memory" % index)
        return problems
    finally:
        for region in guarded:
            region.close()


def high_mapping_available():
    from guarded import GuardedRegion
    try:
        GuardedRegion(1, True, high=True).close()
        return True
    except OSError:  # the fixed 32-bit address range may be taken (a sanitizer's shadow, say)
        return False


def run_method_cases(name, output=sys.stdout):
    """Runs one method's cases, naming each before it runs (in a child process)."""
    from support import veskdll
    method = getattr(veskdll, name)
    rng = random.Random(name)
    count = 0
    failures = 0
    for regions, views, values in cases(BY_NAME[name], high_mapping_available()):
        output.write("case %s regions=%r views=%r values=%r\n" % (name, regions, views, values))
        output.flush()
        for problem in run_case(method, regions, views, values, rng):
            output.write("FAILED: %s\n" % problem)
            failures += 1
        count += 1
    output.write("done %d cases, %d failures\n" % (count, failures))
    return 1 if failures else 0


class BoundsTest(unittest.TestCase):
    def check_method(self, method):
        name = method.name
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), name],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        lines = out.decode("utf-8", "replace").splitlines()
        failed = [line for index, line in enumerate(lines)
                  if line.startswith("FAILED") or (index + 1 < len(lines) and lines[index + 1].startswith("FAILED"))]
        detail = "\n".join(failed[:20] or lines[-1:]) + "\n" + err.decode("utf-8", "replace")[-2000:]
        self.assertEqual(child.returncode, 0, "%s exited with %d:\n%s" % (name, child.returncode, detail))
        self.assertTrue(lines and lines[-1].startswith("done"), detail)


add_method_tests(BoundsTest, BoundsTest.check_method)


if __name__ == "__main__":
    if len(sys.argv) == 2 and not sys.argv[1].startswith("-"):
        sys.exit(run_method_cases(sys.argv[1]))
    unittest.main()
