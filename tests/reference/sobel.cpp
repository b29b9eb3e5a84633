// Sobel references: the legacy interior form and the bordered one.
#include "reference_support.h"

#include <algorithm>
#include <cstdlib>

namespace reference {

// Computes the Sobel magnitude, |rowDifference| + |columnDifference|, for interior pixels only.
// The result starts at zero, so the one-pixel frame comes out 0. Results go to scratch first
// because each pixel's neighbours must be read unchanged.
void ImageSobel(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    std::vector<uint8_t> result(static_cast<size_t>(n), 0);
    // With fewer than 3 rows or columns these loops never run, so the whole image becomes 0. For
    // example, 2 rows give rows - 2 = 0, and r = 1 fails at once.
    for (int64_t r = 1; r <= static_cast<int64_t>(image.rows) - 2; ++r) {
        for (int64_t c = 1; c <= static_cast<int64_t>(image.cols) - 2; ++c) {
            auto p = [&](int64_t row, int64_t col) -> int32_t { return At(image, row, col); };
            // Top row minus bottom row, weighted 1, 2, 1. A top row of 255s over a bottom row of
            // 0s gives 4 * 255 = 1020.
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            int32_t m = std::abs(rowDifference) + std::abs(columnDifference);
            // Each difference can reach 1020, so the sum can reach 2040 before this cap.
            if (m > 255)
                m = 255;
            result[static_cast<size_t>(r * image.cols + c)] = static_cast<uint8_t>(m);
        }
    }
    CopyBack(result, image);
}

// Computes every target pixel from source, filling neighbours outside the image through
// BorderedPixel according to the border mode. Keep instead copies the one-pixel frame from source
// unchanged. Target must hold rows * cols pixels.
void ImageSobelTo(TGrayImage source, TGrayImage target, TBorder border)
{
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep &&
                (r < 1 || c < 1 || r >= source.rows - 1 || c >= source.cols - 1)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            auto p = [&](int64_t row, int64_t col) -> int32_t { return BorderedPixel(source, row, col, border); };
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            // std::min caps the magnitude at 255, as the in-place form does.
            target.imptr[at] = static_cast<uint8_t>(std::min(255, std::abs(rowDifference) + std::abs(columnDifference)));
        }
    }
}

}  // namespace reference
