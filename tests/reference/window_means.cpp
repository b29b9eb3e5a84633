// Window mean references: the legacy smooth, the bordered box mean and the
// unsharp mask built on it, every window summed afresh.
#include "reference_support.h"

#include <algorithm>
#include <cstdlib>

namespace reference {

// Finds the integer square root by counting up, so kernelsize 9 gives 3 and 20 gives 4. Anything
// below 9, including zero or negative sizes, gives the floor of 3. The root is 64-bit so that
// (root + 1)^2 cannot overflow near the top of int32_t.
int32_t KernelSide(int32_t kernelsize)
{
    int64_t root = 0;
    while ((root + 1) * (root + 1) <= kernelsize)
        ++root;
    return root < 3 ? 3 : static_cast<int32_t>(root);
}

// Sums the 2 * half + 1 pixels of one row, centred on col, through At with no edge handling.
int64_t WindowRowSum(TGrayImage image, int32_t row, int32_t col, int32_t half)
{
    int64_t sum = 0;
    for (int64_t c = static_cast<int64_t>(col) - half; c <= static_cast<int64_t>(col) + half; ++c)
        sum += At(image, row, c);
    return sum;
}

// The window spans 2 * (side / 2) + 1 rows and columns, so an even side such as 4 sums a 5 x 5
// window.
int64_t WindowSum(TGrayImage image, int32_t row, int32_t col, int32_t side)
{
    const int32_t half = side / 2;
    int64_t sum = 0;
    for (int64_t r = static_cast<int64_t>(row) - half; r <= static_cast<int64_t>(row) + half; ++r)
        sum += reference::WindowRowSum(image, static_cast<int32_t>(r), col, half);
    return sum;
}

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    // kernelsize <= 0 leaves the image unchanged.
    if (kernelsize <= 0)
        return;
    // Windows are read from the untouched image and written to the clone, so no result feeds a
    // later window; an empty image returns unchanged.
    std::vector<uint8_t> result = Clone(image);
    if (result.empty())
        return;
    const int32_t side = reference::KernelSide(kernelsize);
    const int64_t half = side / 2;
    // Only centres whose whole window fits are rewritten, and the band of half pixels along each
    // edge keeps its values; with 10 rows and side 3, rows 1 .. 8 change.
    for (int64_t r = half; r <= static_cast<int64_t>(image.rows) - half - 1; ++r) {
        for (int64_t c = half; c <= static_cast<int64_t>(image.cols) - half - 1; ++c) {
            // The divisor is kernelsize, not the number of pixels summed: kernelsize 10 gives side
            // 3, so nine pixels are summed and divided by 10.
            const int64_t quotient =
                reference::WindowSum(image, static_cast<int32_t>(r), static_cast<int32_t>(c), side) / kernelsize;
            // Quotients above 255 are stored as 255.
            result[static_cast<size_t>(r * image.cols + c)] = static_cast<uint8_t>(quotient > 255 ? 255 : quotient);
        }
    }
    CopyBack(result, image);
}

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    // Through scratch images only: smoothed copy, image - smoothed, then
    // image + difference, copied back.
    std::vector<uint8_t> smoothed = Clone(image);
    if (smoothed.empty())
        return;
    const TGrayImage smoothedImage{smoothed.data(), image.rows, image.cols};
    reference::ImageSmooth(smoothedImage, kernelsize);
    std::vector<uint8_t> difference, sharpened;
    // Both combines write new vectors, leaving image and smoothedImage untouched until the copy
    // back.
    reference::ImageCombine(image, smoothedImage, TCombineOp::Subtract, difference);
    reference::ImageCombine(image, TGrayImage{difference.data(), image.rows, image.cols}, TCombineOp::Add, sharpened);
    CopyBack(sharpened, image);
}

