"""The command line: arguments, help, the three modes and their exit statuses."""
import argparse
import os
import secrets
import signal
import sys
import threading

import vesk

from . import batch, files, operations, sheet, tiled
from .convert import convert_file, stages
from .errors import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_USAGE, ToolError

DESCRIPTION = "Runs vesk's operations on image files."
COMMAND = "veskdll-tool"
DEFAULT_SHEET = "veskdll-contact-sheet.png"
USAGE = """%(prog)s [--overwrite] [--png-level N] [--memory-limit SIZE] [--measure CSV] INPUT OUTPUT [OPERATION ...]
       %(prog)s --batch FOLDER [--workers N | --scheduler ADDRESS] [--format EXT] [--overwrite]
              [--png-level N] [--memory-limit SIZE] INPUT ... [OPERATION ...]
       %(prog)s [--sheet SHEET] [INPUT]"""
MODES = """\
  INPUT OUTPUT [OPERATION ...]
      Reads INPUT (PGM with no dependency; PNG, JPEG, TIFF and the rest through
      Pillow, TIFF through tifffile where Pillow cannot), keeps 8- and 16-bit
      gray levels as they are (uint8, uint16; colour as its luma; other sample
      types converted to 8-bit gray), applies the operations in order and
      writes OUTPUT in the format its name ends in: PNG, PGM, TIFF and zarr
      keep 16 bits, other formats get a 16-bit result's high byte. An OUTPUT
      that exists is replaced only with --overwrite. A large image (see
      --memory-limit) in a gray 8- or 16-bit TIFF (tiled or in strips, BigTIFF
      too), a binary PGM (8- or 16-bit) or a zarr array is read, run and
      written window by window instead (the tiled path, said in one line), to a
      .tif, .tiff, .zarr or .pgm OUTPUT; a zarr array in or out always is.
      With --measure CSV, the result is labelled (its non-zero pixels, edge
      neighbours connected, as vesk.label) and the regions table of the labels
      (vesk.regions, the levels of INPUT as intensities) is written to CSV.
  --batch FOLDER INPUT ... [OPERATION ...]
      The same for many files (image files, or folders of them) in parallel,
      each result written into FOLDER under its input's name. Outputs that
      exist are skipped unless --overwrite is given; files that are not
      regular files (FIFOs, devices) are skipped with a line each.
  [--sheet SHEET] [INPUT]
      Applies every operation to INPUT, or to a sample image drawn here, and
      writes one labelled contact sheet (default: %s).

Names after -- are files and operations, even when they start with '-'.""" % DEFAULT_SHEET


def parser_for(prog):
    parser = argparse.ArgumentParser(
        prog=prog, usage=USAGE, description=DESCRIPTION + "\n\n" + MODES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=operations.help_text() + "\n\nEach error prints one line. Exit status: 0 done, 1 a file failed, "
                                        "2 a usage error, 130 interrupted.")
    parser.add_argument("--sheet", metavar="SHEET", help="write the contact sheet here")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace outputs that exist (default: refuse, or in a batch skip them, so that a "
                             "stopped batch resumes)")
    parser.add_argument("--png-level", metavar="N", type=int, default=files.DEFAULT_PNG_LEVEL,
                        help="zlib level of PNG outputs, 0 (none, fastest) to 9 (smallest) (default: %(default)s)")
    parser.add_argument("--memory-limit", metavar="SIZE", type=tiled.memory_size,
                        default=tiled.DEFAULT_MEMORY_LIMIT,
                        help="images of more than SIZE / %d pixels (SIZE in bytes, or with K, M, G: powers of 1024) "
                             "that can be read in tiles take the tiled path, whose windows are sized to SIZE "
                             "(default: %s)" % (tiled.WHOLE_IMAGE_BYTES, tiled.shown(tiled.DEFAULT_MEMORY_LIMIT)))
    parser.add_argument("--measure", metavar="CSV",
                        help="label the result and write its regions table (one row per component: label, area, "
                             "bbox, centroid, intensities, moments, perimeter) to this CSV file")
    group = parser.add_argument_group("batch mode", "the operations start at the first word that names one and "
                                                    "is not an existing file")
    group.add_argument("--batch", metavar="FOLDER", help="write each result into FOLDER (made if missing)")
    group.add_argument("--workers", metavar="N", type=int,
                       help="files at once, on threads of this process (default: the number of cores, %d)"
                            % batch.default_workers())
    group.add_argument("--scheduler", metavar="ADDRESS",
                       help="run on the workers of the dask.distributed scheduler at ADDRESS (tcp://HOST:8786); "
                            "they need vesk and vesk_tool and must see the same paths")
    group.add_argument("--format", metavar="EXT", help="write this format, e.g. png (default: the input's)")
    parser.add_argument("words", nargs="*", metavar="INPUT OUTPUT OPERATION",
                        help="files, then operations such as smooth:5 (see below)")
    return parser


