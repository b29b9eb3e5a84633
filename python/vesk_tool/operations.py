"""Operations: the table of vesk's operations, the command line's steps
(``name:arg,arg``) parsed against it, and a pipeline of steps run on an image.

A step runs ``getattr(vesk, row.name)(image, [second,] *arguments)``; the
second image of a two-image operation is the input as read.
"""
import collections
import textwrap

import numpy as np
import vesk

from .errors import EXIT_USAGE, ToolError

# --- the table ------------------------------------------------------------------
# One row per vesk operation, in vesk's order. The tool's parsing, help and
# contact sheet are all read from these rows.

REQUIRED = object()  # the default of a parameter that has to be given

Param = collections.namedtuple("Param", "name kind default doc")
Operation = collections.namedtuple("Operation", "name family params summary aliases sheet images result")


def _param(name, kind, doc):
    return Param(name, kind, REQUIRED, doc)


_KERNELSIZE = _param("kernelsize", "int",
                     "divisor of the window's sum; the window's side is its integer square root, at least 3, "
                     "made odd (9, 25, 49 give true means of 3x3, 5x5, 7x7)")

OPERATIONS = [
    Operation("histogram", "measure", (), "the count of each level 0..255 (printed; the image is unchanged)",
              (), (), 1, "counts"),
    Operation("equalize", "levels", (), "histogram equalisation: level x becomes 255 x the share of pixels at or "
              "below x", ("histogramequalize",), (), 1, "image"),
    Operation("stretch", "levels",
              (_param("r1", "int", "input level of the first breakpoint"),
               _param("r2", "int", "input level of the second breakpoint"),
               _param("s1", "int", "output level at r1"), _param("s2", "int", "output level at r2")),
              "contrast stretch along three segments through (0,0), (r1,s1), (r2,s2), (255,255)",
              ("contraststretch",), ("90", "170", "20", "235"), 1, "image"),
    Operation("stretch_auto", "levels",
              (_param("plevel", "real", "share of the peak's count a level must exceed"),
               _param("mindist", "int", "levels must lie closer than this to the peak")),
              "contrast stretch between breakpoints found around the histogram's peak, to 4 and 250",
              ("contraststretchauto",), ("0.2", "60"), 1, "image"),
    Operation("threshold", "levels", (_param("thresh", "level", "the lowest level that becomes 255"),),
              "levels below thresh become 0, the others 255", (), ("128",), 1, "image"),
    Operation("threshold2", "levels",
              (_param("thresh1", "level", "levels below it become 0"),
               _param("thresh2", "level", "levels above it become 255")),
              "levels below thresh1 become 0, above thresh2 255, the others stay", (), ("80", "170"), 1, "image"),
    Operation("offset", "levels", (_param("b", "int", "added modulo 256"),), "p + b, modulo 256",
              (), ("100",), 1, "image"),
    Operation("linscale", "levels", (_param("a", "int", "factor"), _param("b", "int", "added")),
              "a x p + b, modulo 256", (), ("2", "0"), 1, "image"),
    Operation("lift", "levels", (), "add 255 - max to every pixel", (), (), 1, "image"),
    Operation("max", "measure", (), "the brightest level (printed; the image is unchanged)", (), (), 1, "value"),
    Operation("sobel", "filters", (), "edge strength: |gx| + |gy| of the 3x3 Sobel masks, at most 255",
              (), (), 1, "image"),
    Operation("smooth", "filters", (_KERNELSIZE,), "box mean: the window's sum divided by kernelsize",
              (), ("25",), 1, "image"),
    Operation("unsharp", "filters", (_KERNELSIZE,), "sharpen: p + max(0, p - smooth:kernelsize of p), at most 255",
              (), ("25",), 1, "image"),
    Operation("add", "combine", (), "current + input, at most 255", (), (), 2, "image"),
    Operation("subtract", "combine", (), "current - input, 0 where negative", (), (), 2, "image"),
    Operation("absdiff", "combine", (), "|current - input|", ("subtractex",), (), 2, "image"),
    Operation("bitwise", "combine", (_param("op", "op", "or, xor or and"),),
              "bitwise or, xor or and of current and input", ("op",), ("xor",), 2, "image"),
    Operation("dilate", "morphology", (), "grow white (255) regions by one step of the 4-neighbour cross",
              (), (), 1, "image"),
    Operation("erode", "morphology", (), "shrink white (255) regions by one step of the 4-neighbour cross",
              (), (), 1, "image"),
]

# --- steps ----------------------------------------------------------------------

# What a command-line word reads as, per parameter kind; other kinds are words.
_NUMBERS = {"int": (int, "a whole number"), "level": (int, "a whole number"), "size": (int, "a whole number"),
            "real": (float, "a number")}

