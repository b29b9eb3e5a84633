// Neighbourhood filters: box mean, Sobel magnitude and the unsharp mask.
//
// ImageSmooth and ImageSobel work in place, keeping a copy of just the
// original rows that later rows still need; that gives the same bytes as
// computing into a scratch copy and copying it back.
#include "vesk.h"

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

void ImageSobel(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    const int32_t rows = image.rows, cols = image.cols;
    if (rows < 3 || cols < 3) {
        std::memset(image.imptr, 0, static_cast<size_t>(n));
        return;
    }

    auto row = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
    // The original row above and the original current row; the row below is
    // still untouched in the image.
    std::vector<uint8_t> above(row(0), row(0) + cols);
    std::vector<uint8_t> current(cols);
    std::memset(row(0), 0, static_cast<size_t>(cols));
    for (int32_t r = 1; r < rows - 1; ++r) {
        uint8_t* line = row(r);
        std::memcpy(current.data(), line, static_cast<size_t>(cols));
        const uint8_t* up = above.data();
        const uint8_t* mid = current.data();
        const uint8_t* down = row(r + 1);
        line[0] = 0;
        for (int32_t c = 1; c < cols - 1; ++c) {
            const int rowDifference = (up[c - 1] + 2 * up[c] + up[c + 1]) - (down[c - 1] + 2 * down[c] + down[c + 1]);
            const int columnDifference = (up[c + 1] + 2 * mid[c + 1] + down[c + 1]) - (up[c - 1] + 2 * mid[c - 1] + down[c - 1]);
            line[c] = static_cast<uint8_t>(std::min(std::abs(rowDifference) + std::abs(columnDifference), 255));
        }
        line[cols - 1] = 0;
        above.swap(current);
    }
    std::memset(row(rows - 1), 0, static_cast<size_t>(cols));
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
