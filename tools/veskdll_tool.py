#!/usr/bin/env python3
"""Runs veskdll's operations on image files.

  veskdll_tool.py INPUT OUTPUT [OPERATION ...]
      Reads INPUT (PGM with no dependency; PNG, JPEG and the rest through
      Pillow), converts it to 8-bit gray, applies the operations in order and
      writes OUTPUT (.pgm with no dependency, other formats through Pillow).
  veskdll_tool.py [--sheet SHEET] [INPUT]
      Applies each of the module's 19 functions to INPUT, or to a sample image
      drawn here, and writes one labelled contact sheet PNG (Pillow).

An operation is a function's name in any case, with its arguments after a
colon, separated by commas: smooth:25 sobel threshold:60 op:xor.
add, subtract, subtractex and op combine the current image with the input
image as read; histogram and max print their result and change nothing.
"""
import argparse
import collections
import glob
import os
import sys

TOOL_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SHEET = "veskdll-contact-sheet.png"
EXIT_FAILED, EXIT_USAGE = 1, 2

# An 8-bit gray image, row after row with no gap: the layout veskdll works on.
GrayImage = collections.namedtuple("GrayImage", "rows cols pixels")

# Command-line name -> (module function, parameter names, parameter types).
# Image arguments are not listed: the tool passes them.
Operation = collections.namedtuple("Operation", "function params types")
OPERATIONS = collections.OrderedDict((function.lower(), Operation(function, params, types)) for function, params, types in [
    ("Histogram", (), ()),
    ("HistogramEqualize", (), ()),
    ("ContrastStretch", ("r1", "r2", "s1", "s2"), (int, int, int, int)),
    ("ContrastStretchAuto", ("plevel", "mindist"), (float, int)),
    ("Threshold", ("thresh",), (int,)),
    ("Sobel", (), ()),
    ("Smooth", ("kernelsize",), (int,)),
    ("Unsharp", ("kernelsize",), (int,)),
    ("Subtract", (), ()),
    ("Add", (), ()),
    ("Max", (), ()),
    ("Lift", (), ()),
    ("Offset", ("b",), (int,)),
    ("Linscale", ("a", "b"), (int, int)),
    ("Threshold2", ("thresh1", "thresh2"), (int, int)),
    ("SubtractEx", (), ()),
    ("Op", ("operation",), (str,)),
    ("Dilate", (), ()),
    ("Erode", (), ()),
])
TWO_IMAGE = {"Subtract", "Add", "SubtractEx", "Op"}


class ToolError(Exception):
    """A failure reported to the user as one line, with an exit status."""

    def __init__(self, message, status=EXIT_FAILED):
        Exception.__init__(self, message)
        self.status = status


def import_veskdll():
    """The module from VESKDLL_MODULE_DIR, else from this project's build, else as installed."""
    folders = [os.environ.get("VESKDLL_MODULE_DIR"), os.path.join(TOOL_DIR, os.pardir, "build", "py3")]
    found = [os.path.abspath(f) for f in folders if f and glob.glob(os.path.join(f, "veskdll*.so"))]
    sys.path[:0] = found
    try:
        import veskdll
    except ImportError as error:
        raise ToolError("cannot import veskdll (%s): build it with scripts/build.sh release or install it with pip"
                        % error)
    return veskdll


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


def call_function(veskdll, function, image, other, arguments):
    """Runs one module function on image in place (other is the second image of
    a two-image function); returns what the function returns."""
    call = [image.pixels, image.rows, image.cols]
    if function in TWO_IMAGE:
        call += [other.pixels, other.rows, other.cols]
    return getattr(veskdll, function)(*(call + list(arguments)))


