"""Operations: the table of vesk's operations, the command line's steps
(``name:arg,arg``) parsed against it, and a pipeline of steps run on an image.

A step runs ``getattr(vesk, row.name)(image, [second,] *arguments)``; the
second image of a two-image operation is the input as read.
"""
import collections
import difflib
import math
import re
import textwrap

import numpy as np
import vesk
from vesk import _pipeline
from vesk._operations import OPERATIONS as ALL_OPERATIONS, REQUIRED, find
from vesk._operations.kinds import PARAM_KINDS

from .errors import EXIT_USAGE, ToolError

# The registry's operations that work on an image and give an image or a
# measurement, in vesk's order: the tool's parsing, help and contact sheet
# are read from these rows.
OPERATIONS = [row for row in ALL_OPERATIONS if row.command_line]
# How a result comes out: an image (written over the current one), or a
# measurement that is printed.
IMAGE_RESULTS = _pipeline.IMAGE_RESULTS


# --- steps ----------------------------------------------------------------------

class AutomaticLevel(collections.namedtuple("AutomaticLevel", "word measure")):
    """A threshold found in the image a step runs on: threshold:otsu.
    vesk.threshold keeps p >= thresh, and the foreground of scikit-image's
    thresholds is img > level, so thresh is level + 1, and floor(mean) + 1
    for the mean (a float)."""

    def level(self, library, image):
        """The measured level and the thresh it gives; library is vesk or vesk.dask."""
        found = getattr(library, self.measure)(image)
        found = float(found) if self.word == "mean" else int(found)
        return found, math.floor(found) + 1


# The words that a parameter of (operation, parameter) also takes.
AUTOMATIC_LEVELS = {("threshold", "thresh"): {word: AutomaticLevel(word, "threshold_" + word)
                                              for word in ("otsu", "triangle", "mean")}}

# One step of a pipeline: the text it was given as, its row and its arguments.
Step = collections.namedtuple("Step", "text operation arguments")


def find_operation(word):
    """The row that a step's name (the text before ':', any case; vesk's names and the older
    ones) names, or None."""
    row = find(word.partition(":")[0])
    return row if row is not None and row.command_line else None


def _near_names(name):
    """The names of steps closest to a misspelt one ('gausian' -> ['gaussian'])."""
    names = [known for row in OPERATIONS for known in (row.name,) + tuple(row.aliases)]
    return difflib.get_close_matches(name.lower(), names, n=3, cutoff=0.75)


def call_form(operation):
    """How a step of operation is written: smooth:[size=3],[mode=reflect],...,
    stretch:r1,r2,s1,s2; parameters with a default in brackets."""
    words = [p.name if p.default is REQUIRED else "[%s=%s]" % (p.name, _shown(p.default)) for p in operation.params]
    return operation.name + (":" + ",".join(words) if words else "")


def _shown(value):
    return "x".join(str(v) for v in value) if isinstance(value, tuple) else str(value)


def parse_step(text):
    """'smooth:5,mode=wrap' -> Step; a ToolError (usage) for what does not parse.
    Arguments come in the parameters' order, or as NAME=VALUE."""
    name, _, argument_text = text.partition(":")
    operation = find_operation(name)
    if operation is None:
        near = _near_names(name)
        if near:
            raise ToolError("unknown operation %r; did you mean %s? (see --help)"
                            % (name, " or ".join(near)), EXIT_USAGE)
        raise ToolError("unknown operation %r; known: %s (see --help)"
                        % (name, " ".join(row.name for row in OPERATIONS)), EXIT_USAGE)
    if operation.scalar is not None and argument_text:
        operation = operation.scalar_row  # add:100 takes a number as b, add alone the input
    params = {param.name: param for param in operation.params}
    values = {}
    words = argument_text.split(",") if argument_text else []
    for index, word in enumerate(words):
        named = re.match(r"^([a-z_0-9]+)=(.*)$", word)
        if named:
            param = params.get(named.group(1))
            if param is None:
                raise ToolError("%s: %s has no parameter %r (%s)" % (text, operation.name, named.group(1),
                                                                    call_form(operation)), EXIT_USAGE)
            word = named.group(2)
        elif index < len(operation.params) and not values.keys() - {p.name for p in operation.params[:index]}:
            param = operation.params[index]
        else:
            raise ToolError("%s takes at most %d argument(s): %s" % (text, len(operation.params),
                                                                     call_form(operation)), EXIT_USAGE)
        if param.name in values:
            raise ToolError("%s: %s is given twice" % (text, param.name), EXIT_USAGE)
        kind = PARAM_KINDS[param.kind]
        convert, described = kind.word or str, kind.word_doc
        automatic = AUTOMATIC_LEVELS.get((operation.name, param.name), {})
        if word.lower() in automatic:
            values[param.name] = automatic[word.lower()]
            continue
        try:
            values[param.name] = convert(word)
        except ValueError:
            if automatic:
                described += ", or " + ", ".join(automatic)
            raise ToolError("%s: %s must be %s, not %r" % (text, param.name, described, word), EXIT_USAGE) from None
    missing = [p.name for p in operation.params if p.default is REQUIRED and p.name not in values]
    if missing:
        raise ToolError("%s needs %s: %s" % (text, ", ".join(missing), call_form(operation)), EXIT_USAGE)
    return Step(text, operation, values)


def parse_pipeline(texts):
    """The steps, each tried on a 3x3 image of each pixel type its operation
    takes, so that an argument vesk refuses at every depth is reported before
    any input is read; one valid at some depth (offset:-3000 for 16-bit
    images) is kept, and the input's depth decides when it runs."""
    steps = [parse_step(text) for text in texts]
    for step in steps:
        for index, dtype in enumerate(step.operation.dtypes):
            probe = np.zeros((3, 3), dtype)
            try:
                apply_step(step, probe.copy(), probe)
                break
            except ToolError:
                if index == len(step.operation.dtypes) - 1:
                    raise
    return steps


