"""Pixel types: a row's dtypes decide what its function takes (the rest of
the rows refuse uint16, saying they are 8-bit only, in the call and in
help()), results and out= follow the image's dtype, and the conversion
hints of the refusals keep small levels as they are."""
import os
import re
import sys

import numpy as np
import pytest

if os.environ.get("VESKDLL_MODULE_DIR"):
    sys.path.insert(0, os.environ["VESKDLL_MODULE_DIR"])

import vesk  # noqa: E402
from vesk._operations import OPERATIONS  # noqa: E402

from cases import CASES, for_shape  # noqa: E402

IMG16 = np.array([[0, 1, 255, 256], [65534, 65535, 1000, 7]], np.uint16)
EIGHT_BIT_ONLY = [op for op in OPERATIONS if "uint16" not in op.dtypes]
BOTH = [op for op in OPERATIONS if "uint16" in op.dtypes]
def call(operation, images, **extra):
    """The operation's first test case on the images."""
    kwargs = for_shape(CASES[operation.name][0], images[0].shape)
    return getattr(vesk, operation.name)(*images[:operation.images], **kwargs, **extra)


@pytest.mark.parametrize("operation", EIGHT_BIT_ONLY, ids=lambda op: op.name)
def test_eight_bit_rows_refuse_uint16_and_say_so(operation):
    with pytest.raises(TypeError, match=rf"^{operation.name} is 8-bit only: \w+ has dtype uint16; .*astype\(np\.uint8\)"):
        call(operation, [IMG16, IMG16])
    assert "8-bit only" in getattr(vesk, operation.name).__doc__
    call(operation, [IMG16.astype(np.uint8)] * 2)  # the same call on 8 bits runs


@pytest.mark.parametrize("operation", BOTH, ids=lambda op: op.name)
def test_both_depths_results_follow_the_image(operation):
    doc = getattr(vesk, operation.name).__doc__
    assert "uint8 or uint16" in doc and "8-bit only" not in doc
    result = call(operation, [IMG16, IMG16[::-1].copy()])
    if operation.result_kind.image:
        assert result.dtype == np.dtype(operation.result_kind.levels or "uint16") and result.shape == IMG16.shape
        out = np.empty(IMG16.shape, result.dtype)
        assert call(operation, [IMG16, IMG16[::-1].copy()], out=out) is out
        np.testing.assert_array_equal(out, result)
        wrong = np.empty(IMG16.shape, np.uint8 if result.dtype == np.uint16 else np.uint16)
        with pytest.raises(TypeError, match=f"out must have dtype {result.dtype}, got {wrong.dtype}"):
            call(operation, [IMG16, IMG16[::-1].copy()], out=wrong)
    if operation.images == 2:
        with pytest.raises(TypeError, match="a and b must have the same dtype, got uint16 and uint8"):
            call(operation, [IMG16, IMG16.astype(np.uint8)])


def test_threshold_of_sixteen_bits_is_an_eight_bit_mask_for_the_mask_operations():
    mask = vesk.threshold(IMG16, 256)
    np.testing.assert_array_equal(mask, np.where(IMG16 >= 256, 255, 0).astype(np.uint8))
    assert vesk.label(mask)[1] == 2


SMALL = [0, 1, 10, 127, 200, 255]


def conversions(message):
    """The (range, expression) of each conversion a message offers: "for
    levels in 0..255 use EXPR", the expression ending in .astype(np.uintN)."""
    for clause in message.split("for levels")[1:]:
        found = re.search(r"\.astype\(np\.uint(8|16)\)", clause)
        if not found:
            continue
        start = found.start()
        while start > 0 and (clause[start - 1] in "._)" or clause[start - 1].isalnum()):
            if clause[start - 1] == ")":
                depth = 0
                while True:
                    start -= 1
                    depth += {")": 1, "(": -1}.get(clause[start], 0)
                    if depth == 0:
                        break
            else:
                start -= 1
        yield clause[:start], clause[start:found.end()]


@pytest.mark.parametrize("dtype", ["int8", "int16", "int32", "int64", "uint32", "uint64", "float32", "float64"])
@pytest.mark.parametrize("function", [vesk.histogram, vesk.add])
def test_conversion_hints_keep_small_levels(dtype, function):
    """Every conversion offered for levels from 0 up (not those for signed or [0, 1] levels), run on such levels,
    gives them back, in the type it names."""
    levels = [level for level in SMALL if dtype[0] == "f" or level <= np.iinfo(dtype).max]
    a = np.array([levels], dtype)
    with pytest.raises(TypeError) as refused:
        function(a, a) if function is vesk.add else function(a)
    message = str(refused.value)
    assert ">>" not in message and dtype in message
    offered = [(words, hint) for words, hint in conversions(message) if not re.search(r"-128|\[0, 1\]", words)]
    assert offered, message
    for words, hint in offered:
        converted = eval(hint, {"np": np, "a": a, "img": a})
        assert converted.dtype == (np.uint16 if "65535" in words else np.uint8), (words, hint)
        np.testing.assert_array_equal(converted, np.array([levels]), err_msg=hint)


@pytest.mark.parametrize("function,name", [(vesk.histogram, "img"), (vesk.add, "b")])
def test_numbers_lists_and_colour_images_get_their_own_advice(function, name):
    def run(value):
        return function(IMG16.astype(np.uint8), value) if function is vesk.add else function(value)
    with pytest.raises(TypeError, match=rf"{name} must be a 2-D .*array, not a number \(10\); .*np\.full\(shape, 10"):
        run(10)
    with pytest.raises(TypeError, match=rf"{name} is a Python list, which numpy makes int64; an image is a 2-D array"):
        run([[1, 2, 3, 4], [5, 6, 7, 8]])
    with pytest.raises(ValueError, match="colour image needs its gray levels first"):
        run(np.zeros((2, 4, 3), np.float64))


def test_histogram_of_sixteen_bits_has_a_count_per_level():
    counts = vesk.histogram(IMG16)
    assert counts.shape == (65536,) and counts.dtype == np.int64
    np.testing.assert_array_equal(counts, np.bincount(IMG16.ravel(), minlength=65536))
    with pytest.raises(ValueError, match=r"out has shape \(256,\), expected \(65536,\)"):
        vesk.histogram(IMG16, out=np.zeros(256, np.int64))


def test_a_uint16_dtype_of_its_own_runs_the_sixteen_bit_forms():
    """A dtype equal to uint16 that is not numpy's object for it (one with metadata, as readers make)."""
    dtype = np.dtype(np.uint16, metadata={"unit": "counts"})
    assert dtype is not np.dtype(np.uint16)
    img = IMG16.astype(dtype)
    np.testing.assert_array_equal(vesk.add(img, img), np.minimum(IMG16.astype(np.int64) * 2, 65535))
    np.testing.assert_array_equal(vesk.histogram(img), np.bincount(IMG16.ravel(), minlength=65536))
