"""Windows wider than the image, through vesk: smooth, unsharp and the grey
morphology against numpy models of the extended image (np.pad repeats each
mode's pattern as far as asked); the levels of flat images and of whole
periods under windows of up to 2**30 - 1 pixels a side; the memory such calls
take, in a child process under an address-space limit; the Gaussian's widest
flat windows; and the median's largest window."""
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import skimage.morphology

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402

from fresh_interpreters import child_environment  # noqa: E402

PAD_MODES = {"reflect": "symmetric", "mirror": "reflect", "nearest": "edge", "wrap": "wrap", "constant": "constant"}
CVAL = 77
SHAPES = [(1, 1), (2, 3), (5, 4), (3, 7)]
WINDOWS = [(1, 41), (41, 1), (23, 61), (9, 3)]


def image(shape, seed):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


def windows(img, window, mode):
    """Every pixel's window of the extended image, as a last axis."""
    reach = (window[0] // 2, window[1] // 2)
    widths = ((reach[0], reach[0]), (reach[1], reach[1]))
    extra = {"constant_values": CVAL} if mode == "constant" else {}
    padded = np.pad(img.astype(np.int64), widths, mode=PAD_MODES[mode], **extra)
    return np.lib.stride_tricks.sliding_window_view(padded, window).reshape(img.shape + (-1,))


@pytest.mark.parametrize("mode", PAD_MODES)
def test_smooth_and_unsharp_of_windows_wider_than_the_image(mode):
    for seed, shape in enumerate(SHAPES):
        img = image(shape, seed)
        for window in WINDOWS:
            sums = windows(img, window, mode).sum(axis=-1)
            pixels = window[0] * window[1]
            means = (2 * sums + pixels) // (2 * pixels)
            smoothed = vesk.smooth(img, window, mode=mode, cval=CVAL)
            np.testing.assert_array_equal(smoothed, means, err_msg=f"{shape} {window}")
            # amount 1: p + (p - m), held within 0..255.
            sharpened = vesk.unsharp(img, window, mode=mode, cval=CVAL)
            np.testing.assert_array_equal(sharpened, np.clip(2 * img.astype(np.int64) - means, 0, 255),
                                          err_msg=f"{shape} {window}")
            in_place = img.copy()
            vesk.smooth(in_place, window, mode=mode, cval=CVAL, out=in_place)
            np.testing.assert_array_equal(in_place, smoothed, err_msg=f"{shape} {window} in place")


@pytest.mark.parametrize("mode", PAD_MODES)
def test_morphology_of_footprints_wider_than_the_image(mode):
    for seed, shape in enumerate(SHAPES):
        img = image(shape, seed)
        for size in (9, 21):
            disk = skimage.morphology.disk(size // 2).astype(bool)
            members = windows(img, (size, size), mode)[..., disk.ravel()]
            np.testing.assert_array_equal(vesk.erode(img, footprint="disk", size=size, mode=mode, cval=CVAL),
                                          members.min(axis=-1), err_msg=f"{shape} {size}")
            # A symmetric footprint: dilation reads the same members.
            np.testing.assert_array_equal(vesk.dilate(img, footprint="disk", size=size, mode=mode, cval=CVAL),
                                          members.max(axis=-1), err_msg=f"{shape} {size}")


@pytest.mark.parametrize("mode", PAD_MODES)
@pytest.mark.parametrize("window", [(46341, 46341), (1, 2**30 - 1), (2**30 - 1, 3), (2**30 - 1, 2**30 - 1)])
def test_flat_images_keep_their_level_under_huge_windows(mode, window):
    # Windows of more than 2**31 - 1 pixels, and sums past 2**64.
    flat = np.full((4, 5), 100, np.uint8)
    np.testing.assert_array_equal(vesk.smooth(flat, window, mode=mode, cval=100), flat)
    np.testing.assert_array_equal(vesk.unsharp(flat, window, mode=mode, cval=100), flat)


def test_windows_of_whole_periods_give_the_image_mean():
    # Under wrap, a window of q whole periods per axis holds every pixel
    # q_rows * q_cols times: every mean is the image's mean, rounded.
    img = image((3, 5), 7)
    q = 2**27 + 1  # sums past 2**64
    window = (3 * q, 5 * q)
    expected = (2 * int(img.sum()) + 15) // 30
    np.testing.assert_array_equal(vesk.smooth(img, window, mode="wrap"), np.full(img.shape, expected, np.uint8))


WIDE_CALLS = [
    "vesk.smooth(img, (1, 2**30 - 1))",
    "vesk.smooth(img, (3, 715827883))",
    "vesk.unsharp(img, (2**30 - 1, 2**30 - 1), mode='nearest')",
    "vesk.dilate(img, footprint='disk', size=4001)",
    "vesk.erode(img, footprint='disk', size=2001, mode='wrap')",
]


@pytest.mark.skipif(bool(os.environ.get("VESKDLL_SANITIZED")), reason="the sanitizer's shadow memory needs more")
@pytest.mark.parametrize("call", WIDE_CALLS)
def test_windows_wider_than_the_image_take_memory_of_the_image(call):
    # Under 1.5 GiB of address space (the interpreter and numpy take a few
    # hundred MiB), on images of 30 x 30 pixels and fewer.
    script = textwrap.dedent(f"""
        import numpy as np, vesk
        img = np.random.default_rng(1).integers(0, 256, (30, 30), dtype=np.uint8)
        print(int({call}.sum()))
    """)
    limit = 3 << 29

    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    run = subprocess.run([sys.executable, "-c", script], env=child_environment(), capture_output=True, text=True,
                         preexec_fn=bound, timeout=300)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize("sigma, truncate", [(1477, 1.0), (1e9, 1e-6), (1e6, 2.85e-4)])
def test_gaussian_of_wide_flat_windows_stays_near_flat_images(sigma, truncate):
    # Side weights rounded to nearest would add up past 2**16 here (a flat 100
    # came back as 150); the widest windows' rounding offsets move a flat
    # image by at most 2 * radius / 512 + 1 levels.
    drift = 2 * int(truncate * sigma + 0.5) // 512 + 1
    for level in (0, 100, 200, 255):
        flat = np.full((6, 9), level, np.uint8)
        result = vesk.gaussian(flat, sigma, truncate=truncate, mode="nearest").astype(int)
        assert np.abs(result - level).max() <= drift, (level, result.min(), result.max())


def test_median_takes_windows_up_to_8193_a_side():
    img = image((5, 6), 3)
    for size in ((8193, 1), (3, 8193)):
        expected = np.median(windows(img, size, "nearest"), axis=-1).astype(np.uint8)
        np.testing.assert_array_equal(vesk.median(img, size, mode="nearest"), expected, err_msg=f"{size}")
    for size in (8195, (1, 8195)):
        with pytest.raises(ValueError, match=r"size must be an odd window side from 1 to 8193"):
            vesk.median(img, size)
