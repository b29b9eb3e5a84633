// Neighbourhood filters: box mean, Sobel magnitude and the unsharp mask.
//
// ImageSmooth and ImageSobel work in place, keeping a copy of just the
// original rows that later rows still need; that gives the same bytes as
// computing into a scratch copy and copying it back.
#include "lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

int32_t WindowRowSum(TGrayImage image, int32_t row, int32_t col, int32_t half)
{
    const uint8_t* line = image.imptr + static_cast<ptrdiff_t>(row) * image.cols;
    int32_t sum = 0;
    for (int32_t c = col - half; c <= col + half; ++c)
        sum += line[c];
    return sum;
}

int32_t WindowSum(TGrayImage image, int32_t row, int32_t col, int32_t side)
{
    const int32_t half = side / 2;
    int32_t sum = 0;
    for (int32_t r = row - half; r <= row + half; ++r)
        sum += WindowRowSum(image, r, col, half);
    return sum;
}

int32_t KernelSide(int32_t kernelsize)
{
    if (kernelsize < 9)
        return 3;
    int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(kernelsize)));
    while (side * side > kernelsize)
        --side;
    while ((side + 1) * (side + 1) <= kernelsize)
        ++side;
    return static_cast<int32_t>(side);
}

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    const int32_t half = KernelSide(kernelsize) / 2;
    const int32_t width = 2 * half + 1;
    const int32_t rows = image.rows, cols = image.cols;
    if (rows < width || cols < width)
        return;

    auto row = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
    // Column sums over the current window of original rows, and the original
    // values of the rows already overwritten that the window still covers.
    std::vector<uint32_t> columnSums(cols, 0);
    std::vector<uint8_t> savedRows(static_cast<size_t>(half + 1) * cols);
    auto saved = [&](int32_t r) { return savedRows.data() + static_cast<size_t>(r % (half + 1)) * cols; };

    for (int32_t r = 0; r < width; ++r) {
        const uint8_t* line = row(r);
        for (int32_t c = 0; c < cols; ++c)
            columnSums[c] += line[c];
    }
    const int64_t saturation = 256 * static_cast<int64_t>(kernelsize);
    for (int32_t r = half; r < rows - half; ++r) {
        if (r > half) {
            const uint8_t* entering = row(r + half);
            // Rows above the first computed row are never overwritten.
            const int32_t left = r - half - 1;
            const uint8_t* leaving = left < half ? row(left) : saved(left);
            for (int32_t c = 0; c < cols; ++c)
                columnSums[c] += entering[c] - leaving[c];
        }
        uint8_t* line = row(r);
        std::memcpy(saved(r), line, static_cast<size_t>(cols));

        int64_t sum = 0;
        for (int32_t c = 0; c < width; ++c)
            sum += columnSums[c];
        for (int32_t c = half; c < cols - half; ++c) {
            // Quotients above 255 are stored as 255.
            line[c] = sum >= saturation ? 255 : static_cast<uint8_t>(sum / kernelsize);
            if (c + half + 1 < cols)
                sum += static_cast<int64_t>(columnSums[c + half + 1]) - columnSums[c - half];
        }
    }
}

namespace {

struct SobelKernel {
    // Images of at least 3 rows and 3 cols; 16-bit lanes hold every sum.
    template <int B>
    static void Run(TGrayImage image)
    {
        using I16 = typename TLanes<B>::I16;
        using U8Half = typename TLanes<B>::U8Half;
        const int32_t rows = image.rows, cols = image.cols;
        ForEachRowTriple<B>(image, [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                       int32_t r) __attribute__((always_inline)) {
            if (r == 0 || r == rows - 1) {
                std::memset(out, 0, static_cast<size_t>(cols));
                return;
            }
            auto at = [](const uint8_t* line, int32_t c) __attribute__((always_inline)) {
                return __builtin_convertvector(LoadLanes<U8Half>(line + c), I16);
            };
            auto magnitude = [](const I16& x) __attribute__((always_inline)) { return x < 0 ? -x : x; };
            for (int32_t c = 0; c < cols; c += B / 2) {
                const I16 upLeft = at(up, c - 1), upRight = at(up, c + 1);
                const I16 downLeft = at(down, c - 1), downRight = at(down, c + 1);
                const I16 rowDifference = (upLeft + at(up, c) + at(up, c) + upRight) -
                                          (downLeft + at(down, c) + at(down, c) + downRight);
                const I16 columnDifference = (upRight + at(mid, c + 1) + at(mid, c + 1) + downRight) -
                                             (upLeft + at(mid, c - 1) + at(mid, c - 1) + downLeft);
                const I16 sum = magnitude(rowDifference) + magnitude(columnDifference);
                const I16 limit = SplatLanes<I16>(static_cast<int16_t>(255));
                StoreLanes(out + c, __builtin_convertvector(sum < limit ? sum : limit, U8Half));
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
        RunLanes<SobelKernel>(image);
}

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    TGrayImage smoothed = ImageClone(image);
    TGrayImage difference{nullptr, 0, 0};
    TGrayImage sharpened{nullptr, 0, 0};
    try {
        ImageSmooth(smoothed, kernelsize);
        ImageSubtract(image, smoothed, difference);
        ImageAdd(image, difference, sharpened);
    } catch (...) {
        ImageFree(smoothed);
        ImageFree(difference);
        throw;
    }
    ImageCopyBack(sharpened, image);
    ImageFree(smoothed);
    ImageFree(difference);
    ImageFree(sharpened);
}
