"""The contact sheet: every operation of the table on one image."""
import numpy as np
import pytest
import vesk

from conftest import pgm
from vesk._operations.kinds import PARAM_KINDS
from vesk_tool import operations, sheet

Image = pytest.importorskip("PIL.Image")


def expected_tile(row, image):
    """The operation called on image as the table's sheet arguments say; the
    mask clean-up and the distances on the image's Otsu mask; a result that is no
    image shown as its result kind shows it (the distances rounded, 255 at most;
    a threshold image by its foreground)."""
    arguments = [(PARAM_KINDS[param.kind].word or str)(word) for param, word in zip(row.params, row.sheet)]
    if row.tiling in ("components", "distance"):
        image = vesk.threshold(image, vesk.threshold_otsu(image) + 1)
    images = (image, sheet.squares(*image.shape)) if row.images == 2 else (image,)
    result = getattr(vesk, row.name)(*images, *arguments)
    if row.result_kind.shown is not None:
        return row.result_kind.shown(image, result)
    # A bool result (canny's edges) is drawn as 0/255 levels.
    return np.where(result, 255, 0).astype(np.uint8) if getattr(result, "dtype", None) == np.bool_ else result


def test_no_arguments_draw_the_contact_sheet_of_every_operation(folder):
    done = folder.run()
    assert done.returncode == 0, done.stderr
    assert "wrote the contact sheet" in done.stdout
    sample = sheet.sample_image()
    picture = np.asarray(Image.open(folder.path("veskdll-contact-sheet.png")))
    # The original, every operation, and the 16-bit sample last.
    size, corners = sheet.sheet_layout(*sample.shape, len(operations.OPERATIONS) + 2)
    assert picture.shape == size[::-1]

    def tile(index):
        left, top = corners[index]
        return picture[top:top + sample.shape[0], left:left + sample.shape[1]]

    np.testing.assert_array_equal(tile(0), sample)
    for index, row in enumerate(operations.OPERATIONS, 1):
        value = expected_tile(row, sample)
        if row.result in operations.IMAGE_RESULTS:
            np.testing.assert_array_equal(tile(index), value, row.name)
        else:
            shown = int(np.argmax(value)) if row.result == "counts" else value
            assert "  %s: %s" % (row.name, "peak level %d" % shown if row.result == "counts" else shown) \
                in done.stdout
            assert not np.array_equal(tile(index), sample), row.name
    # The 16-bit sample from its lowest level (black) to its highest (white).
    wide = sheet.sample_image16().astype(np.int64)
    low, high = wide.min(), wide.max()
    assert "16-bit sample: levels %d..%d, shown scaled to 8 bits" % (low, high) in done.stdout
    np.testing.assert_array_equal(tile(len(operations.OPERATIONS) + 1), (wide - low) * 255 // (high - low))


def test_titles_fit_above_their_tiles():
    from PIL import ImageDraw
    sample = sheet.sample_image()
    draw = ImageDraw.Draw(Image.new("L", (1, 1)))
    tiles = sheet.labelled_tiles(sample, lambda text: None)
    assert any(title.startswith("threshold_mean = ") for title, _ in tiles)
    for title, _ in tiles + [("sample" + sheet.SCALED_TITLE, None)]:
        left, _, right, _ = draw.textbbox((0, 0), title)
        assert right - left <= sample.shape[1] + sheet.TILE_GAP, title


def test_large_inputs_are_scaled_down_for_the_sheet(folder):
    rows, cols = 900, 1200
    r, c = np.mgrid[0:rows, 0:cols]
    folder.write("large.pgm", pgm(((r // 7 + c // 5) % 256).astype(np.uint8)))
    done = folder.run("--sheet", "sheet.png", "large.pgm")
    assert done.returncode == 0, done.stderr
    assert "scaled down to 360 x 270" in done.stdout
    size, _ = sheet.sheet_layout(270, 360, len(operations.OPERATIONS) + 1)
    assert Image.open(folder.path("sheet.png")).size == size
