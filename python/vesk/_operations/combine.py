"""Two-image operations: op(a, b) pixel by pixel."""
from .. import _core
from .rows import Operation, Param


def _combine(op):
    return lambda sources, target, params: _core.combine(*sources[0], *sources[1], *target, op)


ROWS = [
    Operation(
        name="add", family="combine", result="image", params=(), images=2,
        summary="a + b per pixel, 255 where the sum passes 255 (saturating, as cv2.add).",
        doc="",
        example=">>> vesk.add(np.array([[100, 200]], np.uint8), np.array([[100, 100]], np.uint8)).tolist()\n"
                "[[200, 255]]",
        run=_combine(_core.ADD), legacy="Add", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="subtract", family="combine", result="image", params=(), images=2,
        summary="a - b per pixel, 0 where b exceeds a (saturating, as cv2.subtract).",
        doc="",
        example=">>> vesk.subtract(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()\n"
                "[[70, 0]]",
        run=_combine(_core.SUBTRACT), legacy="Subtract", legacy_note="the same bytes (into a there)",
    ),
    Operation(
        name="absdiff", family="combine", result="image", params=(), images=2,
        summary="|a - b| per pixel.",
        doc="",
        example=">>> vesk.absdiff(np.array([[100, 50]], np.uint8), np.array([[30, 80]], np.uint8)).tolist()\n"
                "[[70, 30]]",
        run=_combine(_core.ABSDIFF), legacy="SubtractEx", legacy_note="the same bytes (into a there)",
        aliases=("subtractex",),
    ),
    Operation(
        name="bitwise", family="combine", result="mask",
        params=(Param("op", "op", "'or', 'xor' or 'and', in any case"),), images=2,
        summary="a | b, a ^ b or a & b per pixel; of two bool masks, a bool mask.",
        doc="",
        example=">>> vesk.bitwise(np.array([[12]], np.uint8), np.array([[10]], np.uint8), 'xor').tolist()\n[[6]]",
        run=lambda sources, target, p: _core.combine(*sources[0], *sources[1], *target, p["op"]),
        legacy="Op", legacy_note="the same bytes (an unknown name is a silent no-op there, an error here)",
        aliases=("op",), sheet=("xor",),
    ),
]
