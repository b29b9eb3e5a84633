"""Two-image operations: op(a, b) pixel by pixel; add, subtract and absdiff
also take a number for b (each row's ``scalar``), saturating as cv2 does."""
import numpy as np

from .. import _core
from .rows import Operation, Param
from .kinds import SECOND, SOURCE, TARGET, constant


def _combine(op):
    return dict(core="combine", arguments=(SOURCE, SECOND, TARGET, constant("combine_op", op)))


# How a number b is taken, for the rows that take one.
_NUMBER = ("A float b is rounded half to even first (2.5 -> 2, 3.5 -> 4), as cv2 rounds it; a number of any "
           "size is taken and the result saturates (cv2 agrees for |b| < 2**31 - 255, where its 32-bit sum "
           "cannot overflow). For the wrapping sum of numpy's uint8 arithmetic see ``offset``.")


ROWS = [
    Operation(
        name="add", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="a + b per pixel, the top level where the sum passes it (saturating, as cv2.add); b may be a number.",
        doc="min(a + b, top): top is 255 for uint8 and 65535 for uint16 images (a and b of one dtype). "
            "With a number b and an 8-bit image (``add(img, 100)``, as cv2.add(img, 100)): min(255, max(0, p + b)) "
            "per pixel; so a negative b subtracts. " + _NUMBER,
        scalar=lambda p, s: p + s,
        example=">>> vesk.add(np.array([[100, 200]], np.uint8), np.array([[100, 100]], np.uint8)).tolist()\n"
                "[[200, 255]]",
        **_combine(_core.ADD), legacy="Add", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="subtract", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="a - b per pixel, 0 where b exceeds a (saturating, as cv2.subtract); b may be a number.",
        doc="max(a - b, 0), for uint8 and uint16 images alike (a and b of one dtype). With a number b and an "
            "8-bit image: min(255, max(0, p - b)) per pixel. " + _NUMBER,
        scalar=lambda p, s: p - s,
        example=">>> vesk.subtract(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()\n"
                "[[70, 0]]",
        **_combine(_core.SUBTRACT), legacy="Subtract", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="absdiff", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="|a - b| per pixel; b may be a number.",
        doc="For uint8 and uint16 images alike (a and b of one dtype), as cv2.absdiff. With a number b and an "
            "8-bit image: min(255, |p - b|) per pixel (so absdiff(img, 300) is 45 at 255). " + _NUMBER,
        scalar=lambda p, s: np.abs(p - s),
        example=">>> vesk.absdiff(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()\n"
                "[[70, 30]]",
        **_combine(_core.ABSDIFF), legacy="SubtractEx", legacy_note="the same bytes (into a there)",
        aliases=("subtractex",),
    ),
    Operation(
        name="bitwise", tiling="combine", dtypes=("uint8", "uint16"), result="mask",
        params=(Param("op", "op", "'or', 'xor' or 'and', in any case"),), images=2,
        summary="a | b, a ^ b or a & b per pixel; of two bool masks, a bool mask.",
        doc="For uint8 and uint16 images alike (a and b of one dtype), as numpy's bitwise operators.",
        example=">>> vesk.bitwise(np.array([[12]], np.uint8), np.array([[10]], np.uint8), 'xor').tolist()\n[[6]]",
        core="combine", arguments=(SOURCE, SECOND, TARGET, "op"),
        legacy="Op", legacy_note="the same bytes (an unknown name is a silent no-op there, an error here)",
        aliases=("op",), sheet=("xor",),
    ),
]
