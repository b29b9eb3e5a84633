// Binary morphology with the 4-neighbour cross.
//
// As defined, pixels to change are first marked with 2 while the interior is
// scanned, and a final pass gives every mark its new value. A mark is neither
// 0 nor 255, so it never acts as a centre: a pixel ends up final exactly when
// it held the marker value 2 already, or it held victim and one of its four
// neighbours is an interior pixel holding centre. That is computed here row by
// row from copies of the original rows.
#include "lanes.h"

namespace {

const uint8_t kMark = 2;

struct MarkCrossKernel {
    template <int B>
    static VESK_INLINE void Run(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t rows = image.rows, cols = image.cols;
        // 255 on the interior columns 1 .. cols - 2, 0 elsewhere (padding included).
        std::vector<uint8_t> interiorBuffer(static_cast<size_t>(cols) + 3 * B, 0);
        uint8_t* interior = interiorBuffer.data() + B;
        if (cols > 2)
            std::memset(interior + 1, 255, static_cast<size_t>(cols - 2));
        const U8 centres = SplatLanes<U8>(centre), victims = SplatLanes<U8>(victim);
        const U8 finals = SplatLanes<U8>(final), marks = SplatLanes<U8>(kMark);

        ForEachRowTriple<B>(image, [&](uint8_t* out, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                       int32_t r) __attribute__((always_inline)) {
            auto interiorRow = [&](int32_t k) __attribute__((always_inline)) { return SplatLanes<U8>(static_cast<uint8_t>(k >= 1 && k <= rows - 2 ? 255 : 0)); };
            const U8 aboveInterior = interiorRow(r - 1), rowInterior = interiorRow(r), belowInterior = interiorRow(r + 1);
            auto centreAt = [&](const uint8_t* line, int32_t c) __attribute__((always_inline)) {
                return (U8)(LoadLanes<U8>(line + c) == centres) & LoadLanes<U8>(interior + c);
            };
            for (int32_t c = 0; c < cols; c += B) {
                const U8 v = LoadLanes<U8>(row + c);
                const U8 near = (centreAt(above, c) & aboveInterior) | (centreAt(below, c) & belowInterior) |
                                ((centreAt(row, c - 1) | centreAt(row, c + 1)) & rowInterior);
                const U8 change = (U8)(v == marks) | ((U8)(v == victims) & near);
                StoreLanes(out + c, (finals & change) | (v & ~change));
            }
        });
    }
};

void MarkCross(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    // Negative rows and cols have no interior: only the marker values change,
    // as in one row of n pixels.
    if (image.rows < 0)
        image = TGrayImage{image.imptr, 1, n};
    RunLanes<MarkCrossKernel>(image, centre, victim, final);
}

}  // namespace

void ImageDilate(TGrayImage image)
{
    MarkCross(image, 255, 0, 255);
}

void ImageErode(TGrayImage image)
{
    MarkCross(image, 0, 255, 0);
}
