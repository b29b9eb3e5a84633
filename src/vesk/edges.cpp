// Edge magnitudes over 3x3 windows (edges.h), of 8-bit pixels in 16-bit
// lanes (the largest, Scharr's, is at most 2 * 16 * 255), of 16-bit ones in
// 32-bit lanes.
#include "edges.h"

#include "dispatch.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "parallel.h"

#include <cstring>
#include <type_traits>

namespace {

template <typename V>
VESK_INLINE V Magnitude(const V& x)
{
    return x < 0 ? -x : x;
}

// |gx| + |gy| with the weights Side, Centre, Side across each difference, of
// pixels from 16-bit lanes of their neighbourhood: left, centre and right of
// the rows above, at and below.
template <int Side, int Centre>
struct TGradientMagnitude {
    template <typename V>
    static VESK_INLINE V Of(const V (&up)[3], const V (&mid)[3], const V (&down)[3])
    {
        const V rowDifference = (up[0] * Side + up[1] * Centre + up[2] * Side) -
                                (down[0] * Side + down[1] * Centre + down[2] * Side);
        const V columnDifference = (up[2] * Side + mid[2] * Centre + down[2] * Side) -
                                   (up[0] * Side + mid[0] * Centre + down[0] * Side);
        return Magnitude(rowDifference) + Magnitude(columnDifference);
    }
};

struct TLaplaceMagnitude {
    template <typename V>
    static VESK_INLINE V Of(const V (&up)[3], const V (&mid)[3], const V (&down)[3])
    {
        return Magnitude(up[1] + down[1] + mid[0] + mid[2] - mid[1] * 4);
    }
};

template <typename Edge>
struct EdgeKernel {
    static constexpr bool kWideRegisterGain = true;

    template <typename V, typename Pixel>
    static VESK_INLINE V Limited(const V& magnitude)
    {
        using Lane = std::remove_cv_t<std::remove_reference_t<decltype(V{}[0])>>;
        const V limit = SplatLanes<V>(static_cast<Lane>(kMaxLevel<Pixel>));
        return magnitude < limit ? magnitude : limit;
    }

    // A 16-bit lane loaded at c + k holds pixel c + k + 2i in its low byte and
    // c + k + 2i + 1 in its high byte, so the loads at c - 1, c and c + 1 give
    // the left, centre and right neighbours of the even pixels (low bytes) and
    // of the odd ones (high bytes) of a block, without widening or shuffling.
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        const int32_t cols = hood->Cols();
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            const uint8_t* lines[3] = {hood->Row(r - 1), hood->Row(r), hood->Row(r + 1)};
            uint8_t* out = hood->Output(r);
            ForEachBlock<B>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                I16 even[3][3], odd[3][3];
                for (int line = 0; line < 3; ++line) {
                    for (int k = 0; k < 3; ++k) {
                        const U16 pair = LoadLanes<U16>(lines[line] + c + k - 1);
                        even[line][k] = (I16)(pair & 0xFF);
                        odd[line][k] = (I16)(pair >> 8);
                    }
                }
                const U16 low = (U16)Limited<I16, uint8_t>(Edge::Of(even[0], even[1], even[2]));
                const U16 high = (U16)Limited<I16, uint8_t>(Edge::Of(odd[0], odd[1], odd[2]));
                StoreBlock<B>(out + c, low | (high << 8), count);
            });
            hood->Finish(r);
        }
    }

    // 16-bit pixels, a block of B / 4 widened into 32-bit lanes.
    template <int B>
    static VESK_INLINE void Run(TNeighbourhoodOf<uint16_t>* hood)
    {
        using I32 = typename TLanes<B>::I32;
        using Pixels = typename TLanes<B / 2>::U16;
        constexpr int32_t kLanes = B / 4;
        const int32_t cols = hood->Cols();
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            const uint16_t* lines[3] = {hood->Row(r - 1), hood->Row(r), hood->Row(r + 1)};
            uint16_t* out = hood->Output(r);
            ForEachBlock<kLanes>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                I32 window[3][3];
                for (int line = 0; line < 3; ++line)
                    for (int k = 0; k < 3; ++k)
                        window[line][k] = __builtin_convertvector(LoadLanes<Pixels>(lines[line] + c + k - 1), I32);
                const I32 magnitude = Limited<I32, uint16_t>(Edge::Of(window[0], window[1], window[2]));
                StoreBlock<B / 2>(out + c, __builtin_convertvector(magnitude, Pixels), count);
            });
            hood->Finish(r);
        }
    }
};

}  // namespace

template <typename Pixel>
void ImageSobelTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    RunNeighbourhood<EdgeKernel<TGradientMagnitude<1, 2>>>(source, target, TReach{1, 1}, border, kSlowPassPixelsPerPart);
}

template <typename Pixel>
void ImageScharrTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    RunNeighbourhood<EdgeKernel<TGradientMagnitude<3, 10>>>(source, target, TReach{1, 1}, border,
                                                           kSlowPassPixelsPerPart);
}

template <typename Pixel>
void ImagePrewittTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    RunNeighbourhood<EdgeKernel<TGradientMagnitude<1, 1>>>(source, target, TReach{1, 1}, border, kSlowPassPixelsPerPart);
}

template <typename Pixel>
void ImageLaplaceTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    RunNeighbourhood<EdgeKernel<TLaplaceMagnitude>>(source, target, TReach{1, 1}, border, kSlowPassPixelsPerPart);
}

#define VESK_EDGE_ROUTINES(Pixel)                                                                     \
    template void ImageSobelTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                         \
    template void ImageScharrTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                        \
    template void ImagePrewittTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                       \
    template void ImageLaplaceTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);
VESK_EDGE_ROUTINES(uint8_t)
VESK_EDGE_ROUTINES(uint16_t)
#undef VESK_EDGE_ROUTINES

void ImageSobel(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    const int32_t rows = image.rows, cols = image.cols;
    if (rows < 3 || cols < 3) {
        // All frame (or a shape whose pixel count is all that is known).
        std::memset(image.imptr, 0, static_cast<size_t>(n));
        return;
    }
    ImageSobelTo(image, image, TBorder{TBorderMode::Keep, 0});
    const size_t rowBytes = static_cast<size_t>(cols);
    std::memset(image.imptr, 0, rowBytes);
    std::memset(image.imptr + static_cast<ptrdiff_t>(rows - 1) * cols, 0, rowBytes);
    for (int32_t r = 1; r + 1 < rows; ++r) {
        image.imptr[static_cast<ptrdiff_t>(r) * cols] = 0;
        image.imptr[static_cast<ptrdiff_t>(r) * cols + cols - 1] = 0;
    }
}
