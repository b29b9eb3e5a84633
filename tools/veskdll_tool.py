#!/usr/bin/env python3
"""Runs veskdll's operations on image files.

  veskdll-tool INPUT OUTPUT [OPERATION ...]
      Reads INPUT (PGM with no dependency; PNG, JPEG and the rest through
      Pillow), converts it to 8-bit gray, applies the operations in order and
      writes OUTPUT (.pgm with no dependency, other formats through Pillow).
  veskdll-tool --batch FOLDER [--workers N | --scheduler ADDRESS] INPUT ... [OPERATION ...]
      The same for many files (image files, or folders of them) at once, in
      parallel, each result written into FOLDER under its input's name.
  veskdll-tool [--sheet SHEET] [INPUT]
      Applies each of the module's 19 functions to INPUT, or to a sample image
      drawn here, and writes one labelled contact sheet PNG (Pillow).

An operation is a function's name in any case, with its arguments after a
colon, separated by commas: smooth:25 sobel threshold:60 op:xor.
add, subtract, subtractex and op combine the current image with the input
image as read; histogram and max print their result and change nothing.
"""
import argparse
import collections
import concurrent.futures
import glob
import os
import signal
import sys
import threading
import time
import uuid

TOOL_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SHEET = "veskdll-contact-sheet.png"
EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 1, 2, 130
PROGRESS_DELAY = 1.0  # seconds a read, filter or write runs before the tool says so
SHEET_TILE_SIDE = 360  # larger inputs are scaled down to fit this square on the contact sheet
# What a folder given to --batch contributes: files with these endings.
IMAGE_EXTENSIONS = {".pgm", ".pnm", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".gif", ".webp"}
PARTIAL_SUFFIX = ".part"

# An 8-bit gray image, row after row with no gap: the layout veskdll works on.
GrayImage = collections.namedtuple("GrayImage", "rows cols pixels")

# Command-line name -> (module function, parameter names, parameter types, what it does).
# Image arguments are not listed: the tool passes them.
Operation = collections.namedtuple("Operation", "function params types does")
OPERATIONS = collections.OrderedDict((fields[0].lower(), Operation(*fields)) for fields in [
    ("Histogram", (), (), "print the count of each level 0..255; the image is unchanged"),
    ("HistogramEqualize", (), (), "spread the levels: each becomes 255 x the share of pixels at or below it"),
    ("ContrastStretch", ("r1", "r2", "s1", "s2"), (int, int, int, int),
     "three straight segments through (0,0), (r1,s1), (r2,s2), (255,255)"),
    ("ContrastStretchAuto", ("plevel", "mindist"), (float, int),
     "find r1, r2 around the histogram's peak and stretch them to 4 and 250"),
    ("Threshold", ("thresh",), (int,), "levels below thresh become 0, the others 255"),
    ("Sobel", (), (), "edge strength: |row difference| + |column difference| of the 3x3 Sobel masks"),
    ("Smooth", ("kernelsize",), (int,),
     "box mean: the sum over a square window divided by kernelsize; the window's side is the integer "
     "square root of kernelsize (at least 3, made odd), so 9, 25, 49 give true means and other sizes "
     "scale them by window pixels / kernelsize (smooth:3 sums 3x3 pixels and divides by 3, at most 255)"),
    ("Unsharp", ("kernelsize",), (int,), "sharpen: p + max(0, p - smooth:kernelsize of p), at most 255"),
    ("Subtract", (), (), "current - input, 0 where negative"),
    ("Add", (), (), "current + input, at most 255"),
    ("Max", (), (), "print the brightest level; the image is unchanged"),
    ("Lift", (), (), "add 255 - max to every pixel"),
    ("Offset", ("b",), (int,), "p + b, modulo 256"),
    ("Linscale", ("a", "b"), (int, int), "a x p + b, modulo 256"),
    ("Threshold2", ("thresh1", "thresh2"), (int, int),
     "levels below thresh1 become 0, above thresh2 255, the others stay"),
    ("SubtractEx", (), (), "|current - input|"),
    ("Op", ("operation",), (str,), "bitwise or, xor or and of current and input; another name does nothing"),
    ("Dilate", (), (), "grow white (255) regions by one step of the 4-neighbour cross"),
    ("Erode", (), (), "shrink white (255) regions by one step of the 4-neighbour cross"),
])
TWO_IMAGE = {"Subtract", "Add", "SubtractEx", "Op"}
MEASURING = {"Histogram", "Max"}


class ToolError(Exception):
    """A failure reported to the user as one line, with an exit status."""

    def __init__(self, message, status=EXIT_FAILED):
        Exception.__init__(self, message)
        self.status = status