# Every name a step may start with, in lower case: vesk's names and the old ones.
_BY_NAME = {}
for _row in OPERATIONS:
    for _name in (_row.name,) + tuple(_row.aliases):
        _BY_NAME[_name.lower()] = _row

# One step of a pipeline: the text it was given as, its row and its arguments.
Step = collections.namedtuple("Step", "text operation arguments")


def find_operation(word):
    """The row that a step's name (the text before ':', any case) names, or None."""
    return _BY_NAME.get(word.partition(":")[0].lower())


def call_form(operation):
    """How a step of operation is written: smooth:kernelsize, stretch:r1,r2,s1,s2;
    parameters with a default in brackets."""
    words = [p.name if p.default is REQUIRED else "[%s=%s]" % (p.name, p.default) for p in operation.params]
    return operation.name + (":" + ",".join(words) if words else "")


def parse_step(text):
    """'smooth:25' -> Step; a ToolError (usage) for what does not parse."""
    name, _, argument_text = text.partition(":")
    operation = find_operation(name)
    if operation is None:
        raise ToolError("unknown operation %r; known: %s (see --help)"
                        % (name, " ".join(row.name for row in OPERATIONS)), EXIT_USAGE)
    words = argument_text.split(",") if argument_text else []
    required = sum(p.default is REQUIRED for p in operation.params)
    if not required <= len(words) <= len(operation.params):
        count = str(required) if required == len(operation.params) else "%d to %d" % (required,
                                                                                     len(operation.params))
        raise ToolError("%s takes %s argument(s): %s" % (text, count, call_form(operation)), EXIT_USAGE)
    arguments = []
    for param, word in zip(operation.params, words):
        convert, described = _NUMBERS.get(param.kind, (str, None))
        try:
            arguments.append(convert(word))
        except ValueError:
            raise ToolError("%s: %s must be %s, not %r" % (text, param.name, described, word), EXIT_USAGE) from None
    return Step(text, operation, tuple(arguments))


def parse_pipeline(texts):
    """The steps, each tried on a 3x3 image, so that an argument vesk refuses
    is reported before any input is read."""
    steps = [parse_step(text) for text in texts]
    probe = np.zeros((3, 3), np.uint8)
    for step in steps:
        apply_step(step, probe.copy(), probe)
    return steps


def apply_step(step, current, original):
    """Runs step; an image result is written over current (which must be the
    caller's own array) and returned, counts and values are returned as they are."""
    operation = step.operation
    images = (current, original) if operation.images == 2 else (current,)
    function = getattr(vesk, operation.name)
    try:
        if operation.result == "image":
            return function(*images, *step.arguments, out=current)
        return function(*images, *step.arguments)
    except (OverflowError, TypeError, ValueError) as error:
        raise ToolError("%s: %s" % (step.text, error), EXIT_USAGE) from None


def measurement(step, value):
    """The line that reports a measuring step's result."""
    if step.operation.result == "counts":
        return "%s (counts of levels 0..255): %s" % (step.text, " ".join(str(int(c)) for c in value))
    return "%s: %s" % (step.text, value)


def run_pipeline(image, steps, say, stage):
    """Applies the steps to image and returns the result. image may be
    changed: it is the caller's, just read. say(text, note) reports each step,
    notes being the results of measurements; stage(what) is a context that
    watches a step."""
    keep_input = any(step.operation.images == 2 for step in steps)
    current = image.copy() if keep_input else image
    for step in steps:
        with stage(step.text):
            value = apply_step(step, current, image)
        if step.operation.result == "image":
            current = value
            say("applied %s" % step.text, False)
        else:
            say(measurement(step, value), True)
    return current


def changes_pixels(steps):
    """Whether the steps give an image other than the input's pixels."""
    return any(step.operation.result == "image" for step in steps)


# --- help -----------------------------------------------------------------------


def help_text(width=100):
    """The operations section of --help, family by family."""
    lines = ["operations (current: the image so far; input: the input image as read), as NAME:ARG,ARG:"]
    forms = [call_form(row) for row in OPERATIONS]
    column = max(len(form) for form in forms) + 4
    for family in dict.fromkeys(row.family for row in OPERATIONS):
        lines.append("  %s:" % family)
        for form, row in zip(forms, OPERATIONS):
            if row.family != family:
                continue
            text = row.summary
            if row.aliases:
                text += " (also: %s)" % ", ".join(row.aliases)
            lines += textwrap.wrap(text, width, initial_indent="    " + form.ljust(column - 2),
                                   subsequent_indent=" " * (column + 2))
            for param in row.params:
                lines += textwrap.wrap("%s: %s" % (param.name, param.doc), width,
                                       initial_indent=" " * (column + 4), subsequent_indent=" " * (column + 6))
    lines.append("Names are vesk's, in any case; the older names after 'also' work too.")
    return "\n".join(lines)