def run_pipeline(veskdll, image, steps):
    """Applies (operation, arguments) steps to a copy of image and returns the result."""
    result = GrayImage(image.rows, image.cols, bytearray(image.pixels))
    for operation, arguments in steps:
        call = " ".join([operation.function] + [str(a) for a in arguments])
        try:
            value = call_function(veskdll, operation.function, result, image, arguments)
        except (OverflowError, TypeError, ValueError) as error:  # an argument the module refuses
            raise ToolError("%s: %s" % (call, error), EXIT_USAGE)
        if operation.function == "Histogram":
            print("  histogram (counts of levels 0..255): %s" % " ".join(str(c) for c in value))
        elif operation.function == "Max":
            print("  max: %d" % value)
        else:
            print("  applied %s" % call)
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
    """P5 (binary) or P2 (text) PGM, any maxval, scaled to 8 bits."""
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
        return GrayImage(rows, cols, bytearray(samples))
    return GrayImage(rows, cols, bytearray(min(255, s * 255 // maxval) for s in samples))


def encode_pgm(image):
    return b"P5\n%d %d\n255\n" % (image.cols, image.rows) + bytes(image.pixels)


def read_image(path):
    """Any image file as 8-bit gray."""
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
    except Exception as error:  # Pillow raises many kinds for a damaged or foreign file
        raise ToolError("%s is not an image Pillow can read: %s" % (path, error))
    return from_pillow(picture)


def from_pillow(picture):
    if picture.mode in ("I;16", "I;16B", "I;16L", "I"):
        # 16-bit samples: keep the high byte rather than clipping at 255.
        picture = picture.convert("I").point(lambda v: v * (1.0 / 256))
    gray = picture.convert("L")
    return GrayImage(gray.height, gray.width, bytearray(gray.tobytes()))


def to_pillow(image, purpose):
    Image = load_pillow(purpose)
    return Image.frombytes("L", (image.cols, image.rows), bytes(image.pixels))


def write_image(image, path):
    try:
        if path.lower().endswith(".pgm"):
            with open(path, "wb") as handle:
                handle.write(encode_pgm(image))
        else:
            to_pillow(image, "writing %s" % os.path.basename(path)).save(path)
    except (IOError, OSError, ValueError, KeyError) as error:
        raise ToolError("cannot write %s: %s" % (path, getattr(error, "strerror", None) or error))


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


# --- command line ---------------------------------------------------------------------

def parse_command_line(argv):
    parser = argparse.ArgumentParser(
        prog="veskdll_tool.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="operations: " + ", ".join(
            name + (":" + ",".join(op.params) if op.params else "") for name, op in OPERATIONS.items()))
    parser.add_argument("--sheet", metavar="SHEET",
                        help="write a contact sheet of all 19 functions here (default with no other "
                             "arguments: %s)" % DEFAULT_SHEET)
    parser.add_argument("input", nargs="?", help="image file to read")
    parser.add_argument("output", nargs="?", help="image file to write")
    parser.add_argument("operations", nargs="*", help="operations to apply, in order")
    arguments = parser.parse_args(argv)
    if arguments.sheet is None and arguments.input is None:
        arguments.sheet = DEFAULT_SHEET
    if arguments.sheet is not None and arguments.output is not None:
        parser.error("--sheet takes at most one INPUT")
    if arguments.sheet is None and arguments.output is None:
        parser.error("an OUTPUT file is needed after INPUT")
    return arguments


def main(argv=None):
    arguments = parse_command_line(sys.argv[1:] if argv is None else argv)
    try:
        steps = [parse_operation(text) for text in arguments.operations]
        veskdll = import_veskdll()
        if arguments.sheet is not None:
            if arguments.input is None:
                image = sample_image()
                print("sample image: %d x %d pixels, drawn by the tool" % (image.cols, image.rows))
            else:
                image = read_image(arguments.input)
                print("read %s: %d x %d pixels, 8-bit gray" % (arguments.input, image.cols, image.rows))
            print("applying each of veskdll's 19 functions (%s):" % veskdll.__file__)
            sheet = contact_sheet(veskdll, image)
            write_path = arguments.sheet
            try:
                sheet.save(write_path, format="PNG")
            except (IOError, OSError, ValueError) as error:
                raise ToolError("cannot write %s: %s" % (write_path, getattr(error, "strerror", None) or error))
            print("wrote the contact sheet (%d x %d pixels: the original and 19 results) to %s"
                  % (sheet.width, sheet.height, os.path.abspath(write_path)))
        else:
            image = read_image(arguments.input)
            print("read %s: %d x %d pixels, 8-bit gray" % (arguments.input, image.cols, image.rows))
            result = run_pipeline(veskdll, image, steps)
            write_image(result, arguments.output)
            print("wrote %s" % os.path.abspath(arguments.output))
    except ToolError as error:
        sys.stderr.write("veskdll_tool.py: error: %s\n" % error)
        return error.status
    return 0


if __name__ == "__main__":
    sys.exit(main())