def import_veskdll():
    """The module from VESKDLL_MODULE_DIR, else from this project's build, else as installed."""
    folders = [os.environ.get("VESKDLL_MODULE_DIR"), os.path.join(TOOL_DIR, os.pardir, "build", "py3")]
    found = [os.path.abspath(f) for f in folders if f and glob.glob(os.path.join(f, "veskdll*.so"))]
    sys.path[:0] = [f for f in found if f not in sys.path]
    try:
        import veskdll
    except ImportError as error:
        raise ToolError("cannot import veskdll (%s): build it with scripts/build.sh release or install it with pip"
                        % error)
    return veskdll


class Stage(object):
    """A read, filter or write. Once it has run for PROGRESS_DELAY seconds it is
    announced on stream (if any), and its time given when it ends; running out
    of memory in it becomes a ToolError naming it."""

    def __init__(self, what, stream=None, delay=PROGRESS_DELAY):
        self.what, self.stream, self.delay = what, stream, delay
        self.lock = threading.Lock()
        self.announced = self.finished = False

    def announce(self):
        with self.lock:
            if not self.finished:
                self.stream.write("  %s ...\n" % self.what)
                self.stream.flush()
                self.announced = True

    def __enter__(self):
        self.started = time.time()
        self.timer = None
        if self.stream is not None:
            self.timer = threading.Timer(self.delay, self.announce)
            self.timer.daemon = True
            self.timer.start()
        return self

    def __exit__(self, kind, value, traceback):
        if self.timer is not None:
            self.timer.cancel()
        with self.lock:
            self.finished = True
            if self.announced and kind is None:
                self.stream.write("  %s took %.1f s\n" % (self.what, time.time() - self.started))
        if kind is not None and issubclass(kind, MemoryError):
            raise ToolError("out of memory while %s" % self.what)
        return False


# --- operations ---------------------------------------------------------------

def parse_operation(text):
    """'smooth:25' -> (Operation, [25]); raises ToolError for what does not parse."""
    name, _, argument_text = text.partition(":")
    operation = OPERATIONS.get(name.lower())
    if operation is None:
        raise ToolError("unknown operation %r; known: %s" % (name, " ".join(OPERATIONS)), EXIT_USAGE)
    words = argument_text.split(",") if argument_text else []
    if len(words) != len(operation.params):
        wanted = ",".join(operation.params)
        usage = "%s:%s" % (name.lower(), wanted) if wanted else name.lower()
        raise ToolError("%s takes %d argument(s): %s" % (text, len(operation.params), usage), EXIT_USAGE)
    try:
        return operation, [kind(word) for kind, word in zip(operation.types, words)]
    except ValueError:
        raise ToolError("%s: arguments must be %s" % (text, ", ".join(k.__name__ for k in operation.types)),
                        EXIT_USAGE)


def names_operation(word):
    """Whether word starts with an operation's name (then it is not an input file)."""
    return word.partition(":")[0].lower() in OPERATIONS


def call_function(veskdll, function, image, other, arguments):
    """Runs one module function on image in place (other is the second image of
    a two-image function); returns what the function returns."""
    call = [image.pixels, image.rows, image.cols]
    if function in TWO_IMAGE:
        call += [other.pixels, other.rows, other.cols]
    return getattr(veskdll, function)(*(call + list(arguments)))


def describe_step(step):
    operation, arguments = step
    return " ".join([operation.function] + [str(a) for a in arguments])


def apply_step(veskdll, step, image, original):
    """One step on image in place; the module's refusal of an argument is a usage error."""
    operation, arguments = step
    try:
        return call_function(veskdll, operation.function, image, original, arguments)
    except (OverflowError, TypeError, ValueError) as error:
        raise ToolError("%s: %s" % (describe_step(step), error), EXIT_USAGE)


def check_pipeline(veskdll, steps):
    """Runs the steps on a tiny image, so that an argument the module refuses
    is reported before any input is read."""
    probe = GrayImage(3, 3, bytearray(9))
    for step in steps:
        apply_step(veskdll, step, probe, probe)


def run_pipeline(veskdll, image, steps, say, progress=None):
    """Applies the steps to a copy of image and returns the result. say(text,
    note) reports each step; notes are the results of histogram and max."""
    result = GrayImage(image.rows, image.cols, bytearray(image.pixels))
    for step in steps:
        with Stage(describe_step(step), progress):
            value = apply_step(veskdll, step, result, image)
        if step[0].function == "Histogram":
            say("histogram (counts of levels 0..255): %s" % " ".join(str(c) for c in value), True)
        elif step[0].function == "Max":
            say("max: %d" % value, True)
        else:
            say("applied %s" % describe_step(step), False)
    return result


# --- image files --------------------------------------------------------------

def load_pillow(purpose):
    try:
        from PIL import Image
    except ImportError:
        raise ToolError("%s needs Pillow (Debian: apt-get install python3-pil); PGM works without it" % purpose)
    return Image


