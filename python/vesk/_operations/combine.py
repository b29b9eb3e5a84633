"""Two-image operations: op(a, b) pixel by pixel."""
from .. import _core
from .rows import Operation, Param
from .kinds import SECOND, SOURCE, TARGET, constant


def _combine(op):
    return dict(core="combine", arguments=(SOURCE, SECOND, TARGET, constant("combine_op", op)))


ROWS = [
    Operation(
        name="add", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="a + b per pixel, the top level where the sum passes it (saturating, as cv2.add).",
        doc="min(a + b, top): top is 255 for uint8 and 65535 for uint16 images (a and b of one dtype).",
        example=">>> vesk.add(np.array([[100, 200]], np.uint8), np.array([[100, 100]], np.uint8)).tolist()\n"
                "[[200, 255]]",
        **_combine(_core.ADD), legacy="Add", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="subtract", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="a - b per pixel, 0 where b exceeds a (saturating, as cv2.subtract).",
        doc="max(a - b, 0), for uint8 and uint16 images alike (a and b of one dtype).",
        example=">>> vesk.subtract(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()\n"
                "[[70, 0]]",
        **_combine(_core.SUBTRACT), legacy="Subtract", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="absdiff", tiling="combine", dtypes=("uint8", "uint16"), result="image", params=(), images=2,
        summary="|a - b| per pixel.",
        doc="For uint8 and uint16 images alike (a and b of one dtype), as cv2.absdiff.",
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
