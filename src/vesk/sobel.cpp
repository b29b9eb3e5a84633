// The Sobel edge magnitude. ImageSobel works in place, keeping a copy of
// just the original rows that later rows still need; that gives the same
// bytes as computing into a scratch copy and copying it back.
#include "sobel.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <cstring>
#include <vector>

namespace {

// The Sobel magnitude of pixels from 16-bit lanes of their neighbourhood:
// left, centre and right of the rows above, at and below.
template <typename V>
VESK_INLINE V SobelMagnitude(const V (&up)[3], const V (&mid)[3], const V (&down)[3])
{
    auto magnitude = [](const V& x) __attribute__((always_inline)) { return x < 0 ? -x : x; };
    const V rowDifference = (up[0] + up[1] + up[1] + up[2]) - (down[0] + down[1] + down[1] + down[2]);
    const V columnDifference = (up[2] + mid[2] + mid[2] + down[2]) - (up[0] + mid[0] + mid[0] + down[0]);
    const V sum = magnitude(rowDifference) + magnitude(columnDifference);
    const V limit = SplatLanes<V>(static_cast<int16_t>(255));
    return sum < limit ? sum : limit;
}

// Runs kernel(out, above, row, below, r) for every row r of an image with
// positive rows and cols (others have no rows to run), top to
// bottom, and copies out over row r. above, row and below are copies of the
// original rows r - 1, r and r + 1 (zeros for rows outside the image); every
// row buffer, out included, may be read and written from index -B to
// cols + 2B - 1, so kernels run whole blocks and look one pixel to each side.
// All buffers are allocated before the image is written.
template <int B, typename Kernel>
VESK_INLINE void ForEachRowTriple(TGrayImage image, Kernel kernel)
{
    const int32_t rows = image.rows, cols = image.cols;
    if (rows <= 0 || cols <= 0)
        return;
    const size_t stride = static_cast<size_t>(cols) + 3 * B;
    std::vector<uint8_t> buffers(4 * stride, 0);
    uint8_t* copies[3] = {buffers.data() + B, buffers.data() + stride + B, buffers.data() + 2 * stride + B};
    uint8_t* out = buffers.data() + 3 * stride + B;
    auto original = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
    std::memcpy(copies[1], original(0), static_cast<size_t>(cols));
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* above = copies[0];
        uint8_t* row = copies[1];
        uint8_t* below = copies[2];
        if (r + 1 < rows)
            std::memcpy(below, original(r + 1), static_cast<size_t>(cols));
        else
            std::memset(below, 0, static_cast<size_t>(cols));
        kernel(out, above, row, below, r);
        std::memcpy(original(r), out, static_cast<size_t>(cols));
        copies[0] = row;
        copies[1] = below;
        copies[2] = above;
    }
}

struct SobelKernel {
    static constexpr bool kWideRegisterGain = true;
    // Images of at least 3 rows and 3 cols. A 16-bit lane loaded at c + k
    // holds pixel c + k + 2i in its low byte and c + k + 2i + 1 in its high
    // byte, so the loads at c - 1, c and c + 1 give the left, centre and right
    // neighbours of the even pixels (low bytes) and of the odd ones (high
    // bytes) of a block, without widening or shuffling.
    template <int B>
    static VESK_INLINE void Run(TGrayImage image)
    {
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        const int32_t rows = image.rows, cols = image.cols;
        ForEachRowTriple<B>(image, [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                       int32_t r) __attribute__((always_inline)) {
            if (r == 0 || r == rows - 1) {
                std::memset(out, 0, static_cast<size_t>(cols));
                return;
            }
            for (int32_t c = 0; c < cols; c += B) {
                I16 even[3][3], odd[3][3];
                const uint8_t* lines[3] = {up, mid, down};
                for (int line = 0; line < 3; ++line) {
                    for (int k = 0; k < 3; ++k) {
                        const U16 pair = LoadLanes<U16>(lines[line] + c + k - 1);
                        even[line][k] = (I16)(pair & 0xFF);
                        odd[line][k] = (I16)(pair >> 8);
                    }
                }
                const U16 low = (U16)SobelMagnitude(even[0], even[1], even[2]);
                const U16 high = (U16)SobelMagnitude(odd[0], odd[1], odd[2]);
                StoreLanes(out + c, low | (high << 8));
            }
            out[0] = 0;
            out[cols - 1] = 0;
        });
    }
};

}  // namespace

void ImageSobel(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    if (image.rows < 3 || image.cols < 3)
        std::memset(image.imptr, 0, static_cast<size_t>(n));
    else
        // A view's first and last rows become frame; the rows between are the image's own result.
        RunInRowBands(image, 1, kSlowPassPixelsPerPart, [](TGrayImage view) { RunLanes<SobelKernel>(view); });
}