def resolved(step, library, image):
    """step with its automatic levels measured in image (with library: vesk
    or vesk.dask), and what was measured ('otsu level 97'), or None."""
    found = {name: value for name, value in step.arguments.items() if isinstance(value, AutomaticLevel)}
    if not found:
        return step, None
    arguments, said = dict(step.arguments), []
    for name, automatic in found.items():
        level, arguments[name] = automatic.level(library, image)
        said.append("%s level %.6g, so %s=%d" % (automatic.word, level, name, arguments[name]))
    return step._replace(arguments=arguments), "; ".join(said)


def apply_step(step, current, original):
    """Runs step; an image result (or the image its result kind shows of
    another result: a threshold image's foreground, rounded distances) is
    written over current (which must be the caller's own array) and
    returned (a new array where its dtype differs: a 16-bit image's mask),
    counts and values are returned as they are."""
    operation = step.operation
    images = (current, original) if operation.images == 2 else (current,)
    function = getattr(vesk, operation.name)
    step, _ = resolved(step, vesk, current)
    try:
        shown = operation.result_kind.shown
        if shown is not None:
            current[...] = shown(current, function(*images, **step.arguments))
            return current
        if operation.result in IMAGE_RESULTS:
            # An 8-bit mask of a 16-bit image comes in a new array.
            levels = operation.result_kind.levels
            if levels is not None and current.dtype != levels:
                return function(*images, **step.arguments)
            return function(*images, **step.arguments, out=current)
        return function(*images, **step.arguments)
    except (OverflowError, TypeError, ValueError) as error:
        raise ToolError("%s: %s" % (step.text, error), EXIT_USAGE) from None


def measurement(step, value):
    """The line that reports a measuring step's result."""
    if step.operation.result == "counts":
        return "%s (counts of levels 0..%d): %s" % (step.text, len(value) - 1, " ".join(str(int(c)) for c in value))
    return "%s: %s" % (step.text, value)


def run_pipeline(image, steps, say, stage, library=vesk):
    """Applies the steps to image and returns the result: with vesk, image
    is a whole image that may be changed (the caller's, just read); with
    vesk.dask a lazy one. say(text, note) reports each step, notes being the
    results of measurements; stage(what) is a context that watches a step."""
    measured = {}

    def arguments(index, current):
        step, measured[index] = resolved(steps[index], library, current)
        return step.arguments

    def report(index, value):
        step = steps[index]
        if step.operation.result in IMAGE_RESULTS:
            said = measured[index]
            say("applied %s%s" % (step.text, " (%s)" % said if said else ""), False)
        else:
            say(measurement(step, value), True)

    def watch(index):
        watch.step = steps[index]
        return stage(watch.step.text)

    try:
        return _pipeline.run(library, image, [(step.operation.name, step.arguments) for step in steps],
                             arguments=arguments, watch=watch, report=report)
    except (OverflowError, TypeError) as error:
        raise ToolError("%s: %s" % (watch.step.text, error), EXIT_USAGE) from None
    except ValueError as error:
        if library is not vesk:  # a file's fault, said by the caller
            raise
        raise ToolError("%s: %s" % (watch.step.text, error), EXIT_USAGE) from None


def changes_pixels(steps):
    """Whether the steps give an image other than the input's pixels."""
    return any(step.operation.result in IMAGE_RESULTS for step in steps)


# --- help -----------------------------------------------------------------------


def help_text(width=100):
    """The operations section of --help, section by section."""
    lines = ["operations (current: the image so far; input: the input image as read), as NAME:ARG,ARG with the",
             "arguments in order or as NAME=VALUE, sizes as 5 or ROWSxCOLS:"]
    for section in dict.fromkeys(row.section for row in OPERATIONS):
        lines.append("  %s:" % section)
        for row in OPERATIONS:
            if row.section != section:
                continue
            lines.append("    " + call_form(row))
            if row.scalar is not None:
                lines.append("    " + call_form(row.scalar_row))
            lines += ["    %s:%s" % (row.name, "|".join(words)) for (name, _), words in AUTOMATIC_LEVELS.items()
                      if name == row.name]
            text = row.summary + (" (also: %s)" % ", ".join(row.aliases) if row.aliases else "")
            if row.result_kind.shown_doc:
                text += " As a step, " + row.result_kind.shown_doc + "."
            lines += textwrap.wrap(text, width, initial_indent=" " * 8, subsequent_indent=" " * 8)
            for param in row.params:
                lines += textwrap.wrap("%s: %s" % (param.name, param.doc), width, initial_indent=" " * 10,
                                       subsequent_indent=" " * 12)
    lines += textwrap.wrap(
        "threshold:otsu, threshold:triangle and threshold:mean measure their level in the current image as "
        "vesk.threshold_otsu, threshold_triangle and threshold_mean do, and keep the pixels above it "
        "(scikit-image's img > level): threshold:LEVEL+1, and threshold:floor(mean)+1 for the mean.", width,
        break_on_hyphens=False)
    shown = [row.name for row in OPERATIONS if row.result_kind.shown is not None]
    if shown:
        lines += textwrap.wrap(
            ", ".join(shown) + " give each pixel a threshold; as steps they give the foreground, 255 where the "
            "current image lies above its threshold and 0 elsewhere (as cv2.adaptiveThreshold's THRESH_BINARY).",
            width, break_on_hyphens=False)
    lines.append("Names are vesk's, in any case; the older names after 'also' work too.")
    return "\n".join(lines)
