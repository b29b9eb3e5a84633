// Binary morphology with the 4-neighbour cross.
//
// As defined, pixels to change are first marked with 2 while the interior is
// scanned, and a final pass gives every mark its new value. A mark is neither
// 0 nor 255, so it never acts as a centre: a pixel ends up final exactly when
// it held the marker value 2 already, or it held victim and one of its four
// neighbours is an interior pixel holding centre. That is computed here row by
// row from the centre masks of the original rows.
#include "morphology.h"

#include "dispatch.h"
#include "lanes.h"
#include "map_image.h"
#include "parallel.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

const uint8_t kMark = 2;

struct MarkCrossKernel {
    // In 64-byte registers 1.1-1.4x faster at 2048x2048 but 0.6-0.75x at
    // 4096x4096 on the processor measured: the AVX2 kernel stays.
    static constexpr bool kWideRegisterGain = false;
    // Row by row in place. Row r's result needs its own original pixels, which
    // it reads just before writing them, and the centre masks of rows r - 1,
    // r and r + 1 (255 where an interior pixel holds centre). Each mask is
    // computed once, from the original row, in the pass that writes the row
    // above it, and kept in a ring of three mask rows; no pixel row is copied.
    template <int B>
    static VESK_INLINE void Run(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t rows = image.rows, cols = image.cols;
        // Every row buffer may be read from index -B to cols + 2B - 1; all
        // start at zero: no mask is set outside the image.
        const size_t stride = static_cast<size_t>(cols) + 3 * B;
        std::vector<uint8_t> buffers(4 * stride, 0);
        // 255 on the interior columns 1 .. cols - 2, 0 elsewhere (padding included).
        uint8_t* interior = buffers.data() + B;
        if (cols > 2)
            std::memset(interior + 1, 255, static_cast<size_t>(cols - 2));
        // Masks of rows r - 1, r and r + 1; rows -1 and 0 have none.
        uint8_t* masks[3] = {buffers.data() + stride + B, buffers.data() + 2 * stride + B, buffers.data() + 3 * stride + B};
        const U8 centres = SplatLanes<U8>(centre), victims = SplatLanes<U8>(victim);
        const U8 finals = SplatLanes<U8>(final), marks = SplatLanes<U8>(kMark);

        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* line = image.imptr + static_cast<ptrdiff_t>(r) * cols;
            uint8_t* const above = masks[0];
            const uint8_t* here = masks[1];
            uint8_t* const below = masks[2];
            // Row r + 1 has a mask only when it is an interior row; otherwise
            // its pixels are not read (row r stands in) and its mask is
            // cleared.
            const bool belowInterior = r + 1 <= rows - 2;
            const uint8_t* next = belowInterior ? line + cols : line;
            const U8 belowOn = SplatLanes<U8>(static_cast<uint8_t>(belowInterior ? 255 : 0));
            // count bytes from c: B in every block but the last, which reads
            // and writes nothing past the row.
            ForEachBlock<B>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                const U8 v = LoadBlock<B>(line + c, count);
                const U8 nextPixels = LoadBlock<B>(next + c, count);
                const U8 belowMask = (U8)(nextPixels == centres) & LoadLanes<U8>(interior + c) & belowOn;
                StoreLanes(below + c, belowMask);
                const U8 near = LoadLanes<U8>(above + c) | belowMask | LoadLanes<U8>(here + c - 1) |
                                LoadLanes<U8>(here + c + 1);
                const U8 change = (U8)(v == marks) | ((U8)(v == victims) & near);
                const U8 result = (finals & change) | (v & ~change);
                StoreBlock<B>(line + c, result, count);
            });
            masks[0] = masks[1];
            masks[1] = below;
            masks[2] = above;
        }
    }
};

void MarkCross(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    // Without interior pixels (fewer than 3 rows or cols, or negative ones)
    // nothing is a centre: only the marker values change, and no row buffer
    // is needed, however long the rows.
    if (image.rows < 3 || image.cols < 3) {
        MapImage(image, image, [final](auto& v) __attribute__((always_inline)) {
            using U8 = std::decay_t<decltype(v)>;
            v = v == SplatLanes<U8>(kMark) ? SplatLanes<U8>(final) : v;
        });
        return;
    }
    // Whether a row is interior depends on the rows around it, so a view gives
    // the image's own result from two rows inside each of its ends.
    RunInRowBands(image, 2, kMemoryPassPixelsPerPart,
                  [&](TGrayImage view) { RunLanes<MarkCrossKernel>(view, centre, victim, final); });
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
