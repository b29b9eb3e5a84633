"""The contact sheet: the original and the result of every operation in the
table, each labelled with the step that made it, as one image (Pillow).

The sheet is 8-bit: a 16-bit picture (a 16-bit input, a 16-bit result, the
drawn 16-bit sample) is shown with its own lowest level as black and its
highest as white, linearly between ((x - low) * 255 // (high - low)), and its
title says so; its levels stay 16-bit wherever they are computed."""
import numpy as np

from . import files, operations

SAMPLE_ROWS, SAMPLE_COLS = 160, 184
TILE_SIDE = 360  # larger inputs are scaled down to fit this square
TILE_GAP, LABEL_HEIGHT, SHEET_COLUMNS = 8, 16, 5
SECOND_IMAGE = "squares"  # what the two-image operations combine the image with
# The step whose mask the mask clean-up and distance tiles take (a gray image
# is all foreground to them); their labels name only their own step, for room.
MASK_STEP = "threshold:otsu"


def sample_image(rows=SAMPLE_ROWS, cols=SAMPLE_COLS):
    """A dim, slightly noisy scene: a lit gradient, a bright disc, a dark
    block with bright specks, thin lines and a bar pattern, all of it within
    levels 30..235 so that stretching, equalising and lifting show."""
    r, c = np.mgrid[0:rows, 0:cols]
    value = 70 + 80 * (r + c) // (rows + cols)
    disc = (r - 52) ** 2 + (c - 58) ** 2
    value = np.where(disc < 30 ** 2, 185 - disc // 40, value)
    block = (96 <= r) & (r < 144) & (16 <= c) & (c < 76)
    specks = (r % 9 >= 3) & (r % 9 <= 5) & (c % 11 >= 4) & (c % 11 <= 6)
    value = np.where(block, np.where(specks, 220, 40), value)
    bars = (96 <= r) & (r < 144) & (92 <= c) & (c < 148)
    value = np.where(bars, np.where((c // 4) % 2 == 1, 150, 95), value)
    value = np.where((r == 20) | (c == 124), 230, value)
    value = value + np.random.RandomState(12345).randint(-8, 9, value.shape)
    return np.clip(value, 0, 255).astype(np.uint8)


def sample_image16(rows=SAMPLE_ROWS, cols=SAMPLE_COLS):
    """The sample scene in 16 bits, within a part of the range (as a camera's
    or scanner's 16-bit image is): 4000 plus its 8-bit levels times 180, with
    a fine diagonal ramp of 180 levels below them that 8 bits would lose."""
    r, c = np.mgrid[0:rows, 0:cols]
    return (4000 + 180 * sample_image(rows, cols).astype(np.int64) + (r + c) % 180).astype(np.uint16)


def shown_8bit(picture):
    """picture as the sheet shows it, and whether it was scaled: uint8 as it is, 16-bit
    levels from their lowest (black) to their highest (white), linearly."""
    if picture.dtype == np.uint8:
        return picture, False
    low, high = int(picture.min()), int(picture.max())
    if high == low:
        return np.zeros(picture.shape, np.uint8), True
    return ((picture.astype(np.int64) - low) * 255 // (high - low)).astype(np.uint8), True


SCALED_TITLE = " (16 bits, min-max)"


def squares(rows, cols, level=96):
    """Squares of 0 and level, 16 pixels a side."""
    r, c = np.mgrid[0:rows, 0:cols]
    return np.where((r // 16 + c // 16) % 2 == 1, level, 0).astype(np.uint8)


def sheet_steps():
    """Each operation's step as the sheet applies it: its name and its sheet
    arguments, parsed as the command line parses them."""
    return [operations.parse_step(":".join([row.name, ",".join(row.sheet)]) if row.sheet else row.name)
            for row in operations.OPERATIONS]


def tile_results(image):
    """(label, step, result) for each operation applied to image; results are
    arrays, counts or values as the operation gives them."""
    second = squares(*image.shape)
    mask = operations.apply_step(operations.parse_step(MASK_STEP), image.copy(), second)
    results = []
    for step in sheet_steps():
        on_mask = step.operation.tiling in ("components", "distance")
        result = operations.apply_step(step, (mask if on_mask else image).copy(), second)
        label = step.text if step.operation.images == 1 else "%s with %s" % (step.text, SECOND_IMAGE)
        results.append((label, step, result))
    return results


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
    """A bar chart of the counts (256, or 65536 for 16 bits), scaled to the
    tile: a column shows the highest bar of the levels that fall into it."""
    heights = np.asarray(counts, np.int64) * (rows - 1) // max(1, int(np.max(counts)))
    shown = np.full(cols, -1, np.int64)
    np.maximum.at(shown, np.arange(len(heights)) * cols // len(heights), heights)
    picture = np.zeros((rows, cols), np.uint8)
    picture[np.arange(rows)[:, None] >= rows - 1 - shown[None, :]] = 220
    return picture


def value_picture(text, rows, cols):
    """text in large letters: the default font drawn small, then enlarged."""
    Image = files.pillow("drawing the contact sheet")
    from PIL import ImageDraw
    small = Image.new("L", (cols // 4, rows // 4), 0)
    draw = ImageDraw.Draw(small)
    left, top, right, bottom = draw.textbbox((0, 0), text)
    draw.text(((small.width - right + left) // 2, (small.height - bottom + top) // 2), text, fill=255)
    return np.asarray(small.resize((cols, rows), Image.NEAREST))


def scaled_for_sheet(image):
    """image itself if it fits a tile, else a copy scaled down to fit one."""
    factor = max(image.shape) / float(TILE_SIDE)
    if factor <= 1:
        return image
    Image = files.pillow("drawing the contact sheet")
    size = (max(1, int(image.shape[1] / factor)), max(1, int(image.shape[0] / factor)))
    if image.dtype == np.uint8:
        return np.array(Image.fromarray(image).resize(size, Image.BOX))
    # Pillow filters 16-bit levels in its 32-bit mode "I".
    return np.array(Image.fromarray(image.astype(np.int32), "I").resize(size, Image.BOX)).astype(image.dtype)


def shown_value(value):
    """A value as a tile shows it: a float rounded to two decimals, so that
    its title fits above the tile (the report line keeps every digit)."""
    return "%.2f" % value if isinstance(value, float) else str(value)


def labelled_tiles(image, say):
    """(title, picture) of the original and of each operation's result;
    say(text) reports each tile. Pictures keep their levels (see shown_8bit)."""
    rows, cols = image.shape
    tiles = [("original", image)]
    for label, step, result in tile_results(image):
        if step.operation.result == "counts":
            tiles.append((label, histogram_picture(result, rows, cols)))
            say("  %s: peak level %d" % (label, int(np.argmax(result))))
        elif step.operation.result not in operations.IMAGE_RESULTS:
            shown = shown_value(result)
            tiles.append(("%s = %s" % (label, shown), value_picture(shown, rows, cols)))
            say("  %s: %s" % (label, result))
        else:
            tiles.append((label, result))
            say("  %s" % label)
    return tiles


def contact_sheet(image, say, extra=()):
    """The original, each operation's result and the extra (title, picture)
    tiles as one labelled 2-D uint8 array, 16-bit pictures scaled to 8 bits
    (shown_8bit) and titled so; say(text) reports each tile."""
    Image = files.pillow("drawing the contact sheet")
    from PIL import ImageDraw
    tiles = labelled_tiles(image, say) + list(extra)
    size, corners = sheet_layout(*image.shape, len(tiles))
    sheet = Image.new("L", size, 255)
    draw = ImageDraw.Draw(sheet)
    for (label, picture), (left, top) in zip(tiles, corners):
        picture, scaled = shown_8bit(picture)
        sheet.paste(Image.fromarray(picture), (left, top))
        draw.text((left, top - LABEL_HEIGHT + 2), label + (SCALED_TITLE if scaled else ""), fill=0)
    return np.array(sheet)
