// Edge and convolution references: the legacy interior Sobel, and every 3x3
// edge magnitude and integer kernel as plain sums over the bordered source.
#include "reference_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>

namespace reference {

// Writes |row difference| + |column difference| of the 3x3 Sobel sums, capped at 255, into every
// interior pixel and 0 into the one-pixel frame. An image with fewer than 3 rows or columns
// becomes all 0. At a vertical step from 0 to 100, the column difference is 100 + 200 + 100 = 400,
// which is capped to 255.
void ImageSobel(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    std::vector<uint8_t> result(static_cast<size_t>(n), 0);
    for (int64_t r = 1; r <= static_cast<int64_t>(image.rows) - 2; ++r) {
        for (int64_t c = 1; c <= static_cast<int64_t>(image.cols) - 2; ++c) {
            auto p = [&](int64_t row, int64_t col) -> int32_t { return At(image, row, col); };
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            int32_t m = std::abs(rowDifference) + std::abs(columnDifference);
            if (m > 255)
                m = 255;
            result[static_cast<size_t>(r * image.cols + c)] = static_cast<uint8_t>(m);
        }
    }
    // The sums read only the untouched image, because the results are kept apart until this last
    // step.
    CopyBack(result, image);
}

namespace {

// The sum of weights[i][j] * p(row - rows / 2 + i, col - cols / 2 + j), p
// the bordered source.
template <typename Pixel>
int64_t Correlation(TImage<Pixel> source, int64_t row, int64_t col, const int32_t* weights, int32_t rows,
                    int32_t cols, TBorderOf<Pixel> border)
{
    // The window is centred for odd sizes, so a 3-row window at row r reads r - 1 to r + 1; a
    // 4-row window reads r - 2 to r + 1. The weights are read as a correlation, not turned around.
    int64_t sum = 0;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            sum += static_cast<int64_t>(weights[i * cols + j]) *
                   BorderedPixel(source, row - rows / 2 + i, col - cols / 2 + j, border);
    return sum;
}

// The sum of the absolute correlations with each 3x3 mask, at most the
// largest level; under Keep the one-pixel frame keeps the source's value.
template <typename Pixel>
void EdgeMagnitudeTo(TImage<Pixel> source, TImage<Pixel> target, std::initializer_list<std::array<int32_t, 9>> masks,
                     TBorderOf<Pixel> border)
{
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            // The masks are 3x3, so Keep leaves a frame one pixel wide; every other mode computes
            // each pixel through the bordered reads.
            if (border.mode == TBorderMode::Keep &&
                (r < 1 || c < 1 || r >= source.rows - 1 || c >= source.cols - 1)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            int64_t magnitude = 0;
            for (const auto& mask : masks)
                magnitude += std::llabs(Correlation(source, r, c, mask.data(), 3, 3, border));
            // The magnitude is a sum of absolute values, so only the top limit can bind.
            target.imptr[at] = static_cast<Pixel>(std::min<int64_t>(kMaxLevel<Pixel>, magnitude));
        }
    }
}

// The row difference (above minus below) and the column difference (right
// minus left) weighted side, centre, side across.
template <typename Pixel>
void GradientMagnitudeTo(TImage<Pixel> source, TImage<Pixel> target, int32_t side, int32_t centre,
                         TBorderOf<Pixel> border)
{
    // The first mask gives the top row minus the bottom row, and the second the right column minus
    // the left, both weighted side, centre, side.
    EdgeMagnitudeTo(source, target,
                    {{side, centre, side, 0, 0, 0, -side, -centre, -side}, {-side, 0, side, -centre, 0, centre, -side, 0, side}},
                    border);
}

}  // namespace

template <typename Pixel>
void ImageSobelTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    // Sobel weights 1, 2, 1: a one-level step between the rows above and below gives 4.
    GradientMagnitudeTo(source, target, 1, 2, border);
}

template <typename Pixel>
void ImageScharrTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    // Scharr weights 3, 10, 3: a one-level step between the rows above and below gives 16.
    GradientMagnitudeTo(source, target, 3, 10, border);
}

template <typename Pixel>
void ImagePrewittTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    // Prewitt weights 1, 1, 1: a step of 10 between the rows above and below gives 30.
    GradientMagnitudeTo(source, target, 1, 1, border);
}

template <typename Pixel>
void ImageLaplaceTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)
{
    // A single Laplacian mask with its absolute value: a lone pixel of 10 on a zero background
    // gives 40 at itself and 10 at each of its four edge neighbours.
    EdgeMagnitudeTo(source, target, {{0, 1, 0, 1, -4, 1, 0, 1, 0}}, border);
}

// Explicit instantiations of the four edge references for 8-bit and 16-bit pixels.
#define VESK_EDGE_REFERENCES(Pixel)                                                                   \
    template void ImageSobelTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                         \
    template void ImageScharrTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                        \
    template void ImagePrewittTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);                       \
    template void ImageLaplaceTo(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);
VESK_EDGE_REFERENCES(uint8_t)
VESK_EDGE_REFERENCES(uint16_t)
#undef VESK_EDGE_REFERENCES

void ImageConvolveTo(TGrayImage source, TGrayImage target, TIntegerKernel kernel, int32_t divisor, int32_t offset,
                     TBorder border)
{
    // Convolves with the integer kernel, adds offset, divides by divisor with round half to even,
    // and clamps the result to 0..255.
    const int32_t rows = kernel.rows, cols = kernel.cols;
    // A zero divisor becomes the sum of the weights, 9 for a 3x3 kernel of ones; if that sum is
    // also 0, the divisor becomes 1.
    if (divisor == 0) {
        int64_t sum = 0;
        for (int32_t k = 0; k < rows * cols; ++k)
            sum += kernel.weights[k];
        divisor = sum != 0 ? static_cast<int32_t>(sum) : 1;
    }
    // The kernel is turned by 180 degrees so that the correlation gives a true convolution.
    std::vector<int32_t> turned(static_cast<size_t>(rows * cols));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            turned[static_cast<size_t>(i * cols + j)] = kernel.weights[(rows - 1 - i) * cols + (cols - 1 - j)];
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            // Under Keep, the frame is rows / 2 by cols / 2 wide, the reach of the kernel.
            if (border.mode == TBorderMode::Keep &&
                (r < rows / 2 || c < cols / 2 || r >= source.rows - rows / 2 || c >= source.cols - cols / 2)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            // The offset is multiplied by the divisor so that it adds whole levels after the
            // division.
            int64_t numerator = Correlation(source, r, c, turned.data(), rows, cols, border) +
                                static_cast<int64_t>(offset) * divisor;
            int64_t d = divisor;
            // A negative divisor moves its sign onto the numerator, so the rounding below sees a
            // positive denominator.
            if (d < 0) {
                numerator = -numerator;
                d = -d;
            }
            // C++ division truncates toward zero, so a negative remainder is moved down to floor
            // division: -5 / 2 becomes quotient -3, remainder 1.
            int64_t quotient = numerator / d, remainder = numerator % d;
            if (remainder < 0) {
                quotient -= 1;
                remainder += d;
            }
            // Round half to even: 7 / 2 goes from 3 to 4, 5 / 2 stays 2, and -5 / 2 goes from -3
            // to -2.
            if (2 * remainder > d || (2 * remainder == d && quotient % 2 != 0))
                quotient += 1;
            target.imptr[at] = static_cast<uint8_t>(std::clamp<int64_t>(quotient, 0, 255));
        }
    }
}

}  // namespace reference