namespace {

// With 10 rows and reach.rows 2, only rows 2 .. 7 count as inside.
template <typename Pixel>
bool WindowInside(TImage<Pixel> image, int64_t r, int64_t c, TReach reach)
{
    return r >= reach.rows && r < image.rows - reach.rows && c >= reach.cols && c < image.cols - reach.cols;
}

template <typename Pixel>
int64_t BorderedWindowSum(TImage<Pixel> image, int64_t row, int64_t col, TReach reach, TBorderOf<Pixel> border)
{
    int64_t sum = 0;
    for (int64_t r = row - reach.rows; r <= row + reach.rows; ++r)
        for (int64_t c = col - reach.cols; c <= col + reach.cols; ++c)
            sum += BorderedPixel(image, r, c, border);
    return sum;
}

// sum / divisor truncated, or rounded to nearest with halves up.
int64_t Quotient(int64_t sum, int64_t divisor, TQuotient quotient)
{
    // Sums are never negative here, so the remainder test rounds halves up: sum 7 and divisor 2
    // give q 3 and remainder 1, and 2 >= 2 raises q to 4.
    int64_t q = sum / divisor;
    if (quotient == TQuotient::Rounded && 2 * (sum - q * divisor) >= divisor)
        ++q;
    return q;
}

// Reach (1, 2) gives 3 * 5 = 15 pixels.
int64_t WindowPixels(TReach reach)
{
    return (2 * static_cast<int64_t>(reach.rows) + 1) * (2 * static_cast<int64_t>(reach.cols) + 1);
}

}  // namespace

template <typename Pixel>
void ImageBoxMeanTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int64_t divisor, TQuotient quotient,
                    TBorderOf<Pixel> border)
{
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            // Under Keep, every window that leaves the image copies the source level; the other
            // modes read the bordered window.
            if (border.mode == TBorderMode::Keep && !WindowInside(source, r, c, reach)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            const int64_t mean = Quotient(BorderedWindowSum(source, r, c, reach, border), divisor, quotient);
            target.imptr[at] = static_cast<Pixel>(std::min<int64_t>(mean, kMaxLevel<Pixel>));
        }
    }
}

// Explicit instantiations for 8-bit and 16-bit pixels, the forms this file supplies to callers.
template void ImageBoxMeanTo(TImage<uint8_t>, TImage<uint8_t>, TReach, int64_t, TQuotient, TBorderOf<uint8_t>);
template void ImageBoxMeanTo(TImage<uint16_t>, TImage<uint16_t>, TReach, int64_t, TQuotient, TBorderOf<uint16_t>);

template <typename Pixel>
void ImageUnsharpTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int32_t amount,
                    TBorderOf<Pixel> border)
{
    // 2^16 stands for a factor of 1, so 98304 means 1.5; negative amounts count as 0.
    const int64_t factor = std::min<int64_t>(std::max(amount, 0), 255 << 16);
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            const int64_t p = source.imptr[at];
            if (border.mode == TBorderMode::Keep && !WindowInside(source, r, c, reach)) {
                target.imptr[at] = static_cast<Pixel>(p);
                continue;
            }
            const int64_t mean =
                Quotient(BorderedWindowSum(source, r, c, reach, border), WindowPixels(reach), TQuotient::Rounded);
            const int64_t difference = p - mean;
            // Adding 2^15 before the shift rounds halves up: difference 3 with amount 32768 gives
            // (98304 + 32768) >> 16 = 2.
            const int64_t step = (std::abs(difference) * factor + (1 << 15)) >> 16;
            // The sign is applied after rounding the magnitude, so steps above and below the mean
            // round alike.
            const int64_t sharpened = difference < 0 ? p - step : p + step;
            target.imptr[at] = static_cast<Pixel>(std::clamp<int64_t>(sharpened, 0, kMaxLevel<Pixel>));
        }
    }
}

template void ImageUnsharpTo(TImage<uint8_t>, TImage<uint8_t>, TReach, int32_t, TBorderOf<uint8_t>);
template void ImageUnsharpTo(TImage<uint16_t>, TImage<uint16_t>, TReach, int32_t, TBorderOf<uint16_t>);

}  // namespace reference