def parse_command_line(argv, prog):
    """The arguments; what is wrong with them ends the program with status 2."""
    parser = parser_for(prog)
    # After --, every word is a file or an operation (argparse's intermixed
    # parsing would take a later '-x.png' for an option).
    options, rest = (argv[:argv.index("--")], argv[argv.index("--") + 1:]) if "--" in argv else (argv, [])
    arguments = parser.parse_intermixed_args(options)
    arguments.words += rest
    if not 0 <= arguments.png_level <= 9:
        parser.error("--png-level takes 0 to 9")
    batch_only = [option for option, value in [("--workers", arguments.workers), ("--scheduler", arguments.scheduler),
                                               ("--format", arguments.format)] if value is not None]
    if arguments.measure is not None and (arguments.batch is not None or arguments.sheet is not None):
        parser.error("--measure: only with INPUT OUTPUT (one file)")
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
    if arguments.sheet is None and not arguments.words:
        arguments.sheet = DEFAULT_SHEET
    if arguments.sheet is not None:
        if len(arguments.words) > 1:
            parser.error("--sheet takes at most one INPUT")
        return arguments
    if len(arguments.words) < 2:
        parser.error("an OUTPUT file is needed after INPUT")
    return arguments


def warn_line(prog):
    return lambda text: sys.stderr.write("%s: warning: %s\n" % (prog, text))


def say_line(text, note):
    print(text)


def convert_one(arguments, warn):
    """The single-file mode."""
    source, target, texts = arguments.words[0], arguments.words[1], arguments.words[2:]
    steps = operations.parse_pipeline(texts)
    kind = files.check_output(target, secrets.token_hex(8))
    if os.path.isdir(source) and not tiled.is_zarr(source):
        raise ToolError("%s is a folder: to convert the images in it, use --batch OUTPUT_FOLDER %s"
                        % (source, source), EXIT_USAGE)
    if os.path.lexists(target) and not arguments.overwrite:
        if not os.path.exists(target):
            raise ToolError("%s exists, as a symbolic link to nothing (--overwrite replaces the link)" % target)
        if os.path.exists(source) and os.path.samefile(source, target):
            raise ToolError("%s is the input itself (--overwrite replaces it)" % target)
        raise ToolError("%s exists (--overwrite replaces it)" % target)
    if kind in files.LOSSY_FORMATS and operations.changes_pixels(steps):
        warn(files.lossy_warning(kind, "writing .png or .pgm"))
    temporary = files.temporary_path(os.path.dirname(os.path.abspath(target)), secrets.token_hex(8))
    convert_file(source, target, steps, say_line, stages(sys.stderr), temporary, arguments.overwrite,
                 arguments.png_level, arguments.memory_limit, sys.stderr, measure=arguments.measure)


def draw_sheet(arguments):
    """The contact sheet mode."""
    path = arguments.sheet
    files.check_output(path, secrets.token_hex(8))
    source = arguments.words[0] if arguments.words else None
    extra = []
    if source is None:
        image = sheet.sample_image()
        print("sample image: %d x %d pixels, drawn by the tool" % (image.shape[1], image.shape[0]))
        extra = [("sample", sheet.sample_image16(*image.shape))]
        print("16-bit sample: levels %d..%d, shown scaled to 8 bits (lowest black, highest white)"
              % (extra[0][1].min(), extra[0][1].max()))
    else:
        with stages(sys.stderr)("reading %s" % source):
            image, conversion = files.read_image(source)
        print("read %s: %d x %d pixels, %s" % (source, image.shape[1], image.shape[0], conversion or files.depth(image)))
        tile = sheet.scaled_for_sheet(image)
        if tile is not image:
            print("scaled down to %d x %d for the sheet's tiles" % (tile.shape[1], tile.shape[0]))
            image = tile
    print("applying each of vesk's %d operations (%s):" % (len(operations.OPERATIONS), vesk.__file__))
    picture = sheet.contact_sheet(image, print, extra)
    files.write_image(picture, path, files.temporary_path(os.path.dirname(os.path.abspath(path)),
                                                          secrets.token_hex(8)),
                      png_level=arguments.png_level)
    print("wrote the contact sheet (%d x %d pixels: the original%s and %d results) to %s"
          % (picture.shape[1], picture.shape[0], ", the 16-bit sample" if extra else "", len(operations.OPERATIONS),
             os.path.abspath(path)))


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None, prog=None):
    """The command; its name in messages is prog, else the name it was run by."""
    prog = prog or os.path.basename(sys.argv[0]) or COMMAND
    arguments = parse_command_line(sys.argv[1:] if argv is None else list(argv), prog)
    # SIGTERM ends the run as Ctrl-C does: temporary files are removed.
    in_main_thread = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGTERM, _raise_interrupt) if in_main_thread else None
    try:
        if arguments.batch is not None:
            return batch.run_batch(arguments, warn_line(prog))
        if arguments.sheet is not None:
            draw_sheet(arguments)
        else:
            convert_one(arguments, warn_line(prog))
    except ToolError as error:
        sys.stderr.write("%s: error: %s\n" % (prog, error))
        return error.status
    except MemoryError:
        sys.stderr.write("%s: error: out of memory\n" % prog)
        return EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % prog)
        return EXIT_INTERRUPTED
    finally:
        if in_main_thread:
            signal.signal(signal.SIGTERM, signal.SIG_DFL if previous is None else previous)
    return 0