def read_pgm_tokens(data, count):
    """The first count header tokens of a PGM, and the offset just past the last one."""
    tokens, position = [], 2
    while len(tokens) < count:
        while position < len(data) and (data[position:position + 1].isspace() or data[position:position + 1] == b"#"):
            if data[position:position + 1] == b"#":
                end = data.find(b"\n", position)
                position = len(data) if end < 0 else end
            position += 1
        start = position
        while position < len(data) and not data[position:position + 1].isspace():
            position += 1
        if start == position:
            raise ValueError("truncated PGM header")
        tokens.append(int(data[start:position]))
    return tokens, position


def decode_pgm(data):
    """P5 (binary) or P2 (text) PGM, any maxval, scaled to 8 bits; returns the
    image and the conversion made (None for 8-bit gray as it was)."""
    magic = data[:2]
    if magic == b"P5":
        (cols, rows, maxval), position = read_pgm_tokens(data, 3)
        width = 1 if maxval < 256 else 2
        raster = data[position + 1:position + 1 + rows * cols * width]
        if len(raster) < rows * cols * width:
            raise ValueError("PGM raster is shorter than %d x %d" % (cols, rows))
        samples = raster if width == 1 else [raster[i] << 8 | raster[i + 1] for i in range(0, len(raster), 2)]
    else:
        (cols, rows, maxval), position = read_pgm_tokens(data, 3)
        samples = [int(word) for word in data[position:].split()[:rows * cols]]
        if len(samples) < rows * cols:
            raise ValueError("PGM raster is shorter than %d x %d" % (cols, rows))
    if not 0 < maxval < 65536 or rows <= 0 or cols <= 0:
        raise ValueError("PGM header out of range")
    if maxval == 255:
        return GrayImage(rows, cols, bytearray(samples)), None
    conversion = "%s levels 0..%d scaled to 8-bit gray" % ("16-bit" if maxval > 255 else "gray", maxval)
    return GrayImage(rows, cols, bytearray(min(255, s * 255 // maxval) for s in samples)), conversion


def encode_pgm(image):
    return b"P5\n%d %d\n255\n" % (image.cols, image.rows) + bytes(image.pixels)


def read_image(path):
    """Any image file as 8-bit gray, and the conversion made (None if none was)."""
    if not os.path.exists(path):
        raise ToolError("no such file: %s" % path)
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except (IOError, OSError) as error:
        raise ToolError("cannot read %s: %s" % (path, error.strerror or error))
    if data[:2] in (b"P2", b"P5"):
        try:
            return decode_pgm(data)
        except ValueError as error:
            raise ToolError("%s is not a readable PGM image: %s" % (path, error))
    Image = load_pillow("reading %s" % os.path.basename(path))
    try:
        picture = Image.open(path)
        picture.load()
    except MemoryError:
        raise
    except Exception as error:  # Pillow raises many kinds for a damaged or foreign file
        raise ToolError("%s is not an image Pillow can read: %s" % (path, error))
    return from_pillow(picture)


def from_pillow(picture):
    """The picture as 8-bit gray, and the conversion made (None if none was)."""
    conversion = None if picture.mode == "L" else "%s converted to 8-bit gray" % picture.mode
    if picture.mode in ("I;16", "I;16B", "I;16L", "I"):
        # 16-bit samples: keep the high byte rather than clipping at 255.
        picture = picture.convert("I").point(lambda v: v * (1.0 / 256))
        conversion = "16-bit gray converted to 8-bit gray (high byte)"
    gray = picture.convert("L")
    return GrayImage(gray.height, gray.width, bytearray(gray.tobytes())), conversion


def to_pillow(image, purpose):
    Image = load_pillow(purpose)
    return Image.frombytes("L", (image.cols, image.rows), bytes(image.pixels))


def output_format(path):
    """The Pillow format that writes path, or None for a PGM (written here)."""
    extension = os.path.splitext(path)[1].lower()
    if extension == ".pgm":
        return None
    Image = load_pillow("writing %s" % os.path.basename(path))
    kind = Image.registered_extensions().get(extension)
    if kind is None or kind not in Image.SAVE:
        raise ToolError("cannot write %s: no writable image format ends in %r (try .png or .pgm)"
                        % (path, extension), EXIT_USAGE)
    return kind


def check_output_location(path):
    """Whether a file can be made at path, before any input is read."""
    if os.path.isdir(path):
        raise ToolError("%s is a folder: name an output file, or write many with --batch %s INPUT ..."
                        % (path, path), EXIT_USAGE)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ToolError("cannot write %s: no such folder %s" % (path, folder))
    if not os.access(folder, os.W_OK):
        raise ToolError("cannot write %s: the folder %s is not writable" % (path, folder))


def check_output_file(path):
    """Whether an image can be written at path in the format its name says."""
    check_output_location(path)
    output_format(path)


def partial_path(path, tag):
    """Where an image for path is written before it is complete: hidden, beside it."""
    folder, name = os.path.split(path)
    return os.path.join(folder, ".%s.%s%s" % (name, tag, PARTIAL_SUFFIX))


def write_image(image, path, overwrite=True, tag=None):
    """Writes image to a temporary file beside path and renames it to path
    when complete, so that path never holds a partial image."""
    kind = output_format(path)
    temporary = partial_path(path, tag or uuid.uuid4().hex)
    try:
        with open(temporary, "xb") as handle:
            if kind is None:
                handle.write(encode_pgm(image))
            else:
                to_pillow(image, "writing %s" % os.path.basename(path)).save(handle, format=kind)
        if not overwrite and os.path.exists(path):
            raise ToolError("%s exists (--overwrite replaces it)" % path)
        os.replace(temporary, path)
    except (IOError, OSError, ValueError, KeyError) as error:
        raise ToolError("cannot write %s: %s" % (path, getattr(error, "strerror", None) or error))
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def convert_file(veskdll, source, target, steps, say, progress=None, overwrite=True, tag=None):
    """Reads source, applies the steps and writes target; say(text, note)
    reports along the way, notes being conversions and measurements."""
    with Stage("reading %s" % source, progress):
        image, conversion = read_image(source)
    say("read %s: %d x %d pixels%s" % (source, image.cols, image.rows, "" if conversion else ", 8-bit gray"), False)
    if conversion:
        say(conversion, True)
    result = run_pipeline(veskdll, image, steps, say, progress)
    with Stage("writing %s" % target, progress):
        write_image(result, target, overwrite, tag)
    say("wrote %s" % os.path.abspath(target), False)


# --- contact sheet --------------------------------------------------------------

SAMPLE_ROWS, SAMPLE_COLS = 160, 184
TILE_GAP, LABEL_HEIGHT, SHEET_COLUMNS = 8, 16, 5


def sample_image(rows=SAMPLE_ROWS, cols=SAMPLE_COLS):
    """A dim, slightly noisy scene: a lit gradient, a bright disc, a dark
    block with bright specks, thin lines and a bar pattern, all of it within
    levels 30..235 so that stretching and equalising show."""
    pixels = bytearray(rows * cols)
    noise = 12345
    for r in range(rows):
        for c in range(cols):
            value = 70 + 80 * (r + c) // (rows + cols)
            if (r - 52) ** 2 + (c - 58) ** 2 < 30 ** 2:
                value = 185 - ((r - 52) ** 2 + (c - 58) ** 2) // 40
            elif 96 <= r < 144 and 16 <= c < 76:
                value = 220 if (r % 9 == 4 and c % 11 == 5) else 40
            elif 96 <= r < 144 and 92 <= c < 148:
                value = 150 if (c // 4) % 2 else 95
            if r == 20 or c == 124:
                value = 230
            noise = (noise * 1103515245 + 12345) & 0x7FFFFFFF
            value += (noise >> 16) % 17 - 8
            pixels[r * cols + c] = max(0, min(255, value))
    return GrayImage(rows, cols, pixels)


def pattern_image(rows, cols, level):
    """Squares of 0 and level, 16 pixels a side."""
    return GrayImage(rows, cols, bytearray(
        level if (r // 16 + c // 16) % 2 else 0 for r in range(rows) for c in range(cols)))


def shifted_image(image, step):
    """The image moved step pixels to the right, its first columns repeated."""
    pixels = bytearray(image.pixels)
    for r in range(image.rows):
        row = image.pixels[r * image.cols:(r + 1) * image.cols]
        pixels[r * image.cols:(r + 1) * image.cols] = row[:1] * step + row[:image.cols - step]
    return GrayImage(image.rows, image.cols, pixels)


def sheet_recipes(veskdll, image):
    """For each of the 19 functions: (label, input image, second image or None, arguments)."""
    def blurred(kernelsize):
        result = GrayImage(image.rows, image.cols, bytearray(image.pixels))
        veskdll.Smooth(result.pixels, result.rows, result.cols, kernelsize)
        return result

    binary = GrayImage(image.rows, image.cols, bytearray(image.pixels))
    veskdll.Threshold(binary.pixels, binary.rows, binary.cols, 128)
    recipes = {
        "Histogram": ("", image, None, []),
        "HistogramEqualize": ("", image, None, []),
        "ContrastStretch": (" 90,170,20,235", image, None, [90, 170, 20, 235]),
        "ContrastStretchAuto": (" 0.2,60", image, None, [0.2, 60]),
        "Threshold": (" 128", image, None, [128]),
        "Sobel": ("", image, None, []),
        "Smooth": (" 25", image, None, [25]),
        "Unsharp": (" 25", image, None, [25]),
        "Subtract": (" Smooth 49 of it", image, blurred(49), []),
        "Add": (" squares", image, pattern_image(image.rows, image.cols, 60), []),
        "Max": ("", image, None, []),
        "Lift": ("", image, None, []),
        "Offset": (" 100", image, None, [100]),
        "Linscale": (" 2,0", image, None, [2, 0]),
        "Threshold2": (" 80,170", image, None, [80, 170]),
        "SubtractEx": (" it shifted 4 px", image, shifted_image(image, 4), []),
        "Op": (" xor squares", image, pattern_image(image.rows, image.cols, 255), ["xor"]),
        "Dilate": (" of Threshold 128", binary, None, []),
        "Erode": (" of Threshold 128", binary, None, []),
    }
    return [(name + recipes[name][0],) + recipes[name][1:] for name in (op.function for op in OPERATIONS.values())]


def sheet_layout(rows, cols, tiles):
    """Size of the sheet and the top-left corner of each tile's image."""
    sheet_rows = (tiles + SHEET_COLUMNS - 1) // SHEET_COLUMNS
    width = SHEET_COLUMNS * cols + (SHEET_COLUMNS + 1) * TILE_GAP
    height = sheet_rows * (rows + LABEL_HEIGHT) + (sheet_rows + 1) * TILE_GAP
    corners = [(TILE_GAP + (i % SHEET_COLUMNS) * (cols + TILE_GAP),
                TILE_GAP + (i // SHEET_COLUMNS) * (rows + LABEL_HEIGHT + TILE_GAP) + LABEL_HEIGHT)
               for i in range(tiles)]
    return (width, height), corners


def histogram_picture(counts, rows, cols):
    """A bar chart of the 256 counts, scaled to the tile."""
    Image = load_pillow("drawing the contact sheet")
    from PIL import ImageDraw
    picture = Image.new("L", (cols, rows), 0)
    draw = ImageDraw.Draw(picture)
    top = max(counts) or 1
    for level, count in enumerate(counts):
        x = level * cols // 256
        draw.line([(x, rows - 1), (x, rows - 1 - (count * (rows - 1)) // top)], fill=220)
    return picture


def value_picture(text, rows, cols):
    """text in large letters: the default font drawn small, then enlarged."""
    Image = load_pillow("drawing the contact sheet")
    from PIL import ImageDraw
    small = Image.new("L", (cols // 4, rows // 4), 0)
    draw = ImageDraw.Draw(small)
    left, top, right, bottom = draw.textbbox((0, 0), text)
    draw.text(((small.width - right + left) // 2, (small.height - bottom + top) // 2), text, fill=255)
    return small.resize((cols, rows), Image.NEAREST)


def scaled_for_sheet(image):
    """image itself if it fits a tile, else a copy scaled down to fit one."""
    factor = max(image.rows, image.cols) / float(SHEET_TILE_SIDE)
    if factor <= 1:
        return image
    Image = load_pillow("drawing the contact sheet")
    size = (max(1, int(image.cols / factor)), max(1, int(image.rows / factor)))
    picture = to_pillow(image, "drawing the contact sheet").resize(size, Image.BOX)
    return GrayImage(picture.height, picture.width, bytearray(picture.tobytes()))


def contact_sheet(veskdll, image):
    """The original and each function's result as one labelled picture."""
    Image = load_pillow("drawing the contact sheet")
    from PIL import ImageDraw
    recipes = sheet_recipes(veskdll, image)
    size, corners = sheet_layout(image.rows, image.cols, len(recipes) + 1)
    sheet = Image.new("L", size, 255)
    draw = ImageDraw.Draw(sheet)
    purpose = "drawing the contact sheet"
    tiles = [("original", to_pillow(image, purpose))]
    for label, source, other, arguments in recipes:
        function = label.split()[0]
        result = GrayImage(source.rows, source.cols, bytearray(source.pixels))
        value = call_function(veskdll, function, result, other, arguments)
        if function == "Histogram":
            tiles.append((label, histogram_picture(value, image.rows, image.cols)))
            print("  Histogram: peak level %d" % value.index(max(value)))
        elif function == "Max":
            tiles.append(("%s = %d" % (label, value), value_picture(str(value), image.rows, image.cols)))
            print("  Max: %d" % value)
        else:
            tiles.append((label, to_pillow(result, purpose)))
            print("  %s" % label)
    for (label, picture), (left, top) in zip(tiles, corners):
        sheet.paste(picture, (left, top))
        draw.text((left, top - LABEL_HEIGHT + 2), label, fill=0)
    return sheet


# --- batch ------------------------------------------------------------------------

# One file of a batch as sent to a worker, in plain values that pickle anywhere.
Job = collections.namedtuple("Job", "source target operations overwrite tag")
# A worker's answer: ok False with message when the file failed; notes are
# its conversions and measurements.
Outcome = collections.namedtuple("Outcome", "source target ok message notes")


def process_job(job):
    """Converts one file of a batch, in a worker. A failure comes back as an
    Outcome rather than an exception, so that one file never stops the rest."""
    notes = []

    def say(text, note):
        if note:
            notes.append(text)

    try:
        veskdll = import_veskdll()
        steps = [parse_operation(text) for text in job.operations]
        convert_file(veskdll, job.source, job.target, steps, say, None, job.overwrite, job.tag)
    except ToolError as error:
        return Outcome(job.source, job.target, False, str(error), notes)
    except MemoryError:
        return Outcome(job.source, job.target, False, "out of memory", notes)
    except Exception as error:  # a fault of this file alone: the batch goes on
        return Outcome(job.source, job.target, False, "%s: %s" % (type(error).__name__, error), notes)
    return Outcome(job.source, job.target, True, "", notes)


def split_batch_words(words):
    """Inputs, then the pipeline: it starts at the first word that names an
    operation and is not an existing file or folder."""
    for index, word in enumerate(words):
        if names_operation(word) and not os.path.exists(word):
            return words[:index], words[index:]
    return words, []


def batch_sources(inputs):
    """The files named and the image files in the folders named, in order.
    A name that does not exist stays in: it fails as a file of the batch."""
    sources = []
    for name in inputs:
        if os.path.isdir(name):
            found = sorted(entry for entry in os.listdir(name) if not entry.startswith(".")
                           and os.path.splitext(entry)[1].lower() in IMAGE_EXTENSIONS)
            sources += [os.path.join(name, entry) for entry in found if not os.path.isdir(os.path.join(name, entry))]
        else:
            sources.append(name)
    if not sources:
        raise ToolError("no image files in %s (looked for %s)" % (" ".join(inputs), " ".join(sorted(IMAGE_EXTENSIONS))))
    return sources


def batch_targets(folder, sources, extension):
    """The output path of each source: its name in folder, with extension if given."""
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise ToolError("--batch %s: that is a file; name a folder for the outputs" % folder, EXIT_USAGE)
    targets, seen = [], {}
    for source in sources:
        stem, own_extension = os.path.splitext(os.path.basename(source))
        target = os.path.join(folder, stem + ("." + extension.lstrip(".") if extension else own_extension))
        if target in seen:
            raise ToolError("%s and %s would both be written to %s" % (seen[target], source, target), EXIT_USAGE)
        seen[target] = source
        targets.append(target)
    for example in {os.path.splitext(t)[1].lower(): t for t in targets}.values():
        output_format(example)
    return targets


def leave_interrupts_to_the_main_process():
    """Worker initializer: Ctrl-C reaches the whole process group, but only the
    main process acts on it (it stops the workers)."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def run_here(jobs):
    for job in jobs:
        yield process_job(job)


def run_in_processes(jobs, workers):
    """Starts the jobs on a pool of worker processes; the returned generator
    gives their outcomes as they finish."""
    executor = concurrent.futures.ProcessPoolExecutor(workers, initializer=leave_interrupts_to_the_main_process)
    futures = {executor.submit(process_job, job): job for job in jobs}

    def outcomes():
        try:
            for future in concurrent.futures.as_completed(futures):
                try:
                    yield future.result()
                except concurrent.futures.BrokenExecutor as error:
                    job = futures[future]
                    yield Outcome(job.source, job.target, False, "its worker process died (%s)" % error, [])
        except BaseException:
            # The executor cannot stop a task that has begun: end the workers
            # (the caller removes what they were writing).
            for process in list((executor._processes or {}).values()):
                process.terminate()
            raise
        finally:
            executor.shutdown(wait=True, cancel_futures=True)
    return outcomes()


def connect_scheduler(address):
    try:
        import distributed
    except ImportError:
        raise ToolError("--scheduler needs dask.distributed (Debian: apt-get install python3-distributed)")
    try:
        return distributed.Client(address, timeout="10s")
    except (OSError, ValueError) as error:
        raise ToolError("cannot reach the scheduler at %s: %s" % (address, error))


def run_on_client(client, jobs):
    """The outcomes of the jobs run by the workers of a dask.distributed
    client, as they finish."""
    from distributed import as_completed
    futures = {client.submit(process_job, job, pure=False): job for job in jobs}
    try:
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as error:  # the worker itself failed (lost, or could not run the task)
                job = futures[future]
                yield Outcome(job.source, job.target, False, "%s: %s" % (type(error).__name__, error), [])
    except BaseException:
        client.cancel(list(futures))
        raise
    finally:
        client.close()


class BatchProgress(object):
    """How a batch goes, on stream: a tqdm bar on a terminal (when tqdm is
    installed), else one line per file. Failures and notes are always said."""

    def __init__(self, total, stream):
        self.total, self.stream, self.done = total, stream, 0
        self.bar = None
        if stream.isatty():
            try:
                from tqdm import tqdm
                self.bar = tqdm(total=total, unit="image", file=stream, dynamic_ncols=True)
            except ImportError:
                pass

    def report(self, outcome):
        self.done += 1
        if outcome.ok:
            line = "%s -> %s" % (outcome.source, outcome.target)
        else:
            line = "failed %s: %s" % (outcome.source, outcome.message)
        if outcome.notes:
            line += " (%s)" % "; ".join(outcome.notes)
        if self.bar is None:
            self.stream.write("[%d/%d] %s\n" % (self.done, self.total, line))
            self.stream.flush()
        else:
            if not outcome.ok or outcome.notes:
                self.bar.write(line, file=self.stream)
            self.bar.update(1)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def default_workers():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def run_batch(arguments):
    """The batch mode: everything is checked before the first input is read,
    then the files go to the workers. Returns the exit status."""
    started = time.time()
    inputs, operations = split_batch_words(arguments.words)
    if not inputs:
        raise ToolError("--batch needs INPUT files or folders before the operations", EXIT_USAGE)
    steps = [parse_operation(text) for text in operations]
    check_pipeline(import_veskdll(), steps)
    sources = batch_sources(inputs)
    targets = batch_targets(arguments.batch, sources, arguments.format)
    client = connect_scheduler(arguments.scheduler) if arguments.scheduler else None
    try:
        os.makedirs(arguments.batch, exist_ok=True)
    except OSError as error:
        raise ToolError("cannot make the folder %s: %s" % (arguments.batch, error.strerror or error))

    tag = uuid.uuid4().hex[:12]
    # A scheduler's workers run in folders of their own: they get full paths.
    where_read = os.path.abspath if client is not None else str
    jobs = [Job(where_read(source), where_read(target), operations, arguments.overwrite, tag)
            for source, target in zip(sources, targets) if arguments.overwrite or not os.path.exists(target)]
    skipped = len(sources) - len(jobs)
    workers = min(arguments.workers or default_workers(), max(1, len(jobs)))
    if client is not None:
        where = "the workers of %s" % arguments.scheduler
        outcomes = run_on_client(client, jobs)
    elif workers > 1:
        where = "%d worker processes" % workers
        outcomes = run_in_processes(jobs, workers)
    else:
        where = "1 process"
        outcomes = run_here(jobs)

    progress = BatchProgress(len(jobs), sys.stderr)
    failed, written, interrupted = [], 0, False
    previous_handler = signal.signal(signal.SIGTERM, raise_interrupt)
    try:
        for outcome in outcomes:
            # Counted before it is reported: an interrupt that follows the
            # report finds the count up to date.
            if outcome.ok:
                written += 1
            else:
                failed.append(outcome)
            progress.report(outcome)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        outcomes.close()
        signal.signal(signal.SIGTERM, previous_handler)
        progress.close()
        for job in jobs:  # what a stopped worker was writing
            partial = partial_path(job.target, job.tag)
            if os.path.exists(partial):
                os.remove(partial)

    summary = "%d written, %d failed" % (written, len(failed))
    if skipped:
        summary += ", %d skipped (already in %s; --overwrite replaces them)" % (skipped, arguments.batch)
    if interrupted:
        summary += ", %d not done" % (len(jobs) - written - len(failed))
    print("batch %s: %s; %d input(s), %.1f s on %s" % ("interrupted" if interrupted else "done", summary,
                                                       len(sources), time.time() - started, where))
    for outcome in failed:
        print("  failed %s: %s" % (outcome.source, outcome.message))
    if interrupted:
        return EXIT_INTERRUPTED
    return EXIT_FAILED if failed else 0


# --- command line ---------------------------------------------------------------------

USAGE = """%(prog)s INPUT OUTPUT [OPERATION ...]
       %(prog)s --batch FOLDER [--workers N | --scheduler ADDRESS] [--overwrite] [--format EXT]
              INPUT ... [OPERATION ...]
       %(prog)s [--sheet SHEET] [INPUT]"""


def operations_help():
    import textwrap
    lines = ["operations (current: the image so far; input: the input image as read):"]
    calls = [name + (":" + ",".join(op.params) if op.params else "") for name, op in OPERATIONS.items()]
    width = max(len(call) for call in calls) + 4
    for call, operation in zip(calls, OPERATIONS.values()):
        lines += textwrap.wrap(operation.does, 100, initial_indent="  " + call.ljust(width - 2),
                               subsequent_indent=" " * width)
    lines += ["", "Each error prints one line. Exit status: 0 done, 1 a file failed, 2 a usage error, "
              "130 interrupted."]
    return "\n".join(lines)


def parse_command_line(argv, prog):
    parser = argparse.ArgumentParser(
        prog=prog, usage=USAGE, description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=operations_help())
    parser.add_argument("--sheet", metavar="SHEET",
                        help="write a contact sheet of all 19 functions here (default with no other "
                             "arguments: %s)" % DEFAULT_SHEET)
    batch = parser.add_argument_group(
        "batch mode", "INPUT names image files or folders of them; the operations start at the\n"
                      "first word that names one")
    batch.add_argument("--batch", metavar="FOLDER",
                       help="write each result into FOLDER (made if missing) under its input's name")
    batch.add_argument("--workers", metavar="N", type=int,
                       help="worker processes (default: the number of cores, %d)" % default_workers())
    batch.add_argument("--scheduler", metavar="ADDRESS",
                       help="run on the workers of the dask.distributed scheduler at ADDRESS "
                            "(tcp://HOST:8786); they need veskdll and must see the same paths")
    batch.add_argument("--overwrite", action="store_true",
                       help="replace outputs that exist (default: skip them, so a stopped batch resumes)")
    batch.add_argument("--format", metavar="EXT", help="write this format, e.g. png (default: the input's)")
    parser.add_argument("input", nargs="?", help="image file to read")
    parser.add_argument("output", nargs="?", help="image file to write")
    parser.add_argument("operations", nargs="*", help="operations to apply, in order")
    arguments = parser.parse_intermixed_args(argv)
    arguments.words = [w for w in [arguments.input, arguments.output] if w is not None] + arguments.operations
    batch_only = [option for option, value in [("--workers", arguments.workers), ("--scheduler", arguments.scheduler),
                                               ("--overwrite", arguments.overwrite), ("--format", arguments.format)]
                  if value]
    if arguments.batch is not None:
        if arguments.sheet is not None:
            parser.error("--sheet and --batch exclude each other")
        if arguments.workers is not None and arguments.scheduler is not None:
            parser.error("--workers and --scheduler exclude each other: the scheduler's workers do the work")
        if arguments.workers is not None and arguments.workers < 1:
            parser.error("--workers needs at least 1")
        return arguments
    if batch_only:
        parser.error("%s: only with --batch FOLDER" % " ".join(batch_only))
    if arguments.sheet is None and arguments.input is None:
        arguments.sheet = DEFAULT_SHEET
    if arguments.sheet is not None and arguments.output is not None:
        parser.error("--sheet takes at most one INPUT")
    if arguments.sheet is None and arguments.output is None:
        parser.error("an OUTPUT file is needed after INPUT")
    return arguments


def say_line(text, note):
    print(text)


def draw_sheet(arguments):
    veskdll = import_veskdll()
    check_output_location(arguments.sheet)
    if arguments.input is None:
        image = sample_image()
        print("sample image: %d x %d pixels, drawn by the tool" % (image.cols, image.rows))
    else:
        with Stage("reading %s" % arguments.input, sys.stderr):
            image, conversion = read_image(arguments.input)
        print("read %s: %d x %d pixels, %s" % (arguments.input, image.cols, image.rows, conversion or "8-bit gray"))
        tile = scaled_for_sheet(image)
        if tile is not image:
            print("scaled down to %d x %d for the sheet's tiles" % (tile.cols, tile.rows))
            image = tile
    print("applying each of veskdll's 19 functions (%s):" % veskdll.__file__)
    sheet = contact_sheet(veskdll, image)
    try:
        sheet.save(arguments.sheet, format="PNG")
    except (IOError, OSError, ValueError) as error:
        raise ToolError("cannot write %s: %s" % (arguments.sheet, getattr(error, "strerror", None) or error))
    print("wrote the contact sheet (%d x %d pixels: the original and 19 results) to %s"
          % (sheet.width, sheet.height, os.path.abspath(arguments.sheet)))


def main(argv=None, prog=None):
    """The command; its name in messages is prog, else the name it was run by."""
    prog = prog or os.path.basename(sys.argv[0]) or "veskdll-tool"
    arguments = parse_command_line(sys.argv[1:] if argv is None else argv, prog)
    try:
        if arguments.batch is not None:
            return run_batch(arguments)
        if arguments.sheet is not None:
            draw_sheet(arguments)
            return 0
        steps = [parse_operation(text) for text in arguments.operations]
        veskdll = import_veskdll()
        check_pipeline(veskdll, steps)
        check_output_file(arguments.output)
        if os.path.isdir(arguments.input):
            raise ToolError("%s is a folder: to convert the images in it, use --batch OUTPUT_FOLDER %s"
                            % (arguments.input, arguments.input), EXIT_USAGE)
        convert_file(veskdll, arguments.input, arguments.output, steps, say_line, sys.stderr)
    except ToolError as error:
        sys.stderr.write("%s: error: %s\n" % (prog, error))
        return error.status
    except MemoryError:
        sys.stderr.write("%s: error: out of memory\n" % prog)
        return EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % prog)
        return EXIT_INTERRUPTED
    return 0


if __name__ == "__main__":
    sys.exit(main())
